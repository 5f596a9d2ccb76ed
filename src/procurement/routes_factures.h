#pragma once

namespace solvenar {
class App;

// The supplier invoice pages: registration from the order's page and from the invoice list,
// the invoice page, the scan (attach, replace, download), cancellation and the registration sheet.
void enregistrer_routes_factures(App& app);

}  // namespace solvenar
