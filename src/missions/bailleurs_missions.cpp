/*
 * Keeps the funder list and answers whether mission legs use a funder. Each write is paired with
 * an audit entry under the funder's code, in the same session.
 */
#include "missions/bailleurs_missions.h"

#include "core/audit.h"
#include "core/listes_reference.h"

namespace solvenar {

// Legs may have no funder; those nulls are filtered out because the result holds ids.
std::set<std::int64_t> bailleurs_missions_utilises(db::Session& s) {
  return listes::ids(s, "SELECT DISTINCT funder_id FROM mission_itineraries WHERE funder_id IS NOT NULL");
}

bool ajouter_bailleur_mission(db::Session& s, Funder& f) {
  if (s.query<Funder>().where("code = ?", {f.code}).count()) return false;
  s.insert(f);
  log_action(s, "creation_bailleur", "funder", f.code);
  return true;
}

void maj_bailleur_mission(db::Session& s, const Funder& f) {
  s.update(f);
  log_action(s, "maj_bailleur", "funder", f.code);
}

bool bailleur_mission_utilise(db::Session& s, const Funder& f) {
  return s.query<MissionItinerary>().where("funder_id = ?", {f.id}).count() > 0;
}

}  // namespace solvenar
