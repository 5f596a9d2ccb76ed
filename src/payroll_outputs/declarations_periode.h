// The INPS declaration file and the salary-state workbook of a pay period,
// both from its stored lines in matricule order.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"

namespace solvenar {

// One line with its employee; only the columns the two outputs show are read.
struct LigneEtatPeriode {
  Employee employee;
  PayrollLine line;
};

// The period's lines in the order of `_trier_par_matricule`, amounts decrypted in bulk.
std::vector<LigneEtatPeriode> lignes_etat_periode(db::Session& s, std::int64_t period_id);

// The text as a spreadsheet reads it as text: an apostrophe before a leading
// "=", "+", "-", "@", tab or carriage return.
std::string _champ_csv_sans_formule(std::string_view valeur);

// ";" separated, CR LF, UTF-8 with a byte-order mark.
std::string ecrire_declaration_inps_csv(const std::vector<LigneEtatPeriode>& lignes);

// The one-sheet workbook "Etat des salaires".
std::string ecrire_etat_salaires_xlsx(const std::vector<LigneEtatPeriode>& lignes, const PayrollPeriod& period,
                               const std::string& organisation_nom);

}  // namespace solvenar
