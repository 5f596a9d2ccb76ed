// The INPS/AMO contribution statement of an employee: A4 landscape, every pay
// line as given, head row repeated on each page.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hr/personnel_records.h"
#include "payroll/paie_records.h"

namespace solvenar {
struct Organisation;

using LignesAvecPeriode = std::vector<std::pair<PayrollPeriod, PayrollLine>>;

// "%m/%Y" of the period's end, the month column of both statements.
std::string mois_releve(const PayrollPeriod& p);

namespace pdf {
struct TableMontants;
}
// The rows of both statements: each line's month then its `montants` (one per
// column after the month's), and the TOTAL row of their sums.
void lignes_mensuelles_et_total(pdf::TableMontants& t, const LignesAvecPeriode& lignes,
                                const std::function<std::vector<double>(const PayrollLine&)>& montants);

std::string build_releve_inps_pdf(const std::string& organisation_nom,
                                  const std::variant<std::string, std::filesystem::path>& logo_path,
                                  const Employee& employee, const LignesAvecPeriode& lignes_avec_periode,
                                  const Organisation* organisation = nullptr);

}  // namespace solvenar
