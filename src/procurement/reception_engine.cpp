#include "procurement/reception_engine.h"

#include <fmt/format.h>

#include <algorithm>

#include "procurement/bon_commande_engine.h"
#include "stock/stock_engine.h"

namespace solvenar {

bool checklist_est_complete(const ReponsesChecklist& r) {
  return std::all_of(r.begin(), r.end(), [](const std::optional<bool>& x) { return x.has_value(); });
}

bool checklist_necessite_commentaire(const ReponsesChecklist& r) {
  return std::any_of(r.begin(), r.end(), [](const std::optional<bool>& x) { return x && !*x; });
}

std::optional<bool> lire_reponse_checklist(std::string_view saisie) {
  if (saisie == "oui") return true;
  if (saisie == "non") return false;
  return std::nullopt;
}

std::optional<std::string> depassement_reception(std::string_view article, double quantite_commandee,
                                                 double deja_recue, double quantite,
                                                 std::optional<double> tolerance_pourcentage) {
  double plafond = quantite_plafond_avec_tolerance(quantite_commandee, tolerance_pourcentage);
  // Compared once rounded, as the ledger compares quantities: 6 + 4 meets a ceiling of 10 × 1.0
  // and 0.1 + 0.2 one of 0.3.
  if (verifier_disponibilite_budget(arrondi_quantite(plafond), 0.0, arrondi_quantite(deja_recue + quantite)))
    return std::nullopt;
  return fmt::format(
      "Quantité restant à recevoir insuffisante pour « {} » : {} déclarés sur cette réception, {} "
      "disponibles "
      "(tolérance de sur-réception incluse).",
      article, quantite_2d(quantite), quantite_2d(std::max(0.0, plafond - deja_recue)));
}

}  // namespace solvenar
