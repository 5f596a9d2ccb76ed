#include "accounts/comptes_records.h"

#include <sodium.h>

#include <stdexcept>

#include "core/crypto.h"

namespace solvenar {

SOLVENAR_TABLE(User, "users", SOLVENAR_USER)
SOLVENAR_TABLE(PasswordResetToken, "password_reset_tokens", SOLVENAR_PASSWORD_RESET_TOKEN)
SOLVENAR_TABLE(SessionTerminee, "sessions_terminees", SOLVENAR_SESSION_TERMINEE)
SOLVENAR_TABLE(RoleModulePermission, "role_module_permissions", SOLVENAR_ROLE_MODULE_PERMISSION,
               db::contrainte_unique("uq_role_module_permission", {"role", "module"}))

// Argon2id with libsodium's interactive limits: slow enough against guessing,
// quick enough for a sign-in.
std::string hacher_mot_de_passe(const std::string& mot_de_passe) {
  static const bool pret = sodium_init() >= 0;
  if (!pret) throw std::runtime_error("libsodium indisponible");
  char hache[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hache, mot_de_passe.data(), mot_de_passe.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("mémoire insuffisante pour hacher le mot de passe");
  return hache;
}

void User::set_password(const std::string& mot_de_passe) {
  password_hash = hacher_mot_de_passe(mot_de_passe);
}

bool User::check_password(const std::string& mot_de_passe) const {
  if (password_hash.empty()) return false;
  return crypto_pwhash_str_verify(password_hash.c_str(), mot_de_passe.data(), mot_de_passe.size()) == 0;
}

bool verifier_sans_compte(const std::string& mot_de_passe) {
  static const User factice = [] {
    User u;
    u.set_password(crypto::hex(crypto::octets_aleatoires(16)));
    return u;
  }();
  factice.check_password(mot_de_passe);
  return false;
}

void User::renouveler_jeton_session() {
  jeton_session = crypto::hex(crypto::octets_aleatoires(16));
}

}  // namespace solvenar
