// The daily jobs run in their fixed order whatever the order the areas were
// installed in: timesheet reminders, appraisal reminders, then the children recount.
#include <gtest/gtest.h>

#include <algorithm>

#include "application.h"
#include "core/http.h"
#include "core/noyau.h"
#include "core/taches_quotidiennes.h"

using namespace solvenar;

namespace test_taches_quotidiennes {

TEST(TachesQuotidiennes, OrdreFixeQuelQueSoitLOrdreDesZones) {
  static App a;
  tables_du_modele();
  enregistrer_routes_noyau(a);
  // The personnel area (children recount, appraisal reminders) is installed
  // before the leave area (timesheet reminders).
  for (auto& zone : zones())
    if (zone.installer) zone.installer(a);
  auto noms = noms_taches_quotidiennes();
  auto position = [&](const std::string& n) { return std::find(noms.begin(), noms.end(), n) - noms.begin(); };
  ASSERT_EQ(std::count(noms.begin(), noms.end(), "_verifier_rappels_timesheet"), 1);
  EXPECT_EQ(position("_verifier_rappels_timesheet"), 0);
  EXPECT_EQ(position("_verifier_rappels_performance"), 1);
  EXPECT_EQ(position("_recalculer_enfants_a_charge_tous"), 2);
}

}  // namespace test_taches_quotidiennes
