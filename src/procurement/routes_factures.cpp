/*
 * Registers supplier invoices against purchase orders, shows them with their three-way match and
 * payment requests, stores their scan, cancels them and prints their sheet. The two registration
 * handlers find the order differently, then share one path. Handlers on an existing invoice all
 * begin with the same lookup, which gives either the invoice or a response to return at once.
 * Attaching a scan and cancelling need the right to modify; the other pages need the right to
 * view. An invoice goes from `enregistree` to `annulee`, and nothing here brings it back.
 */
#include "procurement/routes_factures.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/pdf_entete.h"
#include "core/stockage.h"
#include "hr/personnel_records.h"
#include "procurement/factures.h"
#include "procurement/pdf_facture.h"
#include "procurement/routes_bons_commande.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

std::string url_factures_liste() {
  return url_for("factures_liste");
}

std::int64_t argument(Request& rq, const char* nom) {
  return std::stoll(rq.path_arg(nom));
}

// Keeps one decimal, so 12.34 gives 12.3%; a gap without a value gives N/A and not 0.0%.
std::string pourcentage(const std::optional<double>& v) {
  return v ? fmt::format("{:.1f}%", *v) : "N/A";
}

json vue_three_way(const ThreeWayMatch& m) {
  return {{"montant_commande", entier_groupe(m.montant_commande)},
          {"valeur_recue", entier_groupe(m.valeur_recue)},
          {"montant_facture", entier_groupe(m.montant_facture)},
          {"ecart_commande_recu_pourcentage", pourcentage(m.ecart_commande_recu_pourcentage)},
          {"ecart_recu_facture_pourcentage", pourcentage(m.ecart_recu_facture_pourcentage)},
          {"ecart_commande_facture_pourcentage", pourcentage(m.ecart_commande_facture_pourcentage)}};
}

// Common end of both registrations; the caller must have checked the right on the order first. The
// result holds a refusal text or an invoice, so `r.facture` is read only once `r.refus` is ruled
// out. `depuis_liste` changes only the success message, which then names the order because the
// user is not on its page.
Response enregistrer_depuis(Request& rq, const BonCommande& bc, const std::string& retour,
                            bool depuis_liste) {
  auto r = _creer_facture(rq, bc, Formulaire::depuis(rq.form), rq.file("document"));
  if (r.refus) return rq.refuse("danger", *r.refus, retour);
  if (depuis_liste)
    rq.flash("success", remplir(rq.t("Facture {n} enregistrée et rattachée au bon de commande {bc}."),
                                {{"n", r.facture->numero}, {"bc", bc.numero}}));
  else
    rq.flash("success", rq.t("Facture enregistrée."));
  return redirect(url_facture(r.facture->id));
}

Response facture_creer(Request& rq) {
  auto bc = rq.db().find<BonCommande>(argument(rq, "bc_id"));
  if (!bc) return not_found();
  if (!peut_enregistrer_facture(rq.db(), *bc, compte_connecte(rq), false)) return forbidden();
  return enregistrer_depuis(rq, *bc, url_bon_commande(bc->id), false);
}

Response facture_creer_depuis_liste(Request& rq) {
  const std::string numero = rogner(rq.form.get("numero_bc"));
  // A blank number skips the query and gets the same refusal as an unknown one.
  auto bc =
      numero.empty() ? std::nullopt : rq.db().query<BonCommande>().where("numero = ?", {numero}).first();
  if (!bc)
    return rq.refuse("danger",
                     remplir(rq.t("Aucun bon de commande ne porte le numéro « {n} »."), {{"n", numero}}),
                     url_factures_liste());
  // The right depends on the order, so it can be tested only once the number has matched one. The
  // last argument is true here and false from the order's page.
  if (!peut_enregistrer_facture(rq.db(), *bc, compte_connecte(rq), true)) return forbidden();
  return enregistrer_depuis(rq, *bc, url_factures_liste(), true);
}

// The invoice of the path with the right asked: 404, then 403.
struct FactureLue {
  // Still holds the invoice after a 403, so callers must test `refus` and not this field.
  std::optional<Facture> f;
  std::optional<Response> refus;
};
FactureLue facture_du_chemin(Request& rq, bool modification) {
  FactureLue r;
  r.f = rq.db().find<Facture>(argument(rq, "facture_id"));
  if (!r.f) {
    r.refus = not_found();
    return r;
  }
  const CompteConnecte* compte = compte_connecte(rq);
  // The right depends on this invoice and this account, which is why the routes themselves ask
  // only for a login.
  bool permis = modification ? _peut_modifier_facture(rq.db(), *r.f, compte)
                             : _peut_voir_facture(rq.db(), *r.f, compte);
  if (!permis) r.refus = forbidden();
  return r;
}

// `bc` may be null: the order's number is then empty, but the link is still built from the id kept
// on the invoice. A missing payment delay shows as 0, so the page cannot tell it from a delay of
// zero days.
json vue_facture(Request& rq, const Facture& f, const BonCommande* bc, const std::string& fournisseur) {
  return {{"id", f.id},
          {"numero", f.numero},
          {"numero_facture_fournisseur", f.numero_facture_fournisseur},
          {"bon_commande", bc ? bc->numero : ""},
          {"url_bon_commande", url_bon_commande(f.bon_commande_id)},
          {"fournisseur", fournisseur},
          {"date_facture", date_fr(f.date_facture)},
          {"date_reception_facture", date_fr(f.date_reception_facture)},
          {"montant", entier_groupe(f.montant)},
          {"montant_engage", entier_groupe(f.montant_engage)},
          {"reste_a_demander", entier_groupe(f.reste_a_demander())},
          {"delai_paiement_jours_applique", f.delai_paiement_jours_applique.value_or(0)},
          {"date_reference_paiement_utilisee", f.date_reference_paiement_utilisee.value_or("")},
          {"date_echeance", f.date_echeance ? date_fr(*f.date_echeance) : ""},
          {"statut", f.statut},
          {"statut_libelle", libelle_statut_facture(rq, f.statut)},
          {"active", f.statut == "enregistree"},
          {"a_un_document", f.a_un_document()},
          {"nom_fichier", f.nom_fichier.value_or("")}};
}

// Gives empty text when the order or its supplier is not found, so the page and the PDF can still
// be produced.
std::string nom_fournisseur(db::Session& s, const std::optional<BonCommande>& bc) {
  if (!bc) return "";
  auto f = s.find<Fournisseur>(bc->fournisseur_id);
  return f ? f->nom : "";
}

Response facture_detail(Request& rq) {
  auto lue = facture_du_chemin(rq, false);
  if (lue.refus) return *lue.refus;
  db::Session& s = rq.db();
  const Facture& f = *lue.f;
  auto bc = s.find<BonCommande>(f.bon_commande_id);
  json vue;
  vue["titre"] = f.numero;
  vue["facture"] = vue_facture(rq, f, bc ? &*bc : nullptr, nom_fournisseur(s, bc));
  // The same test guards the attachment and the cancellation, so the page can offer them to the
  // accounts those handlers accept.
  vue["modifiable"] = _peut_modifier_facture(s, f, compte_connecte(rq));
  vue["three_way_match"] = vue_three_way(three_way_facture(s, f));
  // The invoice's payment requests, in one statement however many there are.
  json demandes = json::array();
  for (auto& l : s.lignes("SELECT d.id, d.numero, d.montant_demande, d.statut, d.date_demande, e.prenom_nom "
                          "FROM demandes_paiement d LEFT JOIN employees e ON e.id = d.demandeur_id "
                          "WHERE d.facture_id = ? ORDER BY d.id",
                          {f.id})) {
    // Only the first ten characters are parsed, so a stored text with a time, such as 2025-03-14
    // 08:30:00, still gives its date. A text that is no date shows as empty.
    auto date = lire_date_iso(l[4].en_texte().substr(0, 10));
    demandes.push_back(
        {{"id", l[0].en_entier()},
         {"numero", l[1].en_texte()},
         {"montant_demande", entier_groupe(l[2].en_reel())},
         {"statut", l[3].en_texte()},
         {"date_demande", date ? date_fr(*date) : ""},
         {"demandeur", l[5].est_nul() ? "" : l[5].en_texte()},
         {"url", url_for("demande_paiement_detail", {{"demande_id", std::to_string(l[0].en_entier())}})}});
    // Works on the row already placed in the array, so whatever it changes there reaches the page
    // without a second copy.
    libeller_statut(rq, demandes.back());
  }
  vue["demandes_paiement"] = demandes;
  const std::string id = std::to_string(f.id);
  vue["urls"] = {{"attacher", url_for("facture_document_attacher", {{"facture_id", id}})},
                 {"document", url_for("facture_document", {{"facture_id", id}})},
                 {"annuler", url_for("facture_annuler", {{"facture_id", id}})},
                 {"pdf", url_for("facture_pdf", {{"facture_id", id}})},
                 {"demande_paiement_creer", url_for("demande_paiement_creer", {{"facture_id", id}})}};
  return rq.render("procurement/facture_form.html", vue);
}

Response facture_document_attacher(Request& rq) {
  auto lue = facture_du_chemin(rq, true);
  if (lue.refus) return *lue.refus;
  // A copy to be changed: the row in the database follows only with the update below.
  Facture f = *lue.f;
  const std::string retour = url_facture(f.id);
  if (f.statut == "annulee") return rq.refuse("danger", rq.t("Cette facture est annulée."), retour);
  const UploadedFile* fichier = rq.file("document");
  auto scan = lire_scan_facture(rq, fichier);
  if (scan.refus) return rq.refuse("danger", *scan.refus, retour);
  // No refusal and an empty name together mean that no file was sent. Past this test, `fichier` is
  // used without a null check.
  if (scan.nom_sur.empty()) return rq.refuse("danger", rq.t("Aucun fichier fourni."), retour);
  db::Session& s = rq.db();
  // A new storage name each time: the earlier scan stays in storage as it was.
  const std::string chemin = nom_stockage(f.id, scan.nom_sur);
  // The file is written before the row, so a committed row refers to content that is already
  // stored.
  sauvegarder_upload(DOSSIER_STOCKAGE_FACTURES, chemin, fichier->contenu);
  try {
    f.nom_fichier = scan.nom_sur;
    f.chemin_stockage = chemin;
    s.update(f);
    log_action(rq, "ajout_document_facture", "facture", std::to_string(f.id), scan.nom_sur);
    s.commit();
  } catch (...) {
    // Rolling back does not undo the file write, so the new file is deleted by hand before the
    // exception goes on. The earlier scan is untouched and the row still names it.
    s.rollback();
    supprimer_fichiers({{DOSSIER_STOCKAGE_FACTURES, chemin}});
    throw;
  }
  rq.flash("success", rq.t("Fichier de la facture enregistré."));
  return redirect(retour);
}

Response facture_document(Request& rq) {
  auto lue = facture_du_chemin(rq, false);
  if (lue.refus) return *lue.refus;
  const Facture& f = *lue.f;
  if (!f.a_un_document()) return not_found();
  auto contenu = lire_upload(DOSSIER_STOCKAGE_FACTURES, *f.chemin_stockage);
  // The row can name a file that storage cannot return; this gives the same 404 as an invoice with
  // no scan.
  if (!contenu) return not_found();
  // Without a recorded name the download takes the invoice number with `.pdf`. The content type is
  // worked out from this same name, so the fallback decides it too.
  std::string nom = f.nom_fichier && !f.nom_fichier->empty() ? *f.nom_fichier : f.numero + ".pdf";
  return telechargement(std::move(*contenu), nom, type_contenu_fichier(nom));
}

Response facture_annuler(Request& rq) {
  auto lue = facture_du_chemin(rq, true);
  if (lue.refus) return *lue.refus;
  db::Session& s = rq.db();
  const Facture& f = *lue.f;
  const std::string retour = url_facture(f.id);
  if (f.statut == "annulee") return rq.refuse("danger", rq.t("Cette facture est déjà annulée."), retour);
  // Only submitted, approved or paid requests stand in the way. An invoice whose one request is
  // not yet submitted can be cancelled, and that request is then refused at submission because its
  // invoice is no longer `enregistree`.
  auto en_cours = s.scalaire(
      "SELECT COUNT(*) FROM demandes_paiement WHERE facture_id = ? AND statut IN ('soumis', 'approuve', "
      "'payee')",
      {f.id});
  if (en_cours && en_cours->en_entier() > 0)
    return rq.refuse("danger",
                     rq.t("Cette facture a une demande de paiement en cours ou payée : annulez-la d'abord."),
                     retour);
  // Only an active invoice is cancelled: a cancellation or a payment request made meanwhile wins.
  if (s.execute(
          "UPDATE factures SET statut = 'annulee' WHERE id = ? AND statut = 'enregistree' AND NOT EXISTS "
          "(SELECT 1 FROM demandes_paiement WHERE facture_id = ? AND statut IN ('soumis', 'approuve', "
          "'payee'))",
          {f.id, f.id}) != 1) {
    s.rollback();
    return rq.refuse("danger",
                     rq.t("Cette facture a une demande de paiement en cours ou payée : annulez-la d'abord."),
                     retour);
  }
  log_action(rq, "annulation_facture", "facture", std::to_string(f.id), f.numero);
  s.commit();
  rq.flash("success", rq.t("Facture annulée."));
  return redirect(retour);
}

Response facture_pdf(Request& rq) {
  auto lue = facture_du_chemin(rq, false);
  if (lue.refus) return *lue.refus;
  db::Session& s = rq.db();
  const Facture& f = *lue.f;
  auto bc = s.find<BonCommande>(f.bon_commande_id);
  // Filled by position, so the order of these values must follow the fields of FactureImprimee.
  FactureImprimee i{f.numero,       f.numero_facture_fournisseur, nom_fournisseur(s, bc),
                    f.date_facture, bc ? bc->numero : "",         f.montant,
                    f.statut};
  auto org = _org_pdf_params(s);
  std::string contenu = build_facture_pdf(org.nom, org.logo, i, &org.organisation);
  // The export is logged, hence a commit in a GET handler. The entry comes after the PDF is built,
  // so a failed build leaves no trace of an export.
  log_action(rq, "export_facture_pdf", "facture", std::to_string(f.id));
  s.commit();
  return telechargement(std::move(contenu), f.numero + ".pdf", "application/pdf");
}

}  // namespace

std::string url_facture(std::int64_t id) {
  return url_for("facture_detail", {{"facture_id", std::to_string(id)}});
}

// A status with no label here is returned as it is, untranslated, and not as an empty text.
std::string libelle_statut_facture(Request& rq, const std::string& statut) {
  if (statut == "enregistree") return rq.t("Enregistrée");
  if (statut == "annulee") return rq.t("Annulée");
  return statut;
}

void enregistrer_routes_factures(App& app) {
  auto m = app.module("routes_factures", Module::plateforme_administrative);
  // Finer rights are left to the handlers, since they depend on the order or the invoice.
  const std::vector<Guard> garde = {login_required()};
  // `employe_timesheet` accounts are let in to register from an order, view, cancel and print.
  // Registration from the list and both scan routes are not opened to them.
  m.post("/bons-commande/bon-commande/<int:bc_id>/facture/creer", EP(facture_creer), garde)
      .ouverte_a({"employe_timesheet"});
  m.post("/factures/creer", EP(facture_creer_depuis_liste), garde);
  m.post("/factures/facture/<int:facture_id>/document/attacher", EP(facture_document_attacher), garde);
  m.get("/factures/facture/<int:facture_id>/document", EP(facture_document), garde);
  m.get("/factures/facture/<int:facture_id>", EP(facture_detail), garde).ouverte_a({"employe_timesheet"});
  m.post("/factures/facture/<int:facture_id>/annuler", EP(facture_annuler), garde)
      .ouverte_a({"employe_timesheet"});
  m.get("/factures/<int:facture_id>/facture.pdf", EP(facture_pdf), garde).ouverte_a({"employe_timesheet"});
}

}  // namespace solvenar
