/*
 * Fills a statement table in one pass: each pay line becomes a row, its amounts also go into a
 * running sum per column, and the sums then form the TOTAL row.
 */
#include "payroll_outputs/tableaux_releves.h"

#include "core/dates.h"

namespace solvenar::pdf {

std::string mois_releve(const PayrollPeriod& p) {
  return mois_annee(p.date_fin, '/');
}

void lignes_mensuelles_et_total(TableMontants& t, const LignesAvecPeriode& lignes,
                                const std::function<std::vector<double>(const PayrollLine&)>& montants) {
  // Every column after the month's, zero with no line.
  std::vector<double> sommes(t.colonnes.size() - 1);
  for (auto& [p, l] : lignes) {
    const auto v = montants(l);
    std::vector<std::string> r{mois_releve(p)};
    // `montants` may return no more values than there are columns after the month's, since `k`
    // also indexes `sommes`.
    for (std::size_t k = 0; k < v.size(); ++k) {
      r.push_back(fmt(v[k]));
      sommes[k] += v[k];
    }
    t.lignes.push_back(std::move(r));
  }
  t.ligne_total = {"TOTAL"};
  for (double s : sommes) t.ligne_total.push_back(fmt(s));
}

}  // namespace solvenar::pdf
