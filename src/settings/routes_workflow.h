// The approval rules page (/parametres/workflow) of the administrative
// platform: activity vocabularies, approval roles and their holders, rules and
// their steps, module routes_workflow.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_workflow(App& app);
}  // namespace solvenar
