#include "bases.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include "core/chiffrement.h"

namespace solvenar::test {

std::string nom_dialecte(const ::testing::TestParamInfo<db::Dialecte>& info) {
  return info.param == db::Dialecte::sqlite ? "SQLite" : "PostgreSQL";
}

void cle_de_test() {
  if (!chiffrement::cle_chargee()) chiffrement::definir_cle(chiffrement::generer_cle());
}

namespace {
// Removed when the test program ends, after every test has closed its base.
struct DossiersAEffacer : std::vector<std::filesystem::path> {
  ~DossiersAEffacer() {
    std::error_code ec;
    for (auto& d : *this) std::filesystem::remove_all(d, ec);
  }
};
DossiersAEffacer& dossiers_a_effacer() {
  static DossiersAEffacer d;
  return d;
}
}  // namespace

std::unique_ptr<db::Base> nouvelle_base(db::Dialecte d) {
  static std::atomic<int> n{0};
  std::string id = std::to_string(getpid()) + "_" + std::to_string(n++);
  if (d == db::Dialecte::sqlite) {
    auto dir = std::filesystem::temp_directory_path() / ("solvenar-db-" + id);
    // Process ids come back: a folder left by an earlier run under the same id
    // would hand this test someone else's rows.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dossiers_a_effacer().push_back(dir);
    return std::make_unique<db::Base>((dir / "test.db").string());
  }
  const char* pg = std::getenv("SOLVENAR_TEST_PG");
  if (!pg) return nullptr;
  std::string nom = "u_" + id + "_" + std::to_string(time(nullptr) % 100000);
  std::string cmd = "psql \"" + std::string(pg) + "\" -q -c 'CREATE DATABASE " + nom + "' >/dev/null";
  if (std::system(cmd.c_str()) != 0) return nullptr;
  std::string conn = std::regex_replace(std::string(pg), std::regex("dbname=\\S+"), "dbname=" + nom);
  return std::make_unique<db::Base>(conn);
}

}  // namespace solvenar::test
