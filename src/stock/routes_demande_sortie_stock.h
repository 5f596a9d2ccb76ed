/*
 * Declares two functions that register stock routes on the App passed in.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_demande_sortie_stock(App& app);
void enregistrer_routes_gestionnaire_stocks_acces(App& app);
}  // namespace solvenar
