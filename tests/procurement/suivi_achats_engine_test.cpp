// The board's verdict of one order over the reference cases (nothing yet, received only,
// invoiced only, within and beyond the tolerance, partial receipts at the cent), the gap and
// tolerance rules they rest on, and the report's order labels.
#include "procurement/suivi_achats_engine.h"

#include <gtest/gtest.h>

#include "procurement/facture_paiement_engine.h"

using namespace solvenar;

namespace suivi_achats_engine_test {

// The invoice is compared with what was received, not with what was ordered.
TEST(Triangulation, VerdictsEcartsEtReceptionPartielle) {
  struct Cas {
    double commande, recu, facture;
    std::optional<double> tolerance;
    const char* statut;
    std::optional<double> ecart;
    bool partiel;
  };
  // With 100000 received and 101000 invoiced the gap is 1000 / 100000 = 1 %: accepted at a
  // tolerance of 1.0, refused without one. Nothing received leaves no base for a percentage, so
  // the gap is empty. A receipt short by half a cent (99999.995) counts as full, one short by 11
  // (99989) as partial.
  const Cas cas[] = {
      {100000, 0, 0, std::nullopt, "en_attente", std::nullopt, false},
      {100000, 100000, 0, std::nullopt, "recu_non_facture", 100.0, false},
      {100000, 0, 5000, std::nullopt, "facture_non_recu", std::nullopt, false},
      {200000, 100000, 101000, 1.0, "conforme", 1.0, true},
      {200000, 100000, 101000, std::nullopt, "ecart", 1.0, true},
      {100000, 100000, 100000, std::nullopt, "conforme", 0.0, false},
      {100000, 100000, 90000, 5.0, "ecart", 10.0, false},
      {100000, 99999.995, 99999.995, std::nullopt, "conforme", 0.0, false},
      {100000, 99989, 99989, std::nullopt, "conforme", 0.0, true},
  };
  for (const auto& c : cas) {
    auto t = trianguler(c.commande, c.recu, c.facture, c.tolerance);
    EXPECT_EQ(t.statut, c.statut) << c.recu << " " << c.facture;
    // This must stop the test on a mismatch, because the next line dereferences both optionals.
    ASSERT_EQ(t.ecart_pct.has_value(), c.ecart.has_value()) << c.recu << " " << c.facture;
    if (c.ecart) { EXPECT_NEAR(*t.ecart_pct, *c.ecart, 1e-9); }
    EXPECT_EQ(t.recu_partiel, c.partiel) << c.recu;
  }
}

// A missing tolerance acts as zero, and missing amounts compare as equal zeros. An amount invoiced
// against nothing received has no percentage, so even a tolerance of 50 does not admit it.
TEST(Triangulation, ToleranceEtValeurRecue) {
  EXPECT_TRUE(triangulation_dans_tolerance(105, 100, 5.0));
  EXPECT_FALSE(triangulation_dans_tolerance(105, 100, std::nullopt));
  EXPECT_TRUE(triangulation_dans_tolerance(0, 0, std::nullopt));
  EXPECT_TRUE(triangulation_dans_tolerance(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(triangulation_dans_tolerance(100, 0, 50.0));
  EXPECT_EQ(ecart_triangulation_pourcentage(100, 0), std::nullopt);
  EXPECT_EQ(ecart_triangulation_pourcentage(90, 100), std::optional<double>(10.0));
  // A line lacking its quantity or its price adds nothing: 2 x 1500 + 0 + 0 = 3000.
  EXPECT_DOUBLE_EQ(valeur_recue_bon_commande({{2.0, 1500.0}, {std::nullopt, 10.0}, {3.0, std::nullopt}}),
                   3000.0);
  EXPECT_DOUBLE_EQ(valeur_recue_bon_commande({}), 0.0);
}

TEST(RapportBonsCommande, LibellesDesStatuts) {
  struct Cas {
    const char* statut;
    bool complet;
    const char* libelle;
  };
  // The completeness flag turns an approved or closed order into "Fermé". A closed order without
  // it falls back to its own status with a capital, as the other statuses do.
  const Cas cas[] = {{"approuve", false, "Ouvert"},     {"approuve", true, "Fermé"},
                     {"cloture", true, "Fermé"},        {"cloture", false, "Cloture"},
                     {"brouillon", false, "Brouillon"}, {"soumis", false, "Soumis"},
                     {"rejete", false, "Rejete"},       {"annule", false, "Annule"}};
  for (const auto& c : cas) EXPECT_EQ(libelle_statut_rapport_bc(c.statut, c.complet), c.libelle) << c.statut;
}

}  // namespace suivi_achats_engine_test
