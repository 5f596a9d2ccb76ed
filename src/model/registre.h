#pragma once
#include <vector>

#include "core/db.h"

namespace solvenar {

// Every declared table; also fills the record layer's registry.
const std::vector<const db::Table*>& tables_du_modele();

// Each area's file adds its tables, in declaration order.
void ajouter_tables_rh_paie(std::vector<const db::Table*>& tables);      // personnel, payroll, leave ...
void ajouter_tables_plateforme(std::vector<const db::Table*>& tables);   // funding, approvals, purchasing ...

}  // namespace solvenar
