// What the leave pages share: the month read from the query or a form.
#pragma once
#include <optional>

#include "core/http.h"

namespace solvenar {

// Reads `annee` and `mois` of the query (today's when absent); none, with the
// message already flashed, when one is not a whole number or the month is outside 1-12.
struct MoisConges {
  int annee;
  int mois;  // 0: none given (days-taken report over a year)
};
std::optional<MoisConges> lire_mois_conges(Request& rq, bool mois_facultatif);
// The same from the query or a form, a missing field taking `defaut`'s.
std::optional<MoisConges> lire_mois_de(Request& rq, const Params& source, bool mois_facultatif,
                                       MoisConges defaut);

void enregistrer_routes_leave_rapports(Module& m);

}  // namespace solvenar
