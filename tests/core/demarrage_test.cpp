/*
 * Runs short start-up blocks through executer_bloc_demarrage and compares the list of steps that
 * ran with the failure rule each step carries.
 */
#include <gtest/gtest.h>

#include "core/demarrage.h"

using namespace solvenar;

TEST(BlocDeDemarrage, OrdreEtRèglesDEchec) {
  std::vector<std::string> trace;
  auto etape = [&](std::string nom, bool echoue, EtapeDemarrage::Echec regle) {
    // The name goes into the trace before the throw, so a failing step still shows. nom and echoue
    // are captured by copy because the step runs after etape has returned, when its parameters are
    // gone.
    return EtapeDemarrage{nom, [&trace, nom, echoue] {
                            trace.push_back(nom);
                            if (echoue) throw std::runtime_error(nom + " en panne");
                          },
                          regle};
  };
  using E = EtapeDemarrage;
  // A logged failure lets the start go on.
  executer_bloc_demarrage({etape("a", false, E::arrete_le_demarrage), etape("sauvegarde", true, E::journalise_et_continue),
                           etape("b", false, E::arrete_le_demarrage)});
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "sauvegarde", "b"}));
  // A stopping failure ends the block and reaches the caller.
  trace.clear();
  EXPECT_THROW(executer_bloc_demarrage({etape("migrations", true, E::arrete_le_demarrage),
                                        etape("seed", false, E::arrete_le_demarrage)}),
               std::runtime_error);
  EXPECT_EQ(trace, (std::vector<std::string>{"migrations"}));
}
