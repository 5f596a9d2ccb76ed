// The tax and social reconciliation report of one period: A4 portrait, the
// five obligations with their figures and a TOTAL row, flowing over pages with
// the header row repeated.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "payroll_outputs/reconciliation_fiscale.h"

namespace solvenar {
struct Organisation;

std::string build_reconciliation_fiscale_pdf(
    const std::string& organisation_nom, const std::variant<std::string, std::filesystem::path>& logo,
    const PayrollPeriod& period, const std::vector<LigneReconciliation>& lignes,
    const std::optional<ReconciliationFiscalePeriode>& reconciliation,
    const Organisation* organisation = nullptr);

}  // namespace solvenar
