// One employee's bonus read from the pay lines, and the suggested population, on both databases.
#include "payroll/primes.h"

#include <gtest/gtest.h>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Checks the bonus computed from stored pay lines, and the list of employees put forward for it,
// through a real session on each database. The helpers insert a record and return it with its id,
// which links the next rows: period and employee before the line, pay item before the base, base
// before the rule. The tests then change the returned rule in memory without saving it, so the
// expected figures rest on the calculation reading its settings from the object it is given. Each
// test opens its own session and builds its own data.
class Primes : public test::BaseRhPaie {
 protected:
  // A monthly period over `mois`, or a one-day special period on its 20th.
  PayrollPeriod periode(db::Session& s, int annee, unsigned mois, const std::string& statut,
                        const std::string& type = "mensuelle") {
    using namespace std::chrono;
    PayrollPeriod p;
    const bool speciale = type == "speciale";
    p.date_debut = j(annee, mois, speciale ? 20 : 1);
    // `last` resolves to the real end of the month, for instance the 28th for February 2026, so no
    // day count is needed here.
    p.date_fin = speciale ? p.date_debut : Date{year{annee} / month{mois} / last};
    p.statut = statut;
    p.type_periode = type;
    s.insert(p);
    return p;
  }
  PayrollLine ligne(db::Session& s, const PayrollPeriod& p, const Employee& e, double brut_contrat,
                    double sal_base = 0) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.brut_contrat = brut_contrat;
    l.sal_base_maj = sal_base;
    s.insert(l);
    return l;
  }
  // A base on `brut_contrat` and one pay item.
  PrimeBaseConfig base_brut(db::Session& s, std::int64_t rubrique_id) {
    // The two components add up: a line with 300000 in brut_contrat and a free line of 20000 under
    // the pay item gives a base of 320000.
    PrimeBaseConfig b;
    b.code = "BRUT";
    b.libelle = "Brut";
    s.insert(b);
    PrimeBaseChampSysteme c;
    c.base_id = b.id;
    c.champ = "brut_contrat";
    s.insert(c);
    // This link is what brings free lines into the base; one filed under another item, or under
    // none, stays out.
    PrimeBaseRubrique r;
    r.base_id = b.id;
    r.rubrique_id = rubrique_id;
    s.insert(r);
    return b;
  }
  RubriquePaieConfig rubrique(db::Session& s, const std::string& cle) {
    RubriquePaieConfig r;
    r.cle = cle;
    r.libelle = cle;
    s.insert(r);
    return r;
  }
  // An empty base_id gives a rule without a base, as used for a fixed amount. The code depends on
  // the method alone, so two rules of the same method in one test share it.
  PrimeRule regle(db::Session& s, std::optional<std::int64_t> base_id, const std::string& methode, double taux) {
    PrimeRule r;
    r.code = "prime_" + methode;
    r.libelle = "Prime";
    r.type_prime = "prime_fin_annee";
    r.methode_calcul = methode;
    r.base_id = base_id;
    r.taux = taux;
    s.insert(r);
    return r;
  }
};

TEST_P(Primes, CumulAnnuelMoyenneLesMoisMensuelsDeLAnneeEnOrdreDeDate) {
  db::Session s(*base);
  auto item = rubrique(s, "gratification_test");
  auto b = base_brut(s, item.id);
  auto e = test::nouvel_employe(s, "E1");
  // Inserted out of order; December open still counts, a special period and last year do not.
  for (unsigned m : {12u, 3u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
    ligne(s, periode(s, 2026, m, m == 12 ? "brouillon" : "cloture"), e, m <= 6 ? 150001 : 200000);
  // The amount is far above the others, so counting this line or the one of 2025 by mistake would
  // shift the average visibly.
  ligne(s, periode(s, 2026, 12, "cloture", "speciale"), e, 9'000'000);
  ligne(s, periode(s, 2025, 12, "cloture"), e, 9'000'000);
  auto r = regle(s, b.id, "cumul_annuel", 1.0);
  r.regle_prorata = "jours_calendaires";

  const auto res = calculer_montant_prime_employe(s, r, e, 2026);
  // (6 x 150001 + 6 x 200000) / 12 = 2100006 / 12 = 175000.5. The retained base keeps the half.
  EXPECT_DOUBLE_EQ(*res.base_retenue, 175000.5);
  // The half goes to the even neighbour, so 175000.5 becomes 175000; rounding half up would give
  // 175001.
  EXPECT_DOUBLE_EQ(res.montant, 175000);
  EXPECT_FALSE(res.prorata_applique);
  EXPECT_FALSE(res.avertissement);
  ASSERT_TRUE(res.mois_utilises);
  const std::string& json = *res.mois_utilises;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. It pins the keys in date order although December was inserted first, and one decimal in
  // the numbers.
  EXPECT_EQ(json.rfind("{\"2026-01\":150001.0,\"2026-02\":150001.0,\"2026-03\"", 0), 0u) << json;
  EXPECT_NE(json.find("\"2026-11\":200000.0,\"2026-12\":200000.0}"), std::string::npos) << json;

  auto vide = test::nouvel_employe(s, "E2");
  // An employee without any line yields 0 and a warning naming the year, not an error.
  const auto sans = calculer_montant_prime_employe(s, r, vide, 2026);
  EXPECT_DOUBLE_EQ(sans.montant, 0);
  EXPECT_EQ(sans.avertissement, "Aucun mois réel trouvé pour cet employé sur l'année 2026.");
}

TEST_P(Primes, InstantaneeLitLeMoisDeReferenceClosSinonLeDernierClos) {
  db::Session s(*base);
  auto item = rubrique(s, "gratification_test");
  auto autre = rubrique(s, "autre_test");
  auto b = base_brut(s, item.id);
  auto e = test::nouvel_employe(s, "E1");
  ligne(s, periode(s, 2026, 10, "cloture"), e, 280000);
  // Kept because the free lines below are attached to this line by its id.
  auto novembre = ligne(s, periode(s, 2026, 11, "cloture"), e, 300000);
  ligne(s, periode(s, 2026, 12, "brouillon"), e, 999999);             // December not closed
  ligne(s, periode(s, 2026, 11, "cloture", "speciale"), e, 9'000'000);  // never a reference
  // Free lines of the base's pay item count; others and those without an item do not.
  for (auto [rub, montant] : {std::pair<std::optional<std::int64_t>, double>{item.id, 20000},
                              {autre.id, 7777},
                              {std::nullopt, 5555}}) {
    LigneBulletinLibre l;
    l.payroll_line_id = novembre.id;
    l.rubrique_id = rub;
    l.libelle = "libre";
    l.montant = montant;
    s.insert(l);
  }
  auto r = regle(s, b.id, "instantanee", 0.5);

  // November is worth 300000 + 20000 = 320000, since the 7777 and 5555 free lines stay out, and
  // the rate of 0.5 makes 160000. October has no free line of its own, so its base is the plain
  // 280000.
  struct Cas {
    const char* nom;
    std::optional<int> mois_reference;
    double base;
    const char* mois;
  } const cas[] = {
      {"décembre ouvert : repli sur le dernier clos", 12, 320000, R"({"2026-11":320000.0})"},
      {"sans mois de référence", std::nullopt, 320000, R"({"2026-11":320000.0})"},
      {"octobre clos", 10, 280000, R"({"2026-10":280000.0})"},
  };
  for (const auto& c : cas) {
    r.mois_reference = c.mois_reference;
    const auto res = calculer_montant_prime_employe(s, r, e, 2026);
    EXPECT_DOUBLE_EQ(*res.base_retenue, c.base) << c.nom;
    EXPECT_DOUBLE_EQ(res.montant, c.base / 2) << c.nom;
    EXPECT_EQ(res.mois_utilises, c.mois) << c.nom;
  }

  // Without any closed monthly line: base 0, the warning, the floor.
  auto nouveau = test::nouvel_employe(s, "E2", j(2026, 7, 1));
  // Closed but special, so this line cannot serve as a reference and the employee counts as having
  // none.
  ligne(s, periode(s, 2026, 12, "cloture", "speciale"), nouveau, 500000);
  // The rule still carries reference month 10 from the last case above; this employee has no line
  // in October either.
  r.plancher = dec("25000");
  r.regle_prorata = "jours_calendaires";
  const auto res = calculer_montant_prime_employe(s, r, nouveau, 2026);
  EXPECT_EQ(res.base_retenue, 0.0);
  // The floor comes out whole: had the prorata reduced it, the result would be about 12603.
  EXPECT_DOUBLE_EQ(res.montant, 25000);
  // From 1 July to 31 December there are 31 + 31 + 30 + 31 + 30 + 31 = 184 days, both ends
  // included.
  EXPECT_DOUBLE_EQ(*res.prorata_applique, 184.0 / 365);
  EXPECT_EQ(res.avertissement, "Aucun bulletin mensuel clôturé trouvé pour cet employé — base à 0.");
}

TEST_P(Primes, MontantFixeProratiseSansBase) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "E1", j(2026, 10, 1));
  auto r = regle(s, std::nullopt, "instantanee", 1.0);
  r.montant_fixe = dec("500000");
  r.regle_prorata = "jours_calendaires";
  const auto res = calculer_montant_prime_employe(s, r, e, 2026);
  // Hired on 1 October, the employee is present 92 days of 365: 500000 x 92 / 365 = 126027.4,
  // rounded to 126027. The fixed amount replaces any reading of pay lines, hence the empty base,
  // months and warning.
  EXPECT_DOUBLE_EQ(res.montant, 126027);
  EXPECT_FALSE(res.base_retenue);
  EXPECT_FALSE(res.mois_utilises);
  EXPECT_FALSE(res.avertissement);
}

TEST_P(Primes, PopulationEnOrdreDeMatriculeSansExclusNiAncienneteInsuffisante) {
  db::Session s(*base);
  // A fixed date passed to the call keeps the seniority limits below independent of the day the
  // test runs.
  const Date aujourdhui = j(2026, 12, 15);
  // A calendar date has no day arithmetic, so it goes through sys_days and back.
  const auto il_y_a = [&](int jours) { return Date{std::chrono::sys_days(aujourdhui) - std::chrono::days(jours)}; };
  for (const char* m : {"A2", "10", "A10", "9"}) test::nouvel_employe(s, m, j(2020, 1, 1));
  auto exclu = test::nouvel_employe(s, "1");
  auto inactif = test::nouvel_employe(s, "2");
  inactif.actif = false;
  s.update(inactif);
  // These two hires sit on either side of the limit: 12 months count as 360 days, so 359 days is
  // too short and 360 is enough.
  test::nouvel_employe(s, "3", il_y_a(359));
  test::nouvel_employe(s, "4", il_y_a(360));
  auto r = regle(s, std::nullopt, "instantanee", 1.0);
  PrimeRuleExclusion x;
  x.rule_id = r.id;
  x.employee_id = exclu.id;
  s.insert(x);
  PrimeRuleEligibilite crit;
  crit.rule_id = r.id;
  crit.anciennete_minimum_mois = 12;
  s.insert(crit);

  std::vector<std::string> matricules;
  for (const auto& e : _population_eligible(s, r, aujourdhui)) matricules.push_back(e.matricule);
  // Numeric matricules come first, by value, so 9 precedes 10; the others follow in text order,
  // where A10 precedes A2. Excluded 1, inactive 2 and too recent 3 are absent.
  EXPECT_EQ(matricules, (std::vector<std::string>{"4", "9", "10", "A10", "A2"}));
}

// The simulation reads a whole population at once: the same figures as one employee at a time.
TEST_P(Primes, UnePopulationEnUnAppelDonneLesMemesMontantsQueUnParUn) {
  db::Session s(*base);
  auto item = rubrique(s, "gratification_test");
  auto b = base_brut(s, item.id);
  PrimeBaseConfig vide;
  vide.code = "VIDE";
  vide.libelle = "Vide";
  s.insert(vide);
  std::vector<Employee> employes;
  for (const char* m : {"1", "2", "3"}) employes.push_back(test::nouvel_employe(s, m, j(2026, 3, 1)));
  // These 450 employees get no pay line here; they serve to make the population large.
  const std::vector<Employee> foule = test::employes_en_nombre(s, "F", 450);
  // The three employees cover different cases: the first has a line every month, the second in odd
  // months only, the third none. November is left open.
  for (unsigned m = 1; m <= 11; ++m) {
    auto p = periode(s, 2026, m, m < 11 ? "cloture" : "brouillon");
    ligne(s, p, employes[0], 100000 * m);
    if (m % 2) {
      auto l = ligne(s, p, employes[1], 50000 + m);
      LigneBulletinLibre libre;
      libre.payroll_line_id = l.id;
      libre.rubrique_id = item.id;
      libre.libelle = "libre";
      libre.montant = 1000 * m;
      s.insert(libre);
    }
  }
  for (const char* methode : {"cumul_annuel", "instantanee"})
    for (std::optional<std::int64_t> base_id : {std::optional<std::int64_t>(b.id), std::optional<std::int64_t>(vide.id)}) {
      auto r = regle(s, base_id, methode, 0.5);
      // May is closed and both paid employees have a line in it, so the instantaneous method finds
      // its reference month without falling back.
      r.mois_reference = 5;
      r.regle_prorata = "jours_calendaires";
      // Alone, and within a population large enough to be read period by period.
      auto avec_foule = employes;
      // The crowd is appended after the three employees, so index i means the same person in both
      // result lists.
      avec_foule.insert(avec_foule.end(), foule.begin(), foule.end());
      const auto tous = calculer_montants_primes(s, r, employes, 2026);
      const auto dans_la_foule = calculer_montants_primes(s, r, avec_foule, 2026);
      // Results are matched to employees by position, so the size must hold before the loop
      // indexes them.
      ASSERT_EQ(tous.size(), employes.size());
      for (std::size_t i = 0; i < employes.size(); ++i) {
        EXPECT_EQ(dans_la_foule[i].montant, tous[i].montant) << methode << " " << i;
        EXPECT_EQ(dans_la_foule[i].mois_utilises, tous[i].mois_utilises) << methode << " " << i;
        const auto un = calculer_montant_prime_employe(s, r, employes[i], 2026);
        // Exact equality on purpose: the grouped reading must give the same figure, not one within
        // a tolerance.
        EXPECT_EQ(tous[i].montant, un.montant) << methode << " " << i;
        EXPECT_EQ(tous[i].base_retenue, un.base_retenue) << methode << " " << i;
        EXPECT_EQ(tous[i].mois_utilises, un.mois_utilises) << methode << " " << i;
        EXPECT_EQ(tous[i].avertissement, un.avertissement) << methode << " " << i;
        // A base without any component is worth 0 for everybody.
        if (base_id == vide.id) { EXPECT_EQ(tous[i].montant, 0) << methode << " " << i; }
      }
      // Fixed expected values back up the comparisons above, which would also pass if both paths
      // were wrong in the same way. The second employee's May is 50005 + 5000 = 55005.
      if (base_id == b.id && std::string(methode) == "instantanee") {
        EXPECT_EQ(tous[0].mois_utilises, R"({"2026-05":500000.0})");
        EXPECT_EQ(tous[1].mois_utilises, R"({"2026-05":55005.0})");  // the free line of the base's item counts
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, Primes, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
