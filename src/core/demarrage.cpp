/*
 * Runs the start-up steps in list order, skipping those without a function; an exception from a
 * stopping step leaves the loop, so later steps do not run.
 */
#include "core/demarrage.h"

#include "core/log.h"

namespace solvenar {

void executer_bloc_demarrage(const std::vector<EtapeDemarrage>& etapes) {
  for (const auto& e : etapes) {
    if (!e.executer) continue;
    if (e.echec == EtapeDemarrage::arrete_le_demarrage) {
      e.executer();
      continue;
    }
    try {
      e.executer();
    } catch (const std::exception& ex) {
      journal::app().warn("Étape de démarrage {} en échec : {}", e.nom, ex.what());
    }
  }
}

}  // namespace solvenar
