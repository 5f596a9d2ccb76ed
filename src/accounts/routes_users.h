#pragma once

namespace solvenar {
class App;
// Accounts administration, the one-time credentials page, the audit log and the help page.
void enregistrer_routes_users(App& app);
}  // namespace solvenar
