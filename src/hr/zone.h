// Personnel file, organisation chart, performance and training.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_rh();

}  // namespace solvenar
