// Fixed tables of (code, label) pairs and the look-up of a code's label.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace solvenar {

struct Libelle {
  std::string_view code;
  std::string_view libelle;
};

// The label of a code in one of those tables; the code itself when it has none.
template <std::size_t N>
std::string_view libelle_de(const std::array<Libelle, N>& table, std::string_view code) {
  for (auto& l : table)
    if (l.code == code) return l.libelle;
  return code;
}

}  // namespace solvenar
