// The stock catalogue's pages: the administration screen, the stock manager's
// screen, the warehouse record and its thresholds, the article pages and the import.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_stocks_referentiels(App& app);
}  // namespace solvenar
