// A date of the tests written as year, month, day.
#pragma once
#include <chrono>

#include "core/dates.h"

namespace solvenar::test {

inline Date j(int annee, unsigned mois, unsigned jour) {
  return std::chrono::year{annee} / std::chrono::month{mois} / std::chrono::day{jour};
}

}  // namespace solvenar::test
