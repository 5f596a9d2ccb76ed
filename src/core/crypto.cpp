/*
 * Wraps OpenSSL's random source and libsodium's hashing and comparison, and converts octets to
 * hexadecimal and base64 by hand. Binary results are std::string objects holding raw octets, zeros
 * included, so they need hex or base64 wherever text is expected. Both base64 forms share one
 * encoder, differing in alphabet and padding, while the decoder accepts either alphabet through a
 * table built at compile time.
 */
#include "core/crypto.h"

#include <openssl/rand.h>
#include <sodium.h>

#include <stdexcept>

namespace solvenar::crypto {

std::string octets_aleatoires(std::size_t n) {
  std::string s(n, '\0');
  // RAND_bytes returns 1 on success; anything else throws, so a buffer that was not filled with
  // random octets is never returned.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("source aléatoire indisponible");
  return s;
}

std::string hex(std::string_view octets) {
  static const char* chiffres = "0123456789abcdef";
  std::string s;
  s.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    // High half first: 0xAF gives 10 then 15, written "af".
    s.push_back(chiffres[c >> 4]);
    s.push_back(chiffres[c & 15]);
  }
  return s;
}

// libsodium's SHA-256 and HMAC-SHA256: every request signs and checks its
// cookie, and OpenSSL 3 looks the algorithm up again at each one-shot call.
std::string sha256(std::string_view donnees) {
  std::string s(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(s.data()),
                     reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size());
  return s;
}

std::string hmac_sha256(std::string_view cle, std::string_view donnees) {
  crypto_auth_hmacsha256_state etat;
  std::string s(crypto_auth_hmacsha256_BYTES, '\0');
  // The init/update/final form takes a key of any length, where libsodium's one-shot call expects
  // exactly 32 octets.
  crypto_auth_hmacsha256_init(&etat, reinterpret_cast<const unsigned char*>(cle.data()), cle.size());
  crypto_auth_hmacsha256_update(&etat, reinterpret_cast<const unsigned char*>(donnees.data()),
                                donnees.size());
  crypto_auth_hmacsha256_final(&etat, reinterpret_cast<unsigned char*>(s.data()));
  // The state derives from the key. Unlike a plain memset, sodium_memzero is not optimised away.
  sodium_memzero(&etat, sizeof etat);
  return s;
}

namespace {
std::string encoder(std::string_view octets, const char* alphabet, bool remplissage) {
  std::size_t n = octets.size();
  // Sized for whole groups and prefilled with "=", so the tail writes only its own characters.
  // Four octets give (4 + 2) / 3 * 4 = 8 places: six are written and two stay "=", or are cut off
  // when padding is not wanted.
  std::string s((n + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(octets.data());
  char* out = s.data();
  std::size_t i = 0, o = 0;
  for (; i + 2 < n; i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = alphabet[(v >> 6) & 63];
    out[o++] = alphabet[v & 63];
  }
  std::size_t reste = n - i;
  if (reste == 1) {
    unsigned v = in[i] << 16;
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
  } else if (reste == 2) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8);
    out[o++] = alphabet[(v >> 18) & 63];
    out[o++] = alphabet[(v >> 12) & 63];
    out[o++] = alphabet[(v >> 6) & 63];
  }
  if (!remplissage) s.resize(o);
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

namespace {
// Value of each character in either alphabet, 64 for anything else.
struct TableBase64 {
  unsigned char v[256];
  constexpr TableBase64() : v{} {
    // Real values stop at 63, so 64 sets a bit none of them uses: the decoder ORs a group's values
    // and finds a bad character with one test.
    for (int i = 0; i < 256; ++i) v[i] = 64;
    for (int i = 0; i < 26; ++i) {
      v['A' + i] = static_cast<unsigned char>(i);
      v['a' + i] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<unsigned char>(52 + i);
    v['+'] = v['-'] = 62;
    v['/'] = v['_'] = 63;
  }
};
constexpr TableBase64 TABLE_BASE64;
}  // namespace

bool base64_decoder(std::string_view texte, std::string& sortie) {
  std::size_t fin = texte.size();
  while (fin > 0 && texte[fin - 1] == '=') --fin;
  // A single character left after the groups of four carries 6 bits, less than an octet, so no
  // encoding ends that way.
  if (texte.size() - fin > 2 || fin % 4 == 1) return false;
  // Seven characters give 7 / 4 * 3 + 2 = 5 octets. The resize comes before the characters are
  // checked, so the content means something only when the function returns true.
  sortie.resize(fin / 4 * 3 + (fin % 4 ? fin % 4 - 1 : 0));
  const auto* in = reinterpret_cast<const unsigned char*>(texte.data());
  auto* out = reinterpret_cast<unsigned char*>(sortie.data());
  const unsigned char* t = TABLE_BASE64.v;
  std::size_t i = 0, o = 0;
  for (; i + 4 <= fin; i += 4) {
    unsigned a = t[in[i]], b = t[in[i + 1]], c = t[in[i + 2]], d = t[in[i + 3]];
    if ((a | b | c | d) & 64) return false;
    unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    out[o++] = static_cast<unsigned char>(v >> 16);
    out[o++] = static_cast<unsigned char>(v >> 8);
    out[o++] = static_cast<unsigned char>(v);
  }
  std::size_t reste = fin - i;
  if (reste >= 2) {
    unsigned a = t[in[i]], b = t[in[i + 1]], c = reste == 3 ? t[in[i + 2]] : 0;
    if ((a | b | c) & 64) return false;
    // Two characters carry one octet and four spare bits, three carry two octets and two spare
    // bits. "QQ" decodes to "A", while "QR" sets a spare bit and is refused.
    unsigned v = (a << 18) | (b << 12) | (c << 6);
    out[o++] = static_cast<unsigned char>(v >> 16);
    // Unused low bits must be zero in a well-formed encoding.
    if (reste == 3) {
      out[o++] = static_cast<unsigned char>(v >> 8);
      if (v & 0xFF) return false;
    } else if (v & 0xFFFF) {
      return false;
    }
  }
  return true;
}

bool egal_temps_constant(std::string_view a, std::string_view b) {
  // Only contents of equal length are compared in constant time; a difference in length returns at
  // once.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace solvenar::crypto
