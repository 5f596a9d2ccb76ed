// The mission orders waiting for an account's decision, for the mission pages and
// the pending counters.
#pragma once
#include <vector>

#include "core/db.h"
#include "missions/missions_records.h"

namespace solvenar {
struct CompteConnecte;

// By submission time: `soumis` orders of the employees the account supervises or
// manages by a delegation in force (and, for admin_validateur, of employees
// without supervisor); `approuve_superviseur` orders for the security officer;
// `approuve_securite` orders for the final authority. Never the account's own.
std::vector<MissionOrder> _missions_en_attente_pour(db::Session& s, const CompteConnecte* c);

}  // namespace solvenar
