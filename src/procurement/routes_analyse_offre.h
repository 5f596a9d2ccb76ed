#pragma once

namespace solvenar {
class App;

// The bid analysis pages on the approval circuit: creation from an approved purchase request,
// the analysis page with its offers, quotes and notes, submission, the approvals inbox and
// decisions, and the minutes PDF.
void enregistrer_routes_analyse_offre(App& app);

}  // namespace solvenar
