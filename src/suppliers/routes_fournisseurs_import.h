// The supplier import's pages: template, analysis into a preview batch,
// preview, error report, confirmation and cancellation.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_fournisseurs_import(App& app);

}  // namespace solvenar
