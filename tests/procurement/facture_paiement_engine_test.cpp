// The invoice's payment term and the triangulation figures against the examples of their rules.
#include "procurement/facture_paiement_engine.h"

#include <gtest/gtest.h>

#include "procurement/conditions_paiement_engine.h"

using namespace solvenar;
using namespace std::chrono;

namespace paiement_engines_test {

// The casts are required: month and day are built from unsigned, and braces reject the narrowing
// of an int that is not a constant.
constexpr Date J(int a, int m, int j) {
  return Date{year{a}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(j)}};
}

TEST(ConditionsPaiementEngine, DelaiEtEcheance) {
  struct Cas {
    const char* nom;
    // Two levels of absence: no term at all gives 0 days, even with 30 custom days at hand, while
    // a term without days of its own takes the custom ones. A term with days ignores them, so 30
    // wins over 45.
    std::optional<TermePaiement> terme;
    std::optional<int> perso;
    const char* reference;
    std::optional<Date> approbation;
    std::optional<Date> reception_biens;
    int jours;
    Date echeance;
  };
  // The two dates differ so that a due date reveals its starting point: 10 days end on 24 March
  // from the reception, but would end on 20 March from the invoice date.
  const Date facture = J(2026, 3, 10), recue = J(2026, 3, 14);
  const Cas cas[] = {
      {"no term: payable on the reception date",
       std::nullopt,
       30,
       "date_reception_facture",
       {},
       {},
       0,
       recue},
      {"a term of 30 days from the invoice date",
       TermePaiement{30},
       45,
       "date_facture",
       {},
       {},
       30,
       J(2026, 4, 9)},
      {"custom term with its own days", TermePaiement{}, 45, "date_facture", {}, {}, 45, J(2026, 4, 24)},
      {"custom term without days: due on the reference date",
       TermePaiement{},
       {},
       "date_facture",
       {},
       {},
       0,
       facture},
      {"from the order's approval",
       TermePaiement{60},
       {},
       "date_approbation",
       J(2026, 1, 31),
       {},
       60,
       J(2026, 4, 1)},
      {"order without approval date: from the reception date",
       TermePaiement{10},
       {},
       "date_approbation",
       {},
       {},
       10,
       J(2026, 3, 24)},
      {"from the latest approved receipt",
       TermePaiement{15},
       {},
       "date_reception_biens_services",
       {},
       J(2026, 2, 20),
       15,
       J(2026, 3, 7)},
      {"no approved receipt yet: from the reception date",
       TermePaiement{15},
       {},
       "date_reception_biens_services",
       J(2026, 1, 31),
       {},
       15,
       J(2026, 3, 29)},
      {"an unknown kind never fails",
       TermePaiement{1},
       {},
       "autre",
       J(2026, 1, 1),
       J(2026, 1, 2),
       1,
       J(2026, 3, 15)},
      {"calendar days across a leap day", TermePaiement{1}, {}, "date_facture", {}, {}, 1, J(2026, 3, 11)},
  };
  for (const auto& c : cas) {
    int jours = resoudre_delai_jours(c.terme, c.perso);
    EXPECT_EQ(jours, c.jours) << c.nom;
    // The approval and goods receipt dates are used only when their own kind is asked for. If the
    // one asked for is empty, or the kind is unknown, the invoice's reception date steps in, not
    // the invoice date: the unknown kind gives 14 + 1 = 15 March although both optional dates are
    // filled.
    Date ref = resoudre_date_reference(c.reference, facture, recue, c.approbation, c.reception_biens);
    EXPECT_EQ(calculer_date_echeance(ref, jours), c.echeance) << c.nom;
  }
  // Days are counted on the calendar, so the leap day is a day like another and a term may cross
  // into the next year.
  EXPECT_EQ(calculer_date_echeance(J(2028, 2, 28), 1), J(2028, 2, 29));
  EXPECT_EQ(calculer_date_echeance(J(2026, 12, 31), 31), J(2027, 1, 31));
}

// The gap is |invoiced - received| / received * 100, so 90 and 110 on 100 both give 10. An empty
// tolerance acts as 0 and the bound itself passes. With nothing received there is no base for a
// percentage: the gap is empty and only an invoice of 0 passes, whatever the tolerance.
TEST(FacturePaiementEngine, TriangulationEtTolerance) {
  struct Cas {
    const char* nom;
    std::optional<double> facture;
    std::optional<double> recu;
    std::optional<double> tolerance;
    std::optional<double> ecart;
    bool dans_tolerance;
  };
  const Cas cas[] = {
      {"105 invoiced on 100 received, 5 %: the bound passes", 105, 100, 5, 5.0, true},
      {"the same without tolerance: strict", 105, 100, std::nullopt, 5.0, false},
      {"the gap is symmetrical", 90, 100, 10, 10.0, true},
      {"just above the tolerance", 105.01, 100, 5, 5.01, false},
      {"nothing received, nothing invoiced", 0, 0, std::nullopt, std::nullopt, true},
      {"nothing received justifies no invoice", 100, 0, 1000, std::nullopt, false},
      {"an empty reference is nothing received", 0, std::nullopt, 5, std::nullopt, true},
      {"an empty amount counts 0", std::nullopt, 100, 100, 100.0, true},
      {"exact match", 100, 100, 0, 0.0, true},
  };
  for (const auto& c : cas) {
    auto e = ecart_triangulation_pourcentage(c.facture, c.recu);
    // Both optionals must agree before the next line reads *c.ecart, which is guarded by e alone.
    ASSERT_EQ(e.has_value(), c.ecart.has_value()) << c.nom;
    if (e) { EXPECT_NEAR(*e, *c.ecart, 1e-9) << c.nom; }
    EXPECT_EQ(triangulation_dans_tolerance(c.facture, c.recu, c.tolerance), c.dans_tolerance) << c.nom;
  }
}

TEST(FacturePaiementEngine, ValeurRecueEtTroisMontants) {
  // Quantity times price is summed over the lines, 4 * 25 + 1.5 * 10 = 115; a line lacking either
  // factor adds 0, not an error.
  EXPECT_DOUBLE_EQ(valeur_recue_bon_commande({{4, 25}, {std::nullopt, 1000}, {2, std::nullopt}, {1.5, 10}}),
                   115.0);
  EXPECT_DOUBLE_EQ(valeur_recue_bon_commande({}), 0.0);

  // Each gap is measured against the first amount in its name: 100 / 200 = 50 % and 95 / 200 =
  // 47.5 % on the order, 5 / 100 = 5 % on what was received.
  auto m = three_way_match(200, 100, 105);
  EXPECT_EQ(m.montant_commande, 200);
  EXPECT_EQ(m.valeur_recue, 100);
  EXPECT_EQ(m.montant_facture, 105);
  EXPECT_NEAR(*m.ecart_commande_recu_pourcentage, 50.0, 1e-9);
  EXPECT_NEAR(*m.ecart_recu_facture_pourcentage, 5.0, 1e-9);
  EXPECT_NEAR(*m.ecart_commande_facture_pourcentage, 47.5, 1e-9);

  // Order and receipt are the divisors, so at 0 all three gaps stay empty, even with 10 invoiced.
  auto vide = three_way_match(0, 0, 10);
  EXPECT_FALSE(vide.ecart_commande_recu_pourcentage);
  EXPECT_FALSE(vide.ecart_recu_facture_pourcentage);
  EXPECT_FALSE(vide.ecart_commande_facture_pourcentage);
}

// Spellings of one number must meet in a single form: spaces, hyphens and underscores go, no-break
// spaces included, and letters become capitals, accented ones too. An entry made only of
// separators ends up empty.
TEST(FacturePaiementEngine, NumeroNormalise) {
  const std::pair<const char*, const char*> cas[] = {
      {"INV-4587", "INV4587"},
      {"INV 4587", "INV4587"},
      {"inv4587", "INV4587"},
      {" inv__45-87 ", "INV4587"},
      {"fa\u00a00012", "FA0012"},
      {"fa\u202f0012", "FA0012"},
      {"fé-1", "FÉ1"},
      {" - _ -", ""},
      {"", ""},
  };
  for (const auto& [saisi, attendu] : cas) EXPECT_EQ(normaliser_numero_facture(saisi), attendu) << saisi;
}

TEST(FacturePaiementEngine, DisponibiliteDuResteDu) {
  // Called with the invoice's remaining amount as ceiling and nothing already committed.
  EXPECT_TRUE(verifier_disponibilite_budget(400.0, 0.0, 400.0));
  // The comparison is made on the exact amounts: half a unit too much is refused, not rounded
  // away.
  EXPECT_FALSE(verifier_disponibilite_budget(400.0, 0.0, 400.5));
  EXPECT_TRUE(verifier_disponibilite_budget(std::nullopt, 0.0, 1e12));
}

}  // namespace paiement_engines_test
