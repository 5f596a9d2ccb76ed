#include "payroll/payroll_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace solvenar;

// Named, so that its helpers never meet those of another file of the same unit.
namespace test_payroll_engine {
namespace {

const BaremeITS BAREME_DEFAUT(BAREME_ITS_DEFAUT.begin(), BAREME_ITS_DEFAUT.end());

PayrollInput mois_complet(double salaire_base) {
  PayrollInput pin;
  pin.jours_du_mois = 30;
  pin.jours_travailles = 30;
  pin.salaire_base_mensuel = salaire_base;
  pin.its_brackets = BAREME_DEFAUT;
  return pin;
}

}  // namespace

// ---- rounding helpers

TEST(Arrondi, MoitieVersLeVoisinPair) {
  const std::pair<double, double> cas[] = {
      {0.5, 0},       {1.5, 2},       {2.5, 2},         {3.5, 4},         {-2.5, -2},        {-3.5, -4},
      {2.4999999, 2}, {2.5000001, 3}, {62880.5, 62880}, {62881.5, 62882}, {1e15 + 0.5, 1e15}};
  for (const auto& [x, attendu] : cas) EXPECT_EQ(r0(x), attendu) << x;
  EXPECT_EQ(r0(std::optional<double>{}), 0.0);
  EXPECT_EQ(r0(std::optional<double>{7.5}), 8.0);
}

TEST(Arrondi, PlancherAuMultipleVersMoinsLInfini) {
  struct Cas {
    double valeur, multiple, attendu;
  };
  const Cas cas[] = {{999.99, 250, 750}, {1000, 250, 1000}, {-100, 250, -250},     {-0.01, 250, -250},
                     {1999, 1000, 1000}, {-1, 1000, -1000}, {252697, 250, 252500}, {0, 1000, 0}};
  for (const auto& c : cas) EXPECT_EQ(floor_to_multiple(c.valeur, c.multiple), c.attendu) << c.valeur;
  EXPECT_THROW(floor_to_multiple(10, 0), std::invalid_argument);
}

// ---- seniority, sick pay, merit raises

TEST(TauxAnciennete, AnneesEntieresParPaliers) {
  const std::pair<double, double> cas[] = {{0, 0},       {2.99, 0},    {3.0, 0.03}, {4.99, 0.03}, {5.0, 0.05},
                                           {5.99, 0.05}, {14.5, 0.14}, {15, 0.15},  {22, 0.15},   {-1, 0}};
  for (const auto& [annees, taux] : cas) EXPECT_EQ(taux_anciennete_from_years(annees), taux) << annees;
}

TEST(PrimeAnciennete, CalculeeSurLeMinimumDeCategorieProratise) {
  PayrollInput pin = mois_complet(420000);
  pin.salaire_minimum_categorie = 381250;
  pin.anciennete_annees = 6;
  PayrollResult r = calculate_payroll_line(pin);
  EXPECT_EQ(r.sal_base_maj, 420000);
  EXPECT_EQ(r.prime_anciennete, r0(0.06 * 381250));

  pin.jours_travailles = 15;
  r = calculate_payroll_line(pin);
  EXPECT_EQ(r.sal_base_maj, r0(420000.0 / 2));
  EXPECT_EQ(r.prime_anciennete, r0(0.06 * r0(381250.0 / 2)));

  pin.salaire_minimum_categorie = 0;  // no minimum: the employee's own base
  r = calculate_payroll_line(pin);
  EXPECT_EQ(r.prime_anciennete, r0(0.06 * 210000));
}

TEST(IndemniteMaladie, JoursPleinsPuisDemiJours) {
  struct Cas {
    double jours, anciennete;
    std::optional<double> preavis;
    double attendu;
  };
  const double d = 5000;
  const Cas cas[] = {
      {40, 2.0, 30, 35 * d},  // 30 full days, 10 half days
      {40, 0.5, 30, 30 * d},  // under one year: full days only
      {40, 2.0, std::nullopt, 0},    {40, 2.0, 0, 0}, {0, 2.0, 30, 0},
      {20, 2.0, 30, 20 * d},          // within the notice length
      {100, 3.0, 8, 8 * d + 15 * d},  // half days stop at 30
      {45, 1.0, 90, 45 * d},          // exactly one year opens the half days
  };
  for (const auto& c : cas)
    EXPECT_EQ(indemnite_maladie(c.jours, c.preavis, c.anciennete, d), c.attendu)
        << c.jours << " " << c.anciennete;
  // A daily salary with fractions: rounded once, on the sum.
  const double dj = 250000.0 / 30;
  EXPECT_EQ(indemnite_maladie(40, 30, 2.0, dj), r0(dj * 30 + dj * 0.5 * 10));
}

TEST(AugmentationsPerformance, CumulEtAnneeEnCoursComposes) {
  const double b = 300001;
  const std::vector<EvaluationPerformance> evals{{2027, 0.1}, {2025, 0.03}, {2024, 0.05}, {2025, 0.02}};
  const double r1 = r0(0.05 * b);
  const double r2 = r0((b + r1) * (0.03 + 0.02));
  EXPECT_EQ(calcule_augmentations_performance(b, evals, 2026), std::pair(r1 + r2, 0.0));
  EXPECT_EQ(calcule_augmentations_performance(b, evals, 2025), std::pair(r1, r2));
  EXPECT_EQ(calcule_augmentations_performance(b, evals, 2023), std::pair(0.0, 0.0));
  EXPECT_EQ(calcule_augmentations_performance(b, {}, 2025), std::pair(0.0, 0.0));
  // An empty rate counts 0 but the year still exists.
  const std::vector<EvaluationPerformance> vide{{2024, std::nullopt}, {2025, 0.1}};
  EXPECT_EQ(calcule_augmentations_performance(1000, vide, 2025), std::pair(0.0, 100.0));
}

// ---- seizable quota

TEST(QuotiteCessible, FractionSurLeNetEntier) {
  struct Cas {
    std::optional<double> net;
    double fraction, plafond;
  };
  const Cas cas[] = {
      {std::nullopt, 0, 0},  {39999, 0, 0},           {40000, 0.25, 10000},
      {62880, 0.25, 15720},  {62881, 1.0 / 3, 20960}, {125760, 1.0 / 3, 41920},
      {125761, 0.5, 62880},  // 62880.5: half to even
      {251520, 0.5, 125760}, {251521, 0.75, 188641},  {-5000, 0, 0},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(quotite_cessible_maximale(c.net), c.fraction) << c.net.value_or(-1);
    EXPECT_EQ(plafond_retenues_saisissables(c.net), c.plafond) << c.net.value_or(-1);
  }
}

TEST(QuotiteCessible, RetenuesSignaleesMaisJamaisReduites) {
  PayrollInput pin = mois_complet(110000);
  pin.avance_du_mois = 30000;
  const PayrollResult sous = calculate_payroll_line(pin);
  EXPECT_FALSE(sous.retenues_depassent_plafond);
  pin.avance_ponctuelle = sous.plafond_retenues_saisissables - 30000 + 1;
  const PayrollResult dessus = calculate_payroll_line(pin);
  EXPECT_TRUE(dessus.retenues_depassent_plafond);
  EXPECT_EQ(dessus.net_a_payer, dessus.salaire_net - 30000 - pin.avance_ponctuelle);
  EXPECT_EQ(dessus.avance_deduite, 30000);
  EXPECT_EQ(dessus.avance_ponctuelle_deduite, pin.avance_ponctuelle);
}

// ---- the pay line

TEST(LigneDePaie, AvantageNatureDansLesBasesMaisPasDansLeBrutNiLeNet) {
  PayrollInput pin = mois_complet(400000);
  pin.eligible_transport = true;
  const PayrollResult sans = calculate_payroll_line(pin);
  pin.avantage_nature = 100000;
  const PayrollResult avec = calculate_payroll_line(pin);
  EXPECT_EQ(avec.brut_periode, sans.brut_periode);
  EXPECT_EQ(avec.base_inps_amo, sans.base_inps_amo + 100000);
  EXPECT_EQ(avec.base_tl_cfe, sans.base_tl_cfe + 100000);
  // ITS base: half the benefit, less the extra employee INPS it draws, then the 250 floor.
  EXPECT_EQ(
      avec.salaire_brut_imposable,
      floor_to_multiple(avec.brut_periode - avec.montant_exonere_its - avec.inps_salarial + 50000, 250));
  // Not paid in cash: the net only loses the extra tax and contributions.
  EXPECT_EQ(avec.salaire_net, avec.brut_periode - avec.its_net - avec.inps_salarial - avec.amo_salarial);
  EXPECT_LT(avec.salaire_net, sans.salaire_net);
  EXPECT_EQ(avec.masse_salariale, avec.brut_periode + 100000 + avec.inps_patronal + avec.amo_patronal +
                                      avec.taxe_logement + avec.cfe);
  EXPECT_EQ(avec.avantage_nature, 100000);
}

TEST(LigneDePaie, TransportAuDelaDeDixPourCentImposable) {
  PayrollInput pin = mois_complet(300000);
  pin.eligible_transport = true;
  pin.taux_transport = 0.15;
  const PayrollResult r = calculate_payroll_line(pin);
  EXPECT_EQ(r.indemnite_transport, 45000);
  EXPECT_EQ(r.indemnite_transport_imposable, 15000);
  EXPECT_EQ(r.montant_exonere_its, 30000);
  // At the default rate nothing of it is taxable.
  pin.taux_transport = 0.1;
  EXPECT_EQ(calculate_payroll_line(pin).indemnite_transport_imposable, 0);
}

TEST(LigneDePaie, ItsExonereAbandonneAussiLaRegularisation) {
  PayrollInput pin = mois_complet(600000);
  pin.regularisation_its = 12000;
  pin.exonere_its = true;
  const PayrollResult r = calculate_payroll_line(pin);
  EXPECT_EQ(r.its_net, 0);
  EXPECT_EQ(r.salaire_brut_imposable, 0);
  EXPECT_EQ(r.taux_pression_its, 0);
  EXPECT_EQ(r.salaire_net, r.brut_periode - r.inps_salarial - r.amo_salarial);
}

TEST(LigneDePaie, DrapeauConfigureSeulementPourLaBaseQuIlPorte) {
  PayrollInput pin = mois_complet(350000);
  pin.prime_exceptionnelle = 50000;
  pin.allocation_charge_famille = 40000;
  const PayrollResult defaut = calculate_payroll_line(pin);
  EXPECT_EQ(defaut.montant_exonere_its, 40000);  // the family allowance stays out of ITS by default

  // A key that names only the ITS base keeps the default flags of the other two bases.
  pin.rubrique_config["prime_exceptionnelle"].its = false;
  const PayrollResult r = calculate_payroll_line(pin);
  EXPECT_EQ(r.montant_exonere_its, 90000);
  EXPECT_EQ(r.base_inps_amo, defaut.base_inps_amo);
  EXPECT_EQ(r.base_tl_cfe, defaut.base_tl_cfe);

  // The transport allowance follows its fixed treatment whatever its configured flags.
  pin.rubrique_config.clear();
  pin.eligible_transport = true;
  const PayrollResult avant = calculate_payroll_line(pin);
  pin.rubrique_config["indemnite_transport"] = {false, true, false};
  const PayrollResult apres = calculate_payroll_line(pin);
  EXPECT_EQ(apres.base_inps_amo, avant.base_inps_amo);
  EXPECT_EQ(apres.salaire_brut_imposable, avant.salaire_brut_imposable);
  EXPECT_EQ(apres.base_tl_cfe, avant.base_tl_cfe);
}

TEST(LigneDePaie, BaremeSousFormeDEnregistrements) {
  PayrollInput pin = mois_complet(600000);
  const PayrollResult paires = calculate_payroll_line(pin);
  std::vector<LigneBaremeITS> lignes;
  for (int i = static_cast<int>(BAREME_DEFAUT.size()) - 1; i >= 0; --i)
    lignes.push_back({i + 1, BAREME_DEFAUT[i].seuil_max, BAREME_DEFAUT[i].taux});
  pin.its_brackets = lignes;
  EXPECT_EQ(calculate_payroll_line(pin).its_net, paires.its_net);
}

TEST(LigneDePaie, BaremeVideRefuse) {
  PayrollInput pin = mois_complet(600000);
  pin.its_brackets = BaremeITS{};
  EXPECT_THROW(calculate_payroll_line(pin), std::invalid_argument);
}

// ---- supported countries

TEST(PaysSupporte, SeulLeMaliEtLeCodeVide) {
  EXPECT_NO_THROW(verifier_pays_supporte("ML"));
  EXPECT_NO_THROW(verifier_pays_supporte(""));
  EXPECT_NO_THROW(verifier_pays_supporte(std::nullopt));
  for (const char* code : {"SN", "ml", "CI"})
    EXPECT_THROW(verifier_pays_supporte(code), PaysNonSupportePourCalculPaieError);
  try {
    verifier_pays_supporte("SN");
  } catch (const PaysNonSupportePourCalculPaieError& e) {
    EXPECT_STREQ(
        e.what(),
        "Le moteur de calcul de paie ne supporte pas encore le pays « SN » (regles fiscales/sociales non "
        "implementees/validees pour ce pays - cf. docs/REFERENCE_LEGISLATIVE_SENEGAL_2026.md).");
  }
}

// The net-pay simulator relies on this: each franc of contractual gross is a franc of gross, and
// the net to pay only dips by a few francs where the ITS base reaches the next multiple of 250 or
// a contribution rounds up.
TEST(LigneDePaie, NetSuitLeBrutContractuelAuxArrondisPres) {
  PayrollInput pin = mois_complet(300000);
  pin.eligible_transport = true;
  pin.salaire_brut_contractuel = 500000;
  PayrollResult avant = calculate_payroll_line(pin);
  const double net_depart = avant.net_a_payer;
  for (int franc = 1; franc <= 3000; ++franc) {
    pin.salaire_brut_contractuel = 500000 + franc;
    const PayrollResult r = calculate_payroll_line(pin);
    EXPECT_EQ(r.brut_periode, avant.brut_periode + 1) << pin.salaire_brut_contractuel;
    EXPECT_LT(avant.net_a_payer - r.net_a_payer, 250) << pin.salaire_brut_contractuel;
    avant = r;
  }
  EXPECT_GT(avant.net_a_payer, net_depart + 1500);
}

}  // namespace test_payroll_engine
