// Employee pages.
#include "hr/routes_employees.h"

#include "core/auth.h"
#include "core/http.h"
#include "core/remise.h"

namespace solvenar {

namespace {
// The credentials generated in bulk, shown once.
Response employees_import_resultat(Request& rq) {
  json vue = {{"titre", rq.t("Résultat")}};
  if (auto r = retirer_remise(rq, "identifiants_generes_masse")) {
    vue["identifiants"] = (*r)["identifiants_generes_masse"];
    vue["titre"] = (*r)["identifiants_generes_masse_titre"];
    vue["url_retour"] = url_for((*r)["identifiants_generes_masse_retour"].get<std::string>());
  } else {
    vue["identifiants"] = json::array();
    vue["url_retour"] = url_for("dashboard");
  }
  return rq.render("employees_import_resultat.html", vue);
}
}  // namespace

void enregistrer_routes_employees(App& app) {
  auto m = app.module("routes_employees");
  m.get("/employes/import/resultat", EP(employees_import_resultat),
        {login_required(), module_required("employes", "gestion")});
}

}  // namespace solvenar
