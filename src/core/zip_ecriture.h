// Writing a ZIP archive (libzip): every entry deflated, at the archive's root under the name
// given; in memory for small archives, or to a file for archives too large to hold.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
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

// Writes to `chemin` (replaced) the archive of the entries named `noms`, in their order, the
// contents of entry i given by contenu(i). The contents are produced and deflated on a few threads
// (contenu is called from several at once), a few dozen entries ahead of the writing at most, so
// that neither the contents nor the archive are ever held whole in memory. The first failure of
// contenu is raised again; a failed archive leaves no file.
void ecrire_archive(const std::filesystem::path& chemin, const std::vector<std::string>& noms,
                    const std::function<std::string(std::size_t)>& contenu);

}  // namespace solvenar::zip
