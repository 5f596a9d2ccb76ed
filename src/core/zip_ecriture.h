// Writing a ZIP archive in memory (libzip): every entry deflated, at the archive's root under
// the name given.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace solvenar::zip {

struct Entree {
  std::string nom;
  std::string contenu;
};

// The archive's bytes; an empty list gives an empty archive. Throws std::runtime_error when
// libzip fails.
std::string archive(const std::vector<Entree>& entrees);

}  // namespace solvenar::zip
