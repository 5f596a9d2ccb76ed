// The pages of mission advances: list, form, the approval circuit, the disbursement and the receipt.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_avances_mission(App& app);
}  // namespace solvenar
