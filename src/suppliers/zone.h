// The supplier register.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_fournisseurs();

}  // namespace solvenar
