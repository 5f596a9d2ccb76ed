/*
 * Encrypts sensitive values into Fernet tokens: a version byte 0x80, an 8-byte time stamp, a
 * 16-byte IV, the AES-128-CBC ciphertext and an HMAC-SHA256 of all that precedes, in URL-safe
 * base64. definir_cle must run first; without a key, encrypting throws std::logic_error. Each
 * thread keeps contexts already keyed and prepares them again when generation_cle shows that the
 * key has changed. chiffrer and dechiffrer work on plain text, and the optional and float
 * functions above them map absent or unreadable values to NULL, a marker or 0.0.
 */
#include "core/chiffrement.h"

#include <algorithm>
#include <atomic>
#include <thread>

// The low-level SHA-256 calls let the HMAC's inner and outer states be computed
// once per key and copied per token, several times faster than a MAC context.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/commun/nombres.h"
#include "core/crypto.h"
#include "core/decimal.h"
#include "core/log.h"

namespace solvenar::chiffrement {

namespace {

struct Cle {
  std::string signature;     // 16 bytes
  std::string chiffrement;   // 16 bytes
  std::string empreinte;
};
// Read and replaced only through std::atomic_load and std::atomic_store; the Cle it points to does
// not change once published.
std::shared_ptr<const Cle> cle_courante;
// Bumped after each key change: a thread whose contexts are of the current
// generation skips the shared pointer's load, which takes a global lock.
std::atomic<std::uint64_t> generation_cle{0};

// Fetched once: implicit fetches on every call cost more than the work itself.
EVP_CIPHER* aes() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  return c;
}

// Per-thread contexts keyed once, then reused for every token.
struct Contextes {
  const Cle* cle = nullptr;
  EVP_CIPHER_CTX* dechiffrement = nullptr;
  EVP_CIPHER_CTX* chiffrement = nullptr;
  SHA256_CTX interieur{}, exterieur{};  // HMAC states after the padded key
  ~Contextes() { liberer(); }
  void liberer() {
    EVP_CIPHER_CTX_free(dechiffrement);
    EVP_CIPHER_CTX_free(chiffrement);
    dechiffrement = chiffrement = nullptr;
  }
  // The AES key schedules and HMAC states are computed here; later init calls pass only an IV and
  // keep the key. A key is recognised by its address, so k must stay alive as long as the contexts
  // serve it.
  void preparer(const Cle& k) {
    if (cle == &k) return;
    liberer();
    auto uc = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    dechiffrement = EVP_CIPHER_CTX_new();
    chiffrement = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex2(dechiffrement, aes(), uc(k.chiffrement), nullptr, nullptr);
    EVP_EncryptInit_ex2(chiffrement, aes(), uc(k.chiffrement), nullptr, nullptr);
    unsigned char ipad[64], opad[64];
    for (int i = 0; i < 64; ++i) {
      // The 16-byte key is padded with zeros to SHA-256's 64-byte block, so bytes 16 to 63 of the
      // pads are plain 0x36 and 0x5c.
      unsigned char b = i < static_cast<int>(k.signature.size()) ? static_cast<unsigned char>(k.signature[i]) : 0;
      ipad[i] = b ^ 0x36;
      opad[i] = b ^ 0x5c;
    }
    SHA256_Init(&interieur);
    SHA256_Update(&interieur, ipad, 64);
    SHA256_Init(&exterieur);
    SHA256_Update(&exterieur, opad, 64);
    cle = &k;
  }
};

const Cle& cle() {
  auto k = std::atomic_load(&cle_courante);
  if (!k) throw std::logic_error("clé de chiffrement non chargée");
  return *k;
}

Contextes& contextes() {
  thread_local Contextes c;
  // The key object lives for the process once set; keep a reference alive.
  thread_local std::shared_ptr<const Cle> tenue;
  thread_local std::uint64_t generation = 0;
  // Read before the key: if a change slips in between, the thread holds the new key under the old
  // number and merely checks again next time.
  const std::uint64_t g = generation_cle.load(std::memory_order_acquire);
  // Generation 0 means that no key has been announced yet; without this test a new thread would
  // take its unkeyed contexts as current.
  if (g != 0 && g == generation) return c;
  auto k = std::atomic_load(&cle_courante);
  if (!k) throw std::logic_error("clé de chiffrement non chargée");
  if (tenue != k) tenue = k;
  c.preparer(*k);
  generation = g;
  return c;
}

std::string hmac(Contextes& c, const unsigned char* donnees, std::size_t n) {
  unsigned char h[32], out[32];
  SHA256_CTX x = c.interieur;
  SHA256_Update(&x, donnees, n);
  SHA256_Final(h, &x);
  x = c.exterieur;
  SHA256_Update(&x, h, 32);
  SHA256_Final(out, &x);
  return std::string(reinterpret_cast<char*>(out), 32);
}

// Initialisation vectors drawn from the system's generator in batches.
std::string iv_aleatoire() {
  thread_local unsigned char reserve[4096];
  thread_local std::size_t pos = sizeof reserve;
  // pos starts at the end, so a thread's first call fills the reserve; each fill then serves 4096
  // / 16 = 256 tokens.
  if (pos + 16 > sizeof reserve) {
    if (RAND_bytes(reserve, sizeof reserve) != 1) throw std::runtime_error("source aléatoire indisponible");
    pos = 0;
  }
  std::string iv(reinterpret_cast<char*>(reserve + pos), 16);
  pos += 16;
  return iv;
}

}  // namespace

void signaler_echec() {
  static auto l = journal::logger("velmarosine.crypto");
  l->critical(
      "Echec de dechiffrement d'un champ sensible (cle differente ou donnee corrompue/tronquee) - valeur "
      "remplacee par un marqueur d'erreur, verifier secrets/master.key et l'integrite de la base.");
}

void definir_cle(std::string_view cle_base64) {
  std::string brut;
  // The key is URL-safe base64 with its padding: exactly 32 bytes.
  bool ok = cle_base64.size() == 44 && cle_base64.find_first_of("+/") == std::string_view::npos &&
            crypto::base64_decoder(cle_base64, brut) && brut.size() == 32;
  // Nothing is stored before this check, so a refused key leaves the current one in use.
  if (!ok) throw std::invalid_argument("Clé de chiffrement invalide (32 octets en base64 URL attendus).");
  auto k = std::make_shared<Cle>();
  k->signature = brut.substr(0, 16);
  k->chiffrement = brut.substr(16, 16);
  k->empreinte = crypto::hex(crypto::sha256(brut));
  std::atomic_store(&cle_courante, std::shared_ptr<const Cle>(k));
  // Comes after the store, so that a thread seeing the new number also sees the new key.
  generation_cle.fetch_add(1, std::memory_order_release);
}

bool cle_chargee() { return std::atomic_load(&cle_courante) != nullptr; }

std::string empreinte_cle() { return cle().empreinte; }

std::string generer_cle() { return crypto::base64url(crypto::octets_aleatoires(32), true); }

// The fresh IV makes two encryptions of the same text differ, so tokens cannot be compared to find
// equal values.
std::string chiffrer(std::string_view clair) {
  Contextes& c = contextes();
  std::string iv = iv_aleatoire();
  long long ts = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  std::string corps;
  corps.reserve(1 + 8 + 16 + clair.size() + 16 + 32);
  corps.push_back(static_cast<char>(0x80));
  for (int i = 7; i >= 0; --i) corps.push_back(static_cast<char>((ts >> (8 * i)) & 0xFF));
  corps += iv;
  std::size_t debut = corps.size();
  // CBC padding adds 1 to 16 bytes: 20 bytes of text become 32, 16 also become 32, and an empty
  // text becomes 16. The surplus is cut after the final call.
  corps.resize(debut + clair.size() + 16);
  auto* sortie = reinterpret_cast<unsigned char*>(corps.data() + debut);
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex2(c.chiffrement, nullptr, nullptr, reinterpret_cast<const unsigned char*>(iv.data()), nullptr);
  EVP_EncryptUpdate(c.chiffrement, sortie, &n1, reinterpret_cast<const unsigned char*>(clair.data()),
                    static_cast<int>(clair.size()));
  EVP_EncryptFinal_ex(c.chiffrement, sortie + n1, &n2);
  corps.resize(debut + static_cast<std::size_t>(n1 + n2));
  corps += hmac(c, reinterpret_cast<const unsigned char*>(corps.data()), corps.size());
  return crypto::base64url(corps, true);
}

// clair holds the text only when this returns true; a failure may leave it altered. The time stamp
// is signed but its age is not checked, so tokens do not expire.
bool dechiffrer(std::string_view jeton, std::string& clair) {
  std::string brut;
  if (!crypto::base64_decoder(jeton, brut)) return false;
  // version, time stamp, IV, at least one block, HMAC
  if (brut.size() < 1 + 8 + 16 + 16 + 32 || static_cast<unsigned char>(brut[0]) != 0x80) return false;
  std::size_t n_chiffre = brut.size() - 1 - 8 - 16 - 32;
  if (n_chiffre % 16 != 0) return false;
  Contextes& c = contextes();
  const auto* u = reinterpret_cast<const unsigned char*>(brut.data());
  // The HMAC is compared before decrypting, so altered data does not reach the cipher.
  std::string attendu = hmac(c, u, brut.size() - 32);
  if (!crypto::egal_temps_constant(attendu, std::string_view(brut).substr(brut.size() - 32))) return false;
  clair.resize(n_chiffre);
  int n1 = 0, n2 = 0;
  auto* sortie = reinterpret_cast<unsigned char*>(clair.data());
  // The IV starts at 1 + 8 = 9 and the ciphertext at 9 + 16 = 25.
  if (EVP_DecryptInit_ex2(c.dechiffrement, nullptr, nullptr, u + 9, nullptr) != 1 ||
      EVP_DecryptUpdate(c.dechiffrement, sortie, &n1, u + 25, static_cast<int>(n_chiffre)) != 1 ||
      EVP_DecryptFinal_ex(c.dechiffrement, sortie + n1, &n2) != 1)
    return false;
  clair.resize(static_cast<std::size_t>(n1 + n2));
  return true;
}

// Empty text gives NULL as well, so it reads back as absent.
std::optional<std::string> encrypt_str(std::optional<std::string_view> valeur) {
  if (!valeur || valeur->empty()) return std::nullopt;
  return chiffrer(*valeur);
}

std::optional<std::string> decrypt_str(std::optional<std::string_view> jeton) {
  if (!jeton || jeton->empty()) return std::nullopt;
  std::string clair;
  if (!dechiffrer(*jeton, clair)) {
    signaler_echec();
    return std::string(MARQUEUR_ILLISIBLE);
  }
  return clair;
}

std::optional<std::string> encrypt_float(std::optional<double> valeur) {
  if (!valeur) return std::nullopt;
  return chiffrer(repr_float(*valeur));
}

std::optional<double> lire_float(std::string_view s) {
  return lire_reel(s, {.blancs = " \t\n"});
}

// Absent, undecryptable and non-numeric values all read as 0.0; a caller that must tell them apart
// needs decrypt_str.
double decrypt_float(std::optional<std::string_view> jeton) {
  auto t = decrypt_str(jeton);
  if (!t || *t == MARQUEUR_ILLISIBLE) return 0.0;
  return lire_float(*t).value_or(0.0);
}

std::vector<double> decrypt_floats(const std::vector<std::optional<std::string>>& jetons) {
  std::vector<double> r(jetons.size(), 0.0);
  auto tranche = [&](std::size_t debut, std::size_t fin) {
    for (std::size_t i = debut; i < fin; ++i)
      if (jetons[i]) r[i] = decrypt_float(*jetons[i]);
  };
  // Below a few thousand tokens a thread costs more than it saves.
  const std::size_t n = jetons.size();
  const std::size_t fils = n < 4000 ? 1 : std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
  if (fils == 1) {
    tranche(0, n);
    return r;
  }
  std::vector<std::thread> travail;
  const std::size_t pas = (n + fils - 1) / fils;
  // The ranges do not overlap, so the threads write to r without a lock. With 10000 tokens and 4
  // threads the step is 2500 and the calling thread takes 0 to 2499; with 4001 it is 1001, and
  // std::min stops the last range at 4001.
  for (std::size_t k = 1; k < fils; ++k) travail.emplace_back(tranche, std::min(n, k * pas), std::min(n, (k + 1) * pas));
  tranche(0, std::min(n, pas));
  for (auto& t : travail) t.join();
  return r;
}

}  // namespace solvenar::chiffrement
