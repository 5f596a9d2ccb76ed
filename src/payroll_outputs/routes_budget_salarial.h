// The multi-year salary budget's pages (module `budget_salarial`).
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_budget_salarial(App& app);
}  // namespace solvenar
