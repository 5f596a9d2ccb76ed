// Bank transfer files: the formats' administration, the analysis of a period's
// lines and the generation of the file with its history row.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_bank_transfer(App& app);

}  // namespace solvenar
