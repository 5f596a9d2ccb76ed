// The traceability tree: a platform document's whole chain, from its root down, each node a link.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_tracabilite(App& app);

}  // namespace solvenar
