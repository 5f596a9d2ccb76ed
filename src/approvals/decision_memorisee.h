// The decision right of one account over many step instances (a pending
// list): what the right needs of each document, read by the list's own
// statement, and the answers already found (a supervisor, a role, a fixed
// account), so that each is read once however many documents there are.
#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "approvals/workflow_records.h"
#include "core/compte.h"
#include "core/db.h"

namespace solvenar {

struct FaitsDecision {
  std::optional<std::int64_t> proprietaire;
  std::optional<std::int64_t> superviseur_proprietaire;  // the owner's supervisor, read now
  std::optional<std::int64_t> createur;
};
struct MemoDecision {
  std::map<std::int64_t, bool> superviseurs, roles, fixes;
};
bool utilisateur_peut_decider(db::Session& s, const WorkflowStepInstance& instance,
                              const CompteConnecte& compte, const FaitsDecision& faits, MemoDecision& memo);

}  // namespace solvenar
