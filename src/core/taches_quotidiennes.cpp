/*
 * Holds a list of jobs sorted by rank and runs them inside the day's first signed-in request, on
 * that request's database session. The mutex protects only the day of the last run, not the list,
 * so jobs must be added before requests are served.
 */
#include "core/taches_quotidiennes.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "core/log.h"

namespace solvenar {

namespace {
struct Tache {
  int rang;
  std::string nom;
  std::function<void(db::Session&)> f;
};
std::vector<Tache>& taches() {
  static std::vector<Tache> t;
  return t;
}
const int RANG_SANS_RANG = 1000;
std::mutex verrou;
std::optional<Date> dernier_passage;

// Test and update as one step: a single request per day starts the jobs.
bool prendre_le_tour(Date jour) {
  std::lock_guard l(verrou);
  // After a start or a reset the stored day is empty and equals no date, so the jobs run.
  if (dernier_passage == jour) return false;
  dernier_passage = jour;
  return true;
}
}  // namespace

void ajouter_tache_quotidienne(int rang, std::string nom, std::function<void(db::Session&)> tache) {
  auto& t = taches();
  // Inserts after equal ranks: with 10, 20, 20 present, a new 20 goes last and a new 10 goes
  // second.
  auto apres = std::upper_bound(t.begin(), t.end(), rang, [](int r, const Tache& x) { return r < x.rang; });
  t.insert(apres, {rang, std::move(nom), std::move(tache)});
}

void ajouter_tache_quotidienne(std::string nom, std::function<void(db::Session&)> tache) {
  ajouter_tache_quotidienne(RANG_SANS_RANG, std::move(nom), std::move(tache));
}

std::vector<std::string> noms_taches_quotidiennes() {
  std::vector<std::string> r;
  for (auto& t : taches()) r.push_back(t.nom);
  return r;
}

void oublier_dernier_passage_quotidien() {
  std::lock_guard l(verrou);
  dernier_passage.reset();
}

void installer_taches_quotidiennes(App& app) {
  app.installer(etapes::taches_quotidiennes, [](Request& rq) -> std::optional<Response> {
    // The account is tested first, so an anonymous request does not use up the day's turn.
    if (!compte_connecte(rq) || !prendre_le_tour(aujourdhui())) return std::nullopt;
    for (auto& [rang, nom, tache] : taches()) {
      try {
        tache(rq.db());
      } catch (const std::exception& e) {
        // Discards the failed job's uncommitted work before the next job uses the session.
        rq.db().rollback();
        journal::app().warn("Tâche quotidienne {} en échec : {}", nom, e.what());
      }
    }
    return std::nullopt;
  });
}

}  // namespace solvenar
