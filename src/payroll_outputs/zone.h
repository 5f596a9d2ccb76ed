// Payroll outputs: bank transfer files, the salary budget and the tax and social reconciliation.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_sorties_paie();

}  // namespace solvenar
