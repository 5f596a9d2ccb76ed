// Pages of the tax and social reconciliation (module `reconciliation_fiscale`):
// dashboard, period page, history, exports, the approval circuit, deposits,
// due dates, penalty settings and the alert list.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_reconciliation_fiscale(App& app);
}  // namespace solvenar
