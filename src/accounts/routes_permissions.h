#pragma once

namespace solvenar {
class App;
// The matrix of module levels of the configurable roles.
void enregistrer_routes_permissions(App& app);
}  // namespace solvenar
