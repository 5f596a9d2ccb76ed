// Rounding shared by the record methods.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace solvenar {

// To 2 decimals from the exact binary value, a true half going to the even
// neighbour: 2.675 (stored just below) gives 2.67, 0.125 gives 0.12.
inline double arrondi_2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  double r = std::strtod(buf, nullptr);
  return r == 0.0 ? 0.0 : r;  // no "-0.0"
}

}  // namespace solvenar
