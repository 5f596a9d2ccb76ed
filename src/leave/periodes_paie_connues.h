// The pay periods the leave pages need to know about, as plain values. The
// payroll area, a floor above, tells them when it installs itself; until it
// does (the area's own tests) there is no period, so no month is closed.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "core/dates.h"
#include "core/db.h"

namespace solvenar {

struct PeriodesPaieConnues {
  // The start of the latest period (by start, then id), whatever its status.
  std::function<std::optional<Date>(db::Session&)> debut_derniere;
  // The start of the latest period not closed yet.
  std::function<std::optional<Date>(db::Session&)> debut_derniere_ouverte;
  // Whether a closed period shares at least one day with `debut`..`fin`.
  std::function<bool(db::Session&, Date debut, Date fin)> cloturee_sur;
  // The paid-leave days left after pay, by employee, in the closed monthly
  // period starting on `premier`; empty without one.
  std::function<std::map<std::int64_t, double>(db::Session&, Date premier)> soldes_cp_apres_paie;
};
void faire_connaitre_periodes_paie(PeriodesPaieConnues periodes);

std::optional<Date> debut_derniere_periode_paie(db::Session& s);
std::optional<Date> debut_derniere_periode_paie_ouverte(db::Session& s);
bool periode_paie_cloturee_sur(db::Session& s, Date debut, Date fin);
std::map<std::int64_t, double> soldes_cp_apres_paie(db::Session& s, Date premier);

}  // namespace solvenar
