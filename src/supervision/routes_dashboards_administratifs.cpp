/*
 * Serves two dashboard pages from figures computed by the `_dashboard_` functions. Each request
 * takes one instant, runs the queries it needs, turns the results into JSON and renders a
 * template. Amounts, quantities and dates are formatted as text on the way, so signs the page has
 * to react to travel as separate booleans. Both pages build their stock section with the same
 * function, and each role list serves both a route and its menu entry, so the menu and the access
 * rule stay in step.
 */
#include "supervision/routes_dashboards_administratifs.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/valeurs_templates.h"
#include "stock/stock_engine.h"
#include "supervision/tableaux_de_bord.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

const std::vector<std::string> ROLES_SUPERVISION = {"admin_validateur", "preparateur", "lecture_seule",
                                                    "super_view"};
// The supervision roles plus the stock manager, who is thus admitted to the stock page but not to
// the general one.
const std::vector<std::string> ROLES_TABLEAU_STOCKS = {"admin_validateur", "preparateur", "lecture_seule",
                                                       "super_view", "gestionnaire_stocks"};

// Any other role is refused with 403, not sent elsewhere as the role guard does.
Guard roles_admis(const std::vector<std::string>& roles) {
  // The role list is captured by copy, so the guard does not depend on the lifetime of the vector
  // passed in. Returning no response lets the request go on.
  return [roles](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    // A request without an account passes here. Both routes also list login_required(), which is
    // what deals with that case, so this guard must not be used alone.
    if (!c) return std::nullopt;
    for (const auto& r : roles)
      if (c->role == r) return std::nullopt;
    return forbidden();
  };
}

std::string montant(double v) {
  return entier_groupe(v);
}

// Produces an array of objects rather than one object keyed by status, in the order in which the
// container is walked. No status gives an empty array, not null.
json vue_statuts(const ComptesParStatut& c) {
  json r = json::array();
  for (const auto& [statut, n] : c) r.push_back({{"statut", statut}, {"nombre", n}});
  return r;
}

// The count of articles under threshold is the number of listed rows, and a row is an article in
// one warehouse: an article short in two warehouses counts twice. `negatif` is computed from the
// number itself, since `solde` is sent as text. With a threshold of 5, a balance of 2 is listed
// with false and a balance of -1 with true.
json vue_stocks(const TableauStocks& t) {
  json lignes = json::array();
  for (const auto& l : t.articles_sous_seuil)
    lignes.push_back({{"article", l.article},
                      {"magasin", l.magasin},
                      {"solde", quantite_2d(l.solde)},
                      {"seuil", quantite_2d(l.seuil)},
                      {"negatif", l.solde < 0}});
  return {{"nb_articles", t.nb_articles},
          {"nb_magasins", t.nb_magasins},
          {"articles_sous_seuil", lignes},
          {"nb_articles_sous_seuil", t.articles_sous_seuil.size()},
          {"mouvements_recents", t.mouvements_recents}};
}

Response tableaux_de_bord(Request& rq) {
  db::Session& s = rq.db();
  // Shared by the five sections, so that a request running across midnight or New Year cannot mix
  // two days or two years on one page.
  const auto instant = InstantTableau::present();
  const auto am = _dashboard_activites_missions(s, instant);
  const auto achats = _dashboard_achats(s, instant);
  const auto stocks = _dashboard_stocks(s, instant);
  const auto paiements = _dashboard_paiements(s, instant);
  const auto audit = _dashboard_audit_conformite(s, instant);
  json missions = json::array();
  for (const auto& m : am.missions_a_venir)
    missions.push_back({{"employe", m.employe},
                        {"destination", m.destination},
                        {"date_debut", date_fr(m.date_debut)},
                        {"date_fin", date_fr(m.date_fin)},
                        {"url", url_for("mission_detail", {{"mission_id", std::to_string(m.id)}})}});
  json contournements = json::array();
  // The time of day is cut out of the timestamp's text: five characters from position 11, so
  // "2024-03-05 14:07:09" gives "14:07". The text must have at least 11 characters, because substr
  // throws when it starts past the end.
  for (const auto& c : audit.contournements)
    contournements.push_back(
        {{"horodatage", date_fr(c.horodatage) + " " + db::texte_horodatage(c.horodatage).substr(11, 5)},
         {"username", c.username},
         {"action", c.action},
         {"entite", c.entite},
         {"entite_id", c.entite_id},
         {"details", c.details}});
  // The year shown is that of the instant passed to the queries, so it matches the yearly totals
  // beside it. `budget_negatif` tests the raw amount, before `montant` turns it into grouped text.
  json vue = {{"annee", static_cast<int>(instant.aujourdhui.year())},
              {"activites_par_statut", vue_statuts(am.activites_par_statut)},
              {"missions_par_statut", vue_statuts(am.missions_par_statut)},
              {"budget_total", montant(am.budget_total)},
              {"budget_engage", montant(am.budget_engage)},
              {"budget_disponible", montant(am.budget_disponible)},
              {"budget_negatif", am.budget_disponible < 0},
              {"missions_a_venir", missions},
              {"demandes_par_statut", vue_statuts(achats.demandes_par_statut)},
              {"bc_par_statut", vue_statuts(achats.bc_par_statut)},
              {"montant_engage_annee", montant(achats.montant_engage_annee)},
              {"en_attente_demandes", achats.en_attente_demandes},
              {"en_attente_bc", achats.en_attente_bc},
              {"stocks", vue_stocks(stocks)},
              {"nb_factures_non_couvertes", paiements.nb_factures_non_couvertes},
              {"montant_restant_a_demander", montant(paiements.montant_restant_a_demander)},
              {"en_attente_paiement", paiements.en_attente_paiement},
              {"total_paye_annee", montant(paiements.total_paye_annee)},
              {"contournements", contournements},
              {"nb_contournements_90j", audit.nb_contournements_90j},
              {"nb_rejets_30j", audit.nb_rejets_30j}};
  return rq.render("supervision/tableaux_de_bord.html", vue);
}

// Runs only the stock queries, and nests the result under the same "stocks" key as the general
// page.
Response tableau_de_bord_stocks_gestionnaire(Request& rq) {
  const auto stocks = _dashboard_stocks(rq.db(), InstantTableau::present());
  return rq.render("supervision/tableau_de_bord_stocks_gestionnaire.html", {{"stocks", vue_stocks(stocks)}});
}

}  // namespace

void enregistrer_routes_dashboards_administratifs(App& app) {
  auto m = app.module("routes_dashboards_administratifs", Module::plateforme_administrative);
  m.get("/tableaux-de-bord", EP(tableaux_de_bord), {login_required(), roles_admis(ROLES_SUPERVISION)});
  // The stock manager is named in `ouverte_a` and is also in the role list. The list is still
  // needed, since roles_admis answers 403 to a connected account whose role it lacks.
  m.get("/mon-espace-stocks/tableau-de-bord", EP(tableau_de_bord_stocks_gestionnaire),
        {login_required(), roles_admis(ROLES_TABLEAU_STOCKS)})
      .ouverte_a({"gestionnaire_stocks"});
  // The entry refers to the page by its handler's name, so renaming the handler means changing
  // this text too.
  ajouter_entree_menu({"", "Tableaux de bord administratifs", "tableaux_de_bord", "activity", "", "lecture",
                       ROLES_SUPERVISION, 11});
  ajouter_entree_menu({"stock", "Tableau de bord des stocks", "tableau_de_bord_stocks_gestionnaire",
                       "archive", "", "lecture", ROLES_TABLEAU_STOCKS, 10});
}

}  // namespace solvenar
