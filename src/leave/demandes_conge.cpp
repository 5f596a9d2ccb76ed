/*
 * Carries a leave request from draft to decision, and computes the balances and flags the pages
 * show. The employee's side creates, edits, submits or cancels. The approver's side accepts or
 * refuses, and the status column of the row decides which step is possible next. Operations load
 * the request through a helper that also checks the account, test the status, do their work in the
 * session and commit at the end. Decisions follow a fixed order: a conditional status update, the
 * day movement if the type accrues, then conclure_decision, which writes the decision and audit
 * rows and commits. Notices are separate calls that read the stored request.
 */
#include "leave/demandes_conge.h"

#include <algorithm>
#include <tuple>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/fichiers_uploads.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "core/stockage.h"
#include "leave/conges_soldes.h"
#include "leave/periodes_paie_connues.h"
#include "leave/resultat_service.h"

namespace solvenar {

namespace {

const char* const DOSSIER_JUSTIFICATIFS = "conges_justificatifs";
// The family-event ceiling query binds these by index to three placeholders, so a code added here
// must also be added to its SQL and parameters, while the membership test at submission follows
// the list by itself.
const std::vector<std::string> CODES_EVENEMENTS_FAMILIAUX = {"MARSAL", "MARENF", "DECES"};
const std::vector<std::string> EXTENSIONS_JUSTIFICATIF_AUTORISEES = {".pdf", ".png", ".jpg", ".jpeg"};

// The year a request is charged to is the one it starts in, even when it runs past 31 December: 30
// December 2024 to 3 January 2025 belongs wholly to 2024. Balances, pending days and movements all
// use this same key, so they must change together.
int annee_de(Date d) {
  return static_cast<int>(d.year());
}

// A rejected request opens again for its owner, who may correct it, add files and submit it a
// second time. Once submitted, approved or cancelled it is closed to edits.
bool modifiable(const LeaveRequest& d) {
  return d.statut == statut_conge::brouillon || d.statut == statut_conge::rejete;
}

// Sums the working days of the employee's approved requests for the family-event codes that start
// in the given year. The ceiling is shared by the three codes, so days taken under one reduce what
// is left for the others.
double _jours_evenements_familiaux_deja_pris(db::Session& s, std::int64_t employee_id, int annee,
                                             std::optional<std::int64_t> exclure_demande_id) {
  using namespace std::chrono;
  // Both bounds are inclusive, and they are compared with the start date alone, in line with
  // annee_de.
  const Date debut = year{annee} / January / 1, fin = year{annee} / December / 31;
  // COALESCE turns the sum over no rows into 0. Without a request to leave out, -1 is bound, which
  // matches no row as long as ids are positive.
  auto v = s.scalaire(
      "SELECT COALESCE(SUM(r.jours_ouvres), 0) FROM leave_requests r JOIN leave_types t ON t.id = "
      "r.leave_type_id WHERE r.employee_id = ? AND r.statut = ? AND t.code IN (?, ?, ?) AND r.date_debut >= "
      "? "
      "AND r.date_debut <= ? AND r.id <> ?",
      {employee_id, statut_conge::approuve, CODES_EVENEMENTS_FAMILIAUX[0], CODES_EVENEMENTS_FAMILIAUX[1],
       CODES_EVENEMENTS_FAMILIAUX[2], debut, fin, exclure_demande_id.value_or(-1)});
  return v && !v->est_nul() ? v->en_reel() : 0.0;
}

// The form's type, eligibility and dates, checked in that order.
struct SaisieLue {
  // aucun is the first enumerator and therefore zero, which lets callers write `if (v.refus)`. The
  // type and the dates are filled only when nothing was refused, so test this field before reading
  // them.
  ResultatDemandeConge::Refus refus = ResultatDemandeConge::aucun;
  LeaveType type;
  Date debut, fin;
};
// Shared by creation and editing, so that both apply the same rules. It writes nothing to the
// database, and a caller can return its refusal without a rollback.
SaisieLue lire_saisie(db::Session& s, const Employee& e, const SaisieDemandeConge& saisie) {
  SaisieLue r;
  // The id arrives as typed text: something that is not a number, or a number with no matching
  // row, ends in the same refusal.
  auto id = lire_entier(saisie.leave_type_id);
  std::optional<LeaveType> type;
  if (id) type = s.find<LeaveType>(*id);
  if (!type) return refuser(r, ResultatDemandeConge::type_invalide);
  // This type depends on the employee's recorded sex and marital status, which is why the caller
  // loads the employee before reading the form.
  if (type->code == "VEUVAGE" && !leave::eligible_conge_veuvage(e.sexe, e.situation_matrimoniale))
    return refuser(r, ResultatDemandeConge::veuvage_reserve);
  auto debut = lire_date_iso(rogner(saisie.date_debut));
  auto fin = lire_date_iso(rogner(saisie.date_fin));
  if (!debut || !fin) return refuser(r, ResultatDemandeConge::dates_invalides);
  // Equal dates pass: a request for a single day has the same start and end.
  if (*fin < *debut) return refuser(r, ResultatDemandeConge::fin_avant_debut);
  r.type = *type;
  r.debut = *debut;
  r.fin = *fin;
  return r;
}

// The request of its owner: none with the refusal otherwise.
template <class Resultat>
std::optional<LeaveRequest> demande_du_proprietaire(db::Session& s, const CompteConnecte* c,
                                                    std::int64_t demande_id, Resultat& r) {
  auto d = s.find<LeaveRequest>(demande_id);
  if (!d) {
    r.refus = Resultat::introuvable;
    return std::nullopt;
  }
  // Existence is tested before ownership, so an unknown id gives introuvable and someone else's
  // request gives interdit. The template needs a result type that has both enumerators and a refus
  // member.
  if (!est_proprietaire(c, *d)) {
    r.refus = Resultat::interdit;
    return std::nullopt;
  }
  return d;
}

// The request to decide: none, with the refusal, when it is missing, when the
// account lacks the right, or when it is the account's own employee's.
std::optional<LeaveRequest> demande_a_decider(db::Session& s, const CompteConnecte* c,
                                              std::int64_t demande_id, ResultatDecisionConge& r) {
  auto d = s.find<LeaveRequest>(demande_id);
  if (!d) {
    r.refus = ResultatDecisionConge::introuvable;
    return std::nullopt;
  }
  // The ownership test comes first, so even an admin_validateur cannot decide a request of his
  // own. Since the second test fails for a null account, a request returned from here means c is
  // not null, and the decisions rely on that when they read c->id.
  if (est_proprietaire(c, *d) || !_superviseur_ou_delegue_autorise(s, *d, c)) {
    r.refus = ResultatDecisionConge::interdit;
    return std::nullopt;
  }
  return d;
}

// Moves the status from `attendu` in one conditional statement: false when another
// decision came first (the caller then rolls back).
bool changer_statut(db::Session& s, const LeaveRequest& d, const char* attendu, const char* nouveau,
                    bool horodater) {
  // The expected status sits in the WHERE clause, so of two decisions on the same request the
  // second matches no row and gets a count of 0 instead of 1. With horodater the decision time
  // changes in the same statement; without it the stored time stays as it was.
  if (horodater)
    return s.execute("UPDATE leave_requests SET statut = ?, decide_le = ? WHERE id = ? AND statut = ?",
                     {nouveau, maintenant_utc(), d.id, attendu}) == 1;
  return s.execute("UPDATE leave_requests SET statut = ? WHERE id = ? AND statut = ?",
                   {nouveau, d.id, attendu}) == 1;
}

// Adds a row for each decision rather than replacing the last one, so a request that was rejected,
// submitted again and approved keeps both. The row has its own time, set even when the request's
// decide_le is left alone.
void ajouter_decision(db::Session& s, const LeaveRequest& d, std::int64_t approbateur_id,
                      const char* decision, std::optional<std::string> commentaire) {
  LeaveApproval a;
  a.leave_request_id = d.id;
  a.approbateur_id = approbateur_id;
  a.decision = decision;
  a.commentaire = std::move(commentaire);
  a.niveau = 1;
  a.decide_le = maintenant_utc();
  s.insert(a);
}

// The end of every decision: its row, its audit line, the commit, then the employee's name for
// the message.
void conclure_decision(db::Session& s, const LeaveRequest& d, std::int64_t approbateur_id,
                       const char* decision, std::optional<std::string> commentaire, const char* action,
                       ResultatDecisionConge& r) {
  // Runs in the transaction that already holds the status update and any day movement, so the
  // commit below stores them all together or not at all. Call it after those steps, not before.
  ajouter_decision(s, d, approbateur_id, decision, std::move(commentaire));
  log_action(s, action, "leave_request", std::to_string(d.id));
  s.commit();
  r.employe = nom_employe(s, d.employee_id);
}

// ---------------------------------------------------------------- notices
struct Avis {
  std::string destinataire, sujet, corps;
};

// Builds the message for the direct supervisor, without sending it. There is none when the
// employee, his supervisor or the supervisor's email is missing; a delegate is not looked up here.
std::optional<Avis> avis_superviseur(db::Session& s, const LeaveRequest& d, const std::string& sujet,
                                     const std::string& phrase_milieu) {
  auto e = s.find<Employee>(d.employee_id);
  if (!e || !e->superviseur_id) return std::nullopt;
  auto sup = s.find<Employee>(*e->superviseur_id);
  if (!sup || sup->email.vide()) return std::nullopt;
  auto type = s.find<LeaveType>(d.leave_type_id);
  // A type that no longer exists leaves an empty label rather than stopping the notice.
  std::string libelle = type ? type->libelle : "";
  // The sentence passed in may use {nom}, {type}, {debut} and {fin}; a new placeholder needs an
  // entry here. The subject gets the name appended directly, so it must end with its own
  // separator.
  std::string milieu = remplir(phrase_milieu, {{"nom", e->prenom_nom},
                                               {"type", libelle},
                                               {"debut", date_fr(d.date_debut)},
                                               {"fin", date_fr(d.date_fin)}});
  return Avis{
      sup->email.texte(), sujet + e->prenom_nom,
      "Bonjour " + sup->prenom_nom + ",\n\n" + milieu +
          "\n\nConnectez-vous à Solvenar (onglet Congés > Approbations) pour l'examiner.\n\nSolvenar"};
}

// Does nothing without a notice or when the organisation's email is not ready. Exceptions from
// reading the organisation or sending are logged and stop here, because the action the notice is
// about has already been committed.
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

}  // namespace

// ---------------------------------------------------------------- rights and shared reads
bool compte_a_role(const CompteConnecte* c, std::initializer_list<const char*> roles) {
  if (!c) return false;
  for (const char* r : roles)
    if (c->role == r) return true;
  return false;
}

// An account with no linked employee owns no request, and neither does a null account.
bool est_proprietaire(const CompteConnecte* c, const LeaveRequest& demande) {
  return c && c->employee_id && *c->employee_id == demande.employee_id;
}

// The admin role is accepted before the employee is read, so it does not depend on that row. For
// other accounts the right comes from the employee's current supervisor, so changing the
// supervisor also changes who may decide requests already submitted.
bool _superviseur_ou_delegue_autorise(db::Session& s, const LeaveRequest& demande, const CompteConnecte* c) {
  if (!c) return false;
  if (c->role == "admin_validateur") return true;
  auto e = s.find<Employee>(demande.employee_id);
  return e && superviseur_ou_delegue(s, e->superviseur_id, c);
}

// Loads the holidays of all years, which lets a request that crosses into a new year be counted
// with one set.
leave::JoursFeries _jours_feries_set(db::Session& s) {
  leave::JoursFeries r;
  for (auto& h : s.query<Holiday>().all()) r.insert(h.date);
  return r;
}

bool _periode_cloturee_couvre_demande(db::Session& s, const LeaveRequest& demande) {
  return periode_paie_cloturee_sur(s, demande.date_debut, demande.date_fin);
}

std::vector<LeaveType> types_actifs(db::Session& s) {
  return s.query<LeaveType>().where("actif = ?", {true}).order_by("ordre, id").all();
}

// Includes inactive types, unlike types_actifs, so that older requests still find their label and
// their accrual flag.
std::map<std::int64_t, LeaveType> tous_les_types(db::Session& s) {
  std::map<std::int64_t, LeaveType> r;
  for (auto& t : s.query<LeaveType>().all()) r.emplace(t.id, t);
  return r;
}

// ---------------------------------------------------------------- what the pages show
std::vector<SoldeTypeConge> soldes_de_l_employe(db::Session& s, const Employee& e, int annee) {
  std::vector<SoldeTypeConge> r;
  for (auto& t : types_actifs(s)) {
    SoldeTypeConge v;
    v.type = t;
    // May insert the balance row of the year, which is why a function that only shows figures ends
    // with a commit.
    v.solde = LeaveBalance::get_or_create(s, e.id, t.id, annee);
    v.en_attente = _jours_engages_demandes_en_attente(s, e.id, t.id, annee);
    // Pending days are taken off although no movement exists for them yet. With 10 days available
    // and 3 in submitted requests, the page shows a net of 7.
    v.net = v.solde.solde_disponible_total() - v.en_attente;
    auto p = LeavePolicy::applicable_to(s, t.id, e);
    // A carry-over ceiling that is absent or equal to 0 means no ceiling is checked.
    if (p && p->plafond_report_jours && *p->plafond_report_jours != 0.0) {
      auto d = leave::depasse_plafond_report(v.net, p->plafond_report_jours, p->plafond_exceptionnel_jours);
      if (d.depasse) v.plafond_depasse = d.plafond_applicable.value_or(0.0);
    }
    r.push_back(std::move(v));
  }
  s.commit();
  return r;
}

std::vector<LeaveRequest> dernieres_demandes(db::Session& s, std::int64_t employee_id) {
  return s.query<LeaveRequest>()
      .where("employee_id = ?", {employee_id})
      .order_by("date_debut DESC, id DESC")
      .limit(20)
      .all();
}

DetailDemandeConge detail_demande_conge(db::Session& s, const CompteConnecte* c, std::int64_t demande_id) {
  DetailDemandeConge r;
  auto d = s.find<LeaveRequest>(demande_id);
  if (!d) return refuser(r, DetailDemandeConge::introuvable);
  // Ownership and the right to decide are kept apart: the first opens the owner's actions, the
  // second the approver's. The roles listed below may read the request but gain no action from it.
  r.proprietaire = est_proprietaire(c, *d);
  const bool gestionnaire = _superviseur_ou_delegue_autorise(s, *d, c);
  if (!r.proprietaire && !gestionnaire &&
      !compte_a_role(c, {"admin_validateur", "preparateur", "lecture_seule", "super_view"}))
    return refuser(r, DetailDemandeConge::interdit);
  r.demande = *d;
  r.type = s.find<LeaveType>(d->leave_type_id);
  const int annee = annee_de(d->date_debut);
  r.solde = LeaveBalance::get_or_create(s, d->employee_id, d->leave_type_id, annee);
  s.commit();
  // The request's own id is passed to be left out of the pending days. Otherwise a submitted
  // request would count against itself: with 5 available and 5 asked, the net would read 0 instead
  // of 5.
  r.net = r.solde.solde_disponible_total() -
          _jours_engages_demandes_en_attente(s, d->employee_id, d->leave_type_id, annee, d->id);
  r.justificatifs = s.enfants<LeaveAttachment>("leave_request_id", d->id);
  // Several decisions can exist for one request, so the latest is taken, and the id settles two
  // made at the same time.
  r.derniere_decision = s.query<LeaveApproval>()
                            .where("leave_request_id = ?", {d->id})
                            .order_by("decide_le DESC, id DESC")
                            .first();
  if (r.derniere_decision) {
    auto u = s.find<User>(r.derniere_decision->approbateur_id);
    r.decide_par = u ? u->nom_complet : "";
  }
  r.employe = nom_employe(s, d->employee_id);
  // Strictly later than today: a request that starts today can no longer be cancelled by its
  // owner, the same limit as in annuler_demande_conge.
  const bool a_venir = d->date_debut > aujourdhui();
  const bool accrue = r.type && r.type->genere_acquisition;
  // These flags tell the page which actions to offer, by the same conditions the operations test.
  // The operations check again when called, since the status may have changed since the page was
  // shown; a rule changed in one place must be changed in the other.
  r.modifiable = r.proprietaire && modifiable(*d);
  r.annulable_directement = r.proprietaire && d->statut == statut_conge::soumis && a_venir;
  // The closed-period query is last in the condition, so it runs only when the cheaper tests
  // already hold.
  r.peut_demander_annulation = r.proprietaire && d->statut == statut_conge::approuve && a_venir &&
                               !_periode_cloturee_couvre_demande(s, *d);
  r.solde_insuffisant = accrue && leave::solde_insuffisant(d->jours_ouvres, r.net);
  r.peut_decider = gestionnaire && !r.proprietaire && d->statut == statut_conge::soumis;
  r.peut_decider_annulation =
      gestionnaire && !r.proprietaire && d->statut == statut_conge::annulation_demandee;
  return r;
}

ApprobationsConges approbations_conges(db::Session& s, const CompteConnecte* c) {
  ApprobationsConges r;
  const bool admin = compte_a_role(c, {"admin_validateur"});
  // An administrator needs no employee record, but any other account does, because its scope is
  // found through the employees it manages.
  if (!admin && (!c || !c->employee_id)) {
    r.sans_fiche = true;
    return r;
  }
  // Always-true and always-false conditions let the three queries below share one WHERE text
  // whatever the scope.
  std::string filtre = "1 = 1";
  std::vector<db::Param> params;
  if (!admin) {
    auto geres = employes_geres_par_avec_delegation(s, c);
    if (geres.empty()) {
      // Someone who manages nobody must see nothing. An empty list in IN () would not be portable
      // SQL, and dropping the filter would show every request.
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
  // Combines the account's scope with a set of statuses, producing one placeholder for each
  // status: three statuses give "?, ?, ?". Values stay bound as parameters and are never joined
  // into the text.
  auto requete = [&](std::initializer_list<const char*> statuts) {
    std::string liste;
    std::vector<db::Param> valeurs;
    for (const char* st : statuts) {
      liste += liste.empty() ? "?" : ", ?";
      valeurs.push_back(st);
    }
    return s.query<LeaveRequest>().where(filtre, params).where("statut IN (" + liste + ")", valeurs);
  };
  auto en_attente = requete({statut_conge::soumis}).order_by("soumis_le, id").all();
  // Asking for a cancellation leaves decide_le untouched, so this order follows the time of the
  // earlier approval and not the time of the request to cancel.
  r.annulations = requete({statut_conge::annulation_demandee}).order_by("decide_le, id").all();
  r.historique = requete({statut_conge::approuve, statut_conge::rejete, statut_conge::annule})
                     .order_by("decide_le DESC, id DESC")
                     .limit(30)
                     .all();

  // Names in one statement (no encrypted column read); balances a few statements
  // for each leave type and year, a row created only when the year has none yet.
  for (auto& l :
       s.lignes("SELECT id, prenom_nom, matricule FROM employees WHERE id IN (SELECT employee_id FROM "
                "leave_requests WHERE statut IN (?, ?, ?, ?, ?))",
                {statut_conge::soumis, statut_conge::annulation_demandee, statut_conge::approuve,
                 statut_conge::rejete, statut_conge::annule}))
    r.employes[l[0].en_entier()] = {l[1].en_texte(), l[2].en_texte()};
  r.types = tous_les_types(s);

  using Cle = std::tuple<std::int64_t, std::int64_t, int>;  // employee, type, year
  // Both maps are keyed by employee, type and year. attente adds up all the pending days of a key,
  // including those of the request later being judged, while disponible receives the balance.
  std::map<Cle, double> disponible, attente;
  std::map<std::pair<std::int64_t, int>, std::vector<std::int64_t>>
      par_type_annee;  // (type, year) -> employees
  auto accrue = [&](const LeaveRequest& d) {
    auto t = r.types.find(d.leave_type_id);
    return t != r.types.end() && t->second.genere_acquisition;
  };
  for (auto& d : en_attente) {
    // Types that do not accrue have no balance to compare with, so they are skipped here and keep
    // an empty solde_net below.
    if (!accrue(d)) continue;
    Cle k{d.employee_id, d.leave_type_id, annee_de(d.date_debut)};
    attente[k] += d.jours_ouvres;
    // emplace succeeds only for the first request of a key, so an employee with several pending
    // requests of one type and year is listed once for the grouped balance read.
    if (disponible.emplace(k, 0.0).second)
      par_type_annee[{d.leave_type_id, std::get<2>(k)}].push_back(d.employee_id);
  }
  // The rows of one type and year read, completed and created together.
  for (auto& [type_annee, emps] : par_type_annee)
    for (auto& [emp, b] : LeaveBalance::get_or_create_pour(s, emps, type_annee.first, type_annee.second))
      disponible[{emp, type_annee.first, type_annee.second}] = b.solde_disponible_total();
  // Stores the balance rows that the grouped read may have created.
  s.commit();
  for (auto& d : en_attente) {
    DemandeAApprouver v;
    v.demande = d;
    if (accrue(d)) {
      Cle k{d.employee_id, d.leave_type_id, annee_de(d.date_debut)};
      // A request's own days are added back so that only the others weigh on it. With 10 days
      // available and two pending requests of 4 and 8, attente is 12: the first sees 10 - (12 - 4)
      // = 2 and the second 10 - (12 - 8) = 6, so both fall short although each would fit alone.
      const double net = disponible[k] - (attente[k] - d.jours_ouvres);
      v.insuffisant = leave::solde_insuffisant(d.jours_ouvres, net);
      v.solde_net = net;
    }
    r.en_attente.push_back(std::move(v));
  }
  return r;
}

// ---------------------------------------------------------------- the employee's requests
ResultatDemandeConge creer_demande_conge(db::Session& s, const CompteConnecte* c,
                                         const SaisieDemandeConge& saisie) {
  ResultatDemandeConge r;
  // The employee comes from the account and not from the form, so a request can only be created
  // for oneself.
  if (!c || !c->employee_id) return refuser(r, ResultatDemandeConge::interdit);
  auto e = s.find<Employee>(*c->employee_id);
  if (!e) return refuser(r, ResultatDemandeConge::interdit);
  auto v = lire_saisie(s, *e, saisie);
  if (v.refus) return refuser(r, v.refus);
  LeaveRequest d;
  d.employee_id = e->id;
  d.leave_type_id = v.type.id;
  d.date_debut = v.debut;
  d.date_fin = v.fin;
  // The day count is computed here from the dates and the holidays and then stored. Later checks
  // and movements use the stored figure, so a holiday added afterwards does not change it until
  // the request is saved again.
  d.jours_ouvres = leave::calcul_jours_ouvres(v.debut, v.fin, _jours_feries_set(s));
  d.statut = statut_conge::brouillon;
  d.motif = rogne_ou_rien(saisie.motif);
  // The insert comes before the audit line because that line and the result both need the new id.
  s.insert(d);
  log_action(s, "creation_demande_conge", "leave_request", std::to_string(d.id),
             v.type.code + " " + date_iso(v.debut) + "–" + date_iso(v.fin));
  s.commit();
  r.demande_id = d.id;
  return r;
}

ResultatDemandeConge enregistrer_demande_conge(db::Session& s, const CompteConnecte* c,
                                               std::int64_t demande_id, const SaisieDemandeConge& saisie) {
  ResultatDemandeConge r{ResultatDemandeConge::aucun, demande_id};
  auto d = demande_du_proprietaire(s, c, demande_id, r);
  if (!d) return r;
  // Checked before the form is read, so a locked request is reported as such whatever was typed.
  if (!modifiable(*d)) return refuser(r, ResultatDemandeConge::verrouillee);
  auto e = s.find<Employee>(d->employee_id);
  if (!e) return refuser(r, ResultatDemandeConge::introuvable);
  auto v = lire_saisie(s, *e, saisie);
  if (v.refus) return refuser(r, v.refus);
  // The status is left alone: a rejected request stays rejected after an edit, until it is
  // submitted again.
  d->leave_type_id = v.type.id;
  d->date_debut = v.debut;
  d->date_fin = v.fin;
  d->motif = rogne_ou_rien(saisie.motif);
  // The day count must follow the dates in the same update, otherwise the balance would later be
  // charged for the old period.
  d->jours_ouvres = leave::calcul_jours_ouvres(v.debut, v.fin, _jours_feries_set(s));
  s.update(*d);
  s.commit();
  return r;
}

ResultatSoumissionConge soumettre_demande_conge(db::Session& s, const CompteConnecte* c,
                                                std::int64_t demande_id) {
  ResultatSoumissionConge r;
  auto d = demande_du_proprietaire(s, c, demande_id, r);
  if (!d) return r;
  // Set before the checks so that refusals below also carry the request for the message; it is set
  // again after the update with the new status.
  r.demande = *d;
  if (!modifiable(*d)) {
    r.refus = ResultatSoumissionConge::deja_soumise;
    return r;
  }
  // A request waiting for its cancellation decision still holds its days: it blocks too.
  for (auto& autre : s.query<LeaveRequest>()
                         .where("employee_id = ? AND id <> ? AND statut IN (?, ?, ?)",
                                {d->employee_id, d->id, statut_conge::soumis, statut_conge::approuve,
                                 statut_conge::annulation_demandee})
                         .order_by("date_debut, id")
                         .all())
    if (leave::chevauchement(d->date_debut, d->date_fin, autre.date_debut, autre.date_fin)) {
      r.refus = ResultatSoumissionConge::chevauchement;
      r.chevauchee = autre;
      return r;
    }
  // The type is read again instead of relying on the draft, because its rules apply as they stand
  // on the day of submission.
  auto type = s.find<LeaveType>(d->leave_type_id);
  if (!type) {
    r.refus = ResultatSoumissionConge::introuvable;
    return r;
  }
  if (std::find(CODES_EVENEMENTS_FAMILIAUX.begin(), CODES_EVENEMENTS_FAMILIAUX.end(), type->code) !=
      CODES_EVENEMENTS_FAMILIAUX.end()) {
    // The days already taken and the days of this request go in separately. With 3 days approved
    // this year and 2 asked, the ceiling is checked for 3 plus 2, and the result is kept in
    // r.plafond even when it passes.
    double pris = _jours_evenements_familiaux_deja_pris(s, d->employee_id, annee_de(d->date_debut), d->id);
    r.plafond = leave::verifie_plafond_evenements_familiaux(pris, d->jours_ouvres);
    if (r.plafond.depasse) {
      r.refus = ResultatSoumissionConge::plafond_familial;
      return r;
    }
  }
  // One attached file is enough; the check counts rows and does not look at their content.
  if (type->justificatif_requis &&
      s.query<LeaveAttachment>().where("leave_request_id = ?", {d->id}).count() == 0) {
    r.refus = ResultatSoumissionConge::justificatif_requis;
    r.type_libelle = type->libelle;
    return r;
  }
  auto e = s.find<Employee>(d->employee_id);
  if (!e) {
    r.refus = ResultatSoumissionConge::introuvable;
    return r;
  }
  // Without an applicable policy there is no minimum split to respect.
  if (auto p = LeavePolicy::applicable_to(s, type->id, *e);
      p && !leave::respecte_fractionnement_minimum(d->jours_ouvres, p->fractionnement_min_jours)) {
    r.refus = ResultatSoumissionConge::fractionnement;
    r.minimum_jours = p->fractionnement_min_jours.value_or(0.0);
    return r;
  }
  if (type->genere_acquisition) {
    // A short balance is only reported through solde_court, and the submission goes on. The
    // balance row that this may create is stored by the commit below.
    LeaveBalance b = LeaveBalance::get_or_create(s, d->employee_id, type->id, annee_de(d->date_debut));
    if (leave::solde_insuffisant(d->jours_ouvres, b.solde_disponible_total()))
      r.solde_court = b.solde_disponible_total();
  }
  d->statut = statut_conge::soumis;
  d->soumis_le = maintenant_utc();
  // Clears the time left by an earlier rejection, so that a request submitted again does not look
  // decided. The earlier decision row itself remains.
  d->decide_le = std::nullopt;
  s.update(*d);
  log_action(s, "soumission_demande_conge", "leave_request", std::to_string(d->id), type->code);
  s.commit();
  r.demande = *d;
  return r;
}

ResultatAnnulationConge annuler_demande_conge(db::Session& s, const CompteConnecte* c,
                                              std::int64_t demande_id, const std::string& motif_annulation) {
  ResultatAnnulationConge r;
  auto d = demande_du_proprietaire(s, c, demande_id, r);
  if (!d) return r;
  // A copy taken before the change: on success it still shows the previous status, and
  // soumise_au_superviseur tells which of the two paths was followed.
  r.demande = *d;
  if (d->statut != statut_conge::soumis && d->statut != statut_conge::approuve) {
    r.refus = ResultatAnnulationConge::pas_annulable;
    return r;
  }
  if (!(d->date_debut > aujourdhui())) {
    r.refus = ResultatAnnulationConge::deja_commencee;
    return r;
  }
  const std::string id = std::to_string(d->id);
  // No day has been consumed before approval, so withdrawing a submitted request needs neither a
  // movement nor a decision by the supervisor.
  if (d->statut == statut_conge::soumis) {
    // Conditional: a decision taken meanwhile wins.
    if (!changer_statut(s, *d, statut_conge::soumis, statut_conge::annule, false)) {
      s.rollback();
      r.refus = ResultatAnnulationConge::pas_annulable;
      return r;
    }
    log_action(s, "annulation_demande_conge", "leave_request", id);
    s.commit();
    return r;
  }
  // Needed only on the approved path, where the days may already have been paid as leave in a
  // closed period.
  if (_periode_cloturee_couvre_demande(s, *d)) {
    r.refus = ResultatAnnulationConge::periode_cloturee;
    return r;
  }
  // Status and reason change in one statement, conditional on the request still being approved. No
  // days come back yet: that happens when the cancellation is approved.
  if (s.execute("UPDATE leave_requests SET statut = ?, motif_annulation = ? WHERE id = ? AND statut = ?",
                {statut_conge::annulation_demandee, db::Param(rogne_ou_rien(motif_annulation)), d->id,
                 statut_conge::approuve}) != 1) {
    s.rollback();
    r.refus = ResultatAnnulationConge::pas_annulable;
    return r;
  }
  log_action(s, "demande_annulation_conge", "leave_request", id);
  s.commit();
  r.soumise_au_superviseur = true;
  return r;
}

ResultatJustificatif ajouter_justificatif_conge(db::Session& s, const CompteConnecte* c,
                                                std::int64_t demande_id, const std::string& nom_fichier,
                                                const std::string& contenu) {
  ResultatJustificatif r;
  auto d = demande_du_proprietaire(s, c, demande_id, r);
  if (!d) return r;
  // Files follow the same lock as the form, so the evidence cannot change while the approver is
  // examining the request.
  if (!modifiable(*d)) return refuser(r, ResultatJustificatif::verrouillee);
  if (nom_fichier.empty()) return refuser(r, ResultatJustificatif::sans_fichier);
  const std::string ext = extension_minuscule(nom_fichier);
  if (std::find(EXTENSIONS_JUSTIFICATIF_AUTORISEES.begin(), EXTENSIONS_JUSTIFICATIF_AUTORISEES.end(), ext) ==
      EXTENSIONS_JUSTIFICATIF_AUTORISEES.end())
    return refuser(r, ResultatJustificatif::format_refuse);
  const std::string nom = tronquer_caracteres(nom_telechargement(nom_fichier), 200);
  // A unique part in the name: two uploads of one name within a second keep both files.
  const std::string stocke = nom_stockage(d->id, nom);
  // The file is written before the row is committed, so that a committed row does not point to a
  // file still to be written. The price is the clean-up below when the commit fails.
  sauvegarder_upload(DOSSIER_JUSTIFICATIFS, stocke, contenu);
  LeaveAttachment a;
  a.leave_request_id = d->id;
  a.nom_fichier = nom;
  a.chemin_stockage = stocke;
  a.depose_le = maintenant_utc();
  s.insert(a);
  try {
    s.commit();
  } catch (...) {
    // Rolls back, removes the file that no row will refer to, then passes the same exception on so
    // the caller still learns of the failure.
    s.rollback();
    supprimer_fichiers({{DOSSIER_JUSTIFICATIFS, stocke}});
    throw;
  }
  return r;
}

JustificatifLu lire_justificatif_conge(db::Session& s, const CompteConnecte* c, std::int64_t attachment_id) {
  JustificatifLu r;
  auto a = s.find<LeaveAttachment>(attachment_id);
  if (!a) return refuser(r, JustificatifLu::introuvable);
  // Rights belong to the request, so the attachment leads to its request first and the account is
  // checked against that.
  auto d = s.find<LeaveRequest>(a->leave_request_id);
  if (!d) return refuser(r, JustificatifLu::introuvable);
  if (!est_proprietaire(c, *d) && !_superviseur_ou_delegue_autorise(s, *d, c) &&
      !compte_a_role(c, {"preparateur"}))
    return refuser(r, JustificatifLu::interdit);
  auto contenu = lire_upload(DOSSIER_JUSTIFICATIFS, a->chemin_stockage);
  // A row whose stored file cannot be read gives the same answer as an unknown attachment.
  if (!contenu) return refuser(r, JustificatifLu::introuvable);
  r.nom_fichier = a->nom_fichier;
  r.contenu = std::move(*contenu);
  return r;
}

// Takes the request as stored, so call it once the submission is committed.
void notifier_soumission_conge(db::Session& s, const LeaveRequest& demande) {
  envoyer_avis(s, avis_superviseur(s, demande, "Demande de congé à approuver — ",
                                   "{nom} a soumis une demande de congé ({type}, du {debut} au {fin}) pour "
                                   "approbation."));
}

void notifier_demande_annulation_conge(db::Session& s, const LeaveRequest& demande) {
  envoyer_avis(
      s, avis_superviseur(s, demande, "Demande d'annulation de congé — ",
                          "{nom} demande l'annulation de son congé déjà approuvé ({type}, du {debut} au "
                          "{fin})."));
}

// ---------------------------------------------------------------- decisions
ResultatDecisionConge approuver_demande_conge(db::Session& s, const CompteConnecte* c,
                                              std::int64_t demande_id,
                                              const std::string& justification_solde) {
  ResultatDecisionConge r;
  auto d = demande_a_decider(s, c, demande_id, r);
  if (!d) return r;
  // Gives an early answer in the common case. The conditional update further down is what settles
  // two decisions made at the same moment.
  if (d->statut != statut_conge::soumis) return refuser(r, ResultatDecisionConge::pas_en_attente);
  auto type = s.find<LeaveType>(d->leave_type_id);
  const bool accrue = type && type->genere_acquisition;
  const int annee = annee_de(d->date_debut);
  auto justification = rogne_ou_rien(justification_solde);
  if (accrue) {
    LeaveBalance b = LeaveBalance::get_or_create(s, d->employee_id, d->leave_type_id, annee);
    // The other pending requests of the same type and year are reserved first. With 6 days
    // available, 4 asked here and 3 in another pending request, the net is 6 - 3 = 3, which is
    // short of 4.
    const double net = b.solde_disponible_total() -
                       _jours_engages_demandes_en_attente(s, d->employee_id, d->leave_type_id, annee, d->id);
    // A justification lets the approval through and the balance may then fall short. It is stored
    // with the decision whenever given, even if the balance was sufficient.
    if (leave::solde_insuffisant(d->jours_ouvres, net) && !justification) {
      // Undoes the balance row that get_or_create may have just inserted, so the refusal leaves
      // nothing behind.
      s.rollback();
      r.refus = ResultatDecisionConge::solde_insuffisant;
      r.solde = net;
      r.demandes = d->jours_ouvres;
      return r;
    }
  }
  if (!changer_statut(s, *d, statut_conge::soumis, statut_conge::approuve, true)) {
    s.rollback();
    return refuser(r, ResultatDecisionConge::pas_en_attente);
  }
  // Placed after the status update succeeded, so the days are consumed once. The amount is
  // negative and charged to the starting year: a request of 4 working days from 30 December 2024
  // writes -4 for 2024.
  if (accrue)
    _creer_mouvement(s, d->employee_id, d->leave_type_id, "consommation", -d->jours_ouvres, annee, d->id,
                     std::nullopt, c->id);
  conclure_decision(s, *d, c->id, decision_conge::approuve, justification, "approbation_demande_conge", r);
  return r;
}

ResultatDecisionConge rejeter_demande_conge(db::Session& s, const CompteConnecte* c, std::int64_t demande_id,
                                            const std::string& commentaire) {
  ResultatDecisionConge r;
  auto d = demande_a_decider(s, c, demande_id, r);
  if (!d) return r;
  if (d->statut != statut_conge::soumis) return refuser(r, ResultatDecisionConge::pas_en_attente);
  auto motif = rogne_ou_rien(commentaire);
  // A rejection needs a reason, which the owner can use to correct the request; a blank comment
  // counts as none.
  if (!motif) return refuser(r, ResultatDecisionConge::commentaire_requis);
  if (!changer_statut(s, *d, statut_conge::soumis, statut_conge::rejete, true)) {
    s.rollback();
    return refuser(r, ResultatDecisionConge::pas_en_attente);
  }
  // There is no movement to reverse, since a submitted request has not consumed any days.
  conclure_decision(s, *d, c->id, decision_conge::rejete, motif, "rejet_demande_conge", r);
  return r;
}

ResultatDecisionConge approuver_annulation_conge(db::Session& s, const CompteConnecte* c,
                                                 std::int64_t demande_id, const std::string& commentaire) {
  ResultatDecisionConge r;
  auto d = demande_a_decider(s, c, demande_id, r);
  if (!d) return r;
  if (d->statut != statut_conge::annulation_demandee)
    return refuser(r, ResultatDecisionConge::pas_d_annulation);
  // Tested again here because the pay period may have been closed between the employee's request
  // to cancel and this decision.
  if (_periode_cloturee_couvre_demande(s, *d)) return refuser(r, ResultatDecisionConge::periode_cloturee);
  if (!changer_statut(s, *d, statut_conge::annulation_demandee, statut_conge::annule, true)) {
    s.rollback();
    return refuser(r, ResultatDecisionConge::pas_d_annulation);
  }
  auto type = s.find<LeaveType>(d->leave_type_id);
  // Mirrors the movement of the approval with the opposite sign, on the same type and starting
  // year, so -4 is followed by +4 and the sum is zero. The original movement stays in the ledger.
  if (type && type->genere_acquisition)
    _creer_mouvement(s, d->employee_id, d->leave_type_id, "annulation", d->jours_ouvres,
                     annee_de(d->date_debut), d->id, std::nullopt, c->id);
  conclure_decision(s, *d, c->id, decision_conge::annulation_approuvee, rogne_ou_rien(commentaire),
                    "annulation_demande_conge", r);
  return r;
}

ResultatDecisionConge rejeter_annulation_conge(db::Session& s, const CompteConnecte* c,
                                               std::int64_t demande_id, const std::string& commentaire) {
  ResultatDecisionConge r;
  auto d = demande_a_decider(s, c, demande_id, r);
  if (!d) return r;
  // A refusal returns the request to approved, so it must start from a cancellation that is really
  // waiting.
  if (d->statut != statut_conge::annulation_demandee)
    return refuser(r, ResultatDecisionConge::pas_d_annulation);
  auto motif = rogne_ou_rien(commentaire);
  if (!motif) return refuser(r, ResultatDecisionConge::commentaire_requis);
  // The approval's decision time stays.
  if (!changer_statut(s, *d, statut_conge::annulation_demandee, statut_conge::approuve, false)) {
    s.rollback();
    return refuser(r, ResultatDecisionConge::pas_d_annulation);
  }
  // The consumed days stay consumed and no movement is written. The refusal of the cancellation
  // becomes the latest decision row, which is the one the detail page shows.
  conclure_decision(s, *d, c->id, decision_conge::annulation_rejetee, motif, "rejet_annulation_conge", r);
  return r;
}

}  // namespace solvenar
