// The payment term of a supplier invoice: how many days, counted from which date, and the due
// date. Registration resolves it once and freezes the result on the invoice.
#pragma once
#include <optional>
#include <string_view>

#include "core/dates.h"

namespace solvenar {

// The term a supplier points to: a number of days, or none for the custom term.
struct TermePaiement {
  std::optional<int> jours;
};

// No term: 0 days (payable at once); a term with days: those days; the custom term: the
// supplier's own days, 0 without them. Whether the term is still active plays no part.
int resoudre_delai_jours(const std::optional<TermePaiement>& delai_paiement,
                         std::optional<int> delai_jours_personnalise);

// The date the term runs from. An unknown kind, or a kind whose date is missing (an order not
// approved, no approved receipt yet), falls back on the invoice's reception date.
Date resoudre_date_reference(std::string_view type_reference, Date date_facture, Date date_reception_facture,
                             std::optional<Date> date_approbation_bc = std::nullopt,
                             std::optional<Date> date_reception_biens_services = std::nullopt);

// Calendar days after the reference date.
Date calculer_date_echeance(Date date_reference, int delai_jours);

}  // namespace solvenar
