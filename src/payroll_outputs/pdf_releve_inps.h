// The INPS/AMO contribution statement of an employee: A4 landscape, every pay
// line as given, head row repeated on each page.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/tableaux_releves.h"

namespace solvenar {
struct Organisation;

std::string build_releve_inps_pdf(const std::string& organisation_nom,
                                  const std::variant<std::string, std::filesystem::path>& logo_path,
                                  const Employee& employee, const LignesAvecPeriode& lignes_avec_periode,
                                  const Organisation* organisation = nullptr);

}  // namespace solvenar
