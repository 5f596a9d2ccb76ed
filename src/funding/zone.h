// The funding hierarchy: funders, their projects and budget lines.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_financement();

}  // namespace solvenar
