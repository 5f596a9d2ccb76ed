// What the period page shows of all the period's lines at once, whichever page of
// them it lists: their matricule order, the lines of suspended employees still
// paid, the lines with no worked day, the eligible employees left without a line.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"
#include "payroll/paie_records.h"

namespace solvenar {

struct ApercuPeriode {
  struct Ligne {
    std::int64_t id = 0, employee_id = 0;
    std::string matricule, nom;
    double jours_travailles = 0;
    bool suspendu = false;
  };
  struct Employe {
    std::int64_t id = 0;
    std::string matricule, nom;
  };
  std::vector<Ligne> lignes;                   // in matricule order
  std::map<std::int64_t, std::size_t> par_id;  // line id -> its place in `lignes`
  std::vector<std::int64_t> suspendus_payes;   // lines with a net above zero, by id
  std::vector<std::int64_t> jours_nuls;        // an active employee's line with no worked day
  // Regular periods only: the eligible employees, and those of them without a line (by id).
  long long nb_attendus = 0;
  std::vector<Employe> manquants;
};

// The overview of the period, read in one statement over its lines and the staff.
// It is kept in memory while the database has committed nothing since (a commit
// from any program reads it again).
std::shared_ptr<const ApercuPeriode> apercu_periode(db::Session& s, const PayrollPeriod& p);

}  // namespace solvenar
