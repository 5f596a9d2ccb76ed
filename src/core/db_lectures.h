// Several SELECTs whose rows are wanted together (the record layer's read side).
#pragma once
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar::db {

struct Lecture {
  std::string sql;
  std::vector<Param> params;
};

// The rows of each statement, in their order. On PostgreSQL with no write
// pending on the session, each statement after the first runs at the same time on
// a connection of its own (the server reads and sends them side by side; each
// sees committed data, as it would on the session); otherwise they run in turn
// on the session.
// Each counts as one statement of the session.
std::vector<std::vector<std::vector<Cellule>>> lignes_ensemble(Session& s,
                                                               const std::vector<Lecture>& lectures);

}  // namespace solvenar::db
