// The PDF layer read back as a reader would: measures of the one-page recipe, the fit loop, the
// amount format, text escaping, tables flowing onto a second page with their header, the header
// skeleton's logo and address, the embedded font and its refusal to fall back.
#include "pdf/mise_en_page.h"

#include <gtest/gtest.h>
#include <zlib.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "core/noyau_records.h"
#include "outils_pdf.h"
#include "pdf/moteur_jointure.h"
#include "pdf/rendu_pango.h"
#include "pdf/une_page.h"

using namespace solvenar;
using namespace solvenar::pdf;
using namespace solvenar::test;

namespace mise_en_page_test {

// A 4 x 4 teal PNG.
const std::string PNG_4X4(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02"
    "\x00"
    "\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xe0\xef\xee\x85\x23\x06\xe2\x38\x00"
    "\xd7"
    "\xc3\x12\x71\x8e\x86\x5e\xbd\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

int nombre(const std::string& texte, const std::string& motif) {
  int n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

TEST(MesuresUnePage, ValeursAChaqueEchelle) {
  struct Cas {
    double echelle, marge, logo, fs15, fs9, fs8, sp6, sp3, pad3, pad4, pad20;
  };
  const Cas cas[] = {
      {1.0, 15, 25, 15, 9, 8, 6, 3, 3, 4, 20},
      {0.9, 13.5, 22.5, 13.5, 8.1, 7.2, 5.4, 2.7, 3, 4, 18},
      {0.8, 12, 20, 12, 7.2, 6.4, 4.8, 2.4, 2, 3, 16},
      {0.7, 10.5, 17.5, 10.5, 6.3, 6.0, 4.2, 2.1, 2, 3, 14},
      {0.6, 9, 15, 9, 6.0, 6.0, 3.6, 1.8, 2, 2, 12},
      {0.5, 7.5, 12.5, 7.5, 6.0, 6.0, 3, 1.5, 2, 2, 10},
      {0.42, 6.3, 10.5, 6.3, 6.0, 6.0, 2.52, 1.5, 1, 2, 8},
  };
  ASSERT_EQ(std::size(cas), ECHELLES_UNE_PAGE.size());
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    const auto& c = cas[i];
    SCOPED_TRACE(c.echelle);
    EXPECT_EQ(ECHELLES_UNE_PAGE[i], c.echelle);
    Mesures m{c.echelle};
    EXPECT_NEAR(m.mm(15), c.marge, 1e-9);
    EXPECT_NEAR(m.mm(25), c.logo, 1e-9);
    EXPECT_NEAR(m.fs(15), c.fs15, 1e-9);
    EXPECT_NEAR(m.fs(9), c.fs9, 1e-9);
    EXPECT_NEAR(m.fs(8), c.fs8, 1e-9);
    EXPECT_NEAR(m.sp(6), c.sp6, 1e-9);
    EXPECT_NEAR(m.sp(3), c.sp3, 1e-9);
    EXPECT_EQ(m.pad(3), c.pad3);
    EXPECT_EQ(m.pad(4), c.pad4);
    EXPECT_EQ(m.pad(20), c.pad20);
  }
}

TEST(MesuresUnePage, FormatDesMontants) {
  const std::pair<double, const char*> cas[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1 000"},
      {1234567, "1 234 567"},
      {-1500, "-1 500"},
      {2.5, "2"},
      {3.5, "4"},
      {-2.5, "-2"},
      {1234.49, "1 234"},
      {-0.4, "0"},
      {-1234567.6, "-1 234 568"},
  };
  for (auto [v, attendu] : cas) EXPECT_EQ(pdf::fmt(v), attendu) << v;
  EXPECT_EQ(pdf::fmt(std::string_view("150000")), "150 000");
  EXPECT_EQ(pdf::fmt(std::string_view("n/a")), "n/a");
}

TEST(BoucleUnePage, SArreteALaPremiereEchelleQuiTient) {
  struct Cas {
    const char* nom;
    int pages_jusqua;  // attempts at scales above this index have two pages
    std::vector<double> construites;
  };
  std::vector<double> toutes(ECHELLES_UNE_PAGE.begin(), ECHELLES_UNE_PAGE.end());
  const Cas cas[] = {
      {"tient a 1.0", 0, {1.0}},
      {"tient a 0.7", 3, {1.0, 0.9, 0.8, 0.7}},
      {"ne tient jamais", 99, toutes},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    std::vector<double> construites;
    auto r = ajuster_une_page(
        [&](double e) {
          construites.push_back(e);
          return std::to_string(construites.size() - 1);
        },
        ECHELLES_UNE_PAGE,
        [&](std::string_view essai) { return std::stoi(std::string(essai)) < c.pages_jusqua ? 2 : 1; });
    EXPECT_EQ(construites, c.construites);
    EXPECT_EQ(r, std::to_string(construites.size() - 1));
  }
}

TEST(BoucleUnePage, UnLecteurQuiEchoueCompteUnePage) {
  EXPECT_EQ(_compte_pages("pas un PDF"), 1);
  int construites = 0;
  auto r =
      ajuster_une_page([&](double) { return std::string("pas un PDF ") + std::to_string(++construites); });
  EXPECT_EQ(construites, 1);
  EXPECT_EQ(r, "pas un PDF 1");
  EXPECT_THROW(compter_pages("pas un PDF"), std::exception);
}

// A document of `lignes` table rows under a header row, a framed card and a paragraph, at a
// scale: long enough at 1.0 to flow over pages, shorter as the scale goes down.
Document document_de(int lignes, double echelle) {
  Mesures m{echelle};
  Document d;
  d.marges(m.mm(15));
  d.ajouter(Paragraphe{"<b>Relevé</b>\nJanvier", styles_une_page(m).titre});
  Tableau t;
  t.largeurs_mm = {120, 60};
  t.lignes_entete = 1;
  t.lignes.push_back({{cellule("LIBELLÉ", style_cellule(m.fs(9), Alignement::gauche, true)),
                       cellule("MONTANT", style_cellule(m.fs(9), Alignement::droite, true))}});
  for (int i = 0; i < lignes; ++i)
    t.lignes.push_back({{cellule("Ligne " + std::to_string(i) +
                                     " avec un libellé assez long pour passer à la ligne "
                                     "dans sa colonne",
                                 style_cellule(m.fs(9))),
                         cellule(pdf::fmt(1000.0 * i), style_cellule(m.fs(9), Alignement::droite))}});
  d.ajouter(std::move(t));
  Tableau carte;
  carte.largeurs_mm = {180};
  carte.fond_cadre = LIGHTGREY;
  carte.rayon_pt = 4;
  carte.lignes.push_back({{cellule_pile({Paragraphe{"Carte", styles_une_page(m).normal}, Espace{m.sp(3)},
                                         Dessin{20, 20, {Disque{10, 10, 10, TEAL}}}})}});
  d.ajouter(std::move(carte));
  d.ajouter(Espace{m.sp(6)});
  d.ajouter(Paragraphe{"Fin du document.", styles_une_page(m).petit});
  return d;
}

// A file without its creation date, the one part that changes from one rendering to the next.
std::string sans_date(std::string pdf) {
  auto p = pdf.find("/CreationDate");
  if (p != std::string::npos) pdf.erase(p, pdf.find(')', p) - p);
  return pdf;
}

// The very file pango's renderer gives, one text at a time, of at least `pages_min` pages; and
// the same once a measuring pass (up to `pages_max` pages) has laid every row out first.
void comme_par_pango(const Document& d, int pages_min, int pages_max) {
  const std::string pango = rendre_textes_par_pango(d);
  EXPECT_GE(compter_pages(pango), pages_min);
  EXPECT_EQ(sans_date(rendre(d)), sans_date(pango));
  auto mesure = rendre_si_tient(d, pages_max);
  ASSERT_TRUE(mesure.has_value());
  EXPECT_EQ(sans_date(*mesure), sans_date(pango));
}

TEST(RenduPdf, FormesDUnDocumentGardeesPourLesSuivants) {
  // A font map keeps the shapings and the laid-out texts of a document for the next ones drawn
  // with it: drawn after documents of other sizes and widths, and again, a document is still
  // pango's very file.
  for (double echelle : {1.0, 0.7, 1.0, 0.42, 0.7}) {
    SCOPED_TRACE(echelle);
    comme_par_pango(document_de(12, echelle), 1, 3);
  }
  // A document that fails half-way leaves none of its texts to the next.
  Document casse = document_de(12, 1.0);
  casse.ajouter(Paragraphe{"<b>non fermé", StyleParagraphe{}});
  EXPECT_THROW(rendre(casse), std::runtime_error);
  comme_par_pango(document_de(12, 1.0), 1, 3);
}

TEST(RenduPdf, PagesCompteesSurLaMiseEnPageCommeDansLeFichier) {
  // Row counts around the first and second page breaks, at several scales.
  for (int lignes : {5, 30, 31, 32, 33, 34, 35, 60, 70, 80}) {
    for (double echelle : {1.0, 0.7, 0.42}) {
      SCOPED_TRACE(std::to_string(lignes) + " rows at " + std::to_string(echelle));
      Document d = document_de(lignes, echelle);
      const std::string complet = rendre(d);
      const int pages = compter_pages(complet);
      for (int max : {1, 2, 3}) {
        auto r = rendre_si_tient(d, max);
        EXPECT_EQ(r.has_value(), pages <= max) << pages << " pages, at most " << max;
        if (r) {
          EXPECT_EQ(sans_date(*r), sans_date(complet));
        }  // the very same file
      }
    }
  }
}

// Drawn in one pass, a long table lays its rows out as it draws them, in layouts its columns
// reuse: the same file as when a measuring pass has laid every cell out first, whatever a
// column's cells change from one row to the next (style, width of a spanning pile, markup, the
// same text twice, a coloured cell, a header repeated on each page).
TEST(RenduPdf, TableauLongAuFilCommeApresUneMesure) {
  Document d;
  Tableau t;
  t.largeurs_mm = {40, 90, 50};
  t.grille = true;
  t.lignes_entete = 1;
  t.lignes.push_back({{cellule("CODE", style_cellule(8, Alignement::gauche, true, BLANC)),
                       cellule("LIBELLÉ", style_cellule(8, Alignement::gauche, true, BLANC)),
                       cellule("MONTANT", style_cellule(8, Alignement::droite, true, BLANC))},
                      TEAL});
  for (int i = 0; i < 150; ++i) {
    const bool total = i % 25 == 24;
    LigneTableau r{
        {cellule(i % 3 ? "C" + std::to_string(i / 3) : "—", style_cellule(8)),
         cellule(i % 17 == 5 ? "<b>" + echapper("Awa & Fils") + "</b> n° " + std::to_string(i)
                             : "Libellé " + std::to_string(i % 7) +
                                   (i % 11 ? "" : " assez long pour passer à la ligne dans sa colonne"),
                 style_cellule(i % 40 == 39 ? 9 : 8, Alignement::gauche, total)),
         cellule(pdf::fmt(1000.0 * (i % 4)),
                 style_cellule(8, total ? Alignement::gauche : Alignement::droite))}};
    if (i % 13 == 0) r.cellules[1].fond = AMBER;
    if (i == 70)
      r.cellules[2] = cellule_pile(
          {Paragraphe{"dans une pile", style_cellule(7)},
           Tableau{.largeurs_mm = {20, 20},
                   .lignes = {{{cellule("a", style_cellule(7)), cellule("b", style_cellule(7))}}}}});
    t.lignes.push_back(std::move(r));
  }
  d.ajouter(std::move(t));
  const std::string au_fil = rendre(d);
  auto mesure = rendre_si_tient(d, 1000);
  ASSERT_TRUE(mesure.has_value());
  EXPECT_GE(compter_pages(au_fil), 3);
  EXPECT_EQ(sans_date(au_fil), sans_date(*mesure));
  PdfLu lu(au_fil, "pdf_tableau_au_fil");
  const auto texte = lu.texte();
  EXPECT_EQ(nombre(texte, "CODE"), lu.pages());
  for (const char* attendu : {"Awa & Fils n° 5", "Libellé 2", "C49", "dans une pile", "3 000"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
}

// The layer shows each laid-out text's glyphs itself, the texts of a row that follow one another
// in one operation: the very file pango's renderer gave, one call a text, whatever the text
// holds (markup, a span's colour, wrapped and aligned lines, signs from the second font, a right
// to left word, an underline pango alone draws) and whatever lies between two texts of a row
// (a cell's background, a drawing, a pile, the rules of a cell or a row).
TEST(RenduPdf, TextesMontresCommePango) {
  Document d;
  d.ajouter(Paragraphe{"<b>" + echapper("Ets Traoré & Fils") +
                           "</b> <i>italique</i> <span foreground=\"#d98c0f\">ambre</span>"
                           "\nseconde ligne",
                       {12, 15, NAVY, Alignement::centre, false}});
  d.ajouter(
      Paragraphe{"Un paragraphe aligné à droite, assez long pour passer à la ligne plusieurs fois dans "
                 "la largeur de la page, avec des chiffres 1 111 et des accents : é è à ù ç.",
                 {9, 12, GRIS, Alignement::droite, false}});
  d.ajouter(Paragraphe{"Signes ✓ ⚠ ● — مرحبا — <u>souligné</u> puis la suite", {}});
  Tableau t;
  t.largeurs_mm = {30, 60, 40, 30};
  t.grille = true;
  t.lignes_entete = 1;
  t.centrer_verticalement = true;
  LigneTableau tete{{cellule("CODE", style_cellule(8, Alignement::gauche, true, BLANC)),
                     cellule("LIBELLÉ", style_cellule(8, Alignement::centre, true, BLANC)),
                     cellule("MONTANT", style_cellule(8, Alignement::droite, true, BLANC)),
                     cellule("NOTE", style_cellule(8, Alignement::gauche, true, BLANC))},
                    TEAL};
  t.lignes.push_back(std::move(tete));
  for (int i = 0; i < 70; ++i) {
    LigneTableau r{
        {cellule("C" + std::to_string(i), style_cellule(8)),
         cellule(i % 9 == 4 ? "<b>Awa</b> <span foreground=\"#0f8b8d\">n° " + std::to_string(i) + "</span>"
                            : "Libellé " + std::to_string(i % 5) +
                                  (i % 11 ? "" : " assez long pour passer à la ligne dans sa colonne"),
                 style_cellule(8, i % 3 ? Alignement::gauche : Alignement::centre)),
         cellule(pdf::fmt(1000.0 * (i % 4) + i), style_cellule(8, Alignement::droite, i % 10 == 0)),
         cellule(i % 2 ? "—" : "ok", style_cellule(8))}};
    if (i % 13 == 0) r.cellules[1].fond = AMBER;
    if (i == 20) r.regle_gauche = TEAL;
    if (i == 21) r.regle_dessous = Trait{NAVY, 1};
    if (i == 22) r.cellules[2].ligne_dessus = NOIR;
    if (i == 30) {
      Dessin pastille{20, 12, {}};
      pastille.formes.push_back(Disque{10, 6, 6, TEAL, std::nullopt});
      pastille.formes.push_back(Glyphe{"Z", 10, 9, 8, true, BLANC});
      r.cellules[1].contenu = pastille;
    }
    if (i == 31)
      r.cellules[2] = cellule_pile(
          {Paragraphe{"dans une pile", style_cellule(7)},
           Tableau{.largeurs_mm = {15, 15},
                   .lignes = {{{cellule("a", style_cellule(7)), cellule("b", style_cellule(7))}}}}});
    t.lignes.push_back(std::move(r));
  }
  d.ajouter(std::move(t));
  comme_par_pango(d, 2, 100);
}

// A table long enough for its rows to be laid out ahead on other threads while it is drawn: the
// very file pango's renderer gave, one text at a time on one thread, whatever its cells hold
// (texts met once or again, in a column whose style or width changes, markup, a sign from the
// second font, wrapped lines, a coloured cell, a drawing or a pile), and the same file as when a
// measuring pass has laid every row out first. A bad markup far down still stops the file.
TEST(RenduPdf, TableauLongMisEnFormeDAvanceCommeParPango) {
  auto document = [](int lignes, int mal_forme) {
    Document d;
    d.largeur_mm = 297;
    d.hauteur_mm = 210;
    d.ajouter(Paragraphe{"<b>Contrôle</b>", {12, 15, NAVY, Alignement::centre, false}});
    Tableau t;
    t.largeurs_mm = {20, 60, 30, 30, 25, 40};
    t.grille = true;
    t.lignes_entete = 1;
    t.centrer_verticalement = true;
    LigneTableau tete;
    for (const char* titre : {"Matricule", "Employé", "Brut (A)", "Brut (B)", "Écart", "Statut"})
      tete.cellules.push_back(cellule(titre, style_cellule(7, Alignement::gauche, true, BLANC)));
    tete.fond = TEAL;
    t.lignes.push_back(std::move(tete));
    for (int i = 0; i < lignes; ++i) {
      const double brut = 100000.0 + 2500.0 * (i % 37);
      LigneTableau r{
          {cellule(std::to_string(100000 + i), style_cellule(7)),
           cellule(i % 29 == 3 ? "<b>Awa</b> " + echapper("& Fils n° ") + std::to_string(i)
                   : i % 41 == 7
                       ? "Employé " + std::to_string(i) + " au nom assez long pour passer à la ligne"
                       : "Employé " + std::to_string(i) + " Coulibaly",
                   style_cellule(i % 97 == 5 ? 8 : 7)),
           cellule(pdf::fmt(brut), style_cellule(7, Alignement::droite)),
           cellule(pdf::fmt(i % 10 ? brut : brut + 5000), style_cellule(7, Alignement::droite, i % 50 == 0)),
           cellule(i % 10 ? "0" : "5 000", style_cellule(7, Alignement::droite)),
           cellule(i % 53 == 9 ? "Validé ✓"
                   : i % 4     ? "Marié(e)"
                               : "Célibataire",
                   style_cellule(7))}};
      if (i % 50 == 7) r.cellules[5].fond = AMBER;
      if (i == mal_forme) r.cellules[1] = cellule("Ets Traoré & Fils", style_cellule(7));
      if (i == 400) {
        Dessin pastille{20, 12, {}};
        pastille.formes.push_back(Disque{10, 6, 6, TEAL, std::nullopt});
        r.cellules[4].contenu = pastille;
      }
      if (i == 800) r.cellules[5] = cellule_pile({Paragraphe{"dans une pile", style_cellule(7)}});
      t.lignes.push_back(std::move(r));
    }
    d.ajouter(std::move(t));
    d.ajouter(Paragraphe{"fin", {}});
    return d;
  };
  comme_par_pango(document(1500, -1), 20, 1000);
  EXPECT_THROW(rendre(document(1500, 1200)), std::runtime_error);
}

// The plain one-line texts of a long table are shaped without pango's layout: the very file
// pango's renderer gives, whatever the text (pairs the font kerns, ligatures, accents, spaces
// that do not break, signs of the second font, a combining accent, spaces
// at an end, a soft hyphen), its alignment, its weight, and however near its width it comes (a
// narrow column whose texts grow by a letter a row until they wrap).
TEST(RenduPdf, TextesSimplesFaconnesCommeParPango) {
  const std::vector<std::string> textes{"AVA To Wa Ty",
                                        "Officiel fluide",
                                        "Éléonore Ségou",
                                        "1\u00a0234\u00a0567",
                                        "1\u202f234",
                                        "−5 000",
                                        "12 €",
                                        "l’écart",
                                        "Œuvre ß ø",
                                        "100045",
                                        "—",
                                        "(A) [B] {C}",
                                        " devant",
                                        "derrière ",
                                        "deux  espaces",
                                        "coupure\u00adpossible",
                                        "Validé ✓",
                                        "e\u0301te",
                                        "x",
                                        "A/B-C_D.E,F;G:H!I?J",
                                        "«\u00a0cité\u00a0»",
                                        "Ω ≠ ∑"};
  Document d;
  Tableau t;
  t.largeurs_mm = {45, 45, 45, 14, 40};
  t.grille = true;
  t.lignes_entete = 1;
  LigneTableau tete;
  for (const char* titre : {"Gauche", "Centre", "Droite", "Étroite", "Gras"})
    tete.cellules.push_back(cellule(titre, style_cellule(7, Alignement::gauche, true, BLANC)));
  tete.fond = TEAL;
  t.lignes.push_back(std::move(tete));
  for (int i = 0; i < 700; ++i) {
    const std::string& texte = textes[i % textes.size()];
    const std::string etroit(1 + i % 12, i % 24 < 12 ? 'W' : 'i');
    const double taille = 6.0 + (i / 50) % 4;
    t.lignes.push_back(
        {{cellule(texte, style_cellule(taille)), cellule(texte, style_cellule(taille, Alignement::centre)),
          cellule(pdf::fmt(1234.5 * i) + (i % 3 ? "" : " " + texte),
                  style_cellule(taille, Alignement::droite)),
          cellule(etroit, style_cellule(7, i % 2 ? Alignement::droite : Alignement::centre)),
          cellule(texte, style_cellule(7, Alignement::droite, true))}});
  }
  d.ajouter(std::move(t));
  comme_par_pango(d, 10, 1000);
}

TEST(BoucleUnePage, DocumentsMesuresAvantDEtreDessines) {
  struct Cas {
    int lignes;
    double echelle_retenue;
  };
  for (const auto& c : {Cas{5, 1.0}, Cas{40, 0.9}, Cas{400, 0.42}}) {
    SCOPED_TRACE(c.lignes);
    std::vector<double> demandees;
    std::string pdf = ajuster_une_page([&](double e) {
      demandees.push_back(e);
      return document_de(c.lignes, e);
    });
    // The same choice as rendering each attempt and reading its pages back.
    std::vector<double> par_fichier;
    std::string attendu = ajuster_une_page([&](double e) {
      par_fichier.push_back(e);
      return rendre(document_de(c.lignes, e));
    });
    EXPECT_EQ(demandees, par_fichier);
    EXPECT_EQ(demandees.back(), c.echelle_retenue);
    EXPECT_EQ(compter_pages(pdf), compter_pages(attendu));
    PdfLu lu(pdf, "mesure_" + std::to_string(c.lignes));
    PdfLu lu_attendu(attendu, "mesure_attendu_" + std::to_string(c.lignes));
    EXPECT_EQ(lu.texte(), lu_attendu.texte());
  }
}

TEST(RenduPdf, TexteEchappeTableauSurDeuxPagesEtPoliceIncorporee) {
  Document d;
  d.titre = "Essai - Awa & Fils";
  d.ajouter(Paragraphe{"<b>" + echapper("Ets Traoré & Fils <SARL>") + "</b>\nseconde ligne", {}});
  Tableau t;
  t.largeurs_mm = {130, 50};
  t.grille = true;
  t.lignes_entete = 1;
  t.lignes.push_back({{cellule("EN-TETE", style_cellule(9, Alignement::gauche, true, BLANC)),
                       cellule("MONTANT", style_cellule(9, Alignement::droite, true, BLANC))},
                      TEAL});
  for (int i = 1; i <= 80; ++i) {
    LigneTableau r{{cellule("Ligne " + std::to_string(i), style_cellule(9)),
                    cellule(pdf::fmt(i * 1000.0), style_cellule(9, Alignement::droite))}};
    if (i == 3) r.regle_gauche = AMBER;
    t.lignes.push_back(std::move(r));
  }
  d.ajouter(std::move(t));
  auto octets = rendre(d);
  EXPECT_EQ(octets.rfind("%PDF-", 0), 0u);

  PdfLu lu(octets);
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_tableau_deux_pages"));
  int pages = lu.pages();
  EXPECT_GE(pages, 2);
  EXPECT_EQ(compter_pages(octets), pages);
  EXPECT_EQ(lu.titre(), "Essai - Awa & Fils");
  auto texte = lu.texte();
  EXPECT_NE(texte.find("Ets Traoré & Fils <SARL>"), std::string::npos) << texte;
  EXPECT_NE(texte.find("seconde ligne"), std::string::npos);
  EXPECT_EQ(nombre(texte, "EN-TETE"), pages) << "the header row starts every page";
  EXPECT_NE(texte.find("Ligne 80"), std::string::npos);
  EXPECT_NE(texte.find("80 000"), std::string::npos);
  auto polices = lu.polices();
  EXPECT_NE(polices.find("LiberationSans-Bold"), std::string::npos) << polices;
  EXPECT_NE(polices.find("LiberationSans"), std::string::npos);
  EXPECT_EQ(polices.find(" no  "), std::string::npos) << "every font embedded:\n" << polices;
}

// A JPEG goes into the file as it is, without its pixels: drawn all the same where its pixels
// would be, and as large, its width and height kept in its box, like the same picture as a PNG.
TEST(RenduPdf, JpegDessineALaPlaceDeSesPixels) {
  constexpr int L = 60, H = 30;  // twice as wide as high: 40 x 20 mm in a 40 mm box
  const std::string noir(static_cast<std::size_t>(L) * H * 3, '\0');
  auto ecrire = [](void* c, void* data, int n) {
    static_cast<std::string*>(c)->append(static_cast<char*>(data), n);
  };
  std::string jpeg, png;
  stbi_write_jpg_to_func(ecrire, &jpeg, L, H, 3, noir.data(), 95);
  stbi_write_png_to_func(ecrire, &png, L, H, 3, noir.data(), L * 3);
  auto point = [](double mm) { return mm * 72.0 / 25.4; };
  for (const auto& [nom, octets] : {std::pair{"jpeg", jpeg}, std::pair{"png", png}}) {
    SCOPED_TRACE(nom);
    Document d;
    d.marges(20);
    d.ajouter(Image{octets, 40});
    PdfLu lu(rendre(d), std::string("pdf_image_") + nom);
    EXPECT_NE(lu.images().find(nom == std::string("jpeg") ? "jpeg" : "image"), std::string::npos)
        << lu.images();
    const auto g = lu.gris();
    for (auto [x, y] : {std::pair{40.0, 40.0}, {21.5, 40.0}, {58.5, 40.0}, {40.0, 31.5}, {40.0, 48.5}})
      EXPECT_LT(g.at(point(x), point(y)), 60) << "black at " << x << ", " << y << " mm";
    for (auto [x, y] : {std::pair{40.0, 27.0}, {40.0, 53.0}, {17.0, 40.0}, {63.0, 40.0}})
      EXPECT_GT(g.at(point(x), point(y)), 200) << "white at " << x << ", " << y << " mm";
  }
}

// Past its first pages, a long document's pages are written by several threads, each on a file
// of its own, and the files joined: the same pages as the document drawn whole on one surface
// (the same text, the same pixels, the same pictures), whatever the shared pages hold (a header
// repeated, coloured and bold cells, a sign of the second font, wrapped texts, a pile, a
// drawing, a round photo in a cell, a JPEG and a PNG picture after the table), and however few
// pages are left to share (fewer than the writers: no blank page joins). The same document
// drawn twice gives the same file.
TEST(RenduPdf, PagesPartageesJointesCommeDessineesDUnSeulTenant) {
  constexpr int L = 48, H = 48;
  std::string pixels(static_cast<std::size_t>(L) * H * 3, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7) % 251);
  auto ecrire = [](void* c, void* data, int n) {
    static_cast<std::string*>(c)->append(static_cast<char*>(data), n);
  };
  std::string jpeg;
  stbi_write_jpg_to_func(ecrire, &jpeg, L, H, 3, pixels.data(), 90);
  auto document = [&](int lignes) {
    Document d;
    d.ajouter(Paragraphe{"<b>Contrôle</b> des pages", {12, 15, NAVY, Alignement::centre, false}});
    Tableau t;
    t.largeurs_mm = {25, 70, 35, 50};
    t.grille = true;
    t.lignes_entete = 1;
    LigneTableau tete;
    for (const char* titre : {"Code", "Employé", "Montant", "Statut"})
      tete.cellules.push_back(cellule(titre, style_cellule(7, Alignement::gauche, true, BLANC)));
    tete.fond = TEAL;
    t.lignes.push_back(std::move(tete));
    for (int i = 0; i < lignes; ++i) {
      LigneTableau r{
          {cellule(std::to_string(100000 + i), style_cellule(7)),
           cellule(i % 41 == 7 ? "Employé " + std::to_string(i) + " au nom assez long pour passer à la ligne"
                               : "Employé " + std::to_string(i) + " Traoré",
                   style_cellule(7, Alignement::gauche, i % 50 == 0)),
           cellule(pdf::fmt(1000.0 * (i % 37)), style_cellule(7, Alignement::droite)),
           cellule(i % 53 == 9 ? "Validé ✓"
                   : i % 4     ? "Marié(e)"
                               : "Célibataire",
                   style_cellule(7))}};
      if (i % 13 == 0) r.cellules[3].fond = AMBER;
      if (i == 1800) r.cellules[3] = cellule_pile({Paragraphe{"dans une pile", style_cellule(7)}});
      if (i == 1900) r.cellules[3].contenu = Dessin{14, 14, {Portrait{7, 7, 7, jpeg}}};
      if (i == 2000) r.cellules[3].contenu = Dessin{20, 12, {Disque{10, 6, 6, TEAL, std::nullopt}}};
      t.lignes.push_back(std::move(r));
    }
    d.ajouter(std::move(t));
    d.ajouter(Image{jpeg, 30});
    d.ajouter(Image{PNG_4X4, 20});
    d.ajouter(Paragraphe{"Fin du document.", {}});
    return d;
  };

  const Document d = document(2500);
  const std::string partage = rendre(d), un_seul = rendre_d_un_seul_tenant(d);
  // Not the same file: its pages were written apart and joined (each file has its own fonts).
  EXPECT_TRUE(sans_date(partage) != sans_date(un_seul)) << "drawn whole on one surface";
  PdfLu lu(partage, "pdf_pages_partagees"), seul(un_seul, "pdf_un_seul_tenant");
  ASSERT_GT(seul.pages(), 40);
  EXPECT_EQ(lu.pages(), seul.pages());
  EXPECT_TRUE(lu.texte() == seul.texte());
  const auto images = lu.images();
  EXPECT_EQ(nombre(images, "jpeg"), nombre(seul.images(), "jpeg")) << images;
  EXPECT_EQ(nombre(images, "jpeg"), 2) << images;
  const auto pages = lu.pages_en_gris(30), attendues = seul.pages_en_gris(30);
  ASSERT_EQ(pages.size(), attendues.size());
  for (std::size_t p = 0; p < pages.size(); ++p) EXPECT_TRUE(pages[p] == attendues[p]) << "page " << p + 1;
  EXPECT_EQ(sans_date(rendre(d)), sans_date(partage));

  // One, two and three pages past the first 24.
  const double lignes_par_page = 2500.0 / seul.pages();
  std::set<int> vues;
  for (double n = 23.5 * lignes_par_page; vues.size() < 3 && n < 2500; n += lignes_par_page / 2) {
    const Document court = document(static_cast<int>(n));
    const std::string attendu = rendre_d_un_seul_tenant(court);
    const int pages_court = compter_pages(attendu);
    if (pages_court < 25 || vues.count(pages_court)) continue;
    vues.insert(pages_court);
    SCOPED_TRACE(std::to_string(pages_court) + " pages");
    PdfLu a(rendre(court)), b(attendu);
    EXPECT_EQ(a.pages(), pages_court);
    EXPECT_TRUE(a.texte() == b.texte());
  }
  EXPECT_EQ(vues, (std::set<int>{25, 26, 27}));
}

// The joining takes only the form it knows: a file it cannot rewrite without losing something
// (a catalogue naming more than its pages, a file cut short, fewer pages than asked for) is
// refused, and the document is then drawn whole on one surface.
TEST(RenduPdf, JointureRefuseCeQuElleNeConnaitPas) {
  Document d;
  d.ajouter(Paragraphe{"Une page.", {}});
  const std::string une = rendre(d);
  const std::string jointe = moteur::joindre({&une, &une}, 0);
  EXPECT_EQ(compter_pages(jointe), 2);
  EXPECT_EQ(nombre(PdfLu(jointe).texte(), "Une page."), 2);
  const std::string plan = [&] {
    std::string f = une;
    return f.insert(f.find("/Type /Catalog") + 14, " /Outlines 1 0 R");
  }();
  const std::string coupe = une.substr(0, une.size() / 2);
  for (const auto& [cas, fichier, en_tete] :
       {std::tuple{"outlines", &plan, 1}, std::tuple{"cut short", &coupe, 1},
        std::tuple{"pages asked for", &une, 2}}) {
    SCOPED_TRACE(cas);
    EXPECT_THROW(moteur::joindre({fichier}, en_tete), std::runtime_error);
  }
}

TEST(RenduPdf, MarkupMalFormeOuImageIllisibleEchouent) {
  Document d;
  d.ajouter(Paragraphe{"Ets Traoré & Fils", {}});
  EXPECT_THROW(rendre(d), std::runtime_error);
  Document img;
  img.ajouter(Image{std::string("pas une image"), 20});
  EXPECT_THROW(rendre(img), std::runtime_error);
}

TEST(RenduPdf, SansLesPolicesLiberationLeRenduEchoue) {
  // Documents drawn before kept their font maps: the next one must still see the missing folder.
  ::setenv("SOLVENAR_POLICES_PDF", "/nulle-part/polices", 1);
  bool refuse = false;
  std::thread([&] {
    Document d;
    d.ajouter(Paragraphe{"texte", {}});
    try {
      rendre(d);
    } catch (const std::runtime_error& e) {
      refuse = std::string(e.what()).find("police") != std::string::npos;
    }
  }).join();
  ::unsetenv("SOLVENAR_POLICES_PDF");
  EXPECT_TRUE(refuse);
}

TEST(RenduPdf, SignesHorsLiberationEnDejaVuIncorporee) {
  Document d;
  d.titre = "Signes";
  d.ajouter(Paragraphe{"Payé ✓ alerte ⚠ puce ● <b>gras ✓</b> A&lt;B", {}});
  PdfLu lu(rendre(d));
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_signes"));
  auto texte = lu.texte();
  for (const char* attendu : {"Payé", "✓", "⚠", "●", "gras", "A<B"}) {
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  }
  auto polices = lu.polices();
  EXPECT_NE(polices.find("DejaVuSans"), std::string::npos) << polices;
  EXPECT_NE(polices.find("DejaVuSans-Bold"), std::string::npos) << polices;
  EXPECT_NE(polices.find("LiberationSans"), std::string::npos) << polices;
  EXPECT_EQ(polices.find(" no  "), std::string::npos) << "every font embedded:\n" << polices;
}

TEST(RenduPdf, SansDejaVuLeRenduEchoue) {
  ::setenv("SOLVENAR_POLICES_SIGNES_PDF", "/nulle-part/polices", 1);
  std::string message;
  std::thread([&] {
    Document d;
    d.ajouter(Paragraphe{"✓", {}});
    try {
      rendre(d);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
  }).join();
  ::unsetenv("SOLVENAR_POLICES_SIGNES_PDF");
  EXPECT_NE(message.find("DejaVuSans.ttf"), std::string::npos) << message;
}

// Pixels read back at 72 dpi: the corner of a rounded frame and of a round portrait stay white,
// their middle is painted; square ones paint the corner too.
TEST(RenduPdf, CadreArrondiEtPortraitCirculaire) {
  constexpr double X_CADRE = 55 * PT_PAR_MM, HAUT = 15 * PT_PAR_MM;  // 100 mm centred in 180 mm
  struct Cas {
    const char* nom;
    double rayon_pt;
    bool circulaire;
    bool coins_blancs;
  };
  const Cas cas[] = {
      {"arrondis", 20, true, true},
      {"carres", 0, false, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Document d;
    Tableau t;
    t.largeurs_mm = {100};
    t.lignes.push_back({{cellule("carte", StyleParagraphe{9, 60, BLANC})}});
    t.fond_cadre = NOIR;
    t.bordure_cadre = NOIR;
    t.rayon_pt = c.rayon_pt;
    d.ajouter(std::move(t));
    d.ajouter(Espace{10});
    Image portrait{PNG_4X4, 40};
    portrait.circulaire = c.circulaire;
    d.ajouter(portrait);
    PdfLu lu(rendre(d));
    EXPECT_TRUE(lu.rendu_sans_erreur(std::string("pdf_cadre_") + c.nom));
    auto g = lu.gris();
    ASSERT_GT(g.largeur, 0);
    constexpr double H_CADRE = 3 + 60 + 3;
    EXPECT_LT(g.at(X_CADRE + 2, HAUT + H_CADRE / 2), 60) << "frame painted along its edge";
    EXPECT_LT(g.at(X_CADRE + 50, HAUT + H_CADRE / 2), 60);
    int coin_cadre = g.at(X_CADRE + 1.5, HAUT + 1.5);
    double x_img = 15 * PT_PAR_MM, y_img = HAUT + H_CADRE + 10 * PT_PAR_MM, cote = 40 * PT_PAR_MM;
    EXPECT_LT(g.at(x_img + cote / 2, y_img + cote / 2), 200) << "portrait painted in its middle";
    int coin_image = g.at(x_img + 3, y_img + 3);
    if (c.coins_blancs) {
      EXPECT_GT(coin_cadre, 240);
      EXPECT_GT(coin_image, 240);
    } else {
      EXPECT_LT(coin_cadre, 60);
      EXPECT_LT(coin_image, 200);
    }
  }
}

// A quarter wedge from twelve o'clock runs clockwise (top right painted, top left not); a glyph
// is centred on its disc and reads back as text; a drawing in a table cell sits in the cell.
TEST(RenduPdf, DessinsVectoriels) {
  constexpr double X = 15 * PT_PAR_MM, Y = 15 * PT_PAR_MM;
  Document d;
  Dessin quart{100, 100, {}};
  quart.formes.push_back(Secteur{50, 50, 50, 0, 90, NOIR, Trait{BLANC, 1}});
  quart.formes.push_back(Disque{50, 50, 10, BLANC, std::nullopt});
  d.ajouter(quart);
  Tableau t;
  t.largeurs_mm = {60, 60};
  t.marge_gauche_pt = 0;
  Dessin pastille{60, 60, {}};
  pastille.formes.push_back(Disque{30, 30, 30, NOIR, std::nullopt});
  pastille.formes.push_back(Glyphe{"Z", 30, 30 + 0.15 * 60, 0.42 * 60, true, BLANC});
  pastille.formes.push_back(Rectangle{0, 0, 60, 60, 0, std::nullopt, Trait{NOIR, 1}});
  pastille.formes.push_back(Segment{0, 59, 60, 59, Trait{NOIR, 2}});
  Cellule c;
  c.contenu = pastille;
  t.lignes.push_back({{c, cellule("à côté", style_cellule(9))}});
  d.ajouter(std::move(t));
  PdfLu lu(rendre(d));
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_dessins"));
  auto g = lu.gris();
  ASSERT_GT(g.largeur, 0);
  EXPECT_LT(g.at(X + 75, Y + 25), 60) << "top right quarter";
  EXPECT_GT(g.at(X + 25, Y + 25), 240) << "top left stays white";
  EXPECT_GT(g.at(X + 75, Y + 75), 240) << "bottom right stays white";
  EXPECT_GT(g.at(X + 52, Y + 48), 240) << "the white disc covers the centre";
  // The table is centred in the 180 mm width: 120 mm of cells from 45 mm.
  double xc = 45 * PT_PAR_MM, yc = Y + 100 + 3;
  EXPECT_LT(g.at(xc + 10, yc + 30), 60) << "disc in its cell";
  int gauche = 0, droite = 0;  // white pixels of the glyph each side of the disc's centre
  for (int dy = -15; dy < 15; ++dy) {
    for (int dx = -15; dx < 15; ++dx) {
      if (g.at(xc + 30 + dx, yc + 30 + dy) > 200) ++(dx < 0 ? gauche : droite);
    }
  }
  EXPECT_GT(gauche, 10);
  EXPECT_NEAR(gauche, droite, 0.4 * std::max(gauche, droite)) << "glyph centred on its disc";
  auto texte = lu.texte();
  EXPECT_NE(texte.find("Z"), std::string::npos) << texte;
  EXPECT_NE(texte.find("à côté"), std::string::npos) << texte;
}

TEST(SqueletteUnePage, LogoEtAdresse) {
  auto fichier = std::filesystem::temp_directory_path() / ("logo-" + std::to_string(::getpid()) + ".png");
  std::ofstream(fichier, std::ios::binary) << PNG_4X4;
  Organisation avec_adresse;
  avec_adresse.adresse = "Rue 12 & Porte 4, Bamako";
  Organisation sans_adresse;
  struct Cas {
    const char* nom;
    std::variant<std::string, std::filesystem::path> logo;
    const Organisation* organisation;
    bool image, adresse;
  };
  const Cas cas[] = {
      {"octets", PNG_4X4, &avec_adresse, true, true},
      {"fichier", fichier, &sans_adresse, true, false},
      {"fichier absent", std::filesystem::path("/nulle-part/logo.png"), nullptr, false, false},
      {"vide", std::string(), nullptr, false, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    EnteteUnePage e{"Ets Kanté & Fils", c.logo, c.organisation, "Essai - X", "Reçu pour essai"};
    auto d = squelette_une_page(Mesures{0.42}, e);
    EXPECT_NEAR(d.marge_gauche_mm, 6.3, 1e-9);
    PdfLu lu(rendre(d));
    EXPECT_TRUE(lu.rendu_sans_erreur());
    auto texte = lu.texte();
    EXPECT_NE(texte.find("Ets Kanté & Fils"), std::string::npos) << texte;
    EXPECT_NE(texte.find("REÇU POUR ESSAI"), std::string::npos) << texte;
    EXPECT_EQ(texte.find("Bamako") != std::string::npos, c.adresse);
    EXPECT_EQ(lu.images().find("image") != std::string::npos && nombre(lu.images(), "\n") > 2, c.image)
        << lu.images();
  }
  std::filesystem::remove(fichier);
}

// A buffer deflated as the rest of the process asks zlib: its default level, or the one given.
std::string deflate_zlib(const std::string& octets, std::optional<int> niveau) {
  z_stream z{};
  const int ouvert = niveau ? deflateInit2(&z, *niveau, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY)
                            : deflateInit(&z, Z_DEFAULT_COMPRESSION);
  if (ouvert != Z_OK) return "deflateInit: " + std::to_string(ouvert);
  std::string sortie(deflateBound(&z, octets.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(octets.data()));
  z.avail_in = static_cast<uInt>(octets.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = static_cast<uInt>(sortie.size());
  deflate(&z, Z_FINISH);
  sortie.resize(z.total_out);
  deflateEnd(&z);
  return sortie;
}

// The PDF layer deflates its pages at a level of its own: any other deflate of the process keeps
// zlib's default, after a document drawn or failed on this thread, and while another thread draws
// a long table.
TEST(RenduPdf, LesAutresCompressionsGardentLeNiveauParDefaut) {
  std::string texte;
  for (int i = 0; i < 4000; ++i)
    texte +=
        "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>" + std::to_string(i % 37) + "</v></c></row>";
  const std::string attendu = deflate_zlib(texte, 6);
  ASSERT_NE(attendu, deflate_zlib(texte, 2)) << "the levels must give different bytes here";
  EXPECT_EQ(deflate_zlib(texte, std::nullopt), attendu);

  Document long_tableau;
  Tableau t;
  t.largeurs_mm = {40, 60};
  t.grille = true;
  for (int i = 0; i < 1200; ++i)
    t.lignes.push_back({{cellule("Ligne " + std::to_string(i), style_cellule(8)),
                         cellule(std::to_string(1000 * i), style_cellule(8, Alignement::droite))}});
  long_tableau.ajouter(std::move(t));
  EXPECT_GT(compter_pages(rendre(long_tableau)), 1);
  EXPECT_EQ(deflate_zlib(texte, std::nullopt), attendu) << "after a document drawn here";
  Document illisible;
  illisible.ajouter(Image{std::string("pas une image"), 20});
  EXPECT_THROW(rendre(illisible), std::runtime_error);
  EXPECT_EQ(deflate_zlib(texte, std::nullopt), attendu) << "after a document failed here";

  std::atomic<bool> fini{false};
  std::thread dessin([&] {
    rendre(long_tableau);
    fini = true;
  });
  bool pareil = true;
  do pareil = deflate_zlib(texte, std::nullopt) == attendu;
  while (pareil && !fini);
  dessin.join();
  EXPECT_TRUE(pareil) << "while another thread draws";
}

}  // namespace mise_en_page_test

// Narrow columns under long headings, as on the statements: a heading wraps between its
// words or gets smaller, never cut inside a word; a body cell still wraps as it must.
TEST(RenduPdf, EnteteDeColonneJamaisCoupeeDansUnMot) {
  struct Colonne {
    const char* entete;
    double largeur_mm;
  };
  const Colonne colonnes[] = {{"N°", 8},
                              {"Nombre d'enfants", 14},
                              {"Observation", 15},
                              {"Rémunération imposable", 18},
                              {"Matricule", 40}};
  Tableau t;
  t.grille = true;
  t.lignes_entete = 1;
  LigneTableau entete, corps;
  for (auto& c : colonnes) {
    t.largeurs_mm.push_back(c.largeur_mm);
    entete.cellules.push_back(cellule(c.entete, style_cellule(8, Alignement::centre, true)));
    corps.cellules.push_back(cellule("ABCDEFGHIJKLMNOPQRSTUVWXYZ", style_cellule(8)));
  }
  t.lignes.push_back(std::move(entete));
  t.lignes.push_back(std::move(corps));
  Document d;
  d.ajouter(std::move(t));
  PdfLu lu(rendre(d));
  ASSERT_TRUE(lu.rendu_sans_erreur("pdf_entetes_etroites"));
  // pdftotext puts each line of a cell on its own line: a word cut in two would be missing.
  const std::string mots = executer("pdftotext -raw '" + lu.chemin().string() + "' -").texte;
  for (const char* mot : {"enfants", "Observation", "Rémunération", "imposable", "Matricule"})
    EXPECT_NE(mots.find(mot), std::string::npos) << mot << " whole in:\n" << mots;
  EXPECT_EQ(mots.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos)
      << "the body cell wraps inside its word";
}
