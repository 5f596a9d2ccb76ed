/*
 * Reads currency settings from the database: the newest monthly rate not later than a given month,
 * and the direction in which it applies.
 */
#include "core/devises.h"

#include "core/noyau_records.h"

namespace solvenar {

std::optional<double> resoudre_taux_mensuel(db::Session& s, std::int64_t currency_id, int annee, int mois) {
  // For March 2024, a December 2023 row passes through annee < 2024.
  auto r = s.query<CurrencyMonthlyRate>()
               .where("currency_id = ? AND (annee < ? OR (annee = ? AND mois <= ?))",
                      {currency_id, annee, annee, mois})
               .order_by("annee DESC, mois DESC")
               .first();
  if (!r) return std::nullopt;
  return r->taux;
}

std::string resoudre_sens_taux(db::Session& s, std::int64_t currency_id) {
  auto c = s.find<Currency>(currency_id);
  return c ? c->sens_taux : SENS_TAUX_MULTIPLICATION;
}

}  // namespace solvenar
