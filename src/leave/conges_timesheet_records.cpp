#include "leave/conges_timesheet_records.h"

#include <stdexcept>

namespace solvenar {

SOLVENAR_TABLE(Timesheet, "timesheets", SOLVENAR_TIMESHEET,
               db::contrainte_unique("uq_timesheet_emp_mois", {"employee_id", "annee", "mois"}),
               db::relation("rows", "timesheet_rows", "timesheet_id"))
SOLVENAR_TABLE(TimesheetRow, "timesheet_rows", SOLVENAR_TIMESHEET_ROW,
               db::relation("entries", "timesheet_entries", "row_id"))
SOLVENAR_TABLE(TimesheetEntry, "timesheet_entries", SOLVENAR_TIMESHEET_ENTRY)
SOLVENAR_TABLE(LeaveType, "leave_types", SOLVENAR_LEAVE_TYPE,
               db::relation("policies", "leave_policies", "leave_type_id"))
// The uniqueness does not bind rows without category: the pages never create a
// second default policy for a type.
SOLVENAR_TABLE(LeavePolicy, "leave_policies", SOLVENAR_LEAVE_POLICY,
               db::contrainte_unique("uq_policy_type_categorie", {"leave_type_id", "categorie"}))
SOLVENAR_TABLE(Holiday, "holidays", SOLVENAR_HOLIDAY)
SOLVENAR_TABLE(LeaveBalance, "leave_balances", SOLVENAR_LEAVE_BALANCE,
               db::contrainte_unique("uq_balance_emp_type_annee", {"employee_id", "leave_type_id", "annee"}))
SOLVENAR_TABLE(LeaveAccrual, "leave_accruals", SOLVENAR_LEAVE_ACCRUAL)
SOLVENAR_TABLE(LeaveRequest, "leave_requests", SOLVENAR_LEAVE_REQUEST,
               db::contrainte_check("ck_leave_dates", "date_fin >= date_debut"),
               db::relation("approvals", "leave_approvals", "leave_request_id"),
               db::relation("attachments", "leave_attachments", "leave_request_id"))
SOLVENAR_TABLE(LeaveApproval, "leave_approvals", SOLVENAR_LEAVE_APPROVAL)
SOLVENAR_TABLE(LeaveDelegation, "leave_delegations", SOLVENAR_LEAVE_DELEGATION)
SOLVENAR_TABLE(LeaveAttachment, "leave_attachments", SOLVENAR_LEAVE_ATTACHMENT)

std::optional<LeavePolicy> LeavePolicy::applicable_to(db::Session& s, std::int64_t leave_type_id,
                                                      const Employee& employee) {
  if (employee.categorie && !employee.categorie->empty())
    if (auto p = s.query<LeavePolicy>()
                     .where("leave_type_id = ? AND categorie = ?", {leave_type_id, *employee.categorie})
                     .order_by("id")
                     .first())
      return p;
  return s.query<LeavePolicy>()
      .where("leave_type_id = ? AND categorie IS NULL", {leave_type_id})
      .order_by("id")
      .first();
}

LeaveBalance LeaveBalance::get_or_create(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                                         int annee) {
  // Summed in code: a NULL balance of an older row counts as 0.
  double report = 0.0;
  for (auto& b :
       s.query<LeaveBalance>()
           .where("employee_id = ? AND leave_type_id = ? AND annee < ?", {employee_id, leave_type_id, annee})
           .all())
    report += b.solde_jours;
  auto lire = [&] {
    return s.query<LeaveBalance>()
        .where("employee_id = ? AND leave_type_id = ? AND annee = ?", {employee_id, leave_type_id, annee})
        .first();
  };
  auto ligne = lire();
  if (!ligne) {
    // Two requests may create the same first row at once: the one the unique key
    // refuses takes the row the other made (PostgreSQL waits for its commit).
    s.execute(
        "INSERT INTO leave_balances (employee_id, leave_type_id, annee, solde_jours, "
        "solde_reporte_annee_precedente) VALUES (?, ?, ?, 0.0, ?) "
        "ON CONFLICT (employee_id, leave_type_id, annee) DO NOTHING",
        {employee_id, leave_type_id, static_cast<long long>(annee), report});
    ligne = lire();
    if (!ligne) throw std::runtime_error("leave balance row missing after its creation");
  }
  if (ligne->solde_reporte_annee_precedente != report) {
    // Only the carry-over: writing the whole row back would undo a concurrent movement.
    s.execute("UPDATE leave_balances SET solde_reporte_annee_precedente = ? WHERE id = ?",
              {report, ligne->id});
    ligne->solde_reporte_annee_precedente = report;
  }
  return *ligne;
}

LeaveBalance LeaveAccrual::enregistrer(db::Session& s, LeaveAccrual& mouvement, int annee) {
  LeaveBalance solde = LeaveBalance::get_or_create(s, mouvement.employee_id, mouvement.leave_type_id, annee);
  // Added in SQL: two movements on one row in concurrent requests are both kept.
  s.execute("UPDATE leave_balances SET solde_jours = COALESCE(solde_jours, 0) + ? WHERE id = ?",
            {mouvement.jours, solde.id});
  if (auto lu = s.find<LeaveBalance>(solde.id)) solde.solde_jours = lu->solde_jours;
  mouvement.id = 0;
  mouvement.date_mouvement = aujourdhui();
  s.insert(mouvement);
  return solde;
}

bool LeaveDelegation::compte_le(Date jour) const {
  using std::chrono::sys_days;
  return actif && sys_days(date_debut) <= sys_days(jour) && sys_days(jour) <= sys_days(date_fin);
}

}  // namespace solvenar
