/*
 * Builds the count of pending approvals shown to the signed-in account. Each area registers a
 * counting function per circuit at start-up; for a page, nb_approbations_attente runs them through
 * compter_attentes, or takes a kept result, and puts the counts in the view.
 */
#include "approvals/attentes_approbation.h"

#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "core/garde_jusqu_au_commit.h"
#include "core/http.h"

namespace solvenar {

namespace {
// `circuit` becomes a key of the resulting JSON object, next to "total" and "a_traiter", so it
// must differ from both. An empty `type_document` means the counter always runs.
struct Attente {
  std::string circuit;
  std::function<int(Request&)> compter;
  std::string type_document;
};

std::vector<Attente>& circuits() {
  static std::vector<Attente> c;
  return c;
}

// UNION merges the types found in both tables; each half binds its own status.
std::set<std::string> types_en_attente(db::Session& s) {
  std::set<std::string> r;
  for (auto& l : s.lignes("SELECT DISTINCT document_type FROM workflow_step_instances WHERE statut = ? UNION "
                          "SELECT DISTINCT document_type FROM budget_holder_approvals WHERE statut = ?",
                          {std::string("en_attente"), std::string("en_attente")}))
    r.insert(l[0].en_texte());
  return r;
}
}  // namespace

// Declaring a circuit again replaces its counter, so it is never added twice to the total.
void declarer_attentes_approbation(std::string circuit, std::function<int(Request&)> compter,
                                   std::string type_document) {
  for (auto& a : circuits())
    if (a.circuit == circuit) {
      a.compter = std::move(compter);
      a.type_document = std::move(type_document);
      return;
    }
  circuits().push_back({std::move(circuit), std::move(compter), std::move(type_document)});
}

namespace {
json compter_attentes(Request& rq) {
  json n = json::object();
  int total = 0;
  // Filled at the first circuit that has a document type, then reused for the rest.
  std::optional<std::set<std::string>> en_attente;
  for (auto& a : circuits()) {
    if (!a.type_document.empty() && !en_attente) en_attente = types_en_attente(rq.db());
    // The empty test comes first: en_attente may still be unset for an untyped circuit. A skipped
    // counter still yields a 0 under its key.
    int k = a.type_document.empty() || en_attente->count(a.type_document) ? a.compter(rq) : 0;
    n[a.circuit] = k;
    total += k;
  }
  n["total"] = total;
  n["a_traiter"] = total > 0;  // a template section shows for any number, 0 included
  return n;
}

}  // namespace

void nb_approbations_attente(Request& rq, json& vue) {
  const CompteConnecte* c = compte_connecte(rq);
  // An existing value is kept as it is.
  if (!c || vue.contains("nb_approbations_attente")) return;
  // A request with writes not yet committed counts its own view of them, and keeps nothing.
  if (rq.db().transaction_ouverte()) {
    vue["nb_approbations_attente"] = compter_attentes(rq);
    return;
  }
  // Half the statements of a small page: kept by database and account.
  static db::GardeJusquAuCommit<
      std::tuple<const db::Base*, std::int64_t, std::string, std::optional<std::int64_t>>, json>
      gardees;
  vue["nb_approbations_attente"] = gardees.obtenir(
      std::make_tuple(&rq.db().base(), c->id, c->role, c->employee_id), [&] { return compter_attentes(rq); });
}

void installer_nb_approbations_attente(App& app) {
  app.fournisseur_contexte(nb_approbations_attente);
}

}  // namespace solvenar
