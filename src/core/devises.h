// Monthly exchange rates of the currencies.
#pragma once
#include <optional>
#include <string>

#include "core/db.h"

namespace solvenar {

// How a currency's monthly rate converts an amount into the payroll currency.
inline constexpr const char* SENS_TAUX_MULTIPLICATION = "multiplication";
inline constexpr const char* SENS_TAUX_DIVISION = "division";

// The rate of that month, else of the latest earlier month, else none.
std::optional<double> resoudre_taux_mensuel(db::Session& s, std::int64_t currency_id, int annee, int mois);
// "multiplication" or "division"; "multiplication" for an unknown currency.
std::string resoudre_sens_taux(db::Session& s, std::int64_t currency_id);

}  // namespace solvenar
