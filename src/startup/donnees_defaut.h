// Default data written at every start. Each block has its own trigger: a row
// added per missing key (a deleted default comes back), or a whole list added
// only into an empty table (an administrator's list is never completed).
#pragma once

namespace solvenar {
namespace db {
class Session;
}

// Every block of default data in order; the rows so far are committed when the
// organisation settings row is created (new database), the rest at the end.
void run_seed(db::Session& s);

// The blocks, by group, in the order run_seed calls them.
// Rates, ITS and end-of-contract scales, the two governed tax rules, family codes.
void seed_taux_baremes_regles(db::Session& s);
// The two first accounts, only into an empty accounts table.
void seed_comptes_initiaux(db::Session& s);
// Salary grid, departments, pay items.
void seed_grille_departements_rubriques(db::Session& s);
// Suspension history and family situation of older employee rows.
void seed_reparations_employes(db::Session& s);
// Holiday funder, nationalities, banks, leave types and policies, the MARENF
// duration repair, public holidays.
void seed_referentiels_conges(db::Session& s);
// The default module levels of the configurable roles, only for missing pairs.
void seed_niveaux_modules(db::Session& s);
// Currencies and the organisation's main currency, the euro rate, expense
// natures, the activity type, evaluation criteria, payment terms, the approval
// role and the default approval rules.
void seed_devises_plateforme(db::Session& s);

}  // namespace solvenar
