// The settings page (/config: organisation, e-mail, designations, rates, the AMO
// switch, the ITS scale) and the fiscal-rule governance page, module routes_config.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_config(App& app);
}  // namespace solvenar
