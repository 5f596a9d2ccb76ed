// Loans and salary advances: the payroll pages (list, creation, early repayment,
// schedule PDF) and the self-service requests with their approval.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_prets(App& app);

}  // namespace solvenar
