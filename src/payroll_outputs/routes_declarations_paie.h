// Payroll documents and declarations of a period, an employee or a year: the
// INPS declaration file, the salary-state workbook, the transfer statement, the
// employee's INPS/AMO and ITS statements, the Article 29 statement and the
// periodic reports page.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_declarations_paie(App& app);

}  // namespace solvenar
