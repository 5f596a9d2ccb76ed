// Leave and timesheets.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_conges();

}  // namespace solvenar
