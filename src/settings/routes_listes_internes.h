// The sections of the reference lists that settings keeps besides the page:
// the funding hierarchy (funders, projects, budget lines) and the currencies.
// Each declares its sections and registers its entries on the page's module.
#pragma once

namespace solvenar {
class Module;

namespace listes {
void enregistrer_listes_financement(Module& m);
void enregistrer_listes_devises(Module& m);
}  // namespace listes
}  // namespace solvenar
