// The self-service timesheet of the signed-in account.
#include "hr/routes_timesheet.h"

#include "core/auth.h"
#include "core/http.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {
// Hands the template a translated title and nothing else, so the page gets no timesheet rows from
// here.
Response mon_timesheet(Request& rq) { return rq.render("mon_timesheet.html", {{"titre", rq.t("Mon Timesheet")}}); }
}  // namespace

void enregistrer_routes_timesheet(App& app) {
  auto m = app.module("routes_timesheet");
  // login_required() is the one guard listed for this page.
  m.get("/mon-timesheet", EP(mon_timesheet), {login_required()});
  ajouter_entree_menu({"Mon Timesheet", "mon_timesheet", "clock", "", "lecture", {"employe_timesheet"}});
}

}  // namespace solvenar
