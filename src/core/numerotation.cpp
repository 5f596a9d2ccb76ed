/*
 * Hands out document numbers in two steps: a counter per scope and year is moved on in the
 * database, then the value is put into a prefix or a country template. Areas declare their
 * prefixes first, into a list shared by the whole process, and generer_numero checks that list
 * before drawing. A number is normally committed apart from the caller's work, so a caller that
 * rolls back leaves a gap rather than a number that could be given twice.
 */
#include "core/numerotation.h"

#include <fmt/format.h>

#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

namespace solvenar {

namespace {
constexpr int MAX_TENTATIVES = 8;

// Filled by the areas' declarations at start, read-only afterwards.
std::vector<std::pair<std::string, std::string>>& scopes() {
  // A function-local static is built on first use, so declarations run during static
  // initialisation find the list ready.
  static std::vector<std::pair<std::string, std::string>> s;
  return s;
}

// Returns 1 for a new pair; a row holding 41 becomes 42 and returns 42.
int incrementer(db::Session& s, const std::string& scope, int annee) {
  // One statement creates the year's row or moves it on; the unique (scope, year)
  // settles a race to create it, the row lock (or SQLite's write lock) orders increments.
  auto v = s.scalaire(
      "INSERT INTO number_sequences (scope, annee, dernier_numero) VALUES (?, ?, 1) "
      "ON CONFLICT (scope, annee) DO UPDATE SET dernier_numero = number_sequences.dernier_numero + 1 "
      "RETURNING dernier_numero",
      {scope, annee});
  return static_cast<int>(v->en_entier());
}
}  // namespace

// Prefixes must differ as well as scopes, or two kinds of document could bear the same number.
void declarer_prefixe_numero(const std::string& scope, const std::string& prefixe) {
  if (scope.empty() || prefixe.empty()) throw std::invalid_argument("Scope ou préfixe de numérotation vide.");
  for (auto& [s, p] : scopes()) {
    if (s == scope && p == prefixe) return;
    if (s == scope || p == prefixe)
      throw std::logic_error(
          fmt::format("Numérotation déclarée deux fois : {} {} et {} {}", s, p, scope, prefixe));
  }
  scopes().emplace_back(scope, prefixe);
}

std::string prefixe_scope(const std::string& scope) {
  for (auto& [s, p] : scopes())
    if (s == scope) return p;
  return "";
}

// Each thread has its own generator, so no lock is needed.
int prochain_numero(db::Session& s, const std::string& scope, int annee) {
  thread_local std::mt19937 alea{std::random_device{}()};
  for (int tentative = 1; tentative <= MAX_TENTATIVES; ++tentative) {
    try {
      // SQLite has one writer: a caller already writing holds the lock, so the
      // counter moves inside its transaction (no one else can number meanwhile).
      // Otherwise the counter is committed on a connection of its own at once.
      if (s.dialecte() == db::Dialecte::sqlite && s.ecritures_en_attente())
        return incrementer(s, scope, annee);
      int n = 0;
      s.base().autonome([&](db::Session& a) { n = incrementer(a, scope, annee); });
      return n;
    } catch (const db::ErreurBase& e) {
      // Only a busy database or a uniqueness clash is worth retrying; other errors go straight to
      // the caller.
      if (e.genre != db::ErreurBase::occupee && e.genre != db::ErreurBase::unicite) throw;
      // The wait grows with the attempts, 10 to 50 ms after the first and 30 to 150 ms after the
      // third; the random part keeps rivals from retrying in step.
      std::uniform_int_distribution<int> d(10, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(d(alea) * tentative));
    }
  }
  throw std::runtime_error(
      fmt::format("Numérotation impossible pour {}/{} après plusieurs tentatives.", scope, annee));
}

void reserver_numerotation(db::Session& s, const std::string& scope) {
  s.verrou_transaction("numerotation:" + scope);
}

std::string formater_numero(const std::string& scope, int annee, int numero, const std::string& pays,
                            const std::string& gabarit) {
  if (pays.empty()) {
    std::string p = prefixe_scope(scope);
    if (p.empty()) throw std::invalid_argument("Scope de numérotation inconnu : " + scope);
    return fmt::format("{}-{}-{:04d}", p, annee, numero);
  }
  std::string g = gabarit.empty() ? "PO-{pays}-{annee}-{sequence:06d}" : gabarit;
  // Group 1 is the token name, group 2 the optional width: {sequence:06d} gives 6, so 42 becomes
  // 000042.
  static const std::regex jeton(R"(\{([a-z_]*)(?::0?(\d+)d)?\})");
  std::string r;
  auto debut = g.cbegin();
  for (std::sregex_iterator it(g.begin(), g.end(), jeton), fin; it != fin; ++it) {
    const auto& m = *it;
    r.append(debut, m[0].first);
    std::string nom = m[1].str();
    int largeur = m[2].matched ? std::stoi(m[2].str()) : 0;
    if (nom == "pays")
      r += pays;
    else if (nom == "annee")
      r += fmt::format("{:0{}d}", annee, largeur);
    else if (nom == "sequence")
      r += fmt::format("{:0{}d}", numero, largeur);
    else
      throw std::invalid_argument("Jeton inconnu dans le format de numéro : {" + nom + "}");
    debut = m[0].second;
  }
  r.append(debut, g.cend());
  // A brace still present means a token the pattern did not match, such as {annee:4x}.
  if (r.find('{') != std::string::npos || r.find('}') != std::string::npos)
    throw std::invalid_argument("Format de numéro invalide : " + g);
  return r;
}

std::string generer_numero(db::Session& s, const std::string& scope, int annee, const std::string& pays,
                           const std::string& gabarit) {
  // Checked before drawing, so an unknown scope does not use up a number.
  if (pays.empty() && prefixe_scope(scope).empty())
    throw std::invalid_argument("Scope de numérotation inconnu : " + scope);
  return formater_numero(scope, annee, prochain_numero(s, scope, annee), pays, gabarit);
}

}  // namespace solvenar
