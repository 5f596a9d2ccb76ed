// Stock: articles, stores, movements, issue requests, transfers and inventories.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_stocks();

}  // namespace solvenar
