// The reference-list page (/listes): its fourteen sections, the creation
// entry, the change and delete entries, module routes_config.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_listes(App& app);
}  // namespace solvenar
