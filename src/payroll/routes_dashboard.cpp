// The home dashboard.
#include "payroll/routes_dashboard.h"

#include "accounts/auth.h"
#include "core/http.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {
Response dashboard(Request& rq) {
  return rq.render("payroll/dashboard.html", {{"titre", rq.t("Tableau de bord")}});
}
}  // namespace

void enregistrer_routes_dashboard(App& app) {
  auto m = app.module("app");
  m.get("/", EP(dashboard), {login_required()});
  ajouter_entree_menu({"Tableau de bord", "dashboard", "dashboard", "", "lecture", {}, 10});
}

}  // namespace solvenar
