// The self-service timesheet of the signed-in account.
#include "leave/routes_timesheet.h"

#include "accounts/auth.h"
#include "core/http.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {
Response mon_timesheet(Request& rq) {
  return rq.render("leave/mon_timesheet.html", {{"titre", rq.t("Mon Timesheet")}});
}
}  // namespace

void enregistrer_routes_timesheet(App& app) {
  auto m = app.module("routes_timesheet");
  m.get("/mon-timesheet", EP(mon_timesheet), {login_required()}).ouverte_a({"employe_timesheet"});
  ajouter_entree_menu({"Mon Timesheet", "mon_timesheet", "clock", "", "lecture", {"employe_timesheet"}, 30});
}

}  // namespace solvenar
