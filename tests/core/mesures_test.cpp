// The timing thresholds read from the environment: a value that is not a
// whole number keeps the default instead of stopping the start.
#include "core/mesures.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace solvenar;

namespace {

TEST(Mesures, SeuilLuDeLEnvironnement) {
  const char* nom = "SOLVENAR_TEST_SEUIL_PERF";
  struct Cas {
    const char* valeur;
    long long attendu;
  };
  const Cas cas[] = {
      {"250", 250},
      {" +40 ", 40},
      {"-5", 0},
      {"12ms", 500},
      {"1.5", 500},
      {"", 500},
      {"99999999999999999999", 500},  // beyond a long long: no exception at start-up
  };
  for (auto& c : cas) {
    ::setenv(nom, c.valeur, 1);
    EXPECT_EQ(_entier_env(nom, 500), c.attendu) << "\"" << c.valeur << "\"";
  }
  ::unsetenv(nom);
  EXPECT_EQ(_entier_env(nom, 7), 7);
}

}  // namespace
