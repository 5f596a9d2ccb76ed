// The administrative dashboards: the supervision page and the stock manager's page.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_dashboards_administratifs(App& app);

}  // namespace solvenar
