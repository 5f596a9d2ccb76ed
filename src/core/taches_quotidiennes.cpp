#include "core/taches_quotidiennes.h"

#include <mutex>
#include <vector>

#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "core/log.h"

namespace solvenar {

namespace {
std::vector<std::pair<std::string, std::function<void(db::Session&)>>>& taches() {
  static std::vector<std::pair<std::string, std::function<void(db::Session&)>>> t;
  return t;
}
std::mutex verrou;
std::optional<Date> dernier_passage;

// Test and update as one step: a single request per day starts the jobs.
bool prendre_le_tour(Date jour) {
  std::lock_guard l(verrou);
  if (dernier_passage == jour) return false;
  dernier_passage = jour;
  return true;
}
}  // namespace

void ajouter_tache_quotidienne(std::string nom, std::function<void(db::Session&)> tache) {
  taches().emplace_back(std::move(nom), std::move(tache));
}

void oublier_dernier_passage_quotidien() {
  std::lock_guard l(verrou);
  dernier_passage.reset();
}

void installer_taches_quotidiennes(App& app) {
  app.installer(etapes::taches_quotidiennes, [](Request& rq) -> std::optional<Response> {
    if (!compte_connecte(rq) || !prendre_le_tour(aujourdhui())) return std::nullopt;
    for (auto& [nom, tache] : taches()) {
      try {
        tache(rq.db());
      } catch (const std::exception& e) {
        rq.db().rollback();
        journal::app().warn("Tâche quotidienne {} en échec : {}", nom, e.what());
      }
    }
    return std::nullopt;
  });
}

}  // namespace solvenar
