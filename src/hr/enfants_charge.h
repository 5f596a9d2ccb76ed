// The dependent-child rule applied to the records: a tracked child's status, and
// the recount of an employee's two counters from its tracked children, audited.
// Adds to the caller's transaction; only the daily job commits.
#pragma once
#include <optional>
#include <string_view>

#include "core/dates.h"
#include "hr/enfants_charge_engine.h"

namespace solvenar {
struct Employee;
struct EmployeeDependentChild;
namespace db {
class Session;
}

// At the date, today when none is given.
bool enfant_est_a_charge(const EmployeeDependentChild& enfant, std::optional<Date> a_la_date = std::nullopt,
                         std::string_view pays = "ML");
std::optional<Date> date_limite_a_charge(const EmployeeDependentChild& enfant,
                                         std::optional<Date> a_la_date = std::nullopt,
                                         std::string_view pays = "ML");

struct RecompteEnfants {
  int ancien_total = 0, nouveau_total = 0, ancien_handicapes = 0, nouveau_handicapes = 0;
};
// With at least one tracked child, sets the employee's two counters from the
// children dependent at the date, on the record only (what a page shows);
// none when nothing changed or no child is tracked.
std::optional<RecompteEnfants> recompter_enfants_a_charge(db::Session& s, Employee& employee,
                                                          std::optional<Date> a_la_date = std::nullopt,
                                                          std::string_view pays = "ML");
// The same, and when the counters change, writes the employee and the audit
// row `maj_auto_enfants_a_charge`.
std::optional<RecompteEnfants> recalculer_enfants_a_charge(db::Session& s, Employee& employee,
                                                           std::optional<Date> a_la_date = std::nullopt,
                                                           std::string_view pays = "ML");

// Tracked children without an override whose dependency ends from `aujourdhui`
// to 30 days later (the home dashboard's count).
int nb_enfants_proches_exclusion(db::Session& s, Date aujourdhui);

// The daily recount of every employee with tracked children; one failure is
// logged and the next employee goes on; commits once.
void _recalculer_enfants_a_charge_tous(db::Session& s);

}  // namespace solvenar
