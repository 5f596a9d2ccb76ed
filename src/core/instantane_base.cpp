#include "core/instantane_base.h"

namespace solvenar::db {

std::optional<std::string> instantane_base(Session& s) {
  if (s.dialecte() != Dialecte::postgresql || s.transaction_ouverte()) return std::nullopt;
  auto v = s.scalaire("SELECT CAST(pg_current_snapshot() AS TEXT)");
  if (!v || v->est_nul()) return std::nullopt;
  return v->en_texte();
}

}  // namespace solvenar::db
