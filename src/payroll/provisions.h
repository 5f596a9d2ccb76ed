// The month's provisions of a monthly period: the stocks of its lines computed
// from inputs read in bulk (shared by the close, which records them, and by the
// live preview of the open month), and the months and rows the provisions pages
// and exports show.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "hr/personnel_records.h"
#include "payroll/entrees_paie.h"
#include "payroll/paie_records.h"

namespace solvenar {

// One provision row as shown: a stored ledger row or a preview row.
struct LigneProvision {
  std::int64_t employee_id = 0;
  std::string matricule, prenom_nom, type_contrat;
  std::string type_provision;
  int annee = 0, mois = 0;
  double montant_cumule = 0.0;
  double mouvement_du_mois = 0.0;
  std::optional<double> base_calcul;
  std::optional<double> anciennete_annees;
};

// The stocks of every line of a monthly period that is not a final settlement,
// from what the stocks read of each line. `periodes` holds the employees'
// employment periods (the caller has them already). `type_cp` says whether a CP
// leave type exists for the caller; a line's `jours_cp` gives its employee's
// available CP days as the caller reads them. The previous month's stocks are
// read from the ledger, in bulk.
struct LignePourProvisions {
  std::int64_t employee_id = 0;
  double brut_periode = 0.0;
  bool est_solde_tout_compte = false;
  double jours_cp = 0.0;
};
std::vector<LigneProvision> provisions_des_lignes(db::Session& s, const PayrollPeriod& period,
                                                  const std::vector<LignePourProvisions>& lignes,
                                                  const std::map<std::int64_t, Employee>& employes,
                                                  const PeriodesParEmploye& periodes, bool type_cp);

// Writes (or updates in place) the rows of the month of the period's end; never commits.
void enregistrer_provisions_periode(db::Session& s, const PayrollPeriod& period,
                                    const std::vector<LigneProvision>& lignes);

// The months offered, the chosen one and its rows.
struct MoisProvisions {
  std::vector<std::pair<int, int>> disponibles;  // preview month first, then stored months, newest first
  int annee = 0, mois = 0;
  bool est_apercu = false;
  std::vector<LigneProvision> lignes;  // by employee id, then type code
};
// `annee` and `mois` as asked; none (or 0) takes the first month offered, or today's.
MoisProvisions mois_provisions(db::Session& s, std::optional<int> annee, std::optional<int> mois);

}  // namespace solvenar
