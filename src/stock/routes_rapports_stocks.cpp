// The stock reports: read-only pages recomputed from the ledger at each request.
#include "stock/routes_rapports_stocks.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "core/valeurs_templates.h"
#include "stock/rapports_stocks.h"
#include "stock/stock_engine.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Shared by the guard and the menu entries, so that a role added here gets both the pages and the
// links to them.
const std::vector<std::string> ROLES_RAPPORTS_STOCKS = {"admin_validateur", "preparateur", "lecture_seule",
                                                        "gestionnaire_stocks", "super_view"};

// Any other role: 403, as the reports say, rather than the redirect of the role guard.
Guard roles_rapports() {
  // An empty result lets the request go on to the next guard or the page; a response stops it
  // there.
  return [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    // Without an account there is no role to judge, so the request passes. This guard therefore
    // has to stand behind login_required, as it does in the registration below.
    if (!c) return std::nullopt;
    for (const auto& r : ROLES_RAPPORTS_STOCKS)
      if (c->role == r) return std::nullopt;
    return forbidden();
  };
}

// A missing figure becomes a JSON null and not a formatted zero, so the template can tell
// "unknown" from 0.
json nombre(const std::optional<double>& v) {
  return v ? json(quantite_2d(*v)) : json(nullptr);
}

// The unit cost and the value may be missing for a line and go through nombre; the quantity is a
// plain number and is formatted directly.
json vues_peremption(const std::vector<LignePeremption>& lignes) {
  json r = json::array();
  for (const auto& l : lignes)
    r.push_back({{"article", l.article},
                 {"magasin", l.magasin},
                 {"date_peremption", date_fr(l.date_peremption)},
                 {"quantite", quantite_2d(l.quantite)},
                 {"cout_unitaire", nombre(l.cout_unitaire)},
                 {"valeur", nombre(l.valeur)}});
  return r;
}

// Unlike a line, a total has a value in every case, so valeur_incomplete travels beside it to let
// the page qualify the figure.
json vues_totaux(const std::vector<TotalPeremption>& totaux) {
  json r = json::array();
  for (const auto& t : totaux)
    r.push_back({{"magasin", t.magasin},
                 {"quantite", quantite_2d(t.quantite)},
                 {"valeur", quantite_2d(t.valeur)},
                 {"valeur_incomplete", t.valeur_incomplete}});
  return r;
}

Response rapport_peremption_stocks(Request& rq) {
  // The day is read once and used for both the calculation and the date displayed, so the two
  // agree even if midnight passes during the request.
  Date jour = aujourdhui();
  auto r = rapport_peremption(rq.db(), jour);
  // Near and expired lots stay in separate lists, each with its own totals; the threshold in days
  // is passed along so that the page states the limit actually applied.
  return rq.render("stock/rapport_peremption_stocks.html",
                   {{"lignes_proches", vues_peremption(r.lignes_proches)},
                    {"totaux_proches", vues_totaux(r.totaux_proches)},
                    {"lignes_expirees", vues_peremption(r.lignes_expirees)},
                    {"totaux_expirees", vues_totaux(r.totaux_expirees)},
                    {"aujourdhui", date_fr(jour)},
                    {"seuil_jours", SEUIL_PROCHE_PEREMPTION_JOURS}});
}

Response rapport_alertes_stock(Request& rq) {
  Date jour = aujourdhui();
  json lignes = json::array();
  for (const auto& l : rapport_alertes(rq.db(), jour)) {
    // One line can carry several alerts. Each code is wrapped in an object, so codes A and B
    // become [{"code": "A"}, {"code": "B"}] for the template to loop over.
    json codes = json::array();
    for (const auto& c : l.codes) codes.push_back({{"code", c}});
    // The alert threshold and the maximum may be unset and then go out as null, while a missing
    // last movement goes out as empty text.
    lignes.push_back(
        {{"article", l.article},
         {"magasin", l.magasin},
         {"solde", quantite_2d(l.solde)},
         {"seuil_alerte", nombre(l.seuil_alerte)},
         {"stock_max", nombre(l.stock_max)},
         {"dernier_mouvement_le", l.dernier_mouvement_le ? date_fr(*l.dernier_mouvement_le) : ""},
         {"codes", codes}});
  }
  return rq.render("stock/rapport_alertes_stock.html", {{"lignes", lignes}, {"aujourdhui", date_fr(jour)}});
}

// The key that holds the document differs by list, "transfert" or "reception", and must match the
// name the template reads.
json vues_ecarts(const std::vector<EcartDocument>& ecarts, const char* cle) {
  json r = json::array();
  for (const auto& e : ecarts)
    r.push_back({{cle, e.document}, {"article", e.article}, {"ecart", quantite_2d(e.ecart)}});
  return r;
}

// Puts two lists of gaps, on transfers and on receipts, beside the summary per article and
// warehouse. The figures come from rapport_reconciliation as they are; this page just formats
// them.
Response rapport_reconciliation_stock(Request& rq) {
  auto r = rapport_reconciliation(rq.db());
  json synthese = json::array();
  for (const auto& l : r.synthese)
    synthese.push_back({{"article", l.article},
                        {"magasin", l.magasin},
                        {"entrees", quantite_2d(l.entrees)},
                        {"sorties", quantite_2d(l.sorties)},
                        {"transferts_entrants", quantite_2d(l.transferts_entrants)},
                        {"transferts_sortants", quantite_2d(l.transferts_sortants)},
                        {"ajustements", quantite_2d(l.ajustements)},
                        {"solde", quantite_2d(l.solde)}});
  return rq.render("stock/rapport_reconciliation_stock.html",
                   {{"ecarts_transferts", vues_ecarts(r.ecarts_transferts, "transfert")},
                    {"ecarts_receptions", vues_ecarts(r.ecarts_receptions, "reception")},
                    {"synthese", synthese},
                    {"aujourdhui", date_fr(aujourdhui())}});
}

}  // namespace

void enregistrer_routes_rapports_stocks(App& app) {
  auto m = app.module("routes_rapports_stocks", Module::plateforme_administrative);
  // The order matters: login_required deals with visitors without an account, whom roles_rapports
  // lets through.
  std::vector<Guard> g = {login_required(), roles_rapports()};
  // Each of the three routes is opened to the stock manager by ouverte_a as well, in addition to
  // that role being in the guard's list.
  m.get("/rapports/stocks/peremption", EP(rapport_peremption_stocks), g).ouverte_a({"gestionnaire_stocks"});
  m.get("/rapports/stocks/alertes", EP(rapport_alertes_stock), g).ouverte_a({"gestionnaire_stocks"});
  m.get("/rapports/stocks/reconciliation", EP(rapport_reconciliation_stock), g)
      .ouverte_a({"gestionnaire_stocks"});
  // The entries take consecutive ranks in the order of the list: 50 for expiries, 51 for alerts
  // and 52 for reconciliation.
  int ordre = 50;
  for (auto [libelle, endpoint, icone] :
       {std::tuple{"Péremptions", "rapport_peremption_stocks", "clock"},
        std::tuple{"Alertes de stock", "rapport_alertes_stock", "alert-triangle"},
        std::tuple{"Réconciliation du stock", "rapport_reconciliation_stock", "check-square"}})
    ajouter_entree_menu({"stock", libelle, endpoint, icone, "", "lecture", ROLES_RAPPORTS_STOCKS, ordre++});
}

}  // namespace solvenar
