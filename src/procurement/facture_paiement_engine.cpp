#include "procurement/facture_paiement_engine.h"

#include <cmath>

#include "core/commun/texte.h"

namespace solvenar {

double valeur_recue_bon_commande(const std::vector<LigneRecue>& lignes_bc) {
  double total = 0;
  for (const auto& l : lignes_bc) total += l.quantite_recue.value_or(0.0) * l.prix_unitaire.value_or(0.0);
  return total;
}

std::optional<double> ecart_triangulation_pourcentage(std::optional<double> montant_facture,
                                                      std::optional<double> valeur_reference) {
  if (!valeur_reference || *valeur_reference == 0.0) return std::nullopt;
  return std::abs(montant_facture.value_or(0.0) - *valeur_reference) / *valeur_reference * 100.0;
}

bool triangulation_dans_tolerance(std::optional<double> montant_facture,
                                  std::optional<double> valeur_reference,
                                  std::optional<double> tolerance_pourcentage) {
  if (!valeur_reference || *valeur_reference == 0.0) return montant_facture.value_or(0.0) == 0.0;
  auto ecart = ecart_triangulation_pourcentage(montant_facture, valeur_reference);
  return *ecart <= tolerance_pourcentage.value_or(0.0);
}

std::string normaliser_numero_facture(std::string_view numero) {
  std::string r;
  r.reserve(numero.size());
  for (std::size_t i = 0; i < numero.size(); ++i) {
    auto c = static_cast<unsigned char>(numero[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '-' || c == '_')
      continue;
    // No-break spaces (U+00A0, U+202F) are blanks too: pasted numbers carry them.
    if (c == 0xC2 && i + 1 < numero.size() && static_cast<unsigned char>(numero[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < numero.size() && static_cast<unsigned char>(numero[i + 1]) == 0x80 &&
        static_cast<unsigned char>(numero[i + 2]) == 0xAF) {
      i += 2;
      continue;
    }
    r += static_cast<char>(c);
  }
  return majuscules(r);
}

ThreeWayMatch three_way_match(double montant_commande, double valeur_recue, double montant_facture) {
  ThreeWayMatch m;
  m.montant_commande = montant_commande;
  m.valeur_recue = valeur_recue;
  m.montant_facture = montant_facture;
  m.ecart_commande_recu_pourcentage = ecart_triangulation_pourcentage(valeur_recue, montant_commande);
  m.ecart_recu_facture_pourcentage = ecart_triangulation_pourcentage(montant_facture, valeur_recue);
  m.ecart_commande_facture_pourcentage = ecart_triangulation_pourcentage(montant_facture, montant_commande);
  return m;
}

}  // namespace solvenar
