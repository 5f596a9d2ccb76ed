// The button of the reference-list page that refreshes the bank list at once.
#pragma once

namespace solvenar {
class App;
// POST /listes/banques/rafraichir (endpoint banques_mali_rafraichir), module routes_config.
void enregistrer_routes_banques_mali(App& app);
}  // namespace solvenar
