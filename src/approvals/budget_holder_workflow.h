// The budget holders' phase of the documents charged to projects (activities, purchase
// requests): after the step numbered 1 is approved, one row per project charged, each decided
// by that project's budget holder, in any order; later steps wait until every row is approved,
// and the document is approved when no step is pending and every row is approved.
//
// Everything is added to the caller's transaction; nothing here commits. A row is decided only
// while it is pending (a conditional update of that one row): of two people deciding it at
// once, the second gets DecisionConcurrente. The final approval takes the document's lock
// (`verrouiller_document`) before it looks at the steps and rows, so that two last decisions
// at once (two rows, or a row and the last step) approve the document once and never leave it
// waiting with nothing pending.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_runtime.h"
#include "approvals/repartition_engine.h"
#include "approvals/workflow_records.h"
#include "core/compte.h"
#include "core/db.h"
#include "funding/financement_records.h"

namespace solvenar {

inline constexpr const char* MESSAGE_ETAPE_APRES_BUDGET_HOLDERS =
    "Cette étape ne peut pas encore être décidée : l'approbation budgétaire par projet n'est pas terminée.";
inline constexpr const char* MESSAGE_BUDGET_HOLDER_DEJA_DECIDE =
    "Cette approbation budgétaire a déjà été décidée.";

// The split folded to one entry per project, in order of first appearance: a project met under
// two funders sums its amounts and keeps the first funder met. Entries without a project are
// left out (they take no part in the phase).
std::vector<PartProjet> repartition_par_projet_seul(const std::vector<PartProjet>& repartition);

// The rows of the document and cycle: those already there, else one pending row per project of
// the folded split (none when no entry has a project).
std::vector<BudgetHolderApproval> materialiser_budget_holders(db::Session& s,
                                                              const std::string& document_type,
                                                              std::int64_t document_id, int cycle,
                                                              const std::vector<PartProjet>& repartition);

struct LigneBudgetHolder {
  BudgetHolderApproval approbation;
  std::optional<TimesheetProjectCode> projet;
  std::optional<TimesheetProject> bailleur;
};
struct ResumeBudgetHolders {
  std::vector<LigneBudgetHolder> lignes;  // by project code
  std::string statut;  // "Approbation budgétaire partielle, 1 projet(s) sur 2 approuvé(s)"
};
ResumeBudgetHolders resume_budget_holders(db::Session& s, const std::string& document_type,
                                          std::int64_t document_id, int cycle);

// True when the cycle has no row or every row is approved.
bool tous_approuves(db::Session& s, const std::string& document_type, std::int64_t document_id, int cycle);

// Never the document's owner nor the account that created it; any `admin_validateur`; else the
// project's current budget holder (read now, never copied into the row).
bool budget_holder_peut_decider(db::Session& s, const BudgetHolderApproval& instance,
                                const CompteConnecte* compte,
                                std::optional<std::int64_t> proprietaire_employee_id);

// Raise DecisionConcurrente when the row is no longer pending; the rejection raises
// std::invalid_argument "Un commentaire est obligatoire pour rejeter." on a blank comment and
// leaves the document to the caller.
void approuver_budget_holder(db::Session& s, BudgetHolderApproval& instance, const CompteConnecte& compte,
                             const std::optional<std::string>& commentaire = std::nullopt);
void rejeter_budget_holder(db::Session& s, BudgetHolderApproval& instance, const CompteConnecte& compte,
                           const std::string& commentaire);

// An approved row back to pending, its decision cleared; other rows are left as they are.
void reouvrir_budget_holder(db::Session& s, BudgetHolderApproval& instance);

// ---------------------------------------------------------------- the pages' orchestration

// The document's lock for the rest of the transaction (the same name for every caller).
void verrouiller_document(db::Session& s, std::string_view document_type, std::int64_t document_id);

// After an approval of a step is recorded: the step numbered 1 opens the phase with the
// document's current split (rows are added the first time of the cycle only).
void apres_approbation_etape(db::Session& s, const WorkflowStepInstance& etape,
                             const std::vector<PartProjet>& repartition);

// Whether a decision on this step must wait for the phase (steps after the first while a row is
// not approved); the page then shows MESSAGE_ETAPE_APRES_BUDGET_HOLDERS.
bool etape_attend_budget_holders(db::Session& s, const WorkflowStepInstance& etape);

// Under the document's lock: when no step of the cycle is pending, every row is approved and
// the document still waits, moves it to approved and returns true (the caller then applies
// its final effect); false otherwise.
bool approbation_finale_si_complete(db::Session& s, const std::string& document_type,
                                    std::int64_t document_id, int cycle);

// An edit of a submitted document, before its commit, with the splits before and after the
// change: the step numbered 1 of the cycle back to pending when approved; then, when the phase
// has opened, rows of changed or new projects updated and reopened or added, pending rows of
// vanished projects deleted (decided ones stay). Splits are compared folded by project. True
// when a row was reopened, added or deleted (the page then notifies the pending step).
bool reouvrir_apres_modification(db::Session& s, const std::string& document_type, std::int64_t document_id,
                                 int cycle, const std::vector<PartProjet>& avant,
                                 const std::vector<PartProjet>& apres);

// Whether the account may decide a row of the document in any cycle (it may then view it).
bool peut_voir_par_budget_holder(db::Session& s, const std::string& document_type, std::int64_t document_id,
                                 const CompteConnecte* compte,
                                 std::optional<std::int64_t> proprietaire_employee_id);

// The submitted documents of the type with a pending row of their current cycle that the
// account may decide, each once, by id; `colonne_proprietaire` is the owner employee's column
// of the document's table ("responsable_id", "demandeur_id"). One statement.
std::vector<std::int64_t> documents_en_attente_budget_holder(db::Session& s, std::string_view document_type,
                                                             std::string_view colonne_proprietaire,
                                                             const CompteConnecte& compte);

// What the detail page of a document shows of the phase.
struct RecapProjet {
  PartProjet part;
  double pourcentage = 0;  // of the split's total; 0 when the total is 0
};
struct DetailBudgetHolders {
  ResumeBudgetHolders resume;                               // budget_holders_lignes, _statut
  std::map<std::int64_t, BudgetHolderApproval> par_projet;  // budget_holders_par_projet
  std::map<std::int64_t, bool> peut_decider;                // by row, pending rows only
  std::vector<RecapProjet> recap_par_projet;
  bool attente_budget_holder_avant_etape = false;
};
DetailBudgetHolders detail_budget_holders(db::Session& s, const std::string& document_type,
                                          std::int64_t document_id, int cycle,
                                          const std::vector<PartProjet>& repartition,
                                          const CompteConnecte* compte,
                                          std::optional<std::int64_t> proprietaire_employee_id);

}  // namespace solvenar
