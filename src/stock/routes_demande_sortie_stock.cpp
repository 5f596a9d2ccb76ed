// Stock issue requests, and the stock manager's confinement to the stock pages.
#include "stock/routes_demande_sortie_stock.h"

#include "accounts/auth.h"
#include "accounts/barrieres_comptes.h"
#include "core/barrieres.h"
#include "core/http.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace etapes {
// After the daily jobs: the stock manager's first request of the day runs them too.
inline constexpr Etape restreindre_gestionnaire_stocks{"restreindre_gestionnaire_stocks",
                                                       rangs::etapes::restreindre_gestionnaire_stocks};
}  // namespace etapes

namespace {
Response mes_sorties_stock(Request& rq) {
  return rq.render("stock/mes_sorties_stock.html",
                   {{"titre", rq.t("Mes sorties de stock")}, {"demandes", json::array()}});
}
}  // namespace

void enregistrer_routes_demande_sortie_stock(App& app) {
  auto m = app.module("routes_demande_sortie_stock", Module::plateforme_administrative);
  m.get("/mes-sorties-stock", EP(mes_sorties_stock), {login_required()})
      .ouverte_a({"employe_timesheet", "gestionnaire_stocks"});
  ajouter_entree_menu({"mon_espace",
                       "Mes sorties de stock",
                       "mes_sorties_stock",
                       "archive",
                       "",
                       "lecture",
                       {"gestionnaire_stocks"},
                       80});
}

void enregistrer_routes_gestionnaire_stocks_acces(App& app) {
  app.confiner_role("gestionnaire_stocks");
  app.installer(etapes::restreindre_gestionnaire_stocks, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c || c->role != "gestionnaire_stocks" || rq.endpoint.empty() ||
        solvenar::app().endpoint_ouvert_au_role(c->role, rq.endpoint))
      return std::nullopt;
    if (!plateforme_administrative_active())
      return avertir(rq, "Le module Stocks n'est pas actif actuellement — contactez votre administrateur.",
                     "logout");
    return avertir(rq, "Ce compte n'a accès qu'à l'espace Stocks.", "mes_sorties_stock");
  });
}

}  // namespace solvenar
