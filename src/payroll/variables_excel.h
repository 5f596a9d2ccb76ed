// The variable pay items workbook of a period: the template holding each line's
// seven variable inputs, and its import, which stores the values read, derives
// worked days and recomputes the lines in one pass.
#pragma once
#include <string>
#include <vector>

#include "core/db.h"
#include "payroll/paie_records.h"

namespace solvenar {

std::string _construire_modele_variables_xlsx(db::Session& s, const PayrollPeriod& period);

struct ResultatImportVariables {
  std::vector<std::string> mis_a_jour;  // matricules, once per row taken
  std::vector<std::string> ignores;     // "{matricule} (reason)"
};
// Throws xlsx::ClasseurIllisible, before writing anything, when the file is not
// a readable workbook. Audits; never commits.
ResultatImportVariables importer_variables_excel(db::Session& s, const PayrollPeriod& period, const std::string& octets);

}  // namespace solvenar
