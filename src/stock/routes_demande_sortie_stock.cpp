// Stock issue requests, and the stock manager's confinement to the stock pages.
#include "stock/routes_demande_sortie_stock.h"

#include "core/auth.h"
#include "core/barrieres.h"
#include "core/http.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {
Response mes_sorties_stock(Request& rq) {
  return rq.render("mes_sorties_stock.html", {{"titre", rq.t("Mes sorties de stock")}, {"demandes", json::array()}});
}
}  // namespace

void enregistrer_routes_demande_sortie_stock(App& app) {
  auto m = app.module("routes_demande_sortie_stock");
  m.get("/mes-sorties-stock", EP(mes_sorties_stock), {login_required()});
  ajouter_entree_menu({"Mes sorties de stock", "mes_sorties_stock", "archive", "", "lecture", {"gestionnaire_stocks"}});
}

void enregistrer_routes_gestionnaire_stocks_acces(App& app) { installer_barriere_gestionnaire_stocks(app); }

}  // namespace solvenar
