// Recurring payslip lines applied to the open pay period: a payslip line on an
// existing pay line, a new pay line for an eligible employee, nothing for a
// closed period or an employee who is not to be paid.
#include "payroll/lignes_recurrentes.h"

#include <gtest/gtest.h>

#include "payroll/paie_records.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// The helpers insert without committing. Each test works in a single session, so the code under
// test sees the rows all the same.
class LignesRecurrentes : public BaseRhPaie {
 protected:
  // The status is free text; these tests use "brouillon" for an open period and "cloture" for a
  // closed one.
  PayrollPeriod periode(db::Session& s, Date debut, Date fin, const std::string& statut) {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.statut = statut;
    s.insert(p);
    return p;
  }
  RubriquePaieConfig rubrique(db::Session& s, const std::string& cle) {
    RubriquePaieConfig r;
    r.cle = cle;
    r.libelle = "Rubrique " + cle;
    s.insert(r);
    return r;
  }
  // The amount may be negative, as for a deduction. The contractual gross flag is set to true so
  // that a test can see it copied to the payslip line.
  LigneBulletinRecurrente ligne(db::Session& s, std::int64_t emp, std::int64_t rub, double montant,
                                bool actif = true) {
    LigneBulletinRecurrente l;
    l.employee_id = emp;
    l.rubrique_id = rub;
    l.libelle = "Ligne " + std::to_string(rub);
    l.montant = montant;
    l.actif = actif;
    l.inclus_dans_brut_contractuel = true;
    s.insert(l);
    return l;
  }
};

TEST_P(LignesRecurrentes, DoublonSeulementParmiLesLignesActives) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "L1");
  auto r = rubrique(s, "prime_x");
  EXPECT_FALSE(ligne_recurrente_deja_existante(s, e.id, r.id));
  auto inactive = ligne(s, e.id, r.id, 1000, false);
  EXPECT_FALSE(ligne_recurrente_deja_existante(s, e.id, r.id)) << "an inactive line never counts";
  auto active = ligne(s, e.id, r.id, 1000);
  EXPECT_TRUE(ligne_recurrente_deja_existante(s, e.id, r.id)) << "pending lines of the session count";
  // The last argument leaves out the line with that id, so a line is not reported as a duplicate
  // of itself. The only other line is inactive, hence false.
  EXPECT_FALSE(ligne_recurrente_deja_existante(s, e.id, r.id, active.id));
  (void)inactive;
}

TEST_P(LignesRecurrentes, ApplicationALaPeriodeOuverte) {
  db::Session s(*base);
  // Rates and scales are seeded first because applying a recurring line also computes the pay
  // line.
  seed_taux_baremes_regles(s);
  // Both periods are open, so status alone cannot choose between them; the later start date has to
  // decide.
  auto ancien = periode(s, j(2026, 1, 1), j(2026, 1, 31), "brouillon");
  auto ouverte = periode(s, j(2026, 2, 1), j(2026, 2, 28), "brouillon");
  auto e = nouvel_employe(s, "L2", j(2025, 1, 1));
  auto r1 = rubrique(s, "r1"), r2 = rubrique(s, "r2");
  // This line is never applied by a call of its own. It reaches the payslip only because creating
  // the pay line brings in all the employee's active lines.
  auto deja = ligne(s, e.id, r1.id, 5000);
  auto nouvelle = ligne(s, e.id, r2.id, -2000);
  synchroniser_ligne_recurrente_periode_ouverte(s, nouvelle);
  auto pl = s.query<PayrollLine>().where("employee_id = ?", {e.id}).all();
  ASSERT_EQ(pl.size(), 1u);
  EXPECT_EQ(pl[0].period_id, ouverte.id) << "the latest period by start date";
  auto libres = s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {pl[0].id}).order_by("id").all();
  ASSERT_EQ(libres.size(), 2u) << "every active recurring line of the employee";
  // Each payslip line keeps the id of the recurring line it came from.
  EXPECT_EQ(libres[0].ligne_recurrente_id, deja.id);
  EXPECT_DOUBLE_EQ(libres[1].montant, -2000);
  EXPECT_TRUE(libres[1].inclus_dans_brut_contractuel);
  EXPECT_FALSE(pl[0].parametres_appliques.is_null()) << "the pay line is recomputed at once";

  // The pay line exists now: one more payslip line only.
  auto troisieme = ligne(s, e.id, rubrique(s, "r3").id, 700);
  synchroniser_ligne_recurrente_periode_ouverte(s, troisieme);
  // Still one pay line, and its payslip lines go from 2 to 3. Copying every active line again
  // would have given 5.
  EXPECT_EQ(s.query<PayrollLine>().where("employee_id = ?", {e.id}).count(), 1);
  EXPECT_EQ(s.query<LigneBulletinLibre>().where("payroll_line_id = ?", {pl[0].id}).count(), 3);
  (void)ancien;
}

TEST_P(LignesRecurrentes, RienPourUnePeriodeClotureeOuUnEmployeNonEligible) {
  db::Session s(*base);
  auto r = rubrique(s, "r");
  // The only period is closed, so there is nowhere to apply the line and no pay line is created.
  periode(s, j(2026, 3, 1), j(2026, 3, 31), "cloture");
  auto e = nouvel_employe(s, "L3", j(2025, 1, 1));
  synchroniser_ligne_recurrente_periode_ouverte(s, ligne(s, e.id, r.id, 100));
  EXPECT_EQ(s.query<PayrollLine>().count(), 0);
  s.rollback();  // the pay item went with it

  // Created again because the rollback removed the first one, and the lines below need the id of a
  // stored row.
  r = rubrique(s, "r");
  periode(s, j(2026, 4, 1), j(2026, 4, 30), "brouillon");
  auto suspendu = nouvel_employe(s, "L4", j(2025, 1, 1));
  suspendu.suspendu = true;
  s.update(suspendu);
  // The two dates sit just outside the April period: this employee is dated 1 May, the day after
  // it ends, and the next one's contract ends on 31 March, the day before it starts.
  auto futur = nouvel_employe(s, "L5", j(2026, 5, 1));
  auto parti = nouvel_employe(s, "L6", j(2020, 1, 1));
  parti.date_fin_contrat = j(2026, 3, 31);
  s.update(parti);
  for (auto* x : {&suspendu, &futur, &parti})
    synchroniser_ligne_recurrente_periode_ouverte(s, ligne(s, x->id, r.id, 100));
  // One count covers all three employees, so a pay line for any of them would fail the test.
  EXPECT_EQ(s.query<PayrollLine>().count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bases, LignesRecurrentes,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace
