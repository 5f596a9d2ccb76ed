// The repayment schedule of a loan or salary advance, signed by the employee:
// A4, flowing over as many pages as the schedule needs.
#pragma once
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "payroll/prets.h"

namespace solvenar {
struct Employee;
struct Organisation;

std::string build_echeancier_pret_pdf(const std::string& organisation_nom,
                                      const std::variant<std::string, std::filesystem::path>& logo_path,
                                      const Employee& employee, const Loan& loan,
                                      const std::vector<EcheancePret>& echeances,
                                      const Organisation* organisation = nullptr);

}  // namespace solvenar
