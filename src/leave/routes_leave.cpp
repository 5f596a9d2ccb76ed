// Leave requests of the signed-in employee (balances, drafts, attachments,
// submission, cancellation) and the decisions of the supervisor or his delegate.
// Only the decisions move the day ledger; each one moves the status by a
// conditional update first, so that two decisions at once count once.
#include "leave/routes_leave.h"

#include <algorithm>
#include <map>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "core/stockage.h"
#include "core/valeurs_templates.h"
#include "core/fichiers_uploads.h"
#include "hr/personnel_records.h"
#include "leave/conges_soldes.h"
#include "leave/routes_leave_internes.h"

namespace solvenar {

namespace {

const char* const DOSSIER_JUSTIFICATIFS = "conges_justificatifs";
const std::vector<std::string> CODES_EVENEMENTS_FAMILIAUX = {"MARSAL", "MARENF", "DECES"};
const std::vector<std::string> EXTENSIONS_JUSTIFICATIF_AUTORISEES = {".pdf", ".png", ".jpg", ".jpeg"};
const char* const MESSAGE_SANS_FICHE = "Ce compte n'est relié à aucune fiche employé.";
const char* const MESSAGE_PAS_EN_ATTENTE = "Cette demande n'est pas en attente d'approbation.";
const char* const MESSAGE_PAS_D_ANNULATION = "Cette demande n'a pas d'annulation en attente d'approbation.";

std::string url_detail(std::int64_t id) {
  return url_for("conge_demande_detail", {{"demande_id", std::to_string(id)}});
}
std::string url_approbations() {
  return url_for("conges_approbations");
}

int annee_de(Date d) {
  return static_cast<int>(d.year());
}

bool est_proprietaire(const CompteConnecte* c, const LeaveRequest& d) {
  return c && c->employee_id && *c->employee_id == d.employee_id;
}

std::string libelle_statut(Request& rq, const std::string& statut) {
  static const std::map<std::string, std::string> libelles = {
      {"brouillon", "Brouillon"}, {"soumis", "Soumise"}, {"approuve", "Approuvée"},
      {"rejete", "Rejetée"},      {"annule", "Annulée"}, {"annulation_demandee", "Annulation demandée"}};
  auto it = libelles.find(statut);
  return it == libelles.end() ? statut : rq.t(it->second);
}

std::vector<LeaveType> types_actifs(db::Session& s) {
  return s.query<LeaveType>().where("actif = ?", {true}).order_by("ordre, id").all();
}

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
  if (auto it = types.find(d.leave_type_id); it != types.end()) {
    v["type_code"] = it->second.code;
    v["type_libelle"] = it->second.libelle;
  }
  if (employes)
    if (auto it = employes->find(d.employee_id); it != employes->end()) {
      v["employe"] = it->second.first;
      v["matricule"] = it->second.second;
    }
  return v;
}

std::map<std::int64_t, LeaveType> tous_les_types(db::Session& s) {
  std::map<std::int64_t, LeaveType> r;
  for (auto& t : s.query<LeaveType>().all()) r.emplace(t.id, t);
  return r;
}

std::optional<std::string> _message_ineligibilite_type(Request& rq, const LeaveType& type,
                                                       const Employee& e) {
  if (type.code == "VEUVAGE" && !leave::eligible_conge_veuvage(e.sexe, e.situation_matrimoniale))
    return rq.t(
        "Le congé de veuvage (Art. L.34-12 du Code du travail) est réservé aux femmes salariées mariées dont "
        "le "
        "mari vient de décéder.");
  return std::nullopt;
}

double _jours_evenements_familiaux_deja_pris(db::Session& s, std::int64_t employee_id, int annee,
                                             std::optional<std::int64_t> exclure_demande_id) {
  using namespace std::chrono;
  const Date debut = year{annee} / January / 1, fin = year{annee} / December / 31;
  auto v = s.scalaire(
      "SELECT COALESCE(SUM(r.jours_ouvres), 0) FROM leave_requests r JOIN leave_types t ON t.id = "
      "r.leave_type_id "
      "WHERE r.employee_id = ? AND r.statut = 'approuve' AND t.code IN (?, ?, ?) AND r.date_debut >= ? "
      "AND r.date_debut <= ? AND r.id <> ?",
      {employee_id, CODES_EVENEMENTS_FAMILIAUX[0], CODES_EVENEMENTS_FAMILIAUX[1],
       CODES_EVENEMENTS_FAMILIAUX[2], debut, fin, exclure_demande_id.value_or(-1)});
  return v && !v->est_nul() ? v->en_reel() : 0.0;
}

// The form's type, eligibility and dates, checked in that order; the refusal text or the values.
struct SaisieDemande {
  LeaveType type;
  Date debut, fin;
};
std::variant<std::string, SaisieDemande> lire_saisie(Request& rq, db::Session& s, const Employee& e) {
  auto id = lire_entier(rq.form.get("leave_type_id"));
  std::optional<LeaveType> type;
  if (id) type = s.find<LeaveType>(*id);
  if (!type) return rq.t("Sélectionnez un type de congé valide.");
  if (auto m = _message_ineligibilite_type(rq, *type, e)) return *m;
  auto debut = lire_date_iso(rogner(rq.form.get("date_debut")));
  auto fin = lire_date_iso(rogner(rq.form.get("date_fin")));
  if (!debut || !fin) return rq.t("Dates invalides.");
  if (*fin < *debut) return rq.t("La date de fin ne peut pas être antérieure à la date de début.");
  return SaisieDemande{*type, *debut, *fin};
}

// ---------------------------------------------------------------- notices
struct Avis {
  std::string destinataire, sujet, corps;
};

std::optional<Avis> avis_superviseur(db::Session& s, const LeaveRequest& d, const std::string& sujet,
                                     const std::string& phrase_milieu) {
  auto e = s.find<Employee>(d.employee_id);
  if (!e || !e->superviseur_id) return std::nullopt;
  auto sup = s.find<Employee>(*e->superviseur_id);
  if (!sup || sup->email.vide()) return std::nullopt;
  auto type = s.find<LeaveType>(d.leave_type_id);
  std::string libelle = type ? type->libelle : "";
  std::string milieu = remplir(phrase_milieu, {{"nom", e->prenom_nom},
                                               {"type", libelle},
                                               {"debut", date_fr(d.date_debut)},
                                               {"fin", date_fr(d.date_fin)}});
  return Avis{
      sup->email.texte(), sujet + e->prenom_nom,
      "Bonjour " + sup->prenom_nom + ",\n\n" + milieu +
          "\n\nConnectez-vous à Solvenar (onglet Congés > Approbations) pour l'examiner.\n\nSolvenar"};
}

// After the commit: a failure is logged and swallowed, the action is stored.
void envoyer_avis(db::Session& s, const std::optional<Avis>& avis) {
  if (!avis) return;
  try {
    Organisation org = Organisation::get(s);
    if (!_email_pret(org)) return;
    _envoyer_email_simple(org, avis->destinataire, avis->sujet, avis->corps);
  } catch (const std::exception& ex) {
    journal::app().warn("Avis de congé non envoyé : {}", ex.what());
  }
}

void _notifier_soumission_conge(db::Session& s, const LeaveRequest& d) {
  envoyer_avis(s, avis_superviseur(s, d, "Demande de congé à approuver — ",
                                   "{nom} a soumis une demande de congé ({type}, du {debut} au {fin}) pour "
                                   "approbation."));
}

void _notifier_demande_annulation_conge(db::Session& s, const LeaveRequest& d) {
  envoyer_avis(
      s, avis_superviseur(s, d, "Demande d'annulation de congé — ",
                          "{nom} demande l'annulation de son congé déjà approuvé ({type}, du {debut} au "
                          "{fin})."));
}

// ---------------------------------------------------------------- self-service
Response mes_conges(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  auto e = s.find<Employee>(*c->employee_id);
  if (!e) return not_found();
  const int annee = annee_de(aujourdhui());
  auto types = types_actifs(s);
  json vue_t = json::array(), depassements = json::array();
  for (auto& t : types) {
    LeaveBalance b = LeaveBalance::get_or_create(s, e->id, t.id, annee);
    double attente = _jours_engages_demandes_en_attente(s, e->id, t.id, annee);
    double solde = b.solde_disponible_total() - attente;
    vue_t.push_back({{"id", t.id},
                     {"code", t.code},
                     {"libelle", t.libelle},
                     {"genere_acquisition", t.genere_acquisition},
                     {"solde", nombre_court(solde)},
                     {"report", nombre_court(b.solde_reporte_annee_precedente)},
                     {"acquis", nombre_court(b.solde_jours)},
                     {"en_attente", nombre_court(attente)}});
    auto p = LeavePolicy::applicable_to(s, t.id, *e);
    if (p && p->plafond_report_jours && *p->plafond_report_jours != 0.0) {
      auto r = leave::depasse_plafond_report(solde, p->plafond_report_jours, p->plafond_exceptionnel_jours);
      if (r.depasse)
        depassements.push_back({{"type", t.libelle},
                                {"solde", nombre_court(solde)},
                                {"plafond", nombre_court(r.plafond_applicable.value_or(0.0))}});
    }
  }
  s.commit();
  auto tous = tous_les_types(s);
  json demandes = json::array();
  for (auto& d : s.query<LeaveRequest>()
                     .where("employee_id = ?", {e->id})
                     .order_by("date_debut DESC, id DESC")
                     .limit(20)
                     .all())
    demandes.push_back(vue_demande(rq, d, tous));
  return rq.render("leave/mes_conges.html", {{"titre", rq.t("Mes congés")},
                                             {"types", vue_t},
                                             {"demandes", demandes},
                                             {"annee", annee},
                                             {"depassements_plafond", depassements},
                                             {"url_nouvelle", url_for("conge_demande_nouvelle")}});
}

json vue_formulaire(Request& rq, db::Session& s) {
  return {{"titre", rq.t("Demande de congé")},
          {"types", vue_types(types_actifs(s))},
          {"demande", nullptr},
          {"est_proprietaire", true},
          {"url_creer", url_for("conge_demande_creer")},
          {"url_mes_conges", url_for("mes_conges")}};
}

Response conge_demande_nouvelle(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  return rq.render("leave/conge_form.html", vue_formulaire(rq, rq.db()));
}

Response conge_demande_creer(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c || !c->employee_id) return forbidden();
  db::Session& s = rq.db();
  auto e = s.find<Employee>(*c->employee_id);
  if (!e) return forbidden();
  auto saisie = lire_saisie(rq, s, *e);
  if (auto* refus = std::get_if<std::string>(&saisie))
    return rq.refuse("danger", *refus, url_for("conge_demande_nouvelle"));
  auto& v = std::get<SaisieDemande>(saisie);
  LeaveRequest d;
  d.employee_id = e->id;
  d.leave_type_id = v.type.id;
  d.date_debut = v.debut;
  d.date_fin = v.fin;
  d.jours_ouvres = leave::calcul_jours_ouvres(v.debut, v.fin, _jours_feries_set(s));
  d.statut = "brouillon";
  d.motif = rogne_ou_rien(rq.form.get("motif"));
  s.insert(d);
  s.commit();
  log_action(s, "creation_demande_conge", "leave_request", std::to_string(d.id),
             v.type.code + " " + date_iso(v.debut) + "–" + date_iso(v.fin));
  s.commit();
  rq.flash("success", rq.t("Demande enregistrée en brouillon."));
  return redirect(url_detail(d.id));
}

Response conge_demande_detail(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto d = s.find<LeaveRequest>(demande_id);
  if (!d) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  const bool proprietaire = est_proprietaire(c, *d);
  const bool gestionnaire = _superviseur_ou_delegue_autorise(s, *d, c);
  if (!proprietaire && !gestionnaire &&
      !compte_a_role(c, {"admin_validateur", "preparateur", "lecture_seule", "super_view"}))
    return forbidden();
  auto type = s.find<LeaveType>(d->leave_type_id);
  const int annee = annee_de(d->date_debut);
  LeaveBalance b = LeaveBalance::get_or_create(s, d->employee_id, d->leave_type_id, annee);
  s.commit();
  double net = b.solde_disponible_total() -
               _jours_engages_demandes_en_attente(s, d->employee_id, d->leave_type_id, annee, d->id);
  const Date today = aujourdhui();
  const bool a_venir = d->date_debut > today;
  const bool modifiable = proprietaire && (d->statut == "brouillon" || d->statut == "rejete");
  json pieces = json::array();
  for (auto& a : s.enfants<LeaveAttachment>("leave_request_id", d->id))
    pieces.push_back(
        {{"nom", a.nom_fichier},
         {"url", url_for("conge_justificatif_telecharger", {{"attachment_id", std::to_string(a.id)}})}});
  json decision = nullptr;
  if (auto a = s.query<LeaveApproval>()
                   .where("leave_request_id = ?", {d->id})
                   .order_by("decide_le DESC, id DESC")
                   .first()) {
    auto u = s.find<User>(a->approbateur_id);
    decision = {{"decision", a->decision},
                {"commentaire", a->commentaire ? json(*a->commentaire) : json(nullptr)},
                {"par", u ? u->nom_complet : ""},
                {"le", date_fr(Date{std::chrono::floor<std::chrono::days>(a->decide_le)})}};
  }
  auto e = s.find<Employee>(d->employee_id);
  const std::string id = std::to_string(d->id);
  auto tous = tous_les_types(s);
  json demande = vue_demande(rq, *d, tous);
  demande["date_debut_iso"] = date_iso(d->date_debut);
  demande["date_fin_iso"] = date_iso(d->date_fin);
  demande["employe"] = e ? e->prenom_nom : "";
  demande["justificatifs"] = pieces;
  return rq.render(
      "leave/conge_form.html",
      {{"titre", rq.t("Demande de congé")},
       {"types", vue_types(types_actifs(s), d->leave_type_id)},
       {"demande", demande},
       {"modifiable", modifiable},
       {"annulable_directement", proprietaire && d->statut == "soumis" && a_venir},
       {"peut_demander_annulation",
        proprietaire && d->statut == "approuve" && a_venir && !_periode_cloturee_couvre_demande(s, *d)},
       {"solde_actuel", nombre_court(net)},
       {"solde_report", nombre_court(b.solde_reporte_annee_precedente)},
       {"solde_acquis", nombre_court(b.solde_jours)},
       {"genere_acquisition", type && type->genere_acquisition},
       {"solde_insuffisant",
        type && type->genere_acquisition && leave::solde_insuffisant(d->jours_ouvres, net)},
       {"est_proprietaire", proprietaire},
       {"peut_decider", gestionnaire && !proprietaire && d->statut == "soumis"},
       {"peut_decider_annulation", gestionnaire && !proprietaire && d->statut == "annulation_demandee"},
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

// The request, or the answer for whoever is not its owner (404 / 403).
std::variant<Response, LeaveRequest> demande_du_proprietaire(Request& rq, std::int64_t demande_id) {
  auto d = rq.db().find<LeaveRequest>(demande_id);
  if (!d) return not_found();
  if (!est_proprietaire(compte_connecte(rq), *d)) return forbidden();
  return *d;
}

Response conge_demande_enregistrer(Request& rq, std::int64_t demande_id) {
  auto trouvee = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&trouvee)) return std::move(*refus);
  auto d = &std::get<LeaveRequest>(trouvee);
  db::Session& s = rq.db();
  const std::string retour = url_detail(d->id);
  if (d->statut != "brouillon" && d->statut != "rejete")
    return rq.refuse("danger",
                     rq.t("Cette demande est verrouillée (soumise ou approuvée) : modification impossible."),
                     retour);
  auto e = s.find<Employee>(d->employee_id);
  if (!e) return not_found();
  auto saisie = lire_saisie(rq, s, *e);
  if (auto* refus = std::get_if<std::string>(&saisie)) return rq.refuse("danger", *refus, retour);
  auto& v = std::get<SaisieDemande>(saisie);
  d->leave_type_id = v.type.id;
  d->date_debut = v.debut;
  d->date_fin = v.fin;
  d->motif = rogne_ou_rien(rq.form.get("motif"));
  d->jours_ouvres = leave::calcul_jours_ouvres(v.debut, v.fin, _jours_feries_set(s));
  s.update(*d);
  s.commit();
  rq.flash("success", rq.t("Demande enregistrée."));
  return redirect(retour);
}

Response conge_demande_soumettre(Request& rq, std::int64_t demande_id) {
  auto trouvee = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&trouvee)) return std::move(*refus);
  auto d = &std::get<LeaveRequest>(trouvee);
  db::Session& s = rq.db();
  const std::string retour = url_detail(d->id);
  if (d->statut != "brouillon" && d->statut != "rejete")
    return rq.refuse("danger", rq.t("Cette demande est déjà soumise ou traitée."), retour);
  // A request waiting for its cancellation decision still holds its days: it blocks too.
  for (auto& autre : s.query<LeaveRequest>()
                         .where("employee_id = ? AND id <> ? AND statut IN ('soumis', 'approuve', "
                                "'annulation_demandee')",
                                {d->employee_id, d->id})
                         .order_by("date_debut, id")
                         .all())
    if (leave::chevauchement(d->date_debut, d->date_fin, autre.date_debut, autre.date_fin))
      return rq.refuse("danger",
                       remplir(rq.t("Cette période chevauche une demande déjà {statut} ({debut} – {fin})."),
                               {{"statut", autre.statut},
                                {"debut", date_fr(autre.date_debut)},
                                {"fin", date_fr(autre.date_fin)}}),
                       retour);
  auto type = s.find<LeaveType>(d->leave_type_id);
  if (!type) return not_found();
  if (std::find(CODES_EVENEMENTS_FAMILIAUX.begin(), CODES_EVENEMENTS_FAMILIAUX.end(), type->code) !=
      CODES_EVENEMENTS_FAMILIAUX.end()) {
    double pris = _jours_evenements_familiaux_deja_pris(s, d->employee_id, annee_de(d->date_debut), d->id);
    auto r = leave::verifie_plafond_evenements_familiaux(pris, d->jours_ouvres);
    if (r.depasse)
      return rq.refuse(
          "danger",
          remplir(
              rq.t("Plafond légal des événements familiaux dépassé (Art. L.146) : {pris} j déjà pris cette "
                   "année sur {plafond} j/an (mariage + décès confondus), {dispo} j restants pour {demandes} "
                   "j "
                   "demandés."),
              {{"pris", nombre_court(pris)},
               {"plafond", nombre_court(r.plafond)},
               {"dispo", nombre_court(r.disponible)},
               {"demandes", nombre_court(d->jours_ouvres)}}),
          retour);
  }
  if (type->justificatif_requis &&
      s.query<LeaveAttachment>().where("leave_request_id = ?", {d->id}).count() == 0)
    return rq.refuse(
        "danger",
        remplir(rq.t("Un justificatif est requis pour le type « {type} »."), {{"type", type->libelle}}),
        retour);
  auto e = s.find<Employee>(d->employee_id);
  if (!e) return not_found();
  if (auto p = LeavePolicy::applicable_to(s, type->id, *e);
      p && !leave::respecte_fractionnement_minimum(d->jours_ouvres, p->fractionnement_min_jours))
    return rq.refuse(
        "danger",
        remplir(rq.t("Ce type de congé impose un minimum de {jours} jour(s) consécutifs par demande."),
                {{"jours", nombre_court(p->fractionnement_min_jours.value_or(0.0))}}),
        retour);
  if (type->genere_acquisition) {
    LeaveBalance b = LeaveBalance::get_or_create(s, d->employee_id, type->id, annee_de(d->date_debut));
    s.commit();
    if (leave::solde_insuffisant(d->jours_ouvres, b.solde_disponible_total()))
      rq.flash("warning", remplir(rq.t("Solde insuffisant : {solde} j disponibles, {demandes} j demandés. La "
                                       "demande est transmise malgré tout à votre superviseur, qui devra "
                                       "explicitement justifier toute approbation dans ce cas."),
                                  {{"solde", nombre_court(b.solde_disponible_total())},
                                   {"demandes", nombre_court(d->jours_ouvres)}}));
  }
  d->statut = "soumis";
  d->soumis_le = maintenant_utc();
  d->decide_le = std::nullopt;
  s.update(*d);
  log_action(s, "soumission_demande_conge", "leave_request", std::to_string(d->id), type->code);
  s.commit();
  rq.flash("success", rq.t("Demande soumise pour approbation."));
  _notifier_soumission_conge(s, *d);
  return redirect(url_for("mes_conges"));
}

Response conge_demande_annuler(Request& rq, std::int64_t demande_id) {
  auto trouvee = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&trouvee)) return std::move(*refus);
  auto d = &std::get<LeaveRequest>(trouvee);
  db::Session& s = rq.db();
  const std::string retour = url_detail(d->id);
  if (d->statut != "soumis" && d->statut != "approuve")
    return rq.refuse("danger", rq.t("Seule une demande soumise ou approuvée peut être annulée."), retour);
  if (!(d->date_debut > aujourdhui()))
    return rq.refuse("danger", rq.t("Impossible d'annuler une demande dont la période a déjà commencé."),
                     retour);
  const std::string id = std::to_string(d->id);
  if (d->statut == "soumis") {
    // Conditional: a decision taken meanwhile wins.
    if (s.execute("UPDATE leave_requests SET statut = 'annule' WHERE id = ? AND statut = 'soumis'",
                  {d->id}) != 1) {
      s.rollback();
      return rq.refuse("danger", rq.t("Seule une demande soumise ou approuvée peut être annulée."), retour);
    }
    log_action(s, "annulation_demande_conge", "leave_request", id);
    s.commit();
    rq.flash("success", rq.t("Demande annulée."));
    return redirect(url_for("mes_conges"));
  }
  if (_periode_cloturee_couvre_demande(s, *d))
    return rq.refuse(
        "danger",
        rq.t("Impossible de demander l'annulation : la période de paie de ce congé est déjà clôturée."),
        retour);
  if (s.execute(
          "UPDATE leave_requests SET statut = 'annulation_demandee', motif_annulation = ? WHERE id = ? AND "
          "statut = 'approuve'",
          {db::Param(rogne_ou_rien(rq.form.get("motif_annulation"))), d->id}) != 1) {
    s.rollback();
    return rq.refuse("danger", rq.t("Seule une demande soumise ou approuvée peut être annulée."), retour);
  }
  log_action(s, "demande_annulation_conge", "leave_request", id);
  s.commit();
  rq.flash("success", rq.t("Demande d'annulation envoyée à votre superviseur pour approbation."));
  _notifier_demande_annulation_conge(s, *d);
  return redirect(url_for("mes_conges"));
}

Response conge_justificatif_ajouter(Request& rq, std::int64_t demande_id) {
  auto trouvee = demande_du_proprietaire(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&trouvee)) return std::move(*refus);
  auto d = &std::get<LeaveRequest>(trouvee);
  db::Session& s = rq.db();
  const std::string retour = url_detail(d->id);
  if (d->statut != "brouillon" && d->statut != "rejete")
    return rq.refuse("danger", rq.t("Cette demande est verrouillée : impossible d'ajouter un justificatif."),
                     retour);
  const UploadedFile* f = rq.file("justificatif");
  if (!f || f->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier avant d'envoyer."), retour);
  const std::string ext = extension_minuscule(f->nom_fichier);
  if (std::find(EXTENSIONS_JUSTIFICATIF_AUTORISEES.begin(), EXTENSIONS_JUSTIFICATIF_AUTORISEES.end(), ext) ==
      EXTENSIONS_JUSTIFICATIF_AUTORISEES.end())
    return rq.refuse("danger", rq.t("Format non supporté : utilisez un fichier PDF, PNG ou JPG."), retour);
  const std::string nom = tronquer_caracteres(nom_telechargement(f->nom_fichier), 200);
  // A unique part in the name: two uploads of one name within a second keep both files.
  const std::string stocke = nom_stockage(d->id, nom);
  sauvegarder_upload(DOSSIER_JUSTIFICATIFS, stocke, f->contenu);
  LeaveAttachment a;
  a.leave_request_id = d->id;
  a.nom_fichier = nom;
  a.chemin_stockage = stocke;
  a.depose_le = maintenant_utc();
  s.insert(a);
  try {
    s.commit();
  } catch (...) {
    s.rollback();
    supprimer_fichiers({{DOSSIER_JUSTIFICATIFS, stocke}});
    throw;
  }
  rq.flash("success", rq.t("Justificatif ajouté."));
  return redirect(retour);
}

Response conge_justificatif_telecharger(Request& rq, std::int64_t attachment_id) {
  db::Session& s = rq.db();
  auto a = s.find<LeaveAttachment>(attachment_id);
  if (!a) return not_found();
  auto d = s.find<LeaveRequest>(a->leave_request_id);
  if (!d) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (!est_proprietaire(c, *d) && !_superviseur_ou_delegue_autorise(s, *d, c) &&
      !compte_a_role(c, {"preparateur"}))
    return forbidden();
  auto contenu = lire_upload(DOSSIER_JUSTIFICATIFS, a->chemin_stockage);
  if (!contenu) return not_found();
  Response r = telechargement(std::move(*contenu), a->nom_fichier, type_contenu_fichier(a->nom_fichier));
  r.set_header("X-Content-Type-Options", "nosniff");
  return r;
}

// ---------------------------------------------------------------- approvals
Response conges_approbations(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  const bool admin = compte_a_role(c, {"admin_validateur"});
  if (!admin && (!c || !c->employee_id))
    return rq.refuse("danger", rq.t(MESSAGE_SANS_FICHE), url_for("dashboard"));
  db::Session& s = rq.db();
  std::string filtre = "1 = 1";
  std::vector<db::Param> params;
  if (!admin) {
    auto geres = employes_geres_par_avec_delegation(s, c);
    if (geres.empty()) {
      filtre = "1 = 0";
    } else {
      filtre = "employee_id IN (";
      for (std::size_t i = 0; i < geres.size(); ++i) {
        filtre += i ? ", ?" : "?";
        params.push_back(geres[i]);
      }
      filtre += ")";
    }
  }
  auto requete = [&](const std::string& statuts) {
    return s.query<LeaveRequest>().where(filtre, params).where("statut IN (" + statuts + ")");
  };
  auto en_attente = requete("'soumis'").order_by("soumis_le, id").all();
  auto annulations = requete("'annulation_demandee'").order_by("decide_le, id").all();
  auto historique =
      requete("'approuve', 'rejete', 'annule'").order_by("decide_le DESC, id DESC").limit(30).all();

  // Names in one statement (no encrypted column read); balances a few statements
  // for each leave type and year, a row created only when the year has none yet.
  std::map<std::int64_t, std::pair<std::string, std::string>> employes;
  for (auto& l :
       s.lignes("SELECT id, prenom_nom, matricule FROM employees WHERE id IN (SELECT employee_id FROM "
                "leave_requests WHERE statut IN ('soumis', 'annulation_demandee', 'approuve', 'rejete', "
                "'annule'))"))
    employes[l[0].en_entier()] = {l[1].en_texte(), l[2].en_texte()};
  auto types = tous_les_types(s);

  struct Cle {
    std::int64_t emp, type;
    int annee;
    bool operator<(const Cle& o) const {
      return std::tie(emp, type, annee) < std::tie(o.emp, o.type, o.annee);
    }
  };
  std::map<Cle, double> disponible, attente;
  std::map<std::pair<std::int64_t, int>, std::vector<std::int64_t>> par_type_annee;  // (type, year) -> employees
  for (auto& d : en_attente) {
    auto t = types.find(d.leave_type_id);
    if (t == types.end() || !t->second.genere_acquisition) continue;
    Cle k{d.employee_id, d.leave_type_id, annee_de(d.date_debut)};
    attente[k] += d.jours_ouvres;
    if (disponible.emplace(k, 0.0).second) par_type_annee[{k.type, k.annee}].push_back(k.emp);
  }
  // The rows of one type and year read, completed and created together.
  for (auto& [type_annee, emps] : par_type_annee)
    for (auto& [emp, b] : LeaveBalance::get_or_create_pour(s, emps, type_annee.first, type_annee.second))
      disponible[{emp, type_annee.first, type_annee.second}] = b.solde_disponible_total();
  s.commit();
  json vue_attente = json::array(), vue_annulations = json::array(), vue_historique = json::array();
  for (auto& d : en_attente) {
    json v = vue_demande(rq, d, types, &employes);
    auto t = types.find(d.leave_type_id);
    bool court = false;
    if (t != types.end() && t->second.genere_acquisition) {
      Cle k{d.employee_id, d.leave_type_id, annee_de(d.date_debut)};
      double net = disponible[k] - (attente[k] - d.jours_ouvres);
      court = leave::solde_insuffisant(d.jours_ouvres, net);
      v["solde_net"] = nombre_court(net);
    }
    v["insuffisant"] = court;
    v["propre"] = c && c->employee_id && *c->employee_id == d.employee_id;
    const std::string id = std::to_string(d.id);
    v["url_approuver"] = url_for("conge_approuver", {{"demande_id", id}});
    v["url_rejeter"] = url_for("conge_rejeter", {{"demande_id", id}});
    vue_attente.push_back(v);
  }
  for (auto& d : annulations) {
    json v = vue_demande(rq, d, types, &employes);
    const std::string id = std::to_string(d.id);
    v["propre"] = c && c->employee_id && *c->employee_id == d.employee_id;
    v["url_annulation_approuver"] = url_for("conge_annulation_approuver", {{"demande_id", id}});
    v["url_annulation_rejeter"] = url_for("conge_annulation_rejeter", {{"demande_id", id}});
    vue_annulations.push_back(v);
  }
  for (auto& d : historique) vue_historique.push_back(vue_demande(rq, d, types, &employes));
  return rq.render("leave/conges_approbations.html", {{"titre", rq.t("Approbations de congés")},
                                                      {"en_attente", vue_attente},
                                                      {"annulations_en_attente", vue_annulations},
                                                      {"historique", vue_historique}});
}

// The request, or the answer that refuses to decide on it (404, or 403 to whoever
// lacks the right and to the request's own employee).
std::variant<Response, LeaveRequest> demande_a_decider(Request& rq, std::int64_t demande_id) {
  db::Session& s = rq.db();
  auto d = s.find<LeaveRequest>(demande_id);
  if (!d) return not_found();
  const CompteConnecte* c = compte_connecte(rq);
  if (est_proprietaire(c, *d) || !_superviseur_ou_delegue_autorise(s, *d, c)) return forbidden();
  return *d;
}

std::string nom_employe(db::Session& s, const LeaveRequest& d) {
  auto e = s.find<Employee>(d.employee_id);
  return e ? e->prenom_nom : "";
}

// Moves the status from `attendu` in one conditional statement: false when another
// decision came first (the caller then refuses and changes nothing).
bool changer_statut(db::Session& s, const LeaveRequest& d, const std::string& attendu,
                    const std::string& nouveau, bool horodater) {
  if (horodater)
    return s.execute("UPDATE leave_requests SET statut = ?, decide_le = ? WHERE id = ? AND statut = ?",
                     {nouveau, maintenant_utc(), d.id, attendu}) == 1;
  return s.execute("UPDATE leave_requests SET statut = ? WHERE id = ? AND statut = ?",
                   {nouveau, d.id, attendu}) == 1;
}

void ajouter_decision(db::Session& s, const LeaveRequest& d, std::int64_t approbateur_id,
                      const std::string& decision, std::optional<std::string> commentaire) {
  LeaveApproval a;
  a.leave_request_id = d.id;
  a.approbateur_id = approbateur_id;
  a.decision = decision;
  a.commentaire = std::move(commentaire);
  a.niveau = 1;
  a.decide_le = maintenant_utc();
  s.insert(a);
}

Response conge_approuver(Request& rq, std::int64_t demande_id) {
  auto r = demande_a_decider(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& d = std::get<LeaveRequest>(r);
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  if (d.statut != "soumis") return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  auto type = s.find<LeaveType>(d.leave_type_id);
  const bool accrue = type && type->genere_acquisition;
  const int annee = annee_de(d.date_debut);
  auto justification = rogne_ou_rien(rq.form.get("justification_solde"));
  if (accrue) {
    LeaveBalance b = LeaveBalance::get_or_create(s, d.employee_id, d.leave_type_id, annee);
    s.commit();
    double net = b.solde_disponible_total() -
                 _jours_engages_demandes_en_attente(s, d.employee_id, d.leave_type_id, annee, d.id);
    if (leave::solde_insuffisant(d.jours_ouvres, net) && !justification)
      return rq.refuse(
          "danger",
          remplir(rq.t("Solde insuffisant ({solde} j disponibles pour {demandes} j demandés) : une "
                       "justification est obligatoire pour approuver malgré tout."),
                  {{"solde", nombre_court(net)}, {"demandes", nombre_court(d.jours_ouvres)}}),
          url_detail(d.id));
  }
  if (!changer_statut(s, d, "soumis", "approuve", true)) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  if (accrue)
    _creer_mouvement(s, d.employee_id, d.leave_type_id, "consommation", -d.jours_ouvres, annee, d.id,
                     std::nullopt, c->id);
  ajouter_decision(s, d, c->id, "approuve", justification);
  log_action(s, "approbation_demande_conge", "leave_request", std::to_string(d.id));
  s.commit();
  rq.flash("success", remplir(rq.t("Demande de {nom} approuvée."), {{"nom", nom_employe(s, d)}}));
  return redirect(url_approbations());
}

Response conge_rejeter(Request& rq, std::int64_t demande_id) {
  auto r = demande_a_decider(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& d = std::get<LeaveRequest>(r);
  db::Session& s = rq.db();
  if (d.statut != "soumis") return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire"));
  if (!commentaire)
    return rq.refuse("danger",
                     rq.t("Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit "
                          "savoir quoi corriger)."),
                     url_detail(d.id));
  if (!changer_statut(s, d, "soumis", "rejete", true)) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_EN_ATTENTE), url_approbations());
  }
  ajouter_decision(s, d, compte_connecte(rq)->id, "rejete", commentaire);
  log_action(s, "rejet_demande_conge", "leave_request", std::to_string(d.id));
  s.commit();
  rq.flash("warning", remplir(rq.t("Demande de {nom} rejetée et renvoyée pour correction."),
                              {{"nom", nom_employe(s, d)}}));
  return redirect(url_approbations());
}

Response conge_annulation_approuver(Request& rq, std::int64_t demande_id) {
  auto r = demande_a_decider(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& d = std::get<LeaveRequest>(r);
  db::Session& s = rq.db();
  const CompteConnecte* c = compte_connecte(rq);
  if (d.statut != "annulation_demandee")
    return rq.refuse("danger", rq.t(MESSAGE_PAS_D_ANNULATION), url_approbations());
  if (_periode_cloturee_couvre_demande(s, d))
    return rq.refuse("danger",
                     rq.t("Impossible d'approuver cette annulation : la période de paie de ce congé est "
                          "désormais clôturée."),
                     url_detail(d.id));
  if (!changer_statut(s, d, "annulation_demandee", "annule", true)) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_D_ANNULATION), url_approbations());
  }
  auto type = s.find<LeaveType>(d.leave_type_id);
  if (type && type->genere_acquisition)
    _creer_mouvement(s, d.employee_id, d.leave_type_id, "annulation", d.jours_ouvres, annee_de(d.date_debut),
                     d.id, std::nullopt, c->id);
  ajouter_decision(s, d, c->id, "annulation_approuvee", rogne_ou_rien(rq.form.get("commentaire")));
  log_action(s, "annulation_demande_conge", "leave_request", std::to_string(d.id));
  s.commit();
  rq.flash("success", remplir(rq.t("Annulation de la demande de {nom} approuvée : le solde est recrédité."),
                              {{"nom", nom_employe(s, d)}}));
  return redirect(url_approbations());
}

Response conge_annulation_rejeter(Request& rq, std::int64_t demande_id) {
  auto r = demande_a_decider(rq, demande_id);
  if (auto* refus = std::get_if<Response>(&r)) return std::move(*refus);
  auto& d = std::get<LeaveRequest>(r);
  db::Session& s = rq.db();
  if (d.statut != "annulation_demandee")
    return rq.refuse("danger", rq.t(MESSAGE_PAS_D_ANNULATION), url_approbations());
  auto commentaire = rogne_ou_rien(rq.form.get("commentaire"));
  if (!commentaire)
    return rq.refuse("danger", rq.t("Indiquez le motif du refus : le commentaire est obligatoire."),
                     url_detail(d.id));
  if (!changer_statut(s, d, "annulation_demandee", "approuve", false)) {
    s.rollback();
    return rq.refuse("danger", rq.t(MESSAGE_PAS_D_ANNULATION), url_approbations());
  }
  ajouter_decision(s, d, compte_connecte(rq)->id, "annulation_rejetee", commentaire);
  log_action(s, "rejet_annulation_conge", "leave_request", std::to_string(d.id));
  s.commit();
  rq.flash("warning", remplir(rq.t("Annulation refusée : la demande de {nom} reste approuvée."),
                              {{"nom", nom_employe(s, d)}}));
  return redirect(url_approbations());
}

}  // namespace

// ---------------------------------------------------------------- shared with the other leave pages
bool compte_a_role(const CompteConnecte* c, std::initializer_list<const char*> roles) {
  if (!c) return false;
  for (const char* r : roles)
    if (c->role == r) return true;
  return false;
}

bool _superviseur_ou_delegue_autorise(db::Session& s, const LeaveRequest& demande, const CompteConnecte* c) {
  if (!c) return false;
  if (c->role == "admin_validateur") return true;
  auto e = s.find<Employee>(demande.employee_id);
  return e && superviseur_ou_delegue(s, e->superviseur_id, c);
}

leave::JoursFeries _jours_feries_set(db::Session& s) {
  leave::JoursFeries r;
  for (auto& h : s.query<Holiday>().all()) r.insert(h.date);
  return r;
}

bool _periode_cloturee_couvre_demande(db::Session& s, const LeaveRequest& demande) {
  auto n = s.scalaire(
      "SELECT COUNT(*) FROM payroll_periods WHERE statut = 'cloture' AND date_debut <= ? AND "
      "date_fin >= ?",
      {demande.date_fin, demande.date_debut});
  return n && n->en_entier() > 0;
}

void enregistrer_routes_leave(App& app) {
  auto m = app.module("routes_leave");
  const std::vector<Guard> connecte = {login_required()};
  m.get("/mes-conges", EP(mes_conges), connecte).ouverte_a({"employe_timesheet"});
  m.get("/mes-conges/nouvelle", EP(conge_demande_nouvelle), connecte).ouverte_a({"employe_timesheet"});
  m.post("/mes-conges/creer", EP(conge_demande_creer), connecte).ouverte_a({"employe_timesheet"});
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
  enregistrer_routes_leave_rapports(m);
  ajouter_entree_menu({"Mes congés", "mes_conges", "calendar", "", "lecture", {}, rangs::menu::mes_conges});
  ajouter_entree_menu({"Approbations de congés",
                       "conges_approbations",
                       "check",
                       "",
                       "lecture",
                       {},
                       rangs::menu::conges_approbations});
  ajouter_entree_menu({"Calendrier des congés",
                       "conges_calendrier",
                       "calendar",
                       "",
                       "lecture",
                       {},
                       rangs::menu::conges_calendrier});
  ajouter_entree_menu(
      {"Délégations", "conges_delegations", "users", "", "lecture", {}, rangs::menu::conges_delegations});
}

}  // namespace solvenar
