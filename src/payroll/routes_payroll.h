// The pages of the pay-period cycle (module routes_payroll): periods list and
// creation, period detail with its line edits, free and recurring lines.
#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "payroll/paie_records.h"
#include "payroll/pdf_bulletin.h"

namespace solvenar {
class App;
class Params;

void enregistrer_routes_payroll(App& app);

// The values of the period detail page: the lines of the page asked (`page`,
// `taille`) in matricule order, and the totals and checks over every line.
nlohmann::json vue_period_detail(db::Session& s, const PayrollPeriod& period, const Params& args);

// routes_payroll_lignes.cpp
void enregistrer_routes_payroll_lignes(App& app);

// routes_payroll_bulletins.cpp: the payslip downloads, the period ZIP, the archive, the mailing,
// and the values a payslip needs that its builder cannot read itself.
void enregistrer_routes_payroll_bulletins(App& app);

// The employee's photo from the uploads, none without one or when the file is missing.
std::optional<std::string> _photo_bytes(const Employee& employee);
// (currency label, conversions) for a period: the main currency's symbol (else its code, else
// "FCFA"); each conversion currency with its rate of the period's end month or the latest earlier.
std::pair<std::string, std::vector<pdf::bulletin::Conversion>> _devise_et_conversions_bulletin(
    db::Session& s, const PayrollPeriod& periode, const Organisation* organisation);
// (special allowance 1982, solidarity allowance 1991) of the employee's current category.
std::pair<double, double> _indemnites_historiques_categorie(db::Session& s, const Employee& employee);
// "allocation_charge_famille" and "prime_exceptionnelle": true when exempt from ITS.
std::map<std::string, bool, std::less<>> _statuts_deductibilite_its_configurables(db::Session& s);
// "brut", "its", "net" over the employee's lines of periods ending in the year of this period's
// end, up to it.
pdf::bulletin::Montants _cumuls_annuels(db::Session& s, std::int64_t employee_id,
                                        const PayrollPeriod& period);

}  // namespace solvenar
