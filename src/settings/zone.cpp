/*
 * Packages the settings area as a Zone: one function declares its module, the other adds its menu
 * group, a bank-list refresh to run after connection and five groups of routes. Nothing runs here
 * until the holder of the Zone calls those two functions.
 */
#include "settings/zone.h"

#include "accounts/auth.h"
#include "core/db.h"
#include "core/http.h"
#include "core/valeurs_templates.h"
#include "settings/banques_mali.h"
#include "settings/banques_mali_routes.h"
#include "settings/routes_config.h"
#include "settings/routes_listes.h"
#include "settings/routes_sauvegardes.h"
#include "settings/routes_workflow.h"

namespace solvenar {

namespace {
// The table list is left as received: this zone adds no table to it.
void declarer(std::vector<const db::Table*>&) {
  declarer_module(rangs::modules::parametres, "parametres", "Paramètres");
}

void installer(App& app) {
  declarer_groupe_menu({"parametres", "Paramètres", "settings", 90});
  apres_connexion([] { _lancer_rafraichissement_banques_mali_arriere_plan(); });
  enregistrer_routes_banques_mali(app);
  enregistrer_routes_config(app);
  enregistrer_routes_listes(app);
  enregistrer_routes_sauvegardes(app);
  enregistrer_routes_workflow(app);
}
}  // namespace

Zone zone_parametres() {
  return {"settings", declarer, installer};
}

}  // namespace solvenar
