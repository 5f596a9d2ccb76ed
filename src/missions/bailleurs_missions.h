// The funders offered to mission legs, as the reference lists keep them: which
// a leg uses, creation, change and deletion. A write adds its row and its
// audit row to the session and never commits; a refusal writes nothing. The
// page (routes_listes_missions) turns refusals into messages.
#pragma once
#include <cstdint>
#include <set>

#include "core/db.h"
#include "missions/missions_records.h"

namespace solvenar {

// Funders some mission leg uses.
std::set<std::int64_t> bailleurs_missions_utilises(db::Session& s);
// False when a funder already has the code.
bool ajouter_bailleur_mission(db::Session& s, Funder& f);
void maj_bailleur_mission(db::Session& s, const Funder& f);
// Whether a mission leg uses the funder.
bool bailleur_mission_utilise(db::Session& s, const Funder& f);

}  // namespace solvenar
