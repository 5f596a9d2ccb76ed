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
#include <vector>

#include "core/dates.h"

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
  // Trimmed, or none when left blank (an optional text column).
  std::optional<std::string> rogne_ou_rien(const std::string& nom) const;
  bool coche(const std::string& nom) const;  // sent with a non-empty value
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

// Every bounded text column of `table` (encrypted ones included) with its
// length, for the "maxlength" of the page's fields.
nlohmann::json longueurs_colonnes(const db::Table& table);

// Every posted field of `f` named as a bounded text column of `table`, in the
// table's column order: the first too long is refused. `libelle` names a field
// in the page's language.
using LibelleChamp = std::string (*)(const std::string& champ);
std::optional<RefusChamp> refus_longueurs(const db::Table& table, const Formulaire& f, LibelleChamp libelle);
template <class T>
std::optional<RefusChamp> refus_longueurs(const Formulaire& f, LibelleChamp libelle) {
  return refus_longueurs(T::table(), f, libelle);
}

// ---------------------------------------------------------------- values in their domain
// Each check reads a field's trimmed text; an empty one is no refusal and leaves
// `lu` empty (a required field is the page's own check). Messages name the field
// by `libelle`, already in the page's language.

// The years a typed date may have.
inline constexpr int ANNEE_MIN_SAISIE = 1900;
inline constexpr int ANNEE_MAX_SAISIE = 2100;
bool date_dans_les_bornes(Date d);

// YYYY-MM-DD, a real day, years 1900 to 2100:
// "{champ} : date invalide (AAAA-MM-JJ, années 1900 à 2100)."
std::optional<RefusChamp> refus_date(const std::string& champ, std::string_view texte,
                                     const std::string& libelle, std::optional<Date>& lu);
// An end before its start: "{champ} : la date ne peut pas précéder « {debut} ».", the
// refusal naming the end's field.
std::optional<RefusChamp> refus_ordre_dates(const std::string& champ_fin, const std::optional<Date>& debut,
                                            const std::optional<Date>& fin, const std::string& libelle_fin,
                                            const std::string& libelle_debut);

// The largest amount a form accepts for a column of amounts (exact ones hold
// below 10^16): 10^15, far above any payroll figure, where the double a form
// reads still counts the cents.
inline constexpr double MONTANT_MAX_SAISIE = 1e15;
// The largest amount a form accepts for the column `colonne` of `table`: that
// of an int for an integer column, else the one above (throws for an unknown column).
double montant_max_colonne(const db::Table& table, std::string_view colonne);

// An amount as typed in French (spaces between thousands, comma or point),
// finite, within the column's range, not negative unless `negatif`:
// "{champ} : nombre invalide." / "{champ} : montant positif ou nul attendu." /
// "{champ} : montant trop grand (au plus {max})."
std::optional<RefusChamp> refus_montant(const db::Table& table, const std::string& champ,
                                        std::string_view texte, const std::string& libelle,
                                        std::optional<double>& lu, bool negatif = false);
template <class T>
std::optional<RefusChamp> refus_montant(const std::string& champ, std::string_view texte,
                                        const std::string& libelle, std::optional<double>& lu,
                                        bool negatif = false) {
  return refus_montant(T::table(), champ, texte, libelle, lu, negatif);
}

// A count people type (children, renewals, days): digits only, between `min`
// and `max`: "{champ} : nombre entier entre {min} et {max} attendu."
inline constexpr long long COMPTE_MAX_SAISIE = 1000;
std::optional<RefusChamp> refus_entier(const std::string& champ, std::string_view texte,
                                       const std::string& libelle, std::optional<long long>& lu,
                                       long long min = 0, long long max = COMPTE_MAX_SAISIE);

// One of the values the page offers, or the value already stored (an older
// record stays savable): "{champ} : valeur non reconnue."
std::optional<RefusChamp> refus_choix(const std::string& champ, std::string_view valeur,
                                      const std::vector<std::string>& offerts, const std::string& libelle,
                                      const std::optional<std::string>& actuel = std::nullopt);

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
