// The variance control's detail read back with poppler's tools: a staff larger than the batches
// its rows are built in keeps every employee once, in order, each row with its own figures.
#include "payroll/pdf_variance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "jours.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_variance_test {

TEST(VariancePdf, ChaqueEmployeUneFoisDansLOrdreAvecSesChiffres) {
  const std::vector<std::string> cles{"brut", "situation_matrimoniale"};
  constexpr int N = 700;  // several batches of rows, the last one partial
  std::vector<LigneVariance> detail;
  for (int i = 1; i <= N; ++i) {
    LigneVariance l;
    l.employee_id = i;
    l.matricule = "M" + std::to_string(10000 + i);
    l.nom = "Agent " + std::to_string(i);
    ValeurVariance brut;
    brut.avant = 100000 + i;
    brut.apres = 200000 + i;
    brut.ecart = 100000;
    ValeurVariance situation;
    situation.valeur = i % 2 ? "Célibataire" : "Marié(e)";
    l.valeurs = {brut, situation};
    detail.push_back(std::move(l));
  }
  PayrollPeriod a, b;
  a.date_debut = j(2026, 11, 1);
  b.date_debut = j(2026, 12, 1);
  PdfLu pdf(build_variance_pdf("Ets Kanté & Fils", a, b, cles, RUBRIQUES_COMPARABLES, detail, {}));
  std::istringstream lignes(pdf.texte());
  int vu = 0;
  for (std::string ligne; std::getline(lignes, ligne);) {
    const auto p = ligne.find(" M1");
    if (ligne.rfind("M1", 0) != 0 && p == std::string::npos) continue;
    ++vu;
    SCOPED_TRACE(ligne);
    const std::string n = std::to_string(vu);
    char k[8];
    std::snprintf(k, sizeof k, "%03d", vu);
    EXPECT_NE(ligne.find("M" + std::to_string(10000 + vu) + " "), std::string::npos);
    EXPECT_NE(ligne.find("Agent " + n + " "), std::string::npos);
    EXPECT_NE(ligne.find(std::string("100 ") + k), std::string::npos);
    EXPECT_NE(ligne.find(std::string("200 ") + k), std::string::npos);
    EXPECT_NE(ligne.find(vu % 2 ? "Célibataire" : "Marié(e)"), std::string::npos);
  }
  EXPECT_EQ(vu, N);
}

}  // namespace pdf_variance_test
