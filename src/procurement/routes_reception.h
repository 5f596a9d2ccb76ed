// Goods receipts: the pages of the approval circuit with the receipt's own fields (date, general
// comment, received lines with lot and expiry, each line's conformity checklist), its creation
// from an approved order and the beneficiary's confirmation of directly delivered lines.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_reception(App& app);
}  // namespace solvenar
