// The bid analysis's pure figures: an offer's weighted score, the best offer by stored score,
// whether fewer offers than the minimum need a waiver, and whether a grid's weights may be
// activated. Plain values in and out, no database and no web.
#pragma once
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace solvenar {

inline constexpr int NOMBRE_OFFRES_MINIMUM = 3;
// How far a grid's weights may total from 100 when it is activated.
inline constexpr double TOLERANCE_SOMME_POIDS = 0.01;

// Over the (note, weight) pairs of non-zero weight: Σ note × weight / Σ weight; 0.0 when none.
double score_pondere(const std::vector<std::pair<double, double>>& notes);

// The position of the offer with the highest stored score (an empty score counts 0.0); the
// first on equal scores; none without offers.
std::optional<std::size_t> meilleure_offre(const std::vector<std::optional<double>>& scores);

bool derogation_requise(int nombre_offres_actives);

// |somme − 100| ≤ TOLERANCE_SOMME_POIDS, compared as computed.
bool somme_poids_activable(double somme);

}  // namespace solvenar
