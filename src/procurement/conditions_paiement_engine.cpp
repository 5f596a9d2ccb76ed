/*
 * Turns a supplier's payment term into an invoice due date in three pure steps: the number of
 * days, the date they run from, then that date moved forward by those days.
 */
#include "procurement/conditions_paiement_engine.h"

namespace solvenar {

int resoudre_delai_jours(const std::optional<TermePaiement>& delai_paiement,
                         std::optional<int> delai_jours_personnalise) {
  if (!delai_paiement) return 0;
  if (delai_paiement->jours) return *delai_paiement->jours;
  return delai_jours_personnalise.value_or(0);
}

Date resoudre_date_reference(std::string_view type_reference, Date date_facture, Date date_reception_facture,
                             std::optional<Date> date_approbation_bc,
                             std::optional<Date> date_reception_biens_services) {
  std::optional<Date> d;
  if (type_reference == "date_facture")
    d = date_facture;
  else if (type_reference == "date_reception_facture")
    d = date_reception_facture;
  else if (type_reference == "date_approbation")
    d = date_approbation_bc;
  else if (type_reference == "date_reception_biens_services")
    d = date_reception_biens_services;
  // An unmatched kind and a missing date both leave `d` empty, so one fallback serves both.
  return d.value_or(date_reception_facture);
}

Date calculer_date_echeance(Date date_reference, int delai_jours) {
  // Adding on `sys_days` carries over months and leap days: 2024-01-31 plus 30 days gives
  // 2024-03-01.
  return Date{std::chrono::sys_days{date_reference} + std::chrono::days{delai_jours}};
}

}  // namespace solvenar
