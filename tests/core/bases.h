// Databases for the tests: a fresh SQLite file, or a fresh database on the
// PostgreSQL server that the test script started (SOLVENAR_TEST_PG).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db.h"

namespace solvenar::test {

std::string nom_dialecte(const ::testing::TestParamInfo<db::Dialecte>& info);
// A new, empty database; skips the test when PostgreSQL is not available here.
std::unique_ptr<db::Base> nouvelle_base(db::Dialecte d);
// Installs a random master key once for the test program.
void cle_de_test();

}  // namespace solvenar::test
