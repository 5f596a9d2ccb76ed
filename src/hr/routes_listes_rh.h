// The sections of the reference lists that hr keeps (departments, banks,
// mobile-money operators, cost centres, nationalities, the salary grid): their
// place in the ribbon, views and creation kinds, their change and delete entries.
#pragma once

namespace solvenar {
class App;
void enregistrer_listes_rh(App& app);
}  // namespace solvenar
