// The organisation registry of an installation (registry.db at its root).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/registre_organisations.h"
#include "core/sauvegardes.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::registre;
namespace fs = std::filesystem;

namespace {

// Gives each test its own root through VELMAROSINE_DATA_DIR, so no registry is shared between
// tests. SetUp only chooses the path; the directory does not exist until a test or the registry
// creates it.
class Registre : public ::testing::Test {
 protected:
  void SetUp() override {
    racine_test = fs::temp_directory_path() / test::unique("solvenar-registre-");
    setenv("VELMAROSINE_DATA_DIR", racine_test.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMAROSINE_DATA_DIR");
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(racine_test, ec);
  }
  // An empty payroll.db under instance is enough for the root to be adopted as an existing
  // installation.
  void base_a_la_racine() {
    fs::create_directories(racine_test / "instance");
    std::ofstream(racine_test / "instance" / "payroll.db") << "";
  }
  // Reads the file directly with SQLite, because listing organisations can itself adopt the root
  // and add a row. The tests call it after a registry function has run.
  long long lignes() {
    sqlite3* db = nullptr;
    sqlite3_open((racine_test / "registry.db").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM organisations", -1, &st, nullptr);
    sqlite3_step(st);
    long long n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  fs::path racine_test;
};

}  // namespace

// The root is two levels up only when the parent directory is named exactly "organisations". With
// "/srv/organisations" that name is the last part, not the parent, so the path stays as it is.
TEST(RegistreRacine, SelonLaFormeDuChemin) {
  struct Cas {
    const char* env;
    fs::path attendu;
  };
  const char* home = std::getenv("HOME");
  const std::vector<Cas> cas = {
      {"/srv/velma/organisations/acme", "/srv/velma"},
      {"/srv/velma/organisations/acme/", "/srv/velma"},
      {"/srv/velma/orgs/acme", "/srv/velma/orgs/acme"},
      {"/srv/velma", "/srv/velma"},
      {"/srv/organisations", "/srv/organisations"},
      {"", fs::path(home) / "VelmarosineData"},  // empty counts as unset
  };
  for (auto& c : cas) {
    setenv("VELMAROSINE_DATA_DIR", c.env, 1);
    EXPECT_EQ(racine(), c.attendu) << c.env;
  }
  unsetenv("VELMAROSINE_DATA_DIR");
  EXPECT_EQ(racine(), fs::path(home) / "VelmarosineData");
}

// ASCII letters become lower case, each run of other characters becomes one hyphen, and hyphens at
// the ends are dropped. The two bytes of "é" form one run, hence "coop-rative-sahel". A name with
// nothing left becomes "organisation".
TEST(RegistreSlug, RegleDesNoms) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"  ACME Mali  ", "acme-mali"}, {"!!!", "organisation"},     {"Coopérative Sahel", "coop-rative-sahel"},
      {"Défaut", "d-faut"},           {"", "organisation"},        {"ONG -- 2026 / Bamako", "ong-2026-bamako"},
      {"-Mali-", "mali"},             {"\tx\n", "x"},
  };
  for (auto& [nom, slug] : cas) EXPECT_EQ(slug_de(nom), slug) << nom;
}

TEST_F(Registre, VideSansBaseNiAdoption) {
  EXPECT_TRUE(lister_organisations().empty());
  EXPECT_TRUE(lister_organisations(false).empty());
  EXPECT_EQ(lignes(), 0) << "nothing written";
  EXPECT_FALSE(obtenir_organisation("defaut"));
}

// Listing is what triggers the adoption; a second listing and an explicit call must then add
// nothing.
TEST_F(Registre, AdoptionDeLaBaseALaRacine) {
  base_a_la_racine();
  auto l = lister_organisations();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].slug, "defaut");
  EXPECT_EQ(l[0].nom_affiche, "Organisation par défaut");
  EXPECT_EQ(fs::path(l[0].data_dir), racine_test);
  EXPECT_EQ(l[0].port, 5000);
  EXPECT_EQ(l[0].actif, 1);
  EXPECT_EQ(l[0].cree_le, sauvegardes::date_du_jour());
  lister_organisations();
  adopter_installation_existante();
  EXPECT_EQ(lignes(), 1) << "adopted once";
}

// Follows one registry through its life. Ports run 5000 for the root, then 5001 to 5003 for the
// three ACME names, which share one base slug and get suffixes. The next creation takes 5004
// although acme-mali is archived.
TEST_F(Registre, CreationsArchivageEtPorts) {
  base_a_la_racine();
  auto a = creer_organisation("  ACME Mali  ");  // the page trims; the registry keeps what it is given
  EXPECT_EQ(a.slug, "acme-mali");
  EXPECT_EQ(a.port, 5001) << "the adopted root holds 5000";
  EXPECT_EQ(fs::path(a.data_dir), racine_test / "organisations" / "acme-mali");
  EXPECT_TRUE(fs::is_directory(a.data_dir));
  EXPECT_TRUE(fs::is_empty(a.data_dir));
  EXPECT_EQ(creer_organisation("ACME Mali").slug, "acme-mali-2");
  EXPECT_EQ(creer_organisation("ACME-Mali").slug, "acme-mali-3");

  archiver_organisation("acme-mali");
  auto actives = lister_organisations();
  auto toutes = lister_organisations(false);
  EXPECT_EQ(actives.size(), 3u);
  ASSERT_EQ(toutes.size(), 4u);
  // An archived organisation keeps its place in the full list, right after the adopted root.
  EXPECT_EQ(toutes[1].slug, "acme-mali");
  EXPECT_EQ(toutes[1].actif, 0);
  EXPECT_EQ(obtenir_organisation("acme-mali")->actif, 0) << "archived ones are still found";
  EXPECT_EQ(creer_organisation("Après archivage").port, 5004) << "archiving never frees a port";
  EXPECT_EQ(creer_organisation("acme mali").slug, "acme-mali-4") << "archived slugs stay taken";
  reactiver_organisation("acme-mali");
  EXPECT_EQ(lister_organisations().size(), 6u);

  // An unknown slug is ignored: no exception and no new row.
  archiver_organisation("inconnue");
  reactiver_organisation("inconnue");
  EXPECT_EQ(lister_organisations(false).size(), 6u);
  EXPECT_FALSE(obtenir_organisation("inconnue"));
}

// No listing comes before the creation, so the creation itself must adopt the root first;
// otherwise the new organisation would take port 5000.
TEST_F(Registre, CreationSurRegistreVideAdopteDAbord) {
  base_a_la_racine();
  auto o = creer_organisation("Nouvelle");
  auto l = lister_organisations(false);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].slug, "defaut");
  EXPECT_EQ(l[0].port, 5000);
  EXPECT_EQ(o.port, 5001);
}

TEST_F(Registre, SansBaseALaRacineLaPremiereCreationPrend5000) {
  EXPECT_EQ(creer_organisation("Première").port, 5000);
  EXPECT_EQ(creer_organisation("Première").slug, "premi-re-2");
}

// With no base to adopt, the 100 creations fill ports 5000 to 5099 exactly, and the next one must
// leave neither a row nor a folder.
TEST_F(Registre, PlageDePortsEpuisee) {
  for (int i = 0; i < 100; ++i) creer_organisation("Org " + std::to_string(i));
  EXPECT_EQ(lister_organisations().back().port, 5099);
  try {
    creer_organisation("Une de trop");
    // Reached only when the creation did not throw.
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Plus aucun port disponible dans la plage 5000-5099 pour une nouvelle organisation.");
  }
  EXPECT_EQ(lignes(), 100) << "nothing written";
  EXPECT_FALSE(fs::exists(racine_test / "organisations" / "une-de-trop"));
}

TEST_F(Registre, ProcessusDeLOrganisationSuivanteVoitLeMemeRegistre) {
  base_a_la_racine();
  auto o = creer_organisation("ACME");
  // Acts as the process of that organisation, whose data directory is its own folder. The root is
  // still found two levels up, so both organisations are listed and no second registry appears.
  setenv("VELMAROSINE_DATA_DIR", o.data_dir.c_str(), 1);
  EXPECT_EQ(racine(), racine_test);
  EXPECT_EQ(lister_organisations().size(), 2u);
  EXPECT_FALSE(fs::exists(fs::path(o.data_dir) / "registry.db"));
}

// Choosing a slug and a port must be one step with writing the row, or two threads could pick the
// same ones. Duplicates would shrink the sets below 8.
TEST_F(Registre, CreationsSimultanees) {
  // Several processes share the file; threads with their own connections stand in for them.
  std::vector<std::thread> fils;
  // Sized in advance, so each thread writes its own element and no lock is needed.
  std::vector<OrganisationEnregistree> creees(8);
  for (int i = 0; i < 8; ++i) fils.emplace_back([&, i] { creees[i] = creer_organisation("Même nom"); });
  for (auto& f : fils) f.join();
  std::set<std::string> slugs;
  std::set<int> ports;
  for (auto& o : creees) {
    slugs.insert(o.slug);
    ports.insert(o.port);
  }
  EXPECT_EQ(slugs.size(), 8u);
  EXPECT_EQ(ports.size(), 8u);
}

// A damaged registry must raise an error rather than pass for an empty one.
TEST_F(Registre, RegistreIllisible) {
  fs::create_directories(racine_test);
  std::ofstream(racine_test / "registry.db") << "ceci n'est pas une base SQLite, mais du texte assez long pour le voir";
  EXPECT_THROW(lister_organisations(), std::runtime_error);
}
