// The daily reminders of open appraisal cycles: on 30, 15, 7 and 0 days before
// the deadline and every day after it, to the employee for a draft review and to
// his supervisor for a submitted one.
#pragma once
#include <array>

#include "core/db.h"

namespace solvenar {

inline constexpr std::array<int, 4> PALIERS_RAPPEL_PERFORMANCE_JOURS = {30, 15, 7, 0};

// Whether a cycle with `jours_restants` days to its deadline is reminded today.
bool cycle_a_rappeler(int jours_restants);
// The reminders due today; the number sent. Without e-mail nothing is recorded.
int _verifier_rappels_performance(db::Session& s);

}  // namespace solvenar
