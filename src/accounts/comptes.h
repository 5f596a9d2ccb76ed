// Sign-in names and temporary passwords of accounts made by the program.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace solvenar {
struct User;
namespace db {
class Session;
}

// NFKD, accents dropped, lower case, trimmed, only a-z 0-9 and "-" kept.
std::string _normaliser_login(const std::string& texte);
// "a.traore" for "Awa Traoré"; "emp" + matricule when nothing usable remains.
std::string _generer_login_timesheet(const std::string& prenom_nom, const std::string& matricule);
// base, base-2, base-3 ... the first name no other account uses.
std::string _resoudre_login_disponible(db::Session& s, const std::string& base,
                                       std::optional<std::int64_t> exclure_user_id = std::nullopt);
// 12 characters from 9 random bytes (URL-safe base64).
std::string mot_de_passe_temporaire();
// A temporary password with its stored form, made before the write transaction
// that stores it (hashing is slow).
struct MotDePassePrepare {
  std::string clair, hache;
};
MotDePassePrepare preparer_mot_de_passe_temporaire();
// Adds the self-service account of an employee to the session (no commit);
// nothing when one is already linked to the employee. Without `prepare`, the
// password is drawn and hashed here, inside the caller's transaction.
std::optional<std::pair<std::string, std::string>> _creer_compte_timesheet(
    db::Session& s, std::int64_t employee_id, const std::string& prenom_nom, const std::string& matricule,
    const std::optional<MotDePassePrepare>& prepare = std::nullopt);
// The address for a reset link: the account's own, else its employee's.
std::optional<std::string> _email_utilisateur(db::Session& s, const User& u);
// An employee's address; none when empty or unreadable.
std::optional<std::string> _email_employe(db::Session& s, std::int64_t employee_id);

// A reset link for the account: stores the digest of a fresh token text valid
// 60 minutes and returns the text (43 characters).
std::string creer_lien_reinitialisation(db::Session& s, std::int64_t user_id);
// The user's stored signature image, or none (no user, no name, no file).
std::optional<std::string> _signature_bytes(const User* user);
// The absolute address of a page for links sent by e-mail: the configured
// public address, else the server's own listening address.
std::string adresse_absolue(const std::string& chemin);

}  // namespace solvenar
