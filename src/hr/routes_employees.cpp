// Employee pages: the module that registers the personnel file's pages, its
// menu entry and the daily recount of dependent children, and the page that
// shows credentials generated in bulk.
#include "hr/routes_employees.h"

#include "accounts/auth.h"
#include "core/http.h"
#include "core/remise.h"
#include "core/taches_quotidiennes.h"
#include "core/valeurs_templates.h"
#include "hr/enfants_charge.h"
#include "hr/routes_employees_internes.h"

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
  return rq.render("hr/employees_import_resultat.html", vue);
}
}  // namespace

void enregistrer_routes_employees(App& app) {
  auto m = app.module("routes_employees");
  m.get("/employes/import/resultat", EP(employees_import_resultat),
        {login_required(), module_required("employes", "gestion")});
  enregistrer_routes_employees_liste(m);
  enregistrer_routes_employees_fiche(m);
  enregistrer_routes_employees_documents(m);
  enregistrer_routes_employees_enfants(m);
  enregistrer_routes_employees_simulation(m);
  ajouter_entree_menu({"Employés", "employees_list", "briefcase", "employes", "lecture", {}, 20});
  ajouter_tache_quotidienne("_recalculer_enfants_a_charge_tous", _recalculer_enfants_a_charge_tous);
}

}  // namespace solvenar
