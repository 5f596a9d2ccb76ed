/*
 * Adds up expense amounts and compares them with the advance: lines of 300 and 150 against 500
 * give a gap of -50.
 */
#include "missions/justification_avance_engine.h"

namespace solvenar {

double montant_total_justifie(const std::vector<double>& montants) {
  double total = 0;
  for (double m : montants) total += m;
  return total;
}

double calcul_ecart(double montant_justifie, double montant_avance) {
  return montant_justifie - montant_avance;
}

}  // namespace solvenar
