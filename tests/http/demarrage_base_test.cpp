// The start-up block of the real program, on a new installation and at the next
// start: what the first start does (schema, default data, repairs) leaves nothing
// for the second one, which prints no "[migration]" line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "serveur.h"

using namespace solvenar::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lignes_migration(const std::string& journal) {
  std::vector<std::string> r;
  std::istringstream in(journal);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("[migration] ", 0) == 0) r.push_back(l);
  return r;
}

class DemarrageBase : public ::testing::TestWithParam<Base> {};

}  // namespace

TEST_P(DemarrageBase, SecondDemarrageSansLigneDeMigration) {
  if (GetParam() == Base::postgres && !postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
  fs::path d = dossier_temporaire();
  std::string url;
  std::size_t deja_lu = 0;
  {
    Serveur s({.data_dir = d, .base = GetParam()});
    url = s.database_url();
    std::string journal = s.journal();
    // On a new database the one repair with work to do copies the holiday funder
    // of the default data to the funders of missions.
    EXPECT_EQ(
        lignes_migration(journal),
        std::vector<std::string>{
            "[migration] referentiel Funder (Missions - Bailleurs) synchronise depuis TimesheetProject"})
        << journal;
    deja_lu = journal.size();
  }
  {
    Serveur::Options o{.data_dir = d};
    if (!url.empty()) o.env["DATABASE_URL"] = url;
    Serveur s(o);
    std::string journal = s.journal().substr(deja_lu);
    EXPECT_TRUE(lignes_migration(journal).empty()) << journal;
    Client c(s);
    EXPECT_EQ(c.connecter("admin", "Tuskolev8137?Zw").status, 302)
        << "the initial account of the first start";
  }
  fs::remove_all(d);
}

INSTANTIATE_TEST_SUITE_P(Bases, DemarrageBase, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });
