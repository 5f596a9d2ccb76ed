// What areas declare on the application object: the rank of their steps in the
// request chain, the roles confined to their own pages, the pages of the
// administrative platform, and the check run once every area is installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application_test.h"
#include "core/http.h"
#include "core/listes_reference.h"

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

// The reference-list sections: by rank whatever the order the areas declare
// them in, each creation kind to one section, a rank or a kind held twice refused.
TEST(SectionsDeListes, ParRangEtKindUnique) {
  using namespace listes;
  auto cree = [](Request&) { return Issue::ecrit; };
  declarer_section({902, "Deuxième", "", nullptr, {{"essai_b", cree}}});
  declarer_section({901, "Première", "", nullptr, {{"essai_a", cree}, {"essai_a2", cree}}});
  std::vector<int> rangs;
  for (auto& x : sections())
    if (x.rang > 900) rangs.push_back(x.rang);
  EXPECT_EQ(rangs, (std::vector<int>{901, 902}));
  ASSERT_NE(section_du_kind("essai_a2"), nullptr);
  EXPECT_EQ(section_du_kind("essai_a2")->rang, 901);
  EXPECT_EQ(section_du_kind("essai_inconnu"), nullptr);
  EXPECT_EQ(section(902)->titre, "Deuxième");
  EXPECT_EQ(section(903), nullptr);
  EXPECT_THROW(declarer_section({901, "Encore", "", nullptr, {}}), std::logic_error);
  EXPECT_THROW(declarer_section({903, "Autre", "", nullptr, {{"essai_b", cree}}}), std::logic_error);
  EXPECT_EQ(section(903), nullptr) << "a refused section is not kept";
}
