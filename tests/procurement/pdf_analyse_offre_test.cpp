// The bid analysis minutes read back as a reader would (pdftotext, pdfinfo, pdftoppm): the
// identification grid, the waiver reason and the justification printed as typed, the offers with
// the retained one marked and "-" for what is missing, and the sections left out when empty.
#include "procurement/pdf_analyse_offre.h"

#include <gtest/gtest.h>

#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_analyse_offre_test {

// Midnight of the given day; the document prints only the date part.
Horodatage le(int a, unsigned m, unsigned j) {
  return std::chrono::sys_days{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}

AnalyseOffreImprimee analyse() {
  AnalyseOffreImprimee a;
  a.numero = "ANA-2026-0007";
  a.demande_numero = "DA-2026-0042";
  a.demandeur = "Awa Traoré";
  a.soumis_le = le(2026, 9, 12);
  // The characters < and & are there on purpose: they must reach the page as text and not be taken
  // for markup.
  a.motif_derogation = "Marché <restreint> & urgent";
  a.justification = "Délai de livraison plus court";
  // Each gap has its own offer: the retained one has no delivery time, the last no score. The .4
  // shows that amounts are printed whole, 1312500.4 as 1 312 500.
  a.offres = {{"Sahel Énergie", false, 1250000, 15, 7.25},
              {"Niger Power", true, 1312500.4, std::nullopt, 6.5},
              {"Bamako Élec", false, 990000, 30, std::nullopt}};
  return a;
}

const std::vector<pdf::EtapeChaine> CHAINE = {{"Superviseur", "Chef Keïta", "approuve", le(2026, 9, 13)},
                                              {"Administrateur", std::nullopt, "en_attente", std::nullopt}};

TEST(PdfAnalyseOffre, ProcesVerbalLuCommeUnLecteur) {
  Organisation org;
  org.adresse = "Hamdallaye ACI 2000, Bamako";
  // Starts at 0 so that the 1.0 expected below can only come from the builder.
  double echelle = 0;
  // The logo path points at no file, yet the document must still be built and rendered.
  PdfLu lu(build_analyse_offre_pdf("Ets Kanté", std::filesystem::path("/nulle-part/logo.png"), analyse(),
                                   &org, CHAINE, &echelle),
           "analyse_offre");
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_analyse_offre"));
  EXPECT_EQ(echelle, 1.0);
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Analyse des offres - ANA-2026-0007");
  const auto texte = lu.texte_aplati();
  // Each text spans neighbouring cells, which ties a value to its label or row. The waiver reason
  // is expected although there are three offers: its text decides whether it is printed, not the
  // count.
  for (const char* attendu :
       {"PROCÈS-VERBAL D'ANALYSE DES OFFRES — ANA-2026-0007",
        "Demande d'achat DA-2026-0042 Demandeur Awa Traoré", "Date de l'analyse 12/09/2026 Nombre d'offres 3",
        "Motif de dérogation (moins de 3 offres) Marché <restreint> & urgent",
        "Fournisseur Montant proposé Délai (j) Score pondéré", "Sahel Énergie 1 250 000 15 7.25",
        "Niger Power (RETENU) 1 312 500 - 6.50", "Bamako Élec 990 000 30 -",
        "Justification du choix Délai de livraison plus court", "Chaîne d'approbation",
        "Superviseur Chef Keïta Approuvé 13/09/2026", "Administrateur - En attente -",
        "Document généré automatiquement par Solvenar - module Achats."})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
}

TEST(PdfAnalyseOffre, SectionsVidesOmises) {
  AnalyseOffreImprimee a;
  a.numero = "ANA-2026-0008";
  // Set but empty, the reason must count as missing, so its heading is not printed even with no
  // offers at all.
  a.motif_derogation = "";
  PdfLu lu(build_analyse_offre_pdf("Ets Kanté", {}, a, nullptr, {}), "analyse_offre_vide");
  EXPECT_TRUE(lu.rendu_sans_erreur());
  const auto texte = lu.texte_aplati();
  // The identification grid stays when the rest is gone, with "-" for an empty field, while the
  // offer count is a real 0.
  EXPECT_NE(texte.find("Demande d'achat - Demandeur - Date de l'analyse - Nombre d'offres 0"),
            std::string::npos)
      << texte;
  for (const char* absent : {"Motif de dérogation", "Comparaison des offres", "Justification du choix",
                             "Chaîne d'approbation", "RETENU"})
    EXPECT_EQ(texte.find(absent), std::string::npos) << absent << " in:\n" << texte;
}

}  // namespace pdf_analyse_offre_test
