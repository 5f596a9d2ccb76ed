// The reconciliation report read back with poppler's tools: the END month in
// the title, the organisation's lines, the circuit label, the "—" of what is
// missing, the TOTAL row, and the note of a period without obligations.
#include "payroll_outputs/pdf_reconciliation_fiscale.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_reconciliation_fiscale_test {

// The status is set by hand and not derived from the amounts, so the report is tested on what it
// is given. Without a declared amount, declaration_effective stays empty.
LigneReconciliation ligne(const char* type, double du, double paye, std::optional<double> declare,
                          const char* statut) {
  LigneReconciliation l;
  l.obligation.type_impot_cotisation = type;
  l.obligation.montant_du = du;
  l.etat.montant_paye = paye;
  l.etat.statut = statut;
  if (declare) {
    DeclarationFiscale d;
    d.montant_declare = *declare;
    l.etat.declaration_effective = d;
  }
  return l;
}

TEST(PdfReconciliationFiscale, RapportDUnePeriode) {
  PayrollPeriod p;
  // A period running over two months: the title takes the end's month.
  p.date_debut = std::chrono::year{2026} / 3 / 25;
  p.date_fin = std::chrono::year{2026} / 4 / 24;
  Organisation org;
  org.adresse = "Hamdallaye ACI 2000, Bamako";
  org.nif = "084112233K";
  ReconciliationFiscalePeriode rec;
  rec.statut = "soumis";
  std::vector<LigneReconciliation> lignes = {
      ligne("amo", 1234567.5, 0, std::nullopt, "declaration_manquante"),
      ligne("its", 100000, 120000, 100000, "surpaye"),
  };
  // Only the its line gets a due date; the amo line has neither a due date nor a declaration.
  lignes[1].obligation.date_echeance = std::chrono::year{2026} / 5 / 15;
  // The logo path does not exist, and the report must still be built and render without error.
  PdfLu lu(build_reconciliation_fiscale_pdf("ONG Sahel & Fils", std::filesystem::path("/nulle/part/logo.png"),
                                            p, lignes, rec, &org));
  EXPECT_TRUE(lu.rendu_sans_erreur("reconciliation_fiscale_builder"));
  EXPECT_EQ(lu.titre(), "Réconciliation fiscale et sociale 04/2026");
  auto texte = lu.texte_aplati();
  // Amounts are rounded to whole units for display only. The amo due of 1234567.5 prints as 1 234
  // 568, and the total is 1234567.5 + 100000 = 1334567.5, printed as 1 334 568. The 120 000 after
  // it is the total paid.
  for (const char* attendu :
       {"ONG Sahel & Fils", "RÉCONCILIATION FISCALE ET SOCIALE — 04/2026", "Hamdallaye ACI 2000, Bamako",
        "NIF employeur : 084112233K", "25/03/2026 – 24/04/2026", "En vérification",
        "AMO (salarial + patronal)", "1 234 568", "Surpayé", "15/05/2026", "TOTAL 1 334 568 120 000",
        "« Payé » est la somme"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  // The note for an empty period must not appear when there are lines.
  EXPECT_EQ(texte.find("Aucune obligation calculée pour cette période."), std::string::npos);

  // The minimal call: no logo path, no lines, no circuit row and no organisation. What depends on
  // the organisation, such as the employer's NIF, is left out of the text.
  PdfLu vide(build_reconciliation_fiscale_pdf("ONG", std::string(), p, {}, std::nullopt));
  auto t = vide.texte_aplati();
  EXPECT_NE(t.find("Aucune obligation calculée pour cette période."), std::string::npos);
  EXPECT_NE(t.find("Brouillon"), std::string::npos) << "no circuit row reads as a draft";
  EXPECT_EQ(t.find("NIF employeur"), std::string::npos);
}

}  // namespace pdf_reconciliation_fiscale_test
