// The purchase request's document read back as a reader would (pdftotext, pdfinfo, pdftoppm):
// the identification grid, the justification printed as typed, split and foreign-currency lines
// beside the total in the bookkeeping currency, the recap by project, the chain with the budget
// holders after the supervisor, and a long request at the smallest scale.
#include "procurement/pdf_demande_achat.h"

#include <gtest/gtest.h>

#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_demande_achat_test {

Horodatage le(int a, unsigned m, unsigned j) {
  return std::chrono::sys_days{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}

// Two fixed lines are followed by as many local lines of 1000 as asked for. The fixed ones make
// 62500 + 590361.3 = 652861.3, so the total for any length can be worked out from the argument.
DemandeAchatImprimee demande(int lignes_en_plus) {
  DemandeAchatImprimee d;
  d.numero = "DA-2026-0042";
  d.demandeur = "Awa Traoré";
  d.departement = "Programmes";
  d.priorite = "Haute";
  d.date_demande = Date{std::chrono::year{2026} / 9 / 5};
  d.bailleur = "USAID";
  d.justification = "Atelier <régional> & restitution";
  // The last figure is the amount in the bookkeeping currency, the one that enters the total; the
  // 900 is only shown beside its EUR. An empty currency prints "-". The true flag marks a split
  // line, whose funder and project cells are replaced by a pointer to the recap.
  d.lignes = {
      {"Ramettes A4", 12.5, 62500, "", false, "USAID", "PRJ-A", "DRL-1", 62500},
      {"Ordinateur portable", 1, 900, "EUR", true, "", "", "", 590361.3},
  };
  for (int i = 0; i < lignes_en_plus; ++i)
    d.lignes.push_back(
        {"Fourniture n°" + std::to_string(i + 1), 1, 1000, "", false, "USAID", "PRJ-A", "DRL-1", 1000});
  // The first two amounts add up to the lines' 652861.3. The second row lacks a budget holder and
  // a status, the third a project, which must print as "Non ventilé" and not as a blank.
  d.recap = {{"USAID", std::string("PRJ-A"), 416716.78, 63.8, "Moussa Diarra", "approuve"},
             {"USAID", std::string("PRJ-B"), 236144.52, 36.2, "", ""},
             {"", std::nullopt, 0, 0, "", ""}};
  return d;
}

// The recap takes its holder and status from its own rows, not from here: PRJ-B shows "- -" there
// although Fanta Coulibaly is waiting in this chain.
const std::vector<pdf::EtapeChaine> CHAINE = {
    {"Superviseur", "Chef Keïta", "approuve", le(2026, 9, 6)},
    {"Budget Holder (PRJ-A)", "Moussa Diarra", "approuve", le(2026, 9, 7)},
    {"Budget Holder (PRJ-B)", "Fanta Coulibaly", "en_attente", std::nullopt},
    {"Validation finale", std::nullopt, "en_attente", std::nullopt}};

TEST(PdfDemandeAchat, DemandeLueCommeUnLecteur) {
  Organisation org;
  org.adresse = "Hamdallaye ACI 2000, Bamako";
  double echelle = 0;
  PdfLu lu(build_demande_achat_pdf("Ets Kanté", std::filesystem::path("/nulle-part/logo.png"), demande(0),
                                   &org, CHAINE, &echelle),
           "demande_achat");
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_demande_achat"));
  EXPECT_EQ(echelle, 1.0);
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Demande d'achat - DA-2026-0042");
  const auto texte = lu.texte_aplati();
  // Formats differ by column: quantities have two decimals (12.5 as 12.50), percentages one, and
  // amounts are rounded to whole units, 416716.78 as 416 717.
  for (const char* attendu : {
           "DEMANDE D'ACHAT — DA-2026-0042",
           "Demandeur Awa Traoré Département Programmes",
           "Date de la demande 05/09/2026 Priorité Haute",
           "Date souhaitée - Activité -",
           "Bailleur USAID Projet -",
           "Justification Atelier <régional> & restitution",
           "Article / service Qté Montant Devise Bailleur Projet DRL",
           "Ramettes A4 12.50 62 500 - USAID PRJ-A DRL-1",
           "Ordinateur portable 1.00 900 EUR Multi (voir récap.) -",
           "TOTAL (devise de tenue) 652 861",
           "Récapitulatif budgétaire par projet",
           "USAID PRJ-A 416 717 63.8% Moussa Diarra Approuvé",
           "USAID PRJ-B 236 145 36.2% - -",
           "- Non ventilé 0 0.0% - -",
           "Superviseur Chef Keïta Approuvé 06/09/2026",
           "Budget Holder (PRJ-A) Moussa Diarra Approuvé 07/09/2026",
           "Budget Holder (PRJ-B) Fanta Coulibaly En attente -",
           "Validation finale - En attente -",
           "module Achats.",
       })
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
}

// Starts from the full request and empties its optional parts, so that nothing but their absence
// can explain the missing headings. The justification loses its label too, unlike the grid's
// fields, which keep theirs with a "-".
TEST(PdfDemandeAchat, SansLignesNiRecapNiChaine) {
  auto d = demande(0);
  d.lignes.clear();
  d.recap.clear();
  d.justification.reset();
  PdfLu lu(
      build_demande_achat_pdf("Ets Kanté", std::filesystem::path("/nulle-part/logo.png"), d, nullptr, {}),
      "demande_achat_vide");
  EXPECT_TRUE(lu.rendu_sans_erreur());
  const auto texte = lu.texte_aplati();
  for (const char* absent :
       {"Articles / services demandés", "Récapitulatif budgétaire", "Chaîne d'approbation", "Justification"})
    EXPECT_EQ(texte.find(absent), std::string::npos) << absent;
}

// 298 extra lines on top of the two fixed ones make 300.
TEST(PdfDemandeAchat, TroisCentsLignesALaPlusPetiteEchelle) {
  double echelle = 0;
  PdfLu lu(build_demande_achat_pdf("Ets Kanté", std::filesystem::path("/nulle-part/logo.png"), demande(298),
                                   nullptr, CHAINE, &echelle),
           "demande_achat_longue");
  EXPECT_TRUE(lu.rendu_sans_erreur("pdf_demande_achat_300_lignes"));
  // Compared exactly: the builder has to report the very value 0.42, its lower limit, after which
  // length is absorbed by more pages and no longer by shrinking.
  EXPECT_EQ(echelle, 0.42);
  EXPECT_GT(lu.pages(), 1) << "never cut: the table goes on over further pages";
  const auto texte = lu.texte_aplati();
  EXPECT_NE(texte.find("Fourniture n°298"), std::string::npos);
  // 652861.3 + 298 * 1000 = 950861.3: with the last line found as well, this shows that the table
  // was carried through to its end.
  EXPECT_NE(texte.find("TOTAL (devise de tenue) 950 861"), std::string::npos);
}

}  // namespace pdf_demande_achat_test
