// The ZIP of a 1 000-employee month through its real route: every employee with a JPEG photo, two
// free lines, and eleven earlier months of the year behind the year-to-date totals. Prints the
// whole request and the time per payslip; goal: the whole ZIP under 10 s. BENCH_EMPLOYES sets
// another number of employees for a quick look.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <cstdio>
#include <string>

#include "mois_de_paie.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {
const int EMPLOYES = std::getenv("BENCH_EMPLOYES") ? std::atoi(std::getenv("BENCH_EMPLOYES")) : 1000;
}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-bulletins-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  auto a = Horloge::now();
  std::int64_t periode = preparer_mois_de_paie(EMPLOYES);
  std::printf("data: %d employees, 12 months of lines, photos and free lines (%.0f ms)\n", EMPLOYES,
              ms(a, Horloge::now()));
  std::string cookie = administrateur(app);
  const std::string chemin = "/periodes/" + std::to_string(periode) + "/bulletins.zip";
  auto m = mesurer(app, cookie, chemin, 2);
  ligne_resultat("period ZIP, 1 000 payslips", m, 10000);
  std::printf("%-46s %9.2f ms\n", "per payslip", m.mediane_ms / EMPLOYES);
  std::printf("%-46s %9zu bytes\n", "", m.octets);
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);  // the application object and its server threads live until the process ends
}
