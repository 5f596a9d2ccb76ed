/*
 * Serves the pages for goods receipts recorded against an approved purchase order: creating one,
 * editing its header and lines, filling in a conformity check-list, confirming direct deliveries
 * and printing the receipt as a PDF. A receipt starts as a draft through creer; the editing,
 * submission and approval pages come from the shared circuit, which pages_reception fills with
 * paths, endpoint names and callbacks from here. The header and line callbacks report a refusal
 * through their return value and do not call commit, while creer, checklist and
 * confirmer_beneficiaire are whole handlers that commit and redirect themselves. Access rests on
 * the document status, the line belonging to the receipt in the path, and the account's link to
 * the order.
 */
#include "procurement/routes_reception.h"

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/numerotation.h"
#include "core/pdf_entete.h"
#include "core/valeurs_templates.h"
#include "procurement/achats_records.h"
#include "procurement/pdf_reception.h"
#include "procurement/reception_engine.h"
#include "procurement/receptions.h"
#include "procurement/routes_bons_commande.h"
#include "stock/stock_engine.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

std::string nom_fournisseur(db::Session& s, std::int64_t fournisseur_id) {
  auto f = s.find<Fournisseur>(fournisseur_id);
  return f ? f->nom : "";
}

// An answer has three states: a dash when nobody has answered yet, otherwise the translated
// conforming or non-conforming label. Unanswered must not be shown as a refusal.
std::string libelle_reponse(Request& rq, const std::optional<bool>& r) {
  if (!r) return "-";
  return rq.t(*r ? "Conforme" : "Non conforme");
}

// Builds the list rows for the given receipt ids. The statement stops at the open IN clause, which
// the helper completes from ids. Cells are read by position, so a change to the SELECT list must
// be carried into the lambda. The supplier is a LEFT JOIN so that a receipt still shows, with an
// empty name, when the supplier row is missing.
json vues_receptions(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT r.id, r.numero, r.statut, r.date_reception, bc.numero, f.nom, "
      "(SELECT COUNT(*) FROM reception_lignes l WHERE l.reception_id = r.id) "
      "FROM receptions r JOIN bons_commande bc ON bc.id = r.bon_commande_id "
      "LEFT JOIN fournisseurs f ON f.id = bc.fournisseur_id WHERE r.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        // Keeps the first ten characters, the YYYY-MM-DD part, so a stored time after the day does
        // not matter; text that does not parse gives an empty date in the list.
        auto date = lire_date_iso(l[3].en_texte().substr(0, 10));
        return {{"id", l[0].en_entier()},          {"numero", l[1].en_texte()},
                {"statut", l[2].en_texte()},       {"date_reception", date ? date_fr(*date) : ""},
                {"bon_commande", l[4].en_texte()}, {"fournisseur", l[5].est_nul() ? "" : l[5].en_texte()},
                {"nb_lignes", l[6].en_entier()}};
      });
}

// Compares the account's employee with the requester resolved from the receipt's purchase order.
// No account, an account without an employee, a missing order or an order without a requester all
// give false, so two absent values never count as a match.
bool est_demandeur(db::Session& s, const Reception& r, const CompteConnecte* compte) {
  if (!compte || !compte->employee_id) return false;
  auto bc = s.find<BonCommande>(r.bon_commande_id);
  auto demandeur = bc ? demandeur_bon_commande(s, *bc) : std::nullopt;
  return demandeur && *demandeur == *compte->employee_id;
}

// Builds the data for the receipt form: header, received lines with their check-list, order lines
// still open, and display flags. Without a document it returns an empty object.
json vue_formulaire(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  json vue = json::object();
  if (!d) return vue;
  auto r = *s.find<Reception>(d->id);
  auto bc = *s.find<BonCommande>(r.bon_commande_id);
  vue["reception"] = {
      {"id", r.id},
      {"numero", r.numero},
      {"statut", r.statut},
      {"date_reception", date_fr(r.date_reception)},
      {"date_reception_iso", date_iso(r.date_reception)},
      {"commentaire_general", r.commentaire_general.value_or("")},
      {"bon_commande", {{"id", bc.id}, {"numero", bc.numero}, {"url", url_bon_commande(bc.id)}}},
      {"fournisseur", nom_fournisseur(s, bc.fournisseur_id)}};
  const std::string id = std::to_string(r.id);
  json lignes = json::array();
  for (const auto& l : lignes_recues(s, r.id)) {
    const auto& x = l.ligne;
    const std::string ligne_id = std::to_string(x.id);
    auto url = [&](const char* endpoint) {
      return url_for(endpoint, {{"reception_id", id}, {"ligne_id", ligne_id}});
    };
    // The quantity and dates are formatted here for display. The three line URLs use endpoint
    // names registered in pages_reception, so renaming one there means renaming it here.
    json v = {{"id", x.id},
              {"article", l.commande ? l.commande->article_service : "?"},
              {"quantite_recue", quantite_2d(x.quantite_recue)},
              {"lot_numero", x.lot_numero.value_or("")},
              {"date_peremption", x.date_peremption ? date_fr(*x.date_peremption) : ""},
              {"livraison_directe", l.commande && l.commande->destination == "livraison_directe"},
              {"commentaire_conformite", x.commentaire_conformite.value_or("")},
              {"confirme_le", x.confirme_beneficiaire_le ? date_fr(*x.confirme_beneficiaire_le) : ""},
              {"url_supprimer", url("reception_ligne_supprimer")},
              {"url_checklist", url("reception_ligne_checklist")},
              {"url_confirmer", url("reception_ligne_confirmer_beneficiaire")}};
    // Pointers to the four answers, in the same order as libelles below and CHAMPS_CHECKLIST: the
    // loop pairs the three by index. Reordering one alone would put an answer under the wrong
    // label without a compile error.
    const std::optional<bool>* reponses[] = {&x.conforme_quantite, &x.conforme_qualite, &x.conforme_emballage,
                                             &x.conforme_documents};
    static const char* const libelles[] = {"Quantité", "Qualité", "Emballage", "Documents"};
    json items = json::array();
    for (std::size_t i = 0; i < CHAMPS_CHECKLIST.size(); ++i) {
      v[CHAMPS_CHECKLIST[i]] = libelle_reponse(rq, *reponses[i]);
      // An unanswered item has both oui and non false, so neither choice is preselected; non is
      // true just when an answer exists and is false.
      items.push_back({{"champ", CHAMPS_CHECKLIST[i]},
                       {"libelle", rq.t(libelles[i])},
                       {"oui", reponses[i]->value_or(false)},
                       {"non", reponses[i]->has_value() && !**reponses[i]}});
    }
    v["checklist"] = items;
    lignes.push_back(std::move(v));
  }
  vue["lignes"] = lignes;
  json disponibles = json::array();
  // Offers the order lines with something left to receive, by the order line's own received total.
  // Ordered 10 and received 4 shows a remainder of 6; ordered 10 and received 10 is left out.
  for (const auto& c : s.enfants<BonCommandeLigne>("bon_commande_id", bc.id))
    if (c.quantite - c.quantite_recue > 0)
      disponibles.push_back({{"id", c.id},
                             {"article_service", c.article_service},
                             {"reste", quantite_2d(c.quantite - c.quantite_recue)}});
  vue["lignes_disponibles"] = disponibles;
  // Uses the same test as the right set on the confirmation page in pages_reception, so what the
  // form offers and what the POST accepts stay in step.
  vue["peut_confirmer_beneficiaire"] = est_demandeur(s, r, compte_connecte(rq));
  vue["reception_approuvee"] = r.statut == "approuve";
  vue["chaine_de_validation"] = true;
  vue["longueur_lot"] = *longueur_colonne<ReceptionLigne>("lot_numero");
  return vue;
}

// A non-empty date as typed: an ISO day of the years the forms accept.
bool date_saisie(const std::string& texte, std::optional<Date>& lue) {
  // Empty text is accepted and leaves lue unset, so true does not mean that a date was read:
  // callers must still test lue. False means the text is not a date or falls outside the accepted
  // bounds.
  if (texte.empty()) return true;
  lue = lire_date_iso(texte);
  return lue && date_dans_les_bornes(*lue);
}

// Saves the header and returns the message to show on refusal, or nullopt on success. The date is
// checked before either UPDATE, so a bad date leaves both the date and the comment as they were.
std::optional<std::string> enregistrer_entete(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  std::optional<Date> date;
  if (!date_saisie(f.rogne("date_reception"), date)) return rq.t("Date de réception invalide.");
  db::Session& s = rq.db();
  // An empty date field keeps the stored date, whereas the comment below is overwritten each time,
  // even with empty text.
  if (date) s.execute("UPDATE receptions SET date_reception = ? WHERE id = ?", {*date, d.id});
  s.execute("UPDATE receptions SET commentaire_general = ? WHERE id = ?",
            {f.rogne("commentaire_general"), d.id});
  return std::nullopt;
}

// Adds a received line after checking the whole input; each refusal returns its message before
// anything is inserted.
std::optional<std::string> ajouter_ligne(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  db::Session& s = rq.db();
  auto r = *s.find<Reception>(d.id);
  auto ligne_id = lire_entier(f.rogne("bon_commande_ligne_id"));
  // The id comes from the form, so the order line must also belong to this receipt's order. For a
  // receipt on order 7, a line of order 9 is refused with the same message as an unknown id.
  auto commande = ligne_id && *ligne_id > 0 ? s.find<BonCommandeLigne>(*ligne_id) : std::nullopt;
  if (!commande || commande->bon_commande_id != r.bon_commande_id)
    return rq.t("Sélectionnez une ligne du bon de commande d'origine.");
  auto quantite = lire_quantite(f.get("quantite_recue"));
  if (!quantite) return rq.t("La quantité reçue doit être numérique.");
  if (*quantite <= 0) return rq.t("La quantité reçue doit être positive.");
  std::optional<Date> peremption;
  if (!date_saisie(f.rogne("date_peremption"), peremption)) return rq.t("Date de péremption invalide.");
  std::string lot = f.rogne("lot_numero");
  if (auto refus = refus_longueur<ReceptionLigne>("lot_numero", lot, rq.t("N° de lot")))
    return refus->message;
  // A lot number is compulsory just when the order line points to an article managed by lot. An
  // order line without an article passes with an empty lot.
  if (lot.empty() && commande->article_id)
    if (auto a = s.find<Article>(*commande->article_id); a && a->gestion_par_lot)
      return rq.t("Cet article est géré par lot : le N° de lot est obligatoire.");
  ReceptionLigne l;
  l.reception_id = d.id;
  l.bon_commande_ligne_id = commande->id;
  l.quantite_recue = *quantite;
  l.date_peremption = peremption;
  l.lot_numero = lot;
  s.insert(l);
  log_action(rq, "ajout_ligne_reception", TYPE_RECEPTION, std::to_string(d.id),
             commande->article_service + " : " + repr_float(l.quantite_recue));
  return std::nullopt;
}

// Returns false both for an unknown line and for one that belongs to another receipt, so a line
// cannot be removed through the page of a different document.
bool supprimer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<ReceptionLigne>(ligne_id);
  if (!l || l->reception_id != d.id) return false;
  s.remove(*l);
  log_action(rq, "suppression_ligne_reception", TYPE_RECEPTION, std::to_string(d.id));
  return true;
}

std::optional<ReceptionLigne> ligne_du_chemin(Request& rq, const EnteteDocument& d) {
  auto l = rq.db().find<ReceptionLigne>(std::stoll(rq.path_arg("ligne_id")));
  if (!l || l->reception_id != d.id) return std::nullopt;
  return l;
}

// Records the four conformity answers and their comment on one line. Answers can change while the
// receipt is a draft or rejected; in other statuses the request is refused before the line is even
// loaded.
Response checklist(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  std::string retour = url_reception(d.id);
  if (d.statut != "brouillon" && d.statut != "rejete")
    return rq.refuse("danger",
                     rq.t("Cette réception est verrouillée : impossible de modifier la check-list."), retour);
  auto l = ligne_du_chemin(rq, d);
  if (!l) return not_found();
  auto f = Formulaire::depuis(rq.form);
  ReponsesChecklist reponses;
  // Fills the answers in CHAMPS_CHECKLIST order, the order in which they are copied by index into
  // the line's fields below.
  for (std::size_t i = 0; i < CHAMPS_CHECKLIST.size(); ++i)
    reponses[i] = lire_reponse_checklist(f.rogne(CHAMPS_CHECKLIST[i]));
  std::string commentaire = f.rogne("commentaire_conformite");
  // Tested before the line is touched, so a refusal keeps the previously stored answers and
  // comment.
  if (checklist_necessite_commentaire(reponses) && commentaire.empty())
    return rq.refuse(
        "danger",
        rq.t("Un commentaire est obligatoire dès qu'un item de la check-list est marqué non conforme."),
        retour);
  l->conforme_quantite = reponses[0];
  l->conforme_qualite = reponses[1];
  l->conforme_emballage = reponses[2];
  l->conforme_documents = reponses[3];
  l->commentaire_conformite = commentaire;
  s.update(*l);
  log_action(rq, "checklist_ligne_reception", TYPE_RECEPTION, std::to_string(d.id),
             "ligne=" + std::to_string(l->id));
  s.commit();
  rq.flash("success", rq.t("Check-list de conformité enregistrée."));
  return redirect(retour);
}

// Lets the requester acknowledge a direct delivery once the receipt is approved. Status, line
// ownership and destination are checked in turn before the write. The account is dereferenced
// without a test because the page's right, set in pages_reception, is false when there is none.
Response confirmer_beneficiaire(Request& rq, const EnteteDocument& d) {
  db::Session& s = rq.db();
  std::string retour = url_reception(d.id);
  if (d.statut != "approuve")
    return rq.refuse(
        "danger", rq.t("La confirmation du bénéficiaire n'est possible qu'une fois la réception approuvée."),
        retour);
  auto l = ligne_du_chemin(rq, d);
  if (!l) return not_found();
  auto commande = s.find<BonCommandeLigne>(l->bon_commande_ligne_id);
  if (!commande || commande->destination != "livraison_directe")
    return rq.refuse(
        "danger",
        rq.t("Seules les lignes en livraison directe nécessitent une confirmation du bénéficiaire."), retour);
  // Only while unconfirmed: of two confirmations at once, one is recorded.
  if (l->confirme_beneficiaire_le ||
      s.execute("UPDATE reception_lignes SET confirme_beneficiaire_le = ?, confirme_beneficiaire_par_id = ? "
                "WHERE id = ? AND confirme_beneficiaire_le IS NULL",
                {maintenant_utc(), compte_connecte(rq)->id, l->id}) != 1) {
    // Reached in two ways: the line as loaded already had a confirmation date, in which case the
    // UPDATE is not run, or the UPDATE matched no row because another request confirmed it in
    // between.
    s.rollback();
    return rq.refuse("danger", rq.t("Cette ligne a déjà été confirmée."), retour);
  }
  log_action(rq, "confirmation_beneficiaire_reception", TYPE_RECEPTION, std::to_string(d.id),
             "ligne=" + std::to_string(l->id));
  s.commit();
  rq.flash("success", rq.t("Réception confirmée par le bénéficiaire."));
  return redirect(retour);
}

// Creates a draft receipt on a purchase order. An unknown order is answered first, then the
// account's right, and then the order's state, so someone without the right learns nothing about
// whether the order is approved or closed.
Response creer(Request& rq, std::int64_t bc_id) {
  db::Session& s = rq.db();
  auto bc = bc_id > 0 ? s.find<BonCommande>(bc_id) : std::nullopt;
  if (!bc) return not_found();
  const CompteConnecte* compte = compte_connecte(rq);
  if (!peut_creer_reception(s, *bc, compte)) return forbidden();
  std::string retour = url_bon_commande(bc->id);
  if (bc->statut != "approuve")
    return rq.refuse("danger", rq.t("La réception ne peut être créée que sur un bon de commande approuvé."),
                     retour);
  // A separate test from the status: an order can still be approved and yet be fully received.
  if (bc->receptionne_complet)
    return rq.refuse(
        "danger",
        rq.t("Ce bon de commande est entièrement réceptionné et fermé : aucune nouvelle réception "
             "n'est possible."),
        retour);
  // The number is drawn (and committed) before the receipt is added.
  Date jour = aujourdhui();
  // The year comes from the same jour stored as the receipt date, so the two agree even if
  // midnight passes during the request: a receipt dated 31 December takes its number from that
  // year, not the next.
  std::string numero =
      generer_numero(s, TYPE_RECEPTION, static_cast<int>(std::chrono::year_month_day(jour).year()));
  Reception r;
  r.numero = numero;
  r.bon_commande_id = bc->id;
  r.cree_par_id = compte->id;
  r.date_reception = jour;
  r.statut = "brouillon";
  // Must come before the log entry and the redirect, which both use the new r.id.
  s.insert(r);
  log_action(rq, "creation_reception", TYPE_RECEPTION, std::to_string(r.id), numero);
  s.commit();
  rq.flash("success", rq.t("Réception créée."));
  return redirect(url_reception(r.id));
}

// Gathers the printed receipt's data and passes it to the PDF builder with the organisation's
// details and the approval chain. If the order is not found, its number and supplier are left at
// their defaults.
std::string pdf_reception(Request& rq, const EnteteDocument& d,
                          const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto r = *s.find<Reception>(d.id);
  auto bc = s.find<BonCommande>(r.bon_commande_id);
  ReceptionImprimee x;
  x.numero = r.numero;
  x.date_reception = r.date_reception;
  x.commentaire_general = r.commentaire_general;
  if (bc) {
    x.numero_bon_commande = bc->numero;
    x.fournisseur = nom_fournisseur(s, bc->fournisseur_id);
  }
  // The braces fill the printed line by position. The four answers share one type, so swapping two
  // of them would still compile and print them in the wrong columns. An order line that is not
  // found prints an empty item name, where the form shows a question mark.
  for (const auto& l : lignes_recues(s, r.id))
    x.lignes.push_back({l.commande ? l.commande->article_service : "", l.ligne.quantite_recue,
                        l.ligne.conforme_quantite, l.ligne.conforme_qualite, l.ligne.conforme_emballage,
                        l.ligne.conforme_documents, l.ligne.commentaire_conformite});
  auto org = _org_pdf_params(s);
  return build_reception_pdf(org.nom, org.logo, x, org.organisation, chaine_pdf(s, etapes));
}

// Describes the receipt pages to the shared approval circuit. The name in parametre must match the
// placeholder in the paths, and the endpoint names are reused by the form's links, url_reception
// and the role list in enregistrer_routes_reception.
PagesCircuit pages_reception() {
  PagesCircuit p;
  p.type_cle = TYPE_RECEPTION;
  p.module = "routes_reception";
  p.roles_confines = {"employe_timesheet"};
  const std::string reception = "/receptions/reception/<int:reception_id>";
  p.parametre = "reception_id";
  p.detail = {reception, "reception_detail"};
  p.enregistrer = {reception + "/enregistrer", "reception_enregistrer"};
  p.annuler = {reception + "/annuler", "reception_annuler"};
  p.ligne_ajouter = {reception + "/ligne/ajouter", "reception_ligne_ajouter"};
  p.ligne_supprimer = {reception + "/ligne/<int:ligne_id>/supprimer", "reception_ligne_supprimer"};
  p.soumettre = {reception + "/soumettre", "reception_soumettre"};
  p.approbations = {"/receptions/approbations", "receptions_approbations"};
  p.approuver = {"/receptions/<int:reception_id>/approuver", "reception_approuver"};
  p.rejeter = {"/receptions/<int:reception_id>/rejeter", "reception_rejeter"};
  p.pdf = {"/receptions/<int:reception_id>/bon-reception.pdf", "reception_pdf"};
  p.gabarit_formulaire = "procurement/reception_form.html";
  p.gabarit_approbations = "procurement/receptions_approbations.html";
  p.titre_approbations = "Approbations des réceptions";
  p.cle_document = "reception";
  p.vues_documents = vues_receptions;
  p.vue_formulaire = vue_formulaire;
  p.enregistrer_entete = enregistrer_entete;
  p.ajouter_ligne = ajouter_ligne;
  p.supprimer_ligne = supprimer_ligne;
  p.construire_pdf = pdf_reception;
  PagesCircuit::PagePropre liste_controle;
  liste_controle.methode = "POST";
  liste_controle.action = {reception + "/ligne/<int:ligne_id>/checklist", "reception_ligne_checklist"};
  // Set for the check-list, which changes an editable receipt, but not for the confirmation page,
  // which acts on an approved one.
  liste_controle.modification = true;
  liste_controle.page = checklist;
  p.pages_propres.push_back(std::move(liste_controle));
  PagesCircuit::PagePropre confirmation;
  confirmation.methode = "POST";
  confirmation.action = {reception + "/ligne/<int:ligne_id>/confirmer-beneficiaire",
                         "reception_ligne_confirmer_beneficiaire"};
  // The requester alone, whatever else the account may do on the receipt.
  confirmation.droit = [](Request& rq, const EnteteDocument& d) {
    auto r = rq.db().find<Reception>(d.id);
    return r && est_demandeur(rq.db(), *r, compte_connecte(rq));
  };
  confirmation.page = confirmer_beneficiaire;
  p.pages_propres.push_back(std::move(confirmation));
  return p;
}

}  // namespace

// Depends on the endpoint and parameter names given to the detail page in pages_reception.
std::string url_reception(std::int64_t id) {
  return url_for("reception_detail", {{"reception_id", std::to_string(id)}});
}

// Registers the circuit pages, then the creation page on its own, since its path carries an order
// id and no receipt exists yet. Creation is opened to the stock manager by ouverte_a, which is why
// it is absent from the list of endpoints below.
void enregistrer_routes_reception(App& app) {
  enregistrer_pages_circuit(app, pages_reception());
  app.module("routes_reception", Module::plateforme_administrative)
      .post("/bons-commande/bon-commande/<int:bc_id>/reception/creer", endpoint("reception_creer", creer),
            {login_required()})
      .ouverte_a({"employe_timesheet", "gestionnaire_stocks"});
  // The stock manager records and follows receipts but never reaches the decisions.
  app.ouvrir_au_role("gestionnaire_stocks",
                     {"reception_detail", "reception_enregistrer", "reception_annuler",
                      "reception_ligne_ajouter", "reception_ligne_supprimer", "reception_ligne_checklist",
                      "reception_ligne_confirmer_beneficiaire", "reception_soumettre", "reception_pdf"});
  // Points at the approvals endpoint declared in pages_reception; the two names must stay equal.
  ajouter_entree_menu({"achats",
                       "Approbations réceptions",
                       "receptions_approbations",
                       "shopping-cart",
                       "",
                       "lecture",
                       {},
                       40});
}

}  // namespace solvenar
