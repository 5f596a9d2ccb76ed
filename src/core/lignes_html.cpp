/*
 * Writes table rows in parallel blocks, then joins the blocks by index, so the order never depends
 * on which thread ends first. The result is either a text of its own or a page with the rows put
 * in place of a marker.
 */
#include "core/lignes_html.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/commun/parallele.h"
#include "core/moteur_mustache.h"

namespace solvenar::mustache {

void Balisage::texte(std::string_view t) {
  echapper(t, h_);
}

namespace {

// The rows in blocks, written on the machine's cores.
std::vector<std::string> blocs_de_lignes(std::size_t n, const std::function<void(std::size_t, Balisage&)>& ligne) {
  // Blocks small enough to share out evenly, large enough to cost little to join.
  constexpr std::size_t PAR_BLOC = 500;
  // Rounds up: 1201 rows give 3 blocks, 0 rows give none.
  std::vector<std::string> blocs((n + PAR_BLOC - 1) / PAR_BLOC);
  // Each task appends to its own string, so the blocks need no lock.
  en_parallele(blocs.size(), 1, [&](std::size_t b) {
    Balisage h(blocs[b]);
    // The last block may be short: the third of 1201 rows covers 1000 to 1200.
    const std::size_t fin = std::min(n, (b + 1) * PAR_BLOC);
    for (std::size_t i = b * PAR_BLOC; i < fin; ++i) ligne(i, h);
  });
  return blocs;
}

std::size_t taille_de(const std::vector<std::string>& blocs) {
  std::size_t taille = 0;
  for (auto& b : blocs) taille += b.size();
  return taille;
}

}  // namespace

std::string lignes_html(std::size_t n, const std::function<void(std::size_t, Balisage&)>& ligne) {
  const auto blocs = blocs_de_lignes(n, ligne);
  std::string r;
  r.reserve(taille_de(blocs));
  for (auto& b : blocs) r += b;
  return r;
}

std::string page_avec_lignes(std::string_view page, std::string_view repere, std::size_t n,
                             const std::function<void(std::size_t, Balisage&)>& ligne) {
  const auto ou = page.find(repere);
  // An empty marker would be found at position 0, hence its own test; both fail before any row is
  // written.
  if (repere.empty() || ou == std::string_view::npos) throw std::logic_error("repère des lignes absent de la page");
  const auto blocs = blocs_de_lignes(n, ligne);
  std::string r;
  r.reserve(page.size() - repere.size() + taille_de(blocs));
  r += page.substr(0, ou);
  for (auto& b : blocs) r += b;
  r += page.substr(ou + repere.size());
  return r;
}

}  // namespace solvenar::mustache
