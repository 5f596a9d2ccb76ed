#include "core/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <stdexcept>

namespace solvenar::crypto {

std::string octets_aleatoires(std::size_t n) {
  std::string s(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("source aléatoire indisponible");
  return s;
}

std::string hex(std::string_view octets) {
  static const char* chiffres = "0123456789abcdef";
  std::string s;
  s.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    s.push_back(chiffres[c >> 4]);
    s.push_back(chiffres[c & 15]);
  }
  return s;
}

std::string sha256(std::string_view donnees) {
  std::string s(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size(),
         reinterpret_cast<unsigned char*>(s.data()));
  return s;
}

std::string hmac_sha256(std::string_view cle, std::string_view donnees) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), cle.data(), static_cast<int>(cle.size()),
       reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

namespace {
std::string encoder(std::string_view octets, const char* alphabet, bool remplissage) {
  std::string s;
  s.reserve((octets.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(octets[k]); };
  for (; i + 2 < octets.size(); i += 3) {
    unsigned v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
    s.push_back(alphabet[(v >> 18) & 63]);
    s.push_back(alphabet[(v >> 12) & 63]);
    s.push_back(alphabet[(v >> 6) & 63]);
    s.push_back(alphabet[v & 63]);
  }
  std::size_t reste = octets.size() - i;
  if (reste == 1) {
    unsigned v = u(i) << 16;
    s.push_back(alphabet[(v >> 18) & 63]);
    s.push_back(alphabet[(v >> 12) & 63]);
    if (remplissage) s += "==";
  } else if (reste == 2) {
    unsigned v = (u(i) << 16) | (u(i + 1) << 8);
    s.push_back(alphabet[(v >> 18) & 63]);
    s.push_back(alphabet[(v >> 12) & 63]);
    s.push_back(alphabet[(v >> 6) & 63]);
    if (remplissage) s += "=";
  }
  return s;
}
}  // namespace

std::string base64(std::string_view octets) {
  return encoder(octets, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url(std::string_view octets, bool avec_remplissage) {
  return encoder(octets, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                 avec_remplissage);
}

bool base64_decoder(std::string_view texte, std::string& sortie) {
  sortie.clear();
  sortie.reserve(texte.size() * 3 / 4);
  unsigned v = 0;
  int bits = 0;
  std::size_t fin = texte.size();
  while (fin > 0 && texte[fin - 1] == '=') --fin;
  if (texte.size() - fin > 2) return false;
  for (std::size_t i = 0; i < fin; ++i) {
    char c = texte[i];
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+' || c == '-') d = 62;
    else if (c == '/' || c == '_') d = 63;
    else return false;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      sortie.push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero padding of a well-formed encoding.
  if (bits >= 6) return false;
  return (v & ((1u << bits) - 1)) == 0;
}

bool egal_temps_constant(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace solvenar::crypto
