/*
 * Describes the supplier area as a Zone of two functions: one adds its tables and declares its
 * module and approval circuit, the other adds its menu group and routes to an App.
 */
#include "suppliers/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "approvals/circuit_document.h"
#include "core/db.h"
#include "core/http.h"
#include "core/valeurs_templates.h"
#include "suppliers/fournisseurs.h"
#include "suppliers/fournisseurs_records.h"
#include "suppliers/routes_fournisseurs_fiche.h"
#include "suppliers/routes_fournisseurs_import.h"

namespace solvenar {

namespace {
// Appends to t, so tables already placed there by other zones are kept. A new supplier record
// needs its table added here.
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&FournisseurType::table(), &FournisseurCategorie::table(), &Fournisseur::table(),
                     &DelaiPaiementReferentiel::table(), &FournisseurContrat::table(),
                     &FournisseurReactivationHistorique::table(), &FournisseurAgrement::table(),
                     &FournisseurImportBatch::table(), &FournisseurCompteBancaire::table()});
  declarer_module(rangs::modules::fournisseurs, "fournisseurs", "Fournisseurs");
  declarer_type_document_approbation({"fournisseur_compte_bancaire", "fournisseur_comptes_bancaires",
                                      "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_circuit_document(circuit_compte_fournisseur());
}

void installer(App& app) {
  declarer_groupe_menu({"fournisseurs", "Fournisseurs", "truck", 68, {}});
  enregistrer_routes_fournisseurs_fiche(app);
  enregistrer_routes_fournisseurs_import(app);
}
}  // namespace

// Only hands over the function pointers: nothing is declared or registered until the caller runs
// them.
Zone zone_fournisseurs() {
  return {"suppliers", declarer, installer};
}

}  // namespace solvenar
