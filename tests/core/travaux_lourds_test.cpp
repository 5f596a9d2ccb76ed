// The places of heavy work: bounded in all and per account, a waiting line of
// its own size, each place given back when its work ends.
#include "core/travaux_lourds.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

// The wrapped page, its places taken and its waiting line full: answered at
// once with 503 and a time to come back, its handler never run; once places
// come back, the ones waiting run in turn.
TEST(TravauxLourds, LigneDAttentePleineRepond503) {
  const BornesTravauxLourds bornes = bornes_travaux_lourds();
  std::vector<PlaceTravailLourd> prises;
  for (std::size_t i = 0; i < bornes.par_compte; ++i) prises.push_back(*prendre_place_lourde(0, bornes));
  std::vector<std::thread> en_attente;
  for (std::size_t i = 0; i < bornes.en_attente; ++i)
    en_attente.emplace_back([&] { auto p = prendre_place_lourde(0, bornes); });
  while (travaux_lourds_en_attente() < bornes.en_attente) std::this_thread::yield();

  int executions = 0;
  Endpoint ep;
  ep.handler = [&](Request&) {
    ++executions;
    return texte("archive", 200);
  };
  Request rq;
  Response r = travail_lourd(ep).handler(rq);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Serveur occupé par d'autres documents en préparation : réessayez dans un moment.");
  bool apres{false};
  for (auto& [k, v] : r.headers) apres = apres || (k == "Retry-After" && v == "10");
  EXPECT_TRUE(apres);
  EXPECT_EQ(executions, 0);

  prises.clear();
  for (auto& t : en_attente) t.join();
  EXPECT_EQ(travaux_lourds_en_attente(), 0u);
  EXPECT_EQ(travail_lourd(ep).handler(rq).status, 200);
  EXPECT_EQ(executions, 1);
}

}  // namespace travaux_lourds_test
