// Tables of personnel, payroll, bonuses, loans, provisions, bank files, salary
// budget, fiscal reconciliation, leave, timesheets, performance and training.
#include "model/registre.h"

namespace solvenar {

void ajouter_tables_rh_paie(std::vector<const db::Table*>& tables) { (void)tables; }

}  // namespace solvenar
