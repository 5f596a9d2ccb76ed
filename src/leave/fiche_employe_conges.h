// What leave adds to the employee page's dossier: the latest leave requests and
// timesheets of the employee.
#pragma once

namespace solvenar {

// Registers it with the employee file (called once by the leave area).
void installer_fiche_employe_conges();

}  // namespace solvenar
