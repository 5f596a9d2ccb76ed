// The organisation chart: for a self-service account, whether its employee
// supervises at least one active employee (its menu then shows the team).
#include "hr/routes_organigramme.h"

#include "accounts/auth.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/http.h"

namespace solvenar {

void enregistrer_routes_organigramme(App& app) {
  app.fournisseur_contexte([](Request& rq, json& vue) {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "employe_timesheet" || vue.contains("est_superviseur_organigramme")) return;
    bool est = false;
    if (c->employee_id) {
      auto n = rq.db().scalaire("SELECT COUNT(*) FROM employees WHERE superviseur_id = ? AND actif = ?",
                                {*c->employee_id, true});
      est = n && n->en_entier() > 0;
    }
    vue["est_superviseur_organigramme"] = est;
  });
}

}  // namespace solvenar
