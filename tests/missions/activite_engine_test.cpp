// The activities' budget figures against the examples of their rules.
#include "missions/activite_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace activite_engine_test {

// Checks the pure figures behind an activity's budget, with no database: inclusive day counts,
// line amounts, currency conversion, totals by status and the ceiling test. date_du only builds
// the dates of the day counts. The later tests keep their cases in a local table, pass each row
// through one function and print the row's nom when a check fails. No state is shared, so the
// tests can run in any order.
Date date_du(int a, unsigned m, unsigned j) {
  return Date{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}

TEST(ActiviteEngine, DureeEnJoursBornesComprises) {
  EXPECT_EQ(duree_jours(date_du(2026, 3, 9), date_du(2026, 3, 9)), 1);
  EXPECT_EQ(duree_jours(date_du(2026, 3, 9), date_du(2026, 3, 8)), 0);
  // 27 and 28 February plus 1 and 2 March make 4, since 2026 is not a leap year.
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
  // The direction tells how the rate is quoted, not the operation done: "division" gives 100 x 4 =
  // 400 and "multiplication" gives 100 / 0.5 = 200.
  for (const auto& c : cas)
    EXPECT_NEAR(calcul_montant_monnaie_locale(c.montant, c.taux, c.sens), c.attendu, 1e-9) << c.nom;
}

TEST(ActiviteEngine, AgregatSelonLeStatut) {
  struct Cas {
    const char* nom;
    std::vector<LigneAgregee> lignes;
    const char* statut;
    double total, approuve, consomme, disponible, ecart;
  } cas[] = {
      {"submitted: nothing approved nor available, whatever is consumed",
       {{1000, 100}},
       "soumis",
       1000,
       0,
       100,
       0,
       100},
      {"approved: available is approved minus consumed",
       {{600, 100}, {400, 0}},
       "approuve",
       1000,
       1000,
       100,
       900,
       -900},
      {"empty values count 0",
       {{std::nullopt, std::nullopt}, {250, std::nullopt}},
       "approuve",
       250,
       250,
       0,
       250,
       -250},
      {"cancelled after consumption", {{500, 500}}, "annule", 500, 0, 500, 0, 500},
      {"no line", {}, "approuve", 0, 0, 0, 0, 0},
  };
  // ecart is consumed minus approved: 100 - 0 = 100 while submitted, 100 - 1000 = -900 once
  // approved. With nothing approved, disponible is 0 and not 0 - 100.
  for (const auto& c : cas) {
    auto b = agrege_budget(c.lignes, c.statut);
    EXPECT_DOUBLE_EQ(b.total, c.total) << c.nom;
    EXPECT_DOUBLE_EQ(b.approuve, c.approuve) << c.nom;
    EXPECT_DOUBLE_EQ(b.consomme, c.consomme) << c.nom;
    EXPECT_DOUBLE_EQ(b.disponible, c.disponible) << c.nom;
    EXPECT_DOUBLE_EQ(b.ecart, c.ecart) << c.nom;
  }
}

TEST(ActiviteEngine, DisponibiliteSousUnPlafond) {
  struct Cas {
    const char* nom;
    std::optional<double> plafond;
    double engage, nouveau;
    bool passe;
  } cas[] = {
      {"under the ceiling", 1000, 600, 300, true},
      {"reaching it exactly", 1000, 600, 400, true},
      {"one over", 1000, 600, 401, false},
      {"no ceiling, any amount", std::nullopt, 1e12, 1e12, true},
      {"a ceiling of 0 takes 0", 0, 0, 0, true},
      {"a ceiling of 0 refuses anything more", 0, 0, 0.01, false},
      {"already over, a new 0 still fails", 900, 901, 0, false},
  };
  // A row passes while engage + nouveau does not exceed the ceiling: 600 + 400 reaches 1000 and
  // passes, 901 + 0 is already above 900 and fails.
  for (const auto& c : cas)
    EXPECT_EQ(verifier_disponibilite_budget(c.plafond, c.engage, c.nouveau), c.passe) << c.nom;
}

}  // namespace activite_engine_test
