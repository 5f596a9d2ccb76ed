/*
 * Finds the level a training request waits for from its status text, then uses that level as the
 * index of the next status.
 */
#include "hr/training_engine.h"

namespace solvenar::training {

std::optional<int> niveau_attendu(const std::string& statut) {
  if (statut == "soumis") return NIVEAU_SUPERVISEUR;
  if (statut == STATUT_APRES_NIVEAU[NIVEAU_SUPERVISEUR]) return NIVEAU_RESPONSABLE_FORMATION;
  if (statut == STATUT_APRES_NIVEAU[NIVEAU_RESPONSABLE_FORMATION]) return NIVEAU_AUTORITE_FINALE;
  // An approved request ends here too, as does an unknown status.
  return std::nullopt;
}

std::optional<std::string> statut_apres_approbation(const std::string& statut_actuel) {
  auto n = niveau_attendu(statut_actuel);
  if (!n) return std::nullopt;
  return std::string(STATUT_APRES_NIVEAU[static_cast<std::size_t>(*n)]);
}

}  // namespace solvenar::training
