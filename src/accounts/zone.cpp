/*
 * Describes the accounts area as a name and two callbacks. The application runs them in separate
 * passes: declarer while it gathers the tables of all areas, then installer once the database is
 * open, so the routes are registered after the tables and the module are declared.
 */
#include "accounts/zone.h"

#include "accounts/auth.h"
#include "accounts/barrieres_comptes.h"
#include "accounts/comptes_records.h"
#include "accounts/routes_auth.h"
#include "accounts/routes_permissions.h"
#include "accounts/routes_users.h"
#include "accounts/valeurs_comptes.h"
#include "core/db.h"
#include "core/http.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&User::table(), &PasswordResetToken::table(), &RoleModulePermission::table(),
                     &SessionTerminee::table()});
  declarer_module(rangs::modules::utilisateurs, "utilisateurs", "Utilisateurs");
}

void installer(App& app) {
  // menu_du_compte lists a grouped entry only if its group key is declared, as these two are.
  declarer_groupe_menu({"mon_espace", "Mon espace", "user", 10});
  declarer_groupe_menu({"administration", "Administration", "shield", 80});
  app.declarer_roles(ROLES());
  installer_chargement_compte(app);
  installer_barrieres_comptes(app);
  installer_valeurs_comptes(app);
  enregistrer_routes_auth(app);
  enregistrer_routes_users(app);
  enregistrer_routes_permissions(app);
}
}  // namespace

Zone zone_comptes() {
  return {"accounts", declarer, installer};
}

}  // namespace solvenar
