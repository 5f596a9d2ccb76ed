// Counters that approved documents move (committed amounts, consumed amounts,
// ordered and received quantities). Each writer adds or removes its own share
// in one SQL statement, so that concurrent approvals never overwrite each
// other's share; nothing ever recomputes a counter from scratch.
#pragma once
#include <cstdint>

#include "core/db.h"

namespace solvenar {

// Whether a decrease stops at 0.
enum class Plancher { aucun, zero };

// Adds `delta` to `colonne` of row `id` of `table` (NULL counting as 0) in the
// caller's transaction; false when the row does not exist.
bool deplacer_compteur(db::Session& s, const char* table, const char* colonne, std::int64_t id, double delta,
                       Plancher plancher);

}  // namespace solvenar
