// The stock reports' pages: expiry, alerts and ledger reconciliation.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_rapports_stocks(App& app);
}  // namespace solvenar
