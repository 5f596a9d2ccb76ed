// The platform documents' frame read back as a reader would (pdftotext, pdfinfo, pdftoppm): the
// header title with its number, the address line, the identification grid, the line table, the
// approval chain with its labels and dashes, the footer's module word, the metadata title, the
// measures of an attempt and the scale a long document comes out at.
#include "pdf/cadre_plateforme.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::pdf;
using namespace solvenar::test;

namespace cadre_plateforme_test {

// Gives midnight at the start of the day, so a case that needs a later hour adds it itself, as the
// 23 hours put on 31 December further down. The date's parts are not checked here.
Horodatage le(int a, unsigned m, unsigned j) {
  return std::chrono::sys_days{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}

// A stock issue request of `n` lines, its chain of three steps.
DocumentPlateforme demande(int n, const Organisation* org) {
  DocumentPlateforme d;
  d.organisation_nom = "Ets Kanté & Fils";
  // This path names no file on purpose: the tests that render the request also check that an
  // absent logo does not stop the document.
  d.logo = std::filesystem::path("/nulle-part/logo.png");
  // Only the pointer is handed over, so each test declares its Organisation before the document
  // and keeps it alive until the PDF is built.
  d.organisation = org;
  d.titre = "Demande de sortie de stock";
  d.numero = "DSS-2026-0007";
  d.titre_metadonnees = "Demande de sortie de stock - DSS-2026-0007";
  d.module = "Stocks";
  // Three pairs at two pairs a row give two grid rows, the second half filled. The angle brackets
  // in the first value must reach the page as text, not be taken for markup.
  d.grille = {{"Demandeur", "Awa <Traoré>"},
              {"Date", date_pdf(std::optional<Date>(Date{std::chrono::year{2026} / 9 / 5}))},
              {"Magasin", "Central"}};
  d.sections.push_back(TitreSection{"Articles demandés"});
  // The third member marks a column as right-aligned; a column without it stays on the left. The
  // second brace is the list of rows, filled below.
  TableLignes t{{{"Article", 90}, {"Quantité", 30, true}, {"Valeur", 40, true}}, {}};
  // Quantity and value grow with the row number, so each row can be recognised: row 5 gives 5 *
  // 2.5 = "12.50" and 5 * 1250 = "6 250", the text the first test looks for.
  for (int i = 1; i <= n; ++i)
    t.lignes.push_back({"Ramette A4 n°" + std::to_string(i), quantite_pdf(i * 2.5), pdf::fmt(i * 1250.0)});
  d.sections.push_back(std::move(t));
  d.sections.push_back(TitreSection{"Commentaire"});
  d.sections.push_back(TexteSection{"Pour l'atelier & la formation"});
  // One step for each way a status can come out: approved, rejected, a status with no label of its
  // own, and pending. A missing step name, an empty or missing decider and a missing date must
  // each print as "-", hence "- - annule -" for the third step.
  d.chaine = {{"Superviseur", "Moussa Diarra", "approuve", le(2026, 9, 5)},
              {"Contrôle", "Fanta Keïta", "rejete", le(2026, 9, 6)},
              {std::nullopt, "", "annule", std::nullopt},
              {"Validation finale", std::nullopt, "en_attente", std::nullopt}};
  return d;
}

TEST(CadrePlateforme, DemandeSurUnePageLueCommeUnLecteur) {
  Organisation org;
  org.adresse = "Hamdallaye ACI 2000, Bamako";
  // Starts at a value that is no scale, so the 1.0 expected below can only come from the call.
  double echelle = 0;
  PdfLu lu(pdf_document_plateforme(demande(5, &org), &echelle), "demande");
  EXPECT_TRUE(lu.rendu_sans_erreur("cadre_plateforme_demande"));
  EXPECT_EQ(echelle, 1.0);
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Demande de sortie de stock - DSS-2026-0007");
  const auto texte = lu.texte_aplati();
  // The expected strings run across neighbouring cells and blocks, so they check the reading order
  // as well as the words. The title is given in lower case and expected in capitals.
  for (const char* attendu : {
           "Ets Kanté & Fils DEMANDE DE SORTIE DE STOCK — DSS-2026-0007",
           "Hamdallaye ACI 2000, Bamako",
           "Demandeur Awa <Traoré> Date 05/09/2026",
           "Magasin Central",
           "Articles demandés",
           "Article Quantité Valeur",
           "Ramette A4 n°5 12.50 6 250",
           "Commentaire Pour l'atelier & la formation",
           "Chaîne d'approbation ÉTAPE DÉCIDEUR STATUT DATE",
           "Superviseur Moussa Diarra Approuvé 05/09/2026",
           "Contrôle Fanta Keïta Rejeté 06/09/2026",
           "- - annule -",
           "Validation finale - En attente -",
           "Document généré automatiquement par Solvenar - module Stocks.",
       }) {
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  }
}

TEST(CadrePlateforme, VariantesDuCadre) {
  struct Cas {
    const char* nom;
    bool adresse;
    bool chaine;
    bool validation;
    std::string numero;
    std::vector<const char*> presents, absents;
  };
  // Each case changes one thing in the same request. The two chain headings are checked against
  // each other: where one is present the other must be absent. Without a number the long dash must
  // go too; the chain's own placeholders are plain hyphens, so they cannot hide a dash left
  // behind.
  const Cas cas[] = {
      {"sans_adresse",
       false,
       true,
       false,
       "DSS-2026-0007",
       {"DEMANDE DE SORTIE DE STOCK — DSS-2026-0007"},
       {"Hamdallaye"}},
      {"sans_chaine",
       true,
       false,
       false,
       "DSS-2026-0007",
       {"Hamdallaye", "module Stocks."},
       {"Chaîne", "ÉTAPE", "DÉCIDEUR", "En attente"}},
      {"approbation", true, true, false, "DSS-2026-0007", {"Chaîne d'approbation"}, {"Chaîne de validation"}},
      {"validation",
       true,
       true,
       true,
       "INV-2026-0001",
       {"Chaîne de validation ÉTAPE"},
       {"Chaîne d'approbation"}},
      {"sans_numero", true, true, false, "", {"DEMANDE DE SORTIE DE STOCK Hamdallaye"}, {"—"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Organisation org;
    if (c.adresse) org.adresse = "Hamdallaye ACI 2000, Bamako";
    auto d = demande(3, &org);
    // Only the number in the header changes; the metadata title keeps the one set by the fixture.
    d.numero = c.numero;
    d.chaine_de_validation = c.validation;
    if (!c.chaine) d.chaine.clear();
    PdfLu lu(pdf_document_plateforme(d));
    EXPECT_TRUE(lu.rendu_sans_erreur(std::string("cadre_plateforme_") + c.nom));
    EXPECT_EQ(lu.pages(), 1);
    const auto texte = lu.texte_aplati();
    for (auto* p : c.presents) EXPECT_NE(texte.find(p), std::string::npos) << p << " in:\n" << texte;
    for (auto* a : c.absents) EXPECT_EQ(texte.find(a), std::string::npos) << a << " in:\n" << texte;
  }
  // With no address nothing stands in its place: the spacer follows the header directly.
  Organisation vide;
  // Looks at the blocks themselves rather than the rendered page, where a blank paragraph left in
  // place of the address would not show in the text.
  auto d = cadre_plateforme(demande(3, &vide), Mesures{1.0});
  ASSERT_GE(d.blocs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Tableau>(d.blocs[0]));
  EXPECT_TRUE(std::holds_alternative<Espace>(d.blocs[1]));
}

// The measures of one attempt follow the scale; column widths do not.
TEST(CadrePlateforme, MesuresDUneTentative) {
  struct Cas {
    double echelle, marge, sp6, sp8, fs8, fs85, pad3, pad4;
  };
  // Margins and spacers are multiplied by the scale, font sizes stop at 6 pt and paddings are
  // whole points. At 0.42: 6 mm becomes 2.52, 8 pt would be 3.36 and is raised to 6, a padding of
  // 3 gives 1.26, so 1, and a padding of 4 gives 1.68, so 2.
  const Cas cas[] = {
      {1.0, 15, 6, 8, 8, 8.5, 3, 4},
      {0.5, 7.5, 3, 4, 6, 6, 2, 2},
      {0.42, 6.3, 2.52, 3.36, 6, 6, 1, 2},
  };
  Organisation org;
  org.adresse = "Bamako";
  for (const auto& c : cas) {
    SCOPED_TRACE(c.echelle);
    Document d = cadre_plateforme(demande(2, &org), Mesures{c.echelle});
    EXPECT_NEAR(d.marge_haut_mm, c.marge, 1e-9);
    EXPECT_NEAR(d.marge_gauche_mm, c.marge, 1e-9);
    EXPECT_EQ(d.titre, "Demande de sortie de stock - DSS-2026-0007");
    // header, address, spacer, grid, spacer, heading, lines, spacer, heading, text, chain
    // heading, chain, spacer, footer
    ASSERT_EQ(d.blocs.size(), 14u);
    // Blocks are reached by position from here on. Adding or removing a section in the fixture
    // shifts these indices, and std::get throws when the block found is of another type.
    EXPECT_NEAR(std::get<Espace>(d.blocs[2]).mm, c.sp6, 1e-9);
    EXPECT_NEAR(std::get<Espace>(d.blocs[4]).mm, c.sp8, 1e-9);
    EXPECT_NEAR(std::get<Espace>(d.blocs[12]).mm, c.sp8, 1e-9);

    const auto& grille = std::get<Tableau>(d.blocs[3]);
    // The four widths add up to 180 mm at every scale tried.
    EXPECT_EQ(grille.largeurs_mm, (std::vector<double>{35, 55, 35, 55}));
    EXPECT_EQ(grille.marge_haut_pt, c.pad3);
    EXPECT_TRUE(grille.grille && grille.centrer_verticalement);
    ASSERT_EQ(grille.lignes.size(), 2u) << "two pairs a row";
    // In a pair the label cell has the grey background and the value cell beside it has none.
    EXPECT_EQ(grille.lignes[0].cellules[0].fond->r, LIGHTGREY.r);
    EXPECT_FALSE(grille.lignes[0].cellules[1].fond);
    EXPECT_EQ(std::get<Paragraphe>(grille.lignes[1].cellules[0].contenu).style.taille_pt, c.fs8);

    const auto& lignes = std::get<Tableau>(d.blocs[6]);
    EXPECT_EQ(lignes.largeurs_mm, (std::vector<double>{90, 30, 40}));
    EXPECT_EQ(lignes.marge_haut_pt, c.pad3);
    EXPECT_EQ(lignes.lignes_entete, 1);
    EXPECT_EQ(lignes.lignes[0].fond->b, NAVY.b);
    const auto& tete = std::get<Paragraphe>(lignes.lignes[0].cellules[0].contenu).style;
    EXPECT_TRUE(tete.gras);
    EXPECT_EQ(tete.couleur.r, BLANC.r);
    EXPECT_EQ(tete.taille_pt, c.fs8);
    EXPECT_EQ(std::get<Paragraphe>(lignes.lignes[1].cellules[0].contenu).style.alignement,
              Alignement::gauche);
    EXPECT_EQ(std::get<Paragraphe>(lignes.lignes[1].cellules[1].contenu).style.alignement,
              Alignement::droite);

    const auto& chaine = std::get<Tableau>(d.blocs[11]);
    EXPECT_EQ(chaine.largeurs_mm, (std::vector<double>{55, 55, 35, 35}));
    EXPECT_EQ(chaine.marge_haut_pt, c.pad4);
    EXPECT_TRUE(chaine.centrer_verticalement);
    EXPECT_EQ(chaine.lignes[0].fond->g, TEAL.g);
    EXPECT_EQ(std::get<Paragraphe>(chaine.lignes[1].cellules[0].contenu).style.taille_pt, c.fs85);
    // The footer follows the same 6 pt floor: 8 * 0.42 = 3.36 comes out at 6.
    EXPECT_EQ(std::get<Paragraphe>(d.blocs[13]).style.taille_pt, std::max(6.0, 8 * c.echelle));
  }
}

// A long request is built again smaller until it fits, and comes out at the smallest scale
// even when it still spans two pages.
TEST(CadrePlateforme, DocumentLongEnPlusPetit) {
  struct Cas {
    int lignes;
    double echelle;
    int pages;
  };
  // The row counts sit on both sides of what one page can hold: 60 rows still fit at 0.42, 75 do
  // not and keep that scale on two pages. They depend on the height of the whole fixture, so a
  // change to its sections or to the frame's measures can move them.
  const Cas cas[] = {{10, 1.0, 1}, {30, 0.9, 1}, {40, 0.8, 1}, {60, 0.42, 1}, {75, 0.42, 2}, {300, 0.42, 4}};
  Organisation org;
  org.adresse = "Bamako";
  for (const auto& c : cas) {
    SCOPED_TRACE(c.lignes);
    double echelle = 0;
    PdfLu lu(pdf_document_plateforme(demande(c.lignes, &org), &echelle));
    EXPECT_TRUE(lu.rendu_sans_erreur("cadre_plateforme_" + std::to_string(c.lignes) + "_lignes"));
    EXPECT_EQ(echelle, c.echelle);
    EXPECT_EQ(lu.pages(), c.pages);
    const auto texte = lu.texte_aplati();
    // The last row and, after the table, the last step of the chain must both be there: nothing is
    // cut off to make the document fit.
    EXPECT_NE(texte.find("Ramette A4 n°" + std::to_string(c.lignes)), std::string::npos);
    EXPECT_NE(texte.find("Validation finale - En attente -"), std::string::npos);
  }
}

TEST(CadrePlateforme, FormatsDesValeurs) {
  // A status without a label comes back unchanged, the empty one included.
  const std::pair<const char*, const char*> statuts[] = {
      {"en_attente", "En attente"},
      {"approuve", "Approuvé"},
      {"rejete", "Rejeté"},
      {"annule", "annule"},
      {"", ""},
  };
  for (auto [statut, libelle] : statuts) EXPECT_EQ(libelle_statut_etape(statut), libelle) << statut;

  // A small negative that rounds to zero loses its sign, and 0.7 + 0.1, held just under 0.8, still
  // gives "0.80". Thousands are not grouped, unlike amounts.
  const std::pair<double, const char*> quantites[] = {
      {12.5, "12.50"}, {0, "0.00"}, {-0.001, "0.00"}, {1234.567, "1234.57"}, {0.7 + 0.1, "0.80"},
  };
  for (auto [q, texte] : quantites) EXPECT_EQ(quantite_pdf(q), texte) << q;

  EXPECT_EQ(date_pdf(std::optional<Date>(Date{std::chrono::year{2026} / 9 / 5})), "05/09/2026");
  EXPECT_EQ(date_pdf(std::optional<Date>()), "-");
  // An hour before midnight on the last day of the year, the date must not slip into the next one.
  EXPECT_EQ(date_pdf(std::optional<Horodatage>(le(2026, 12, 31) + std::chrono::hours(23))), "31/12/2026");
  EXPECT_EQ(date_pdf(std::optional<Horodatage>()), "-");
  EXPECT_EQ(pdf::fmt(1234567.0), "1 234 567");
}

}  // namespace cadre_plateforme_test
