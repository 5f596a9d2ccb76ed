/*
 * Connects payroll outputs to the application through two callbacks: one collects database tables
 * and declares modules, an approvable document type and a reference label, the other adds the menu
 * group and the routes. The zone function only packs both callbacks with a name, so nothing is
 * registered until the holder of the Zone calls them.
 */
#include "payroll_outputs/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "core/db.h"
#include "core/listes_reference.h"
#include "core/valeurs_templates.h"
#include "payroll_outputs/routes_bank_transfer.h"
#include "payroll_outputs/routes_budget_salarial.h"
#include "payroll_outputs/routes_declarations_paie.h"
#include "payroll_outputs/routes_reconciliation_fiscale.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  // Appending keeps the tables the caller's vector already holds. Only addresses are stored, so
  // each object returned by table() must outlive that vector.
  t.insert(t.end(),
           {&BankFileFormat::table(), &BankFileColumn::table(), &BankFileGeneration::table(),
            &BudgetSalarialVersion::table(), &BudgetPosteLigne::table(), &BudgetAllocationLigne::table(),
            &HypotheseAugmentation::table(), &ParametrePenaliteFiscale::table(),
            &ObligationFiscaleSociale::table(), &DeclarationFiscale::table(), &PaiementFiscal::table(),
            &RecuAdministration::table(), &JustificationEcartFiscal::table(),
            &ReconciliationFiscalePeriode::table(), &ReconciliationFiscaleReouverture::table()});
  declarer_module(rangs::modules::virement_bancaire, "virement_bancaire", "Virement bancaire");
  declarer_module(rangs::modules::budget_salarial, "budget_salarial", "Budget salarial pluriannuel");
  declarer_module(rangs::modules::reconciliation_fiscale, "reconciliation_fiscale",
                  "Réconciliation Fiscale et Sociale");
  // The reconciliation is owned by the account that submitted it.
  declarer_type_document_approbation({"reconciliation_fiscale_periode", "reconciliations_fiscales_periode",
                                      "soumis", "cloture", "cloture_le", "", "soumis_par_id"});
  declarer_libelle_references("budget_allocation_lignes", "des répartitions du budget salarial");
}

// Like declarer, this has internal linkage, so other files reach it only through the Zone returned
// below.
void installer(App& app) {
  declarer_groupe_menu({"declarations", "Déclarations et virements", "landmark", 50});
  enregistrer_routes_bank_transfer(app);
  enregistrer_routes_declarations_paie(app);
  enregistrer_routes_reconciliation_fiscale(app);
  enregistrer_routes_budget_salarial(app);
}
}  // namespace

// The values are matched by position, so their order must follow the members of Zone.
Zone zone_sorties_paie() {
  return {"payroll_outputs", declarer, installer};
}

}  // namespace solvenar
