/*
 * Tests by a count query whether an employee already has an active recurring line for a pay item.
 */
#include "payroll/lignes_recurrentes.h"

#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"

namespace solvenar {

bool ligne_recurrente_deja_existante(db::Session& s, std::int64_t employee_id, std::int64_t rubrique_id,
                                     std::optional<std::int64_t> exclure_ligne_id) {
  auto q = s.query<LigneBulletinRecurrente>().where("employee_id = ? AND rubrique_id = ? AND actif = ?",
                                                    {employee_id, rubrique_id, true});
  // Without this, a saved active line being edited would count as its own duplicate.
  if (exclure_ligne_id) q.where("id <> ?", {*exclure_ligne_id});
  return q.count() > 0;
}

}  // namespace solvenar
