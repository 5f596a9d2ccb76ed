/*
 * Works out activity budgets from its arguments alone, with no stored state, so a caller can
 * repeat a figure inside its own transaction. A line's amount is computed first, then converted,
 * and the converted amounts are what the aggregate sums. The ceiling test stands apart and takes
 * totals the caller has already gathered.
 */
#include "missions/activite_engine.h"

namespace solvenar {

// The difference leaves out one end, hence the + 1: 3 March to 5 March is 2 + 1 = 3 days, and a
// single day is 1.
int duree_jours(Date date_debut, Date date_fin) {
  auto n = (std::chrono::sys_days(date_fin) - std::chrono::sys_days(date_debut)).count();
  return n < 0 ? 0 : static_cast<int>(n) + 1;
}

double calcul_montant_ligne(double quantite, double nb_jours, double cout_unitaire) {
  return quantite * nb_jours * cout_unitaire;
}

double calcul_montant_monnaie_locale(double montant, std::optional<double> taux, std::string_view sens) {
  // The test on 0 also protects the division below. With 100 at a rate of 4, "division" gives 400
  // and any other direction gives 25.
  if (!taux || *taux == 0) return montant;
  return sens == "division" ? montant * *taux : montant / *taux;
}

AgregatBudget agrege_budget(const std::vector<LigneAgregee>& lignes, std::string_view statut) {
  AgregatBudget b;
  for (const auto& l : lignes) {
    b.total += l.montant_monnaie_locale.value_or(0.0);
    b.consomme += l.montant_consomme.value_or(0.0);
  }
  // With a total of 100 and 30 consumed, an approved activity has 70 available and a gap of -70.
  // In any other status both approved and available stay 0 and the gap is 30.
  if (statut == "approuve") {
    b.approuve = b.total;
    b.disponible = b.approuve - b.consomme;
  }
  b.ecart = b.consomme - b.approuve;
  return b;
}

bool verifier_disponibilite_budget(std::optional<double> plafond_annuel, double deja_engage,
                                   double nouveau_montant) {
  return !plafond_annuel || deja_engage + nouveau_montant <= *plafond_annuel;
}

}  // namespace solvenar
