// The goods receipt line's pure rules: the checklist's completeness and its need of a comment
// over every kind of answer, the posted answers, and the over-receipt check at its boundaries
// (the ceiling reached exactly, a tolerance, earlier receipts, decimals that add up).
#include "procurement/reception_engine.h"

#include <gtest/gtest.h>

#include "procurement/bon_commande_engine.h"

using namespace solvenar;

namespace reception_engine_test {

TEST(ChecklistReception, CompleteEtCommentaireSelonLesReponses) {
  constexpr auto oui = std::optional<bool>(true);
  constexpr auto non = std::optional<bool>(false);
  constexpr auto vide = std::optional<bool>();
  struct Cas {
    ReponsesChecklist reponses;
    bool complete;
    bool commentaire;
  };
  const Cas cas[] = {
      {{oui, oui, oui, oui}, true, false},   {{oui, non, oui, oui}, true, true},
      {{non, non, non, non}, true, true},    {{vide, vide, vide, vide}, false, false},
      {{oui, oui, oui, vide}, false, false}, {{vide, oui, oui, oui}, false, false},
      {{non, vide, oui, oui}, false, true},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(checklist_est_complete(c.reponses), c.complete);
    EXPECT_EQ(checklist_necessite_commentaire(c.reponses), c.commentaire);
  }
}

TEST(ChecklistReception, ReponsesPostees) {
  EXPECT_EQ(lire_reponse_checklist("oui"), std::optional<bool>(true));
  EXPECT_EQ(lire_reponse_checklist("non"), std::optional<bool>(false));
  for (const char* autre : {"", "Oui", "NON", " oui", "1", "true", "on"})
    EXPECT_EQ(lire_reponse_checklist(autre), std::nullopt) << autre;
}

TEST(PlafondReception, QuantiteEtToleranceVides) {
  EXPECT_DOUBLE_EQ(quantite_plafond_avec_tolerance(10.0, std::nullopt), 10.0);
  EXPECT_DOUBLE_EQ(quantite_plafond_avec_tolerance(10.0, 10.0), 11.0);
  EXPECT_DOUBLE_EQ(quantite_plafond_avec_tolerance(std::nullopt, 50.0), 0.0);
  EXPECT_DOUBLE_EQ(quantite_plafond_avec_tolerance(4.0, 0.0), 4.0);
}

TEST(DepassementReception, BornesDuPlafond) {
  struct Cas {
    double commandee, deja, quantite;
    std::optional<double> tolerance;
    const char* message;  // nullptr: the line passes
  };
  const Cas cas[] = {
      // An order line of 10 already received 6.
      {10, 6, 4, std::nullopt, nullptr},
      {10, 6, 4.01, std::nullopt,
       "Quantité restant à recevoir insuffisante pour « Ramettes » : 4.01 déclarés sur cette réception, 4.00 "
       "disponibles (tolérance de sur-réception incluse)."},
      {10, 6, 5, 10.0, nullptr},
      {10, 6, 5.01, 10.0,
       "Quantité restant à recevoir insuffisante pour « Ramettes » : 5.01 déclarés sur cette réception, 5.00 "
       "disponibles (tolérance de sur-réception incluse)."},
      // Received beyond the ceiling already (a forced receipt): nothing is available, never less.
      {10, 12, 1, std::nullopt,
       "Quantité restant à recevoir insuffisante pour « Ramettes » : 1.00 déclarés sur cette réception, 0.00 "
       "disponibles (tolérance de sur-réception incluse)."},
      // Decimals that add up to the ceiling exactly.
      {0.3, 0.1, 0.2, std::nullopt, nullptr},
      {0.8, 0.7, 0.1, std::nullopt, nullptr},
      {3, 0, 3, std::nullopt, nullptr},
  };
  for (const auto& c : cas) {
    auto m = depassement_reception("Ramettes", c.commandee, c.deja, c.quantite, c.tolerance);
    if (!c.message)
      EXPECT_EQ(m, std::nullopt) << c.commandee << " " << c.deja << " " << c.quantite;
    else
      EXPECT_EQ(m.value_or(""), c.message);
  }
}

}  // namespace reception_engine_test
