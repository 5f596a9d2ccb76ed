// The pending-approval counts every page of a signed-in account shows: kept by
// account between two commits, counted again after a commit, for another account,
// after two seconds (another program's change), and never kept from writes a
// request has not committed.
#include "approvals/attentes_approbation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounts/comptes_records.h"
#include "application_test.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"

using namespace solvenar;
using json = nlohmann::json;

namespace attentes_approbation_test {

std::atomic<int> comptages{0};
const std::string PREFIXE = "attente-" + std::to_string(::getpid()) + "-";

// A circuit of the test's own: the accounts whose name starts with the prefix.
int compter(Request& rq) {
  ++comptages;
  auto n = rq.db().scalaire("SELECT COUNT(*) FROM users WHERE username LIKE ?", {PREFIXE + "%"});
  return static_cast<int>(n->en_entier());
}

void ajouter_compte(db::Session& s, int k) {
  User u;
  u.username = PREFIXE + std::to_string(k);
  u.nom_complet = "Attente";
  u.password_hash = "x";
  s.insert(u);
}

struct Vu {
  int nombre = -1;
  int comptages = 0;  // counts made for this page
};

Vu page(const CompteConnecte& c, const std::function<void(Request&)>& avant = {}) {
  Request rq = test::requete("GET", "/");
  rq.ext<CompteConnecte>() = c;
  if (avant) avant(rq);
  const int avant_page = comptages;
  json vue = json::object();
  nb_approbations_attente(rq, vue);
  return {vue["nb_approbations_attente"]["essai"].get<int>(), comptages - avant_page};
}

TEST(AttentesApprobation, GardeesParCompteJusquAuCommitSuivant) {
  test::preparer_application();
  declarer_attentes_approbation("essai", compter);
  {
    db::Session s(db::principale());
    ajouter_compte(s, 1);
    s.commit();
  }
  CompteConnecte a;
  a.id = 900001;
  a.role = "admin_validateur";

  EXPECT_EQ(page(a).nombre, 1);
  Vu v = page(a);
  EXPECT_EQ(v.nombre, 1);
  EXPECT_EQ(v.comptages, 0) << "the same account with nothing committed since";

  // Each account, and the same account under another role or another employee, its own counts.
  CompteConnecte b = a;
  b.id = 900002;
  CompteConnecte role = a;
  role.role = "lecture_seule";
  CompteConnecte fiche = a;
  fiche.employee_id = 7;
  for (const auto* autre : {&b, &role, &fiche}) {
    v = page(*autre);
    EXPECT_EQ(v.nombre, 1);
    EXPECT_EQ(v.comptages, 1) << autre->id << " " << autre->role;
  }

  // A commit of this process shows at the next page.
  {
    db::Session s(db::principale());
    ajouter_compte(s, 2);
    s.commit();
  }
  v = page(a);
  EXPECT_EQ(v.nombre, 2);
  EXPECT_EQ(v.comptages, 1);

  // A request's own uncommitted write: counted in its view, kept for nobody.
  v = page(a, [](Request& rq) { ajouter_compte(rq.db(), 3); });
  EXPECT_EQ(v.nombre, 3);
  EXPECT_EQ(v.comptages, 1);
  v = page(a);
  EXPECT_EQ(v.nombre, 2) << "the write was never committed";
  EXPECT_EQ(v.comptages, 0);

  // Another program's change, which no commit here announces: seen within two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  v = page(a);
  EXPECT_EQ(v.nombre, 2);
  EXPECT_EQ(v.comptages, 1) << "counted again once the kept counts are two seconds old";
}

}  // namespace attentes_approbation_test
