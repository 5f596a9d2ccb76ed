// Stock issue requests: the pages of the approval circuit with the request's
// own fields (requester, warehouse, reason, lines and lots); and the stock
// manager's confinement to the stock pages.
#include "stock/routes_demande_sortie_stock.h"

#include <map>

#include "accounts/auth.h"
#include "accounts/barrieres_comptes.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/barrieres.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "stock/demandes_sortie_stock.h"
#include "stock/pdf_demande_sortie_stock.h"
#include "stock/stock_engine.h"

namespace solvenar {

namespace etapes {
// After the daily jobs: the stock manager's first request of the day runs them too.
inline constexpr Etape restreindre_gestionnaire_stocks{"restreindre_gestionnaire_stocks",
                                                       rangs::etapes::restreindre_gestionnaire_stocks};
}  // namespace etapes

namespace {
using json = nlohmann::json;

// The rows of a list, one statement for them all, in the order of the ids.
json vues_demandes(Request& rq, const std::vector<std::int64_t>& ids) {
  // The statement stops after the opening parenthesis, leaving the ids and the end to
  // vues_dans_l_ordre. The function below reads cells by position, so a column added in the middle
  // shifts every index after it. Lines are counted in a subquery, which keeps one row per request.
  return vues_dans_l_ordre(rq.db(),
                           "SELECT d.id, d.numero, d.statut, d.date_demande, e.prenom_nom, m.nom, d.motif, "
                           "(SELECT COUNT(*) FROM demande_sortie_stock_lignes l WHERE l.demande_id = d.id) "
                           "FROM demandes_sortie_stock d LEFT JOIN employees e ON e.id = d.demandeur_id "
                           "LEFT JOIN magasins m ON m.id = d.magasin_id WHERE d.id IN (",
                           ids, [](const std::vector<db::Cellule>& l) -> json {
                             // Only the day part is read, and a date that cannot be read is shown
                             // empty.
                             auto date = lire_date_iso(l[3].en_texte().substr(0, 10));
                             return {{"id", l[0].en_entier()},
                                     {"numero", l[1].en_texte()},
                                     {"statut", l[2].en_texte()},
                                     {"date_demande", date ? date_fr(*date) : ""},
                                     {"demandeur", l[4].est_nul() ? "" : l[4].en_texte()},
                                     {"magasin", l[5].est_nul() ? "" : l[5].en_texte()},
                                     {"motif", l[6].est_nul() ? "" : l[6].en_texte()},
                                     {"nb_lignes", l[7].en_entier()}};
                           });
}

// Expects a statement selecting an id then a name, with a single placeholder for the active flag.
json options(db::Session& s, const std::string& sql) {
  json r = json::array();
  for (auto& l : s.lignes(sql, {true})) r.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  return r;
}

// Serves two pages. With a null d it prepares a new request and returns early with the choices
// alone; with a document it adds the request's fields, its lines with their balances and the lots
// of its warehouse.
json vue_formulaire(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  bool designer = peut_designer_autrui_comme_demandeur(compte_connecte(rq));
  // lignes_soldes starts as an empty object so that the key exists on a new request too.
  json vue = {{"peut_designer_demandeur", designer},
              {"magasins", magasins_actifs(s)},
              {"articles", articles_actifs(s)},
              {"lignes_soldes", json::object()}};
  json employes = options(s, "SELECT id, prenom_nom FROM employees WHERE actif = ? ORDER BY prenom_nom, id");
  // The condition groups as (designer || d). On a new request, someone who may only ask in their
  // own name gets an empty list.
  vue["employes"] = designer || d ? employes : json::array();
  if (!d) return vue;
  // Read without a test: the request behind the header must still exist.
  auto demande = *s.find<DemandeSortieStock>(d->id);
  auto employe = s.find<Employee>(demande.demandeur_id);
  auto magasin = s.find<Magasin>(demande.magasin_id);
  vue["demande"] = {{"id", demande.id},
                    {"numero", demande.numero},
                    {"statut", demande.statut},
                    {"demandeur", employe ? employe->prenom_nom : ""},
                    {"magasin", magasin ? magasin->nom : ""},
                    {"date_demande", date_fr(demande.date_demande)},
                    {"motif", demande.motif.value_or("")}};
  json lignes = json::array();
  for (const auto& l : s.enfants<DemandeSortieStockLigne>("demande_id", demande.id)) {
    auto article = s.find<Article>(l.article_id);
    // This is the balance at the time of display, in the request's warehouse. Each line is shown
    // the whole balance, so two lines of 5 on a stock of 8 both show 8.
    double solde = StockMouvement::solde(s, l.article_id, demande.magasin_id);
    // JSON object keys are strings, hence the conversion of the line's id.
    vue["lignes_soldes"][std::to_string(l.id)] = quantite_2d(solde);
    json x = {
        {"id", l.id},
        {"article", article ? article->designation : ""},
        {"quantite", quantite_2d(l.quantite)},
        {"solde", quantite_2d(solde)},
        {"lot", ""},
        {"url_supprimer", url_for("sortie_stock_ligne_supprimer", {{"demande_id", std::to_string(demande.id)},
                                                                   {"ligne_id", std::to_string(l.id)}})}};
    // The lot is optional on a line; the cell keeps its empty text when there is none or when it
    // cannot be found.
    if (l.lot_id)
      if (auto lot = s.find<StockLot>(*l.lot_id)) x["lot"] = lot->numero_lot;
    lignes.push_back(std::move(x));
  }
  vue["lignes"] = lignes;
  vue["lots_disponibles_json"] = lots_disponibles_json(s, demande.magasin_id);
  return vue;
}

// Checks the form without writing anything. The result carries either a refusal, already
// translated, or an insertion function that waits for the document number before creating the
// request.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire& f) {
  db::Session& s = rq.db();
  const CompteConnecte* compte = compte_connecte(rq);
  PagesCircuit::Creation c;
  // The requester is the account's own employee unless a permitted user names someone else. An
  // account tied to no employee must therefore name one, or it is refused below.
  std::optional<std::int64_t> demandeur = compte->employee_id;
  // For a user without this right a posted demandeur_id is ignored, not refused, and the request
  // is made in their own name.
  if (peut_designer_autrui_comme_demandeur(compte) && !f.rogne("demandeur_id").empty()) {
    auto id = lire_entier(f.rogne("demandeur_id"));
    if (!id || !s.find<Employee>(*id)) {
      c.refus = rq.t("Sélectionnez un demandeur valide.");
      return c;
    }
    demandeur = id;
  }
  if (!demandeur) {
    c.refus = rq.t("Le demandeur est obligatoire.");
    return c;
  }
  auto magasin_id = lire_entier(f.rogne("magasin_id"));
  if (!magasin_id || !s.find<Magasin>(*magasin_id)) {
    c.refus = rq.t("Sélectionnez un magasin valide.");
    return c;
  }
  // Values are captured by copy because the function runs after this one has returned, when its
  // local variables no longer exist. It writes through the session it is given, not through the
  // one used for the checks.
  c.inserer = [demandeur = *demandeur, magasin = *magasin_id, motif = f.rogne("motif"), auteur = compte->id](
                  db::Session& s, const std::string& numero) {
    DemandeSortieStock d;
    d.numero = numero;
    d.demandeur_id = demandeur;
    d.magasin_id = magasin;
    d.cree_par_id = auteur;
    // The date is that of the insertion and is not taken from the form.
    d.date_demande = aujourdhui();
    d.motif = motif;
    // Each request starts as a draft; this function does not submit it.
    d.statut = "brouillon";
    s.insert(d);
    return d.id;
  };
  return c;
}

// Returning nothing means accepted, as in ajouter_ligne, where a text is the reason for a refusal.
// The reason is the only field of the header that can be changed here: requester and warehouse
// stay as created.
std::optional<std::string> enregistrer_motif(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  rq.db().execute("UPDATE demandes_sortie_stock SET motif = ? WHERE id = ?", {f.rogne("motif"), d.id});
  return std::nullopt;
}

// The raw fields go to lire_ligne_sortie, which gives back either a refusal or a line ready to
// insert. The refusal is an untranslated message, so it is translated here, and it returns before
// the insert and the audit entry.
std::optional<std::string> ajouter_ligne(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  db::Session& s = rq.db();
  auto lue = lire_ligne_sortie(s, d.id, f.get("article_id"), f.get("quantite"), f.get("lot_id"));
  if (lue.refus) return rq.t(*lue.refus);
  s.insert(lue.ligne);
  log_action(rq, "ajout_ligne_demande_sortie_stock", TYPE_DEMANDE_SORTIE_STOCK, std::to_string(d.id),
             lue.designation + " : " + repr_float(lue.ligne.quantite));
  return std::nullopt;
}

// The line must belong to the request being handled. Without the second test, the id of another
// request's line would be deleted through this one. An unknown line and a line from elsewhere both
// answer false, with nothing deleted or logged.
bool supprimer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<DemandeSortieStockLigne>(ligne_id);
  if (!l || l->demande_id != d.id) return false;
  s.remove(*l);
  log_action(rq, "suppression_ligne_demande_sortie_stock", TYPE_DEMANDE_SORTIE_STOCK, std::to_string(d.id));
  return true;
}

// Reads the names and lines that the PDF builder expects to find resolved. A requester or
// warehouse that cannot be found leaves its name empty instead of stopping the document.
std::string pdf_demande(Request& rq, const EnteteDocument& d,
                        const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto demande = *s.find<DemandeSortieStock>(d.id);
  DemandeSortieStockImprimee x;
  x.numero = demande.numero;
  x.date_demande = demande.date_demande;
  x.motif = demande.motif;
  if (auto e = s.find<Employee>(demande.demandeur_id)) x.demandeur = e->prenom_nom;
  if (auto m = s.find<Magasin>(demande.magasin_id)) x.magasin = m->nom;
  // One statement reads all the lines in the order they were added. The outer join keeps a line
  // whose article cannot be found, so its quantity is still printed.
  for (auto& l : s.lignes("SELECT a.designation, l.quantite FROM demande_sortie_stock_lignes l "
                          "LEFT JOIN articles a ON a.id = l.article_id WHERE l.demande_id = ? ORDER BY l.id",
                          {d.id}))
    x.lignes.emplace_back(l[0].est_nul() ? "" : l[0].en_texte(), l[1].en_reel());
  auto org = _org_pdf_params(s);
  return build_demande_sortie_stock_pdf(org.nom, org.logo, x, org.organisation, chaine_pdf(s, etapes));
}

// Describes the pages to the shared approval circuit: each route pairs a path with an endpoint
// name, and the functions above fill in what is particular to stock issues. The endpoint names are
// also used by url_for in vue_formulaire and by the menu entries, so renaming one means changing
// it there too.
PagesCircuit pages_sortie_stock() {
  PagesCircuit p;
  p.type_cle = TYPE_DEMANDE_SORTIE_STOCK;
  p.module = "routes_demande_sortie_stock";
  p.roles_confines = {"employe_timesheet", "gestionnaire_stocks"};
  // The names between angle brackets are those that url_for is given, as in the link that deletes
  // a line, which passes demande_id and ligne_id.
  const std::string demande = "/mes-sorties-stock/demande/<int:demande_id>";
  p.liste = {"/mes-sorties-stock", "mes_sorties_stock"};
  p.nouvelle = {"/mes-sorties-stock/nouvelle", "sortie_stock_nouvelle"};
  p.creer = {"/mes-sorties-stock/creer", "sortie_stock_creer"};
  p.detail = {demande, "sortie_stock_detail"};
  p.enregistrer = {demande + "/enregistrer", "sortie_stock_enregistrer"};
  p.annuler = {demande + "/annuler", "sortie_stock_annuler"};
  p.ligne_ajouter = {demande + "/ligne/ajouter", "sortie_stock_ligne_ajouter"};
  p.ligne_supprimer = {demande + "/ligne/<int:ligne_id>/supprimer", "sortie_stock_ligne_supprimer"};
  p.soumettre = {demande + "/soumettre", "sortie_stock_soumettre"};
  p.approbations = {"/sorties-stock/approbations", "sorties_stock_approbations"};
  p.approuver = {"/sorties-stock/<int:demande_id>/approuver", "sortie_stock_approuver"};
  p.rejeter = {"/sorties-stock/<int:demande_id>/rejeter", "sortie_stock_rejeter"};
  p.pdf = {"/sorties-stock/<int:demande_id>/sortie-stock.pdf", "sortie_stock_pdf"};
  p.gabarit_liste = "stock/mes_sorties_stock.html";
  p.gabarit_formulaire = "stock/sortie_stock_form.html";
  p.gabarit_approbations = "stock/sorties_stock_approbations.html";
  p.titre_liste = "Mes sorties de stock";
  p.titre_nouvelle = "Nouvelle demande de sortie de stock";
  p.titre_approbations = "Approbations des sorties de stock";
  // From here on the hooks are connected. They share the header passed by the circuit, and those
  // that change data make no commit themselves.
  p.vues_documents = vues_demandes;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer_motif;
  p.ajouter_ligne = ajouter_ligne;
  p.supprimer_ligne = supprimer_ligne;
  p.construire_pdf = pdf_demande;
  return p;
}

}  // namespace

// Registers the whole circuit in one call, then two menu entries: one for the user's own requests,
// one for approvals. Each entry names an endpoint declared in pages_sortie_stock.
void enregistrer_routes_demande_sortie_stock(App& app) {
  enregistrer_pages_circuit(app, pages_sortie_stock());
  ajouter_entree_menu({"mon_espace",
                       "Mes sorties de stock",
                       "mes_sorties_stock",
                       "archive",
                       "",
                       "lecture",
                       {"gestionnaire_stocks", "employe_timesheet"},
                       80});
  ajouter_entree_menu({"stock",
                       "Approbations sorties de stock",
                       "sorties_stock_approbations",
                       "archive",
                       "",
                       "lecture",
                       {},
                       10});
}

// Keeps the stock manager within the endpoints opened to that role. The role is declared confined,
// then a step run on requests checks each endpoint.
void enregistrer_routes_gestionnaire_stocks_acces(App& app) {
  app.confiner_role("gestionnaire_stocks");
  app.installer(etapes::restreindre_gestionnaire_stocks, [](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    // Returning nothing lets the request go on. That is the case with no account, another role, no
    // matched endpoint, or an endpoint opened to the role. The account test must stay first, since
    // the others read through the pointer.
    if (!c || c->role != "gestionnaire_stocks" || rq.endpoint.empty() ||
        solvenar::app().endpoint_ouvert_au_role(c->role, rq.endpoint))
      return std::nullopt;
    // Comes after the test for opened endpoints, so a page such as the adjustments one can still
    // be reached when the platform is off. For other endpoints, the inactive platform leads to
    // logout instead of the list of requests.
    if (!plateforme_administrative_active())
      return avertir(rq, "Le module Stocks n'est pas actif actuellement — contactez votre administrateur.",
                     "logout");
    return avertir(rq, "Ce compte n'a accès qu'à l'espace Stocks.", "mes_sorties_stock");
  });
}

}  // namespace solvenar
