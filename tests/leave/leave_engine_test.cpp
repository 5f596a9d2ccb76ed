// The leave rules as tables of cases: working days, overlaps, minimum split,
// widowhood, carry-over ceiling, short balance, seniority bonus, family events.
#include "leave/leave_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;
using namespace solvenar::leave;
using namespace std::chrono;

namespace test_regles_conges {

// Calls the leave rules directly on plain values, with no database or session, and compares the
// results with fixed figures. The tests share no state, and the table-driven ones print the case's
// name or inputs on failure. The helper d does not check its dates, so 30 February would give an
// invalid date rather than an error.
Date d(int a, unsigned m, unsigned j) {
  return Date{year{a}, month{m}, day{j}};
}

// Both ends count: Friday 11 to Monday 14 December gives 2, or 1 when the Monday is a holiday.
// From 28 December to 3 January, Monday to Thursday count, Friday is a holiday and the weekend is
// dropped, so 4. An end before the start gives 0, not a negative number.
TEST(LeaveEngine, JoursOuvresDUnePeriode) {
  struct Cas {
    const char* nom;
    Date debut, fin;
    JoursFeries feries;
    double jours;
  };
  // 11/12/2026 is a Friday.
  const Cas cas[] = {
      {"vendredi au lundi", d(2026, 12, 11), d(2026, 12, 14), {}, 2.0},
      {"vendredi au lundi férié", d(2026, 12, 11), d(2026, 12, 14), {d(2026, 12, 14)}, 1.0},
      {"férié un samedi ne change rien", d(2026, 12, 11), d(2026, 12, 14), {d(2026, 12, 12)}, 2.0},
      {"fin la veille du début", d(2026, 12, 14), d(2026, 12, 13), {}, 0.0},
      {"un seul jour ouvré", d(2026, 12, 14), d(2026, 12, 14), {}, 1.0},
      {"un dimanche seul", d(2026, 12, 13), d(2026, 12, 13), {}, 0.0},
      {"deux semaines pleines", d(2026, 12, 7), d(2026, 12, 20), {}, 10.0},
      {"à cheval sur l'année, 1er janvier férié", d(2026, 12, 28), d(2027, 1, 3), {d(2027, 1, 1)}, 4.0},
  };
  for (const auto& c : cas) EXPECT_EQ(calcul_jours_ouvres(c.debut, c.fin, c.feries), c.jours) << c.nom;
  EXPECT_FALSE(est_jour_ouvre(d(2026, 12, 12), {}));
  EXPECT_TRUE(est_jour_ouvre(d(2026, 12, 15), {}));
  EXPECT_FALSE(est_jour_ouvre(d(2026, 12, 15), {d(2026, 12, 15)}));
}

TEST(LeaveEngine, ChevauchementBornesIncluses) {
  struct Cas {
    const char* nom;
    Date da, fa, db, fb;
    bool chevauche;
  };
  const Cas cas[] = {
      {"même jour", d(2026, 3, 10), d(2026, 3, 10), d(2026, 3, 10), d(2026, 3, 10), true},
      {"se touchent le 10", d(2026, 3, 1), d(2026, 3, 10), d(2026, 3, 10), d(2026, 3, 20), true},
      {"jours consécutifs", d(2026, 3, 1), d(2026, 3, 10), d(2026, 3, 11), d(2026, 3, 20), false},
      {"B avant A", d(2026, 3, 11), d(2026, 3, 20), d(2026, 3, 1), d(2026, 3, 10), false},
      {"B dans A", d(2026, 3, 1), d(2026, 3, 31), d(2026, 3, 10), d(2026, 3, 12), true},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(chevauchement(c.da, c.fa, c.db, c.fb), c.chevauche) << c.nom;
    // The periods are swapped because the answer must not depend on which one comes first.
    EXPECT_EQ(chevauchement(c.db, c.fb, c.da, c.fa), c.chevauche) << c.nom << " (symmetric)";
  }
}

TEST(LeaveEngine, FractionnementVeuvageEtSoldeCourt) {
  // The minimum itself passes, and an absent minimum or one of 0 sets no limit.
  EXPECT_TRUE(respecte_fractionnement_minimum(5.0, 5.0));
  EXPECT_FALSE(respecte_fractionnement_minimum(4.0, 5.0));
  EXPECT_TRUE(respecte_fractionnement_minimum(1.0, std::nullopt));
  EXPECT_TRUE(respecte_fractionnement_minimum(1.0, 0.0));

  EXPECT_TRUE(eligible_conge_veuvage("F", "Marié"));
  EXPECT_FALSE(eligible_conge_veuvage("M", "Marié"));
  EXPECT_FALSE(eligible_conge_veuvage("F", "Célibataire"));
  EXPECT_FALSE(eligible_conge_veuvage("F", "Marie")) << "the stored value is accented";

  // Asking for exactly the balance is allowed. An absent balance counts as 0, so half a day is
  // short but a request for 0 is not.
  EXPECT_FALSE(solde_insuffisant(10.0, 10.0));
  EXPECT_TRUE(solde_insuffisant(10.0, 9.5));
  EXPECT_TRUE(solde_insuffisant(0.5, std::nullopt));
  EXPECT_FALSE(solde_insuffisant(0.0, std::nullopt));
}

TEST(LeaveEngine, PlafondDeReport) {
  struct Cas {
    const char* nom;
    double solde;
    std::optional<double> legal, exceptionnel;
    bool eligible;
    ResultatPlafondReport attendu;
  };
  // The expected result holds the ceiling applied, whether it is exceeded, and by how much: 55
  // against 52 gives 3. The exceptional ceiling needs both eligibility and a value above 0;
  // otherwise the legal one applies, if there is one.
  const Cas cas[] = {
      {"légal dépassé", 55, 52.0, 60.0, false, {52.0, true, 3.0}},
      {"exceptionnel pour un éligible", 55, 52.0, 60.0, true, {60.0, false, 0.0}},
      {"aucun plafond", 55, std::nullopt, 60.0, false, {std::nullopt, false, 0.0}},
      {"exceptionnel à 0: le légal", 55, 52.0, 0.0, true, {52.0, true, 3.0}},
      {"exceptionnel absent: le légal", 55, 52.0, std::nullopt, true, {52.0, true, 3.0}},
      {"sous le plafond", 40, 52.0, 60.0, false, {52.0, false, 0.0}},
      {"égal au plafond", 52, 52.0, 60.0, false, {52.0, false, 0.0}},
  };
  for (const auto& c : cas)
    EXPECT_EQ(depasse_plafond_report(c.solde, c.legal, c.exceptionnel, c.eligible), c.attendu) << c.nom;
}

TEST(LeaveEngine, MajorationDAncienneteParPaliersNonCumules) {
  // A tier starts on its lower bound and replaces the one before: 20 years give 4 days, not 2 + 4.
  const std::pair<double, double> cas[] = {{0, 0.0},  {14.99, 0.0}, {15, 2.0}, {19.99, 2.0}, {20, 4.0},
                                           {22, 4.0}, {24.99, 4.0}, {25, 6.0}, {40, 6.0}};
  for (const auto& [annees, jours] : cas)
    EXPECT_EQ(majoration_anciennete_cp_jours_an(annees), jours) << annees;
}

TEST(LeaveEngine, PlafondAnnuelDesEvenementsFamiliaux) {
  struct Cas {
    double deja_pris, demandes;
    ResultatPlafondEvenementsFamiliaux attendu;
  };
  // The expected fields are the ceiling, days taken, days left, exceeded or not, and the excess. 8
  // taken of 10 leave 2, so asking for 3 is 1 over. With 12 taken, the days left stop at 0 and the
  // excess is the 0.5 asked, not 2.5.
  const Cas cas[] = {
      {8, 3, {10, 8, 2, true, 1}},
      {12, 0.5, {10, 12, 0, true, 0.5}},
      {0, 10, {10, 0, 10, false, 0}},
      {0, 0, {10, 0, 10, false, 0}},
  };
  for (const auto& c : cas)
    EXPECT_EQ(verifie_plafond_evenements_familiaux(c.deja_pris, c.demandes), c.attendu)
        << c.deja_pris << " + " << c.demandes;
  // The third argument replaces the ceiling of 10: 4 less 2 taken leaves 2, so 3 is 1 over.
  EXPECT_EQ(verifie_plafond_evenements_familiaux(2, 3, 4.0),
            (ResultatPlafondEvenementsFamiliaux{4, 2, 2, true, 1}))
      << "a ceiling passed by the caller";
}

}  // namespace test_regles_conges
