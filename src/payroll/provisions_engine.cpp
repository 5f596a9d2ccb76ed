/*
 * Turns plain monthly figures into the provision stocks of one pay line. stocks_provisions picks
 * the rows from the CP flag and the contract type, gets each stock from the matching provision
 * function and its movement from mouvement_mensuel. Nothing is kept between calls, so the caller
 * supplies the previous month's stocks.
 */
#include "payroll/provisions_engine.h"

#include "core/arrondis.h"
#include "labour_law/droit_travail_engine.h"

namespace solvenar {

std::string_view libelle_type_provision(std::string_view code) {
  for (const auto& type : TYPES_PROVISION)
    if (type.code == code) return type.libelle;
  // The view returned is the caller's own, so it must not outlive the string passed in.
  return code;
}

double provision_retraite(std::optional<double> anciennete_annees, std::optional<double> salaire_reference,
                          std::span<const TrancheFinContrat> tranches) {
  const double anciennete = anciennete_annees.value_or(0.0);
  const double salaire = salaire_reference.value_or(0.0);
  if (anciennete < ANCIENNETE_MINIMALE_INDEMNITE || salaire == 0.0) return 0.0;
  return r0(indemnite_bareme_anciennete(anciennete, salaire, tranches));
}

double provision_conge(std::optional<double> jours_disponibles, std::optional<double> salaire_brut_mensuel) {
  const double jours = jours_disponibles.value_or(0.0);
  if (jours <= 0.0) return 0.0;
  // For example 12.5 days on a salary of 300 000 give 12.5 x 300 000 / 30 = 125 000.
  return r0(jours * salaire_brut_mensuel.value_or(0.0) / 30.0);
}

double provision_precarite(std::optional<double> remuneration_brute_contrat, std::optional<double> taux,
                           std::string_view cas_exclusion) {
  return indemnite_precarite(remuneration_brute_contrat.value_or(0.0), taux, cas_exclusion);
}

double mouvement_mensuel(std::optional<double> nouveau_stock, std::optional<double> stock_precedent) {
  // A stock of 125 000 after 150 000 gives -25 000; with no previous row the whole stock is the
  // movement.
  return r0(nouveau_stock.value_or(0.0) - stock_precedent.value_or(0.0));
}

std::chrono::year_month mois_precedent(std::chrono::year_month mois) {
  // The subtraction carries over the year: January 2025 gives December 2024.
  return mois - std::chrono::months{1};
}

std::vector<StockProvision> stocks_provisions(const EntreeProvisions& e, const StocksPrecedents& precedents) {
  std::vector<StockProvision> lignes;
  if (e.est_solde_tout_compte) return lignes;
  const auto ligne = [&](std::string_view type, double stock, double base, std::optional<double> precedent) {
    lignes.push_back({type, stock, mouvement_mensuel(stock, precedent), base, e.anciennete_annees});
  };
  // Built in type-code order so that callers sorting by employee need not sort again.
  if (e.type_conge_cp) {
    const double contractuel = e.salaire_brut_contractuel.value_or(0.0);
    // A contractual gross of 0 counts as absent, and the gross of the period is used instead.
    const double base = contractuel != 0.0 ? contractuel : e.brut_periode.value_or(0.0);
    ligne(TYPE_PROVISION_CONGE, provision_conge(e.jours_cp_disponibles, base), base, precedents.conge);
  }
  if (e.type_contrat == "CDD") {
    // No exclusion motive: a provision is never cancelled by how the contract may end.
    const double base = e.remuneration_brute_contrat.value_or(0.0);
    ligne(TYPE_PROVISION_PRECARITE, provision_precarite(base, e.taux_precarite), base, precedents.precarite);
  }
  if (e.type_contrat == "CDI") {
    const double base = e.salaire_reference.value_or(0.0);
    ligne(TYPE_PROVISION_RETRAITE, provision_retraite(e.anciennete_annees, base, e.tranches), base,
          precedents.retraite);
  }
  return lignes;
}

}  // namespace solvenar
