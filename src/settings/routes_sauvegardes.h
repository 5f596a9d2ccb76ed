#pragma once

namespace solvenar {
class App;
// The backups and organisations page, /administration/sauvegardes.
void enregistrer_routes_sauvegardes(App& app);
}  // namespace solvenar
