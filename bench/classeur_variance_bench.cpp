// The variance control's workbook of 10 000 employees on its own, without seeding a database:
// the five default items over two months (goal < 300 ms), so that its time can be profiled apart
// from the reads.
#include <cstdio>
#include <string>

#include "payroll/variance.h"
#include "variance_fictive.h"

using namespace solvenar;
using namespace solvenar::banc;

int main() {
  const VarianceFictive v = variance_fictive();
  std::string xlsx;
  ligne_resultat("variance workbook, 10 000 employees",
                 chronometrer(fois_banc(), [&] { xlsx = classeur_variance(v.nov, v.dec, v.cles, v.c); }),
                 300);
  std::printf("workbook: %zu bytes\n", xlsx.size());
  ecrire_sortie_banc(xlsx);
  return 0;
}
