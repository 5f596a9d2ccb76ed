// The domain of a pay line's typed inputs.
#pragma once
#include <string_view>
#include <vector>

#include "payroll/paie_records.h"

namespace solvenar {

// The domain of one typed input of a pay line, the same for the line's form and
// the variable-items workbook: day counts between 0 and the period's days, amounts
// of FCFA within the column's range and not negative (the gross adjustment is
// signed), notice days signed (notice not worked) and bounded to a year.
struct DomaineEntreeLigne {
  const char* champ;
  const char* libelle;  // French, translated where shown
  double min;
  double max;
};
std::vector<DomaineEntreeLigne> domaines_entrees_ligne(const PayrollPeriod& period);
const DomaineEntreeLigne& domaine_entree_ligne(const std::vector<DomaineEntreeLigne>& domaines,
                                               std::string_view champ);

}  // namespace solvenar
