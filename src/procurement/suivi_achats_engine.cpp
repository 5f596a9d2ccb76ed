/*
 * Judges one order from its amounts alone, without database or request, and gives the report its
 * status label.
 */
#include "procurement/suivi_achats_engine.h"

#include <cctype>

#include "procurement/facture_paiement_engine.h"

namespace solvenar {

Triangulation trianguler(double montant_commande, double valeur_recue, double montant_facture,
                         std::optional<double> tolerance_pourcentage) {
  Triangulation t;
  if (valeur_recue <= 0 && montant_facture <= 0)
    t.statut = "en_attente";
  else if (montant_facture <= 0)
    t.statut = "recu_non_facture";
  else if (valeur_recue <= 0)
    t.statut = "facture_non_recu";
  else if (triangulation_dans_tolerance(montant_facture, valeur_recue, tolerance_pourcentage))
    t.statut = "conforme";
  else
    t.statut = "ecart";
  t.ecart_pct = ecart_triangulation_pourcentage(montant_facture, valeur_recue);
  // Ordered 1000 and received 600 is partial; 999.995 received is not, being above 999.99.
  t.recu_partiel = valeur_recue > 0 && valeur_recue < montant_commande - 0.01;
  return t;
}

std::string libelle_statut_rapport_bc(std::string_view statut, bool receptionne_complet) {
  // Tested first, so a fully received order reads Fermé even while its status is approuve.
  if (receptionne_complet) return "Fermé";
  if (statut == "approuve") return "Ouvert";
  // The statuses are plain lower-case ASCII codes.
  std::string r(statut);
  // The cast is needed because toupper is undefined for negative char values.
  if (!r.empty()) r[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
  return r;
}

}  // namespace solvenar
