// Whether the database still holds what was read from it a moment ago, for a page
// keeping a costly read in memory.
#pragma once
#include <optional>
#include <string>

#include "core/db.h"

namespace solvenar::db {

// On PostgreSQL, the snapshot a statement would now see: the last transaction
// begun and those still running. The same text read twice means no commit came in
// between, from this process or any other, so what was read after the first is
// still what the database holds; read it before what it guards. None on SQLite
// (no such marker), nor inside a transaction holding writes of its own.
std::optional<std::string> instantane_base(Session& s);

}  // namespace solvenar::db
