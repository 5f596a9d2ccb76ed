/*
 * Tells which advance statuses hold budget and sums what such advances commit. With 600 in
 * brouillon, 300 in rejete and 200 in decaisse, the sum is 800.
 */
#include "missions/avance_mission_engine.h"

#include <algorithm>

namespace solvenar {

bool statut_actif_avance(std::string_view statut) {
  return std::find(STATUTS_ACTIFS.begin(), STATUTS_ACTIFS.end(), statut) != STATUTS_ACTIFS.end();
}

double deja_engage_sur_mission(const std::vector<AvanceEngagee>& avances,
                               std::optional<std::int64_t> exclure_id) {
  double total = 0;
  for (const auto& a : avances)
    if ((!exclure_id || a.id != *exclure_id) && statut_actif_avance(a.statut))
      total += a.montant_monnaie_locale;
  return total;
}

}  // namespace solvenar
