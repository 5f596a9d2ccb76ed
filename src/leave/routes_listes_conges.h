// The leave-type and public-holiday sections of the reference lists: their
// place in the ribbon, views and creation kinds, their change and delete entries.
#pragma once

namespace solvenar {
class App;
void enregistrer_listes_conges(App& app);
}  // namespace solvenar
