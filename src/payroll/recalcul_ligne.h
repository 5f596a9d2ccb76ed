// The single computation of a pay line: inputs gathered (entrees_paie), the
// payroll engine run, every computed field and snapshot written on the line.
#pragma once
#include "payroll/entrees_paie.h"

namespace solvenar {

// Computes every field of the line in memory from the context (which holds the
// line's period). Only the employee's paid-leave balance row may be created.
// Raises PaysNonSupportePourCalculPaieError for an unsupported country.
void calculer_ligne(db::Session& s, ContexteCalculPaie& ctx, PayrollLine& line, const Employee& employee);

// Computes the line and writes it; the line is already stored (it has an id) and
// its free lines too. Never commits.
PayrollLine& recompute_line(db::Session& s, ContexteCalculPaie& ctx, PayrollLine& line,
                            const Employee& employee);
// Writes many recomputed lines in batches: `avant[i]` is `apres[i]` as read.
// Only the rows and columns whose value moved are written, so an amount that
// did not change is neither encrypted again nor sent.
void ecrire_lignes_recalculees(db::Session& s, const std::vector<PayrollLine>& avant,
                               const std::vector<PayrollLine>& apres);
// The same, line by line: a caller computing thousands of lines keeps one copy
// of the line being computed instead of a second list. Each line noted stays in
// place until ecrire().
class LignesRecalculees {
 public:
  LignesRecalculees();
  // `apres` is `avant` (the line as read) once computed.
  void noter(const PayrollLine& avant, const PayrollLine& apres);
  // Takes over what `autre` noted (lines of the same list, noted elsewhere).
  void reprendre(LignesRecalculees&& autre);
  void ecrire(db::Session& s);

 private:
  std::vector<bool> colonnes_;
  std::vector<const void*> changees_;
};
// Computes `lignes[i]` for `*employes[i]`, every line whose employee is given.
// The lines are independent: those that read the database (a final settlement,
// a paid-leave balance not loaded) are computed in turn on the session, the
// others on the machine's cores. With `changees`, each line is compared with
// its copy as read and noted when it moved.
void calculer_lignes(db::Session& s, ContexteCalculPaie& ctx, std::vector<PayrollLine>& lignes,
                     const std::vector<const Employee*>& employes, LignesRecalculees* changees = nullptr);
// The same for one line, its context loaded for this one employee.
PayrollLine& recompute_line(db::Session& s, PayrollLine& line, const Employee& employee,
                            const PayrollPeriod& period);

}  // namespace solvenar
