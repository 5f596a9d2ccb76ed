/*
 * Declares the tables for approval roles, rules and their steps, step instances and budget-holder
 * approvals, and works out the next step number of a rule.
 */
#include "approvals/workflow_records.h"

#include <algorithm>

namespace solvenar {

// The unique keys of step instances and budget-holder approvals include `cycle`, so a document can
// repeat a step in another cycle but not within the same one.
SOLVENAR_TABLE(ApprovalRole, "approval_roles", SOLVENAR_APPROVAL_ROLE)
SOLVENAR_TABLE(WorkflowApprovalRule, "workflow_approval_rules", SOLVENAR_WORKFLOW_APPROVAL_RULE,
               db::relation("steps", "workflow_approval_rule_steps", "rule_id", db::supprime_avec_parent,
                            "ordre"))
SOLVENAR_TABLE(WorkflowApprovalRuleStep, "workflow_approval_rule_steps", SOLVENAR_WORKFLOW_APPROVAL_RULE_STEP,
               db::contrainte_unique("uq_rule_step_ordre", {"rule_id", "ordre"}))
SOLVENAR_TABLE(WorkflowStepInstance, "workflow_step_instances", SOLVENAR_WORKFLOW_STEP_INSTANCE,
               db::contrainte_unique("uq_step_instance", {"document_type", "document_id", "cycle", "ordre"}),
               // the pending steps, read by every page's badge, apart from the decided ones
               db::IndexDeclare{"ix_workflow_step_instances_statut_type", {"statut", "document_type"}})
SOLVENAR_TABLE(BudgetHolderApproval, "budget_holder_approvals", SOLVENAR_BUDGET_HOLDER_APPROVAL,
               db::contrainte_unique("uq_budget_holder_approval",
                                     {"document_type", "document_id", "cycle", "project_id"}),
               db::IndexDeclare{"ix_budget_holder_approvals_statut_type", {"statut", "document_type"}})

int WorkflowApprovalRuleStep::prochain_ordre(db::Session& s, std::int64_t rule_id) {
  // Takes the highest number, not the count, so a gap cannot cause a clash: steps 1 and 4 give 5,
  // and no steps give 1. The number is not reserved; uq_rule_step_ordre refuses a duplicate.
  int max = 0;
  for (auto& e : s.enfants<WorkflowApprovalRuleStep>("rule_id", rule_id)) max = std::max(max, e.ordre);
  return max + 1;
}

}  // namespace solvenar
