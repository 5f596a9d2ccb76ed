/*
 * Plugs leave and timesheets into the application. zone_conges returns a key with two functions
 * and does no work of its own: everything happens when the holder of the Zone calls them. The
 * declaring function adds the area's tables to a shared list and registers its modules and
 * reference labels. The installing function works on the App, adding the menu group, the routes,
 * the employee sheet section, the lists and the counter of pending approvals.
 */
#include "leave/zone.h"

#include "accounts/auth.h"
#include "approvals/attentes_approbation.h"
#include "core/db.h"
#include "core/http.h"
#include "core/listes_reference.h"
#include "core/valeurs_templates.h"
#include "leave/conges_timesheet_records.h"
#include "leave/fiche_employe_conges.h"
#include "leave/routes_leave.h"
#include "leave/routes_listes_conges.h"
#include "leave/routes_timesheet.h"
#include "leave/timesheets.h"

namespace solvenar {

namespace {
// Appends to the list and never clears it, so tables already there stay. The list holds addresses,
// so what each table() returns must outlive it.
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&Timesheet::table(), &TimesheetRow::table(), &TimesheetEntry::table(),
                     &LeaveType::table(), &LeavePolicy::table(), &Holiday::table(), &LeaveBalance::table(),
                     &LeaveAccrual::table(), &LeaveRequest::table(), &LeaveApproval::table(),
                     &LeaveDelegation::table(), &LeaveAttachment::table()});
  declarer_module(rangs::modules::conges, "conges", "Congés (exports)");
  declarer_module(rangs::modules::timesheet, "timesheet", "Timesheet");
  declarer_libelle_references("leave_policies", "des politiques de congé");
  declarer_libelle_references("leave_balances", "des soldes de congé");
  declarer_libelle_references("leave_accruals", "des acquisitions de congé");
  declarer_libelle_references("leave_requests", "des demandes de congé");
  declarer_libelle_references("timesheet_rows", "des lignes de timesheet");
}

void installer(App& app) {
  declarer_groupe_menu({"conges_temps", "Congés et temps", "calendar", 60});
  enregistrer_routes_timesheet(app);
  enregistrer_routes_leave(app);
  installer_fiche_employe_conges();
  enregistrer_listes_conges(app);
  // The count is taken at each call, from that request's own session and connected account. The
  // lambda captures nothing, so no figure is carried from one user to another.
  declarer_attentes_approbation(
      "conges", [](Request& rq) { return compter_conges_en_attente(rq.db(), compte_connecte(rq)); });
}
}  // namespace

Zone zone_conges() {
  return {"leave", declarer, installer};
}

}  // namespace solvenar
