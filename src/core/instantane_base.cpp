#include "core/instantane_base.h"

namespace solvenar::db {

std::optional<std::string> instantane_base(Session& s) {
  if (s.transaction_ouverte()) return std::nullopt;
  if (s.dialecte() == Dialecte::postgresql) {
    auto v = s.scalaire("SELECT CAST(pg_current_snapshot() AS TEXT)");
    if (!v || v->est_nul()) return std::nullopt;
    return v->en_texte();
  }
  // SQLite: data_version moves when any other connection, of this process or
  // another, commits; it ignores the connection's own commits, which move this
  // process's write generation. Both are this connection's own view: the marker
  // names the connection, and one read through another is read again.
  const auto generation = generation_des_ecritures();
  auto v = s.scalaire("PRAGMA data_version");
  if (!v || v->est_nul()) return std::nullopt;
  return std::to_string(s.numero_connexion()) + ":" + v->en_texte() + ":" + std::to_string(generation);
}

}  // namespace solvenar::db
