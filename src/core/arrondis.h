// Rounding of amounts, shared by the engines, the records and the documents.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace solvenar {

// Nearest whole franc, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// std::nearbyint rounds in the current mode, which is to-nearest-even unless a caller changed
// it; std::round would send halves away from zero and break the payslip totals.
inline double r0(double valeur) {
  return std::nearbyint(valeur);
}

// An absent amount counts 0.
inline double r0(std::optional<double> valeur) {
  return valeur ? std::nearbyint(*valeur) : 0.0;
}

// To 2 decimals from the exact binary value, a true half going to the even
// neighbour: 2.675 (stored just below) gives 2.67, 0.125 gives 0.12.
inline double arrondi_2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  double r = std::strtod(buf, nullptr);
  return r == 0.0 ? 0.0 : r;  // no "-0.0"
}

}  // namespace solvenar
