// The start-up block: backup, schema steps, default data, data repairs, then
// the steps of particular areas, each stopping the start or logging and going on.
#pragma once
#include <vector>

#include "core/demarrage.h"

namespace solvenar {

std::vector<EtapeDemarrage> etapes_demarrage();

}  // namespace solvenar
