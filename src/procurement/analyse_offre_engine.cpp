/*
 * Computes scores, picks the best one and applies the two thresholds, keeping no state between
 * calls.
 */
#include "procurement/analyse_offre_engine.h"

#include <cmath>

namespace solvenar {

double score_pondere(const std::vector<std::pair<double, double>>& notes) {
  double somme = 0, poids = 0;
  for (const auto& [note, p] : notes) {
    if (p == 0) continue;
    somme += note * p;
    poids += p;
  }
  // Dividing by the weights used means they need not total 100: notes 8 and 5 with weights 3 and 1
  // give 29 / 4 = 7.25.
  return poids == 0 ? 0.0 : somme / poids;
}

std::optional<std::size_t> meilleure_offre(const std::vector<std::optional<double>>& scores) {
  std::optional<std::size_t> r;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (!r || scores[i].value_or(0.0) > scores[*r].value_or(0.0)) r = i;
  return r;
}

bool derogation_requise(int nombre_offres_actives) {
  return nombre_offres_actives < NOMBRE_OFFRES_MINIMUM;
}

bool somme_poids_activable(double somme) {
  return std::fabs(somme - 100.0) <= TOLERANCE_SOMME_POIDS;
}

}  // namespace solvenar
