// The dependent-children recount on the records, on both databases: counters
// typed by hand until a child is tracked, then derived and audited; the daily
// recount of every employee with tracked children.
#include "hr/enfants_charge.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Each test runs once per database dialect, through the parameter given at the end. The helpers
// only insert or read; committing is left to the test, since some tests depend on what is
// committed and when.
class EnfantsCharge : public BaseRhPaie {
 protected:
  EmployeeDependentChild enfant(db::Session& s, std::int64_t emp, Date naissance,
                                std::string statut = "aucun", std::optional<bool> force = std::nullopt) {
    EmployeeDependentChild c;
    c.employee_id = emp;
    // The running number gives each child of a test a different name.
    c.nom_prenom = "Enfant " + std::to_string(++n_);
    c.date_naissance = naissance;
    c.statut = std::move(statut);
    c.override_a_charge = force;
    s.insert(c);
    return c;
  }
  // Audit rows point at the employee by matricule, not by numeric id, so the text key has to be
  // passed here. Ordering by id returns them in the order written.
  std::vector<AuditLog> audits(db::Session& s, const std::string& matricule) {
    return s.query<AuditLog>()
        .where("action = 'maj_auto_enfants_a_charge' AND entite = 'employee' AND entite_id = ?", {matricule})
        .order_by("id")
        .all();
  }
  // Starts at zero for each test, because GoogleTest builds a new fixture object every time.
  int n_ = 0;
};

TEST_P(EnfantsCharge, LesCompteursSaisisRestentTantQuAucunEnfantNEstSuivi) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "E1");
  e.nombre_enfants_a_charge = 3;
  e.enfant_handicape_a_charge = 1;
  s.update(e);
  // With no tracked child the recount returns an empty result and leaves the typed counters alone,
  // rather than overwriting 3 and 1 with zeros.
  EXPECT_FALSE(recalculer_enfants_a_charge(s, e, j(2026, 1, 1)));
  EXPECT_EQ(s.find<Employee>(e.id)->nombre_enfants_a_charge, 3);

  enfant(s, e.id, j(2021, 1, 1));  // 5 years old
  auto r = recalculer_enfants_a_charge(s, e, j(2026, 1, 1));
  // A filled result means that a counter changed; it carries the old and new values of both
  // counters.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ancien_total, 3);
  EXPECT_EQ(r->nouveau_total, 1);
  EXPECT_EQ(r->ancien_handicapes, 1);
  EXPECT_EQ(r->nouveau_handicapes, 0);
  s.commit();
  // Read back from the database, to show that the counters were stored and not only set on the
  // object in memory.
  auto lu = s.find<Employee>(e.id);
  EXPECT_EQ(lu->nombre_enfants_a_charge, 1);
  EXPECT_EQ(lu->enfant_handicape_a_charge, 0);
  auto a = audits(s, "E1");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].details, "Recalcul automatique : 3 → 1 enfant(s) à charge (dont 1 → 0 handicapé(s)).");
  // Unchanged: nothing written, nothing audited.
  EXPECT_FALSE(recalculer_enfants_a_charge(s, *lu, j(2026, 1, 1)));
  EXPECT_EQ(audits(s, "E1").size(), 1u);
}

TEST_P(EnfantsCharge, HandicapeForceEtAnniversaire) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "E2");
  enfant(s, e.id, j(1986, 1, 1), "handicape");         // 40: both counters
  enfant(s, e.id, j(1980, 1, 1), "handicape", false);  // forced out: neither
  enfant(s, e.id, j(2008, 6, 1), "aucun");             // 18 on 1 June 2026
  // On 31 May 2026 the third child is still 17, so the total is 2: that child and the disabled
  // one. The counters are then read from e without a reload, which shows that the recount also
  // updates the object it is given.
  ASSERT_TRUE(recalculer_enfants_a_charge(s, e, j(2026, 5, 31)));
  EXPECT_EQ(e.nombre_enfants_a_charge, 2);
  EXPECT_EQ(e.enfant_handicape_a_charge, 1);
  // One day later the third child is 18 with no prolonging status and drops out: 2 becomes 1,
  // while the disabled counter stays at 1.
  auto apres = recalculer_enfants_a_charge(s, e, j(2026, 6, 1));
  ASSERT_TRUE(apres) << "a birthday changes the counters without any action";
  EXPECT_EQ(apres->nouveau_total, 1);
  EXPECT_EQ(apres->nouveau_handicapes, 1);
}

TEST_P(EnfantsCharge, RecompteQuotidienDeTousLesEmployesSuivis) {
  db::Session s(*base);
  auto a = nouvel_employe(s, "Q1");
  auto b = nouvel_employe(s, "Q2");
  auto sans = nouvel_employe(s, "Q3");
  // A counter typed by hand for an employee without tracked children, which the daily recount has
  // to leave at 4.
  sans.nombre_enfants_a_charge = 4;
  s.update(sans);
  // The daily recount is given no date, so the births are chosen to leave a wide margin: this
  // child stays dependent until 2038, and the student born in 2019 until 2044.
  enfant(s, a.id, j(2020, 1, 1));
  enfant(s, a.id, j(2019, 1, 1), "etudes");
  enfant(s, b.id, j(1990, 1, 1), "aucun", true);
  s.commit();
  _recalculer_enfants_a_charge_tous(s);
  // A second session finds the new counters although the test does not commit after the recount,
  // so the recount commits its own work.
  db::Session lecture(*base);
  EXPECT_EQ(lecture.find<Employee>(a.id)->nombre_enfants_a_charge, 2);
  EXPECT_EQ(lecture.find<Employee>(b.id)->nombre_enfants_a_charge, 1);
  EXPECT_EQ(lecture.find<Employee>(sans.id)->nombre_enfants_a_charge, 4) << "no tracked child: untouched";
  EXPECT_EQ(audits(lecture, "Q1").size(), 1u);
  EXPECT_EQ(audits(lecture, "Q3").size(), 0u);
  // Reading alone leaves no transaction open on the session.
  EXPECT_FALSE(lecture.transaction_ouverte());
}

TEST_P(EnfantsCharge, UnEchecDuRecompteQuotidienNeCoupePasLesAutres) {
  db::Session s(*base);
  auto avant = nouvel_employe(s, "R1");
  auto refuse = nouvel_employe(s, "RX");
  auto apres = nouvel_employe(s, "R2");
  // One young child each, so every employee would go from 0 to 1. The refused one is created
  // between the two others, to show that work before and after the failure is kept.
  for (auto* e : {&avant, &refuse, &apres}) enfant(s, e->id, j(2020, 1, 1));
  s.commit();
  // The database refuses to write one employee, as a failing statement would.
  if (GetParam() == db::Dialecte::sqlite) {
    // In SQLite, ABORT undoes the failing statement but leaves the transaction usable. PostgreSQL,
    // in the other branch, rejects every further statement until a rollback, so the recount has to
    // recover in both situations.
    s.execute(
        "CREATE TRIGGER refus_rx BEFORE UPDATE ON employees WHEN NEW.matricule = 'RX' "
        "BEGIN SELECT RAISE(ABORT, 'refus RX'); END");
  } else {
    s.execute(
        "CREATE FUNCTION refus_rx() RETURNS trigger AS $$ BEGIN IF NEW.matricule = 'RX' THEN "
        "RAISE EXCEPTION 'refus RX'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    s.execute("CREATE TRIGGER refus_rx BEFORE UPDATE ON employees FOR EACH ROW EXECUTE FUNCTION refus_rx()");
  }
  // Both databases treat trigger creation as part of the transaction. Without this commit, a
  // rollback made for the refused employee would also remove the trigger.
  s.commit();
  _recalculer_enfants_a_charge_tous(s);
  db::Session lecture(*base);
  EXPECT_EQ(lecture.find<Employee>(avant.id)->nombre_enfants_a_charge, 1);
  EXPECT_EQ(lecture.find<Employee>(refuse.id)->nombre_enfants_a_charge, 0);
  EXPECT_EQ(lecture.find<Employee>(apres.id)->nombre_enfants_a_charge, 1) << "the next employee goes on";
  EXPECT_EQ(audits(lecture, "RX").size(), 0u) << "the failed employee's audit row is taken back";
  EXPECT_EQ(audits(lecture, "R2").size(), 1u);
}

TEST_P(EnfantsCharge, FinsDePriseEnChargeDansLesTrenteJours) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "D1");
  enfant(s, e.id, j(2008, 12, 20));                 // 18 on 20/12/2026: counted
  enfant(s, e.id, j(2008, 12, 21), "aucun", true);  // the same, decided by hand: not counted
  enfant(s, e.id, j(2009, 1, 14));                  // 18 on 14/01/2027, the 31st day: not counted
  // Studies move the limit from 18 to 25, so the date that counts for this child is 15 December
  // 2026.
  enfant(s, e.id, j(2001, 12, 15), "etudes");       // 25 tomorrow: counted
  enfant(s, e.id, j(1990, 1, 1), "handicape");      // never ends
  s.commit();
  // Thirty days from 14 December 2026 end on 13 January 2027, which is included. The two children
  // counted are the first, on 20 December, and the student.
  EXPECT_EQ(nb_enfants_proches_exclusion(s, j(2026, 12, 14)), 2);
}

// Runs every test of the fixture once on SQLite and once on PostgreSQL, with the dialect in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Bases, EnfantsCharge,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace
