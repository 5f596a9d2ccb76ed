// The dependent-child rule: age, prolonging statuses, disability, overrides and
// the end date of the dependency.
#include "hr/enfants_charge_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;
using namespace solvenar::enfants_charge;
using namespace std::chrono;

namespace {

// Takes year, month and day in that order; nothing checks that the day exists in that month, so
// callers pass real dates.
Date d(int a, unsigned m, unsigned j) { return Date{year{a}, month{m}, day{j}}; }

TEST(EnfantsACharge, AgeEnAnneesEntieres) {
  // 2026 minus 2010 is 16, but 13 December falls before the birthday on the 20th, so one year
  // comes off.
  EXPECT_EQ(_age_a_la_date(d(2010, 12, 20), d(2026, 12, 13)), 15);
  EXPECT_EQ(_age_a_la_date(d(2010, 12, 20), d(2026, 12, 20)), 16) << "the birthday itself counts";
  EXPECT_EQ(_age_a_la_date(d(2008, 2, 29), d(2026, 2, 28)), 17) << "28 February comes before 29 February";
  EXPECT_EQ(_age_a_la_date(d(2008, 2, 29), d(2026, 3, 1)), 18);
}

TEST(EnfantsACharge, AnniversaireDUnEnfantNeUn29Fevrier) {
  // 2026 has no 29 February, so the 18th anniversary falls back to the 28th. On that same day
  // _age_a_la_date still gives 17 and turns 18 only on 1 March.
  EXPECT_EQ(_anniversaire(d(2008, 2, 29), 18), d(2026, 2, 28));
  EXPECT_EQ(_anniversaire(d(2008, 2, 29), 16), d(2024, 2, 29)) << "a leap year keeps the day";
  EXPECT_EQ(_anniversaire(d(2010, 12, 20), 25), d(2035, 12, 20));
}

TEST(EnfantsACharge, ACargeSelonLAgeLeStatutEtLeForcage) {
  struct Cas {
    const char* nom;
    Enfant enfant;
    Date a_la_date;
    bool a_charge;
    // Empty both when the age limit has already passed and when there is none, as for a disabled
    // child. It therefore cannot tell whether the child is dependent; a_charge has to be read for
    // that.
    std::optional<Date> fin;
  };
  // This birth date puts the two limits on 20 December 2028 (18 years) and 20 December 2035 (25
  // years with a prolonging status). On the day of the limit itself the child is already out.
  const Date ne = d(2010, 12, 20);
  const Cas cas[] = {
      {"15 ans, aucun statut", {ne, "aucun", {}}, d(2026, 12, 13), true, d(2028, 12, 20)},
      {"15 ans, en études", {ne, "etudes", {}}, d(2026, 12, 13), true, d(2035, 12, 20)},
      {"15 ans, service militaire", {ne, "service_militaire", {}}, d(2026, 12, 13), true, d(2035, 12, 20)},
      {"18 ans le jour même, aucun statut", {ne, "aucun", {}}, d(2028, 12, 20), false, std::nullopt},
      {"18 ans, en études", {ne, "etudes", {}}, d(2028, 12, 20), true, d(2035, 12, 20)},
      {"25 ans, en études", {ne, "etudes", {}}, d(2035, 12, 20), false, std::nullopt},
      {"25 ans, handicapé", {ne, "handicape", {}}, d(2035, 12, 20), true, std::nullopt},
      {"40 ans, handicapé", {d(1986, 1, 1), "handicape", {}}, d(2026, 1, 1), true, std::nullopt},
      {"40 ans, handicapé forcé non", {d(1986, 1, 1), "handicape", false}, d(2026, 1, 1), false, std::nullopt},
      {"30 ans forcé oui", {d(1996, 1, 1), "aucun", true}, d(2026, 1, 1), true, std::nullopt},
      {"5 ans forcé non: la date ignore le forçage", {d(2021, 6, 1), "aucun", false}, d(2026, 1, 1), false,
       d(2039, 6, 1)},
  };
  for (const auto& c : cas) {
    // The two functions are checked apart because an override changes only the first: the
    // five-year-old forced out is not dependent, yet keeps the end date of 1 June 2039 given by
    // age.
    EXPECT_EQ(enfant_est_a_charge(c.enfant, c.a_la_date), c.a_charge) << c.nom;
    EXPECT_EQ(date_limite_a_charge(c.enfant, c.a_la_date), c.fin) << c.nom;
  }
}

TEST(EnfantsACharge, CompteurDesHandicapesSeulementParmiLesEnfantsACharge) {
  const Date au = d(2026, 1, 1);
  std::vector<Enfant> enfants = {
      {d(1986, 1, 1), "handicape", {}},     // dependent, disabled
      {d(1980, 1, 1), "handicape", false},  // forced out: neither counter
      {d(1990, 1, 1), "aucun", true},       // forced in, not disabled
      {d(2000, 1, 1), "aucun", {}},         // 26: out
      {d(2020, 1, 1), "aucun", {}},         // 6: in
  };
  // The total of 3 is the first, third and fifth child. The disabled counter looks only among
  // those three, so the disabled child forced out adds nothing to it.
  auto c = compter_enfants_a_charge(enfants, au);
  EXPECT_EQ(c.total, 3);
  EXPECT_EQ(c.handicapes, 1);
  EXPECT_EQ(compter_enfants_a_charge({}, au).total, 0);
}

TEST(EnfantsACharge, UnPaysSansRegleEstRefuse) {
  Enfant e{d(2020, 1, 1), "aucun", {}};
  // The third argument is a country code, left out in the other tests. A country without a rule
  // throws instead of answering false, which would read as a child who is not dependent.
  EXPECT_THROW(enfant_est_a_charge(e, d(2026, 1, 1), "SN"), std::invalid_argument);
  EXPECT_THROW(date_limite_a_charge(e, d(2026, 1, 1), "SN"), std::invalid_argument);
  EXPECT_TRUE(statut_enfant_connu("service_militaire"));
  // Status codes are compared exactly, so a capital letter makes the code unknown.
  EXPECT_FALSE(statut_enfant_connu("Etudes"));
}

}  // namespace
