/*
 * Checks the provision formulas on plain values, without a database. The stock of each type and
 * its monthly movement are tested first, then the previous month and the labels. The last two
 * tests go through stocks_provisions, which picks the rows a contract calls for, applies those
 * formulas and subtracts the previous stocks it is given. Rows are read by position, so the leave
 * row coming first is part of what is expected.
 */
#include "payroll/provisions_engine.h"

#include <gtest/gtest.h>

#include <optional>

using namespace solvenar;
using namespace std::chrono;

namespace {
constexpr auto aucun = std::nullopt;
}

TEST(ProvisionsEngine, StocksDesTroisTypes) {
  const double s = 300000;
  struct Cas {
    const char* quoi;
    double obtenu;
    double attendu;
  };
  // A single bracket without an upper bound applies one rate to every year: 2 x 300000 x 0.5 =
  // 300000.
  const TrancheFinContrat bareme_plat[] = {{std::nullopt, 0.5}};
  // Each result is computed while the table is built, and the loop compares afterwards. Under one
  // year of seniority nothing is due, but from 1.0 the first year counts in full. Halves go to the
  // even neighbour: 1 x 75 / 30 = 2.5 gives 2, and 1000020 x 2.5 % = 25000.5 gives 25000. An empty
  // stock counts as 0 in a movement.
  const Cas cas[] = {
      {"retraite sous un an", provision_retraite(0.99, s), 0.0},
      {"retraite a un an", provision_retraite(1.0, s), 60000},
      {"retraite a 7,5 ans: 5 x 20 % + 2,5 x 25 %", provision_retraite(7.5, s), 487500},
      {"retraite a 12 ans: le palier de 30 %", provision_retraite(12, s), 300000 + 375000 + 180000},
      {"retraite au bareme configure", provision_retraite(2, s, bareme_plat), 300000},
      {"retraite sans salaire", provision_retraite(7.5, aucun), 0.0},
      {"retraite sans anciennete", provision_retraite(aucun, s), 0.0},
      {"retraite arrondie au pair", provision_retraite(1.0, 12.5), 2.0},  // 2.5
      {"conge 12,5 jours", provision_conge(12.5, 60), 25.0},
      {"conge arrondi au pair", provision_conge(1, 75), 2.0},  // 2.5
      {"conge 0 jour", provision_conge(0, s), 0.0},
      {"conge jours negatifs", provision_conge(-2, s), 0.0},
      {"conge jours vides", provision_conge(aucun, s), 0.0},
      {"conge salaire vide", provision_conge(10, aucun), 0.0},
      {"precarite taux par defaut", provision_precarite(1000000), 25000},
      {"precarite au pair: 25 000,5", provision_precarite(1000020), 25000},
      {"precarite a 3 %", provision_precarite(1000000, 0.03), 30000},
      {"precarite d'un contrat exclu", provision_precarite(1000000, aucun, "refus_cdi"), 0.0},
      {"precarite sans cumul", provision_precarite(aucun), 0.0},
      {"mouvement sans stock precedent", mouvement_mensuel(487500, aucun), 487500},
      {"mouvement d'un stock qui baisse", mouvement_mensuel(950, 1000), -50.0},
      {"mouvement d'un stock vide", mouvement_mensuel(aucun, 1000), -1000},
      {"mouvement arrondi au pair", mouvement_mensuel(3.5, 1.0), 2.0},  // 2.5
  };
  for (const auto& c : cas) EXPECT_DOUBLE_EQ(c.obtenu, c.attendu) << c.quoi;
}

TEST(ProvisionsEngine, MoisPrecedentEtLibelles) {
  // January has to step back into December of the year before, not just to a lower month number.
  EXPECT_EQ(mois_precedent(2027y / January), 2026y / December);
  EXPECT_EQ(mois_precedent(2026y / March), 2026y / February);
  EXPECT_EQ(libelle_type_provision("retraite"), "Départ à la retraite");
  EXPECT_EQ(libelle_type_provision("conge"), "Congé acquis");
  EXPECT_EQ(libelle_type_provision("precarite"), "Précarité (fin de CDD)");
  // An unknown type comes back unchanged as its own label.
  EXPECT_EQ(libelle_type_provision("autre"), "autre");
}

namespace {

// Everything is filled in whatever the contract, so the contract type alone decides which rows
// appear. The three salaries differ (300000, 240000, 250000), so base_calcul reveals which one was
// used.
EntreeProvisions ligne_de(std::string_view type_contrat) {
  EntreeProvisions e;
  e.type_contrat = type_contrat;
  e.anciennete_annees = 7.5;
  e.salaire_reference = 300000;
  e.type_conge_cp = true;
  e.salaire_brut_contractuel = 240000;
  e.brut_periode = 250000;
  e.jours_cp_disponibles = 12.5;
  e.remuneration_brute_contrat = 1000000;
  return e;
}

}  // namespace

TEST(ProvisionsEngine, LignesSelonLeContrat) {
  const auto cdi =
      stocks_provisions(ligne_de("CDI"), {.retraite = 450000, .conge = 100000, .precarite = aucun});
  ASSERT_EQ(cdi.size(), 2u);
  EXPECT_EQ(cdi[0].type_provision, "conge");
  EXPECT_EQ(cdi[0].montant_cumule, 100000);  // 12.5 x 240 000 / 30
  // The stock equals the previous one, so the movement is 0, yet the row is still produced.
  EXPECT_EQ(cdi[0].mouvement_du_mois, 0.0);
  EXPECT_EQ(cdi[0].base_calcul, 240000);
  EXPECT_EQ(cdi[1].type_provision, "retraite");
  EXPECT_EQ(cdi[1].montant_cumule, 487500);
  // 487500 now less 450000 before.
  EXPECT_EQ(cdi[1].mouvement_du_mois, 37500);
  EXPECT_EQ(cdi[1].base_calcul, 300000);
  EXPECT_EQ(cdi[1].anciennete_annees, 7.5);

  // A CDD gets leave and precarity, never retirement; a first row moves by its whole stock.
  const auto cdd =
      stocks_provisions(ligne_de("CDD"), {.retraite = 450000, .conge = aucun, .precarite = 30000});
  // The previous retirement stock of 450000 does not bring out a row to reverse it: two rows, not
  // three.
  ASSERT_EQ(cdd.size(), 2u);
  EXPECT_EQ(cdd[0].type_provision, "conge");
  EXPECT_EQ(cdd[0].mouvement_du_mois, 100000);
  EXPECT_EQ(cdd[1].type_provision, "precarite");
  EXPECT_EQ(cdd[1].montant_cumule, 25000);
  // 1000000 x 2.5 % = 25000 against 30000 before, so the movement is negative.
  EXPECT_EQ(cdd[1].mouvement_du_mois, -5000);
  EXPECT_EQ(cdd[1].base_calcul, 1000000);
  EXPECT_EQ(cdd[1].anciennete_annees, 7.5);

  // A CDI under a year still gets its retirement row, with a stock of 0.
  auto nouveau = ligne_de("CDI");
  nouveau.anciennete_annees = 0.5;
  const auto lignes = stocks_provisions(nouveau, {});
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[1].type_provision, "retraite");
  EXPECT_EQ(lignes[1].montant_cumule, 0.0);
}

TEST(ProvisionsEngine, LignesAbsentesOuBaseDeRepli) {
  auto solde = ligne_de("CDI");
  // A final settlement yields no row at all, even with every amount filled in.
  solde.est_solde_tout_compte = true;
  EXPECT_TRUE(stocks_provisions(solde, {}).empty());

  auto sans_cp = ligne_de("CDD");
  // Without paid leave the leave row disappears instead of showing 0, and precarity moves up to
  // first place.
  sans_cp.type_conge_cp = false;
  const auto precarite_seule = stocks_provisions(sans_cp, {});
  ASSERT_EQ(precarite_seule.size(), 1u);
  EXPECT_EQ(precarite_seule[0].type_provision, "precarite");

  auto autre = ligne_de("Stage");
  EXPECT_EQ(stocks_provisions(autre, {}).size(), 1u);  // leave only

  // Without a contractual salary the leave stock falls back on the line's gross.
  for (const std::optional<double> contractuel : {std::optional<double>{}, std::optional<double>{0.0}}) {
    auto e = ligne_de("CDI");
    e.salaire_brut_contractuel = contractuel;
    // The row is copied out with `auto`; a reference would dangle once the temporary vector is
    // gone. An empty salary and a salary of 0 must both lead to the fallback.
    const auto conge = stocks_provisions(e, {}).front();
    EXPECT_EQ(conge.base_calcul, 250000);
    EXPECT_EQ(conge.montant_cumule, 104167);  // 104 166.67
  }
}
