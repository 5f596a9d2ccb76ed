/*
 * Plugs the approvals records into the application: the returned Zone carries two callbacks,
 * declarer adding five tables to the list it is given and registering labels for two table names,
 * installer passing the App on. Neither runs until the Zone's holder calls it.
 */
#include "approvals/zone.h"

#include "approvals/attentes_approbation.h"
#include "approvals/workflow_records.h"
#include "core/db.h"
#include "core/http.h"
#include "core/listes_reference.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(),
           {&ApprovalRole::table(), &WorkflowApprovalRule::table(), &WorkflowApprovalRuleStep::table(),
            &WorkflowStepInstance::table(), &BudgetHolderApproval::table()});
  declarer_libelle_references("workflow_approval_rules", "des règles d'approbation");
  declarer_libelle_references("budget_holder_approvals", "des approbations de budget holder");
}

void installer(App& app) {
  installer_nb_approbations_attente(app);
}
}  // namespace

Zone zone_approbations() {
  return {"approvals", declarer, installer};
}

}  // namespace solvenar
