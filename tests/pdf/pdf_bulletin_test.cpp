// The payslip's measures, texts and pictograms, read back as numbers, strings and pixels.
#include "pdf/pdf_bulletin.h"

#include <gtest/gtest.h>

#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::pdf;
using namespace solvenar::pdf::bulletin;
using namespace solvenar::test;
using namespace std::chrono;

namespace pdf_bulletin_test {

// The table gives each scale with the results expected of it. fs, sp and dim scale their argument
// but stop at a floor: fs(6.8) at 0.78 would be 5.304 and is held at 5.5, sp(1) stops at 0.8, and
// dim(2) stays at 2 instead of shrinking to 1.84. The page margin has no floor in this range and
// is simply 10 mm times the scale.
TEST(MesuresBulletin, PaliersEtPlanchers) {
  struct Cas {
    double echelle, fs17, fs6_8, sp1, pad8, pad3, pad10, dim16, dim2, marge;
  };
  const Cas cas[] = {
      {1.0, 17, 6.8, 1, 8, 3, 10, 16, 2, 10},         {0.92, 15.64, 6.256, 0.92, 7, 3, 9, 14.72, 2, 9.2},
      {0.85, 14.45, 5.78, 0.85, 7, 3, 8, 13.6, 2, 8.5}, {0.78, 13.26, 5.5, 0.8, 6, 2, 8, 12.48, 2, 7.8},
      {0.7, 11.9, 5.5, 0.8, 6, 2, 7, 11.2, 2, 7.0},     {0.62, 10.54, 5.5, 0.8, 5, 2, 6, 9.92, 2, 6.2},
      {0.55, 9.35, 5.5, 0.8, 4, 2, 6, 8.8, 2, 5.5},
  };
  // ASSERT rather than EXPECT, because the loop indexes PALIERS_ECHELLE with the same i. Adding a
  // scale there means adding a row here.
  ASSERT_EQ(std::size(cas), PALIERS_ECHELLE.size());
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const auto& c = cas[i];
    SCOPED_TRACE(c.echelle);
    EXPECT_EQ(PALIERS_ECHELLE[i], c.echelle);
    auto m = mesures(c.echelle);
    EXPECT_NEAR(m.fs(17), c.fs17, 1e-9);
    EXPECT_NEAR(m.fs(6.8), c.fs6_8, 1e-9);
    EXPECT_NEAR(m.sp(1), c.sp1, 1e-9);
    // pad yields whole numbers, so exact equality holds where the other measures need a tolerance.
    // The half cases are 10 × 0.85 = 8.5, which gives 8, and 10 × 0.55 = 5.5, which gives 6.
    EXPECT_EQ(m.pad(8), c.pad8);
    EXPECT_EQ(m.pad(3), c.pad3);
    EXPECT_EQ(m.pad(10), c.pad10) << "a half goes to the even neighbour";
    EXPECT_NEAR(m.dim(16), c.dim16, 1e-9);
    EXPECT_NEAR(m.dim(2), c.dim2, 1e-9);
    EXPECT_NEAR(marge_mm(c.echelle), c.marge, 1e-9);
  }
}

TEST(TextesBulletin, SousTitreTitreHeuresSexe) {
  // "DE" is elided to "D'" before the months that start with a vowel, and capitals keep their
  // accents.
  const std::pair<Date, const char*> sous_titres[] = {
      {2026y / April / 30, "MOIS D'AVRIL 2026"},    {2026y / August / 31, "MOIS D'AOÛT 2026"},
      {2026y / October / 31, "MOIS D'OCTOBRE 2026"}, {2026y / June / 30, "MOIS DE JUIN 2026"},
      {2026y / February / 28, "MOIS DE FÉVRIER 2026"}, {2026y / December / 31, "MOIS DE DÉCEMBRE 2026"},
  };
  for (const auto& [fin, attendu] : sous_titres) EXPECT_EQ(sous_titre(fin), attendu);

  EXPECT_EQ(titre_metadonnees("Awa Traoré", 2026y / August / 31), "Bulletin de paie - Awa Traoré - 08-2026");

  struct Heures {
    double jours;
    Date debut, fin;
    const char* attendu;
  };
  // Hours are 173.33 prorated by days over the calendar days of the period, both ends included: 15
  // of 30 gives 86.67, and 31 of 31 is still a full 173.33.
  const Heures heures[] = {
      {30, 2026y / June / 1, 2026y / June / 30, "173.33 h"},
      {15, 2026y / June / 1, 2026y / June / 30, "86.67 h"},
      {31, 2026y / August / 1, 2026y / August / 31, "173.33 h"},
      {0, 2026y / June / 1, 2026y / June / 30, "0.00 h"},
      {10, 2026y / June / 30, 2026y / June / 1, "0.00 h"},  // no calendar day: no hours, no division
  };
  for (const auto& h : heures) EXPECT_EQ(heures_travaillees(h.jours, h.debut, h.fin), h.attendu);

  // A run of forbidden or control characters becomes a single underscore, so the six between c and
  // d leave just one. Dots, spaces and accented letters are kept.
  const std::pair<std::string, const char*> noms[] = {
      {"A7", "Bulletin_A7_08-2026.pdf"},
      {"../../etc/x", "Bulletin_.._.._etc_x_08-2026.pdf"},
      {"a\\b:c*?\"<>|d", "Bulletin_a_b_c_d_08-2026.pdf"},
      {"x\r\ny\x7fz", "Bulletin_x_y_z_08-2026.pdf"},
      {"Éé 12", "Bulletin_Éé 12_08-2026.pdf"},
  };
  for (const auto& [matricule, attendu] : noms) EXPECT_EQ(nom_fichier(matricule, 2026y / August / 31), attendu);

  EXPECT_EQ(libelle_sexe("F"), "Femme");
  EXPECT_EQ(libelle_sexe("M"), "Homme");
  // The match is exact and case-sensitive; anything else tested falls back to a dash.
  EXPECT_EQ(libelle_sexe(""), "-");
  EXPECT_EQ(libelle_sexe("f"), "-");
}

TEST(TextesBulletin, Conversions) {
  const Conversion eur{"EUR", 0.0015245, "multiplication"};
  const Conversion usd{"USD", 600, "division"};
  const Conversion nulle{"GBP", 0, "division"};
  const Conversion balise{"A<B", 2, "multiplication"};
  struct Cas {
    std::vector<Conversion> conversions;
    std::string attendu;
  };
  // Amounts are rounded to whole units: 300000 × 0.0015245 = 457.35 gives 457, and 250000 / 600 =
  // 416.67 gives 417. A zero rate drops its currency along with the separator, and the currency
  // code is escaped because the result is markup.
  const Cas cas[] = {
      {{eur}, "<b>EUR</b> — Salaire brut : 457 EUR · Net à payer : 381 EUR"},
      {{eur, usd},
       "<b>EUR</b> — Salaire brut : 457 EUR · Net à payer : 381 EUR \u00a0\u00a0|\u00a0\u00a0 "
       "<b>USD</b> — Salaire brut : 500 USD · Net à payer : 417 USD"},
      {{nulle, usd}, "<b>USD</b> — Salaire brut : 500 USD · Net à payer : 417 USD"},
      {{balise}, "<b>A&lt;B</b> — Salaire brut : 600 000 A&lt;B · Net à payer : 500 000 A&lt;B"},
      {{}, ""},
  };
  for (const auto& c : cas) EXPECT_EQ(texte_conversions(300000, 250000, c.conversions), c.attendu);
}

// Every pictogram on one page, read back in grey at 72 dpi (a pixel is a point).
TEST(PictogrammesBulletin, FormesEtInitiales) {
  constexpr double D = 72, X = 15 * PT_PAR_MM, Y = 15 * PT_PAR_MM;
  Document d;
  Tableau t;
  t.largeurs_mm = std::vector<double>(6, 30);
  // Zero cell padding puts each drawing at its cell's top left corner; the sample coordinates
  // below rely on that.
  t.marge_gauche_pt = t.marge_droite_pt = 0;
  t.marge_haut_pt = t.marge_bas_pt = 0;
  auto cell = [](Dessin ds) {
    Cellule c;
    c.contenu = std::move(ds);
    return c;
  };
  t.lignes.push_back({{cell(icone_pieces(NOIR, D)), cell(icone_recu(NOIR, D)), cell(icone_main_pieces(NOIR, D)),
                       cell(icone_batiment(NOIR, D)), cell(avatar_initiales("  élodie Diarra", D)),
                       cell(avatar_initiales("", D))}});
  // Order matters: the two rings stack under the table, and their sample positions are counted
  // from its bottom edge.
  d.ajouter(std::move(t));
  d.ajouter(donut({{1, NOIR}, {3, GRIS}}, D));
  d.ajouter(donut({}, D));
  PdfLu lu(rendre(d));
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_bulletin_pictogrammes"));
  auto g = lu.gris();
  ASSERT_GT(g.largeur, 0);
  double pas = 30 * PT_PAR_MM, x0 = X;  // 180 mm of cells fill the width
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    double cx = x0 + i * pas + D / 2, cy = Y + D / 2;
    // This point is 32.4 pt from the centre of a disc of radius 36, so just inside its left edge.
    // The corner point of the next check is about 48 pt away.
    EXPECT_LT(g.at(cx - 0.45 * D, cy), 100) << "the disc";
    EXPECT_GT(g.at(x0 + i * pas + 2, Y + 2), 240) << "outside the disc";
  }
  EXPECT_GT(g.at(X + 1 * pas + D / 2, Y + D / 2 - 0.25 * D), 200) << "receipt: paper between its lines";
  // The wall is 0.46 D wide and 0.6 D high, centred on the disc. The window starts 0.16 of the
  // width in and 0.09 of the height up, and 3 pt more lands inside it: about 8.3 pt left of the
  // centre and 14.7 pt below.
  EXPECT_LT(g.at(X + 3 * pas + D / 2 - 0.23 * D + 0.16 * 0.46 * D + 3, Y + D / 2 + 0.3 * D - 0.09 * 0.6 * D - 3), 100)
      << "building: lowest left window in the disc colour";
  EXPECT_GT(g.at(X + 3 * pas + D / 2, Y + D / 2), 200) << "building: wall between the windows";
  // With no padding the table row is exactly D high, so the first ring starts here.
  double yd = Y + D;
  // Shares run clockwise from the top: 1 out of 1 + 3 is 90°, and this point lies about 30° past
  // the top. Its mirror image on the left falls in the grey share.
  EXPECT_LT(g.at(X + D / 2 + 15, yd + 10), 60) << "first quarter black";
  EXPECT_NEAR(g.at(X + D / 2 - 15, yd + 10), 128, 30) << "the rest grey";
  EXPECT_GT(g.at(X + D / 2 + 3, yd + D / 2 + 3), 240) << "white centre";
  EXPECT_GT(g.at(X + D / 2 - 25, yd + D + 10), 240) << "nothing to show: a white ring";
  auto texte = lu.texte();
  // Leading spaces are skipped and the accented initial is capitalised; an empty name gives a
  // question mark.
  EXPECT_NE(texte.find("É"), std::string::npos) << texte;
  EXPECT_NE(texte.find("?"), std::string::npos) << texte;
}

}  // namespace pdf_bulletin_test
