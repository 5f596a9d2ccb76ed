// The final-settlement receipt: one A4 page listing the end-of-contract elements of a pay line,
// how each was computed, the month's deductions and the signatures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "labour_law/chiffres_legaux.h"
#include "pdf/une_page.h"

namespace solvenar {
struct PayrollPeriod;
struct PayrollLine;
struct Employee;
struct Organisation;

// The configured scale and precarity rate the pay line was computed with; an empty scale means
// the legal one.
struct ReglesSoldeToutCompte {
  std::vector<TrancheFinContrat> tranches_bareme;
  std::optional<double> taux_precarite;
};

namespace pdf {

std::string _construire_solde_tout_compte(double echelle, const std::string& organisation_nom,
                                          const std::variant<std::string, std::filesystem::path>& logo_path,
                                          const PayrollPeriod& periode, const Employee& employee,
                                          const PayrollLine& ligne, const Organisation* organisation,
                                          const ReglesSoldeToutCompte& regles);

}  // namespace pdf

std::string build_solde_tout_compte_pdf(const std::string& organisation_nom,
                                        const std::variant<std::string, std::filesystem::path>& logo_path,
                                        const PayrollPeriod& periode, const Employee& employee,
                                        const PayrollLine& ligne, const Organisation* organisation = nullptr,
                                        const ReglesSoldeToutCompte& regles = {},
                                        const pdf::CompteurPages& compter = pdf::_compte_pages);

}  // namespace solvenar
