/*
 * Holds what other areas register for the employee page, which must happen before the page reads
 * it.
 */
#include "hr/fiche_employe_extensions.h"

namespace solvenar::fiche_employe {

namespace {
// Built at first call, so registering during another file's static initialisation works.
std::vector<Extension>& registre() {
  static std::vector<Extension> r;
  return r;
}
DerniersBruts& fournisseur_bruts() {
  static DerniersBruts f;
  return f;
}
}  // namespace

void ajouter(Extension e) {
  registre().push_back(std::move(e));
}

const std::vector<Extension>& extensions() {
  return registre();
}

void fournir_derniers_bruts(DerniersBruts f) {
  fournisseur_bruts() = std::move(f);
}

std::unordered_map<std::int64_t, double> derniers_bruts(db::Session& s) {
  // Calling an empty std::function would throw.
  if (auto& f = fournisseur_bruts()) return f(s);
  return {};
}

}  // namespace solvenar::fiche_employe
