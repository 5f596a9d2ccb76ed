// Tables of the funding hierarchy, approval workflow, activities, missions,
// purchasing, orders, receipts, invoices, payments, stock and suppliers.
#include "model/registre.h"

namespace solvenar {

void ajouter_tables_plateforme(std::vector<const db::Table*>& tables) { (void)tables; }

}  // namespace solvenar
