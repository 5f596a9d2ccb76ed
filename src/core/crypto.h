// Small cryptographic and encoding helpers over OpenSSL and libsodium.
#pragma once
#include <string>
#include <string_view>

namespace solvenar::crypto {

// Bytes from the operating system's cryptographic random source.
std::string octets_aleatoires(std::size_t n);

std::string hex(std::string_view octets);
std::string sha256(std::string_view donnees);  // raw 32 bytes
std::string hmac_sha256(std::string_view cle, std::string_view donnees);  // raw 32 bytes

std::string base64(std::string_view octets);
std::string base64url(std::string_view octets, bool avec_remplissage = false);
// Both alphabets, padding optional; nullopt-like empty + false on bad input.
bool base64_decoder(std::string_view texte, std::string& sortie);

// Comparison whose duration does not depend on where the texts differ.
bool egal_temps_constant(std::string_view a, std::string_view b);

}  // namespace solvenar::crypto
