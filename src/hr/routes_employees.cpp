// Employee pages: the module that registers the personnel file's pages, its
// menu entry and the daily recount of dependent children.
#include "hr/routes_employees.h"

#include "accounts/auth.h"
#include "core/http.h"
#include "core/taches_quotidiennes.h"
#include "core/valeurs_templates.h"
#include "hr/enfants_charge.h"
#include "hr/routes_employees_internes.h"

namespace solvenar {

void enregistrer_routes_employees(App& app) {
  auto m = app.module("routes_employees");
  enregistrer_routes_employees_liste(m);
  enregistrer_routes_employees_fiche(m);
  enregistrer_routes_employees_documents(m);
  enregistrer_routes_employees_enfants(m);
  enregistrer_routes_employees_classeurs(m);
  ajouter_entree_menu({"personnel", "Employés", "employees_list", "users", "employes", "lecture", {}, 10});
  ajouter_tache_quotidienne("_recalculer_enfants_a_charge_tous", _recalculer_enfants_a_charge_tous);
}

}  // namespace solvenar
