// The pay-item section of the reference lists: its place in the ribbon, view
// and creation kind, its change and delete entries.
#pragma once

namespace solvenar {
class App;
void enregistrer_listes_paie(App& app);
}  // namespace solvenar
