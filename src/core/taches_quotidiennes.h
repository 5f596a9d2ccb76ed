// Daily jobs: the first signed-in request of each day runs them, once per day
// in the process (there is no scheduler).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/rangs.h"

namespace solvenar {
class App;
namespace db {
class Session;
}

// A job of the day; each commits its own work; a failure rolls back and the next runs.
// Jobs run by rank, whatever the order areas were installed in; a job given
// without rank runs after the ranked ones, in installation order.
void ajouter_tache_quotidienne(std::string nom, std::function<void(db::Session&)> tache);
void ajouter_tache_quotidienne(int rang, std::string nom, std::function<void(db::Session&)> tache);
void installer_taches_quotidiennes(App& app);
// The jobs' names in the order they run.
std::vector<std::string> noms_taches_quotidiennes();
// Forgets the day of the last run (tests).
void oublier_dernier_passage_quotidien();

}  // namespace solvenar
