// What areas declare on the application object: the rank of their steps in the
// request chain, the roles confined to their own pages, the pages of the
// administrative platform, and the check run once every area is installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application_test.h"
#include "core/http.h"

using namespace solvenar;

namespace {
Response page(Request&) {
  return texte("page");
}
Response autre(Request&) {
  return texte("autre");
}
Response plateforme(Request&) {
  return texte("plateforme");
}
Response encore(Request&) {
  return texte("encore");
}

// A small application of its own: one page open to the confined role, one not,
// one of the platform.
struct Application {
  App a;
  Application() {
    a.declarer_roles({"employe", "administrateur"});
    a.confiner_role("employe");
    auto m = a.module("routes_x");
    m.get("/page", EP(page)).ouverte_a({"employe"});
    m.get("/autre", EP(autre));
    a.module("routes_plateforme", Module::plateforme_administrative).get("/plateforme", EP(plateforme));
  }
};
}  // namespace

TEST(Etapes, ParRangQuelQueSoitLOrdreDInstallation) {
  test::preparer_application();
  App a;
  std::vector<std::string> vues;
  auto note = [&vues](const char* nom) {
    return [&vues, nom](Request&) -> std::optional<Response> {
      vues.push_back(nom);
      return std::nullopt;
    };
  };
  a.installer(Etape{"troisieme", 900}, note("troisieme"));
  a.installer(Etape{"premier", 100}, note("premier"));
  a.installer(Etape{"deuxieme", 500}, note("deuxieme"));
  a.installer(Etape{"deuxieme", 500}, note("deuxieme remplacee"));
  a.module("m").get("/", EP(page));
  Request rq = test::requete("GET", "/");
  EXPECT_EQ(a.traiter(rq).body, "page");
  EXPECT_EQ(vues, (std::vector<std::string>{"premier", "deuxieme remplacee", "troisieme"}));

  EXPECT_THROW(a.installer(Etape{"autre", 500}, note("x")), std::logic_error) << "two steps at one rank";
  EXPECT_THROW(a.installer(Etape{"premier", 150}, note("x")), std::logic_error) << "one step at two ranks";
}

TEST(Confinement, UnRoleConfineNAtteintQueSesPages) {
  Application x;
  const App& a = x.a;
  EXPECT_TRUE(a.endpoint_ouvert_au_role("employe", "page"));
  EXPECT_FALSE(a.endpoint_ouvert_au_role("employe", "autre"));
  EXPECT_FALSE(a.endpoint_ouvert_au_role("employe", "inconnu"));
  EXPECT_TRUE(a.endpoint_ouvert_au_role("administrateur", "autre"))
      << "a role not confined reaches everything";
  x.a.ouvrir_au_role("employe", {"autre"});
  EXPECT_TRUE(a.endpoint_ouvert_au_role("employe", "autre")) << "opened by another area";
  EXPECT_NO_THROW(a.verifier_declarations());

  EXPECT_TRUE(a.endpoint_de_la_plateforme("plateforme"));
  EXPECT_FALSE(a.endpoint_de_la_plateforme("page"));
  EXPECT_FALSE(a.endpoint_de_la_plateforme("inconnu"));
}

TEST(Confinement, UneDeclarationQuiNommeLInconnuArreteLeDemarrage) {
  struct Cas {
    const char* nom;
    void (*declarer)(App&);
  };
  const Cas cas[] = {
      {"a page open to an unknown role",
       [](App& a) { a.module("m2").get("/encore", EP(encore)).ouverte_a({"employe_inconnu"}); }},
      {"an opening naming an unknown page", [](App& a) { a.ouvrir_au_role("employe", {"page_inconnue"}); }},
      {"an opening to an unknown role", [](App& a) { a.ouvrir_au_role("inconnu", {"page"}); }},
      {"an unknown role confined", [](App& a) { a.confiner_role("inconnu"); }},
  };
  for (auto& c : cas) {
    Application x;
    c.declarer(x.a);
    EXPECT_THROW(x.a.verifier_declarations(), std::logic_error) << c.nom;
  }
}
