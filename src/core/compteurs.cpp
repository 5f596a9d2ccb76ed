/*
 * Builds one UPDATE that adds a signed amount to a counter column, leaving the arithmetic to the
 * database on the row's current value.
 */
#include "core/compteurs.h"

#include <string>

namespace solvenar {

bool deplacer_compteur(db::Session& s, const char* table, const char* colonne, std::int64_t id, double delta,
                       Plancher plancher) {
  std::string c = std::string("\"") + colonne + "\"";
  std::string nouveau = "COALESCE(" + c + ", 0.0) + ?";
  std::string sql = "UPDATE \"" + std::string(table) + "\" SET " + c + " = ";
  std::vector<db::Param> params;
  if (plancher == Plancher::zero) {
    sql += "CASE WHEN " + nouveau + " < 0.0 THEN 0.0 ELSE " + nouveau + " END";
    // The CASE spells the new value twice, hence two bound deltas: 3.0 moved by -5.0 gives -2.0,
    // stored as 0.0.
    params = {delta, delta};
  } else {
    sql += nouveau;
    params = {delta};
  }
  sql += " WHERE id = ?";
  params.emplace_back(static_cast<long long>(id));
  return s.execute(sql, params) > 0;
}

}  // namespace solvenar
