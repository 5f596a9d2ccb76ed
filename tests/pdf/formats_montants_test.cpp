// Every formatter of amounts and numbers that pages, PDFs, workbooks and bank
// files use gives a defined text for any double: the largest, the smallest,
// beyond the range of a 64-bit integer, and values that are no number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/commun/nombres.h"
#include "core/decimal.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "hr/employes_regles.h"
#include "payroll_outputs/virement_fichier.h"
#include "pdf/une_page.h"

using namespace solvenar;

namespace formats_montants_test {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NAN_ = std::numeric_limits<double>::quiet_NaN();
const double P53 = std::ldexp(1.0, 53), P63 = std::ldexp(1.0, 63);

// The digits of 1e308 as a double holds it: 309 of them.
std::string chiffres_1e308() {
  std::string s = pdf::fmt(1e308);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

TEST(FormatsDesMontants, ToutDoubleDonneUnTexteDefini) {
  struct Cas {
    double v;
    const char* fmt_pdf;   // pdf::fmt: half to even, spaces
    const char* espaces;   // montant_espaces: half away from zero
    const char* virement;  // bank files: two decimals, comma; no number -> 0
  } cas[] = {
      {0, "0", "0", "0,00"},
      {0.5, "0", "1", "0,50"},
      {-0.5, "0", "-1", "-0,50"},
      {P53, "9 007 199 254 740 992", "9 007 199 254 740 992", "9007199254740992,00"},
      {P63, "9 223 372 036 854 775 808", "9 223 372 036 854 775 808", "9223372036854775808,00"},
      {-P63, "-9 223 372 036 854 775 808", "-9 223 372 036 854 775 808", "-9223372036854775808,00"},
      {1e19, "10 000 000 000 000 000 000", "10 000 000 000 000 000 000", "10000000000000000000,00"},
      {-1e19, "-10 000 000 000 000 000 000", "-10 000 000 000 000 000 000", "-10000000000000000000,00"},
      {INF, "inf", "inf", "0,00"},
      {-INF, "-inf", "-inf", "0,00"},
      {NAN_, "nan", "nan", "0,00"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(pdf::fmt(c.v), c.fmt_pdf) << c.v;
    EXPECT_EQ(entier_groupe(c.v), c.fmt_pdf) << c.v;
    EXPECT_EQ(montant_espaces(c.v), c.espaces) << c.v;
    EXPECT_EQ(_formater_montant(c.v, 2, ","), c.virement) << c.v;
  }
  EXPECT_EQ(montant_espaces(1e19, ','), "10,000,000,000,000,000,000");

  const std::string grand = chiffres_1e308();
  EXPECT_EQ(grand.size(), 309u);
  EXPECT_EQ(grand.substr(0, 20), "10000000000000000109") << "the double's own digits, in full";
  EXPECT_EQ(montant_espaces(-1e308).substr(0, 8), "-100 000");
  EXPECT_EQ(_formater_montant(1e308, 6, ".").size(), 309u + 7u);
  EXPECT_EQ(entier_groupe(std::numeric_limits<double>::max()).size(), 309u + 102u) << "the largest double";

  // The short forms of messages and stored texts never fail either.
  for (double v : {1e19, 1e308, -1e308, INF, -INF, NAN_}) {
    EXPECT_FALSE(nombre_court(v).empty()) << v;
    EXPECT_FALSE(repr_float(v).empty()) << v;
  }
}

TEST(FormatsDesMontants, ClasseurAvecValeursExtremes) {
  // A workbook written with values that are no number opens, and shows them as text.
  xlsx::Classeur c;
  auto& f = c.feuille("Montants");
  const double valeurs[] = {1e19, 1e308, INF, -INF, NAN_};
  for (int i = 0; i < 5; ++i) f.nombre(i, 0, valeurs[i]);
  f.formule(5, 0, "=A1", NAN_);
  auto lu = xlsx::lire_feuille_active(c.octets());
  EXPECT_DOUBLE_EQ(lu.cellule("A1").nombre, 1e19);
  EXPECT_DOUBLE_EQ(lu.cellule("A2").nombre, 1e308);
  EXPECT_EQ(lu.cellule("A3").comme_texte(), "inf");
  EXPECT_EQ(lu.cellule("A4").comme_texte(), "-inf");
  EXPECT_EQ(lu.cellule("A5").comme_texte(), "nan");
}

}  // namespace formats_montants_test
