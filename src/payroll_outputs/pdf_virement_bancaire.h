// The bank transfer statement of a pay period: A4 portrait, the employees to
// pay bank by bank with a sub-total per bank and a grand total.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "payroll/paie_records.h"

namespace solvenar {
struct Organisation;

struct LigneVirementPdf {
  std::string matricule, nom, numero_compte;
  double net_a_payer = 0.0;
};
// (bank name, rows), in the order printed.
using GroupesParBanque = std::vector<std::pair<std::string, std::vector<LigneVirementPdf>>>;

inline constexpr const char* BANQUE_NON_RENSEIGNEE = "Banque non renseignée";

std::string build_virement_bancaire_pdf(const std::string& organisation_nom,
                                        const std::variant<std::string, std::filesystem::path>& logo_path,
                                        const PayrollPeriod& period,
                                        const GroupesParBanque& groupes_par_banque,
                                        const Organisation* organisation = nullptr);

}  // namespace solvenar
