// Pages of the special calculations: departure and overtime simulators, overtime applied to a
// pay line, the precarity review, the final-settlement receipt and the employee's career page.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_calculs_speciaux(App& app);
}  // namespace solvenar
