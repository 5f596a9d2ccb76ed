// The net-pay target page of an employee's dossier.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_simulation_net(App& app);

}  // namespace solvenar
