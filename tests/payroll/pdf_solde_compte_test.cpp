// The final-settlement receipt read back with poppler's tools: which rows print, the presence
// salary, the notice sign, the calculation detail under a configured scale, the contract end date
// of the current record, and the fit loop on receipts of growing length.
#include "payroll/pdf_solde_compte.h"

#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "jours.h"
#include "outils_pdf.h"
#include "payroll/droits_fin_contrat_engine.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace pdf_solde_compte_test {

// A complete receipt for a resignation, which each test alters before calling pdf(). The amounts
// are stored values that nothing here recomputes: a test that changes an indemnity leaves the
// gross and net as they are, and only the presence salary printed from them moves.
struct Recu {
  PayrollPeriod periode;
  Employee employe;
  PayrollLine ligne;
  Organisation organisation;
  ReglesSoldeToutCompte regles;

  Recu() {
    periode.date_debut = j(2026, 6, 1);
    // The receipt is dated from the period's end, 30/06/2026, while the contract ends on
    // 15/06/2026; the different days show which field each printed date comes from.
    periode.date_fin = j(2026, 6, 30);
    employe.matricule = "0042";
    employe.prenom_nom = "Awa Traoré";
    employe.fonction = "Comptable";
    employe.departement = "Finances";
    employe.date_embauche = j(2019, 3, 1);
    employe.date_fin_contrat = j(2026, 6, 15);
    employe.motif_fin_contrat = "Demission";
    ligne.est_solde_tout_compte = true;
    ligne.motif_fin_contrat = "Demission";
    ligne.anciennete_annees = 7.3;
    // Kept apart from the 7.3 above: the two decimals expected in the calculation detail can only
    // come from this field.
    ligne.anciennete_depart_annees = 7.29;
    ligne.salaire_moyen_reference_utilise = 300000.0;
    ligne.salaire_brut_courant_reference = 300000.0;
    ligne.brut_periode = 450000.0;
    ligne.inps_salarial = 16200.0;
    ligne.amo_salarial = 13770.0;
    ligne.its_net = 41250.0;
    // Agrees with the lines above: 450 000 - 16 200 - 13 770 - 41 250 = 378 780. Change one and
    // this must follow.
    ligne.net_a_payer = 378780.0;
  }

  // The method shares its name with the namespace pdf. Lookup of a name before :: ignores
  // functions, so pdf::CompteurPages still resolves. The page counter is a parameter so that the
  // fit loop can be observed or made to fail.
  std::string pdf(const pdf::CompteurPages& compter = pdf::_compte_pages) const {
    return build_solde_tout_compte_pdf("Ets Kanté & Fils", std::string(), periode, employe, ligne,
                                       &organisation, regles, compter);
  }
};

bool contient(const std::string& texte, const std::string& motif) {
  return texte.find(motif) != std::string::npos;
}

TEST(RecuSoldeToutCompte, DemissionAvecCongeNonPris) {
  Recu r;
  // 10 days × 300 000 / 30 gives the 100 000 below. The presence salary is what remains of the
  // gross: 450 000 - 100 000 = 350 000.
  r.ligne.jours_conge_non_pris_utilise = 10;
  r.ligne.indemnite_conge_non_pris = 100000.0;
  r.organisation.adresse = "Hamdallaye ACI 2000, Bamako";
  PdfLu lu(r.pdf(), "recu");
  ASSERT_TRUE(lu.rendu_sans_erreur("recu_solde_tout_compte"));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Solde de tout compte - Awa Traoré");
  auto t = lu.texte_aplati();
  for (const char* attendu : {"Ets Kanté & Fils",
                              "REÇU POUR SOLDE DE TOUT COMPTE",
                              "Hamdallaye ACI 2000, Bamako",
                              "Matricule 0042",
                              "Awa Traoré",
                              "Comptable",
                              "Finances",
                              "01/03/2019",
                              "15/06/2026",
                              "Motif de départ Demission",
                              "7.3 an(s)",
                              "Salaire de présence (jours travaillés du dernier mois) 350 000",
                              "Indemnité de congé acquis non joui 100 000",
                              "TOTAL BRUT SOLDE DE TOUT COMPTE 450 000",
                              "ancienneté retenue au départ : 7.29 an(s)",
                              "salaire moyen mensuel de référence retenu : 300 000 FCFA.",
                              "– 10.0 jour(s) de congé non pris × salaire moyen / 30 100 000",
                              "INPS 16 200",
                              "AMO 13 770",
                              "ITS (y compris régularisation annuelle éventuelle) 41 250",
                              "NET À PAYER 378 780",
                              "Fait à __________________, le 30/06/2026",
                              "Signature de l'employé",
                              "Signature et cachet de l'employeur",
                              "Document généré automatiquement"}) {
    EXPECT_TRUE(contient(t, attendu)) << attendu << "\n" << t;
  }
  // Both possible row labels, the indemnity and the deduction, contain this word, so one search
  // rules out either.
  EXPECT_FALSE(contient(t, "préavis")) << "no notice amount, no notice row nor block";
  EXPECT_FALSE(contient(t, "Indemnité de services rendus")) << "below ten years, none due";
}

TEST(RecuSoldeToutCompte, LignesSelonLesMontants) {
  struct Cas {
    const char* nom;
    double preavis, conge;
    std::vector<std::string> presents, absents;
  };
  // The presence salary is the gross of 450 000 less the signed notice amount: a deduction of -150
  // 000 raises it to 600 000, a payment of 150 000 lowers it to 300 000. The last case bars the
  // bare word "Indemnité", so no indemnity row of whatever kind may print.
  const Cas cas[] = {
      {"préavis non observé",
       -150000,
       0,
       {"Salaire de présence (jours travaillés du dernier mois) 600 000",
        "Déduction pour préavis non observé -150 000"},
       {"Indemnité compensatrice de préavis"}},
      {"préavis payé",
       150000,
       0,
       {"Salaire de présence (jours travaillés du dernier mois) 300 000",
        "Indemnité compensatrice de préavis 150 000"},
       {"Déduction pour préavis"}},
      {"aucun montant de fin de contrat",
       0,
       0,
       {"Salaire de présence (jours travaillés du dernier mois) 450 000",
        "TOTAL BRUT SOLDE DE TOUT COMPTE 450 000"},
       {"Indemnité", "Détail du calcul"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Recu r;
    r.ligne.salaire_compensatoire_preavis = c.preavis;
    // The days take the sign of the amount: -150 000 gives -15, 150 000 gives 15.
    r.ligne.jours_preavis = c.preavis / 10000;
    r.ligne.indemnite_conge_non_pris = c.conge;
    PdfLu lu(r.pdf());
    // ASSERT leaves the whole test body, so a failed rendering also skips the remaining cases.
    ASSERT_TRUE(lu.rendu_sans_erreur());
    auto t = lu.texte_aplati();
    for (const auto& p : c.presents) EXPECT_TRUE(contient(t, p)) << p << "\n" << t;
    for (const auto& a : c.absents) EXPECT_FALSE(contient(t, a)) << a << "\n" << t;
  }
}

TEST(RecuSoldeToutCompte, DetailSousLeBaremeConfigureEtDateDeFinDuDossierCourant) {
  Recu r;
  r.regles.tranches_bareme = {{3.0, 0.1}, {std::nullopt, 0.5}};
  r.ligne.motif_fin_contrat = "Licenciement";
  ParametresDroitsFinContrat p;
  p.motif = "Licenciement";
  p.anciennete_annees = 7.29;
  p.salaire_moyen_mensuel = 300000;
  p.tranches_bareme = r.regles.tranches_bareme;
  double stocke = calcule_droits_fin_contrat(p).indemnite_licenciement;
  // If both scales gave the same amount, a receipt that ignored its configured brackets would pass
  // unnoticed.
  ASSERT_NE(stocke, calcule_droits_fin_contrat(
                        {.motif = "Licenciement", .anciennete_annees = 7.29, .salaire_moyen_mensuel = 300000})
                        .indemnite_licenciement)
      << "the configured scale must differ from the legal one";
  r.ligne.indemnite_licenciement = stocke;
  // Reactivated since: the record has no end date nor reason any more, the line keeps its own.
  r.employe.date_fin_contrat.reset();
  r.employe.motif_fin_contrat.reset();
  PdfLu lu(r.pdf());
  ASSERT_TRUE(lu.rendu_sans_erreur());
  auto t = lu.texte_aplati();
  // The end date is read from the employee record, now empty, and the reason from the payroll
  // line; these two checks fail if either source is swapped.
  EXPECT_TRUE(contient(t, "Date de fin de contrat -")) << t;
  EXPECT_TRUE(contient(t, "Motif de départ Licenciement")) << t;
  auto montant = pdf::fmt(stocke);
  EXPECT_TRUE(contient(t, "Indemnité de licenciement " + montant)) << t;
  // The searches for several words rely on the flattened text having no line breaks.
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 0);
  auto premier = t.find("Indemnité de licenciement " + montant);
  // The first match is the amount row, the second the detail block. If the first is missing, npos
  // + 1 wraps to 0 and this search fails as well.
  EXPECT_NE(t.find("Indemnité de licenciement " + montant, premier + 1), std::string::npos)
      << "the detail block shows the stored amount\n"
      << t;
}

TEST(RecuSoldeToutCompte, SansAncienneteDeDepartPasDeDetail) {
  Recu r;
  r.ligne.indemnite_conge_non_pris = 100000.0;
  // The detail depends on the seniority at departure: without it the block disappears, while the
  // indemnity row stays.
  r.ligne.anciennete_depart_annees.reset();
  PdfLu lu(r.pdf());
  auto t = lu.texte_aplati();
  EXPECT_TRUE(contient(t, "Indemnité de congé acquis non joui 100 000")) << t;
  EXPECT_FALSE(contient(t, "Détail du calcul")) << t;
}

// Receipts made longer by the organisation's address, each attempt counted as it is built.
TEST(RecuSoldeToutCompte, BoucleDAjustement) {
  // essais is the exact number of builds expected. pages is exact too, except when the reader
  // fails, where it is a minimum.
  struct Cas {
    const char* nom;
    int repetitions;
    bool lecteur_en_panne;
    int essais, pages;
  };
  // Seven attempts lead down to 0.42. At 1000 repetitions the last one fits on a page; at 1200 it
  // still takes two and is returned anyway. A failing reader ends the loop at the first attempt,
  // in full size.
  const Cas cas[] = {
      {"ordinaire", 0, false, 1, 1},
      {"tient seulement a 0.42", 1000, false, 7, 1},
      {"deux pages a 0.42", 1200, false, 7, 2},
      {"lecteur en panne: la tentative a 1.0, plusieurs pages", 1000, true, 1, 3},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Recu r;
    r.ligne.indemnite_conge_non_pris = 100000.0;
    std::string adresse;
    // The address grows to 14 890 characters for 1000 repetitions and 18 090 for 1200. Changing
    // the wording moves these lengths and can upset the expected attempts and pages.
    for (int i = 0; i < c.repetitions; ++i) adresse += "Rue " + std::to_string(i) + " Bamako ";
    r.organisation.adresse = adresse;
    int essais = 0;
    // essais is captured by reference, so the count reaches this scope even if the callable is
    // copied. In the failure case the real counter receives no bytes, whatever was built.
    auto octets = r.pdf([&](std::string_view pdf) {
      ++essais;
      return c.lecteur_en_panne ? pdf::_compte_pages("") : pdf::_compte_pages(pdf);
    });
    EXPECT_EQ(essais, c.essais);
    PdfLu lu(octets);
    EXPECT_TRUE(lu.rendu_sans_erreur());
    if (c.lecteur_en_panne)
      EXPECT_GE(lu.pages(), c.pages);
    else
      EXPECT_EQ(lu.pages(), c.pages);
    // However small the scale or numerous the pages, the net amount must still be printed.
    EXPECT_TRUE(contient(lu.texte_aplati(), "NET À PAYER 378 780"));
  }
}

}  // namespace pdf_solde_compte_test
