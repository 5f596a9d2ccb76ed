// Records of the configurable approval engine: approval roles, routing rules
// with their ordered steps, the steps copied onto one document for one
// submission cycle, and the parallel approvals of project budget holders.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace solvenar {

#define SOLVENAR_APPROVAL_ROLE(COL)                          \
  COL(std::int64_t, id, db::pk())                            \
  COL(std::string, code, db::texte(40).non_nul().unique())   \
  COL(std::string, libelle, db::texte(150).non_nul())        \
  COL(std::optional<std::int64_t>, user_id, db::fk("users")) \
  COL(bool, actif, db::booleen().defaut(true))
// A named approval role, held by one account at a time (NULL: vacant).
struct ApprovalRole {
  SOLVENAR_COLONNES(ApprovalRole, SOLVENAR_APPROVAL_ROLE)
};

#define SOLVENAR_WORKFLOW_APPROVAL_RULE(COL)                                      \
  COL(std::int64_t, id, db::pk())                                                 \
  COL(std::string, document_type, db::texte(30).non_nul())                        \
  COL(std::optional<std::string>, libelle, db::texte(150))                        \
  COL(std::optional<double>, montant_min, db::flottant())                         \
  COL(std::optional<double>, montant_max, db::flottant())                         \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes")) \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))       \
  COL(std::optional<std::string>, departement, db::texte(80))                     \
  COL(std::optional<std::int64_t>, activite_type_id, db::fk("activite_types"))    \
  COL(int, ordre_priorite, db::entier().non_nul().defaut(0))                      \
  COL(bool, actif, db::booleen().defaut(true))
// A routing rule of one document type; NULL criteria match any document.
struct WorkflowApprovalRule {
  SOLVENAR_COLONNES(WorkflowApprovalRule, SOLVENAR_WORKFLOW_APPROVAL_RULE)
};

#define SOLVENAR_WORKFLOW_APPROVAL_RULE_STEP(COL)                              \
  COL(std::int64_t, id, db::pk())                                              \
  COL(std::int64_t, rule_id, db::fk("workflow_approval_rules").non_nul())      \
  COL(int, ordre, db::entier().non_nul())                                      \
  COL(std::optional<std::string>, libelle_etape, db::texte(100))               \
  COL(std::string, strategie, db::texte(30).non_nul())                         \
  COL(std::optional<std::int64_t>, approval_role_id, db::fk("approval_roles")) \
  COL(std::optional<std::int64_t>, utilisateur_fixe_id, db::fk("users"))
// One step of a rule; positions are never renumbered.
struct WorkflowApprovalRuleStep {
  SOLVENAR_COLONNES(WorkflowApprovalRuleStep, SOLVENAR_WORKFLOW_APPROVAL_RULE_STEP)

  // Position of a step added to a rule: the rule's highest plus 1, 1 for the first.
  static int prochain_ordre(db::Session& s, std::int64_t rule_id);
};

#define SOLVENAR_WORKFLOW_STEP_INSTANCE(COL)                                   \
  COL(std::int64_t, id, db::pk())                                              \
  COL(std::string, document_type, db::texte(30).non_nul())                     \
  COL(std::int64_t, document_id, db::entier().non_nul())                       \
  COL(int, cycle, db::entier().non_nul().defaut(1))                            \
  COL(int, ordre, db::entier().non_nul())                                      \
  COL(std::optional<std::string>, libelle_etape, db::texte(100))               \
  COL(std::string, strategie, db::texte(30).non_nul())                         \
  COL(std::optional<std::int64_t>, approval_role_id, db::fk("approval_roles")) \
  COL(std::optional<std::int64_t>, utilisateur_fixe_id, db::fk("users"))       \
  COL(std::optional<std::int64_t>, rule_id, db::fk("workflow_approval_rules")) \
  COL(std::string, statut, db::texte(20).non_nul().defaut("en_attente"))       \
  COL(std::optional<std::int64_t>, decide_par_id, db::fk("users"))             \
  COL(std::optional<std::string>, commentaire, db::texte_long())               \
  COL(std::optional<Horodatage>, decide_le, db::horodatage())
// One approval step of one document in one submission cycle, copied from the
// rule at submission and never re-resolved.
struct WorkflowStepInstance {
  SOLVENAR_COLONNES(WorkflowStepInstance, SOLVENAR_WORKFLOW_STEP_INSTANCE)
};

#define SOLVENAR_BUDGET_HOLDER_APPROVAL(COL)                                 \
  COL(std::int64_t, id, db::pk())                                            \
  COL(std::string, document_type, db::texte(30).non_nul())                   \
  COL(std::int64_t, document_id, db::entier().non_nul())                     \
  COL(int, cycle, db::entier().non_nul().defaut(1))                          \
  COL(std::int64_t, project_id, db::fk("timesheet_project_codes").non_nul()) \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects"))  \
  COL(double, montant, db::flottant().non_nul().defaut(0.0))                 \
  COL(std::string, statut, db::texte(20).non_nul().defaut("en_attente"))     \
  COL(std::optional<std::int64_t>, decide_par_id, db::fk("users"))           \
  COL(std::optional<std::string>, commentaire, db::texte_long())             \
  COL(std::optional<Horodatage>, decide_le, db::horodatage())
// The approval of one project's budget holder for one document in one cycle.
struct BudgetHolderApproval {
  SOLVENAR_COLONNES(BudgetHolderApproval, SOLVENAR_BUDGET_HOLDER_APPROVAL)
};

}  // namespace solvenar
