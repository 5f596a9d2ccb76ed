// The variance control's PDF of 10 000 employees on its own, without seeding a database: the
// five default items over two months (goal < 300 ms).
#include <cstdio>
#include <string>

#include "payroll/pdf_variance.h"
#include "variance_fictive.h"

using namespace solvenar;
using namespace solvenar::banc;

int main() {
  const VarianceFictive v = variance_fictive();
  std::string pdf;
  ligne_resultat("variance PDF, 10 000 employees",
                 chronometrer(fois_banc(),
                              [&] {
                                pdf = build_variance_pdf("Banc", v.nov, v.dec, v.cles, RUBRIQUES_COMPARABLES,
                                                         v.c.detail, v.c.totaux);
                              }),
                 300);
  std::printf("PDF: %zu bytes\n", pdf.size());
  ecrire_sortie_banc(pdf);
  return 0;
}
