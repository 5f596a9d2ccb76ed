#pragma once

namespace solvenar {
class App;

// The procurement settings page (evaluation criteria, analysis threshold, payment tolerance,
// automatic deactivation of suppliers) and the named evaluation grids' pages.
void enregistrer_routes_grilles_evaluation(App& app);

}  // namespace solvenar
