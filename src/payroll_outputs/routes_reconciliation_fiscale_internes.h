// What the pages of the tax and social reconciliation share.
#pragma once
#include <cstdint>
#include <string>

#include "core/dates.h"

namespace solvenar {
class App;

void enregistrer_routes_reconciliation_fiscale_depots(App& app);
std::string url_periode_fiscale(std::int64_t period_id);

}  // namespace solvenar
