/*
 * Plain arithmetic without database access: the received value of an order, the gap of an invoice
 * from a reference, and the verdict, which is built on that gap.
 */
#include "procurement/facture_paiement_engine.h"

#include <cmath>

namespace solvenar {

double valeur_recue_bon_commande(const std::vector<LigneRecueValeur>& lignes) {
  double total = 0.0;
  for (const auto& l : lignes) total += l.quantite_recue.value_or(0.0) * l.prix_unitaire.value_or(0.0);
  return total;
}

std::optional<double> ecart_triangulation_pourcentage(std::optional<double> montant_facture,
                                                      std::optional<double> valeur_reference) {
  if (!valeur_reference || *valeur_reference == 0.0) return std::nullopt;
  // The absolute value makes the gap the same on both sides: 950 and 1050 against 1000 both give
  // 5.
  return std::abs(montant_facture.value_or(0.0) - *valeur_reference) / *valeur_reference * 100.0;
}

bool triangulation_dans_tolerance(std::optional<double> montant_facture,
                                  std::optional<double> valeur_reference,
                                  std::optional<double> tolerance_pourcentage) {
  auto ecart = ecart_triangulation_pourcentage(montant_facture, valeur_reference);
  if (!ecart) return montant_facture.value_or(0.0) == 0.0;
  return *ecart <= tolerance_pourcentage.value_or(0.0);
}

}  // namespace solvenar
