#pragma once

namespace solvenar {
class App;
// Requests, approvals, delegations, calendar and the two workbooks.
void enregistrer_routes_leave(App& app);
}  // namespace solvenar
