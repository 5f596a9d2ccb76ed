// The tables of the areas' tests: every declared table.
#include "application.h"
#include "bases.h"

namespace solvenar::test {

const std::vector<const db::Table*>& tables_de_test() {
  return tables_du_modele();
}

}  // namespace solvenar::test
