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

namespace solvenar {
class App;
class Params;

void enregistrer_routes_payroll(App& app);

// The values of the period detail page: the lines of the page asked (`page`,
// `taille`) in matricule order, and the totals and checks over every line.
nlohmann::json vue_period_detail(db::Session& s, const PayrollPeriod& period, const Params& args);

// routes_payroll_lignes.cpp
void enregistrer_routes_payroll_lignes(App& app);

// routes_payroll_bulletins.cpp: the payslip downloads, the period ZIP, the archive, the mailing.
void enregistrer_routes_payroll_bulletins(App& app);

}  // namespace solvenar
