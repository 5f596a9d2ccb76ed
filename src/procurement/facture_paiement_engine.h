// Pure figures of the triangulation between what an order received and what was invoiced: the
// received value is the reference an invoice is matched against, never the ordered amount.
#pragma once
#include <optional>
#include <vector>

namespace solvenar {

// What the triangulation reads of an order line.
struct LigneRecueValeur {
  std::optional<double> quantite_recue;  // none counts 0
  std::optional<double> prix_unitaire;   // none counts 0
};

// The sum over the lines of quantity received × unit price.
double valeur_recue_bon_commande(const std::vector<LigneRecueValeur>& lignes);
// |amount − reference| ÷ reference × 100, an empty amount counting 0; none when the reference
// is 0 or empty.
std::optional<double> ecart_triangulation_pourcentage(std::optional<double> montant_facture,
                                                      std::optional<double> valeur_reference);
// An empty tolerance counts 0 %; a reference of 0 or empty passes only an amount of exactly 0;
// otherwise the gap must be at most the tolerance (the bound passes).
bool triangulation_dans_tolerance(std::optional<double> montant_facture,
                                  std::optional<double> valeur_reference,
                                  std::optional<double> tolerance_pourcentage);

}  // namespace solvenar
