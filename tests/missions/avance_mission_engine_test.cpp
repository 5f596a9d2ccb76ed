// The advances' and justifications' pure figures against the examples of their rules.
#include "missions/avance_mission_engine.h"

#include <gtest/gtest.h>

#include "missions/justification_avance_engine.h"

using namespace solvenar;

namespace avance_mission_engine_test {

TEST(AvanceMissionEngine, DejaEngageSurLaMission) {
  std::vector<AvanceEngagee> avances{{1, "brouillon", 10}, {2, "soumis", 20},     {3, "approuve", 40},
                                     {4, "decaisse", 300}, {5, "justifiee", 100}, {6, "rejete", 1000},
                                     {7, "annule", 2000}};
  struct Cas {
    const char* nom;
    std::optional<std::int64_t> exclure;
    double attendu;
  } cas[] = {
      {"every active status counts, rejected and cancelled ones never", std::nullopt, 470},
      {"the advance under test is left out", 4, 170},
      {"leaving out a rejected advance changes nothing", 6, 470},
      {"an id naming no advance leaves out nothing", 99, 470},
  };
  for (const auto& c : cas) EXPECT_DOUBLE_EQ(deja_engage_sur_mission(avances, c.exclure), c.attendu) << c.nom;
  EXPECT_DOUBLE_EQ(deja_engage_sur_mission({}), 0);
}

TEST(AvanceMissionEngine, PlafondDuBudgetEstimeDeLaMission) {
  // A budget of 500 holding a disbursed 300 and a justified 100: 100 more fits, 150 does not.
  std::vector<AvanceEngagee> avances{{1, "decaisse", 300}, {2, "justifiee", 100}};
  double deja = deja_engage_sur_mission(avances, 3);
  EXPECT_TRUE(verifier_disponibilite_budget(500, deja, 100));
  EXPECT_FALSE(verifier_disponibilite_budget(500, deja, 150));
  // A line of 500 consuming 400: 100 reaches it exactly and passes, 101 passes it.
  EXPECT_TRUE(verifier_disponibilite_budget(500, 400, 100));
  EXPECT_FALSE(verifier_disponibilite_budget(500, 400, 101));
  // A budget of 0 is a ceiling; no budget is none.
  EXPECT_FALSE(verifier_disponibilite_budget(0, 0, 1));
  EXPECT_TRUE(verifier_disponibilite_budget(std::nullopt, 1e12, 1));
}

TEST(AvanceMissionEngine, ConversionSelonLeSensDuTaux) {
  // 2 units at 250 "division" and at 0.004 "multiplication" both give 500.
  EXPECT_DOUBLE_EQ(calcul_montant_monnaie_locale(2, 250, "division"), 500);
  EXPECT_DOUBLE_EQ(calcul_montant_monnaie_locale(2, 0.004, "multiplication"), 500);
  EXPECT_DOUBLE_EQ(calcul_montant_monnaie_locale(2, std::nullopt, "division"), 2);
}

TEST(JustificationAvanceEngine, TotalEtEcart) {
  EXPECT_DOUBLE_EQ(montant_total_justifie({}), 0);
  EXPECT_DOUBLE_EQ(montant_total_justifie({70, 50}), 120);
  struct Cas {
    double justifie, avance, ecart;
  } cas[] = {{120, 100, 20}, {80, 100, -20}, {100, 100, 0}, {0, 100, -100}};
  for (const auto& c : cas)
    EXPECT_DOUBLE_EQ(calcul_ecart(c.justifie, c.avance), c.ecart) << c.justifie << " / " << c.avance;
}

}  // namespace avance_mission_engine_test
