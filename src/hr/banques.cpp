#include "hr/banques.h"

#include <uninorm.h>

#include <cstdint>
#include <cstdlib>

namespace solvenar {

std::string _normaliser_nom_banque(std::string_view nom) {
  std::size_t n = 0;
  uint8_t* nfkd =
      u8_normalize(UNINORM_NFKD, reinterpret_cast<const uint8_t*>(nom.data()), nom.size(), nullptr, &n);
  // Text that is not valid UTF-8 cannot be decomposed: its ASCII bytes still make the key.
  std::string_view source = nfkd ? std::string_view(reinterpret_cast<const char*>(nfkd), n) : nom;
  std::string r;
  bool espace_en_attente = false;
  for (unsigned char c : source) {
    if (c >= 0x80 || c == '\'') continue;
    if (c == '-' || c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) {
      espace_en_attente = !r.empty();
      continue;
    }
    if (espace_en_attente) r.push_back(' ');
    espace_en_attente = false;
    r.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
  }
  std::free(nfkd);
  return r;
}

}  // namespace solvenar
