// Activities in the approval circuit: their descriptor (statuses, the project validity check at
// submission, the budget holders' phase over their split by project, the words of their pages
// and e-mail) and the reading of a budget line as posted.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "approvals/repartition_engine.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "missions/activites_avances_records.h"

namespace solvenar {

inline constexpr const char* TYPE_ACTIVITE = "activite";

// Declared once by the missions area.
CircuitDocument circuit_activite();

// The split by funder and project of the activity's lines (each line's own charge, else the
// activity's), amounts in the bookkeeping currency, in line order.
std::vector<PartProjet> repartition_activite(db::Session& s, const Activite& a);

// The messages of the projects charged (the activity's, then each line's) that may not take a
// new charge at the start or end date; empty while the validity rule is off.
std::vector<std::string> verifier_periode_projet_activite(db::Session& s, const Activite& a);

// One message per DRL charged by the activity (a line's own DRL, else the activity's) whose yearly
// ceiling this activity's amount on it would pass, counting the lines of the other submitted and
// approved activities starting the same year; one statement whatever the number of activities.
std::vector<std::string> verifier_plafonds_budget(db::Session& s, const Activite& a);

// A budget line as posted (nature, description, quantity, days, unit cost, currency and the
// line's own charge) for the activity; the refusal is its message in French.
struct LigneBudgetLue {
  std::optional<std::string> refus;
  ActiviteBudgetLigne ligne;
};
LigneBudgetLue lire_ligne_budget(db::Session& s, const Activite& a, const Formulaire& f);

}  // namespace solvenar
