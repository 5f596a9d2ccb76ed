// The reference lists (/listes): the sections the areas declare (rank in the
// ribbon, title, view values, creation kinds), the outcome of a creation form
// and the rules every section shares: the order of a new entry, the identifier
// fields, what still names an entry and the shared delete rule.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace solvenar {
class Request;
struct Response;
namespace db {
class Session;
}

// How a refusal names the records of a table ("des demandes de congé"),
// declared by the area that owns the table; a table without one is named by
// its name.
void declarer_libelle_references(const std::string& table, const std::string& libelle);

// The records still naming row `id` of `table` through a declared foreign key,
// as texts for a refusal ("des taux mensuels de devise"), each kind once; the
// (table, column) pairs of `ignores` are left out (rows that go with the entry).
std::vector<std::string> references_restantes(
    db::Session& s, const std::string& table, std::int64_t id,
    const std::set<std::pair<std::string, std::string>>& ignores = {});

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
  std::string nom;                                         // the shown name
  std::function<std::optional<std::string>()> garde;       // the entity's own refusal
  std::function<void()> supprimer;                         // removes the row (and what goes with it)
  std::set<std::pair<std::string, std::string>> emportes;  // (table, column) of rows going with it
  std::string action, entite, libelle_entite;
};
Response _supprimer_entite_liste_reference(Request& rq, std::int64_t id, const Suppression& d);

// Back to the page without a section, after a change or a delete.
Response vers_listes();

// One section of the page. `vue` adds the section's values to the page's view
// model, which `fragment` (a template of the declaring area) renders into the
// page; `creations` writes one posted creation form of each kind the section
// handles (the page commits after a written one). Its change and delete
// entries are routes of the declaring area.
using Creation = std::function<Issue(Request&)>;
struct Section {
  int rang = 0;
  std::string titre;  // French, translated when shown
  std::string fragment;
  std::function<void(Request&, nlohmann::json&)> vue;
  std::map<std::string, Creation> creations;
};

// Throws when another section holds the rank or one of the kinds: the ribbon
// and the dispatch of the forms stay unambiguous.
void declarer_section(Section section);
// By rank.
const std::vector<Section>& sections();
const Section* section(int rang);
const Section* section_du_kind(const std::string& kind);

}  // namespace listes
}  // namespace solvenar
