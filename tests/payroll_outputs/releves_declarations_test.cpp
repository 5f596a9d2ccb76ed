// The payroll statements read back with poppler's tools: the transfer statement
// (bank groups, sub-totals, grand total, the empty case), the INPS/AMO statement
// running over three landscape pages with its head row on each, the ITS
// statement without the annual-only headings, and the Article 29 statement with
// its footnote; every page rendered and the first kept in the artefacts.
#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "jours.h"
#include "outils_pdf.h"
#include "payroll_outputs/pdf_declaration_art29.h"
#include "payroll_outputs/pdf_releve_its.h"
#include "payroll_outputs/pdf_virement_bancaire.h"

using namespace solvenar;
using namespace solvenar::test;

namespace releves_declarations_test {

// Builds the payroll statements from records held in memory, reads the PDF text back and checks
// titles, labels and totals in it. A test fills the records, passes them to a `build_...`
// function, wraps the result in `PdfLu`, then searches its text. Most searches use the flattened
// text, so a label and the figures of its row can be matched as one string. The records have no
// database behind them, so a null organisation and an empty list can be passed directly to get the
// empty statement.
std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches count too: "aa" is
  // found twice in "aaa". The loop ends when `find` returns `npos`.
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// The end date is resolved from the calendar's last day, so the month length and leap years need
// no table: `periode(2026, 8)` runs from 1 to 31 August.
PayrollPeriod periode(int annee, unsigned mois) {
  PayrollPeriod p;
  p.date_debut = j(annee, mois, 1);
  p.date_fin =
      std::chrono::year_month_day{std::chrono::year{annee} / std::chrono::month{mois} / std::chrono::last};
  return p;
}

TEST(VirementBancairePdf, GroupesTotauxEtCasVide) {
  Organisation org;
  org.adresse = "Rue 12, Bamako";
  // The groups are given in the order the statement must keep, with the unnamed bank last. Binta's
  // empty account has to print as a dash, and the half francs make a sub-total that needs
  // rounding.
  GroupesParBanque groupes = {
      {"Banque Alpha", {{"2", "Awa Traoré", "ML01", 150000.5}, {"10", "Binta", "", 1000}}},
      {"banque beta", {{"A7", "Cheick", "ML03", 2500}}},
      {BANQUE_NON_RENSEIGNEE, {{"11", "Dado", "ML04", 999.5}}}};
  PdfLu pdf(build_virement_bancaire_pdf("Org & Co", std::string(), periode(2026, 8), groupes, &org));
  EXPECT_TRUE(pdf.rendu_sans_erreur("virement_bancaire"));
  EXPECT_EQ(pdf.titre(), "Etat de virement bancaire - 08-2026");
  const std::string t = pdf.texte_aplati();
  // Sub-totals and the grand total come from unrounded amounts: 150000.5 + 1000 = 151000.5 prints
  // as 151 000, and 150000.5 + 1000 + 2500 + 999.5 gives exactly 154 500 for four employees.
  for (const char* attendu : {"Org & Co", "ÉTAT DE VIREMENT BANCAIRE", "Période du 01/08/2026 au 31/08/2026",
                              "Rue 12, Bamako", "Net à payer (FCFA)", "SOUS-TOTAL 151 000",
                              "SOUS-TOTAL 2 500", "TOTAL GÉNÉRAL 4 employé(s) 154 500 FCFA", "Binta —"})
    EXPECT_NE(t.find(attendu), std::string::npos) << attendu << "\n" << t;
  // Positions in the text stand for the order on the page, since the groups have to follow one
  // another as they were passed in.
  EXPECT_LT(t.find("Banque Alpha"), t.find("banque beta"));
  EXPECT_LT(t.find("banque beta"), t.find("Banque non renseignée"));

  // No groups and no organisation: the total row still prints, with zeros, next to the sentence
  // saying that nobody is to be paid.
  PdfLu vide(build_virement_bancaire_pdf("Org", std::string(), periode(2026, 9), {}, nullptr));
  const std::string v = vide.texte_aplati();
  EXPECT_NE(v.find("TOTAL GÉNÉRAL 0 employé(s) 0 FCFA"), std::string::npos) << v;
  EXPECT_NE(v.find("Aucun employé avec un net à payer positif sur cette période."), std::string::npos);
}

TEST(ReleveInpsPdf, TroisPagesAvecLEnteteSurChacune) {
  Employee e;
  e.matricule = "0042";
  e.prenom_nom = "Awa Traoré";
  e.date_embauche = j(2019, 3, 4);
  e.numero_inps = "INPS-1";
  LignesAvecPeriode lignes;
  double brut = 0;
  // Eighty rows are enough to run over three pages. Month and year derive from the index: k = 0
  // gives 01/2019, and k = 79 gives 2019 + 6 and 1 + 7, so 08/2025, the two ends looked for below.
  // The gross differs by one franc from row to row, which makes a lost or repeated row change the
  // total.
  for (int k = 0; k < 80; ++k) {
    PayrollLine l;
    l.brut_periode = 100000 + k;
    l.base_inps_amo = 100000;
    l.inps_salarial = 3600.5;
    brut += l.brut_periode;
    lignes.emplace_back(periode(2019 + k / 12, 1 + k % 12), l);
  }
  Organisation org;
  org.numero_inps_employeur = "EMP-77";
  PdfLu pdf(build_releve_inps_pdf("Org", std::string(), e, lignes, &org));
  EXPECT_EQ(pdf.pages(), 3);
  EXPECT_TRUE(pdf.rendu_sans_erreur("releve_inps"));
  EXPECT_EQ(pdf.titre(), "Relevé cotisations INPS/AMO - Awa Traoré");
  const std::string t = pdf.texte();
  // The heading is counted in the unflattened text of the whole document, so three hits match the
  // three pages asserted above.
  EXPECT_EQ(occurrences(t, "Salaire brut"), 3u) << "the head row on each page";
  const std::string a = aplati(t);
  for (const char* attendu : {"RELEVÉ RÉCAPITULATIF DES COTISATIONS INPS/AMO", "N° employeur INPS : EMP-77",
                              "N° Allocation INPS -", "04/03/2019", "01/2019", "08/2025"})
    EXPECT_NE(a.find(attendu), std::string::npos) << attendu;
  // 80 x 3600.5 = 288 040; the brut total is the sum of the printed rows.
  EXPECT_NE(a.find("TOTAL " + pdf::fmt(brut)), std::string::npos);
  // The half franc in each contribution tells the two ways of adding apart: rounding the rows
  // first would give 288 000 or 288 080.
  EXPECT_NE(a.find("288 040"), std::string::npos);

  PdfLu vide(build_releve_inps_pdf("Org", std::string(), e, {}, nullptr));
  EXPECT_NE(vide.texte_aplati().find("Aucune ligne de paie enregistrée pour cet employé."),
            std::string::npos);
  EXPECT_NE(vide.texte_aplati().find("TOTAL 0 0 0 0 0 0 0"), std::string::npos)
      << "a zero under every column";
}

TEST(ReleveItsPdf, ColonnesSansLesAnnuelles) {
  Employee e;
  e.matricule = "7";
  e.prenom_nom = "Binta Koné";
  e.date_embauche = j(2020, 1, 1);
  e.situation_matrimoniale = "Marié";
  e.enfant_handicape_a_charge = 1;
  PayrollLine l;
  l.brut_periode = 500000;
  l.montant_exonere_its = 0;
  l.its_net = 42000;
  // A special period starts and ends on 31 January, so it shares its month with the ordinary one.
  // Both carry the same line, hence the doubled totals: 2 x 500 000 = 1 000 000 gross and 2 x 42
  // 000 = 84 000 of tax.
  auto speciale = periode(2026, 1);
  speciale.date_debut = speciale.date_fin;
  PdfLu pdf(
      build_releve_its_pdf("Org", std::string(), e, 2026, {{periode(2026, 1), l}, {speciale, l}}, nullptr));
  EXPECT_TRUE(pdf.rendu_sans_erreur("releve_its"));
  EXPECT_EQ(pdf.titre(), "Relevé cotisations ITS 2026 - Binta Koné");
  const std::string a = pdf.texte_aplati();
  for (const char* attendu : {"RELEVÉ RÉCAPITULATIF DES RETENUES ITS — 2026", "Marié",
                              "Enfant(s) handicapé(s) 1", "TOTAL 1 000 000", "84 000", "Colonnes identiques"})
    EXPECT_NE(a.find(attendu), std::string::npos) << attendu << "\n" << a;
  EXPECT_EQ(occurrences(a, "01/2026"), 2u) << "a special period of the month is a row of its own";
  // These two headings belong to the annual figures. Their absence is tested on the flattened
  // text, where a heading split over lines would still be found.
  EXPECT_EQ(a.find("Calculé"), std::string::npos);
  EXPECT_EQ(a.find("Solde ITS"), std::string::npos);
}

TEST(DeclarationArt29Pdf, LignesTotalEtNotes) {
  Organisation org;
  org.nif = "NIF-123";
  LigneArt29 a;
  a.matricule = "2";
  a.nom = "Traoré";
  a.prenoms = "Awa Binta";
  a.sit_fam = "M";
  a.mois = 12;
  a.nb_enfants = 3;
  a.nb_enfants_handicapes = 1;
  a.salaire_brut = 1200000;
  a.its_retenu = 100000;
  a.its_calcule = 100000.5;
  a.solde_its = 0.5;
  a.commentaire = "Départ en cours d'année";
  // The second row copies the first, then changes the name, the children and the balance. Gross
  // therefore adds up to 2 x 1 200 000 = 2 400 000, while the balances have opposite signs.
  LigneArt29 b = a;
  b.nom = "Koné";
  b.nb_enfants_handicapes = 0;
  b.solde_its = -2500;
  PdfLu pdf(build_declaration_art29_pdf("Org", std::string(), 2026, &org, {a, b}));
  EXPECT_TRUE(pdf.rendu_sans_erreur("declaration_art29"));
  EXPECT_EQ(pdf.titre(), "Etat des salaires (Article 29 LPF) - 2026");
  const std::string t = pdf.texte_aplati();
  // "3*" is the first row's three children, marked because one of them is disabled; "-2 500"
  // checks that a negative balance keeps its sign and its thousands space.
  for (const char* attendu :
       {"MINISTÈRE DES FINANCES — RÉPUBLIQUE DU MALI", "Direction des Impôts — Centre des Impôts",
        "DISTRIBUÉS EN : 2026", "NIF-123", "3*", "2 400 000", "-2 500", "* Nombre d'enfants",
        "\"Non soumis\" est la somme"})
    EXPECT_NE(t.find(attendu), std::string::npos) << attendu << "\n" << t;
  PdfLu vide(build_declaration_art29_pdf("Org", std::string(), 2025, nullptr, {}));
  const std::string v = vide.texte_aplati();
  EXPECT_NE(v.find("Aucun employé payé sur l'année 2025."), std::string::npos);
  // With no employee listed there is no starred count to explain, so the footnote must be gone
  // while the total row stays.
  EXPECT_EQ(v.find("* Nombre d'enfants"), std::string::npos);
  EXPECT_NE(v.find("TOTAL 0 0 0"), std::string::npos) << v;
}

}  // namespace releves_declarations_test
