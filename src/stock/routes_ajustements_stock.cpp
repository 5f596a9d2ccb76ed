// Opening stock and manual adjustments: one ledger row each, without a circuit.
// Nothing is written before the last check; the opening's "no row yet" test
// and its row are taken under one lock, so two posts at once write one row.
#include "stock/routes_ajustements_stock.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/formulaire_domaines.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "stock/stock_engine.h"
#include "stock/stocks_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// The statement must select an id then a name, and hold exactly one placeholder, which is bound to
// true for the active flag.
json options(db::Session& s, const std::string& sql) {
  json r = json::array();
  for (auto& l : s.lignes(sql, {true})) r.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  return r;
}

// Shows the last 50 openings and manual adjustments, newest first, above the data for the form.
// The outer joins keep a movement in the list even when its article, warehouse or author cannot be
// found; those cells are then empty.
Response page(Request& rq) {
  db::Session& s = rq.db();
  json historique = json::array();
  for (auto& l :
       s.lignes("SELECT m.date_mouvement, m.type_mouvement, a.code, a.designation, g.nom, "
                "m.quantite_signee, m.commentaire, u.username FROM stock_mouvements m "
                "LEFT JOIN articles a ON a.id = m.article_id LEFT JOIN magasins g ON g.id = m.magasin_id "
                "LEFT JOIN users u ON u.id = m.cree_par_id "
                "WHERE m.type_mouvement IN ('ouverture_stock', 'ajustement_manuel') "
                "ORDER BY m.date_mouvement DESC, m.id DESC LIMIT 50")) {
    // Sixteen characters stop at the minute: 2024-03-05 14:20:33 is shown as 2024-03-05 14:20.
    std::string quand = l[0].en_texte();
    historique.push_back({{"date", quand.substr(0, 16)},
                          {"ouverture", l[1].en_texte() == "ouverture_stock"},
                          {"article", l[2].est_nul() ? "" : l[2].en_texte() + " — " + l[3].en_texte()},
                          {"magasin", l[4].est_nul() ? "" : l[4].en_texte()},
                          {"quantite", quantite_2d(l[5].en_reel())},
                          {"motif", l[6].est_nul() ? "" : l[6].en_texte()},
                          {"auteur", l[7].est_nul() ? "" : l[7].en_texte()}});
  }
  json vue = {
      {"historique", historique},
      {"articles",
       options(s, "SELECT id, designation FROM articles WHERE actif = ? ORDER BY designation, id")},
      {"magasins", options(s, "SELECT id, nom FROM magasins WHERE actif = ? ORDER BY nom, id")},
      {"url_ajustements", url_for("ajustements_stock")},
  };
  // The subject and the form name must match those used in refus, so that a refused entry comes
  // back into its own form. The values listed here are the starting ones, with the opening
  // preselected.
  vue["valeurs"] = valeurs_formulaire(
      reprendre_saisie(rq, SujetPage{"ajustements_stock", 0}), "ajustement",
      {{"action", "ouverture"}, {"article_id", ""}, {"magasin_id", ""}, {"quantite", ""}, {"motif", ""}});
  return rq.render("stock/ajustements_stock.html", vue);
}

// Shared exit of every failed check in poster. The rollback comes first, ending the transaction in
// which the lock was requested, before the entry and its message are handed over for the return to
// the page.
Response refus(Request& rq, const std::string& champ, const std::string& message) {
  rq.db().rollback();
  return refuser_saisie(rq, {"ajustements_stock", 0}, "ajustement", {champ, message},
                        url_for("ajustements_stock"));
}

// Handles both actions with the same checks on article, warehouse, reason and quantity, then
// branches on the action for the movement type. Each failed check returns at once through refus,
// so the insert is reached only with complete values.
Response poster(Request& rq) {
  db::Session& s = rq.db();
  Formulaire f = Formulaire::depuis(rq.form);
  // Taken before the first read: the check of an opening and its row are one step.
  s.verrou_transaction("ajustements_stock");
  auto article_id = lire_entier(f.rogne("article_id"));
  auto magasin_id = lire_entier(f.rogne("magasin_id"));
  // An id that cannot be read is never looked up. It ends in the same refusal as an id that
  // matches nothing.
  auto article = article_id ? s.find<Article>(*article_id) : std::nullopt;
  auto magasin = magasin_id ? s.find<Magasin>(*magasin_id) : std::nullopt;
  if (!article || !magasin)
    return refus(rq, "article_id", rq.t("Sélectionnez un article et un magasin valides."));
  std::string motif = f.rogne("motif");
  if (motif.empty()) return refus(rq, "motif", rq.t("Le motif est obligatoire."));
  if (auto r = refus_longueur_max("motif", motif, TEXTE_LONG_MAX_SAISIE, rq.t("Motif")))
    return refus(rq, "motif", r->message);
  auto quantite = lire_quantite(f.get("quantite"));
  if (!quantite) return refus(rq, "quantite", rq.t("La quantité doit être numérique."));
  // Zero is refused for both actions, since such a row would change no balance. The sign is left
  // free here because an adjustment may go either way.
  if (*quantite == 0) return refus(rq, "quantite", rq.t("La quantité ne peut pas être nulle."));
  std::string action = f.rogne("action");
  StockMouvement m;
  if (action == "ouverture") {
    // Only an opening refuses a negative quantity: -3 is a valid adjustment that takes three units
    // out, but not a valid starting balance.
    if (*quantite < 0)
      return refus(rq, "quantite", rq.t("Le solde initial (Opening Stock) doit être positif."));
    if (!StockMouvement::ouverture_permise(s, article->id, magasin->id))
      return refus(
          rq, "article_id",
          remplir(rq.t("Un solde initial ne peut être posé qu'une seule fois : « {article} » a déjà des "
                       "mouvements dans « {magasin} ». Utilisez l'ajustement manuel."),
                  {{"article", article->designation}, {"magasin", magasin->nom}}));
    m.type_mouvement = "ouverture_stock";
  } else if (action == "ajustement") {
    m.type_mouvement = "ajustement_manuel";
  } else {
    return refus(rq, "action", rq.t("Action invalide."));
  }
  m.article_id = article->id;
  m.magasin_id = magasin->id;
  // Stored with the sign as entered, so a balance is the plain sum of the rows.
  m.quantite_signee = *quantite;
  m.date_mouvement = maintenant_utc();
  m.commentaire = motif;
  m.cree_par_id = compte_connecte(rq)->id;
  s.insert(m);
  // The audit name of an adjustment is ajustement_manuel_stock, while its ledger type is
  // ajustement_manuel. For an opening both are ouverture_stock. A search across the two must allow
  // for this.
  log_action(rq, action == "ouverture" ? "ouverture_stock" : "ajustement_manuel_stock", "article",
             article->code,
             "magasin=" + magasin->code + " quantite=" + repr_float(*quantite) + " motif=" + motif);
  s.commit();
  // Announced after the commit, so the message cannot speak of a row that failed to be saved. The
  // redirect means that reloading the page does not post the form again.
  rq.flash("success", rq.t(action == "ouverture" ? "Solde initial enregistré." : "Ajustement enregistré."));
  return redirect(url_for("ajustements_stock"));
}

Response ajustements_stock(Request& rq) {
  return rq.method == "POST" ? poster(rq) : page(rq);
}

}  // namespace

// One endpoint serves both the page and its form. Opening it to gestionnaire_stocks matters
// because that role is confined: the step restreindre_gestionnaire_stocks turns it away from
// endpoints not opened to it. The menu entry refers to the endpoint by name, so the two must be
// renamed together.
void enregistrer_routes_ajustements_stock(App& app) {
  auto m = app.module("routes_ajustements_stock");
  // Not of the platform: the page stays when the platform is off.
  m.get_post("/mon-espace-stocks/ajustements", EP(ajustements_stock),
             {login_required(), role_required({"admin_validateur", "gestionnaire_stocks"})})
      .ouverte_a({"gestionnaire_stocks"});
  ajouter_entree_menu({"stock",
                       "Ajustements de stock",
                       "ajustements_stock",
                       "sliders",
                       "",
                       "lecture",
                       {"admin_validateur", "gestionnaire_stocks", "super_view"},
                       30});
}

}  // namespace solvenar
