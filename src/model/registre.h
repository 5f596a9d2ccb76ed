#pragma once
#include <vector>

#include "core/db.h"

namespace solvenar {
// Every declared table; also fills the record layer's registry.
const std::vector<const db::Table*>& tables_du_modele();
}  // namespace solvenar
