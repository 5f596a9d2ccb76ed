// The activities' budget figures against the examples of their rules.
#include "missions/activite_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace activite_engine_test {

Date date_du(int a, unsigned m, unsigned j) {
  return Date{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}

TEST(ActiviteEngine, DureeEnJoursBornesComprises) {
  EXPECT_EQ(duree_jours(date_du(2026, 3, 9), date_du(2026, 3, 9)), 1);
  EXPECT_EQ(duree_jours(date_du(2026, 3, 9), date_du(2026, 3, 8)), 0);
  EXPECT_EQ(duree_jours(date_du(2026, 2, 27), date_du(2026, 3, 2)), 4);
  EXPECT_EQ(duree_jours(date_du(2025, 12, 31), date_du(2026, 1, 1)), 2);
}

TEST(ActiviteEngine, MontantDeLigneEtConversion) {
  EXPECT_DOUBLE_EQ(calcul_montant_ligne(2, 3, 5000), 30000);
  struct Cas {
    const char* nom;
    double montant;
    std::optional<double> taux;
    const char* sens;
    double attendu;
  } cas[] = {
      {"division: units of the bookkeeping currency for one", 100, 4, "division", 400},
      {"multiplication: units of the line's currency for one", 100, 0.5, "multiplication", 200},
      {"any other direction reads as multiplication", 100, 0.5, "autre", 200},
      {"a rate of 0 leaves the amount", 100, 0, "division", 100},
      {"no rate leaves the amount", 100, std::nullopt, "multiplication", 100},
      {"one euro at the default rate", 1, 0.0015244901723741038, "multiplication", 655.957},
  };
  for (const auto& c : cas)
    EXPECT_NEAR(calcul_montant_monnaie_locale(c.montant, c.taux, c.sens), c.attendu, 1e-9) << c.nom;
}

}  // namespace activite_engine_test
