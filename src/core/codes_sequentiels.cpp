/*
 * Draws the next code from the highest number in use, so gaps in the numbering are not filled. The
 * session overload collects candidates and leaves the strict check to the list overload.
 */
#include "core/codes_sequentiels.h"

#include <algorithm>
#include <cstdio>

namespace solvenar {

std::string code_suivant(const std::vector<std::string>& existants, const std::string& prefixe,
                         int chiffres) {
  long long max = 0;
  for (auto& c : existants) {
    if (c.size() <= prefixe.size() || c.compare(0, prefixe.size(), prefixe) != 0) continue;
    std::string reste = c.substr(prefixe.size());
    // Fifteen digits keep both stoll and the later max + 1 within long long.
    if (reste.size() > 15 ||
        !std::all_of(reste.begin(), reste.end(), [](char x) { return x >= '0' && x <= '9'; }))
      continue;
    max = std::max(max, std::stoll(reste));
  }
  char n[32];
  // The width is a minimum: 7 becomes "0008" on 4 digits, 9999 becomes "10000".
  std::snprintf(n, sizeof n, "%0*lld", chiffres, max + 1);
  return prefixe + n;
}

std::string code_suivant(db::Session& s, const std::string& table, const std::string& prefixe, int chiffres) {
  std::vector<std::string> codes;
  // The prefix filter only narrows the read; the form is checked in code.
  for (auto& l : s.lignes("SELECT code FROM \"" + table + "\" WHERE code LIKE ?", {prefixe + "%"}))
    if (!l[0].est_nul()) codes.push_back(l[0].en_texte());
  return code_suivant(codes, prefixe, chiffres);
}

}  // namespace solvenar
