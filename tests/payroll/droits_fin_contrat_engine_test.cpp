/*
 * Checks what an employee is owed when a contract ends, as plain amounts from
 * calcule_droits_fin_contrat and as labelled blocks from detail_droits_fin_contrat. The seniority
 * scale is tested alone first, then serves as the reference for the expected settlement amounts.
 * The same parameters go to both entry points, and verifier_blocs_egaux_aux_montants compares the
 * two results key by key. The tests share no state, only the small helpers below.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payroll/payroll_engine.h"

using namespace solvenar;

namespace {

// Sets only the reason, the seniority and the average salary. Notice, unused leave and contract
// pay keep the defaults of the struct, so a test that needs them sets them on the returned copy.
ParametresDroitsFinContrat depart(std::string motif, double anciennete, double salaire_moyen) {
  ParametresDroitsFinContrat p;
  p.motif = std::move(motif);
  p.anciennete_annees = anciennete;
  p.salaire_moyen_mensuel = salaire_moyen;
  return p;
}

// Keeps the keys in block order, so comparing the result with a list checks the order as well as
// the presence of the blocks.
std::vector<std::string> cles(const std::vector<BlocDroitFinContrat>& blocs) {
  std::vector<std::string> c;
  for (const auto& b : blocs) c.push_back(b.cle);
  return c;
}

// Returns a reference into the vector passed, so that vector must be a named variable that
// outlives the result and is not reassigned meanwhile.
const BlocDroitFinContrat& bloc(const std::vector<BlocDroitFinContrat>& blocs, std::string_view cle) {
  for (const auto& b : blocs)
    if (b.cle == cle) return b;
  // Throwing fails the test with the missing key in the message, where a dummy block would let
  // later checks run on wrong data.
  throw std::runtime_error("bloc absent : " + std::string(cle));
}

// The amount of each block equals the matching settlement amount.
void verifier_blocs_egaux_aux_montants(const ParametresDroitsFinContrat& p) {
  const DroitsFinContrat d = calcule_droits_fin_contrat(p);
  // Each key is tied to its field by hand: an amount added to the settlement is compared only once
  // it has a row here.
  const std::pair<std::string_view, double> montants[] = {
      {"indemnite_licenciement", d.indemnite_licenciement},
      {"indemnite_services_rendus", d.indemnite_services_rendus},
      {"indemnite_depart_retraite", d.indemnite_depart_retraite},
      {"indemnite_speciale_brute", d.indemnite_speciale_brute},
      {"indemnite_precarite", d.indemnite_precarite},
      {"indemnite_conge_non_pris", d.indemnite_conge_non_pris},
      {"salaire_compensatoire_preavis", d.salaire_compensatoire_preavis},
  };
  const auto blocs = detail_droits_fin_contrat(p);
  for (const auto& [cle, montant] : montants) {
    bool present = false;
    for (const auto& b : blocs)
      if (b.cle == cle) {
        present = true;
        EXPECT_EQ(b.montant, montant) << p.motif << " " << cle;
      }
    // A block may be left out only when its amount is 0; otherwise money would be in the
    // settlement with no explanation in the detail.
    if (!present) {
      EXPECT_EQ(montant, 0) << p.motif << " " << cle;
    }
  }
}

}  // namespace

TEST(BaremeAnciennete, TranchesParDefaut) {
  const double s = 200000;
  struct Cas {
    double annees, attendu;
  };
  // The values sit on or near the bounds. Each rate applies only to the years inside its tier: 10
  // years give 5 at 20% and 5 at 25%, so 2.25 salaries or 450 000, and the 30% tier starts only
  // beyond that.
  const Cas cas[] = {
      {12, s * 5 * 0.20 + s * 5 * 0.25 + s * 2 * 0.30},  // 2.85 x S
      {3.5, 3.5 * s * 0.2},                              // 0.7 x S
      {1.0, s * 0.2},                                    // exactly one year opens the right
      {0.99, 0},
      {5.0, 5 * s * 0.2},
      {10.0, 5 * s * 0.2 + 5 * s * 0.25},
  };
  for (const auto& c : cas) EXPECT_DOUBLE_EQ(indemnite_bareme_anciennete(c.annees, s), c.attendu) << c.annees;
  EXPECT_EQ(indemnite_bareme_anciennete(12, 0), 0);
}

TEST(BaremeAnciennete, TranchesConfigurees) {
  // A tier is an upper bound in years and a rate, and nullopt leaves it open. For 4 years at 1000,
  // 3 years at 0.1 give 300 and 1 year at 0.5 gives 500, so 800.
  const std::vector<TrancheFinContrat> tranches{{3.0, 0.1}, {std::nullopt, 0.5}};
  EXPECT_DOUBLE_EQ(indemnite_bareme_anciennete(4, 1000, tranches), 3 * 1000 * 0.1 + 1 * 1000 * 0.5);
  // A scale whose last tier has a bound stops there.
  const std::vector<TrancheFinContrat> bornees{{3.0, 0.1}};
  // The fourth year lies past the only bound and earns nothing: 300, not 800.
  EXPECT_DOUBLE_EQ(indemnite_bareme_anciennete(4, 1000, bornees), 3 * 1000 * 0.1);

  // The end of the last part is the actual seniority, 4.0, since its tier has no bound of its own.
  const auto parts = detail_bareme_anciennete(4, 1000, tranches);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].de, 3.0);
  EXPECT_EQ(parts[1].a, 4.0);
  EXPECT_EQ(parts[1].annees, 1.0);
  EXPECT_EQ(parts[1].taux, 0.5);
  EXPECT_EQ(parts[1].montant, 500);
}

TEST(DroitsFinContrat, SelonLeMotif) {
  const double s = 200000;
  // The settlement is rounded to a whole amount while the scale is not, so the expected value goes
  // through r0 before an exact comparison.
  const double bareme_12 = r0(indemnite_bareme_anciennete(12, s));

  DroitsFinContrat d = calcule_droits_fin_contrat(depart("Licenciement", 12, s));
  EXPECT_EQ(d.indemnite_licenciement, bareme_12);
  EXPECT_EQ(d.indemnite_speciale_brute, 0);

  d = calcule_droits_fin_contrat(depart("Retraite", 12, s));
  EXPECT_EQ(d.indemnite_depart_retraite, bareme_12);
  EXPECT_EQ(d.indemnite_licenciement, 0);

  // A resignation opens the right at ten years sharp: 9.9 years give nothing, 10.0 give the scale
  // from the first year on, 450 000.
  d = calcule_droits_fin_contrat(depart("Demission", 9.9, s));
  EXPECT_EQ(d.indemnite_services_rendus, 0);
  EXPECT_EQ(d.indemnite_licenciement, 0);
  d = calcule_droits_fin_contrat(depart("Demission", 10.0, s));
  EXPECT_EQ(d.indemnite_services_rendus, r0(indemnite_bareme_anciennete(10, s)));

  // Two amounts add up here: the scale for 4 years, 4 × 20% of the salary or 160 000, and one
  // month of average salary, 200 000. With no salary the second falls to 0 too.
  d = calcule_droits_fin_contrat(depart("Licenciement Economique", 4, s));
  EXPECT_EQ(d.indemnite_licenciement, r0(0.8 * s));
  EXPECT_EQ(d.indemnite_speciale_brute, s);
  EXPECT_EQ(calcule_droits_fin_contrat(depart("Licenciement Economique", 4, 0)).indemnite_speciale_brute, 0);

  d = calcule_droits_fin_contrat(depart("Fin CDD", 12, s));
  EXPECT_EQ(d.indemnite_licenciement + d.indemnite_services_rendus + d.indemnite_depart_retraite, 0);

  // A reason outside the list is a dismissal.
  EXPECT_EQ(calcule_droits_fin_contrat(depart("Rupture conventionnelle", 12, s)).indemnite_licenciement,
            bareme_12);
}

// Leave already earned survives gross misconduct: 300 000 / 30 × 12 days = 120 000. Seniority and
// notice are filled in so that their zeros come from the reason and not from missing input.
TEST(DroitsFinContrat, FauteLourdeGardeSeulementLeConge) {
  auto p = depart("Licenciement Faute Lourde", 20, 300000);
  p.base_preavis = 300000;
  p.jours_preavis = 30;
  p.jours_conge_non_pris = 12;
  const DroitsFinContrat d = calcule_droits_fin_contrat(p);
  EXPECT_EQ(d.indemnite_licenciement, 0);
  EXPECT_EQ(d.salaire_compensatoire_preavis, 0);
  EXPECT_EQ(d.indemnite_conge_non_pris, 120000);

  // The refused rights keep their block with amount 0 and one line giving the ground for the
  // refusal.
  const auto blocs = detail_droits_fin_contrat(p);
  EXPECT_EQ(cles(blocs), (std::vector<std::string>{"indemnite_licenciement", "indemnite_conge_non_pris",
                                                   "salaire_compensatoire_preavis"}));
  EXPECT_EQ(blocs[0].libelle, "Indemnité de licenciement");
  ASSERT_EQ(blocs[0].lignes.size(), 1u);
  EXPECT_EQ(blocs[0].lignes[0].description, "Non due : licenciement pour faute lourde (Art. L.53)");
  EXPECT_EQ(blocs[2].libelle, "Indemnité compensatrice de préavis");
  EXPECT_EQ(blocs[2].lignes[0].description, "Non due : rupture sans préavis pour faute lourde (Art. L.41)");
  EXPECT_EQ(blocs[2].montant, 0);
}

TEST(DroitsFinContrat, PreavisEtCongeNonPris) {
  auto p = depart("Licenciement", 0.5, 250000);
  p.base_preavis = 300000;  // contractual gross, not the reference salary
  // Negative days mean notice the employee did not observe, so the amount is a deduction: 300 000
  // / 30 × -10 = -100 000.
  p.jours_preavis = -10;
  p.jours_conge_non_pris = 7.5;
  DroitsFinContrat d = calcule_droits_fin_contrat(p);
  EXPECT_EQ(d.salaire_compensatoire_preavis, -100000);
  // Leave is paid on the average salary, not on base_preavis: 7.5 × 250 000 / 30 = 62 500.
  EXPECT_EQ(d.indemnite_conge_non_pris, r0(7.5 * 250000 / 30));

  auto blocs = detail_droits_fin_contrat(p);
  const auto& preavis = bloc(blocs, "salaire_compensatoire_preavis");
  EXPECT_EQ(preavis.libelle, "Déduction pour préavis non observé");
  EXPECT_EQ(preavis.lignes[0].description,
            "Salaire brut contractuel (ou brut courant à défaut) / 30 × -10.0 jour(s) de préavis");
  EXPECT_EQ(preavis.lignes[0].montant, -100000);
  const auto& conge = bloc(blocs, "indemnite_conge_non_pris");
  EXPECT_EQ(conge.libelle, "Indemnité de congé acquis non joui");
  EXPECT_EQ(conge.lignes[0].description, "7.5 jour(s) de congé non pris × salaire moyen / 30");
  // Under one year: the dismissal block is there with 0 and no line.
  const auto& licenciement = bloc(blocs, "indemnite_licenciement");
  EXPECT_EQ(licenciement.montant, 0);
  EXPECT_TRUE(licenciement.lignes.empty());

  p.jours_preavis = 0;
  p.jours_conge_non_pris = 0;
  d = calcule_droits_fin_contrat(p);
  EXPECT_EQ(d.salaire_compensatoire_preavis, 0);
  EXPECT_EQ(d.indemnite_conge_non_pris, 0);
  // This assignment ends the validity of the references taken above, hence the fresh lookups
  // below.
  blocs = detail_droits_fin_contrat(p);
  // Zero days take the label of an indemnity; only a negative count turns it into a deduction.
  EXPECT_EQ(bloc(blocs, "salaire_compensatoire_preavis").libelle, "Indemnité compensatrice de préavis");
  EXPECT_EQ(bloc(blocs, "indemnite_conge_non_pris").lignes[0].description,
            "0.0 jour(s) de congé non pris × salaire moyen / 30");

  // The average salary of 250 000 does not stand in for a missing notice base: 30 days on a base
  // of 0 give 0.
  p.jours_preavis = 30;
  p.base_preavis = 0;
  EXPECT_EQ(calcule_droits_fin_contrat(p).salaire_compensatoire_preavis, 0);
}

TEST(DroitsFinContrat, PrecariteDeFinDeCdd) {
  auto p = depart("Fin CDD", 2, 250000);
  p.remuneration_totale_contrat = 6234567;
  DroitsFinContrat d = calcule_droits_fin_contrat(p);
  // The rate was not set, so the default of 2.5% applies: 155 864.175 becomes 155 864.
  EXPECT_EQ(d.indemnite_precarite, r0(0.025 * 6234567));
  auto blocs = detail_droits_fin_contrat(p);
  EXPECT_EQ(cles(blocs), (std::vector<std::string>{"indemnite_precarite", "indemnite_conge_non_pris",
                                                   "salaire_compensatoire_preavis"}));
  EXPECT_EQ(blocs[0].libelle, "Indemnité de précarité (fin de CDD)");
  EXPECT_EQ(blocs[0].lignes[0].description,
            "Rémunération brute totale du contrat (6 234 567 FCFA) × 2.50% (Art. D.24-1)");
  EXPECT_EQ(blocs[0].lignes[0].montant, d.indemnite_precarite);

  p.taux_precarite = 0.03;
  // The half unit checks the printed total: it must read 950 000, where rounding halves up would
  // print 950 001.
  p.remuneration_totale_contrat = 950000.5;
  EXPECT_EQ(detail_droits_fin_contrat(p)[0].lignes[0].description,
            "Rémunération brute totale du contrat (950 000 FCFA) × 3.00% (Art. D.24-1)");

  // An exclusion case wins over the rate and the pay still set above, and the block stays in place
  // to state why nothing is due.
  p.cas_exclusion_precarite = "refus_cdi";
  d = calcule_droits_fin_contrat(p);
  EXPECT_EQ(d.indemnite_precarite, 0);
  blocs = detail_droits_fin_contrat(p);
  EXPECT_EQ(blocs[0].montant, 0);
  EXPECT_EQ(blocs[0].lignes[0].description, "Non due : cas d'exclusion prévu par l'Art. L.24");
}

TEST(DetailDroits, LignesDeTranches) {
  const double s = 200000;
  // With {} as the last argument the amounts are those of the default scale.
  auto lignes = _detail_bareme_tiered(12, s, {});
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[0].description, "Tranche 0 à 5 ans d'ancienneté");
  EXPECT_EQ(lignes[0].montant, s);
  EXPECT_EQ(lignes[1].description, "Tranche au-delà de 5 ans (5.00 an(s))");
  EXPECT_EQ(lignes[1].montant, 1.25 * s);
  EXPECT_EQ(lignes[2].description, "Tranche au-delà de 10 ans (2.00 an(s))");
  EXPECT_EQ(lignes[2].montant, 0.6 * s);

  // Seniority that fits in the first tier gives a single line worded as a total; exactly 5 years
  // still do, without an empty second line.
  lignes = _detail_bareme_tiered(3.5, s, {});
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0].description, "Ancienneté totale (3.50 an(s))");
  EXPECT_EQ(lignes[0].montant, 0.7 * s);

  lignes = _detail_bareme_tiered(5.0, s, {});
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0].description, "Ancienneté totale (5.00 an(s))");

  EXPECT_TRUE(_detail_bareme_tiered(0.99, s, {}).empty());
}

TEST(DetailDroits, BlocArrondiSurLaSommeLignesUneAUne) {
  // 150 002 x 12.3 years: tiers 150 002 + 187 502.5 + 103 501.38; the block rounds the sum.
  const auto p = depart("Licenciement", 12.3, 150002);
  const auto blocs = detail_droits_fin_contrat(p);
  const auto& b = bloc(blocs, "indemnite_licenciement");
  // The exact sum is 441 005.88, hence 441 006.
  EXPECT_EQ(b.montant, 441006);
  ASSERT_EQ(b.lignes.size(), 3u);
  EXPECT_EQ(b.lignes[1].montant, 187502);  // half to even
  EXPECT_EQ(b.lignes[2].description, "Tranche au-delà de 10 ans (2.30 an(s))");
  // Lines are rounded one by one, so they add up to one unit less than the block. Neither figure
  // can be derived from the other.
  EXPECT_EQ(b.lignes[0].montant + b.lignes[1].montant + b.lignes[2].montant, 441005);
}

TEST(DetailDroits, BlocsParMotifEtMontantsConcordants) {
  struct Cas {
    const char* motif;
    double anciennete;
    std::vector<std::string> blocs;
    // Null when no seniority block is expected, since the first block is then the one for leave.
    const char* libelle;
  };
  const Cas cas[] = {
      {"Retraite",
       30,
       {"indemnite_depart_retraite", "indemnite_conge_non_pris", "salaire_compensatoire_preavis"},
       "Indemnité de départ à la retraite"},
      {"Demission",
       10,
       {"indemnite_services_rendus", "indemnite_conge_non_pris", "salaire_compensatoire_preavis"},
       "Indemnité de services rendus"},
      {"Demission", 9.9, {"indemnite_conge_non_pris", "salaire_compensatoire_preavis"}, nullptr},
      {"Licenciement",
       6,
       {"indemnite_licenciement", "indemnite_conge_non_pris", "salaire_compensatoire_preavis"},
       "Indemnité de licenciement"},
      {"Licenciement Economique",
       4,
       {"indemnite_licenciement", "indemnite_speciale_brute", "indemnite_conge_non_pris",
        "salaire_compensatoire_preavis"},
       "Indemnité de licenciement"},
  };
  for (const auto& c : cas) {
    // An uneven salary and a half day of leave make rounding matter: 14.5 × 345 678 / 30 = 167
    // 077.7. Both entry points must round it alike to pass the exact comparison.
    auto p = depart(c.motif, c.anciennete, 345678);
    p.base_preavis = 400000;
    p.jours_preavis = 60;
    p.jours_conge_non_pris = 14.5;
    const auto blocs = detail_droits_fin_contrat(p);
    EXPECT_EQ(cles(blocs), c.blocs) << c.motif << " " << c.anciennete;
    if (c.libelle) {
      EXPECT_EQ(blocs[0].libelle, c.libelle) << c.motif;
    }
    verifier_blocs_egaux_aux_montants(p);
  }
  const auto eco = detail_droits_fin_contrat(depart("Licenciement Economique", 4, 345678));
  const auto& speciale = bloc(eco, "indemnite_speciale_brute");
  EXPECT_EQ(speciale.libelle, "Indemnité spéciale brute");
  EXPECT_EQ(speciale.montant, 345678);
  EXPECT_EQ(speciale.lignes[0].description, "Égale à 1 mois de salaire moyen de référence");
}
