// Leave requests of the signed-in employee (balances, drafts, attachments,
// submission, cancellation) and the decisions of the supervisor or his delegate;
// the rules and their changes are the services' of demandes_conge.
#include "leave/routes_leave.h"

#include <map>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"
#include "leave/demandes_conge.h"
#include "leave/routes_leave_internes.h"

namespace solvenar {

namespace {

// Maps web requests about leave onto the leave services and their results onto pages, redirects
// and refusals. A handler that changes something hands the signed-in account and the form's raw
// text to one service, answers the refusal code it gets back, and on success flashes a message and
// redirects, so reloading the next page does not post again. Pages are built from JSON views in
// which dates and day counts are already formatted as text. The helpers at the top are shared by
// both sides, employee and supervisor, and the last function binds the handlers to their paths and
// must run before those paths can answer.
const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";
const char* const MESSAGE_PAS_EN_ATTENTE = "Cette demande n'est pas en attente d'approbation.";
const char* const MESSAGE_PAS_D_ANNULATION = "Cette demande n'a pas d'annulation en attente d'approbation.";
const char* const MESSAGE_PAS_ANNULABLE = "Seule une demande soumise ou approuvée peut être annulée.";

std::string url_detail(std::int64_t id) {
  return url_for("conge_demande_detail", {{"demande_id", std::to_string(id)}});
}
std::string url_approbations() {
  return url_for("conges_approbations");
}

// The map keeps the French keys and rq.t runs on each call, so the label follows the language of
// the current request; translating inside the static map would freeze the language of the first
// caller. A status without an entry comes back as its raw code rather than failing the page.
std::string libelle_statut(Request& rq, const std::string& statut) {
  static const std::map<std::string, std::string> libelles = {
      {statut_conge::brouillon, "Brouillon"}, {statut_conge::soumis, "Soumise"},
      {statut_conge::approuve, "Approuvée"},  {statut_conge::rejete, "Rejetée"},
      {statut_conge::annule, "Annulée"},      {statut_conge::annulation_demandee, "Annulation demandée"}};
  auto it = libelles.find(statut);
  return it == libelles.end() ? statut : rq.t(it->second);
}

// With no `choisi`, as on the blank form, no type is marked as chosen. The detail page passes the
// request's own type id, so with types 1, 2, 3 and `choisi` 2 the second entry alone gets true.
json vue_types(const std::vector<LeaveType>& types, std::optional<std::int64_t> choisi = std::nullopt) {
  json r = json::array();
  for (auto& t : types)
    r.push_back(
        {{"id", t.id}, {"code", t.code}, {"libelle", t.libelle}, {"choisi", choisi && *choisi == t.id}});
  return r;
}

// The dates and the net balance of a request shown in lists.
json vue_demande(Request& rq, const LeaveRequest& d, const std::map<std::int64_t, LeaveType>& types,
                 const std::map<std::int64_t, std::pair<std::string, std::string>>* employes = nullptr) {
  // An absent reason is given twice: `motif` stays null so that absence can be told from text,
  // while `motif_texte` becomes an empty string that can be shown directly. `statut` keeps the raw
  // code for tests, beside its translated label.
  json v = {{"id", d.id},
            {"date_debut", date_fr(d.date_debut)},
            {"date_fin", date_fr(d.date_fin)},
            {"jours", nombre_court(d.jours_ouvres)},
            {"statut", d.statut},
            {"libelle_statut", libelle_statut(rq, d.statut)},
            {"motif", d.motif ? json(*d.motif) : json(nullptr)},
            {"motif_texte", d.motif.value_or("")},
            {"motif_annulation", d.motif_annulation ? json(*d.motif_annulation) : json(nullptr)},
            {"url", url_detail(d.id)}};
  // A type id not found in the map leaves both type keys out of the view instead of failing, so
  // whatever reads the view must accept their absence.
  if (auto it = types.find(d.leave_type_id); it != types.end()) {
    v["type_code"] = it->second.code;
    v["type_libelle"] = it->second.libelle;
  }
  // The employee's own pages pass no map, since the person is known there; the approval lists do.
  // The pair holds the name first, then the `matricule`, and an employee not in the map leaves
  // both keys unset.
  if (employes)
    if (auto it = employes->find(d.employee_id); it != employes->end()) {
      v["employe"] = it->second.first;
      v["matricule"] = it->second.second;
    }
  return v;
}

// Hands over the text exactly as typed; parsing and checks are left to the service. Creation and
// saving both read the form here, so a field added to the form has to be added here once. The
// values are matched to the struct by position, so their order matters.
SaisieDemandeConge saisie_demande(Request& rq) {
  return {rq.form.get("leave_type_id"), rq.form.get("date_debut"), rq.form.get("date_fin"),
          rq.form.get("motif")};
}

// The refusal of the request's form, or none.
std::optional<std::string> message_saisie(Request& rq, const ResultatDemandeConge& r) {
  // Covers just the refusals caused by what was typed. The others, such as `interdit` or
  // `verrouillee`, fall into the default and give none, exactly as a success does, so a caller
  // must answer those itself before taking none to mean that the form was accepted.
  switch (r.refus) {
    case ResultatDemandeConge::hors_domaine:
      // `champ` is read without a test: a result refused as `hors_domaine` must carry the field at
      // fault. Its message is shown as it stands, without passing through rq.t.
      return r.champ->message;
    case ResultatDemandeConge::type_invalide:
      return rq.t("Sélectionnez un type de congé valide.");
    case ResultatDemandeConge::veuvage_reserve:
      return rq.t(
          "Le congé de veuvage (Art. L.34-12 du Code du travail) est réservé aux femmes salariées mariées "
          "dont "
          "le "
          "mari vient de décéder.");
    case ResultatDemandeConge::dates_invalides:
      return rq.t("Dates invalides.");
    case ResultatDemandeConge::fin_avant_debut:
      return rq.t("La date de fin ne peut pas être antérieure à la date de début.");
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------- self-service
Response mes_conges(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // An account can exist without an employee record; it is sent back to the dashboard with an
  // explanation, since there are no balances to show. The test also protects the dereference of
  // employee_id two lines below.
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  auto e = s.find<Employee>(*c->employee_id);
  // The account names an employee but no such row was found, which is answered as a missing page
  // rather than as an unlinked account.
  if (!e) return not_found();
  // The balances are those of the current calendar year, so the figures switch to the new year on
  // 1 January. The list of requests further down is fetched without a year.
  const int annee = static_cast<int>(aujourdhui().year());
  json vue_t = json::array(), depassements = json::array();
  // The service computes the net balance; this loop just formats it beside the carried-over,
  // acquired and pending days. The figures must not be recombined here, or the page could disagree
  // with the rules applied on submission.
  for (auto& v : soldes_de_l_employe(s, *e, annee)) {
    vue_t.push_back({{"id", v.type.id},
                     {"code", v.type.code},
                     {"libelle", v.type.libelle},
                     {"genere_acquisition", v.type.genere_acquisition},
                     {"solde", nombre_court(v.net)},
                     {"report", nombre_court(v.solde.solde_reporte_annee_precedente)},
                     {"acquis", nombre_court(v.solde.solde_jours)},
                     {"en_attente", nombre_court(v.en_attente)}});
    // `plafond_depasse` holds the ceiling itself when the balance is over it and is empty
    // otherwise. A type over its ceiling therefore appears twice: in the ordinary table and in the
    // list of warnings.
    if (v.plafond_depasse)
      depassements.push_back({{"type", v.type.libelle},
                              {"solde", nombre_court(v.net)},
                              {"plafond", nombre_court(*v.plafond_depasse)}});
  }
  // Labels are looked up among all the types, whereas the forms offer the active ones, so that an
  // old request keeps its label after its type has been withdrawn from the choice.
  auto tous = tous_les_types(s);
  json demandes = json::array();
  for (auto& d : dernieres_demandes(s, e->id)) demandes.push_back(vue_demande(rq, d, tous));
  return rq.render("leave/mes_conges.html", {{"titre", rq.t("Mes congés")},
                                             {"types", vue_t},
                                             {"demandes", demandes},
                                             {"annee", annee},
                                             {"depassements_plafond", depassements},
                                             {"url_nouvelle", url_for("conge_demande_nouvelle")}});
}

// Shares its template with the detail page. A null `demande` marks the blank form, and
// `est_proprietaire` is true because whoever opens it is about to create a request of his own.
// Nothing is stored until the form is posted.
Response conge_demande_nouvelle(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  return rq.render("leave/conge_form.html", {{"titre", rq.t("Demande de congé")},
                                             {"types", vue_types(types_actifs(rq.db()))},
                                             {"demande", nullptr},
                                             {"est_proprietaire", true},
                                             {"url_creer", url_for("conge_demande_creer")},
                                             {"url_mes_conges", url_for("mes_conges")}});
}

Response conge_demande_creer(Request& rq) {
  auto r = creer_demande_conge(rq.db(), compte_connecte(rq), saisie_demande(rq));
  // This refusal is answered first because message_saisie does not know it and would return none,
  // which would lead on to the success message.
  if (r.refus == ResultatDemandeConge::interdit) return forbidden();
  if (auto refus = message_saisie(rq, r))
    return rq.refuse("danger", *refus, url_for("conge_demande_nouvelle"));
  rq.flash("success", rq.t("Demande enregistrée en brouillon."));
  // The new draft opens on its detail page, where attachments can be added before it is submitted.
  // `demande_id` is read once the refusals are behind.
  return redirect(url_detail(r.demande_id));
}

// The service decides both what may be seen and which actions are open; this handler copies its
// flags to the page and works out no right itself. Reading is open to more than the owner: the
// same page serves the person who decides.
Response conge_demande_detail(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto r = detail_demande_conge(s, compte_connecte(rq), demande_id);
  if (r.refus == DetailDemandeConge::introuvable) return not_found();
  if (r.refus == DetailDemandeConge::interdit) return forbidden();
  // A reference into `r`, not a copy, so `r` has to stay alive and unmoved until the page has been
  // rendered.
  const LeaveRequest& d = r.demande;
  json pieces = json::array();
  for (auto& a : r.justificatifs)
    pieces.push_back(
        {{"nom", a.nom_fichier},
         {"id", a.id},
         {"url", url_for("conge_justificatif_telecharger", {{"attachment_id", std::to_string(a.id)}})}});
  // Stays null while nobody has decided, which lets the page leave the block out. The decision's
  // time is cut down to its day before formatting: 5 March at 14:30 becomes 5 March at 00:00, then
  // the French date.
  json decision = nullptr;
  if (auto& a = r.derniere_decision)
    decision = {{"decision", a->decision},
                {"commentaire", a->commentaire ? json(*a->commentaire) : json(nullptr)},
                {"par", r.decide_par},
                {"le", date_fr(Date{std::chrono::floor<std::chrono::days>(a->decide_le)})}};
  const std::string id = std::to_string(d.id);
  json demande = vue_demande(rq, d, tous_les_types(s));
  // vue_demande gives the dates in French form for reading; the ISO form (2024-03-05) is added
  // because it is the one an HTML date input accepts as its value. Both come from the same stored
  // dates.
  demande["date_debut_iso"] = date_iso(d.date_debut);
  demande["date_fin_iso"] = date_iso(d.date_fin);
  // vue_demande was called without the employees' map, so the name is filled in here from the
  // service's result.
  demande["employe"] = r.employe;
  demande["justificatifs"] = pieces;
  // The action addresses are all supplied, whatever the account's rights; flags such as
  // `modifiable` and `peut_decider` tell the page what to offer. Hiding a button is a convenience:
  // the services behind the posts receive the account again and can still answer `interdit`.
  return rq.render("leave/conge_form.html",
                   {{"titre", rq.t("Demande de congé")},
                    {"types", vue_types(types_actifs(s), d.leave_type_id)},
                    {"demande", demande},
                    {"modifiable", r.modifiable},
                    {"annulable_directement", r.annulable_directement},
                    {"peut_demander_annulation", r.peut_demander_annulation},
                    {"solde_actuel", nombre_court(r.net)},
                    {"solde_report", nombre_court(r.solde.solde_reporte_annee_precedente)},
                    {"solde_acquis", nombre_court(r.solde.solde_jours)},
                    {"genere_acquisition", r.type && r.type->genere_acquisition},
                    {"solde_insuffisant", r.solde_insuffisant},
                    {"est_proprietaire", r.proprietaire},
                    {"peut_decider", r.peut_decider},
                    {"peut_decider_annulation", r.peut_decider_annulation},
                    {"derniere_decision", decision},
                    {"url_enregistrer", url_for("conge_demande_enregistrer", {{"demande_id", id}})},
                    {"url_soumettre", url_for("conge_demande_soumettre", {{"demande_id", id}})},
                    {"url_annuler", url_for("conge_demande_annuler", {{"demande_id", id}})},
                    {"url_justificatif", url_for("conge_justificatif_ajouter", {{"demande_id", id}})},
                    {"url_approuver", url_for("conge_approuver", {{"demande_id", id}})},
                    {"url_rejeter", url_for("conge_rejeter", {{"demande_id", id}})},
                    {"url_annulation_approuver", url_for("conge_annulation_approuver", {{"demande_id", id}})},
                    {"url_annulation_rejeter", url_for("conge_annulation_rejeter", {{"demande_id", id}})},
                    {"url_mes_conges", url_for("mes_conges")}});
}

Response conge_demande_enregistrer(Request& rq, std::int64_t demande_id) {
  auto r = enregistrer_demande_conge(rq.db(), compte_connecte(rq), demande_id, saisie_demande(rq));
  const std::string retour = url_detail(demande_id);
  // Refusals about the request itself come first: not found, not allowed, locked. What is left in
  // the default is either a typing error, taken up by message_saisie below, or success. Swapping
  // the two steps would let a locked request pass for saved.
  switch (r.refus) {
    case ResultatDemandeConge::introuvable:
      return not_found();
    case ResultatDemandeConge::interdit:
      return forbidden();
    case ResultatDemandeConge::verrouillee:
      return rq.refuse(
          "danger", rq.t("Cette demande est verrouillée (soumise ou approuvée) : modification impossible."),
          retour);
    default:
      break;
  }
  if (auto refus = message_saisie(rq, r)) return rq.refuse("danger", *refus, retour);
  rq.flash("success", rq.t("Demande enregistrée."));
  return redirect(retour);
}

// Submission takes no form data: the draft is judged as last saved, so typed changes have to be
// saved first. A refusal with a message leads back to the request, where it can be corrected.
Response conge_demande_soumettre(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto r = soumettre_demande_conge(s, compte_connecte(rq), demande_id);
  const std::string retour = url_detail(demande_id);
  // The cases are written out with no default, so a compiler can warn when a refusal is added to
  // the enum without an answer here. Such a value would otherwise fall through to the success
  // message.
  switch (r.refus) {
    case ResultatSoumissionConge::introuvable:
      return not_found();
    case ResultatSoumissionConge::interdit:
      return forbidden();
    case ResultatSoumissionConge::deja_soumise:
      return rq.refuse("danger", rq.t("Cette demande est déjà soumise ou traitée."), retour);
    // `chevauchee` is the other request whose period overlaps this one; it is dereferenced here,
    // so the service must set it along with this refusal.
    case ResultatSoumissionConge::chevauchement:
      return rq.refuse("danger",
                       remplir(rq.t("Cette période chevauche une demande déjà {statut} ({debut} – {fin})."),
                               {{"statut", r.chevauchee->statut},
                                {"debut", date_fr(r.chevauchee->date_debut)},
                                {"fin", date_fr(r.chevauchee->date_fin)}}),
                       retour);
    // The four figures are the service's, for marriage and bereavement leave counted together over
    // the year. With 7 days taken out of 10, 3 left and 5 asked, the message quotes 7, 10, 3 and 5
    // in that order.
    case ResultatSoumissionConge::plafond_familial:
      return rq.refuse(
          "danger",
          remplir(
              rq.t("Plafond légal des événements familiaux dépassé (Art. L.146) : {pris} j déjà pris cette "
                   "année sur {plafond} j/an (mariage + décès confondus), {dispo} j restants pour {demandes} "
                   "j "
                   "demandés."),
              {{"pris", nombre_court(r.plafond.deja_pris)},
               {"plafond", nombre_court(r.plafond.plafond)},
               {"dispo", nombre_court(r.plafond.disponible)},
               {"demandes", nombre_court(r.demande.jours_ouvres)}}),
          retour);
    case ResultatSoumissionConge::justificatif_requis:
      return rq.refuse(
          "danger",
          remplir(rq.t("Un justificatif est requis pour le type « {type} »."), {{"type", r.type_libelle}}),
          retour);
    case ResultatSoumissionConge::fractionnement:
      return rq.refuse(
          "danger",
          remplir(rq.t("Ce type de congé impose un minimum de {jours} jour(s) consécutifs par demande."),
                  {{"jours", nombre_court(r.minimum_jours)}}),
          retour);
    case ResultatSoumissionConge::aucun:
      break;
  }
  // A short balance warns but does not refuse: at this point the request has been submitted. With
  // 2 days available and 5 asked, the employee sees the warning and then the success message, and
  // the supervisor meets the same shortage as `solde_insuffisant` if he approves without a
  // justification.
  if (r.solde_court)
    rq.flash("warning", remplir(rq.t("Solde insuffisant : {solde} j disponibles, {demandes} j demandés. La "
                                     "demande est transmise malgré tout à votre superviseur, qui devra "
                                     "explicitement justifier toute approbation dans ce cas."),
                                {{"solde", nombre_court(*r.solde_court)},
                                 {"demandes", nombre_court(r.demande.jours_ouvres)}}));
  rq.flash("success", rq.t("Demande soumise pour approbation."));
  // Comes after the refusals so that the supervisor is not notified of a request that was turned
  // down. It works from the request as the service returned it, not from a copy read before
  // submission.
  notifier_soumission_conge(s, r.demande);
  return redirect(url_for("mes_conges"));
}

// One button covers two outcomes, and the service chooses between them: cancelled at once, or
// turned into a cancellation request awaiting approval. Leave that has already begun and leave in
// a closed pay period are refused with messages of their own.
Response conge_demande_annuler(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto r = annuler_demande_conge(s, compte_connecte(rq), demande_id, rq.form.get("motif_annulation"));
  const std::string retour = url_detail(demande_id);
  switch (r.refus) {
    case ResultatAnnulationConge::introuvable:
      return not_found();
    case ResultatAnnulationConge::interdit:
      return forbidden();
    case ResultatAnnulationConge::pas_annulable:
      return rq.refuse("danger", rq.t(MESSAGE_PAS_ANNULABLE), retour);
    case ResultatAnnulationConge::deja_commencee:
      return rq.refuse("danger", rq.t("Impossible d'annuler une demande dont la période a déjà commencé."),
                       retour);
    case ResultatAnnulationConge::periode_cloturee:
      return rq.refuse(
          "danger",
          rq.t("Impossible de demander l'annulation : la période de paie de ce congé est déjà clôturée."),
          retour);
    case ResultatAnnulationConge::aucun:
      break;
  }
  // The direct cancellation ends here without a notification, as there is nothing to decide. In
  // the other case the leave is not cancelled yet, hence a different message and a notice to the
  // supervisor.
  if (!r.soumise_au_superviseur) {
    rq.flash("success", rq.t("Demande annulée."));
    return redirect(url_for("mes_conges"));
  }
  rq.flash("success", rq.t("Demande d'annulation envoyée à votre superviseur pour approbation."));
  notifier_demande_annulation_conge(s, r.demande);
  return redirect(url_for("mes_conges"));
}

// The owner takes a file off a request that may still change: the files' own form, with the file's id.
Response conge_justificatif_retirer(Request& rq, std::int64_t demande_id, const std::string& attachment_id) {
  // The id arrives as form text, so it is trimmed and parsed here rather than by the route. Text
  // that is not a whole number becomes 0 and goes to the service like any other id, together with
  // the request's id.
  auto id = lire_entier(rogner(attachment_id));
  auto r = supprimer_justificatif_conge(rq.db(), compte_connecte(rq), demande_id, id.value_or(0));
  switch (r.refus) {
    case ResultatJustificatif::introuvable:
      return not_found();
    case ResultatJustificatif::interdit:
      return forbidden();
    case ResultatJustificatif::verrouillee:
      return rq.refuse("danger",
                       rq.t("Cette demande est verrouillée : impossible de retirer un justificatif."),
                       url_detail(demande_id));
    // The remaining refusals of the shared enum, such as a missing file or one that is too large,
    // concern adding a file, not removing one.
    default:
      break;
  }
  rq.flash("success", rq.t("Justificatif retiré."));
  return redirect(url_detail(demande_id));
}

Response conge_justificatif_ajouter(Request& rq, std::int64_t demande_id) {
  // Adding and removing post to the same address; the presence of `retirer` tells them apart. It
  // is tested before the file is read because a removal brings no file and would otherwise be
  // taken for an upload without one. An empty value still counts as a removal.
  if (rq.form.has("retirer")) return conge_justificatif_retirer(rq, demande_id, rq.form.get("retirer"));
  const UploadedFile* f = rq.file("justificatif");
  // A post without a file is passed on as an empty name and empty content rather than stopped
  // here, so the service can check the account and the request before it complains about the file.
  auto r = ajouter_justificatif_conge(rq.db(), compte_connecte(rq), demande_id, f ? f->nom_fichier : "",
                                      f ? f->contenu : "");
  const std::string retour = url_detail(demande_id);
  switch (r.refus) {
    case ResultatJustificatif::introuvable:
      return not_found();
    case ResultatJustificatif::interdit:
      return forbidden();
    case ResultatJustificatif::verrouillee:
      return rq.refuse("danger",
                       rq.t("Cette demande est verrouillée : impossible d'ajouter un justificatif."), retour);
    case ResultatJustificatif::sans_fichier:
      return rq.refuse("danger", rq.t("Sélectionnez un fichier avant d'envoyer."), retour);
    case ResultatJustificatif::format_refuse:
      return rq.refuse("danger", rq.t("Format non supporté : utilisez un fichier PDF, PNG ou JPG."), retour);
    case ResultatJustificatif::trop_lourd:
      return rq.refuse("danger",
                       remplir(rq.t("Justificatif trop volumineux : {max} Mo au plus."),
                               {{"max", std::to_string(TAILLE_MAX_JUSTIFICATIF / (1024 * 1024))}}),
                       retour);
    case ResultatJustificatif::trop_nombreux:
      return rq.refuse("danger",
                       remplir(rq.t("{max} justificatifs au plus par demande."),
                               {{"max", std::to_string(NOMBRE_MAX_JUSTIFICATIFS)}}),
                       retour);
    case ResultatJustificatif::aucun:
      break;
  }
  rq.flash("success", rq.t("Justificatif ajouté."));
  return redirect(retour);
}

Response conge_justificatif_telecharger(Request& rq, std::int64_t attachment_id) {
  auto j = lire_justificatif_conge(rq.db(), compte_connecte(rq), attachment_id);
  if (j.refus == JustificatifLu::introuvable) return not_found();
  if (j.refus == JustificatifLu::interdit) return forbidden();
  // The content is moved to spare a copy of the whole file, so `j.contenu` must not be used
  // afterwards; the name is a separate member and stays valid. The content type is derived from
  // the file's name, not from its bytes.
  Response r = telechargement(std::move(j.contenu), j.nom_fichier, type_contenu_fichier(j.nom_fichier));
  // Tells the browser to keep to the declared type instead of guessing one from the bytes, which
  // come from an uploaded file.
  r.set_header("X-Content-Type-Options", "nosniff");
  return r;
}

// ---------------------------------------------------------------- approvals
Response conges_approbations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  // The service gathers the three lists together with the types and employees they mention, so the
  // loops below look labels up in maps instead of querying row by row. The account is kept in `c`
  // because the ownership test on the rows needs it.
  auto a = approbations_conges(rq.db(), c);
  if (a.sans_fiche) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  json vue_attente = json::array(), vue_annulations = json::array(), vue_historique = json::array();
  for (auto& p : a.en_attente) {
    json v = vue_demande(rq, p.demande, a.types, &a.employes);
    // The key is set when the service supplied a balance and left out otherwise; formatting a
    // default of 0 would look like an exhausted balance.
    if (p.solde_net) v["solde_net"] = nombre_court(*p.solde_net);
    v["insuffisant"] = p.insuffisant;
    // Marks a row as the viewer's own request, which can happen when the person deciding also
    // takes leave. It is a hint for the page; the address to approve is supplied all the same.
    v["propre"] = est_proprietaire(c, p.demande);
    const std::string id = std::to_string(p.demande.id);
    v["url_approuver"] = url_for("conge_approuver", {{"demande_id", id}});
    v["url_rejeter"] = url_for("conge_rejeter", {{"demande_id", id}});
    vue_attente.push_back(v);
  }
  for (auto& d : a.annulations) {
    json v = vue_demande(rq, d, a.types, &a.employes);
    const std::string id = std::to_string(d.id);
    v["propre"] = est_proprietaire(c, d);
    v["url_annulation_approuver"] = url_for("conge_annulation_approuver", {{"demande_id", id}});
    v["url_annulation_rejeter"] = url_for("conge_annulation_rejeter", {{"demande_id", id}});
    vue_annulations.push_back(v);
  }
  // Past decisions are for reading, so these views get no decision addresses and no ownership
  // mark.
  for (auto& d : a.historique) vue_historique.push_back(vue_demande(rq, d, a.types, &a.employes));
  return rq.render("leave/conges_approbations.html", {{"titre", rq.t("Approbations de congés")},
                                                      {"en_attente", vue_attente},
                                                      {"annulations_en_attente", vue_annulations},
                                                      {"historique", vue_historique}});
}

// The answer to a decision refused before anything changed, or none.
std::optional<Response> refus_decision(Request& rq, const ResultatDecisionConge& r, std::int64_t demande_id,
                                       const char* commentaire_requis) {
  // Shared by the four decisions. A request with nothing left to decide sends the user back to the
  // list; one that lacks a justification or a comment sends him to its detail page, where it is
  // still open. None means the decision was made and the caller may announce it.
  switch (r.refus) {
    case ResultatDecisionConge::introuvable:
      return not_found();
    case ResultatDecisionConge::interdit:
      return forbidden();
    case ResultatDecisionConge::pas_en_attente:
      return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
    case ResultatDecisionConge::pas_d_annulation:
      return rq.refuse("danger", rq.t(MESSAGE_PAS_D_ANNULATION), url_approbations());
    // With 2 days available and 5 asked, approval stops here until a justification is given. It is
    // not a final no: the same post with the justification filled in can go through.
    case ResultatDecisionConge::solde_insuffisant:
      return rq.refuse(
          "danger",
          remplir(rq.t("Solde insuffisant ({solde} j disponibles pour {demandes} j demandés) : une "
                       "justification est obligatoire pour approuver malgré tout."),
                  {{"solde", nombre_court(r.solde)}, {"demandes", nombre_court(r.demandes)}}),
          url_detail(demande_id));
    case ResultatDecisionConge::commentaire_requis:
      // The text depends on the decision, so the caller supplies its untranslated key, and it is
      // translated here for the current request.
      return rq.refuse("danger", rq.t(commentaire_requis), url_detail(demande_id));
    case ResultatDecisionConge::periode_cloturee:
      return rq.refuse("danger",
                       rq.t("Impossible d'approuver cette annulation : la période de paie de ce congé est "
                            "désormais clôturée."),
                       url_detail(demande_id));
    case ResultatDecisionConge::aucun:
      break;
  }
  return std::nullopt;
}

// Two wordings for a missing comment: this one for a leave request sent back to be corrected, the
// next for a cancellation that is turned down. They are kept as keys because no request, and so no
// language, is known at this level.
const char* const MOTIF_DU_REJET =
    "Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir quoi corriger).";
const char* const MOTIF_DU_REFUS = "Indiquez le motif du refus : le commentaire est obligatoire.";

Response conge_approuver(Request& rq, std::int64_t demande_id) {
  auto r =
      approuver_demande_conge(rq.db(), compte_connecte(rq), demande_id, rq.form.get("justification_solde"));
  // Moves the answer out of the optional instead of copying it; the optional is not used again.
  if (auto refus = refus_decision(rq, r, demande_id, MOTIF_DU_REJET)) return std::move(*refus);
  rq.flash("success", remplir(rq.t("Demande de {nom} approuvée."), {{"nom", r.employe}}));
  return redirect(url_approbations());
}

Response conge_rejeter(Request& rq, std::int64_t demande_id) {
  auto r = rejeter_demande_conge(rq.db(), compte_connecte(rq), demande_id, rq.form.get("commentaire"));
  if (auto refus = refus_decision(rq, r, demande_id, MOTIF_DU_REJET)) return std::move(*refus);
  rq.flash("warning",
           remplir(rq.t("Demande de {nom} rejetée et renvoyée pour correction."), {{"nom", r.employe}}));
  return redirect(url_approbations());
}

// Approving here means that the leave is given up: the message tells the supervisor that the days
// return to the balance. The pay period is judged again at this moment, since it may have been
// closed after the employee asked.
Response conge_annulation_approuver(Request& rq, std::int64_t demande_id) {
  auto r = approuver_annulation_conge(rq.db(), compte_connecte(rq), demande_id, rq.form.get("commentaire"));
  if (auto refus = refus_decision(rq, r, demande_id, MOTIF_DU_REFUS)) return std::move(*refus);
  rq.flash("success", remplir(rq.t("Annulation de la demande de {nom} approuvée : le solde est recrédité."),
                              {{"nom", r.employe}}));
  return redirect(url_approbations());
}

// Refusing the cancellation leaves the leave itself in force, so the message says that the request
// remains approved. The missing-comment text is the one about a refusal, not the one about
// correcting a request.
Response conge_annulation_rejeter(Request& rq, std::int64_t demande_id) {
  auto r = rejeter_annulation_conge(rq.db(), compte_connecte(rq), demande_id, rq.form.get("commentaire"));
  if (auto refus = refus_decision(rq, r, demande_id, MOTIF_DU_REFUS)) return std::move(*refus);
  rq.flash("warning",
           remplir(rq.t("Annulation refusée : la demande de {nom} reste approuvée."), {{"nom", r.employe}}));
  return redirect(url_approbations());
}

}  // namespace

void enregistrer_routes_leave(App& app) {
  auto m = app.module("routes_leave");
  // The guard demands no more than a signed-in account, and the routes below share it. Whether
  // that account may see or decide a given request is settled later by the services, so a new
  // route needs such a check behind it as well.
  const std::vector<Guard> connecte = {login_required()};
  m.get("/mes-conges", EP(mes_conges), connecte).ouverte_a({"employe_timesheet"});
  m.get("/mes-conges/nouvelle", EP(conge_demande_nouvelle), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mes-conges/creer", EP(conge_demande_creer), connecte).ouverte_a({"employe_timesheet"});
  // `<int:demande_id>` supplies the handler's integer argument. Reading goes through GET and
  // whatever changes data through POST; keep that split, because browsers may repeat or preload a
  // GET.
  m.get("/mes-conges/demande/<int:demande_id>", EP(conge_demande_detail), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-conges/demande/<int:demande_id>/enregistrer", EP(conge_demande_enregistrer), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-conges/demande/<int:demande_id>/soumettre", EP(conge_demande_soumettre), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-conges/demande/<int:demande_id>/annuler", EP(conge_demande_annuler), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/mes-conges/demande/<int:demande_id>/justificatif", EP(conge_justificatif_ajouter), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/mes-conges/justificatif/<int:attachment_id>", EP(conge_justificatif_telecharger), connecte)
      .ouverte_a({"employe_timesheet"});
  m.get("/conges/approbations", EP(conges_approbations), connecte).ouverte_a({"employe_timesheet"});
  m.post("/conges/approbations/<int:demande_id>/approuver", EP(conge_approuver), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/conges/approbations/<int:demande_id>/rejeter", EP(conge_rejeter), connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/conges/approbations/<int:demande_id>/annulation/approuver", EP(conge_annulation_approuver),
         connecte)
      .ouverte_a({"employe_timesheet"});
  m.post("/conges/approbations/<int:demande_id>/annulation/rejeter", EP(conge_annulation_rejeter), connecte)
      .ouverte_a({"employe_timesheet"});
  // The reports pages are added to the same module, so they are registered along with the routes
  // above and need no call of their own from the application.
  enregistrer_routes_leave_rapports(m);
  // The third field is the page's endpoint, here the handler `mes_conges` registered above.
  // Renaming a handler means changing its menu entry and the url_for calls that use the name.
  ajouter_entree_menu({"mon_espace", "Mes congés", "mes_conges", "calendar", "", "lecture", {}, 20});
  ajouter_entree_menu({"conges_temps",
                       "Approbations de congés",
                       "conges_approbations",
                       "check-circle",
                       "",
                       "lecture",
                       {},
                       10});
  ajouter_entree_menu(
      {"conges_temps", "Calendrier des congés", "conges_calendrier", "calendar", "", "lecture", {}, 20});
  ajouter_entree_menu({"conges_temps", "Délégations", "conges_delegations", "user", "", "lecture", {}, 30});
}

}  // namespace solvenar
