// Appraisal reminders: the days a cycle is reminded (30, 15, 7 and 0 days before
// its deadline, then every day), nothing recorded without e-mail, and with e-mail
// a failed sending logged and not counted while the day is recorded.
#include "hr/rappels_performance.h"

#include <gtest/gtest.h>

#include "core/dates.h"
#include "hr/performance_formation_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;
using namespace std::chrono;

namespace test_rappels_performance {

TEST(RappelsPerformance, JoursDeRappelAvantEtApresLaDateLimite) {
  // Deadline 30 September 2026.
  const Date limite = j(2026, 9, 30);
  std::vector<Date> rappels;
  for (sys_days d{j(2026, 8, 25)}; d <= sys_days{j(2026, 10, 3)}; d += days{1})
    if (cycle_a_rappeler(static_cast<int>((sys_days{limite} - d).count()))) rappels.push_back(Date{d});
  const std::vector<Date> attendus = {j(2026, 8, 31), j(2026, 9, 15), j(2026, 9, 23), j(2026, 9, 30),
                                      j(2026, 10, 1), j(2026, 10, 2),  j(2026, 10, 3)};
  EXPECT_EQ(rappels, attendus);
}

class RappelsPerformanceBase : public test::BaseRhPaie {
 protected:
  // An open cycle due today with a draft review, a submitted review without
  // supervisor, and a review already reminded today.
  void SetUp() override {
    BaseRhPaie::SetUp();
    if (!base) return;
    db::Session s(*base);
    Organisation::get(s);
    PerformanceCycle c;
    c.libelle = "Campagne 2026";
    c.type_cycle = "annuel";
    c.date_debut = j(2026, 1, 1);
    c.date_limite = Date{sys_days{aujourdhui()} + days{7}};
    c.statut = "ouvert";
    s.insert(c);
    auto revue = [&](const std::string& m, const std::string& statut, std::optional<Date> rappel) {
      Employee e = test::nouvel_employe(s, m);
      e.email = m + "@exemple.ml";
      s.update(e);
      EmployeePerformanceReview r;
      r.employee_id = e.id;
      r.date_entretien = j(2026, 6, 1);
      r.cycle_id = c.id;
      r.statut = statut;
      r.dernier_rappel_le = rappel;
      s.insert(r);
      return r.id;
    };
    brouillon = revue("R1", "brouillon", std::nullopt);
    soumise = revue("R2", "soumis", std::nullopt);
    deja = revue("R3", "brouillon", aujourdhui());
    s.commit();
  }
  std::optional<Date> rappel(std::int64_t id) {
    db::Session s(*base);
    return s.find<EmployeePerformanceReview>(id)->dernier_rappel_le;
  }
  std::int64_t brouillon = 0, soumise = 0, deja = 0;
};

TEST_P(RappelsPerformanceBase, SansCourrielRienNEstEnregistre) {
  db::Session s(*base);
  EXPECT_EQ(_verifier_rappels_performance(s), 0);
  EXPECT_FALSE(rappel(brouillon));
  EXPECT_FALSE(rappel(soumise));
}

TEST_P(RappelsPerformanceBase, EchecDEnvoiNonCompteMaisJourEnregistre) {
  db::Session s(*base);
  // A server that refuses the connection: every sending fails.
  s.execute("UPDATE organisation SET smtp_host = '127.0.0.1', smtp_port = 9, smtp_use_tls = ?, "
            "smtp_from_email = 'paie@exemple.ml'",
            {false});
  s.commit();
  EXPECT_EQ(_verifier_rappels_performance(s), 0);
  EXPECT_EQ(rappel(brouillon), aujourdhui());
  EXPECT_EQ(rappel(soumise), aujourdhui());  // no supervisor: recorded without e-mail
  EXPECT_EQ(rappel(deja), aujourdhui());
}

INSTANTIATE_TEST_SUITE_P(Bases, RappelsPerformanceBase,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), test::nom_dialecte);

}  // namespace test_rappels_performance
