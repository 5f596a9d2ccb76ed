// The net-pay target search on the real payroll engine and the default scales:
// the proposal reaches the target, the first upper bound, a target the normal
// pay already gives, a target no gross reaches, and what the standard month
// takes from the grade and the settings.
#include "payroll/simulation_net.h"

#include <gtest/gtest.h>

#include "payroll/entrees_paie.h"
#include "payroll/paie_records.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

class SimulationNet : public BaseRhPaie {
 protected:
  Employee employe(db::Session& s, double base, const std::string& categorie = "") {
    Employee e = nouvel_employe(s, "SN" + std::to_string(++n), j(2020, 3, 1));
    e.salaire_base_mensuel = base;
    e.situation_matrimoniale = "Marié";
    e.nombre_enfants_a_charge = 2;
    if (!categorie.empty()) e.categorie = categorie;
    s.update(e);
    return e;
  }
  int n = 0;
};

TEST_P(SimulationNet, LaPropositionAtteintLeNetVise) {
  db::Session s(*base);
  seed_taux_baremes_regles(s);
  auto e = employe(s, 60000);
  auto p = charger_parametres_simulation(s, e, j(2026, 6, 1));
  EXPECT_NEAR(p.anciennete_annees, 6.25, 0.01);
  const double normal = calculate_payroll_line(_construire_pin_simulation(p, e, 0)).net_a_payer;
  ASSERT_GT(normal, 0);
  ASSERT_LT(normal, 100000);

  struct Cas {
    double cible;
    double borne_initiale;
  };
  for (auto c : {Cas{100000, 500000}, Cas{200000, 600000}, Cas{1234567, 3703701}}) {
    auto r = _simuler_net_vise(p, e, c.cible);
    ASSERT_FALSE(r.deja_atteint) << c.cible;
    ASSERT_FALSE(r.inatteignable) << c.cible;
    EXPECT_EQ(r.borne_initiale, c.borne_initiale) << c.cible;
    EXPECT_EQ(r.salaire_brut_contractuel, std::round(r.salaire_brut_contractuel));
    EXPECT_GE(r.net_obtenu, c.cible) << c.cible;
    EXPECT_LE(r.ecart, 5) << c.cible << ": a few francs above at most";
    EXPECT_EQ(r.ecart, r.net_obtenu - c.cible);
    auto refait = calculate_payroll_line(_construire_pin_simulation(p, e, r.salaire_brut_contractuel));
    EXPECT_EQ(refait.net_a_payer, r.net_obtenu);
    EXPECT_EQ(refait.sursalaire, r.sursalaire);
    EXPECT_GT(r.sursalaire, 0);
    // One franc less falls short, unless the 250-franc floor of the tax base made a step.
    auto moins = calculate_payroll_line(_construire_pin_simulation(p, e, r.salaire_brut_contractuel - 1));
    EXPECT_LT(moins.net_a_payer, c.cible + 5) << c.cible;
  }

  for (double cible : {normal, normal - 1, 1.0, -5.0}) {
    auto r = _simuler_net_vise(p, e, cible);
    EXPECT_TRUE(r.deja_atteint) << cible;
    EXPECT_EQ(r.net_sans_brut_contractuel, normal) << cible;
  }
}

TEST_P(SimulationNet, CibleQueNulBrutNAtteint) {
  db::Session s(*base);
  seed_taux_baremes_regles(s);
  auto e = employe(s, 60000);
  auto p = charger_parametres_simulation(s, e, j(2026, 6, 1));
  // Beyond 1 000 000 a year, each franc of taxable pay costs two of tax (before the family
  // reduction): the net falls as the gross rises.
  p.bareme = {{1000000.0, 0.0}, {std::nullopt, 2.0}};
  auto r = _simuler_net_vise(p, e, 500000);
  EXPECT_TRUE(r.inatteignable);
  EXPECT_EQ(r.salaire_brut_contractuel, 0);
}

TEST_P(SimulationNet, MoisStandardDepuisLaGrilleEtLesReglages) {
  db::Session s(*base);
  seed_taux_baremes_regles(s);
  CategoryGrade g;
  g.libelle = "Cat SN";
  g.salaire_base_mensuel = 100000;
  g.ind_speciale_1982 = 1500;
  g.ind_solidarite_1991 = 2500;
  s.insert(g);
  auto e = employe(s, 80000, "Cat SN");
  e.enfant_handicape_a_charge = 1;
  e.avantage_nature_mensuel = 7000;
  e.exonere_cfe = true;
  s.update(e);
  s.execute("DELETE FROM company_config WHERE cle = 'its_reduction_par_enfant_handicape'");
  auto p = charger_parametres_simulation(s, e, j(2026, 6, 1));
  auto in = _construire_pin_simulation(p, e, 123456);
  EXPECT_EQ(in.jours_du_mois, 30);
  EXPECT_EQ(in.jours_travailles, 30);
  EXPECT_EQ(in.salaire_brut_contractuel, 123456);
  EXPECT_EQ(in.salaire_minimum_categorie, 100000);
  EXPECT_EQ(in.salaire_base_mensuel, 80000);
  EXPECT_EQ(in.ind_speciale_1982, 1500);
  EXPECT_EQ(in.ind_solidarite_1991, 2500);
  EXPECT_EQ(in.avantage_nature, 7000);
  EXPECT_TRUE(in.exonere_cfe);
  // Seniority bonus on the grade's base; the allowance cap on the employee's base plus that bonus.
  const double prime = std::nearbyint(100000 * taux_anciennete_from_years(p.anciennete_annees));
  auto [allocation, taux_familial] = _allocation_et_reduction_familiale(s, e, 80000 + prime);
  EXPECT_EQ(in.allocation_charge_famille, allocation);
  EXPECT_DOUBLE_EQ(in.taux_reduction_its, taux_familial + 0.1) << "0.1 per disabled child when unset";
  EXPECT_EQ(in.heures_supplementaires, 0);
  EXPECT_EQ(in.avance_du_mois, 0);
  EXPECT_EQ(in.lignes_libres_brut, 0);
}

INSTANTIATE_TEST_SUITE_P(Bases, SimulationNet, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         nom_dialecte);

}  // namespace
