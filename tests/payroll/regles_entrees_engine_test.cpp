// The rules applied to a pay line's inputs, on plain values: the employee's pay
// status in a period, the days under contract, the worked days floor, the month
// count of the year and the family allowance's cap.
#include "payroll/regles_entrees_engine.h"

#include <gtest/gtest.h>

#include "jours.h"

using namespace solvenar;
using test::j;

namespace regles_entrees_engine_test {

// Each row goes through statut_paie with the same June 2026 bounds, and quoi names the row that
// fails.
TEST(ReglesEntrees, StatutDePaieDansLaPeriode) {
  const Date debut = j(2026, 6, 1), fin = j(2026, 6, 30);
  struct Cas {
    // The rows fill this by position: active flag, suspended flag, hire date, contract end if
    // there is one, then the start of each employment.
    const char* quoi;
    SituationEmploye e;
    const char* statut;
  };
  // The last day belongs to the period: a contract ending on 30 June gives "sorti", one ending on
  // 1 July is still "actif". A start inside June reads as "reactivation" when an older start
  // precedes it, and as "nouvelle_embauche" when it is the only one or the list is empty.
  const Cas cas[] = {
      {"present all month", {true, false, j(2020, 1, 1), std::nullopt, {j(2020, 1, 1)}}, "actif"},
      {"contract ends in the period", {true, false, j(2020, 1, 1), j(2026, 6, 30), {j(2020, 1, 1)}}, "sorti"},
      {"contract ends after the period", {true, false, j(2020, 1, 1), j(2026, 7, 1), {}}, "actif"},
      {"inactive", {false, false, j(2020, 1, 1), std::nullopt, {}}, "sorti"},
      {"suspended", {true, true, j(2020, 1, 1), std::nullopt, {}}, "suspendu"},
      {"hired in the period", {true, false, j(2026, 6, 16), std::nullopt, {}}, "nouvelle_embauche"},
      {"first employment starts in the period",
       {true, false, j(2026, 6, 2), std::nullopt, {j(2026, 6, 2)}},
       "nouvelle_embauche"},
      {"rehired in the period",
       {true, false, j(2015, 1, 1), std::nullopt, {j(2015, 1, 1), j(2026, 6, 5)}},
       "reactivation"},
  };
  for (auto& c : cas) EXPECT_EQ(statut_paie(c.e, debut, fin), c.statut) << c.quoi;
}

TEST(ReglesEntrees, JoursSousContratEtJoursTravailles) {
  const Date debut = j(2026, 2, 1), fin = j(2026, 2, 28);
  EXPECT_EQ(jours_dans_periode(debut, fin), 28);
  EXPECT_EQ(jours_calendaires_effectifs(debut, fin, j(2020, 1, 1), std::nullopt), 28);
  // Both ends count: 10 to 20 February is 20 - 10 + 1 = 11 days.
  EXPECT_EQ(jours_calendaires_effectifs(debut, fin, j(2026, 2, 10), j(2026, 2, 20)), 11);
  EXPECT_EQ(jours_calendaires_effectifs(debut, fin, j(2026, 3, 1), std::nullopt), 0)
      << "hired after the period";
  EXPECT_EQ(jours_calendaires_effectifs(debut, fin, j(2020, 1, 1), j(2026, 1, 31)), 0) << "left before it";
  // The latest start wins wherever it stands in the list; here it is in the middle.
  EXPECT_EQ(debut_emploi_courant({j(2015, 1, 1), j(2026, 2, 5), j(2020, 3, 1)}), j(2026, 2, 5));
  EXPECT_EQ(debut_emploi_courant({}), std::nullopt);
  // The three amounts are all taken off the days: 28 - 3 - 2 - 1.5 = 21.5. The next case would
  // give 28 - 20 - 10 = -2, hence the floor.
  EXPECT_DOUBLE_EQ(jours_travailles(28, 3, 2, 1.5), 21.5);
  EXPECT_DOUBLE_EQ(jours_travailles(28, 20, 10, 0), 0.0) << "never below 0";
}

TEST(ReglesEntrees, MoisEcoulesEtAllocationFamiliale) {
  // One of the three earlier lines becomes special and drops out of the count, leaving two; a
  // monthly line being computed then adds itself.
  std::vector<LigneAnterieure> anterieures(3);
  anterieures[1].speciale = true;
  EXPECT_EQ(nb_mois_ecoules(anterieures, false), 3) << "two monthly lines before, this one";
  EXPECT_EQ(nb_mois_ecoules(anterieures, true), 2) << "a special line does not count itself";
  const ConfigPaie config;  // the defaults
  // The cap here is 10 % of 1000000, so 100000, and the 80000 passes whole. With a base of 500000
  // the cap falls to 50000 and cuts it.
  auto [allocation, taux] = allocation_et_reduction_familiale(config, {true, 3, 1}, 1000000);
  EXPECT_DOUBLE_EQ(allocation, 80000);
  EXPECT_DOUBLE_EQ(taux, 0.15);
  EXPECT_DOUBLE_EQ(allocation_et_reduction_familiale(config, {true, 3, 1}, 500000).first, 50000)
      << "capped at 10 % of the base";
  EXPECT_DOUBLE_EQ(allocation_et_reduction_familiale(config, {false, -2, 5}, 1000000).second, 0.0)
      << "a negative count reads as none";
}

}  // namespace regles_entrees_engine_test
