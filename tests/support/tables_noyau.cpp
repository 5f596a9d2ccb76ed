// The tables of the core's tests: the platform's own, and the least of the
// accounts table that their foreign keys name.
#include "bases.h"
#include "core/noyau_records.h"

namespace solvenar::test {

namespace {
#define SOLVENAR_COMPTE_MINIMAL(COL) COL(std::int64_t, id, db::pk())
struct CompteMinimal {
  SOLVENAR_COLONNES(CompteMinimal, SOLVENAR_COMPTE_MINIMAL)
};
}  // namespace
SOLVENAR_TABLE(CompteMinimal, "users", SOLVENAR_COMPTE_MINIMAL)

const std::vector<const db::Table*>& tables_de_test() {
  static const std::vector<const db::Table*> tables = [] {
    std::vector<const db::Table*> t = {&CompteMinimal::table()};
    tables_noyau(t);
    db::registre() = t;
    return t;
  }();
  return tables;
}

}  // namespace solvenar::test
