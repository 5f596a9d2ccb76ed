// The fixed circuit of training requests: expected level and next status of
// every status, known and unknown.
#include "hr/training_engine.h"

#include <gtest/gtest.h>

using namespace solvenar::training;

namespace {

// Checks the approval circuit of a training request as a table, where three statuses wait for
// levels 1 to 3 and each approval leads on to the next until "approuve", then the label stored at
// each level's index.
TEST(CircuitFormation, NiveauAttenduEtStatutSuivant) {
  struct Cas {
    const char* statut;
    std::optional<int> niveau;
    std::optional<std::string> apres;
  };
  // Matching is exact: the empty string and "SOUMIS" in capitals give neither a level nor a next
  // status, like a closed request.
  const Cas cas[] = {
      {"soumis", 1, "approuve_superviseur"},
      {"approuve_superviseur", 2, "approuve_responsable_formation"},
      {"approuve_responsable_formation", 3, "approuve"},
      {"brouillon", std::nullopt, std::nullopt},
      {"rejete", std::nullopt, std::nullopt},
      {"approuve", std::nullopt, std::nullopt},
      {"annule", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"SOUMIS", std::nullopt, std::nullopt},
  };
  for (auto& c : cas) {
    EXPECT_EQ(niveau_attendu(c.statut), c.niveau) << c.statut;
    EXPECT_EQ(statut_apres_approbation(c.statut), c.apres) << c.statut;
  }
}

TEST(CircuitFormation, LibellesDesNiveaux) {
  // The level constants index the label array, so their values and its order must change together.
  EXPECT_STREQ(LIBELLE_NIVEAU[NIVEAU_SUPERVISEUR], "Superviseur");
  EXPECT_STREQ(LIBELLE_NIVEAU[NIVEAU_RESPONSABLE_FORMATION], "Responsable Formation");
  EXPECT_STREQ(LIBELLE_NIVEAU[NIVEAU_AUTORITE_FINALE], "Autorité finale (DG/CD/PDG)");
}

}  // namespace
