// The mission advances' pure figures: what a mission's other advances already hold against its
// estimated budget, and the activities' conversion and availability test under this module's name
// so that the advance pages read one module. No database, no web.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "missions/activite_engine.h"

namespace solvenar {

// Statuses of the advances that hold part of the mission's estimated budget: all but rejected
// and cancelled.
inline constexpr std::array<std::string_view, 5> STATUTS_ACTIFS{"brouillon", "soumis", "approuve", "decaisse",
                                                                "justifiee"};
inline constexpr std::array<std::string_view, 2> STATUTS_MODIFIABLES_AVANCE{"brouillon", "rejete"};
// A disbursed or justified advance is never cancelled.
inline constexpr std::array<std::string_view, 4> STATUTS_ANNULABLES_AVANCE{"brouillon", "soumis", "approuve",
                                                                           "rejete"};

bool statut_actif_avance(std::string_view statut);

// What the sum reads of an advance.
struct AvanceEngagee {
  std::int64_t id = 0;
  std::string statut;
  double montant_monnaie_locale = 0;
};

// The local amounts of the active advances, `exclure_id` left out (none when empty).
double deja_engage_sur_mission(const std::vector<AvanceEngagee>& avances,
                               std::optional<std::int64_t> exclure_id = std::nullopt);

}  // namespace solvenar
