/*
 * Declares the function that registers the stock transfer routes on an App.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_transfert_stock(App& app);
}  // namespace solvenar
