// Databases for the tests: a fresh SQLite file, or a fresh database on the
// PostgreSQL server that the test script started (SOLVENAR_TEST_PG).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar::test {

std::string nom_dialecte(const ::testing::TestParamInfo<db::Dialecte>& info);
// A new, empty database; skips the test when PostgreSQL is not available here.
std::unique_ptr<db::Base> nouvelle_base(db::Dialecte d);
// Installs a random master key once for the test program.
void cle_de_test();
// The tables a test program works on: the core's, with a stand-in for the
// accounts table they point at, in the core's tests; every area's elsewhere.
const std::vector<const db::Table*>& tables_de_test();

}  // namespace solvenar::test
