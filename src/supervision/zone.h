// Supervision: the traceability tree of a platform document and the administrative dashboards.
// It reads every document area and no area reads it.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_supervision();

}  // namespace solvenar
