// The justification's pure figures: the justified total and its gap with the advance, shown for
// information only (nothing acts on the gap). No database, no web.
#pragma once
#include <vector>

namespace solvenar {

// The sum of the lines' amounts; 0 without line.
double montant_total_justifie(const std::vector<double>& montants);

// Justified total minus the advance's local amount: positive, a complement owed to the employee;
// negative, a remainder the employee gives back.
double calcul_ecart(double montant_justifie, double montant_avance);

}  // namespace solvenar
