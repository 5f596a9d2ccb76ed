// The mission orders' pages: the employee's missions, their form and legs, the
// three approval levels, the order PDF, the yearly travel days and the drafts
// generated from an activity.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_missions(App& app);
}  // namespace solvenar
