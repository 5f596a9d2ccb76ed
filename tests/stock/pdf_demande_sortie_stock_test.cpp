// The stock issue request's PDF read back as a reader would: its header title and metadata title,
// the grid of requester, warehouse and date, the reason, the article table with two-decimal
// quantities, the chain of the current cycle, and a long request kept to the smallest scale.
#include "stock/pdf_demande_sortie_stock.h"

#include <gtest/gtest.h>

#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_demande_sortie_stock_test {

DemandeSortieStockImprimee demande(int lignes, std::optional<std::string> motif) {
  DemandeSortieStockImprimee d;
  d.numero = "DS-2026-0012";
  d.demandeur = "Awa Coulibaly";
  d.magasin = "Magasin <central> & annexe";
  d.date_demande = Date{std::chrono::year{2026} / 3 / 9};
  d.motif = std::move(motif);
  for (int i = 1; i <= lignes; ++i) d.lignes.emplace_back("Ramette A4 lot " + std::to_string(i), i * 0.5);
  return d;
}

// One step decided, with a name and a time, and one pending with neither, so a single chain covers
// both the filled cells and the dashes printed in their place.
const std::vector<pdf::EtapeChaine> chaine{
    {"Superviseur", "Moussa Sangaré", "approuve",
     Horodatage{std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}}},
    {"Administrateur", std::nullopt, "en_attente", std::nullopt}};

TEST(PdfDemandeSortieStock, UnePageLueCommeUnLecteur) {
  Organisation org;
  // Starts at 0, a value the test does not accept, so the later check on 1.0 also proves that the
  // builder wrote the scale back.
  double echelle = 0;
  PdfLu lu(build_demande_sortie_stock_pdf("Ets Kanté", std::string(), demande(3, "Atelier de formation"), org,
                                          chaine, &echelle));
  EXPECT_TRUE(lu.rendu_sans_erreur("demande_sortie_stock"));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(echelle, 1.0);
  EXPECT_EQ(lu.titre(), "Sortie de stock - DS-2026-0012");
  const auto texte = lu.texte_aplati();
  // Each string runs across neighbouring cells of the flattened text, so it checks their order as
  // well as their content. Raw values must come out in reader's form: "approuve" as "Approuvé",
  // 2026-03-10 as "10/03/2026".
  for (const char* attendu :
       {"Ets Kanté DEMANDE DE SORTIE DE STOCK — DS-2026-0012",
        "Demandeur Awa Coulibaly Magasin Magasin <central> & annexe", "Date de la demande 09/03/2026",
        "Motif Atelier de formation", "Articles demandés Article Quantité", "Ramette A4 lot 3 1.50",
        "Chaîne d'approbation ÉTAPE DÉCIDEUR STATUT DATE", "Superviseur Moussa Sangaré Approuvé 10/03/2026",
        "Administrateur - En attente -", "Document généré automatiquement par Solvenar - module Stocks."})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
}

TEST(PdfDemandeSortieStock, SansMotifNiLigneRienALeurPlace) {
  struct Cas {
    const char* nom;
    std::optional<std::string> motif;
    int lignes;
    // Texts that must not appear anywhere on the page: a block without content loses its heading
    // too.
    std::vector<const char*> absents;
  } cas[] = {
      {"no reason", std::nullopt, 1, {"Motif"}},
      {"blank reason", std::string("   "), 1, {"Motif"}},
      {"no line", std::string("Atelier"), 0, {"Articles demandés", "Quantité"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Organisation org;
    PdfLu lu(
        build_demande_sortie_stock_pdf("Ets Kanté", std::string(), demande(c.lignes, c.motif), org, chaine));
    EXPECT_EQ(lu.pages(), 1);
    const auto texte = lu.texte_aplati();
    for (auto* a : c.absents) EXPECT_EQ(texte.find(a), std::string::npos) << a << " in:\n" << texte;
    // The approval chain comes after the omitted blocks and must still be printed.
    EXPECT_NE(texte.find("Chaîne d'approbation"), std::string::npos);
  }
}

TEST(PdfDemandeSortieStock, TroisCentsLignesALaPlusPetiteEchelle) {
  Organisation org;
  double echelle = 0;
  PdfLu lu(build_demande_sortie_stock_pdf("Ets Kanté", std::string(), demande(300, "Inventaire"), org, chaine,
                                          &echelle));
  EXPECT_DOUBLE_EQ(echelle, 0.42);
  EXPECT_TRUE(lu.rendu_sans_erreur());
  EXPECT_NE(lu.texte_aplati().find("Ramette A4 lot 300 150.00"), std::string::npos);
}

}  // namespace pdf_demande_sortie_stock_test
