// Leave requests: the employee's drafts, supporting files, submission and
// cancellation, the decisions of the supervisor or his delegate, and the figures
// the pages show. Each operation finds the request and checks the account's
// right itself. One that changes something commits once, with its audit row
// for a creation, a submission, a cancellation or a decision; a refusal changes
// nothing. Only the decisions move the day ledger, each after moving the status
// by a conditional update, so that two decisions at once count once. The pages
// (routes_leave) turn the results into messages and send the notices once the
// change is committed.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"
#include "leave/leave_engine.h"

namespace solvenar {

// ---------------------------------------------------------------- rights and shared reads
bool compte_a_role(const CompteConnecte* c, std::initializer_list<const char*> roles);
bool est_proprietaire(const CompteConnecte* c, const LeaveRequest& demande);
// admin_validateur, or the supervisor of the request's employee, or his delegate in force today.
bool _superviseur_ou_delegue_autorise(db::Session& s, const LeaveRequest& demande, const CompteConnecte* c);
leave::JoursFeries _jours_feries_set(db::Session& s);
// A closed pay period shares a day with the request: its days are paid as leave.
bool _periode_cloturee_couvre_demande(db::Session& s, const LeaveRequest& demande);

std::vector<LeaveType> types_actifs(db::Session& s);
std::map<std::int64_t, LeaveType> tous_les_types(db::Session& s);

// ---------------------------------------------------------------- what the pages show
struct SoldeTypeConge {
  LeaveType type;
  LeaveBalance solde;
  double en_attente = 0.0;                // days of submitted requests
  double net = 0.0;                       // available less pending
  std::optional<double> plafond_depasse;  // the carry-over ceiling the net exceeds
};
// Each active type with the employee's balance of the year; the rows made on
// this first read are committed.
std::vector<SoldeTypeConge> soldes_de_l_employe(db::Session& s, const Employee& e, int annee);
// The employee's 20 latest requests, latest start first.
std::vector<LeaveRequest> dernieres_demandes(db::Session& s, std::int64_t employee_id);

struct DetailDemandeConge {
  enum Refus { aucun, introuvable, interdit };
  Refus refus = aucun;
  LeaveRequest demande;
  std::optional<LeaveType> type;
  std::string employe;
  LeaveBalance solde;  // of the year the request starts in
  double net = 0.0;    // available less the other pending requests
  std::vector<LeaveAttachment> justificatifs;
  std::optional<LeaveApproval> derniere_decision;
  std::string decide_par;
  bool proprietaire = false;
  bool modifiable = false;
  bool annulable_directement = false;
  bool peut_demander_annulation = false;
  bool solde_insuffisant = false;
  bool peut_decider = false;
  bool peut_decider_annulation = false;
};
// For its employee, whoever decides it and the roles that follow every request;
// the balance row made on this first read is committed.
DetailDemandeConge detail_demande_conge(db::Session& s, const CompteConnecte* c, std::int64_t demande_id);

struct DemandeAApprouver {
  LeaveRequest demande;
  std::optional<double> solde_net;  // accruing types: available less the employee's other pending requests
  bool insuffisant = false;
};
struct ApprobationsConges {
  bool sans_fiche = false;  // neither an administrator nor linked to an employee
  std::vector<DemandeAApprouver> en_attente;
  std::vector<LeaveRequest> annulations, historique;
  std::map<std::int64_t, std::pair<std::string, std::string>> employes;  // id -> (name, matricule)
  std::map<std::int64_t, LeaveType> types;
};
// The requests of the employees the account decides (all for admin_validateur):
// pending ones, cancellations asked, the 30 latest decided. The balance rows
// made on this first read are committed.
ApprobationsConges approbations_conges(db::Session& s, const CompteConnecte* c);

// ---------------------------------------------------------------- the employee's requests
// The form as typed.
struct SaisieDemandeConge {
  std::string leave_type_id, date_debut, date_fin, motif;
};
struct ResultatDemandeConge {
  enum Refus {
    aucun,
    introuvable,
    interdit,
    verrouillee,
    type_invalide,
    veuvage_reserve,
    dates_invalides,
    fin_avant_debut,
    hors_domaine
  };
  Refus refus = aucun;
  std::int64_t demande_id = 0;
  std::optional<RefusChamp> champ;  // hors_domaine: the field and its message
};
// The longest span a request may cover, in calendar days: a year.
inline constexpr int DUREE_MAX_DEMANDE_CONGE = 366;
// A draft of the account's own employee, its working days counted.
ResultatDemandeConge creer_demande_conge(db::Session& s, const CompteConnecte* c,
                                         const SaisieDemandeConge& saisie);
// A draft or rejected request of its owner, changed and counted again.
ResultatDemandeConge enregistrer_demande_conge(db::Session& s, const CompteConnecte* c,
                                               std::int64_t demande_id, const SaisieDemandeConge& saisie);

struct ResultatSoumissionConge {
  enum Refus {
    aucun,
    introuvable,
    interdit,
    deja_soumise,
    chevauchement,
    plafond_familial,
    justificatif_requis,
    fractionnement
  };
  Refus refus = aucun;
  LeaveRequest demande;                               // as submitted
  std::optional<LeaveRequest> chevauchee;             // chevauchement: the request in the way
  leave::ResultatPlafondEvenementsFamiliaux plafond;  // plafond_familial
  std::string type_libelle;                           // justificatif_requis
  double minimum_jours = 0.0;                         // fractionnement
  std::optional<double> solde_court;  // submitted although fewer days are available than asked
};
// Checks in this order: status, overlap with a request holding days, the yearly
// family-event ceiling, the supporting file, the policy's minimum split. A short
// balance does not refuse: the supervisor justifies his approval then.
ResultatSoumissionConge soumettre_demande_conge(db::Session& s, const CompteConnecte* c,
                                                std::int64_t demande_id);

struct ResultatAnnulationConge {
  enum Refus { aucun, introuvable, interdit, pas_annulable, deja_commencee, periode_cloturee };
  Refus refus = aucun;
  LeaveRequest demande;
  bool soumise_au_superviseur = false;  // an approved request: its cancellation waits for a decision
};
// A submitted request is cancelled at once; an approved one has its
// cancellation asked, unless a closed pay period covers it. Only before its start.
ResultatAnnulationConge annuler_demande_conge(db::Session& s, const CompteConnecte* c,
                                              std::int64_t demande_id, const std::string& motif_annulation);

struct ResultatJustificatif {
  enum Refus { aucun, introuvable, interdit, verrouillee, sans_fichier, format_refuse, trop_lourd, trop_nombreux };
  Refus refus = aucun;
  std::int64_t demande_id = 0;  // the request the file belongs to
};
// The bounds of a request's supporting files.
inline constexpr std::size_t TAILLE_MAX_JUSTIFICATIF = 5 * 1024 * 1024;
inline constexpr long long NOMBRE_MAX_JUSTIFICATIFS = 5;
// A PDF, PNG or JPEG whose bytes are what its extension says, at most
// TAILLE_MAX_JUSTIFICATIF bytes and NOMBRE_MAX_JUSTIFICATIFS per request, stored
// under a name of its own; the file goes when the row cannot be committed.
ResultatJustificatif ajouter_justificatif_conge(db::Session& s, const CompteConnecte* c,
                                                std::int64_t demande_id, const std::string& nom_fichier,
                                                const std::string& contenu);
// The owner removes a file of the request while it may still change; its stored file goes after the commit.
ResultatJustificatif supprimer_justificatif_conge(db::Session& s, const CompteConnecte* c,
                                                  std::int64_t demande_id, std::int64_t attachment_id);
struct JustificatifLu {
  enum Refus { aucun, introuvable, interdit };
  Refus refus = aucun;
  std::string nom_fichier, contenu;
};
// For the owner, whoever decides the request and the payroll preparer.
JustificatifLu lire_justificatif_conge(db::Session& s, const CompteConnecte* c, std::int64_t attachment_id);

// After the commit: a failure is logged and the action stays stored.
void notifier_soumission_conge(db::Session& s, const LeaveRequest& demande);
void notifier_demande_annulation_conge(db::Session& s, const LeaveRequest& demande);

// ---------------------------------------------------------------- decisions
struct ResultatDecisionConge {
  enum Refus {
    aucun,
    introuvable,
    interdit,
    pas_en_attente,
    pas_d_annulation,
    solde_insuffisant,
    commentaire_requis,
    periode_cloturee
  };
  Refus refus = aucun;
  std::string employe;    // the request's employee
  double solde = 0.0;     // solde_insuffisant: the days available
  double demandes = 0.0;  //   and those asked
};
// Neither the request's own employee nor anyone without the right decides.
// An accruing type consumes its days; with fewer available than asked the
// justification is required and kept with the decision.
ResultatDecisionConge approuver_demande_conge(db::Session& s, const CompteConnecte* c,
                                              std::int64_t demande_id,
                                              const std::string& justification_solde);
ResultatDecisionConge rejeter_demande_conge(db::Session& s, const CompteConnecte* c, std::int64_t demande_id,
                                            const std::string& commentaire);
// The days come back to the balance; refused once a closed pay period covers the request.
ResultatDecisionConge approuver_annulation_conge(db::Session& s, const CompteConnecte* c,
                                                 std::int64_t demande_id, const std::string& commentaire);
// The request stays approved, its decision time kept.
ResultatDecisionConge rejeter_annulation_conge(db::Session& s, const CompteConnecte* c,
                                               std::int64_t demande_id, const std::string& commentaire);

}  // namespace solvenar
