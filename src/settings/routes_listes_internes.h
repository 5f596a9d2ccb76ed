// What the pages of the reference lists share between their files: the outcome
// of a creation form, the shared delete rule and the funding sections.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace solvenar {
class Request;
class Module;
struct Response;
namespace db {
class Session;
}

namespace listes {

// A creation form either wrote a record, was refused (its message shown), or
// was ignored (a warning naming the field or the entry shown).
enum class Issue { ecrit, refuse, ignore };

Issue ignorer_champ_vide(Request& rq, const std::string& libelle);
Issue ignorer_doublon(Request& rq, const std::string& nom);
Issue refuser(Request& rq, const std::string& categorie, const std::string& message);

// The highest `ordre` of the table plus one (1 for an empty table).
int ordre_suivant(db::Session& s, const std::string& table);
// The identifiers the one-column query returns.
std::set<std::int64_t> ids(db::Session& s, const std::string& sql);

// A whole-number identifier field: none when blank; a refusal message naming
// `libelle` when it is not digits.
struct IdLu {
  std::optional<std::int64_t> id;
  std::optional<std::string> refus;
};
IdLu lire_id(Request& rq, const std::string& champ, const std::string& libelle);

// The shared delete rule: the entity's own guard, then any record still naming
// the row; else delete, audit, commit, "{entite} « {nom} » supprimé(e).".
struct Suppression {
  std::string table;
  std::string nom;                                                  // the shown name
  std::function<std::optional<std::string>()> garde;                // the entity's own refusal
  std::function<void()> supprimer;                                  // removes the row (and what goes with it)
  std::set<std::pair<std::string, std::string>> emportes;           // (table, column) of rows going with it
  std::string action, entite, libelle_entite;
};
Response _supprimer_entite_liste_reference(Request& rq, std::int64_t id, const Suppression& d);

Response vers_listes();

// Sections 6 to 8.
void contexte_financement(Request& rq, int section, nlohmann::json& vue);
std::optional<Issue> creer_financement(Request& rq, const std::string& kind);
void enregistrer_routes_financement(Module& m);

}  // namespace listes
}  // namespace solvenar
