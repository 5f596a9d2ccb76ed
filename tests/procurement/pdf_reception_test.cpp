// The goods receipt's document read back as a reader would: unanswered items and a missing
// supplier printed as "-", no comment headings when nothing was commented, markup in the
// comments printed as typed, and a receipt of 60 lines still on one page, smaller.
#include "procurement/pdf_reception.h"

#include <gtest/gtest.h>

#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_reception_test {

// With no supplier, no comments and one unanswered item, the document still has to come out
// complete: placeholders where data is missing and no empty headings.
TEST(PdfReception, SansCommentaireNiFournisseur) {
  Organisation org;
  ReceptionImprimee r;
  r.numero = "BR-2026-0007";
  r.numero_bon_commande = "BC-2026-0003";
  r.date_reception = Date{std::chrono::year{2026} / 9 / 5};
  // The four answers true, none, false, true print in that order as "Conforme - Non conforme
  // Conforme", and the quantity 12 prints as "12.00".
  r.lignes = {{"Gants", 12, true, std::nullopt, false, true, std::nullopt}};
  PdfLu lu(
      build_reception_pdf("ONG Sahel", {}, r, org, {{"Expert technique", std::nullopt, "en_attente", {}}}));
  auto texte = lu.texte_aplati();
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Bon de reception - BR-2026-0007");
  for (const char* attendu : {"BON DE RÉCEPTION — BR-2026-0007", "Fournisseur -", "05/09/2026", "12.00",
                              "Conforme - Non conforme Conforme", "Chaîne de validation", "Expert technique"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  // Without a line comment or a general one, neither heading may appear, not even over an empty
  // block.
  for (const char* absent : {"Commentaires de conformité", "Commentaire général"})
    EXPECT_EQ(texte.find(absent), std::string::npos) << absent;
}

TEST(PdfReception, CommentairesEtLongueReceptionSurUnePage) {
  Organisation org;
  ReceptionImprimee r;
  r.numero = "BR-2026-0060";
  r.numero_bon_commande = "BC-2026-0099";
  r.fournisseur = "Sahel <Fournitures> & Cie";
  r.commentaire_general = "Reçu en <deux> livraisons";
  // The angle brackets and the ampersand above would vanish or break the text if they were read as
  // markup, so they must come back from the PDF unchanged.
  r.lignes.push_back({"Cartons", 3, false, true, true, true, std::string("Deux cartons <écrasés>")});
  // With the carton line these make 60 lines, too many for one page at full size.
  for (int i = 0; i < 59; ++i)
    r.lignes.push_back({"Article n°" + std::to_string(i + 1), 1, true, true, true, true, std::nullopt});
  double echelle = 0;
  PdfLu lu(build_reception_pdf("ONG Sahel", {}, r, org, {}, &echelle), "reception_60");
  EXPECT_EQ(lu.pages(), 1);
  // A scale below 1 shows that the content was shrunk to fit. The page count alone would not tell
  // this from lines being dropped, hence the search for the last article below.
  EXPECT_LT(echelle, 1.0);
  auto texte = lu.texte_aplati();
  for (const char* attendu :
       {"Sahel <Fournitures> & Cie", "Commentaires de conformité", "Cartons :", "Deux cartons <écrasés>",
        "Commentaire général", "Reçu en <deux> livraisons", "Article n°59"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu;
  EXPECT_TRUE(lu.rendu_sans_erreur("bon_reception_60_lignes"));
}

}  // namespace pdf_reception_test
