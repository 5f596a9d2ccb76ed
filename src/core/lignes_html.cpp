#include "core/lignes_html.h"

#include <algorithm>
#include <vector>

#include "core/commun/parallele.h"
#include "core/moteur_mustache.h"

namespace solvenar::mustache {

void Balisage::texte(std::string_view t) {
  echapper(t, h_);
}

std::string lignes_html(std::size_t n, const std::function<void(std::size_t, Balisage&)>& ligne) {
  // Blocks small enough to share out evenly, large enough to cost little to join.
  constexpr std::size_t PAR_BLOC = 500;
  std::vector<std::string> blocs((n + PAR_BLOC - 1) / PAR_BLOC);
  en_parallele(blocs.size(), 1, [&](std::size_t b) {
    Balisage h(blocs[b]);
    const std::size_t fin = std::min(n, (b + 1) * PAR_BLOC);
    for (std::size_t i = b * PAR_BLOC; i < fin; ++i) ligne(i, h);
  });
  std::size_t taille = 0;
  for (auto& b : blocs) taille += b.size();
  std::string r;
  r.reserve(taille);
  for (auto& b : blocs) r += b;
  return r;
}

}  // namespace solvenar::mustache
