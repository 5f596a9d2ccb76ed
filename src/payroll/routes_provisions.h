/*
 * Declares the call that adds the provisions pages to the application.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_provisions(App& app);
}  // namespace solvenar
