// The administration of accounts: creation, change, activation, deletion of
// the accounts that never acted, password reset, the employees' self-service
// accounts and their access e-mail, the audit log's filters. A change adds its
// rows and its audit row to the session and never commits; a refusal writes
// nothing and says why by a code. The pages (routes_users) turn codes into
// messages.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts/comptes_records.h"
#include "core/db.h"
#include "core/noyau_records.h"

namespace solvenar {
struct CompteConnecte;

// The roles the account rules name.
inline constexpr const char* ROLE_ADMIN_VALIDATEUR = "admin_validateur";
inline constexpr const char* ROLE_SUPER_VIEW = "super_view";
inline constexpr const char* ROLE_EMPLOYE_TIMESHEET = "employe_timesheet";
inline constexpr const char* ROLE_LECTURE_SEULE = "lecture_seule";

// The two roles that see everything: only an administrator hands them out or
// changes an account holding one.
bool role_sensible(const std::string& role);

// Accounts that acted in the application beyond signing in: they are kept.
std::set<std::int64_t> comptes_utilises(db::Session& s);

// ---------------------------------------------------------------- administration
enum class RefusUtilisateur {
  aucun,
  requis,
  identifiant_pris,
  role_inconnu,
  role_reserve,         // a role only an administrator hands out
  compte_reserve,       // an account only an administrator changes
  propre_role,          // one's own role
  propre_compte,        // one's own account
  dernier_admin,        // the last administrator
  dernier_admin_actif,  // the last active administrator
  compte_utilise,       // an account that acted: deactivated, never deleted
};

struct SaisieUtilisateur {
  std::string username, nom_complet, role, password, email;
};
// A new account that must change its password at its first sign-in.
RefusUtilisateur creer_utilisateur(db::Session& s, const SaisieUtilisateur& saisie,
                                   const CompteConnecte& moi);
// Name, full name, address and, unless a self-service account, the role
// (`role` none when not posted).
RefusUtilisateur modifier_utilisateur(db::Session& s, User& u, const SaisieUtilisateur& saisie,
                                      const std::optional<std::string>& role, const CompteConnecte& moi);
// Deactivates or reactivates; the account's open sessions end.
RefusUtilisateur basculer_actif(db::Session& s, User& u, const CompteConnecte& moi);
RefusUtilisateur supprimer_utilisateur(db::Session& s, const User& u, const CompteConnecte& moi);
// A temporary password in `mdp`, to change at the next sign-in; the account's
// sessions and reset links end.
RefusUtilisateur reinitialiser_mot_de_passe(db::Session& s, User& u, const CompteConnecte& moi,
                                            std::string& mdp);

// ---------------------------------------------------------------- self-service accounts
// Sends the access e-mail of new self-service accounts (failures ignored).
struct AccesTimesheet {
  std::string destinataire, prenom_nom, identifiant, lien;
};
void envoyer_acces(const Organisation& org, const AccesTimesheet& a);

struct EmployeSansCompte {
  std::int64_t id;
  std::string prenom_nom, matricule;
  std::optional<std::string> email;
};
// The employees without an account, by name; their e-mail address only when
// asked: a list of thousands decrypts none it does not show.
std::vector<EmployeSansCompte> employes_sans_compte(db::Session& s, bool avec_email = true);
// That employee, whether it has an account or not; none when unknown.
std::optional<EmployeSansCompte> employe_pour_compte(db::Session& s, std::int64_t employee_id);

struct CompteTimesheetCree {
  std::string identifiant, mot_de_passe;
  std::optional<AccesTimesheet> acces;  // when the employee has an address and e-mail is set up
};
// The employee's self-service account; none when one is linked already.
std::optional<CompteTimesheetCree> creer_compte_timesheet_employe(db::Session& s, const Organisation& org,
                                                                  const EmployeSansCompte& e);
// One account for each employee listed, one audit row for all.
struct CompteGenere {
  std::string prenom_nom, matricule, identifiant, mot_de_passe;
};
struct ComptesGeneres {
  std::vector<CompteGenere> comptes;
  std::vector<AccesTimesheet> acces;
};
ComptesGeneres generer_comptes_timesheet(db::Session& s, const Organisation& org,
                                         const std::vector<EmployeSansCompte>& employes);

// ---------------------------------------------------------------- audit log
struct FiltresJournal {
  std::string q, utilisateur, action, entite, date_debut, date_fin;
};
// The audit rows the filters keep, newest first.
db::Requete<AuditLog> requete_journal(db::Session& s, const FiltresJournal& f);
// The values a column of the audit log holds, for its filter.
std::vector<std::string> valeurs_journal(db::Session& s, const std::string& colonne);

}  // namespace solvenar
