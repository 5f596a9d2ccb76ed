// The places of heavy work: bounded in all and per account, a waiting line of
// its own size, each place given back when its work ends.
#include "core/travaux_lourds.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace travaux_lourds_test {

TEST(TravauxLourds, BornesEnToutEtParCompte) {
  const BornesTravauxLourds sans_attente{2, 1, 0};
  auto a = prendre_place_lourde(1, sans_attente);
  ASSERT_TRUE(a);
  EXPECT_FALSE(prendre_place_lourde(1, sans_attente)) << "one at a time for this account";
  auto b = prendre_place_lourde(2, sans_attente);
  ASSERT_TRUE(b) << "another account runs beside it";
  EXPECT_FALSE(prendre_place_lourde(3, sans_attente)) << "two in all";
  { auto fin = std::move(b); }
  auto c = prendre_place_lourde(3, sans_attente);
  EXPECT_TRUE(c) << "a place given back is taken again";
  a.reset();
  EXPECT_TRUE(prendre_place_lourde(1, sans_attente)) << "the account's own place is back";
}

}  // namespace travaux_lourds_test
