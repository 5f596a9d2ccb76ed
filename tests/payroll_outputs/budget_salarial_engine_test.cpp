/*
 * Checks the salary budget's calculations by calling them as plain functions, with no database.
 * Tables of cases cover the building blocks first: budget window, raise lookup, month proration,
 * employer charges and end-of-contract provisions. The later tests send one position through
 * projection_poste_mensuelle and follow the results month by month. Expected amounts are exact:
 * proration is kept to four decimals and amounts to whole units, with halves going to the even
 * number, so moving a rounding step can shift a figure by one.
 */
#include "payroll_outputs/budget_salarial_engine.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace solvenar;
using namespace std::chrono;

namespace {
// The chrono operators build the date without checking that the day exists, so callers must pass
// real calendar days.
constexpr DateCalendrier jour_(int a, unsigned m, unsigned j) {
  return year{a} / month{m} / day{j};
}

// The four rates add up to 16 %, which makes totals easy to check by hand: a full month at 200 000
// gives 32 000.
const TauxChargesBudget TAUX{{"taux_inps_patronal", 0.10},
                             {"taux_amo_patronal", 0.02},
                             {"taux_taxe_logement", 0.01},
                             {"taux_cfe", 0.03}};

// Sets just the salary, the dates and the contract. Leave days, allowances, seniority date and
// provision method keep their defaults, and tests that need them set them on the returned copy.
AttributsPosteBudget poste_(double base, DateCalendrier debut, std::optional<DateCalendrier> fin = {},
                            const char* contrat = "CDI") {
  AttributsPosteBudget p;
  p.salaire_base_mensuel = base;
  p.date_debut_ligne = debut;
  p.date_fin_ligne = fin;
  p.type_contrat = contrat;
  return p;
}

double somme(const std::vector<LigneMensuelleBudget>& l, double LigneMensuelleBudget::*champ) {
  return std::accumulate(l.begin(), l.end(), 0.0, [&](double s, const auto& x) { return s + x.*champ; });
}
}  // namespace

// Budget years run from the start month, not from January. With a July 2027 start, index 0 is July
// 2027, index 11 is June 2028, index 12 opens year 2 and index 35 is June 2030.
TEST(BudgetSalarialEngine, FenetreDuBudgetDepuisLeMoisDeDepart) {
  auto mois = mois_de_la_periode(jour_(2027, 7, 1), 3);
  ASSERT_EQ(mois.size(), 36u);
  EXPECT_EQ(mois.front().annee_civile, 2027);
  EXPECT_EQ(mois.front().mois, 7u);
  EXPECT_EQ(mois[11].annee_index, 1);  // June 2028 closes budget year 1
  EXPECT_EQ(mois[11].mois, 6u);
  EXPECT_EQ(mois[12].annee_index, 2);
  EXPECT_EQ(mois.back().annee_civile, 2030);
  EXPECT_EQ(mois.back().mois, 6u);
  // The end is the last day of the last month, so three years from 1 July 2027 stop on 30 June
  // 2030 and not on 1 July.
  EXPECT_EQ(date_fin_periode(jour_(2027, 7, 1), 3), jour_(2030, 6, 30));
  EXPECT_EQ(date_fin_periode(jour_(2027, 1, 1), 1), jour_(2027, 12, 31));
}

// A raise is looked up for one budget year, from the most specific match to the global one. The
// matricule wins over department and category, and a dimension whose value differs is passed over
// rather than ending the search.
TEST(BudgetSalarialEngine, ResolutionDuTauxDuPlusSpecifiqueAuGlobal) {
  const std::vector<HypotheseBudget> h{{1, "global", std::nullopt, 0.03},
                                       {1, "departement", "Finance", 0.05},
                                       {1, "employee", "M-002", 0.10},
                                       {1, "categorie", "Cadre", 0.04},
                                       {2, "grade", "B2", 0.07}};
  struct Cas {
    const char* quoi;
    int annee;
    std::optional<std::string> employee, departement, grade, categorie;
    double taux;
    std::optional<std::string> dimension, valeur;
  };
  // Year 2 has a rate for grade B2 and nothing else, so Finance with B1 gets 0 there: neither the
  // Finance rate nor the global rate of year 1 carries over. Values are compared exactly, which is
  // why "finance" falls back to global.
  const Cas cas[] = {
      {"departement avant global", 1, {}, "Finance", {}, {}, 0.05, "departement", "Finance"},
      {"autre departement: global", 1, {}, "Logistique", {}, {}, 0.03, "global", std::nullopt},
      {"matricule d'un autre: suivant", 1, "M-001", "Finance", {}, {}, 0.05, "departement", "Finance"},
      {"matricule exact avant tout", 1, "M-002", "Finance", {}, "Cadre", 0.10, "employee", "M-002"},
      {"categorie apres grade absent", 1, {}, {}, {}, "Cadre", 0.04, "categorie", "Cadre"},
      {"casse et blancs comptent", 1, {}, "finance", {}, {}, 0.03, "global", std::nullopt},
      {"annee sans global ni valeur", 2, {}, "Finance", "B1", {}, 0.0, std::nullopt, std::nullopt},
      {"grade de l'annee 2", 2, {}, {}, "B2", {}, 0.07, "grade", "B2"},
      {"annee sans hypothese", 3, {}, {}, {}, {}, 0.0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cas) {
    AttributsPosteBudget a;
    a.employee = c.employee;
    a.departement = c.departement;
    a.grade = c.grade;
    a.categorie = c.categorie;
    auto r = resoudre_taux_augmentation(h, c.annee, a);
    EXPECT_DOUBLE_EQ(r.taux, c.taux) << c.quoi;
    // The dimension tells where the rate came from. Global comes back with no value, while no
    // dimension at all means nothing matched, so a 0 % by absence can be told from a 0 % that was
    // entered.
    EXPECT_EQ(r.dimension, c.dimension) << c.quoi;
    EXPECT_EQ(r.valeur, c.valeur) << c.quoi;
  }
}

TEST(BudgetSalarialEngine, FonctionsElementaires) {
  struct Cas {
    const char* quoi;
    double obtenu, attendu;
  };
  // Both end days count in the proration: 16 to 31 March is 16 / 31 = 0.5161, and 1 to 10 February
  // 2028 is 10 / 29 = 0.3448. Halves round to the even number, so 5.5 becomes 6 but 136.5 becomes
  // 136.
  const Cas cas[] = {
      {"prorata debut le 16 mars", prorata_mois(jour_(2027, 3, 16), {}, 2027, 3), 0.5161},
      {"prorata fin le 10 fevrier bissextile", prorata_mois(jour_(2020, 1, 1), jour_(2028, 2, 10), 2028, 2),
       0.3448},
      {"prorata mois plein", prorata_mois(jour_(2020, 1, 1), {}, 2027, 5), 1.0},
      {"prorata fin avant le mois", prorata_mois(jour_(2020, 1, 1), jour_(2027, 4, 30), 2027, 5), 0.0},
      {"prorata debut apres le mois", prorata_mois(jour_(2027, 6, 1), {}, 2027, 5), 0.0},
      {"prorata fin avant debut dans le mois", prorata_mois(jour_(2027, 5, 20), jour_(2027, 5, 10), 2027, 5),
       0.0},
      {"prorata d'un seul jour", prorata_mois(jour_(2027, 5, 31), jour_(2027, 5, 31), 2027, 5), 0.0323},
      {"salaire projete arrondi au pair", salaire_projete(5, 0.1), 6.0},  // 5.5
      {"salaire projete absent", salaire_projete(std::nullopt, 0.05), 0.0},
      {"salaire projete taux negatif", salaire_projete(100000, -0.1), 90000},
      {"cout total, cinq parts", cout_total_mois(100, 20.5, 10, 5, 1), 136.0},  // 136.5
      {"cout total sans provision", cout_total_mois(100000, 16000), 116000},
  };
  for (const auto& c : cas) EXPECT_DOUBLE_EQ(c.obtenu, c.attendu) << c.quoi;

  // Each charge is rounded on its own before the total is taken: 10 322, then 2 064.4 to 2 064, 1
  // 032.2 to 1 032 and 3 096.6 to 3 097, which add up to 16 515.
  auto ch = charges_patronales(103220, 103220, TAUX);
  EXPECT_DOUBLE_EQ(ch.inps_patronal, 10322);
  EXPECT_DOUBLE_EQ(ch.amo_patronal, 2064);
  EXPECT_DOUBLE_EQ(ch.taxe_logement, 1032);
  EXPECT_DOUBLE_EQ(ch.cfe, 3097);
  EXPECT_DOUBLE_EQ(ch.total, 16515);
  // A missing rate counts 0, so does a base of 0.
  auto sans_cfe = charges_patronales(1000, 1000, {{"taux_inps_patronal", 0.2}});
  EXPECT_DOUBLE_EQ(sans_cfe.cfe, 0.0);
  EXPECT_DOUBLE_EQ(sans_cfe.total, 200.0);
}

TEST(BudgetSalarialEngine, VerificationDesCentPourCent) {
  struct Cas {
    std::vector<double> p;
    bool ok;
  };
  // The sum may miss 100 by about 0.01: 99.995 passes and 99.98 fails. In doubles 100.01 - 100 is
  // slightly more than 0.01, so a bare comparison with 0.01 would refuse the 100.01 case. An empty
  // list fails, since nothing allocated is not 100 %.
  const Cas cas[] = {{{}, false},          {{60, 40}, true}, {{33.33, 33.33, 33.34}, true},
                     {{50, 49.995}, true}, {{99.98}, false}, {{100, 0.5}, false},
                     {{100.01}, true},     {{150}, false}};
  for (const auto& c : cas) EXPECT_EQ(verifier_allocation_100(c.p), c.ok) << ::testing::PrintToString(c.p);
}

TEST(BudgetSalarialEngine, AgregationGardeLOrdreEtLaValeurAbsente) {
  const std::vector<std::pair<std::optional<std::string>, double>> l{
      {"Finance", 10}, {std::nullopt, 5}, {"RH", 1}, {"Finance", 2}, {std::nullopt, 7}};
  // Groups come out in the order their key first appears, and the missing key is a group like the
  // others: Finance 10 + 2, no key 5 + 7, then RH. Sorting the keys would break the order that
  // r[0] to r[2] expect.
  auto r = agreger(l);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (std::pair<std::optional<std::string>, double>{"Finance", 12}));
  EXPECT_EQ(r[1], (std::pair<std::optional<std::string>, double>{std::nullopt, 12}));
  EXPECT_EQ(r[2], (std::pair<std::optional<std::string>, double>{"RH", 1}));
}

TEST(BudgetSalarialEngine, ProvisionDUnMoisSelonLeContrat) {
  struct Cas {
    const char* quoi;
    ProvisionFinContrat p;
    double retraite, conge, precarite, total;
  };
  // Retirement for 7.5 years is 5 x 20 % + 2.5 x 25 % = 1.625 months of 300 000, or 487 500. Leave
  // is days x the month's salary / 30, so 3 days at 100 000 give 10 000. The last argument is the
  // gross cumulated so far: 2.5 % of 1 000 000 gives the 25 000 of precarity.
  const Cas cas[] = {
      {"CDI sous un an", provision_fin_contrat_projetee("CDI", 0.99, 300000, 0, 300000), 0, 0, 0, 0},
      {"CDI 7,5 ans et 15 jours", provision_fin_contrat_projetee("CDI", 7.5, 300000, 15, 300000), 487500,
       150000, 0, 637500},
      {"CDD: precarite au taux par defaut, jamais de retraite",
       provision_fin_contrat_projetee("CDD", 12, 300000, 3, 100000, 1000000), 0, 10000, 25000, 35000},
      {"CDD au pair: 2 580,5", provision_fin_contrat_projetee("CDD", 0, 200000, 0, 103220, 103220), 0, 0,
       2580, 2580},
      {"autre contrat lu CDI", provision_fin_contrat_projetee("Stage", 2, 100000, 0, 100000), 40000, 0, 0,
       40000},
  };
  for (const auto& c : cas) {
    EXPECT_DOUBLE_EQ(c.p.retraite, c.retraite) << c.quoi;
    EXPECT_DOUBLE_EQ(c.p.conge, c.conge) << c.quoi;
    EXPECT_DOUBLE_EQ(c.p.precarite, c.precarite) << c.quoi;
    EXPECT_DOUBLE_EQ(c.p.total, c.total) << c.quoi;
  }

  // The progressive method charges the rise of the stock since the month before, and an unknown
  // method name behaves the same way. The exit method charges the whole stock at the given index;
  // with no index, or one past the end, it charges nothing.
  const std::vector<double> stocks{0, 100, 250, 250, 250};
  EXPECT_EQ(provisions_mensuelles_projetees(stocks, "progressive"), (std::vector<double>{0, 100, 150, 0, 0}));
  EXPECT_EQ(provisions_mensuelles_projetees(stocks, "inconnue"), (std::vector<double>{0, 100, 150, 0, 0}));
  EXPECT_EQ(provisions_mensuelles_projetees(stocks, "charge_totale_annee_sortie", 2),
            (std::vector<double>{0, 0, 250, 0, 0}));
  EXPECT_EQ(provisions_mensuelles_projetees(stocks, "charge_totale_annee_sortie"),
            (std::vector<double>(5, 0.0)));
  EXPECT_EQ(provisions_mensuelles_projetees(stocks, "charge_totale_annee_sortie", 9),
            (std::vector<double>(5, 0.0)));
}

// A vacant CDD from 16 March to 30 June 2027 in a 2027 budget: nothing before
// it, precarity on the gross cumulated since its first month, flat afterwards.
TEST(BudgetSalarialEngine, CddVacantSurUnePartieDeLAnnee) {
  // March has 16 of 31 days, so its salary is 0.5161 x 200 000 = 103 220. In April the cumulated
  // gross is 303 220, whose 2.5 % is 7 580.5, rounded to 7 580; the movement of 5 000 is the
  // difference between the two rounded stocks.
  auto p = poste_(200000, jour_(2027, 3, 16), jour_(2027, 6, 30), "CDD");
  auto l = projection_poste_mensuelle(p, 1, jour_(2027, 1, 1), {}, TAUX);
  ASSERT_EQ(l.size(), 12u);
  struct Attendu {
    double prorata, salaire, charges, stock, mouvement, cout;
  };
  const Attendu a[] = {
      {0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0},
      {0.5161, 103220, 16515, 2580, 2580, 122315},  // 103 220 x 2,5 % = 2 580,5
      {1, 200000, 32000, 7580, 5000, 237000},
      {1, 200000, 32000, 12580, 5000, 237000},
      {1, 200000, 32000, 17580, 5000, 237000},
      {0, 0, 0, 17580, 0, 0},
  };
  // The table holds January to July, so its own size bounds the loop. December is checked
  // separately below.
  for (std::size_t i = 0; i < std::size(a); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_DOUBLE_EQ(l[i].prorata, a[i].prorata);
    EXPECT_DOUBLE_EQ(l[i].salaire, a[i].salaire);
    EXPECT_DOUBLE_EQ(l[i].charges.total, a[i].charges);
    EXPECT_DOUBLE_EQ(l[i].provision_stock, a[i].stock);
    EXPECT_DOUBLE_EQ(l[i].provision_mouvement, a[i].mouvement);
    EXPECT_DOUBLE_EQ(l[i].cout_total, a[i].cout);
  }
  EXPECT_DOUBLE_EQ(l.back().provision_stock, 17580);
  // Movements are differences of stocks, so over the whole window they must add up to the last
  // stock. No rounding gap may build up between the two.
  EXPECT_DOUBLE_EQ(somme(l, &LigneMensuelleBudget::provision_mouvement), 17580);

  // The exit-year method charges the whole stock in the last active month only.
  p.methode_provision = "charge_totale_annee_sortie";
  auto s = projection_poste_mensuelle(p, 1, jour_(2027, 1, 1), {}, TAUX);
  for (std::size_t i = 0; i < s.size(); ++i)
    EXPECT_DOUBLE_EQ(s[i].provision_mouvement, i == 5 ? 17580.0 : 0.0) << i;
  EXPECT_DOUBLE_EQ(s[5].cout_total, 200000 + 32000 + 17580);
  EXPECT_DOUBLE_EQ(s[2].cout_total, 103220 + 16515);
}

// Half of April covered: salary, benefit and allowance halved, leave provision on
// the halved salary, retirement on the full monthly salary.
TEST(BudgetSalarialEngine, MoisCouvertAMoitie) {
  auto p = poste_(300000, jour_(2027, 4, 16));
  p.avantage_nature_mensuel = 50000;
  p.indemnite_responsabilite = 20000;
  p.solde_conges_jours = 15;
  p.date_reference_anciennete = jour_(2017, 4, 1);  // 3 652 days at 1 April 2027: 9.9986 years
  // Charges are taken on salary, benefit and allowance together: 150 000 + 25 000 + 10 000 = 185
  // 000, and 16 % of that is 29 600. The 35 000 in the cost below is the halved benefit plus the
  // halved allowance.
  auto l = projection_poste_mensuelle(p, 1, jour_(2027, 1, 1), {}, TAUX);
  const auto& avril = l[3];
  EXPECT_DOUBLE_EQ(avril.prorata, 0.5);
  EXPECT_DOUBLE_EQ(avril.salaire, 150000);
  EXPECT_DOUBLE_EQ(avril.avantage_nature, 25000);
  EXPECT_DOUBLE_EQ(avril.indemnite_responsabilite, 10000);
  EXPECT_DOUBLE_EQ(avril.charges.total, 29600);
  // Retirement 5 x 20 % + 4.9986 x 25 % of the full 300 000; leave 15 x 150 000 / 30.
  EXPECT_DOUBLE_EQ(avril.provision_stock, 674897 + 75000);
  EXPECT_DOUBLE_EQ(avril.provision_mouvement, avril.provision_stock);  // first active month: the whole stock
  EXPECT_DOUBLE_EQ(avril.cout_total, 150000 + 29600 + 35000 + avril.provision_stock);
  // May is full and crosses ten years (the 30 % tier): leave 150 000.
  EXPECT_DOUBLE_EQ(l[4].salaire, 300000);
  // On 1 May the count is 3 682 days, or 10.0808 years: 5 x 20 % + 5 x 25 % + 0.0808 x 30 % of 300
  // 000 gives 682 269. Each tier applies to its own years, so crossing ten years does not reprice
  // the earlier ones.
  EXPECT_DOUBLE_EQ(l[4].provision_stock, 682269 + 150000);
  EXPECT_DOUBLE_EQ(l[4].provision_mouvement, 682269 + 150000 - 674897 - 75000);
}

// A CDI hired 1 June 2026: no retirement provision until a full year (365 days
// are not yet one year of 365.25 days), then the whole stock in July.
TEST(BudgetSalarialEngine, CdiDeMoinsDUnAn) {
  auto p = poste_(300000, jour_(2026, 6, 1));
  auto l = projection_poste_mensuelle(p, 1, jour_(2027, 1, 1), {}, TAUX);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(l[i].provision_stock, 0.0) << i;
  // Without a reference date, seniority runs from the start of the line. On 1 July 2027 it is 395
  // / 365.25 = 1.0815 years, and 20 % of 300 000 for each year gives 64 887.
  EXPECT_DOUBLE_EQ(l[6].provision_stock, 64887);
  EXPECT_DOUBLE_EQ(l[6].provision_mouvement, 64887);
  EXPECT_DOUBLE_EQ(l[7].provision_mouvement, 69979 - 64887);

  // A long-serving employee: the first month carries the accumulated stock.
  p.date_reference_anciennete = jour_(2020, 1, 1);
  // The reference date takes precedence over the line's start in June 2026. It gives 2 557 days on
  // 1 January 2027, or 7.0007 years, hence a stock of 450 051 charged at once in the first month.
  auto ancien = projection_poste_mensuelle(p, 1, jour_(2027, 1, 1), {}, TAUX);
  EXPECT_DOUBLE_EQ(ancien[0].provision_mouvement, 450051);
  EXPECT_DOUBLE_EQ(ancien[1].provision_mouvement, 456417 - 450051);
  EXPECT_DOUBLE_EQ(ancien[11].provision_stock, 518634);
}

TEST(BudgetSalarialEngine, AugmentationsComposeesSurLeSalaireArrondi) {
  auto p = poste_(100001, jour_(2020, 1, 1));
  p.avantage_nature_mensuel = 10000;
  p.departement = "Finance";
  p.type_contrat = "";  // read as CDI
  const std::vector<HypotheseBudget> h{{1, "global", std::nullopt, 0.05},
                                       {2, "departement", "Finance", 0.03}};
  // The budget starts in July 2027, so the year 2 raise applies from index 12. It is computed on
  // the rounded salary of year 1, and year 3, which has no hypothesis, keeps the year 2 salary
  // instead of returning to the base.
  auto l = projection_poste_mensuelle(p, 3, jour_(2027, 7, 1), h, TAUX);
  ASSERT_EQ(l.size(), 36u);
  EXPECT_DOUBLE_EQ(l[0].salaire, 105001);  // year 1 from the first month: r0(105 001.05)
  EXPECT_DOUBLE_EQ(l[11].salaire, 105001);
  EXPECT_DOUBLE_EQ(l[12].salaire, 108151);                             // r0(105 001 x 1.03)
  EXPECT_DOUBLE_EQ(l[24].salaire, 108151);                             // no hypothesis in year 3: 0 %
  for (const auto& m : l) EXPECT_DOUBLE_EQ(m.avantage_nature, 10000);  // never raised
  EXPECT_GT(l[0].provision_stock, 0);                                  // CDI with 7.5 years
}

TEST(BudgetSalarialEngine, PosteHorsFenetreNeCouteRien) {
  // The window covers 2027 and 2028, so the first position starts after it and the second ends the
  // day before it. The loop copies each position because the elements of an initializer list are
  // const and the body changes them.
  for (auto p : {poste_(300000, jour_(2030, 1, 1)), poste_(300000, jour_(2020, 1, 1), jour_(2026, 12, 31))}) {
    // Twenty days of leave at 300 000 would be worth 200 000, so a stock computed without looking
    // at the active months would show up in the sum.
    p.solde_conges_jours = 20;
    for (auto methode : {"progressive", "charge_totale_annee_sortie"}) {
      p.methode_provision = methode;
      for (const auto& l : projection_poste_mensuelle(p, 2, jour_(2027, 1, 1), {}, TAUX)) {
        EXPECT_DOUBLE_EQ(
            l.salaire + l.charges.total + l.provision_stock + l.provision_mouvement + l.cout_total, 0.0);
      }
    }
  }
}
