// Approvals: the configurable approval circuits, their rules and runtime, project validity.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_approbations();

}  // namespace solvenar
