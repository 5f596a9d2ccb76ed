/*
 * Holds the rules for creating, changing, deactivating, deleting and resetting accounts, for
 * making employees' Timesheet accounts, and for querying the audit log. The operations on an
 * existing or new account run their checks first and return a refusal before writing; "aucun"
 * means the change is done and logged. Nothing here commits: the caller does, and sends the access
 * e-mails afterwards, since their links rely on tokens written in the same transaction. Two
 * concerns recur in the checks: an administrator must remain, and accounts with a sensitive role
 * are reserved to administrators.
 */
#include "accounts/utilisateurs.h"

#include "accounts/auth.h"
#include "accounts/comptes.h"
#include "core/audit.h"
#include "core/chiffre.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/db_schema.h"
#include "core/email.h"
#include "core/http.h"
#include "core/log.h"

namespace solvenar {

namespace {
// Sign-in rows do not make an account used.
constexpr const char* ACTIONS_DE_CONNEXION = "('connexion', 'connexion_echouee')";

// The employees table may be absent from the database. Both readers below ask first and then
// return nothing, where their query would fail.
bool employees_existe(db::Session& s) {
  return db::tables_existantes(s).count("employees") > 0;
}

// Counts the administrators other than sauf, so 0 means that account is the last one. With
// actifs_seulement, those who are deactivated don't count.
long long admins(db::Session& s, bool actifs_seulement, std::int64_t sauf) {
  auto q = s.query<User>().where("role = ? AND id <> ?", {ROLE_ADMIN_VALIDATEUR, sauf});
  if (actifs_seulement) q.where("actif = ?", {true});
  return q.count();
}

bool est_admin(const CompteConnecte& c) {
  return c.role == ROLE_ADMIN_VALIDATEUR;
}

// Expects sql to select id, prenom_nom and matricule in that order, with the e-mail as an optional
// fourth column, and to have no ORDER BY of its own, as one is added here.
std::vector<EmployeSansCompte> lire_employes(db::Session& s, const std::string& sql,
                                             const std::vector<db::Param>& p) {
  std::vector<EmployeSansCompte> r;
  for (auto& l : s.lignes(sql + " ORDER BY prenom_nom", p)) {
    std::optional<std::string> email;
    // The address is stored encrypted. An empty or unreadable one leaves the employee without an
    // e-mail instead of failing the whole list.
    if (l.size() > 3) {
      TexteChiffre e;
      db::Conv<TexteChiffre>::depuis(e, l[3], db::chiffre());
      if (!e.vide() && !e.illisible()) email = e.valeur();
    }
    r.push_back({l[0].en_entier(), l[1].en_texte(), l[2].en_texte(), std::move(email)});
  }
  return r;
}

// Prepares the message without sending it. The reset token is written in the session, so the link
// works only once the caller has committed. The account is looked up again by name because its
// creation returns just the name and password.
std::optional<AccesTimesheet> preparer_acces(db::Session& s, const Organisation& org,
                                             const EmployeSansCompte& e, const std::string& identifiant) {
  if (!e.email || !_email_pret(org)) return std::nullopt;
  auto u = s.query<User>().where("username = ?", {identifiant}).first();
  if (!u) return std::nullopt;
  std::string jeton = creer_lien_reinitialisation(s, u->id);
  return AccesTimesheet{*e.email, e.prenom_nom, identifiant,
                        adresse_absolue(url_for("reinitialiser_mdp_par_token", {{"token", jeton}}))};
}
}  // namespace

bool role_sensible(const std::string& role) {
  return role == ROLE_ADMIN_VALIDATEUR || role == ROLE_SUPER_VIEW;
}

// Returns the accounts with at least one audit row other than a sign-in. An account whose rows are
// all "connexion" is not in the set and can be deleted.
std::set<std::int64_t> comptes_utilises(db::Session& s) {
  std::set<std::int64_t> r;
  for (auto& l : s.lignes(std::string("SELECT DISTINCT user_id FROM audit_log WHERE user_id IS NOT NULL AND "
                                      "action NOT IN ") +
                          ACTIONS_DE_CONNEXION))
    r.insert(l[0].en_entier());
  return r;
}

// ---------------------------------------------------------------- administration

RefusUtilisateur creer_utilisateur(db::Session& s, const SaisieUtilisateur& saisie,
                                   const CompteConnecte& moi) {
  if (saisie.username.empty() || saisie.nom_complet.empty() || saisie.role.empty() || saisie.password.empty())
    return RefusUtilisateur::requis;
  if (s.query<User>().where("username = ?", {saisie.username}).count())
    return RefusUtilisateur::identifiant_pris;
  if (!role_connu(saisie.role)) return RefusUtilisateur::role_inconnu;
  if (role_sensible(saisie.role) && !est_admin(moi)) return RefusUtilisateur::role_reserve;
  User u;
  u.username = saisie.username;
  u.nom_complet = saisie.nom_complet;
  u.role = saisie.role;
  if (!saisie.email.empty()) u.email = saisie.email;
  // The administrator who typed this password knows it, so the holder must choose another.
  u.doit_changer_mdp = true;
  u.set_password(saisie.password);
  u.renouveler_jeton_session();
  s.insert(u);
  log_action(s, "creation_utilisateur", "user", saisie.username);
  return RefusUtilisateur::aucun;
}

RefusUtilisateur modifier_utilisateur(db::Session& s, User& u, const SaisieUtilisateur& saisie,
                                      const std::optional<std::string>& role_saisi,
                                      const CompteConnecte& moi) {
  if (saisie.username.empty()) return RefusUtilisateur::requis;
  if (s.query<User>().where("username = ? AND id <> ?", {saisie.username, u.id}).count())
    return RefusUtilisateur::identifiant_pris;
  // Taken before u is overwritten, so the log keeps the former name and role.
  std::string avant = "Avant : " + u.username + " / " + u.role;
  std::string role = u.role;
  // The role of a Timesheet account is fixed: one posted for it is ignored, not refused.
  if (u.role != ROLE_EMPLOYE_TIMESHEET && role_saisi) {
    role = *role_saisi;
    if (!role_connu(role)) return RefusUtilisateur::role_inconnu;
  }
  // A role change is reserved if either the old or the new role is sensitive, which covers
  // demotion as well as promotion. The else branch protects the name and address of a sensitive
  // account whose role stays the same. So a user who isn't an administrator gets role_reserve for
  // moving someone out of ROLE_SUPER_VIEW, and compte_reserve for just renaming them.
  if (role != u.role) {
    if (u.id == moi.id) return RefusUtilisateur::propre_role;
    if ((role_sensible(role) || role_sensible(u.role)) && !est_admin(moi))
      return RefusUtilisateur::role_reserve;
    if (u.role == ROLE_ADMIN_VALIDATEUR && u.actif && admins(s, true, u.id) == 0)
      return RefusUtilisateur::dernier_admin_actif;
  } else if (role_sensible(u.role) && !est_admin(moi)) {
    return RefusUtilisateur::compte_reserve;
  }
  u.username = saisie.username;
  u.nom_complet = saisie.nom_complet;
  // An emptied field clears the stored address; it is saved as NULL, not as empty text.
  u.email = saisie.email.empty() ? std::nullopt : std::optional<std::string>(saisie.email);
  u.role = role;
  s.update(u);
  log_action(s, "modification_utilisateur", "user", u.username, avant);
  return RefusUtilisateur::aucun;
}

RefusUtilisateur basculer_actif(db::Session& s, User& u, const CompteConnecte& moi) {
  if (u.id == moi.id) return RefusUtilisateur::propre_compte;
  // Applies to deactivation alone: reactivating an administrator can't reduce the number of active
  // ones.
  if (u.actif && u.role == ROLE_ADMIN_VALIDATEUR && admins(s, true, u.id) == 0)
    return RefusUtilisateur::dernier_admin_actif;
  if (role_sensible(u.role) && !est_admin(moi)) return RefusUtilisateur::compte_reserve;
  u.actif = !u.actif;
  u.renouveler_jeton_session();  // open sessions of the account end
  s.update(u);
  log_action(s, u.actif ? "reactivation_utilisateur" : "desactivation_utilisateur", "user", u.username);
  return RefusUtilisateur::aucun;
}

RefusUtilisateur supprimer_utilisateur(db::Session& s, const User& u, const CompteConnecte& moi) {
  if (u.id == moi.id) return RefusUtilisateur::propre_compte;
  // Counts inactive administrators too, so this check alone isn't enough. With one active and one
  // inactive administrator, deleting the active one passes here, as one other remains, and is
  // stopped by the next check, as no active one does.
  if (u.role == ROLE_ADMIN_VALIDATEUR && admins(s, false, u.id) == 0) return RefusUtilisateur::dernier_admin;
  // The deleted account must leave an administrator who can still sign in.
  if (u.role == ROLE_ADMIN_VALIDATEUR && u.actif && admins(s, true, u.id) == 0)
    return RefusUtilisateur::dernier_admin_actif;
  if (role_sensible(u.role) && !est_admin(moi)) return RefusUtilisateur::compte_reserve;
  if (comptes_utilises(s).count(u.id)) return RefusUtilisateur::compte_utilise;
  log_action(s, "suppression_utilisateur", "user", u.username);
  // Its sign-in rows stay readable under the name; nothing else points at it.
  s.execute("UPDATE audit_log SET user_id = NULL WHERE user_id = ?", {u.id});
  // Rows that belong to the account are deleted, while the organisation's settings just lose their
  // reference. All of this comes before the account's own row is removed, so no reference to a
  // missing account is left.
  s.execute("DELETE FROM password_reset_tokens WHERE user_id = ?", {u.id});
  s.execute("DELETE FROM cle_idempotence WHERE user_id = ?", {u.id});
  // Column names can't be bound as parameters, so they are joined from this fixed list; the id is
  // bound.
  for (const char* c : {"chef_securite_user_id", "autorite_finale_user_id", "responsable_formation_user_id"})
    s.execute(std::string("UPDATE organisation SET ") + c + " = NULL WHERE " + c + " = ?", {u.id});
  s.remove(u);
  return RefusUtilisateur::aucun;
}

RefusUtilisateur reinitialiser_mot_de_passe(db::Session& s, User& u, const CompteConnecte& moi,
                                            std::string& mdp) {
  // A reset ends the account's sessions and forces a change from a password
  // only shown on the next page: done on oneself, it would lock the account out.
  if (u.id == moi.id) return RefusUtilisateur::propre_compte;
  if (role_sensible(u.role) && !est_admin(moi)) return RefusUtilisateur::compte_reserve;
  mdp = mot_de_passe_temporaire();
  u.set_password(mdp);
  u.doit_changer_mdp = true;
  // The failure count and the lock are cleared as well, or a locked-out user couldn't sign in with
  // the new password yet.
  u.tentatives_echouees = 0;
  u.verrouille_jusqu_a.reset();
  u.renouveler_jeton_session();
  s.update(u);
  // Links requested earlier and not yet used are marked as used, so none of them can replace the
  // password just set.
  s.execute("UPDATE password_reset_tokens SET utilise_le = ? WHERE user_id = ? AND utilise_le IS NULL",
            {maintenant_utc(), u.id});
  log_action(s, "reinitialisation_mot_de_passe", "user", u.username);
  return RefusUtilisateur::aucun;
}

// ---------------------------------------------------------------- self-service accounts

// The access e-mail carries the sign-in name and a single-use link, never the password.
void envoyer_acces(const Organisation& org, const AccesTimesheet& a) {
  std::string corps =
      "Bonjour " + a.prenom_nom +
      ",\n\nUn compte vous permettant de saisir votre timesheet mensuel a été créé.\n\nIdentifiant : " +
      a.identifiant + "\nChoisissez votre mot de passe par ce lien (valable 60 minutes) : " + a.lien;
  // The account is already stored when this runs, so a failed sending is logged and not passed on:
  // the caller can still finish its page.
  try {
    _envoyer_email_simple(org, a.destinataire, "Votre accès Timesheet", corps);
  } catch (const std::exception& e) {
    journal::app().warn("Envoi de l'accès Timesheet à {} impossible : {}", a.destinataire, e.what());
  }
}

std::vector<EmployeSansCompte> employes_sans_compte(db::Session& s, bool avec_email) {
  if (!employees_existe(s)) return {};
  // The subquery must leave out NULL: with a single NULL in its list, NOT IN is true for no row
  // and no employee would be returned. The e-mail is selected on request, which spares the
  // decryption when the list is only displayed.
  return lire_employes(s,
                       std::string("SELECT id, prenom_nom, matricule") + (avec_email ? ", email" : "") +
                           " FROM employees WHERE id NOT IN (SELECT employee_id FROM users WHERE employee_id "
                           "IS NOT NULL)",
                       {});
}

// Doesn't check whether the employee already has an account; creer_compte_timesheet_employe finds
// that out and returns nothing.
std::optional<EmployeSansCompte> employe_pour_compte(db::Session& s, std::int64_t employee_id) {
  if (!employees_existe(s)) return std::nullopt;
  auto l =
      lire_employes(s, "SELECT id, prenom_nom, matricule, email FROM employees WHERE id = ?", {employee_id});
  if (l.empty()) return std::nullopt;
  return l[0];
}

std::optional<CompteTimesheetCree> creer_compte_timesheet_employe(db::Session& s, const Organisation& org,
                                                                  const EmployeSansCompte& e) {
  auto cree = _creer_compte_timesheet(s, e.id, e.prenom_nom, e.matricule);
  if (!cree) return std::nullopt;
  log_action(s, "creation_utilisateur", "user", cree->first, "Compte Timesheet pour " + e.prenom_nom);
  // Carries the password in clear, as the caller has to show it and it can't be read back from the
  // account.
  return CompteTimesheetCree{cree->first, cree->second, preparer_acces(s, org, e, cree->first)};
}

ComptesGeneres generer_comptes_timesheet(db::Session& s, const Organisation& org,
                                         const std::vector<EmployeSansCompte>& employes) {
  ComptesGeneres r;
  // Every password hashed before the first account is written: the write
  // transaction then lasts the inserts only.
  std::vector<MotDePassePrepare> mdp;
  mdp.reserve(employes.size());
  for (std::size_t i = 0; i < employes.size(); ++i) mdp.push_back(preparer_mot_de_passe_temporaire());
  for (std::size_t i = 0; i < employes.size(); ++i) {
    const auto& e = employes[i];
    // mdp[i] belongs to employes[i]. An employee who turns out to have an account is skipped along
    // with the password prepared for them, so the two lists stay in step.
    auto cree = _creer_compte_timesheet(s, e.id, e.prenom_nom, e.matricule, mdp[i]);
    if (!cree) continue;
    r.comptes.push_back({e.prenom_nom, e.matricule, cree->first, cree->second});
    if (auto a = preparer_acces(s, org, e, cree->first)) r.acces.push_back(*a);
  }
  // One log row covers the whole batch and gives the number of accounts made, which may be lower
  // than the number of employees passed in.
  log_action(s, "creation_utilisateur_masse", "user", "",
             std::to_string(r.comptes.size()) + " comptes Timesheet générés depuis l'onglet Utilisateurs");
  return r;
}

// ---------------------------------------------------------------- audit log

db::Requete<AuditLog> requete_journal(db::Session& s, const FiltresJournal& f) {
  auto requete = s.query<AuditLog>();
  if (!f.utilisateur.empty()) requete.where("username = ?", {f.utilisateur});
  if (!f.action.empty()) requete.where("action = ?", {f.action});
  if (!f.entite.empty()) requete.where("entite = ?", {f.entite});
  // A date that is empty or can't be read adds no condition, so the log stays open on that side.
  if (auto d = lire_date_iso(f.date_debut))
    requete.where("horodatage >= ?", {Horodatage(std::chrono::sys_days(*d))});
  // The end day is included: 2024-03-31 becomes "before 2024-04-01 00:00", which keeps entries
  // made late on the 31st.
  if (auto d = lire_date_iso(f.date_fin))
    requete.where("horodatage < ?", {Horodatage(std::chrono::sys_days(*d) + std::chrono::days(1))});
  if (!f.q.empty()) {
    std::string motif = "%" + f.q + "%";
    requete.where(
        "LOWER(username) LIKE LOWER(?) OR LOWER(action) LIKE LOWER(?) OR LOWER(entite) LIKE LOWER(?) OR "
        "LOWER(entite_id) LIKE LOWER(?) OR LOWER(details) LIKE LOWER(?)",
        {motif, motif, motif, motif, motif});
  }
  // The id settles the order of entries with the same time; without it, a row could appear on two
  // pages or on none.
  requete.order_by("horodatage DESC, id DESC");
  return requete;
}

// Lists the distinct values of one column for the filters, without NULL or empty text. colonne is
// joined into the SQL as it stands, so callers must pass a fixed column name.
std::vector<std::string> valeurs_journal(db::Session& s, const std::string& colonne) {
  std::vector<std::string> r;
  for (auto& l : s.lignes("SELECT DISTINCT " + colonne + " FROM audit_log WHERE " + colonne +
                          " IS NOT NULL AND " + colonne + " <> '' ORDER BY " + colonne))
    r.push_back(l[0].en_texte());
  return r;
}

}  // namespace solvenar
