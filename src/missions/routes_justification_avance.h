// The pages of advance justifications: creation from the disbursed advance, the expense lines and
// their receipts, the approval circuit and the printed statement.
#pragma once

namespace solvenar {
class App;
void enregistrer_routes_justification_avance(App& app);
}  // namespace solvenar
