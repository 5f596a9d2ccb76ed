// The monthly rows of the employee statements: one row a pay line, under the month of its
// period, and the TOTAL row of their sums.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "payroll/paie_records.h"
#include "pdf/tableaux.h"

namespace solvenar {
using LignesAvecPeriode = std::vector<std::pair<PayrollPeriod, PayrollLine>>;
}

namespace solvenar::pdf {

// "MM/YYYY" of the period's end, the month column of the employee statements.
std::string mois_releve(const PayrollPeriod& p);

// The rows of the employee statements: each line's month then its `montants` (one per
// column after the month's), and the TOTAL row of their sums.
void lignes_mensuelles_et_total(TableMontants& t, const LignesAvecPeriode& lignes,
                                const std::function<std::vector<double>(const PayrollLine&)>& montants);

}  // namespace solvenar::pdf
