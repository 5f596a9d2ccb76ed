/*
 * Creates payment requests against a registered invoice, plugs them into the generic approval
 * circuit and records their payment. Creation and payment are handlers of their own; the circuit's
 * pages call back into this code through the PagesCircuit value filled at the end, for list rows,
 * the form, saving, submission checks and the PDF. Creation proposes the invoice's whole remaining
 * amount, saving can change it within that limit, submission needs the complete checklist, and
 * payment starts from status `approuve` only. The two handlers commit their own work, while the
 * callbacks that write leave the commit to their caller.
 */
#include "procurement/routes_demandes_paiement.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/numerotation.h"
#include "core/pdf_entete.h"
#include "hr/personnel_records.h"
#include "procurement/achats_records.h"
#include "procurement/demandes_paiement.h"
#include "procurement/factures.h"
#include "procurement/pdf_facture.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// The routes declare these arguments as `<int:...>`. std::stoll throws on text that is no number
// and on one too large for 64 bits, so a route without that pattern should not use this helper.
std::int64_t argument(Request& rq, const char* nom) {
  return std::stoll(rq.path_arg(nom));
}

std::string url_demande(std::int64_t id) {
  return url_for("demande_paiement_detail", {{"demande_id", std::to_string(id)}});
}
std::string url_facture(std::int64_t id) {
  return url_for("facture_detail", {{"facture_id", std::to_string(id)}});
}

// LEFT JOINs go from the request to its invoice, order and supplier, so a broken link still gives
// a row, with empty text in place of the null. Columns are read by position: the SELECT list and
// the indexes l[0] to l[6] must change together. The SQL stops at an open `IN (`, which
// vues_dans_l_ordre has to complete from the ids.
json vues_demandes(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT d.id, d.numero, d.montant_demande, d.statut, e.prenom_nom, f.numero, fo.nom "
      "FROM demandes_paiement d LEFT JOIN employees e ON e.id = d.demandeur_id "
      "LEFT JOIN factures f ON f.id = d.facture_id LEFT JOIN bons_commande b ON b.id = f.bon_commande_id "
      "LEFT JOIN fournisseurs fo ON fo.id = b.fournisseur_id WHERE d.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"montant_demande", montant_message(l[2].en_reel())},
                {"statut", l[3].en_texte()},
                {"demandeur", l[4].est_nul() ? "" : l[4].en_texte()},
                {"facture", l[5].est_nul() ? "" : l[5].en_texte()},
                {"fournisseur", l[6].est_nul() ? "" : l[6].en_texte()}};
      });
}

// Used to decide whether the form offers the payment. The payment route has its own guard on the
// same module, so a change of level has to be made in both places.
bool niveau_gestion_paiements(Request& rq, const CompteConnecte& c) {
  auto n = niveau_effectif(rq.db(), c.role, "paiements");
  return n == "gestion" || n == "administration";
}

// With no document the view stays a null JSON value. Otherwise the request and its invoice must
// exist, while a missing order or supplier shows as empty text.
json vue_formulaire(Request& rq, const EnteteDocument* e) {
  json vue;
  if (!e) return vue;
  db::Session& s = rq.db();
  auto d = *s.find<DemandePaiement>(e->id);
  auto f = *s.find<Facture>(d.facture_id);
  auto bc = s.find<BonCommande>(f.bon_commande_id);
  auto fournisseur = bc ? s.find<Fournisseur>(bc->fournisseur_id) : std::nullopt;
  const CompteConnecte* compte = compte_connecte(rq);
  json checklist = json::array();
  // Each entry pairs a column name with a pointer to the matching flag, read by `d.*c.membre`. A
  // new entry in CHAMPS_CHECKLIST thus reaches this form, the submission check and the PDF
  // together.
  for (const auto& c : CHAMPS_CHECKLIST())
    checklist.push_back({{"champ", c.champ}, {"libelle", rq.t(c.libelle)}, {"coche", d.*c.membre}});
  // The amount goes out twice: `montant_demande` is for reading, `montant_saisie` is plain text
  // with two decimals, such as 1500.50, which the form can send back.
  vue["demande"] = {{"id", d.id},
                    {"numero", d.numero},
                    {"statut", d.statut},
                    {"montant_demande", montant_message(d.montant_demande)},
                    {"montant_saisie", fmt::format("{:.2f}", d.montant_demande)},
                    {"date_demande", date_fr(d.date_demande)},
                    {"demandeur", nom_employe(s, d.demandeur_id)},
                    {"reference_comptable", d.reference_comptable.value_or("")},
                    {"mode_paiement", d.mode_paiement.value_or("")},
                    {"reference_paiement", d.reference_paiement.value_or("")},
                    {"paye_le", d.paye_le ? date_fr(*d.paye_le) : ""},
                    {"payee", d.statut == "payee"},
                    {"checklist", checklist},
                    {"facture",
                     {{"numero", f.numero},
                      {"numero_facture_fournisseur", f.numero_facture_fournisseur},
                      {"montant", montant_message(f.montant)},
                      {"reste_a_demander", montant_message(f.reste_a_demander())},
                      {"statut", f.statut},
                      {"url", url_facture(f.id)}}},
                    {"bon_commande", bc ? bc->numero : ""},
                    {"fournisseur", fournisseur ? fournisseur->nom : ""}};
  // A requester is not offered the payment of their own request. An account tied to no employee
  // passes that test, exactly as in the payment handler.
  vue["peut_payer"] = d.statut == "approuve" && compte &&
                      !(compte->employee_id && *compte->employee_id == d.demandeur_id) &&
                      niveau_gestion_paiements(rq, *compte);
  vue["url_payer"] = url_for("demande_paiement_marquer_paye", {{"demande_id", std::to_string(d.id)}});
  auto m = three_way_facture(s, f);
  // A gap that has no value prints as N/A, which keeps it apart from a true gap of 0.0%.
  auto pct = [](const std::optional<double>& v) {
    return v ? fmt::format("{:.1f}%", *v) : std::string("N/A");
  };
  vue["three_way_match"] = {
      {"montant_commande", montant_message(m.montant_commande)},
      {"valeur_recue", montant_message(m.valeur_recue)},
      {"montant_facture", montant_message(m.montant_facture)},
      {"ecart_commande_recu_pourcentage", pct(m.ecart_commande_recu_pourcentage)},
      {"ecart_recu_facture_pourcentage", pct(m.ecart_recu_facture_pourcentage)},
      {"ecart_commande_facture_pourcentage", pct(m.ecart_commande_facture_pourcentage)}};
  return vue;
}

// Returns the message of a refusal, or nothing once the update has run. Every check comes before
// the write, so a refusal leaves the stored header as it was.
std::optional<std::string> enregistrer_entete(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  db::Session& s = rq.db();
  auto d = *s.find<DemandePaiement>(e.id);
  auto fa = *s.find<Facture>(d.facture_id);
  const std::string texte = f.rogne("montant_demande");
  // An empty field counts as 0 and so meets the refusal below, which tells the user how much is
  // left; only text that cannot be read gets the shorter message.
  auto montant = texte.empty() ? std::optional<double>(0.0) : lire_reel(texte);
  if (!montant) return rq.t("Montant invalide.");
  const double reste = fa.reste_a_demander();
  // The limit is the invoice's remaining amount at the time of saving, not the one known at
  // creation. With 400 left, 400 is accepted, while 0 and 400.01 are refused.
  if (*montant <= 0 || *montant > reste)
    return remplir(
        rq.t("Le montant demandé doit être positif et ne peut pas dépasser le reste dû sur la facture "
             "({disponible})."),
        {{"disponible", montant_message(reste)}});
  auto reference = f.rogne_ou_rien("reference_comptable");
  if (reference)
    if (auto trop =
            refus_longueur<DemandePaiement>("reference_comptable", *reference, rq.t("Référence comptable")))
      return trop->message;
  // Without a reference the column is set to NULL, so emptying the field and saving erases the
  // earlier reference.
  s.execute("UPDATE demandes_paiement SET montant_demande = ?, reference_comptable = ? WHERE id = ?",
            {*montant, reference ? db::Param(*reference) : db::Param(nullptr), e.id});
  return std::nullopt;
}

// The ticked checklist, written in the submission's transaction: a refusal further on leaves it
// unticked in storage.
std::optional<std::string> preparer_soumission(Request& rq, const EnteteDocument& e, const Formulaire& f) {
  db::Session& s = rq.db();
  auto d = *s.find<DemandePaiement>(e.id);
  // The invoice is checked again because it may have been cancelled since the request was created:
  // a request not yet submitted does not prevent that.
  auto fa = s.find<Facture>(d.facture_id);
  if (!fa || fa->statut != "enregistree")
    return rq.t("La demande de paiement ne peut être soumise que sur une facture active.");
  // All boxes are tested before anything is written. That is why the statement below can set every
  // column to TRUE without looking at the form again.
  for (const auto& c : CHAMPS_CHECKLIST())
    if (!f.coche(c.champ))
      return rq.t(
          "Tous les éléments de la check-list et la déclaration doivent être cochés avant soumission.");
  // Column names come from CHAMPS_CHECKLIST and not from the form, so no user text enters the SQL.
  std::string sql = "UPDATE demandes_paiement SET ";
  for (const auto& c : CHAMPS_CHECKLIST()) sql += std::string(c.champ) + " = TRUE, ";
  // Drops the last comma and space: `a = TRUE, b = TRUE, ` becomes `a = TRUE, b = TRUE`. This
  // relies on the checklist having at least one entry.
  sql.resize(sql.size() - 2);
  s.execute(sql + " WHERE id = ?", {e.id});
  return std::nullopt;
}

std::string construire_pdf(Request& rq, const EnteteDocument& e,
                           const std::vector<WorkflowStepInstance>& etapes) {
  db::Session& s = rq.db();
  auto d = *s.find<DemandePaiement>(e.id);
  auto f = s.find<Facture>(d.facture_id);
  // Each lookup runs only when the one before it found its record. Unlike the form, the PDF can
  // therefore be built without the invoice, with empty text in its place.
  auto bc = f ? s.find<BonCommande>(f->bon_commande_id) : std::nullopt;
  auto fournisseur = bc ? s.find<Fournisseur>(bc->fournisseur_id) : std::nullopt;
  DemandePaiementImprimee i;
  i.numero = d.numero;
  i.facture = f ? f->numero : "";
  i.fournisseur = fournisseur ? fournisseur->nom : "";
  i.bon_commande = bc ? bc->numero : "";
  i.montant_demande = d.montant_demande;
  i.demandeur = nom_employe(s, d.demandeur_id);
  i.date_demande = d.date_demande;
  for (const auto& c : CHAMPS_CHECKLIST()) i.checklist.emplace_back(c.libelle, d.*c.membre);
  i.payee = d.statut == "payee";
  i.paye_le = d.paye_le;
  i.mode_paiement = d.mode_paiement.value_or("");
  i.reference_paiement = d.reference_paiement.value_or("");
  auto org = _org_pdf_params(s);
  return build_demande_paiement_pdf(org.nom, org.logo, i, &org.organisation, chaine_pdf(s, etapes));
}

Response demande_paiement_creer(Request& rq) {
  db::Session& s = rq.db();
  auto f = s.find<Facture>(argument(rq, "facture_id"));
  if (!f) return not_found();
  // The route's login_required guard is what allows this pointer to be used without a null test.
  const CompteConnecte* compte = compte_connecte(rq);
  auto bc = s.find<BonCommande>(f->bon_commande_id);
  if (!bc) return not_found();
  auto auteurs = auteurs_achat(s, *bc);
  // The right comes from the purchase behind the invoice: its authors may create the request, with
  // the invoice's creator passed to the same test, and `admin_validateur` skips it.
  if (compte->role != "admin_validateur" && !est_auteur_achat(auteurs, *compte, f->cree_par_id))
    return forbidden();
  const std::string retour = url_facture(f->id);
  if (f->statut != "enregistree")
    return rq.refuse("danger", rq.t("La demande de paiement ne peut être créée que sur une facture active."),
                     retour);
  if (f->reste_a_demander() <= 0)
    return rq.refuse(
        "danger",
        rq.t("Cette facture est déjà entièrement couverte par des demandes de paiement approuvées."), retour);
  // The request belongs to the purchase's requester, not to the account that creates it, which is
  // kept apart in `cree_par_id`. With no requester, creation stops before a number is generated.
  if (!auteurs.demandeur) return not_found();
  DemandePaiement d;
  d.numero = generer_numero(s, TYPE_DEMANDE_PAIEMENT,
                            static_cast<int>(std::chrono::year_month_day(aujourdhui()).year()));
  d.facture_id = f->id;
  d.demandeur_id = *auteurs.demandeur;
  d.cree_par_id = compte->id;
  // The proposal is everything still to be requested. Saving a smaller amount leaves room for
  // another request on the same invoice.
  d.montant_demande = f->reste_a_demander();
  d.date_demande = aujourdhui();
  s.insert(d);
  // Comes after the insert because the log entry needs the new id; both are kept by the one commit
  // that follows.
  log_action(rq, "creation_demande_paiement", TYPE_DEMANDE_PAIEMENT, std::to_string(d.id), d.numero);
  s.commit();
  rq.flash("success", rq.t("Demande de paiement créée."));
  return redirect(url_demande(d.id));
}

Response demande_paiement_marquer_paye(Request& rq) {
  db::Session& s = rq.db();
  auto d = s.find<DemandePaiement>(argument(rq, "demande_id"));
  if (!d) return not_found();
  const std::string retour = url_demande(d->id);
  const std::string refus_statut = rq.t("Seule une demande approuvée peut être marquée comme payée.");
  if (d->statut != "approuve") return rq.refuse("danger", refus_statut, retour);
  const CompteConnecte* compte = compte_connecte(rq);
  // Repeats the form's condition on the server, since a POST can be sent without the page offering
  // it.
  if (compte->employee_id && *compte->employee_id == d->demandeur_id) return forbidden();
  auto f = Formulaire::depuis(rq.form);
  const std::string mode = f.rogne("mode_paiement");
  if (mode.empty()) return rq.refuse("danger", rq.t("Le mode de paiement est obligatoire."), retour);
  auto reference = f.rogne_ou_rien("reference_paiement");
  if (auto trop = refus_longueur<DemandePaiement>("mode_paiement", mode, rq.t("Mode de paiement")))
    return rq.refuse("danger", trop->message, retour);
  if (reference)
    if (auto trop =
            refus_longueur<DemandePaiement>("reference_paiement", *reference, rq.t("Référence du paiement")))
      return rq.refuse("danger", trop->message, retour);
  // Only from `approuve`: a cancellation or a payment made meanwhile wins.
  if (s.execute(
          "UPDATE demandes_paiement SET statut = 'payee', paye_le = ?, paye_par_id = ?, mode_paiement = ?, "
          "reference_paiement = ? WHERE id = ? AND statut = 'approuve'",
          {maintenant_utc(), compte->id, mode, reference ? db::Param(*reference) : db::Param(nullptr),
           d->id}) != 1) {
    // No row matched, so the status changed after it was read above. The user gets the same
    // message as if it had been seen then.
    s.rollback();
    return rq.refuse("danger", refus_statut, retour);
  }
  log_action(rq, "paiement_demande_paiement", TYPE_DEMANDE_PAIEMENT, std::to_string(d->id),
             d->numero + " : " + mode);
  s.commit();
  rq.flash("success",
           remplir(rq.t("Demande de paiement {numero} marquée comme payée."), {{"numero", d->numero}}));
  return redirect(retour);
}

}  // namespace

void enregistrer_routes_demandes_paiement(App& app) {
  const std::string url = "/mes-demandes-paiement/demande/<int:demande_id>";
  auto m = app.module("routes_demandes_paiement", Module::plateforme_administrative);
  m.post("/factures/facture/<int:facture_id>/demande-paiement/creer", EP(demande_paiement_creer),
         {login_required()})
      .ouverte_a({"employe_timesheet"});
  m.post("/demandes-paiement/<int:demande_id>/payer", EP(demande_paiement_marquer_paye),
         {login_required(), module_required("paiements", "gestion")});

  // The second value of each pair is the page's endpoint name. `demande_paiement_detail` is also
  // used with url_for here and on the invoice page, so the name and its `demande_id` argument must
  // stay the same everywhere.
  PagesCircuit p;
  p.type_cle = TYPE_DEMANDE_PAIEMENT;
  p.module = "routes_demandes_paiement";
  p.roles_confines = {"employe_timesheet"};
  p.detail = {url, "demande_paiement_detail"};
  p.enregistrer = {url + "/enregistrer", "demande_paiement_enregistrer"};
  p.annuler = {url + "/annuler", "demande_paiement_annuler"};
  p.soumettre = {url + "/soumettre", "demande_paiement_soumettre"};
  p.approbations = {"/demandes-paiement/approbations", "demandes_paiement_approbations"};
  p.approuver = {"/demandes-paiement/<int:demande_id>/approuver", "demande_paiement_approuver"};
  p.rejeter = {"/demandes-paiement/<int:demande_id>/rejeter", "demande_paiement_rejeter"};
  p.pdf = {"/demandes-paiement/<int:demande_id>/demande-paiement.pdf", "demande_paiement_pdf"};
  p.gabarit_formulaire = "procurement/demande_paiement_form.html";
  p.gabarit_approbations = "procurement/demandes_paiement_approbations.html";
  p.titre_approbations = "Approbations des demandes de paiement";
  p.vues_documents = vues_demandes;
  p.vue_formulaire = vue_formulaire;
  p.enregistrer_entete = enregistrer_entete;
  p.preparer_soumission = preparer_soumission;
  p.construire_pdf = construire_pdf;
  enregistrer_pages_circuit(app, std::move(p));
}

}  // namespace solvenar
