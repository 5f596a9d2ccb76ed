// The advance's receipt and the justification's statement read back as a reader would: titles and
// metadata, the receipt's grid, motif, acknowledgement and signatures; the statement's heading
// paragraph, its lines, the gap by its sign, the chain; no address line on the statement.
#include <gtest/gtest.h>

#include "missions/pdf_avance_mission.h"
#include "missions/pdf_justification_avance.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_avances_mission_test {

// Prints a mission-advance receipt and a justification statement from fixed sample data, reads
// each PDF back through PdfLu and looks for phrases in its flattened text. The factories avance()
// and justification() supply the records, which a test may alter before printing, and chaine
// supplies the approval steps. Because a phrase often runs across neighbouring cells, a match
// checks the reading order as well as the content. Where a test passes a pointer for the scale,
// the builder writes into it the scale it used.
Date jour(int a, unsigned m, unsigned j) {
  return Date{std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{j}};
}

// Returns a new record on each call, so a test can change its copy without touching the others.
// Fields not set here, such as the payment reference, stay at their defaults and exercise the
// receipt's handling of absent values.
AvanceMissionImprimee avance() {
  AvanceMissionImprimee a;
  a.numero = "AVM-2025-0007";
  a.matricule = "M042";
  a.nom = "Awa Coulibaly";
  a.departement = "Programmes";
  // The characters <, > and & must come out as plain text; if they were taken as markup, the
  // phrase "Kidal <nord> & Gao" would not be found in the receipt.
  a.destination = "Kidal <nord> & Gao";
  a.date_debut = jour(2025, 11, 3);
  a.date_fin = jour(2025, 11, 7);
  a.montant_demande = 500;
  a.devise = "EUR";
  // The expected phrase stops at "327 978", so the test fixes the thousands grouping but not what
  // is printed for the remaining 0.5.
  a.montant_monnaie_locale = 327978.5;
  a.decaisse_le = Horodatage{std::chrono::sys_days{jour(2025, 11, 1)}};
  a.mode_decaissement = "Espèces";
  a.decaisse_par = "Moussa Sangaré";
  a.motif = "Carburant";
  return a;
}

TEST(PdfAvanceMission, RecuLuCommeUnLecteur) {
  Organisation org;
  org.adresse = "Rue 12, Bamako";
  // Starts at 0 so that the later check for 1.0 also proves that the builder wrote the scale.
  double echelle = 0;
  PdfLu lu(build_avance_mission_pdf("Ets Kanté", std::string(), avance(), org, &echelle));
  EXPECT_TRUE(lu.rendu_sans_erreur("recu_avance_mission"));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(echelle, 1.0);
  EXPECT_EQ(lu.titre(), "Reçu avance - AVM-2025-0007");
  const auto texte = lu.texte_aplati();
  // Each phrase joins a label to its value, and sometimes to the next label. "Référence - Décaissé
  // par" shows that a missing reference prints as a dash and keeps its place in the grid.
  for (const char* attendu :
       {"Ets Kanté REÇU D'AVANCE DE MISSION — AVM-2025-0007", "Rue 12, Bamako", "Matricule M042 Fonction",
        "Nom et prénoms Awa Coulibaly Département Programmes", "Mission Kidal <nord> & Gao",
        "Période mission 03/11/2025 – 07/11/2025", "Montant demandé 500 EUR",
        "Montant (devise de tenue) 327 978", "Décaissé le 01/11/2025 Mode Espèces",
        "Référence - Décaissé par Moussa Sangaré", "Motif Carburant",
        "Je soussigné(e) reconnais avoir reçu la somme mentionnée ci-dessus",
        "Signature du bénéficiaire Signature de la personne ayant décaissé",
        "Document généré automatiquement par Solvenar - module Avances de mission."})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  EXPECT_EQ(texte.find("Chaîne d'approbation"), std::string::npos) << "a receipt prints no chain";
}

TEST(PdfAvanceMission, SansDeviseNiMotif) {
  auto a = avance();
  a.devise.reset();
  // Two spaces rather than an empty text: a motif holding only blanks must count as absent, and
  // its label must disappear with it.
  a.motif = "  ";
  a.montant_demande = 150000;
  Organisation org;
  const auto texte = PdfLu(build_avance_mission_pdf("Ets Kanté", std::string(), a, org)).texte_aplati();
  // The next label follows the amount directly, which shows that without a currency neither a code
  // nor a dash is printed between them.
  EXPECT_NE(texte.find("Montant demandé 150 000 Montant"), std::string::npos) << texte;
  EXPECT_EQ(texte.find("Motif"), std::string::npos) << texte;
}

// Makes one expense line per amount against an advance fixed at 100, so the sum of montants alone
// decides the gap and its sign.
JustificationImprimee justification(const std::vector<double>& montants) {
  JustificationImprimee j;
  j.numero = "JUS-2026-0003";
  j.numero_avance = "AVM-2025-0007";
  j.nom = "Awa Coulibaly";
  j.matricule = "M042";
  j.destination = "Kidal";
  j.montant_avance = 100;
  int n = 0;
  // Braced initialisers are evaluated left to right, so n % 2 sees the count before ++n and n == 1
  // sees it after. With {70, 50}, the first line gets "Transport", "Taxi aéroport 1" and an
  // attachment; the second gets no nature, "Taxi aéroport 2" and no attachment. Reordering these
  // fields would change the sample data.
  for (double m : montants)
    j.lignes.push_back({jour(2025, 11, 4), n % 2 ? std::nullopt : std::optional<std::string>("Transport"),
                        "Taxi aéroport " + std::to_string(++n), m, n == 1});
  return j;
}

// One decided step and one pending step. The pending one has neither decider nor date, so it
// covers the dashes in both columns, and the two status codes cover their printed labels.
const std::vector<pdf::EtapeChaine> chaine{
    {"Superviseur", "Moussa Sangaré", "approuve", Horodatage{std::chrono::sys_days{jour(2026, 1, 5)}}},
    {"Administrateur", std::nullopt, "en_attente", std::nullopt}};

TEST(PdfJustificationAvance, EtatLuCommeUnLecteur) {
  double echelle = 0;
  PdfLu lu(
      build_justification_avance_pdf("Ets Kanté", std::string(), justification({70, 50}), chaine, &echelle));
  EXPECT_TRUE(lu.rendu_sans_erreur("etat_justification_avance"));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(echelle, 1.0);
  EXPECT_EQ(lu.titre(), "Justification - JUS-2026-0003");
  const auto texte = lu.texte_aplati();
  // The lines add up to 70 + 50 = 120 against an advance of 100, hence a supplement of 20. The
  // second expense line has no nature and no attachment, and both must print as dashes.
  for (const char* attendu :
       {"Ets Kanté ÉTAT DE JUSTIFICATION — JUS-2026-0003",
        "Avance AVM-2025-0007 — Awa Coulibaly (M042) — Mission : Kidal",
        "Date Nature Description Montant Pièce jointe", "04/11/2025 Transport Taxi aéroport 1 70 Oui",
        "04/11/2025 - Taxi aéroport 2 50 -", "Montant avancé 100", "Montant justifié 120",
        "Complément dû à l'employé 20", "Chaîne d'approbation ÉTAPE DÉCIDEUR STATUT DATE",
        "Superviseur Moussa Sangaré Approuvé 05/01/2026", "Administrateur - En attente -",
        "Document généré automatiquement par Solvenar - module Avances de mission."})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
}

TEST(PdfJustificationAvance, EcartSelonSonSigne) {
  // The gap is the advance less the sum of the lines, printed without its sign: 100 - 120 gives a
  // supplement of 20, 100 - 80 a remainder of 20, and 100 - 100 no gap. With no line at all, the
  // whole advance of 100 is to be paid back.
  struct Cas {
    std::vector<double> montants;
    const char* ligne;
  } cas[] = {{{70, 50}, "Complément dû à l'employé 20"},
             {{80}, "Reliquat à rembourser par l'employé 20"},
             {{60, 40}, "Aucun écart 0"},
             {{}, "Reliquat à rembourser par l'employé 100"}};
  for (const auto& c : cas) {
    const auto texte =
        PdfLu(build_justification_avance_pdf("Ets Kanté", std::string(), justification(c.montants), {}))
            .texte_aplati();
    EXPECT_NE(texte.find(c.ligne), std::string::npos) << c.ligne << " in:\n" << texte;
    EXPECT_EQ(texte.find("Chaîne d'approbation"), std::string::npos) << "no step, no chain";
  }
  // Without lines, the table keeps its heading row alone.
  const auto vide =
      PdfLu(build_justification_avance_pdf("Ets Kanté", std::string(), justification({}), chaine))
          .texte_aplati();
  // The totals must follow the heading row at once, so a placeholder row in an empty table would
  // fail here.
  EXPECT_NE(vide.find("Date Nature Description Montant Pièce jointe Montant avancé"), std::string::npos)
      << vide;
}

TEST(PdfJustificationAvance, TroisCentsLignesALaPlusPetiteEchelle) {
  double echelle = 0;
  PdfLu lu(build_justification_avance_pdf("Ets Kanté", std::string(),
                                          justification(std::vector<double>(300, 10)), chaine, &echelle));
  // 0.42 has no exact binary form, so the comparison allows a few units of rounding, unlike the
  // exact check of 1.0 in the shorter documents.
  EXPECT_DOUBLE_EQ(echelle, 0.42);
  EXPECT_TRUE(lu.rendu_sans_erreur());
  // 300 lines of 10 make 3 000. The totals come after the table, so finding this one shows that
  // the text goes on past the last line.
  EXPECT_NE(lu.texte_aplati().find("Montant justifié 3 000"), std::string::npos);
}

}  // namespace pdf_avances_mission_test
