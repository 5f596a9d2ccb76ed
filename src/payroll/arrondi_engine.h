// Payroll rounding, shared by every payroll calculation module.
#pragma once

#include <cmath>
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

}  // namespace solvenar
