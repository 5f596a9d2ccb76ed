// The start-up block: named, ordered steps, each either stopping the start when it
// fails or logging its failure and letting the start go on.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace solvenar {

struct EtapeDemarrage {
  enum Echec { arrete_le_demarrage, journalise_et_continue };
  std::string nom;
  std::function<void()> executer;
  Echec echec = arrete_le_demarrage;
};

// Runs the steps in order; rethrows the failure of a stopping step.
void executer_bloc_demarrage(const std::vector<EtapeDemarrage>& etapes);

}  // namespace solvenar
