// The leave ledger's services: recording a movement (the balance of the year and
// its ledger row together) and the days that submitted requests hold back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace solvenar {

// Adds `jours` (signed) to the balance of `annee` (the current year when none)
// and the ledger row dated today; never commits.
void _creer_mouvement(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                      const std::string& type_mouvement, double jours, std::optional<int> annee,
                      std::optional<std::int64_t> leave_request_id = std::nullopt,
                      std::optional<std::string> motif_ajustement = std::nullopt,
                      std::optional<std::int64_t> cree_par_id = std::nullopt);

// Working days of the employee's submitted requests of the type starting within
// the year, one request left out when given.
double _jours_engages_demandes_en_attente(db::Session& s, std::int64_t employee_id,
                                          std::int64_t leave_type_id, int annee,
                                          std::optional<std::int64_t> exclure_demande_id = std::nullopt);

}  // namespace solvenar
