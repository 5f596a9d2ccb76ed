// Missions and geography, activities and mission advances.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_missions();

}  // namespace solvenar
