/*
 * Checks the bonus arithmetic without a database, from the separate steps up to the full result
 * for one employee. The first tests pin each building block: amount with coefficients and bounds,
 * proration, the two kinds of base, the share of the year worked and the minimum seniority. The
 * later ones run calculer_resultat_prime, which combines them, and also check what it reports:
 * base, proration, months read and warning. Rounding is to the whole franc, half to even, after
 * floor and ceiling have been applied.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "payroll/primes_engine.h"

using namespace solvenar;
using namespace std::chrono;

namespace {

constexpr auto rien = std::nullopt;

year_month_day jour(int a, unsigned m, unsigned j) { return year{a} / month{m} / day{j}; }

// ---- calculer_prime: order of the steps and neutral values

struct CasPrime {
  const char* nom;
  // An empty value is not the same as zero: an empty coefficient counts as 1 and an empty bound
  // does not apply, whereas an empty base or rate makes the product 0.
  std::optional<double> base, taux, fixe, coef_elig, coef_perf, plancher, plafond;
  double attendu;
};

// The order shows in the results. A base of 10000 with a coefficient of 0.1 gives 1000, then the
// floor lifts it to 5000; a floor applied first would have given 1000. The ceiling comes after the
// floor and wins when they cross: 1000 rises to 9000 and drops to 8000.
TEST(PrimesEngine, CalculerPrimeSuitLesEtapesDansLOrdre) {
  const CasPrime cas[] = {
      {"base x taux", 200000, 0.5, rien, 1.0, 1.0, rien, rien, 100000},
      {"base ou taux vide vaut 0", rien, 0.5, rien, 1.0, 1.0, rien, rien, 0},
      {"taux vide vaut 0", 200000, rien, rien, 1.0, 1.0, rien, rien, 0},
      {"le montant fixe remplace base x taux", 200000, 0.5, 75000, 1.0, 1.0, rien, rien, 75000},
      {"coefficients vides neutres", 1000, 1.0, rien, rien, rien, rien, rien, 1000},
      {"coefficients appliqués", 1000, 1.0, rien, 0.5, 0.5, rien, rien, 250},
      {"coefficient sur le montant fixe", rien, rien, 1000, 0.25, 1.0, rien, rien, 250},
      {"plancher relève", 1000, 1.0, rien, 1.0, 1.0, 5000, rien, 5000},
      {"plafond abaisse", 10000, 1.0, rien, 1.0, 1.0, rien, 7000, 7000},
      {"plancher après les coefficients", 10000, 1.0, rien, 0.1, 1.0, 5000, rien, 5000},
      {"plancher au-dessus du plafond : le plafond", 1000, 1.0, rien, 1.0, 1.0, 9000, 8000, 8000},
      {"arrondi après les bornes, moitié au pair", 5, 0.5, rien, 1.0, 1.0, rien, rien, 2},
      {"moitié impaire vers le pair supérieur", 7, 0.5, rien, 1.0, 1.0, rien, rien, 4},
      {"plafond non entier arrondi", 10000, 1.0, rien, 1.0, 1.0, rien, 2500.5, 2500},
  };
  for (const auto& c : cas)
    EXPECT_DOUBLE_EQ(calculer_prime(c.base, c.taux, c.fixe, c.coef_elig, c.coef_perf, c.plancher, c.plafond),
                     c.attendu)
        << c.nom;
}

// The share is eligible over year, held between 0 and 1: -5 counts as 0 and 400 of 365 as the full
// year. An empty or zero year leaves the amount whole, which also avoids a division by zero, while
// an empty eligible count brings it down to 0.
TEST(PrimesEngine, ProrataBornesEtRegleAucun) {
  struct Cas {
    const char* nom;
    const char* regle;
    std::optional<double> eligible, annee;
    double attendu;
  } const cas[] = {
      {"aucun laisse le montant", "aucun", 100, 365, 1000},
      {"année vide", "jours_calendaires", 100, rien, 1000},
      {"année nulle", "mois", 6, 0, 1000},
      {"fraction", "mois", 6, 12, 500},
      {"éligible négatif compte 0", "jours_travailles", -5, 365, 0},
      {"éligible vide compte 0", "periode_paie", rien, 365, 0},
      {"jamais plus que l'année", "jours_calendaires", 400, 365, 1000},
  };
  for (const auto& c : cas)
    EXPECT_DOUBLE_EQ(appliquer_prorata(1000, c.regle, c.eligible, c.annee), c.attendu) << c.nom;
}

TEST(PrimesEngine, BasesInstantaneeEtCumulAnnuel) {
  const std::vector<std::string> champs{"sal_base_maj", "prime_anciennete", "indemnite_transport"};
  // January covers the three odd cases together: a field present but empty, a field of the base
  // that is absent, and brut_periode, which is outside the base and must not be added.
  const ValeursLigne janvier{{"sal_base_maj", 100000}, {"prime_anciennete", rien}, {"brut_periode", 999}};
  const ValeursLigne fevrier{{"sal_base_maj", 120000}, {"prime_anciennete", 5000}, {"indemnite_transport", 10000}};
  // Absent and empty fields count 0; fields outside the base are ignored.
  EXPECT_DOUBLE_EQ(montant_base_instantanee(janvier, champs), 100000);
  EXPECT_DOUBLE_EQ(montant_base_instantanee(fevrier, {}), 0);

  // January brings 100000 and February 135000, so 235000 over 2 months is 117500.
  EXPECT_DOUBLE_EQ(montant_base_cumul_annuel({janvier, fevrier}, champs, 2), 117500);
  // Divided by the number of reference months, not by the lines present.
  EXPECT_DOUBLE_EQ(montant_base_cumul_annuel({janvier, fevrier}, champs, 12), 235000.0 / 12);
  // A missing, zero or negative number of months gives 0 rather than a division by it.
  EXPECT_DOUBLE_EQ(montant_base_cumul_annuel({janvier, fevrier}, champs, rien), 0);
  EXPECT_DOUBLE_EQ(montant_base_cumul_annuel({janvier, fevrier}, champs, 0), 0);
  EXPECT_DOUBLE_EQ(montant_base_cumul_annuel({janvier, fevrier}, champs, -1), 0);
}

// Days run from the hiring date to December 31, both included: July 1 leaves 184 days and December
// 31 leaves 1. Hiring before the year gives 1, after it 0, and a leap year is divided by 366.
TEST(PrimesEngine, FractionDeLAnneeEnJoursCalendaires) {
  struct Cas {
    int annee;
    year_month_day embauche;
    double attendu;
  } const cas[] = {
      {2026, jour(2026, 7, 1), 184.0 / 365},
      {2026, jour(2026, 10, 1), 92.0 / 365},
      {2026, jour(2019, 3, 15), 1.0},
      {2026, jour(2026, 1, 1), 1.0},
      {2026, jour(2026, 12, 31), 1.0 / 365},
      {2026, jour(2027, 1, 1), 0.0},
      {2028, jour(2028, 7, 1), 184.0 / 366},  // leap year
  };
  for (const auto& c : cas)
    EXPECT_DOUBLE_EQ(fraction_prorata_annee(c.annee, c.embauche), c.attendu)
        << c.annee << " " << static_cast<int>(c.embauche.year()) << "-" << static_cast<unsigned>(c.embauche.month());
}

// Twelve months means 360 days, not a calendar year, and the limit itself is enough: 359 days
// fail, 360 pass. A hiring date still to come fails even with a minimum of 0.
TEST(PrimesEngine, AncienneteMinimumEnMoisDeTrenteJours) {
  const auto aujourdhui = jour(2026, 12, 15);
  const auto il_y_a = [&](int jours) { return year_month_day{sys_days{aujourdhui} - days{jours}}; };
  EXPECT_FALSE(anciennete_minimum_atteinte(il_y_a(359), 12, aujourdhui));
  EXPECT_TRUE(anciennete_minimum_atteinte(il_y_a(360), 12, aujourdhui));
  EXPECT_TRUE(anciennete_minimum_atteinte(aujourdhui, 0, aujourdhui));
  EXPECT_FALSE(anciennete_minimum_atteinte(jour(2026, 12, 16), 0, aujourdhui));
}

// ---- one employee's bonus

std::vector<MoisBasePrime> annee_en_deux_salaires(double a, double b) {
  // Months are keyed as YYYY-MM with a leading zero, so that text order is also calendar order; a
  // goes to January through June and b to the rest.
  std::vector<MoisBasePrime> mois;
  for (int m = 1; m <= 12; ++m)
    mois.push_back({"2026-" + std::string(m < 10 ? "0" : "") + std::to_string(m), m <= 6 ? a : b});
  return mois;
}

TEST(PrimesEngine, CumulAnnuelMoyenneDesMoisPresentsSansProrata) {
  ReglePrimeCalcul regle;
  regle.methode_calcul = "cumul_annuel";
  regle.taux = 1.0;
  regle.regle_prorata = "jours_calendaires";  // never applied to a yearly average

  // Six months at 150001 and six at 200000 average 175000.5, which rounds down to the even 175000.
  // Hiring in July would halve the amount if the proration rule were applied, so the result shows
  // that it is ignored.
  const auto r = calculer_resultat_prime(regle, 2026, jour(2026, 7, 1), annee_en_deux_salaires(150001, 200000));
  EXPECT_DOUBLE_EQ(*r.base_retenue, 175000.5);
  EXPECT_DOUBLE_EQ(r.montant, 175000);  // half to even
  EXPECT_FALSE(r.prorata_applique);
  EXPECT_EQ(r.avertissement, AvertissementPrime::aucun);
  EXPECT_DOUBLE_EQ(*r.taux_applique, 1.0);
  const std::string& json = *r.mois_utilises;
  // The months read are kept as JSON in calendar order, with one decimal on whole amounts.
  // Searching with rfind from position 0 tests how the text begins.
  EXPECT_EQ(json.rfind("{\"2026-01\":150001.0,\"2026-02\"", 0), 0u) << json;
  EXPECT_LT(json.find("\"2026-09\""), json.find("\"2026-10\""));
  EXPECT_NE(json.find("\"2026-12\":200000.0}"), std::string::npos) << json;

  // A part-year employee is averaged over the months present.
  const auto partiel = calculer_resultat_prime(regle, 2026, jour(2026, 10, 1), {{"2026-10", 90000}, {"2026-11", 120000}});
  EXPECT_DOUBLE_EQ(partiel.montant, 105000);
}

TEST(PrimesEngine, ResultatsDUnEmploye) {
  struct Cas {
    const char* nom;
    ReglePrimeCalcul regle;
    year_month_day embauche;
    std::vector<MoisBasePrime> mois;
    double montant;
    std::optional<double> base;
    std::optional<double> prorata;
    AvertissementPrime avertissement;
  };
  // Proration is taken before the bounds, unlike the field order of ReglePrimeCalcul, so that
  // cases without a floor or ceiling can leave them out.
  const auto regle = [](const char* methode, std::optional<double> taux, std::optional<double> fixe,
                        const char* prorata, std::optional<double> plancher = rien,
                        std::optional<double> plafond = rien) {
    return ReglePrimeCalcul{methode, taux, fixe, plancher, plafond, prorata};
  };
  // The reference payslip is from the year before the bonus. Half of 300000 over 184 of 365 days
  // gives 75616.44, and the full 300000 over 92 days gives the same, hence 75616 in several cases.
  const std::vector<MoisBasePrime> novembre{{"2025-11", 300000}};
  const Cas cas[] = {
      {"instantanée, prorata d'une embauche au 1er juillet", regle("instantanee", 0.5, rien, "jours_calendaires"),
       jour(2026, 7, 1), novembre, 75616, 300000, 184.0 / 365, AvertissementPrime::aucun},
      {"le plancher au-dessus du montant proratisé", regle("instantanee", 0.5, rien, "jours_calendaires", 100000),
       jour(2026, 7, 1), novembre, 100000, 300000, 184.0 / 365, AvertissementPrime::aucun},
      {"montant fixe proratisé, sans base", regle("instantanee", rien, 500000, "jours_calendaires"),
       jour(2026, 10, 1), {}, 126027, rien, 92.0 / 365, AvertissementPrime::aucun},
      {"toutes les règles de prorata donnent la même fraction", regle("instantanee", 1.0, rien, "periode_paie"),
       jour(2026, 10, 1), novembre, 75616, 300000, 92.0 / 365, AvertissementPrime::aucun},
      {"sans prorata", regle("instantanee", 1.0, rien, "aucun"), jour(2026, 10, 1), novembre, 300000, 300000, rien,
       AvertissementPrime::aucun},
      {"aucun bulletin clôturé, plancher", regle("instantanee", 1.0, rien, "aucun", 25000), jour(2020, 1, 1), {},
       25000, 0.0, rien, AvertissementPrime::aucun_bulletin_cloture},
      {"aucun bulletin clôturé, sans plancher", regle("instantanee", 1.0, rien, "aucun"), jour(2020, 1, 1), {}, 0,
       0.0, rien, AvertissementPrime::aucun_bulletin_cloture},
      {"cumul annuel sans mois réel", regle("cumul_annuel", 1.0, rien, "aucun"), jour(2020, 1, 1), {}, 0, 0.0, rien,
       AvertissementPrime::aucun_mois_reel},
      {"montant fixe en cumul annuel : ni base ni prorata", regle("cumul_annuel", rien, 40000, "mois"),
       jour(2026, 10, 1), {}, 40000, rien, rien, AvertissementPrime::aucun},
      {"plancher au-dessus du plafond", regle("instantanee", 1.0, rien, "aucun", 9000, 8000), jour(2020, 1, 1),
       novembre, 8000, 300000, rien, AvertissementPrime::aucun},
  };
  for (const auto& c : cas) {
    const auto r = calculer_resultat_prime(c.regle, 2026, c.embauche, c.mois);
    EXPECT_DOUBLE_EQ(r.montant, c.montant) << c.nom;
    // A base of 0.0 and no base at all are different answers: the first means that no payslip was
    // found and comes with a warning, the second that a fixed amount made the base irrelevant.
    EXPECT_EQ(r.base_retenue, c.base) << c.nom;
    EXPECT_EQ(r.avertissement, c.avertissement) << c.nom;
    // Fatal because the value is dereferenced just below; a mismatch ends the whole table at that
    // case.
    ASSERT_EQ(r.prorata_applique.has_value(), c.prorata.has_value()) << c.nom;
    if (c.prorata) {
      EXPECT_DOUBLE_EQ(*r.prorata_applique, *c.prorata) << c.nom;
    }
    // A fixed amount reads no month; otherwise the months read, "{}" when none.
    EXPECT_EQ(r.mois_utilises.has_value(), !c.regle.montant_fixe.has_value()) << c.nom;
  }
}

// November is given an amount of 1 so that adding or averaging it would change the result: a sum
// would give 210001. It must be missing from the months recorded as well.
TEST(PrimesEngine, InstantaneeNeLitQueLaLigneDeReference) {
  ReglePrimeCalcul regle;
  regle.taux = 1.0;
  const auto r = calculer_resultat_prime(regle, 2026, jour(2020, 1, 1), {{"2026-12", 210000}, {"2026-11", 1}});
  EXPECT_DOUBLE_EQ(r.montant, 210000);
  EXPECT_EQ(*r.mois_utilises, "{\"2026-12\":210000.0}");
}

}  // namespace
