// The form toolkit of the pages: the posted fields, a refusal naming its field,
// the text lengths the record declarations allow, and what the user typed in a
// refused form, kept on the server for the page shown next (never in the
// session cookie) so that nothing typed is lost and the field is pointed out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace solvenar {
class Params;
class Request;
struct Response;
namespace db {
struct Table;
}

// The posted fields by name; a repeated name keeps its last value.
struct Formulaire {
  std::map<std::string, std::string> champs;
  static Formulaire depuis(const Params& form);
  std::string get(const std::string& nom) const;
  std::string rogne(const std::string& nom) const;  // trimmed
  bool coche(const std::string& nom) const;         // sent with a non-empty value
};

// A refusal, naming the field it is about.
struct RefusChamp {
  std::string champ;
  std::string message;
};

// The characters the text column `colonne` of `table` holds; none for an
// unbounded one. Throws for a column the table does not declare.
std::optional<std::size_t> longueur_colonne(const db::Table& table, std::string_view colonne);
template <class T>
std::optional<std::size_t> longueur_colonne(std::string_view colonne) {
  return longueur_colonne(T::table(), colonne);
}

// The field `champ` (named as its column of `table`) refused when `valeur` is
// longer than the column holds: "{champ} : {max} caractères au plus.", with
// `libelle`, already in the page's language.
std::optional<RefusChamp> refus_longueur(const db::Table& table, const std::string& champ,
                                         std::string_view valeur, const std::string& libelle);
template <class T>
std::optional<RefusChamp> refus_longueur(const std::string& champ, std::string_view valeur,
                                         const std::string& libelle) {
  return refus_longueur(T::table(), champ, valeur, libelle);
}

// Every bounded text column of `table` with its length, for the "maxlength"
// of the page's fields.
nlohmann::json longueurs_colonnes(const db::Table& table);

// ---------------------------------------------------------------- refused input
// What a page is about: a kind of record and its id ({"employee", 12}).
struct SujetPage {
  std::string genre;
  std::int64_t id = 0;
  bool operator==(const SujetPage&) const = default;
};

struct SaisieRefusee {
  SujetPage sujet;
  std::string formulaire;                      // the form's id on the page
  std::string champ;                           // the refused field's name
  std::optional<std::int64_t> cible;           // the row of a list the form is about, if any
  std::map<std::string, std::string> valeurs;  // field name -> typed text
};

// Shows the message, keeps the posted text fields of the form, and goes to `url`.
Response refuser_saisie(Request& rq, const SujetPage& sujet, const std::string& formulaire,
                        const RefusChamp& refus, const std::string& url,
                        std::optional<std::int64_t> cible = std::nullopt);

// The refused input, taken out (shown once); none when it is about another
// page than `sujet` (when given).
std::optional<SaisieRefusee> reprendre_saisie(Request& rq,
                                              const std::optional<SujetPage>& sujet = std::nullopt);

// A form's values for the page: the typed ones when `saisie` is about this form
// (and row), else `defauts`; every key of `defauts` is present, plus `champ_erreur`.
nlohmann::json valeurs_formulaire(const std::optional<SaisieRefusee>& saisie, const std::string& formulaire,
                                  nlohmann::json defauts, std::optional<std::int64_t> cible = std::nullopt);

}  // namespace solvenar
