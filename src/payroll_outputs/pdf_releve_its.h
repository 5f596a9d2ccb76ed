// The ITS withholding statement of an employee for one year: A4 portrait, the
// Article 29 amount columns without the annual-only ones.
#pragma once
#include "payroll_outputs/pdf_releve_inps.h"

namespace solvenar {

std::string build_releve_its_pdf(const std::string& organisation_nom,
                                 const std::variant<std::string, std::filesystem::path>& logo_path,
                                 const Employee& employee, int annee,
                                 const LignesAvecPeriode& lignes_avec_periode,
                                 const Organisation* organisation = nullptr);

}  // namespace solvenar
