#pragma once

namespace solvenar {
class App;

// The activity pages on the approval circuit: list, form, budget lines, submission, decisions
// of the steps and of the budget holders, cancellation.
void enregistrer_routes_activites(App& app);

}  // namespace solvenar
