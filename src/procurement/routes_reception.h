// Goods receipts: the pages of the approval circuit with the receipt's own fields (date, general
// comment, received lines with lot and expiry, each line's conformity checklist), its creation
// from an approved order and the beneficiary's confirmation of directly delivered lines.
#pragma once
#include <cstdint>
#include <string>

namespace solvenar {
class App;
// A receipt's page.
std::string url_reception(std::int64_t id);
void enregistrer_routes_reception(App& app);
}  // namespace solvenar
