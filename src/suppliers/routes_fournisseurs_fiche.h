// The supplier register's pages: list, creation, detail and edit, deactivation,
// justified reactivation, accreditations, contracts, bank-account versions on
// the approval circuit, guarded deletion and the reference lists.
#pragma once

namespace solvenar {
class App;

void enregistrer_routes_fournisseurs_fiche(App& app);

}  // namespace solvenar
