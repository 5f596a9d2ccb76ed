// The adjustments page: opening stock and manual corrections, posted straight to the ledger.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_ajustements_stock(App& app);
}  // namespace solvenar
