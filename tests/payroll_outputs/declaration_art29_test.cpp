// Rows of the Article 29 statement on both databases: months paid without the
// special periods, the annualised and prorated tax, the balance, names, family
// code, disabled children, departures, matricule order and open periods.
#include "payroll_outputs/declaration_art29.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "labour_law/chiffres_legaux.h"
#include "payroll/impot_its_engine.h"
#include "payroll/paie_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace declaration_art29_test {

// Each test runs once per database. SetUp seeds the tax brackets, and periode() shares its
// periods, so several employees can have lines in the same month.
class LignesArt29 : public test::BaseRhPaie {
 protected:
  void SetUp() override {
    test::BaseRhPaie::SetUp();
    // The base fixture can leave base null, and the session below dereferences it, so seeding
    // stops here in that case.
    if (!base) return;
    db::Session s(*base);
    int ordre = 0;
    for (auto& t : BAREME_ITS_DEFAUT) {
      // Brackets are numbered from 1 in table order, so the stored scale matches the one the test
      // rebuilds from BAREME_ITS_DEFAUT.
      ITSBracket b;
      b.ordre = ++ordre;
      b.seuil_max = t.seuil_max;
      b.taux = t.taux;
      s.insert(b);
    }
    s.commit();
  }
  std::map<std::pair<int, bool>, std::int64_t> periodes;
  // Creates a period on the first request and afterwards returns its id from the map. The statut
  // therefore counts only on the call that creates the period.
  std::int64_t periode(db::Session& s, int mois, bool speciale = false, std::string statut = "cloture") {
    // operator[] inserts 0 for a new key, and 0 means not created yet. The reference is filled by
    // the assignment in the final return.
    auto& id = periodes[{mois, speciale}];
    if (id) return id;
    PayrollPeriod p;
    p.date_fin =
        std::chrono::year_month_day{std::chrono::year{2026} / std::chrono::month(mois) / std::chrono::last};
    // A special period is one day, the last of its month, and overlaps the ordinary period: 31/12
    // to 31/12 against 01/12 to 31/12.
    p.date_debut = speciale ? p.date_fin : j(2026, mois, 1);
    p.type_periode = speciale ? "speciale" : "mensuelle";
    p.statut = statut;
    s.insert(p);
    return id = p.id;
  }
  Employee employe(db::Session& s, std::string matricule, std::string nom,
                   std::string situation = "Célibataire", int enfants = 0, int handicapes = 0) {
    Employee e;
    e.matricule = std::move(matricule);
    e.prenom_nom = std::move(nom);
    e.date_embauche = j(2020, 1, 1);
    e.situation_matrimoniale = std::move(situation);
    e.nombre_enfants_a_charge = enfants;
    e.enfant_handicape_a_charge = handicapes;
    s.insert(e);
    return e;
  }
  // Gross is set 10000 above the taxable base so that the two columns cannot be confused: base
  // 400000 gives gross 410000. Pension 3600 and benefit 5000 are the same on each line, so their
  // totals show how many lines were summed.
  void ligne(db::Session& s, const Employee& e, std::int64_t period_id, double base, double its = 0,
             double exonere = 0) {
    PayrollLine l;
    l.period_id = period_id;
    l.employee_id = e.id;
    l.brut_periode = base + 10000;
    l.inps_salarial = 3600;
    l.amo_salarial = 3060;  // not in the pension column
    l.avantage_nature = 5000;
    l.salaire_brut_imposable = base;
    l.its_net = its;
    l.montant_exonere_its = exonere;
    s.insert(l);
  }
};

TEST_P(LignesArt29, MoisImpotAnnualiseEtSolde) {
  db::Session s(*base);
  auto annuel = employe(s, "10", "Traoré Awa Binta", "Marié", 3, 1);
  for (int m = 1; m <= 12; ++m) ligne(s, annuel, periode(s, m), 400000, 30000, 2000);
  // The special flag makes another key, hence a second December period. Its amounts enter the sums
  // (13 * 400000 = 5200000) while the month count stays at 12.
  ligne(s, annuel, periode(s, 12, true), 400000, 30000);  // thirteenth month
  auto octobre = employe(s, "2", "Koné");
  for (int m = 10; m <= 12; ++m) ligne(s, octobre, periode(s, m), 600000, 50000);
  // With only a special period the month count is 0 and there is nothing to annualise over: the
  // tax is 0 and the balance 0 - 7000 = -7000.
  auto special = employe(s, "A7", "Diarra Cheick");
  special.date_fin_contrat = j(2026, 6, 30);
  s.update(special);
  ligne(s, special, periode(s, 12, true), 100000, 7000);
  auto ouvert = employe(s, "3", "Sow Ina");
  ligne(s, ouvert, periode(s, 1), 0, 0);
  // A line of another year stays out.
  PayrollPeriod autre;
  autre.date_debut = j(2025, 12, 1);
  autre.date_fin = j(2025, 12, 31);
  s.insert(autre);
  ligne(s, octobre, autre.id, 999999, 1);
  s.commit();

  auto r = lignes_declaration_art29(s, 2026);
  ASSERT_EQ(r.size(), 4u);
  std::vector<std::string> ordre;
  for (auto& x : r) ordre.push_back(x.matricule);
  // Numeric matricules sort by value and come before A7; a plain text sort would put 10 ahead of
  // 2.
  EXPECT_EQ(ordre, (std::vector<std::string>{"2", "3", "10", "A7"}));

  const auto bareme = build_bracket_table(BaremeITS(BAREME_ITS_DEFAUT.begin(), BAREME_ITS_DEFAUT.end()));
  auto& a = r[2];
  EXPECT_EQ(a.nom, "Traoré");
  EXPECT_EQ(a.prenoms, "Awa Binta");
  EXPECT_EQ(a.sit_fam, "M");
  EXPECT_EQ(a.mois, 12);
  EXPECT_EQ(a.nb_enfants, 3);
  EXPECT_EQ(a.nb_enfants_handicapes, 1);
  EXPECT_DOUBLE_EQ(a.base_imposition, 13 * 400000.0);
  EXPECT_DOUBLE_EQ(a.salaire_brut, 13 * 410000.0);
  EXPECT_DOUBLE_EQ(a.retraite_inps, 13 * 3600.0);
  EXPECT_DOUBLE_EQ(a.avantage_nature, 13 * 5000.0);
  // Only the twelve ordinary lines carry an exempt amount; the special one takes the default 0.
  EXPECT_DOUBLE_EQ(a.non_soumis, 12 * 2000.0);
  EXPECT_DOUBLE_EQ(a.its_retenu, 13 * 30000.0);
  // Married 0.1 + two children 0.025 each + the disabled child 0.1 (the default share).
  const double reduction_a = 0.1 + 2 * 0.025 + 0.1;
  EXPECT_NEAR(
      a.its_calcule,
      impot_its_annuel_proportionne(13 * 400000.0, 12, reduction_a, bareme, AJUSTEMENT_EFFECTIF_ITS_DEFAUT),
      1e-6);
  EXPECT_NEAR(a.solde_its, a.its_calcule - a.its_retenu, 1e-6);
  EXPECT_TRUE(a.commentaire.empty());

  auto& k = r[0];
  EXPECT_EQ(k.nom, "Koné");
  EXPECT_EQ(k.prenoms, "");
  EXPECT_EQ(k.sit_fam, "C");
  EXPECT_EQ(k.mois, 3);
  // Annualised over 3 months, then prorated 3/12.
  const double annuel_k =
      _impot_its_sur_base_annuelle(1800000.0 / 3 * 12, 0.0, bareme, AJUSTEMENT_EFFECTIF_ITS_DEFAUT);
  // 1800000 / 3 * 12 = 7200000 is taxed as a full year, and a quarter of that tax is expected.
  EXPECT_NEAR(k.its_calcule, annuel_k * 3 / 12, 1e-6);
  EXPECT_NEAR(k.its_calcule,
              impot_its_annuel_proportionne(1800000, 3, 0.0, bareme, AJUSTEMENT_EFFECTIF_ITS_DEFAUT), 1e-6);

  auto& sp = r[3];
  EXPECT_EQ(sp.mois, 0);
  EXPECT_DOUBLE_EQ(sp.its_calcule, 0);
  EXPECT_DOUBLE_EQ(sp.solde_its, -7000);
  // The contract ends on 30/06/2026, inside the declared year; the first employee, with no end
  // date set, has an empty remark.
  EXPECT_EQ(sp.commentaire, "Départ en cours d'année");

  EXPECT_DOUBLE_EQ(r[1].its_calcule, 0) << "a zero base gives no tax";
  EXPECT_TRUE(lignes_declaration_art29(s, 2024).empty());
}

TEST_P(LignesArt29, NomsEtSituation) {
  // The first word is the surname and the rest the first names, with runs of spaces reduced to
  // one.
  EXPECT_EQ(nom_et_prenoms("Traoré  Awa   Binta"),
            (std::pair<std::string, std::string>{"Traoré", "Awa Binta"}));
  EXPECT_EQ(nom_et_prenoms("Koné"), (std::pair<std::string, std::string>{"Koné", ""}));
  // The match is exact: lower-case marié gives C, as does an empty situation. Only the first pair
  // spells out its type, because the list's element type is deduced from it.
  for (auto [situation, code] : {std::pair{"Marié", "M"}, {"Célibataire", "C"}, {"", "C"}, {"marié", "C"}})
    EXPECT_EQ(_sit_fam_code(situation), code) << situation;
}

INSTANTIATE_TEST_SUITE_P(Bases, LignesArt29,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace declaration_art29_test
