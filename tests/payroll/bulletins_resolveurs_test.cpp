// What the payslip reads besides the pay line, on both databases: the ITS exemption of the two
// configurable items (and their defaults when the pay item is missing), the historical allowances
// of the employee's category, the year-to-date totals and the currency of a period; and the
// figures worked out from the line that no other test of the payslip reaches.
#include <gtest/gtest.h>

#include "payroll/bulletins.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

class ResolveursBulletin : public test::BaseRhPaie {};

TEST_P(ResolveursBulletin, ExonerationsEtIndemnitesDeCategorie) {
  db::Session s(*base);
  using Carte = std::map<std::string, bool, std::less<>>;
  EXPECT_EQ(_statuts_deductibilite_its_configurables(s),
            (Carte{{"allocation_charge_famille", true}, {"prime_exceptionnelle", false}}))
      << "no pay item: the family allowance exempt, the bonus subject";
  for (auto [cle, deductible] :
       {std::pair{"allocation_charge_famille", true}, {"prime_exceptionnelle", false}}) {
    RubriquePaieConfig r;
    r.cle = cle;
    r.libelle = cle;
    r.deductible_its = deductible;
    s.insert(r);
  }
  EXPECT_EQ(_statuts_deductibilite_its_configurables(s),
            (Carte{{"allocation_charge_famille", false}, {"prime_exceptionnelle", true}}));

  auto e = test::nouvel_employe(s, "R1");
  EXPECT_EQ(_indemnites_historiques_categorie(s, e), (std::pair{0.0, 0.0})) << "no category";
  CategoryGrade g;
  g.libelle = "B2";
  g.ind_speciale_1982 = 1500;
  g.ind_solidarite_1991 = 2500;
  s.insert(g);
  e.categorie = "B2";
  EXPECT_EQ(_indemnites_historiques_categorie(s, e), (std::pair{1500.0, 2500.0}));
  e.categorie = "C9";
  EXPECT_EQ(_indemnites_historiques_categorie(s, e), (std::pair{0.0, 0.0})) << "no grade of that name";
  EXPECT_FALSE(_photo_bytes(e)) << "no photo";
}

TEST_P(ResolveursBulletin, CumulsAnnuelsEtDevises) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "C1");
  auto autre = test::nouvel_employe(s, "C2");
  auto periode = [&](Date debut, Date fin, const char* statut) {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.statut = statut;
    s.insert(p);
    return p;
  };
  auto ligne = [&](const PayrollPeriod& p, const Employee& x, double brut) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = x.id;
    l.brut_periode = brut;
    l.its_net = brut / 10;
    l.net_a_payer = brut / 2;
    s.insert(l);
  };
  ligne(periode(j(2025, 12, 1), j(2025, 12, 31), "cloture"), e, 1000000);  // the previous year
  ligne(periode(j(2026, 1, 1), j(2026, 1, 31), "cloture"), e, 100000);
  ligne(periode(j(2026, 1, 10), j(2026, 1, 31), "brouillon"), e, 20000);  // a special run
  auto mars = periode(j(2026, 3, 1), j(2026, 3, 31), "brouillon");
  ligne(mars, e, 300000);
  ligne(mars, autre, 777000);
  ligne(periode(j(2026, 4, 1), j(2026, 4, 30), "brouillon"), e, 5000000);  // later
  auto c = _cumuls_annuels(s, e.id, mars);
  EXPECT_DOUBLE_EQ(c["brut"], 420000);
  EXPECT_DOUBLE_EQ(c["its"], 42000);
  EXPECT_DOUBLE_EQ(c["net"], 210000);

  // Currency: FCFA without a settings row, the main currency's code when it has no symbol,
  // the latest rate not after the period's month.
  EXPECT_EQ(_devise_et_conversions_bulletin(s, mars, nullptr).first, "FCFA");
  auto devise = [&](const char* code, const char* sens) {
    Currency d;
    d.code = code;
    d.libelle = code;
    d.sens_taux = sens;
    s.insert(d);
    return d.id;
  };
  auto taux = [&](std::int64_t id, int annee, int mois, double t) {
    CurrencyMonthlyRate r;
    r.currency_id = id;
    r.annee = annee;
    r.mois = mois;
    r.taux = t;
    s.insert(r);
  };
  auto eur = devise("EUR", "multiplication"), usd = devise("USD", "division");
  taux(eur, 2026, 2, 0.0015);
  taux(eur, 2026, 3, 0.0016);
  taux(eur, 2026, 4, 0.0017);
  taux(usd, 2026, 4, 600);
  Organisation org;
  org.devise_principale_id = eur;
  org.devise_conversion_1_id = usd;
  org.devise_conversion_2_id = eur;
  auto [libelle, conversions] = _devise_et_conversions_bulletin(s, mars, &org);
  EXPECT_EQ(libelle, "EUR");
  ASSERT_EQ(conversions.size(), 1u) << "USD has only a later rate";
  EXPECT_EQ(conversions[0].code, "EUR");
  EXPECT_DOUBLE_EQ(conversions[0].taux, 0.0016);
  EXPECT_EQ(conversions[0].sens_taux, "multiplication");
}

// A line older than the month's total cost shows its payroll mass as the employer cost; a
// threshold or an exemption the settings lack takes its default.
TEST(ChiffresDuBulletin, CoutEmployeurEtValeursParDefaut) {
  PayrollPeriod p;
  p.date_debut = j(2026, 6, 1);
  p.date_fin = j(2026, 6, 30);
  PayrollLine l;
  l.masse_salariale = 400000;
  ReglagesBulletin r;
  r.rates = pdf::bulletin::Montants{{"seuil_alerte_conges_jours", 40}};
  r.statuts_deductibilite_its = std::map<std::string, bool, std::less<>>{{"prime_exceptionnelle", true}};
  auto c = chiffres_bulletin(p, l, r);
  EXPECT_EQ(c.cout_employeur, 400000);
  EXPECT_EQ(c.seuil_alerte_conges, 40);
  EXPECT_EQ(c.plafond_legal_conges, 52);
  EXPECT_EQ(c.plafond_exceptionnel_conges, 60);
  EXPECT_FALSE(c.allocation_soumise_its) << "the family allowance exempt by default";
  EXPECT_FALSE(c.prime_exceptionnelle_soumise_its);
  l.cout_mensuel_total = 432630;
  EXPECT_EQ(chiffres_bulletin(p, l, r).cout_employeur, 432630);
}

INSTANTIATE_TEST_SUITE_P(Bases, ResolveursBulletin,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
