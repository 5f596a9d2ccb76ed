/*
 * Translates French text to English through a tab-separated catalogue in which the French text
 * itself is the key. Lookups go through a table parsed once, while the t() functions hand the text
 * to a request. Filling {name} placeholders is a separate step that knows nothing of the
 * catalogue.
 */
#include "core/i18n.h"

#include <string>
#include <unordered_map>

#include "core/http.h"

namespace solvenar::i18n {
extern const char* const CATALOGUE_EN_TSV;

namespace {
// With std::equal_to<>, is_transparent lets find() take a string_view without building a
// std::string.
struct HachageTransparent {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Lines "French<TAB>English"; blank lines and lines starting with "#" are skipped.
std::vector<std::pair<std::string, std::string>> lire(std::string_view tsv) {
  std::vector<std::pair<std::string, std::string>> r;
  std::size_t debut = 0;
  while (debut < tsv.size()) {
    std::size_t fin = tsv.find('\n', debut);
    if (fin == std::string_view::npos) fin = tsv.size();
    std::string_view ligne = tsv.substr(debut, fin - debut);
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    debut = fin + 1;
    if (ligne.empty() || ligne[0] == '#') continue;
    auto tab = ligne.find('\t');
    if (tab == std::string_view::npos) continue;
    // Only the first tab separates: "a<TAB>b<TAB>c" gives the key "a" and the value "b<TAB>c".
    r.emplace_back(std::string(ligne.substr(0, tab)), std::string(ligne.substr(tab + 1)));
  }
  return r;
}

const std::unordered_map<std::string, std::string, HachageTransparent, std::equal_to<>>& catalogue() {
  // Built on the first call, under the language's thread-safe static initialisation, then only
  // read: concurrent lookups need no lock.
  static const auto c = [] {
    std::unordered_map<std::string, std::string, HachageTransparent, std::equal_to<>> m;
    for (auto& [fr, en] : lire(CATALOGUE_EN_TSV)) m[fr] = en;  // the later entry holds
    return m;
  }();
  return c;
}
}  // namespace

std::string traduire(std::string_view texte, std::string_view locale) {
  // The match is exact: "en-US" gets the French back too.
  if (locale != "en") return std::string(texte);
  const auto& c = catalogue();
  auto it = c.find(texte);
  return it == c.end() ? std::string(texte) : it->second;
}

std::size_t taille_catalogue() { return catalogue().size(); }

// Parsed afresh, in catalogue order and with duplicates kept, so it can hold more entries than
// taille_catalogue() counts.
std::vector<std::pair<std::string, std::string>> entrees_catalogue() { return lire(CATALOGUE_EN_TSV); }

}  // namespace solvenar::i18n

namespace solvenar {

std::string t(std::string_view texte) {
  const Request* rq = requete_courante();
  return rq ? rq->t(texte) : std::string(texte);
}

std::string t(const Request& rq, std::string_view texte) { return rq.t(texte); }

std::string remplir(std::string_view modele,
                    std::initializer_list<std::pair<std::string_view, std::string>> valeurs) {
  std::string r;
  r.reserve(modele.size() + 32);
  std::size_t i = 0;
  while (i < modele.size()) {
    if (modele[i] == '{') {
      auto fin = modele.find('}', i + 1);
      if (fin != std::string_view::npos) {
        std::string_view nom = modele.substr(i + 1, fin - i - 1);
        const std::string* v = nullptr;
        // No early exit: the last value given for a repeated name holds.
        for (auto& [k, val] : valeurs)
          if (k == nom) v = &val;
        if (v) {
          r += *v;
          i = fin + 1;
          continue;
        }
      }
    }
    // An unknown name loses nothing: only its brace is copied and the scan resumes just after, so
    // "{a{n}" with n = "3" gives "{a3". Inserted values are not scanned again.
    r.push_back(modele[i++]);
  }
  return r;
}

}  // namespace solvenar
