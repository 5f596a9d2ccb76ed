// What payroll adds to the employee page: the recurring payslip lines typed on
// the form and shown in the dossier with their lock, the employee's pay lines and
// loans, the links to the net-pay simulation and the career page; and the last
// gross paid, for the employee export.
#pragma once
#include <cstdint>

namespace solvenar {
namespace db {
class Session;
}

// Registers both with the employee file (called once by the payroll area).
void installer_fiche_employe_paie();
void declarer_derniers_bruts_payes();

// The gross of the employee's line in the latest closed period (by end date, then
// id); 0 when none.
double _dernier_salaire_brut_paye(db::Session& s, std::int64_t employee_id);

}  // namespace solvenar
