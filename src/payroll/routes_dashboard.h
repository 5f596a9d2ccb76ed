/*
 * Entry point through which the application registers the dashboard and pay history routes.
 */
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_dashboard(App& app);
}  // namespace solvenar
