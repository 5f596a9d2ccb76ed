// The loan schedule read back with poppler's tools: texts, labels and totals of a schedule
// with every kind of row, and a 120-month loan flowing over several pages with its header
// row on each and the logo kept.
#include "payroll/pdf_echeancier_pret.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "jours.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_echeancier_pret_test {

// The length is given because the bytes contain zeros: from the literal alone, the string would
// stop at the first one. Keep the count in step with the bytes.
const std::string LOGO_PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02"
    "\x00"
    "\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xe0\xef\xee\x85\x23\x06\xe2\x38\x00"
    "\xd7"
    "\xc3\x12\x71\x8e\x86\x5e\xbd\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

// Only the amount and duration vary between tests. The fixed names and dates reappear in the
// expected texts, so a change here must be carried there; fonction stays unset, hence the
// "Fonction -" expected below.
struct Fixture {
  Employee emp;
  Loan loan;
  Organisation org;
  Fixture(double montant, int duree) {
    emp.matricule = "0042";
    emp.prenom_nom = "Awa Traoré";
    emp.departement = "Finances";
    loan.type_pret = "Avance";
    loan.montant = montant;
    loan.duree_mois = duree;
    // Derived rather than typed in, so the loan stays consistent: 300 000 over 3 months gives 100
    // 000, and 1 200 000 over 120 gives 10 000.
    loan.mensualite = mensualite_pret(montant, duree);
    loan.date_octroi = j(2025, 12, 20);
    loan.date_premiere_echeance = j(2026, 1, 1);
    loan.statut = "En cours";
    org.adresse = "Rue 12, Bamako";
  }
};

TEST(EcheancierPdf, TextesLibellesEtTotaux) {
  Fixture f(300000, 3);
  LoanEarlyPayment p;
  p.date_paiement = j(2026, 2, 10);
  p.montant = 50000;
  // The January deduction of 100 000 and the early payment of 50 000 leave 150 000. February keeps
  // its full 100 000 and March drops to 50 000, so the early payment reduces the end of the loan,
  // not the next instalment. At the reference date of 15 February, February is due and March still
  // to come.
  auto ech = calculer_echeancier(f.loan, {{2026, 1, 100000, j(2026, 2, 2)}}, {p}, j(2026, 2, 15));
  PdfLu pdf(build_echeancier_pret_pdf("Ets Kanté & Fils", std::string(), f.emp, f.loan, ech, &f.org));
  EXPECT_EQ(pdf.titre(), "Echeancier Avance - Awa Traoré");
  EXPECT_EQ(pdf.pages(), 1);
  auto t = pdf.texte_aplati();
  // Each text is searched on its own, so their order on the page is not checked. A label and its
  // value share one string to prove they are adjacent.
  for (const char* attendu : {"Ets Kanté & Fils",
                              "ÉCHÉANCIER DE AVANCE",
                              "Rue 12, Bamako",
                              "Matricule 0042",
                              "Fonction -",
                              "Département Finances",
                              "Montant accordé (FCFA) 300 000",
                              "Mensualité (FCFA) 100 000",
                              "Date d'octroi 20/12/2025",
                              "Durée 3 mois",
                              "1ère échéance 01/01/2026",
                              "Dernière échéance 30/04/2026",
                              "1 Janvier 2026 100 000 Prélevée Prélevée le 02/02/2026",
                              "— Février 2026 50 000 Paiement",
                              "Paiement anticipé enregistré le 10/02/2026",
                              "2 Février 2026 100 000 En attente Échue, pas encore prélevée sur bulletin",
                              "3 Mars 2026 50 000 À venir",
                              "Total prévu sur la durée du avance : 300 000 FCFA — Total déjà remboursé : "
                              "150 000 FCFA (dont 50 000 FCFA "
                              "en paiement(s) anticipé(s)) — Solde restant dû : 150 000 FCFA.",
                              "Fait à __________________, le 20/12/2025",
                              "Signature de l'employé",
                              "Signature et cachet de l'employeur"})
    EXPECT_NE(t.find(attendu), std::string::npos) << attendu << "\n" << t;
  EXPECT_TRUE(pdf.rendu_sans_erreur("echeancier_pret"));
}

TEST(EcheancierPdf, PretSoldeNAffichePasDeReste) {
  Fixture f(100000, 3);
  // Three deductions of 33 333 make 99 999, so a fourth of 1 clears the 100 000. It falls in
  // April, after the 3 planned months, and its row is expected with a dash for a number.
  auto ech = calculer_echeancier(
      f.loan, {{2026, 1, 33333, {}}, {2026, 2, 33333, {}}, {2026, 3, 33333, {}}, {2026, 4, 1, {}}}, {},
      j(2026, 6, 1));
  auto t = PdfLu(build_echeancier_pret_pdf("Org", std::string(), f.emp, f.loan, ech)).texte_aplati();
  EXPECT_NE(t.find("— Avril 2026 1 Prélevée Prélevée"), std::string::npos) << t;
  EXPECT_NE(t.find("Solde restant dû : 0 FCFA."), std::string::npos) << t;
}

TEST(EcheancierPdf, CentVingtMoisSurPlusieursPagesAvecEnteteRepete) {
  Fixture f(1200000, 120);
  // The reference date precedes the first instalment and nothing is paid, so the rows read "À
  // venir", the text by which the loop recognises a page of the schedule.
  auto ech = calculer_echeancier(f.loan, {}, {}, j(2025, 12, 1));
  PdfLu pdf(build_echeancier_pret_pdf("Org", LOGO_PNG, f.emp, f.loan, ech, &f.org));
  int pages = pdf.pages();
  EXPECT_GE(pages, 3);
  // pdftotext ends each page with a form feed.
  auto texte = pdf.texte();
  std::size_t debut = 0;
  int avec_lignes = 0, avec_entete = 0;
  for (int p = 0; p < pages; ++p) {
    auto fin = texte.find('\f', debut);

    auto page = texte.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    if (page.find("À venir") == std::string::npos) continue;  // the signatures' page
    ++avec_lignes;
    avec_entete += aplati(page).find("N° Mois Montant prévu (FCFA) Statut Détail") != std::string::npos;
    debut = fin == std::string::npos ? texte.size() : fin + 1;
  }
  // Without this floor, the equality below would also hold with zero pages and zero headers.
  EXPECT_GE(avec_lignes, 3);
  EXPECT_EQ(avec_entete, avec_lignes);
  // January 2026 plus 119 months is December 2035: finding row 120 shows that the schedule runs to
  // its end across the page breaks.
  EXPECT_NE(aplati(texte).find("120 Décembre 2035 10 000 À venir"), std::string::npos);
  EXPECT_NE(pdf.images().find("image"), std::string::npos) << pdf.images();
  EXPECT_TRUE(pdf.rendu_sans_erreur("echeancier_pret_120_mois"));
}

}  // namespace pdf_echeancier_pret_test
