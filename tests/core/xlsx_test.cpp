// The workbook writer read back: sheet title rules, text never turned into a
// formula, numbers, the shared HR styles, widths and the frozen pane.
#include "core/xlsx.h"

#include <gtest/gtest.h>

#include "lecture_xlsx.h"

using namespace solvenar;

namespace test_xlsx {

// Slashes, brackets, colon, asterisk and question mark each become one dash, so the length does
// not change.
TEST(Xlsx, TitreDeFeuille) {
  EXPECT_EQ(xlsx::titre_feuille("Congés pris 08-2026"), "Congés pris 08-2026");
  EXPECT_EQ(xlsx::titre_feuille("a/b\\c[d]e:f*g?h"), "a-b-c-d-e-f-g-h");
  // "Congés pris " is 12 characters and ten é with nine spaces between them are 19, making 31. In
  // UTF-8 that is 42 bytes, so cutting by bytes would shorten it and could split a letter.
  EXPECT_EQ(xlsx::titre_feuille("Congés pris é é é é é é é é é é é é é"), "Congés pris é é é é é é é é é é")
      << "cut at 31 characters, not bytes";
}

TEST(Xlsx, CellulesStylesLargeursEtVolet) {
  xlsx::Classeur c;
  auto& f = c.feuille("Essai");
  auto entete = c.style(xlsx::style_entete_rh());
  auto cellule = c.style(xlsx::style_cellule_rh());
  f.texte(0, 0, "Nom", entete);
  f.texte(1, 0, "=SUM(A1:A9)", cellule);
  f.texte(2, 0, "+223 70 00 00 00", cellule);
  f.nombre(1, 1, 2.5, cellule);
  // An empty cell still has to be written, because it carries the borders of its style; B3 is read
  // back below for that.
  f.vide(2, 1, cellule);
  f.largeur(0, 26);
  f.figer(1, 3);
  auto lu = test::lire_xlsx(c.octets());
  EXPECT_EQ(lu.titre_feuille, "Essai");
  EXPECT_EQ(lu.valeur("A2"), "=SUM(A1:A9)");
  EXPECT_TRUE(lu.cellules["A2"].texte);
  EXPECT_FALSE(lu.cellules["A2"].formule);
  EXPECT_EQ(lu.valeur("A3"), "+223 70 00 00 00");
  EXPECT_EQ(lu.valeur("B2"), "2.5");
  EXPECT_EQ(lu.valeur("B3"), "");
  // One row and three columns stay fixed, so D2 is the first cell that scrolls.
  EXPECT_EQ(lu.volet_fige, "D2");
  // Columns are zero-based when written and counted from 1 when read back. The stored width comes
  // out about 0.7 above the 26 requested.
  EXPECT_NEAR(lu.largeurs[1], 26.7, 0.1);
  const std::string style_entete = lu.description_style(lu.cellules["A1"].style);
  for (const char* attendu : {"FF1A2B4C", "FFFFFFFF", "<b/>", "<sz val=\"10\"/>", "horizontal=\"center\"",
                              "vertical=\"center\"", "wrapText=\"1\"", "style=\"thin\"", "FFC8CDD6"})
    EXPECT_NE(style_entete.find(attendu), std::string::npos) << attendu << " in " << style_entete;
  const std::string style_cellule = lu.description_style(lu.cellules["B3"].style);
  EXPECT_NE(style_cellule.find("FFC8CDD6"), std::string::npos);
  // The header's fill colour must not leak into the plain cell style, although both share the
  // border colour.
  EXPECT_EQ(style_cellule.find("FF1A2B4C"), std::string::npos);
}

TEST(Xlsx, FeuilleAvecEntetesEtLigneExemple) {
  xlsx::Classeur c;
  auto entete = c.style(xlsx::style_entete_rh());
  auto exemple = c.style(xlsx::style_exemple_rh());
  // Writes the titles in row 0 with their widths and the header height of 42, freezes that row and
  // returns the sheet, so the caller's own rows start at index 1.
  auto& f = xlsx::feuille_avec_entetes(c, "Export", {"Nom", "Montant"}, {20, 14}, entete, 42);
  f.texte(1, 0, "EXEMPLE", exemple);
  auto lu = test::lire_xlsx(c.octets());
  EXPECT_EQ(lu.titre_feuille, "Export");
  EXPECT_EQ(lu.valeur("A1"), "Nom");
  EXPECT_EQ(lu.valeur("B1"), "Montant");
  // Equal style numbers show that every header cell shares the one style passed in.
  EXPECT_EQ(lu.cellules["B1"].style, lu.cellules["A1"].style);
  EXPECT_NE(lu.description_style(lu.cellules["A1"].style).find("FF1A2B4C"), std::string::npos);
  EXPECT_EQ(lu.volet_fige, "A2");
  EXPECT_NEAR(lu.largeurs[1], 20.7, 0.1);
  EXPECT_NEAR(lu.largeurs[2], 14.7, 0.1);
  EXPECT_DOUBLE_EQ(lu.hauteurs[1], 42);
  const std::string style_exemple = lu.description_style(lu.cellules["A2"].style);
  for (const char* attendu :
       {"FFFFF6DE", "FF8A6D00", "<i/>", "<sz val=\"9\"/>", "style=\"thin\"", "FFC8CDD6"})
    EXPECT_NE(style_exemple.find(attendu), std::string::npos) << attendu << " in " << style_exemple;
}

}  // namespace test_xlsx
