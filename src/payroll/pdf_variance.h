// The variance control between two pay periods: A4 landscape, a summary table
// and the detail per employee, whose header row repeats on every page.
#pragma once
#include <string>
#include <vector>

#include "payroll/variance.h"

namespace solvenar {

std::string build_variance_pdf(const std::string& organisation_nom, const PayrollPeriod& period_avant,
                               const PayrollPeriod& period_apres,
                               const std::vector<std::string>& cles_rubriques,
                               const std::array<RubriqueComparable, 15>& rubriques_catalogue,
                               const std::vector<LigneVariance>& detail,
                               const std::map<std::string, TotalVariance>& totaux);

}  // namespace solvenar
