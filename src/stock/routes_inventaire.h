/*
 * Declares the function that registers the inventory pages and their menu entries.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_inventaire(App& app);
}  // namespace solvenar
