// Employee creations at the same moment and a server stopped in the middle of
// one, on SQLite and PostgreSQL: numbers never collide, and an employee never
// exists without the self-service account its creation makes.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "accounts/comptes_records.h"
#include "employes_test.h"
#include "simultane.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

class CreationsSimultanees : public ServeurParBase<CreationsSimultanees> {};

TEST_P(CreationsSimultanees, MatriculesGeneresSansCollision) {
  constexpr int N = 20;
  std::string prefixe = unique("Simultané");
  std::vector<int> statuts(N);
  std::vector<std::string> corps(N);
  test::simultanement(N, [&](int i) {
    Client c = *admin;
    auto r = c.post("/employes/nouveau", formulaire(prefixe + " n" + std::to_string(i), {{"matricule", ""}}));
    statuts[i] = r.status;
    corps[i] = r.body;
  });
  for (int i = 0; i < N; ++i) EXPECT_EQ(statuts[i], 302) << "creation " << i << "\n"
                                     << corps[i].substr(std::min(corps[i].size(), corps[i].find("danger")), 600);

  db::Session s(serveur->base());
  auto employes = s.query<Employee>().where("prenom_nom LIKE ?", {prefixe + " n%"}).all();
  EXPECT_EQ(employes.size(), std::size_t{N});
  std::set<std::string> matricules;
  for (auto& e : employes) {
    matricules.insert(e.matricule);
    EXPECT_EQ(s.query<User>().where("employee_id = ?", {e.id}).count(), 1) << e.prenom_nom;
  }
  EXPECT_EQ(matricules.size(), employes.size()) << "each its own number";

  // A matricule typed twice at once: one is saved, the other keeps its message.
  std::string tape = "T" + std::to_string(::getpid() % 100000);
  std::vector<Reponse> reponses(2);
  test::simultanement(2, [&](int i) {
    Client c = *admin;
    reponses[i] = c.post("/employes/nouveau",
                         formulaire(prefixe + " tapé " + std::to_string(i), {{"matricule", tape}}));
  });
  int crees = 0;
  for (auto& r : reponses) {
    if (r.status == 302) {
      ++crees;
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(contient(r, "Ce matricule existe déjà."));
    }
  }
  EXPECT_EQ(crees, 1);
}

// The server killed at moments spread over a creation (checks, insert, the
// account's password hashing, commit): afterwards, the employee is there with
// its account, or nothing is.
TEST_P(CreationsSimultanees, ArretBrutalPendantUneCreation) {
  for (int delai_ms : {0, 40, 80, 120, 160, 200, 260, 330}) {
    SCOPED_TRACE("killed after " + std::to_string(delai_ms) + " ms");
    Serveur seul({.base = GetParam()});
    seul.creer_compte("rh9", "admin_validateur", "motdepasse-rh-2026");
    seul.charger_cle();
    Client c(seul);
    ASSERT_EQ(c.connecter("rh9", "motdepasse-rh-2026").status, 302);
    c.get("/employes/nouveau");
    std::thread envoi([&] {
      try {
        c.post("/employes/nouveau", formulaire("Arrêt Brutal", {{"matricule", ""}}));
      } catch (const std::runtime_error&) {  // no answer: killed first
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delai_ms));
    seul.arreter();
    envoi.join();
    db::Session s(seul.base());
    auto e = s.query<Employee>().where("prenom_nom = ?", {std::string("Arrêt Brutal")}).first();
    if (e) {
      EXPECT_EQ(s.query<User>().where("employee_id = ?", {e->id}).count(), 1)
          << "an employee without its account";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, CreationsSimultanees, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
