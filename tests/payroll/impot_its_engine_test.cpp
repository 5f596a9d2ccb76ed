#include <gtest/gtest.h>

#include "payroll/payroll_engine.h"

using namespace solvenar;

namespace {

const auto& BAREME = BAREME_ITS_DEFAUT;

// Scale tax of an annual base, tier by tier, as a person would add it up.
double impot_bareme(double a) {
  double impot = 0, bas = 0;
  for (const auto& t : BAREME) {
    const double haut = t.seuil_max ? std::min(a, *t.seuil_max) : a;
    if (haut > bas) impot += (haut - bas) * t.taux;
    if (!t.seuil_max || *t.seuil_max >= a) break;
    bas = *t.seuil_max;
  }
  return impot;
}

}  // namespace

TEST(BaremeIts, EnregistrementsTriesParOrdrePairesInchangees) {
  const std::vector<LigneBaremeITS> lignes{{3, std::nullopt, 0.12}, {1, 330000, 0.0}, {2, 578400, 0.05}};
  const BaremeITS b = build_bracket_table(lignes);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].seuil_max, 330000);
  EXPECT_EQ(b[1].seuil_max, 578400);
  EXPECT_EQ(b[2].seuil_max, std::nullopt);
  EXPECT_EQ(b[2].taux, 0.12);

  // Pairs are taken as they come, even out of order.
  const BaremeITS paires{{578400, 0.05}, {330000, 0.0}};
  const BaremeITS memes = build_bracket_table(paires);
  ASSERT_EQ(memes.size(), 2u);
  EXPECT_EQ(memes[0].seuil_max, 578400);

  EXPECT_TRUE(build_bracket_table(BaremeITS{}).empty());
  EXPECT_TRUE(build_bracket_table(std::vector<LigneBaremeITS>{}).empty());
}

TEST(ImpotAnnuel, BaremeMoinsReductionPuisAjustement) {
  for (const double a : {600000.0, 3030000.0, 11580000.0}) {
    const double st = impot_bareme(a);
    EXPECT_DOUBLE_EQ(_impot_its_sur_base_annuelle(a, 0, BAREME), st - 0.02 * a) << a;
    EXPECT_DOUBLE_EQ(_impot_its_sur_base_annuelle(a, 0.175, BAREME, 0), st * (1 - 0.175)) << a;
  }
  EXPECT_EQ(_impot_its_sur_base_annuelle(0, 0, BAREME), 0);
  EXPECT_EQ(_impot_its_sur_base_annuelle(-1000, 0, BAREME), 0);
  EXPECT_EQ(_impot_its_sur_base_annuelle(500000, 0, BAREME), 0);  // scale tax below 2 % of the base
  EXPECT_THROW(_impot_its_sur_base_annuelle(500000, 0, {}), std::invalid_argument);
}

TEST(ImpotAnnuel, ProportionneAuNombreDeMoisPayes) {
  EXPECT_EQ(impot_its_annuel_proportionne(900000, 0, 0, BAREME), 0);
  EXPECT_EQ(impot_its_annuel_proportionne(900000, -1, 0, BAREME), 0);
  // Two months of 300 000: the year's tax on 3 600 000, for two twelfths.
  EXPECT_EQ(impot_its_annuel_proportionne(600000, 2, 0, BAREME),
            _impot_its_sur_base_annuelle(3600000, 0, BAREME) * 2 / 12);
  EXPECT_EQ(impot_its_annuel_proportionne(600000, 2, 0.1, BAREME, 0),
            _impot_its_sur_base_annuelle(3600000, 0.1, BAREME, 0) * 2 / 12);
}

TEST(RegularisationAnnuelle, DeuxMois) {
  // Equal bases: the two monthly taxes already make the tax due.
  const double m = 300000;
  const double w = 2 * calcul_its_mensuel(m, 0, BAREME);
  EXPECT_LE(std::abs(calcul_regularisation_its_annuelle(2 * m, 2, w, 0, BAREME)), 1);

  // Unequal bases: the scale is progressive, so the average month pays less: a refund.
  const double b1 = 200000, b2 = 400000;
  const double w2 = calcul_its_mensuel(b1, 0, BAREME) + calcul_its_mensuel(b2, 0, BAREME);
  const double reg = calcul_regularisation_its_annuelle(b1 + b2, 2, w2, 0, BAREME);
  EXPECT_EQ(reg, r0(_impot_its_sur_base_annuelle(12 * (b1 + b2) / 2, 0, BAREME) * 2 / 12 - w2));
  EXPECT_LT(reg, 0);
}

TEST(RegularisationLigne, PremierMoisJamaisRegularise) {
  EntreeRegularisationIts e{.nb_mois = 1,
                            .cumul_base_imposable_anterieure = 900000,  // a special line earlier in the year
                            .cumul_its_net_anterieur = 1,
                            .salaire_brut_imposable_passe1 = 300000,
                            .its_passe1 = 60000,
                            .brackets = BAREME};
  EXPECT_EQ(regularisation_its_ligne(e), 0);
  e.nb_mois = 0;  // a special line in January
  EXPECT_EQ(regularisation_its_ligne(e), 0);
}

TEST(RegularisationLigne, ImpotRetenuCompteLesRegularisationsAnterieures) {
  // January 200 000, February 350 000 (February gave back 3 023), March 600 000.
  EntreeRegularisationIts e{.nb_mois = 3,
                            .cumul_base_imposable_anterieure = 192000 + 336000,
                            .cumul_its_net_anterieur = 23517 + 64610,
                            .salaire_brut_imposable_passe1 = 576000,
                            .its_passe1 = 151633,
                            .brackets = BAREME};
  const double du = impot_its_annuel_proportionne(192000 + 336000 + 576000, 3, 0, BAREME);
  const double reg = regularisation_its_ligne(e);
  EXPECT_EQ(reg, r0(du - (23517 + 64610 + 151633)));
  EXPECT_EQ(reg, -3262);
  // March settles only what was still open: the year's withholding is the tax due.
  EXPECT_EQ(23517 + 64610 + 151633 + reg, r0(du));
}

TEST(RegularisationLigne, PlancherAZeroSurLImpotDuMois) {
  // A big drop after two high months: the refund exceeds the month's own tax.
  EntreeRegularisationIts e{.nb_mois = 3,
                            .cumul_base_imposable_anterieure = 2000000,
                            .cumul_its_net_anterieur = 2 * calcul_its_mensuel(1000000, 0, BAREME),
                            .salaire_brut_imposable_passe1 = 60000,
                            .its_passe1 = calcul_its_mensuel(60000, 0, BAREME),
                            .brackets = BAREME};
  const double sans_plancher =
      calcul_regularisation_its_annuelle(2060000, 3, e.cumul_its_net_anterieur + e.its_passe1, 0, BAREME);
  ASSERT_LT(sans_plancher, -e.its_passe1);

  for (const double on : {1.0, 0.5}) {
    e.regularisation_its_plancher_zero = on;
    EXPECT_EQ(regularisation_its_ligne(e), -e.its_passe1) << on;
  }
  for (const double off : {0.0, 0.49}) {
    e.regularisation_its_plancher_zero = off;
    EXPECT_EQ(regularisation_its_ligne(e), sans_plancher) << off;
  }
}

TEST(RegularisationLigne, ReductionEtBaremeDuMoisPourToutLAnnee) {
  // Married in March: the reduction of March applies to the whole year so far.
  EntreeRegularisationIts e{.nb_mois = 3,
                            .cumul_base_imposable_anterieure = 864000,
                            .cumul_its_net_anterieur = 2 * calcul_its_mensuel(432000, 0, BAREME),
                            .salaire_brut_imposable_passe1 = 432000,
                            .its_passe1 = calcul_its_mensuel(432000, 0.1, BAREME),
                            .taux_reduction_its = 0.1,
                            .brackets = BAREME};
  EXPECT_EQ(regularisation_its_ligne(e), r0(impot_its_annuel_proportionne(1296000, 3, 0.1, BAREME) -
                                            e.cumul_its_net_anterieur - e.its_passe1));
}
