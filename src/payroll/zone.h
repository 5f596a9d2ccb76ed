// Payroll: pay items and scales, pay periods and lines, bonuses, loans and provisions, the home dashboard.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_paie();

}  // namespace solvenar
