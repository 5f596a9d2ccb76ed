// Default data written at every start.
#pragma once

namespace solvenar {
namespace db {
class Session;
}

// Every block of default data, then one commit.
void run_seed(db::Session& s);
// The two first accounts, only into an empty accounts table.
void seed_comptes_initiaux(db::Session& s);
// The default module levels of the configurable roles, only for missing pairs.
void seed_niveaux_modules(db::Session& s);

}  // namespace solvenar
