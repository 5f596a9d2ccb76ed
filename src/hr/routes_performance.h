// Pages of appraisal cycles, reviews and their import, and of training requests.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_performance(App& app);
void enregistrer_routes_performance_import(App& app);
void enregistrer_routes_training(App& app);

}  // namespace solvenar
