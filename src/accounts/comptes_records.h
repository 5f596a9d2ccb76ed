// Accounts: users, their password-reset links and the module levels of the
// configurable roles.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace solvenar {

#define SOLVENAR_USER(COL)                                                    \
  COL(std::int64_t, id, db::pk())                                             \
  COL(std::string, username, db::texte(80).non_nul().unique())                \
  COL(std::string, nom_complet, db::texte(150).non_nul())                     \
  COL(std::string, password_hash, db::texte(255).non_nul())                   \
  COL(std::string, role, db::texte(30).non_nul().defaut("lecture_seule"))     \
  COL(bool, actif, db::booleen().defaut(true))                                \
  COL(bool, doit_changer_mdp, db::booleen().defaut(true))                     \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())              \
  COL(int, tentatives_echouees, db::entier().defaut(0))                       \
  COL(std::optional<Horodatage>, verrouille_jusqu_a, db::horodatage())        \
  COL(std::optional<std::int64_t>, employee_id, db::fk("employees").unique()) \
  COL(std::optional<std::string>, email, db::texte(150))                      \
  COL(std::optional<std::string>, signature_filename, db::texte(255))         \
  COL(std::optional<std::string>, jeton_session, db::texte(64))
// jeton_session: drawn anew at every password change, reset, deactivation or
// deletion; a session cookie naming the account counts only with the current one.
struct User {
  SOLVENAR_COLONNES(User, SOLVENAR_USER)
  void set_password(const std::string& mot_de_passe);
  void set_password_hash(std::string hache) { password_hash = std::move(hache); }
  bool check_password(const std::string& mot_de_passe) const;
  void renouveler_jeton_session();
};

// The stored form of a password (argon2id). It takes tens of milliseconds and
// tens of megabytes: callers hash before their write transaction opens, so that
// no other writer waits for it.
std::string hacher_mot_de_passe(const std::string& mot_de_passe);

// The same work as checking a password against an account, for a name that has
// none: how long a sign-in takes tells nothing of which names exist. False.
bool verifier_sans_compte(const std::string& mot_de_passe);

#define SOLVENAR_PASSWORD_RESET_TOKEN(COL)                          \
  COL(std::int64_t, id, db::pk())                                   \
  COL(std::int64_t, user_id, db::fk("users").non_nul())             \
  COL(std::string, token, db::texte(64).non_nul().unique().index()) \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())    \
  COL(Horodatage, expire_le, db::horodatage().non_nul())            \
  COL(std::optional<Horodatage>, utilise_le, db::horodatage())
struct PasswordResetToken {
  SOLVENAR_COLONNES(PasswordResetToken, SOLVENAR_PASSWORD_RESET_TOKEN)
};

// A browser session ended by its sign-out: its cookie, if someone kept it, no
// longer signs in. Kept until that cookie would have expired anyway.
#define SOLVENAR_SESSION_TERMINEE(COL)                                    \
  COL(std::int64_t, id, db::pk())                                         \
  COL(std::string, identifiant, db::texte(64).non_nul().unique().index()) \
  COL(Horodatage, expire_le, db::horodatage().non_nul())
struct SessionTerminee {
  SOLVENAR_COLONNES(SessionTerminee, SOLVENAR_SESSION_TERMINEE)
};

#define SOLVENAR_ROLE_MODULE_PERMISSION(COL)        \
  COL(std::int64_t, id, db::pk())                   \
  COL(std::string, role, db::texte(30).non_nul())   \
  COL(std::string, module, db::texte(40).non_nul()) \
  COL(std::string, niveau, db::texte(20).non_nul().defaut("aucun"))
struct RoleModulePermission {
  SOLVENAR_COLONNES(RoleModulePermission, SOLVENAR_ROLE_MODULE_PERMISSION)
};

}  // namespace solvenar
