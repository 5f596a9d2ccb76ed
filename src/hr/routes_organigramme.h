/*
 * Declares a single function taking App by reference, so a forward declaration suffices.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_organigramme(App& app);
}  // namespace solvenar
