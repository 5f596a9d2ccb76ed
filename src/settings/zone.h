// Settings: the organisation's settings, reference lists, the bank list and the backups page.
#pragma once
#include "core/zone.h"

namespace solvenar {

Zone zone_parametres();

}  // namespace solvenar
