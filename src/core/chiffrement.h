// Encrypted columns: values at rest are Fernet tokens (AES-128-CBC + HMAC-SHA256,
// URL-safe base64) under the organisation's master key, kept outside the database.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chiffre.h"

namespace solvenar::chiffrement {

inline constexpr std::string_view MARQUEUR_ILLISIBLE = MARQUEUR_DECHIFFREMENT_IMPOSSIBLE;

// Installs a key given as 44 characters of URL-safe base64; throws when invalid.
void definir_cle(std::string_view cle_base64);
bool cle_chargee();
// SHA-256 (hex) of the key, kept in the database to recognise its key.
std::string empreinte_cle();

// A new random key, as its 44-character text.
std::string generer_cle();

// Encrypts bytes into a token (random IV, current time).
std::string chiffrer(std::string_view clair);
// Decrypts a token; false when it is not a valid token of this key (nothing logged).
bool dechiffrer(std::string_view jeton, std::string& clair);

// Logs the one critical line of a value that could not be decrypted.
void signaler_echec();

// Column conversions. Empty or absent text is stored as NULL.
std::optional<std::string> encrypt_str(std::optional<std::string_view> valeur);
// The marker text (with one critical log line) for a token that does not decrypt.
std::optional<std::string> decrypt_str(std::optional<std::string_view> jeton);
std::optional<std::string> encrypt_float(std::optional<double> valeur);
// 0.0 for none, an undecryptable token or a text that is not a number.
double decrypt_float(std::optional<std::string_view> jeton);
// decrypt_float of many tokens (none: 0.0), spread over a few threads for long lists.
std::vector<double> decrypt_floats(const std::vector<std::optional<std::string>>& jetons);

// Reads a float written by any implementation: digits, point, exponent, "nan"/"inf" refused.
std::optional<double> lire_float(std::string_view texte);

}  // namespace solvenar::chiffrement
