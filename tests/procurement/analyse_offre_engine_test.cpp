// The bid analysis's figures against the examples of their rules.
#include "procurement/analyse_offre_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace analyse_offre_engine_test {

// The score is the weighted mean, sum of note x weight over sum of weights. First case: 24 + 12 +
// 20 + 7.5 + 10.5 = 74, over 10, gives 7.4. Dividing by the sum is what lets grids of 10 and of
// 100 share one scale.
TEST(AnalyseOffreEngine, ScorePondere) {
  struct Cas {
    const char* nom;
    std::vector<std::pair<double, double>> notes;
    double attendu;
  } cas[] = {
      {"weights of the standard grid totalling 10 keep the 0-10 scale",
       {{8, 3}, {6, 2}, {10, 2}, {5, 1.5}, {7, 1.5}},
       7.4},
      {"a weight of 0 takes no part", {{10, 0}, {4, 50}, {6, 50}}, 5},
      {"no non-zero weight gives 0", {{9, 0}}, 0},
      {"no note gives 0", {}, 0},
      {"a grid of 100 gives the same scale", {{9, 60}, {4, 40}}, 7},
  };
  for (const auto& c : cas) EXPECT_NEAR(score_pondere(c.notes), c.attendu, 1e-12) << c.nom;
}

// The result is a position in the list, not a score, and it is empty only for an empty list. A
// later offer must be strictly higher to take the lead.
TEST(AnalyseOffreEngine, MeilleureOffreParScoreStocke) {
  struct Cas {
    const char* nom;
    std::vector<std::optional<double>> scores;
    std::optional<std::size_t> attendu;
  } cas[] = {
      {"the highest stored score", {6.5, 8.25, 7}, 1},
      {"equal scores: the first offer", {8, 8, 7}, 0},
      {"before any submission every score is empty: the first offer", {std::nullopt, std::nullopt}, 0},
      {"an empty score counts 0", {std::nullopt, 0.5}, 1},
      {"no offer, none", {}, std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(meilleure_offre(c.scores), c.attendu) << c.nom;
}

TEST(AnalyseOffreEngine, DerogationEtActivationDesGrilles) {
  EXPECT_TRUE(derogation_requise(2));
  EXPECT_FALSE(derogation_requise(3));
  struct Cas {
    double somme;
    bool activable;
  } cas[] = {{100, true},     {99.995, true}, {100.005, true}, {99.98, false},
             {100.02, false}, {10, false},    {0, false}};
  // The sum may miss 100 by a small rounding margin: 0.005 either way passes, 0.02 either way does
  // not.
  for (const auto& c : cas) EXPECT_EQ(somme_poids_activable(c.somme), c.activable) << c.somme;
}

}  // namespace analyse_offre_engine_test
