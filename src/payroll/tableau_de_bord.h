// The home dashboard's figures. Payroll figures are computed only for an account
// that may read the payroll, loan figures only for one that may read the loans.
// A closed period's totals never change: they are kept per process once read. The
// active employees by name come with them, for the page's quick access. On
// PostgreSQL the whole is kept while the server has committed nothing since.
#pragma once
#include <nlohmann/json.hpp>

#include "core/dates.h"
#include "core/db.h"

namespace solvenar {

struct DroitsTableauDeBord {
  bool paie = false;    // `paie` at least `lecture`
  bool avances = false;  // `avances` at least `lecture`
};

nlohmann::json valeurs_tableau_de_bord(db::Session& s, Date aujourdhui, DroitsTableauDeBord droits);

}  // namespace solvenar
