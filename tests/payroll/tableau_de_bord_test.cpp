// The home dashboard's figures on both databases: nothing without a period, the
// open special period compared with the last one before it, a contract ended in
// March leaving April's headcount, the events' order, and figures held back from
// an account that may not read the payroll or the loans.
#include "payroll/tableau_de_bord.h"

#include <gtest/gtest.h>

#include "payroll/paie_records.h"
#include "payroll/prets.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

class TableauDeBord : public test::BaseRhPaie {
 protected:
  PayrollPeriod periode(db::Session& s, Date debut, Date fin, const char* statut, const char* type = "mensuelle") {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.statut = statut;
    p.type_periode = type;
    s.insert(p);
    return p;
  }
  void ligne(db::Session& s, const PayrollPeriod& p, const Employee& e, double brut, double masse) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.brut_periode = brut;
    l.net_a_payer = brut * 0.8;
    l.masse_salariale = masse;
    s.insert(l);
  }
};

TEST_P(TableauDeBord, SansPeriodeRienAZero) {
  db::Session s(*base);
  test::nouvel_employe(s, "A1");
  s.commit();
  auto v = valeurs_tableau_de_bord(s, j(2026, 4, 15), {true, true});
  EXPECT_EQ(v["nb_employes"], 1);
  EXPECT_TRUE(v["periode_ouverte"].is_null());
  EXPECT_TRUE(v["periode_pour_totaux"].is_null());
  EXPECT_EQ(v["total_brut_periode"], 0.0);
  EXPECT_TRUE(v["tendance_masse_12m"].empty());
  EXPECT_TRUE(v["delta_brut_pct"].is_null());
  EXPECT_TRUE(v["delta_effectif"].is_null());
  EXPECT_EQ(v["nb_prets_en_cours"], 0);
}

TEST_P(TableauDeBord, PeriodesEffectifsEtEvenements) {
  db::Session s(*base);
  auto a = test::nouvel_employe(s, "A1", j(2020, 1, 1));
  auto parti = test::nouvel_employe(s, "P1", j(2020, 1, 1));
  parti.date_fin_contrat = j(2026, 3, 31);
  s.update(parti);
  auto bientot = test::nouvel_employe(s, "B1", j(2021, 1, 1));
  bientot.date_fin_contrat = j(2026, 6, 1);
  bientot.departement = "Finances";
  s.update(bientot);
  auto fev = periode(s, j(2026, 2, 1), j(2026, 2, 28), "cloture");
  auto mars = periode(s, j(2026, 3, 1), j(2026, 3, 31), "cloture");
  auto bonus = periode(s, j(2026, 4, 10), j(2026, 4, 10), "brouillon", "speciale");
  auto an_passe = periode(s, j(2025, 3, 1), j(2025, 3, 31), "cloture");
  ligne(s, fev, a, 100000, 150000);
  ligne(s, mars, a, 200000, 250000);
  ligne(s, mars, parti, 100000, 150000);
  ligne(s, bonus, a, 150000, 150000);
  ligne(s, an_passe, a, 500000, 550000);
  creer_pret(s, a.id, "Avance", {30000, 3, j(2026, 1, 1), j(2026, 2, 1), 10000});
  s.commit();

  auto v = valeurs_tableau_de_bord(s, j(2026, 4, 15), {true, true});
  EXPECT_EQ(v["periode_ouverte"]["id"], bonus.id) << "the open period with the latest start, special or not";
  EXPECT_EQ(v["periode_pour_totaux"]["id"], bonus.id);
  EXPECT_EQ(v["total_brut_periode"], 150000.0);
  EXPECT_EQ(v["delta_brut_pct"], -50.0) << "against March, the period that ended last before it";
  EXPECT_EQ(v["nb_employes"], 3) << "still active, the ended contract is not deactivated";
  EXPECT_EQ(v["delta_effectif"], 3 - 3) << "three under contract on 31 March";
  EXPECT_EQ(v["nb_departs_annee"], 2) << "ended in March, and ending in June";
  // Year: the four lines of periods starting in 2026; a year ago up to April: March 2025 only.
  EXPECT_EQ(v["total_masse_annuel"], 700000.0);
  EXPECT_NEAR(v["delta_masse_annuel_pct"].get<double>(), 27.3, 0.05);
  EXPECT_EQ(v["tendance_masse_12m"].size(), 3u);
  EXPECT_EQ(v["tendance_masse_12m"][0]["label"], "03/25");
  EXPECT_EQ(v["tendance_masse_12m"][2]["valeur"], 300000.0);
  EXPECT_EQ(v["tendance_effectifs_12m"][2]["valeur"], 3);
  EXPECT_EQ(v["historique_masse_mensuelle"], nlohmann::json({500000.0, 100000.0, 300000.0}));
  EXPECT_EQ(v["nb_contrats_expirant"], 1);
  ASSERT_EQ(v["evenements_a_venir"].size(), 1u);
  EXPECT_EQ(v["evenements_a_venir"][0]["detail"], "Fin de contrat");
  EXPECT_EQ(v["effectif_par_departement"][0][0], "Non renseigné");
  EXPECT_EQ(v["effectif_par_departement"][0][1], 2);
  EXPECT_EQ(v["nb_prets_en_cours"], 1);
  EXPECT_EQ(v["solde_prets_en_cours"], 30000.0);

  // A closed period's totals are kept; a line added behind them is still seen.
  ligne(s, mars, bientot, 50000, 50000);
  s.commit();
  EXPECT_EQ(valeurs_tableau_de_bord(s, j(2026, 4, 15), {true, true})["tendance_masse_12m"][2]["valeur"], 350000.0);

  // Salary and loan figures are not for every account.
  auto sans = valeurs_tableau_de_bord(s, j(2026, 4, 15), {false, false});
  for (const char* cle : {"total_brut_periode", "total_masse_annuel", "tendance_masse_12m", "delta_brut_pct",
                          "cout_moyen_employe_annuel", "solde_prets_en_cours", "nb_prets_en_cours"})
    EXPECT_FALSE(sans.contains(cle)) << cle;
  EXPECT_EQ(sans["nb_employes"], 3);
}

INSTANTIATE_TEST_SUITE_P(Bases, TableauDeBord, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
