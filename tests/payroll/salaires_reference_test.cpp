// The reference salaries of many employees at once, on both databases: the
// twelve newest closed lines of each, whether their periods are read whole and
// kept, picked for one employee, or reached past the newest periods; and what is
// kept seeing a newly closed month and a line added to a kept month.
#include <gtest/gtest.h>

#include "payroll/entrees_paie.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

class SalairesReference : public test::BaseRhPaie {
 protected:
  // Closed month `k` (1 = January 2025).
  PayrollPeriod mois_clos(db::Session& s, int k) {
    const auto ym = std::chrono::year{2025} / std::chrono::January + std::chrono::months{k - 1};
    PayrollPeriod p;
    p.date_debut = Date{ym / 1};
    p.date_fin = Date{ym / std::chrono::last};
    p.statut = "cloture";
    s.insert(p);
    return p;
  }
  void ligne(db::Session& s, const PayrollPeriod& p, const Employee& e, double brut, double jours) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.brut_periode = brut;
    l.jours_travailles = jours;
    s.insert(l);
  }
};

TEST_P(SalairesReference, DouzeDernieresLignesClosesGardeesOuLues) {
  db::Session s(*base);
  auto a = test::nouvel_employe(s, "A"), b = test::nouvel_employe(s, "B"), c = test::nouvel_employe(s, "C");
  std::vector<Employee> autres;
  for (int i = 0; i < 5; ++i) autres.push_back(test::nouvel_employe(s, "X" + std::to_string(i)));
  std::vector<PayrollPeriod> mois;
  for (int k = 1; k <= 15; ++k) {
    mois.push_back(mois_clos(s, k));
    ligne(s, mois.back(), a, 100000.0 * k, 30);
    for (auto& x : autres) ligne(s, mois.back(), x, 500000, 30);
  }
  // B only in the two oldest months, past the newest periods; C in two months.
  ligne(s, mois[0], b, 300000, 30);
  ligne(s, mois[1], b, 200000, 10);
  ligne(s, mois[13], c, 200000, 20);
  ligne(s, mois[1], c, 400000, 30);
  PayrollPeriod juin;
  juin.date_debut = j(2026, 6, 1);
  juin.date_fin = j(2026, 6, 30);
  s.insert(juin);

  auto tous = [&] {
    std::vector<const Employee*> v{&a, &b, &c};
    std::set<std::int64_t> ids{a.id, b.id, c.id};
    for (auto& x : autres) {
      v.push_back(&x);
      ids.insert(x.id);
    }
    return salaires_moyens_reference(s, v, juin, periodes_emploi_de(s, ids));
  };
  struct Attendu {
    const Employee* e;
    double salaire;
  };
  auto verifier = [&](const char* quand, const std::vector<Attendu>& attendus) {
    // One employee alone first (only his lines picked, or what is kept), then all together.
    for (auto& x : attendus)
      EXPECT_DOUBLE_EQ(_salaire_moyen_reference(s, *x.e, juin), x.salaire) << quand << ", " << x.e->matricule;
    auto r = tous();
    for (auto& x : attendus)
      EXPECT_DOUBLE_EQ(r.at(x.e->id), x.salaire) << quand << ", all, " << x.e->matricule;
    EXPECT_DOUBLE_EQ(r.at(autres[0].id), 500000) << quand;
  };
  verifier("first read",
           {{&a, 30.0 * (100000.0 * (4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15) / 360)},
            {&b, 30.0 * (500000.0 / 40)},
            {&c, 30.0 * (600000.0 / 50)}});
  verifier("kept",
           {{&a, 30.0 * (11400000.0 / 360)}, {&b, 30.0 * (500000.0 / 40)}, {&c, 30.0 * (600000.0 / 50)}});

  // A month closed since, and a line added to a kept month.
  auto avril = mois_clos(s, 16);
  ligne(s, avril, a, 1600000, 30);
  for (auto& x : autres) ligne(s, avril, x, 500000, 30);
  ligne(s, mois[14], b, 600000, 30);
  verifier("after a close", {{&a, 30.0 * ((11000000.0 + 1600000.0) / 360)},
                             {&b, 30.0 * (1100000.0 / 70)},
                             {&c, 30.0 * (600000.0 / 50)}});
}

// A month closed through the services carries the instant of its close: its kept
// lines are taken while that instant stands (closed lines never change), and read
// again under another one, as a backup restored and closed again would hold.
TEST_P(SalairesReference, InstantDeClotureGardeLesLignes) {
  db::Session s(*base);
  auto a = test::nouvel_employe(s, "A");
  std::vector<PayrollPeriod> mois;
  for (int k = 1; k <= 2; ++k) {
    mois.push_back(mois_clos(s, k));
    mois.back().valide_validateur_le = Horodatage{std::chrono::sys_days{mois.back().date_fin}} +
                                       std::chrono::hours{18} + std::chrono::microseconds{123456};
    s.update(mois.back());
    ligne(s, mois.back(), a, 300000, 30);
  }
  PayrollPeriod juin;
  juin.date_debut = j(2026, 6, 1);
  juin.date_fin = j(2026, 6, 30);
  s.insert(juin);
  auto reference = [&] {
    return salaires_moyens_reference(s, {&a}, juin, periodes_emploi_de(s, {a.id})).at(a.id);
  };
  EXPECT_DOUBLE_EQ(reference(), 300000);

  auto l = s.query<PayrollLine>().where("period_id = ?", {mois[1].id}).first();
  ASSERT_TRUE(l);
  l->brut_periode = 900000;
  s.update(*l);
  EXPECT_DOUBLE_EQ(reference(), 300000) << "kept under the same instant";

  mois[1].valide_validateur_le = *mois[1].valide_validateur_le + std::chrono::microseconds{1};
  s.update(mois[1]);
  EXPECT_DOUBLE_EQ(reference(), 600000) << "read again under another instant";
}

// A gross that no longer decrypts counts as 0 with its days, as each line read alone would.
TEST_P(SalairesReference, BrutIndechiffrableCompteZero) {
  db::Session s(*base);
  auto a = test::nouvel_employe(s, "A");
  ligne(s, mois_clos(s, 1), a, 400000, 30);
  auto illisible = mois_clos(s, 2);
  ligne(s, illisible, a, 123456, 30);
  s.execute("UPDATE payroll_lines SET brut_periode = ? WHERE period_id = ?",
            {std::string("pas-un-jeton"), static_cast<long long>(illisible.id)});
  PayrollPeriod juin;
  juin.date_debut = j(2026, 6, 1);
  juin.date_fin = j(2026, 6, 30);
  s.insert(juin);
  EXPECT_DOUBLE_EQ(_salaire_moyen_reference(s, a, juin), 200000);
  EXPECT_DOUBLE_EQ(salaires_moyens_reference(s, {&a}, juin, periodes_emploi_de(s, {a.id})).at(a.id), 200000)
      << "kept";
}

INSTANTIATE_TEST_SUITE_P(Bases, SalairesReference,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
