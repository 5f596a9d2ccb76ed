// Stock transfers: the pages of the approval circuit with the transfer's own
// fields (source and destination warehouses, reason, lines and lots) and the
// logistics follow-up after approval.
#include "stock/routes_transfert_stock.h"

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "stock/demandes_sortie_stock.h"
#include "stock/pdf_transfert_stock.h"
#include "stock/transferts_stock.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Connects stock transfers to the shared approval circuit: pages_transfert fills a PagesCircuit
// with routes, templates and callbacks, and enregistrer_routes_transfert_stock hands it to the
// circuit along with two menu entries. The callbacks read and write the transfer and its lines
// through the request's database session, and report a refusal as a text or a false result. The
// logistics follow-up is a page of its own, added to the circuit's. It moves an approved transfer
// one step at a time along SOUS_STATUTS_LOGISTIQUE_TRANSFERT, and commits its own work. This table
// holds the untranslated labels of those steps, built once on first use.
const std::map<std::string, std::string>& libelles_logistique() {
  static const std::map<std::string, std::string> l = {{"prepare", "Préparé"},
                                                       {"expedie", "Expédié"},
                                                       {"en_transit", "En transit"},
                                                       {"recu", "Reçu"},
                                                       {"cloture", "Clôturé"}};
  return l;
}

// Translation happens here and not in the table, because the table is shared by all requests while
// rq.t belongs to one. A code absent from the table is returned as it stands, so the page shows
// the raw code instead of failing.
std::string libelle_logistique(Request& rq, const std::string& code) {
  auto it = libelles_logistique().find(code);
  return it == libelles_logistique().end() ? code : rq.t(it->second);
}

// The statement stops at the open parenthesis of IN, and the ids are passed separately to the
// helper that runs it. The lambda reads cells by position, so l[0] to l[8] must follow the order
// of the SELECT list. The LEFT JOINs keep a transfer in the list even when a warehouse row is not
// found; its name is then shown empty.
json vues_transferts(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT t.id, t.numero, t.statut, t.date_demande, ms.nom, md.nom, t.motif, t.sous_statut_logistique, "
      "(SELECT COUNT(*) FROM transfert_stock_lignes l WHERE l.transfert_id = t.id) "
      "FROM transferts_stock t LEFT JOIN magasins ms ON ms.id = t.magasin_source_id "
      "LEFT JOIN magasins md ON md.id = t.magasin_destination_id WHERE t.id IN (",
      ids, [&rq](const std::vector<db::Cellule>& l) -> json {
        // Only the first ten characters are parsed, so a value such as "2024-03-05 00:00:00" is
        // read as "2024-03-05". A date that can't be read gives an empty text in the view.
        auto date = lire_date_iso(l[3].en_texte().substr(0, 10));
        std::string logistique = l[7].est_nul() ? "" : l[7].en_texte();
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"statut", l[2].en_texte()},
                {"date_demande", date ? date_fr(*date) : ""},
                {"source", l[4].est_nul() ? "" : l[4].en_texte()},
                {"destination", l[5].est_nul() ? "" : l[5].en_texte()},
                {"motif", l[6].est_nul() ? "" : l[6].en_texte()},
                {"logistique", logistique.empty() ? "" : libelle_logistique(rq, logistique)},
                {"nb_lignes", l[8].en_entier()}};
      });
}

// Used both to show the follow-up on the form and to guard the route that advances it, so the two
// can't disagree. With no creator recorded, only the two roles open the right; with no account,
// the answer is no.
bool peut_gerer_logistique(db::Session&, const TransfertStock& t, const CompteConnecte* compte) {
  if (!compte) return false;
  return (t.cree_par_id && *t.cree_par_id == compte->id) || compte->role == "admin_validateur" ||
         compte->role == "gestionnaire_stocks";
}

// Without a document this serves the blank creation form, which needs only the choice lists and an
// empty balance map. With one, it adds the header, the lines with their balances, and the state of
// the logistics follow-up.
json vue_formulaire(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  json vue = {
      {"magasins", magasins_actifs(s)}, {"articles", articles_actifs(s)}, {"lignes_soldes", json::object()}};
  if (!d) return vue;
  // The result is dereferenced without a test, so d must designate a transfer that exists.
  auto t = *s.find<TransfertStock>(d->id);
  auto source = s.find<Magasin>(t.magasin_source_id);
  auto destination = s.find<Magasin>(t.magasin_destination_id);
  std::string logistique = t.sous_statut_logistique.value_or("");
  vue["transfert"] = {{"id", t.id},
                      {"numero", t.numero},
                      {"statut", t.statut},
                      {"source", source ? source->nom : ""},
                      {"destination", destination ? destination->nom : ""},
                      {"date_demande", date_fr(t.date_demande)},
                      {"motif", t.motif.value_or("")},
                      {"sous_statut_logistique", logistique},
                      {"logistique", logistique.empty() ? "" : libelle_logistique(rq, logistique)}};
  json lignes = json::array();
  for (const auto& l :
       s.query<TransfertStockLigne>().where("transfert_id = ?", {t.id}).order_by("id").all()) {
    auto article = s.find<Article>(l.article_id);
    // The balance is taken at the source warehouse, since that is where the goods leave from. It
    // depends on the article and warehouse alone: two lines for the same article both show the
    // same full balance, neither reduced by the other, and a line's lot does not narrow it.
    double solde = StockMouvement::solde(s, l.article_id, t.magasin_source_id);
    // Keyed by the line id as text, because the keys of a JSON object are strings.
    vue["lignes_soldes"][std::to_string(l.id)] = quantite_2d(solde);
    json x = {
        {"id", l.id},
        {"article", article ? article->designation : ""},
        {"quantite", quantite_2d(l.quantite)},
        {"solde", quantite_2d(solde)},
        {"lot", ""},
        {"url_supprimer", url_for("transfert_stock_ligne_supprimer", {{"transfert_id", std::to_string(t.id)},
                                                                      {"ligne_id", std::to_string(l.id)}})}};
    // The lot is optional on a line; without one, or if its row is not found, the empty text set
    // above stays.
    if (l.lot_id)
      if (auto lot = s.find<StockLot>(*l.lot_id)) x["lot"] = lot->numero_lot;
    lignes.push_back(std::move(x));
  }
  vue["lignes"] = lignes;
  vue["lots_disponibles_json"] = lots_disponibles_json(s, t.magasin_source_id);
  bool logistique_ouverte = peut_gerer_logistique(s, t, compte_connecte(rq));
  vue["peut_gerer_logistique"] = logistique_ouverte;
  // The button needs the right, an approved transfer, a step already set and a step that is not
  // the last. avancer_logistique tests the status and step again on its own, since the page may be
  // out of date when the button is pressed.
  vue["peut_avancer_logistique"] = logistique_ouverte && t.statut == "approuve" && !logistique.empty() &&
                                   logistique != SOUS_STATUTS_LOGISTIQUE_TRANSFERT.back();
  json etapes = json::array();
  bool atteinte = !logistique.empty();
  // Stays true up to and including the current step, because it is cleared only after that step
  // has been pushed. If the current step is third in the list, the first three are "faite", the
  // third alone is "courante", and the later ones are neither. With no step set, atteinte keeps
  // them all false.
  bool passee = true;
  for (const char* code : SOUS_STATUTS_LOGISTIQUE_TRANSFERT) {
    bool courante = atteinte && logistique == code;
    etapes.push_back({{"code", code},
                      {"libelle", libelle_logistique(rq, code)},
                      {"faite", atteinte && passee},
                      {"courante", courante}});
    if (courante) passee = false;
  }
  vue["sous_statuts_logistique"] = etapes;
  vue["url_avancer_logistique"] =
      url_for("transfert_stock_avancer_logistique", {{"transfert_id", std::to_string(t.id)}});
  return vue;
}

// Writes nothing itself: it returns either a refusal text or a function that inserts the transfer
// once a number is supplied. The checks run from missing input, to identical warehouses, to
// unknown ones, so the first that fails gives the message.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire& f) {
  db::Session& s = rq.db();
  PagesCircuit::Creation c;
  std::string texte_source = f.rogne("magasin_source_id"),
              texte_destination = f.rogne("magasin_destination_id");
  if (texte_source.empty() || texte_destination.empty()) {
    c.refus = rq.t("Sélectionnez le magasin source et le magasin destination.");
    return c;
  }
  // Both comparisons below are needed. The text one catches identical inputs even when they aren't
  // numbers; the numeric one catches two spellings of the same id. The numbers are compared only
  // when both could be read.
  auto source = lire_entier(texte_source), destination = lire_entier(texte_destination);
  // The same warehouse twice is refused here, before the table's own constraint could answer.
  if (texte_source == texte_destination || (source && destination && *source == *destination)) {
    c.refus = rq.t("Le magasin source et le magasin destination doivent être différents.");
    return c;
  }
  // The order matters: the tests for unreadable numbers come first, so the lookups dereference
  // only ids that were read.
  if (!source || !destination || !s.find<Magasin>(*source) || !s.find<Magasin>(*destination)) {
    c.refus = rq.t("Magasin invalide.");
    return c;
  }
  // Everything is captured by value because the function outlives this call and its local
  // variables. It works on the session it is given, not the one above. The account is dereferenced
  // without a test, so a user must be logged in.
  c.inserer = [source = *source, destination = *destination, motif = f.rogne("motif"),
               auteur = compte_connecte(rq)->id](db::Session& s, const std::string& numero) {
    TransfertStock t;
    t.numero = numero;
    t.magasin_source_id = source;
    t.magasin_destination_id = destination;
    t.cree_par_id = auteur;
    t.date_demande = aujourdhui();
    t.motif = motif;
    // A new transfer starts as a draft with no logistics step assigned here, which the rest of the
    // code treats as a follow-up not yet begun.
    t.statut = "brouillon";
    s.insert(t);
    return t.id;
  };
  return c;
}

// Only the reason can be changed after creation through this callback; the warehouses stay as they
// were. An empty field is stored as an empty text. Returning nullopt means there is no refusal.
std::optional<std::string> enregistrer_motif(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  rq.db().execute("UPDATE transferts_stock SET motif = ? WHERE id = ?", {f.rogne("motif"), d.id});
  return std::nullopt;
}

std::optional<std::string> ajouter_ligne(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  db::Session& s = rq.db();
  // Reads and checks the article, quantity and lot in one go; on refusal its text is translated
  // and returned before any row is inserted or any action logged.
  auto lue = lire_ligne_sortie(s, d.id, f.get("article_id"), f.get("quantite"), f.get("lot_id"));
  if (lue.refus) return rq.t(*lue.refus);
  TransfertStockLigne l;
  l.transfert_id = d.id;
  l.article_id = lue.ligne.article_id;
  l.quantite = lue.ligne.quantite;
  l.lot_id = lue.ligne.lot_id;
  s.insert(l);
  log_action(rq, "ajout_ligne_transfert_stock", TYPE_TRANSFERT_STOCK, std::to_string(d.id),
             lue.designation + " : " + repr_float(l.quantite));
  return std::nullopt;
}

bool supprimer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<TransfertStockLigne>(ligne_id);
  // The line id is checked against the transfer, because a line of another transfer would
  // otherwise be deleted through this one. False tells the caller that nothing was removed.
  if (!l || l->transfert_id != d.id) return false;
  s.remove(*l);
  log_action(rq, "suppression_ligne_transfert_stock", TYPE_TRANSFERT_STOCK, std::to_string(d.id));
  return true;
}

// Unlike the other callbacks here, this one ends its transaction itself, by commit on success or
// rollback when the step has changed meanwhile, then goes back to the detail page.
Response avancer_logistique(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  auto t = *s.find<TransfertStock>(d.id);
  std::string retour = url_for("transfert_stock_detail", {{"transfert_id", std::to_string(d.id)}});
  if (t.statut != "approuve" || !t.sous_statut_logistique || t.sous_statut_logistique->empty())
    return rq.refuse("danger",
                     rq.t("Le suivi logistique n'est disponible qu'une fois le transfert approuvé."), retour);
  // Kept before the call below, which changes the step inside t. The UPDATE needs both values: the
  // new one to write and the old one as its condition.
  std::string avant = *t.sous_statut_logistique;
  if (!t.avancer_sous_statut())
    return rq.refuse("danger", rq.t("Ce transfert est déjà au dernier statut logistique (Clôturé)."), retour);
  // Only from the step just read: two clicks at once move it one step, not two.
  if (s.execute("UPDATE transferts_stock SET sous_statut_logistique = ? WHERE id = ? AND "
                "sous_statut_logistique = ? AND statut = ?",
                {*t.sous_statut_logistique, d.id, avant, std::string("approuve")}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t("Statut logistique modifié entre-temps : réessayez."), retour);
  }
  // Reached only when exactly one row was changed, so a click that lost the race is not logged as
  // a step forward.
  log_action(rq, "avancement_logistique_transfert_stock", TYPE_TRANSFERT_STOCK, std::to_string(d.id),
             *t.sous_statut_logistique);
  s.commit();
  rq.flash("success", rq.t("Statut logistique mis à jour."));
  return redirect(retour);
}

// Gathers the printed document from the stored transfer. A warehouse not found leaves its name
// unset, and a line whose article is missing is still printed, with an empty designation, so its
// quantity isn't lost.
std::string pdf_transfert(Request& rq, const EnteteDocument& d,
                          const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto t = *s.find<TransfertStock>(d.id);
  TransfertStockImprime x;
  x.numero = t.numero;
  x.date_demande = t.date_demande;
  x.motif = t.motif;
  if (auto m = s.find<Magasin>(t.magasin_source_id)) x.source = m->nom;
  if (auto m = s.find<Magasin>(t.magasin_destination_id)) x.destination = m->nom;
  for (auto& l :
       s.lignes("SELECT a.designation, l.quantite FROM transfert_stock_lignes l "
                "LEFT JOIN articles a ON a.id = l.article_id WHERE l.transfert_id = ? ORDER BY l.id",
                {d.id}))
    x.lignes.emplace_back(l[0].est_nul() ? "" : l[0].en_texte(), l[1].en_reel());
  auto org = _org_pdf_params(s);
  return build_transfert_stock_pdf(org.nom, org.logo, x, org.organisation, chaine_pdf(s, etapes));
}

PagesCircuit pages_transfert() {
  PagesCircuit p;
  p.type_cle = TYPE_TRANSFERT_STOCK;
  p.module = "routes_transfert_stock";
  p.roles_confines = {"employe_timesheet", "gestionnaire_stocks"};
  // Shared prefix of the pages opened on one transfer by its owner. The name inside the brackets
  // must match p.parametre and the "transfert_id" key given to url_for elsewhere in this code, or
  // links and routes would no longer agree.
  const std::string transfert = "/mes-transferts-stock/transfert/<int:transfert_id>";
  p.parametre = "transfert_id";
  p.liste = {"/mes-transferts-stock", "mes_transferts_stock"};
  p.nouvelle = {"/mes-transferts-stock/nouveau", "transfert_stock_nouveau"};
  p.creer = {"/mes-transferts-stock/creer", "transfert_stock_creer"};
  p.detail = {transfert, "transfert_stock_detail"};
  p.enregistrer = {transfert + "/enregistrer", "transfert_stock_enregistrer"};
  p.annuler = {transfert + "/annuler", "transfert_stock_annuler"};
  p.ligne_ajouter = {transfert + "/ligne/ajouter", "transfert_stock_ligne_ajouter"};
  p.ligne_supprimer = {transfert + "/ligne/<int:ligne_id>/supprimer", "transfert_stock_ligne_supprimer"};
  p.soumettre = {transfert + "/soumettre", "transfert_stock_soumettre"};
  p.approbations = {"/transferts-stock/approbations", "transferts_stock_approbations"};
  p.approuver = {"/transferts-stock/<int:transfert_id>/approuver", "transfert_stock_approuver"};
  p.rejeter = {"/transferts-stock/<int:transfert_id>/rejeter", "transfert_stock_rejeter"};
  p.pdf = {"/transferts-stock/<int:transfert_id>/transfert-stock.pdf", "transfert_stock_pdf"};
  p.gabarit_liste = "stock/mes_transferts_stock.html";
  p.gabarit_formulaire = "stock/transfert_stock_form.html";
  p.gabarit_approbations = "stock/transferts_stock_approbations.html";
  p.titre_liste = "Mes transferts de stock";
  p.titre_nouvelle = "Nouveau transfert de stock";
  p.titre_approbations = "Approbations des transferts de stock";
  p.cle_liste = "transferts";
  p.cle_document = "transfert";
  p.vues_documents = vues_transferts;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer_motif;
  p.ajouter_ligne = ajouter_ligne;
  p.supprimer_ligne = supprimer_ligne;
  p.construire_pdf = pdf_transfert;
  // The follow-up comes after the approval and has no slot among the circuit's named pages, so it
  // is added as an extra one with its own method, route, right and handler.
  PagesCircuit::PagePropre logistique;
  logistique.methode = "POST";
  logistique.action = {transfert + "/logistique/avancer", "transfert_stock_avancer_logistique"};
  // The creator, an administrator or a stock manager, whether or not the account may view it.
  logistique.droit = [](Request& rq, const EnteteDocument& d) {
    // The transfer is loaded again because the right depends on its creator. If it isn't found,
    // the right is refused before the pointer-like result is used.
    auto t = rq.db().find<TransfertStock>(d.id);
    return t && peut_gerer_logistique(rq.db(), *t, compte_connecte(rq));
  };
  logistique.page = avancer_logistique;
  p.pages_propres.push_back(std::move(logistique));
  return p;
}

}  // namespace

// The page names in the menu entries must be the same as those given to p.liste and
// p.approbations, since that is how an entry finds its page.
void enregistrer_routes_transfert_stock(App& app) {
  enregistrer_pages_circuit(app, pages_transfert());
  ajouter_entree_menu(
      {"stock", "Mes transferts de stock", "mes_transferts_stock", "archive", "", "lecture", {}, 11});
  ajouter_entree_menu({"stock",
                       "Approbations transferts de stock",
                       "transferts_stock_approbations",
                       "archive",
                       "",
                       "lecture",
                       {},
                       12});
}

}  // namespace solvenar
