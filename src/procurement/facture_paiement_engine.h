// The triangulation between what an order ordered, what its receipts received and what was
// invoiced; the tolerance test that blocks a payment request; the comparable form of a
// supplier's invoice number. Plain values in and out.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The payment-request pages read the platform's one availability test from here too.
#include "missions/activite_engine.h"

namespace solvenar {

struct LigneRecue {
  std::optional<double> quantite_recue;
  std::optional<double> prix_unitaire;
};

// Σ received quantity × unit price, an empty value counting 0: an invoice is matched against
// what was received, not what was ordered.
double valeur_recue_bon_commande(const std::vector<LigneRecue>& lignes_bc);

// |amount − reference| ÷ reference × 100 (an empty amount counting 0); none when the
// reference is 0 or empty.
std::optional<double> ecart_triangulation_pourcentage(std::optional<double> montant_facture,
                                                      std::optional<double> valeur_reference);

// An empty tolerance is 0 % (strict). A reference of 0 passes only an amount of exactly 0;
// otherwise the gap may reach the tolerance, not pass it.
bool triangulation_dans_tolerance(std::optional<double> montant_facture,
                                  std::optional<double> valeur_reference,
                                  std::optional<double> tolerance_pourcentage);

// Blanks (no-break spaces included), hyphens and underscores removed, the rest in upper case:
// for comparison only.
std::string normaliser_numero_facture(std::string_view numero);

struct ThreeWayMatch {
  double montant_commande = 0;
  double valeur_recue = 0;
  double montant_facture = 0;
  std::optional<double> ecart_commande_recu_pourcentage;
  std::optional<double> ecart_recu_facture_pourcentage;
  std::optional<double> ecart_commande_facture_pourcentage;
};

// The three amounts with the gaps of received against ordered, invoiced against received and
// invoiced against ordered, the second amount being the reference. For display only.
ThreeWayMatch three_way_match(double montant_commande, double valeur_recue, double montant_facture);

}  // namespace solvenar
