/*
 * Checks the calculation rules for tax and social obligations on plain values, without a database.
 * Pay line amounts are summed into a due amount, lateness is turned into an alert level and an
 * estimated penalty, and due, declared and paid amounts are compared to give a status. The choice
 * of the declaration that counts is tested with a small local struct. Most tests loop over a table
 * of cases, and the streamed text tells which row failed.
 */
#include "payroll_outputs/fiscal_social_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace solvenar;
using namespace std::chrono;

namespace fiscal_social_engine_test {

constexpr year_month_day J(int a, int m, int j) { return year{a} / m / j; }

TEST(FiscalSocialEngine, MontantDuParTypeAvecChampsVides) {
  // An empty field counts as 0. By position, inps adds the second and third fields (200 + 300 + 0
  // + 700 = 1200) and amo the fourth and fifth (40 + 50 + 0 + 5 = 95).
  std::vector<MontantsLigneFiscale> lignes = {
      {1000.5, 200, 300, 40, 50, 60, 70},
      {2000, std::nullopt, 700, std::nullopt, 5, std::nullopt, 30},
  };
  struct Cas {
    std::string_view type;
    double attendu;
  } cas[] = {{"its", 3000.5}, {"inps", 1200}, {"amo", 95}, {"taxe_logement", 60}, {"cfe", 100}};
  for (auto& c : cas) EXPECT_DOUBLE_EQ(montant_du(c.type, lignes), c.attendu) << c.type;
  for (auto type : TYPES_OBLIGATION_FISCALE_SOCIALE)
    EXPECT_DOUBLE_EQ(montant_du(type, std::span<const MontantsLigneFiscale>{}), 0.0) << "no pay line: " << type;
  // The exception is caught by hand because its text is checked too; FAIL() is reached only if
  // nothing was thrown.
  try {
    montant_du("tva", lignes);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Type d'obligation fiscale/sociale inconnu : 'tva'");
  }
}

TEST(FiscalSocialEngine, RetardEtNiveauAlerte) {
  auto ref = J(2026, 4, 10);
  EXPECT_EQ(jours_de_retard(std::nullopt, ref), 0);
  EXPECT_EQ(jours_de_retard(J(2026, 4, 9), ref), 1);
  // Lateness is counted in calendar days, and March has 31.
  EXPECT_EQ(jours_de_retard(J(2026, 3, 10), ref), 31);
  EXPECT_EQ(jours_de_retard(J(2026, 4, 20), ref), 0) << "a due date not yet passed";

  // The level is the smallest threshold that still covers the days left, among 1, 3, 7 and 15: 4
  // days left is past 3 and falls to j_moins_7. The due day itself is not late yet, and beyond 15
  // days there is no level.
  struct Cas {
    int dans_jours;
    std::optional<std::string> niveau;
  } cas[] = {{-1, "en_retard"}, {0, "j_moins_1"},  {1, "j_moins_1"},  {2, "j_moins_3"},  {3, "j_moins_3"},
             {4, "j_moins_7"},  {7, "j_moins_7"},  {8, "j_moins_15"}, {15, "j_moins_15"}, {16, std::nullopt}};
  for (auto& c : cas) {
    // year_month_day has no day arithmetic, so the offset is added on sys_days and converted back.
    year_month_day echeance{sys_days{ref} + days{c.dans_jours}};
    EXPECT_EQ(niveau_alerte_echeance(echeance, ref), c.niveau) << c.dans_jours;
  }
  EXPECT_EQ(niveau_alerte_echeance(std::nullopt, ref), std::nullopt);
  const int desordre[] = {2, 10};
  EXPECT_EQ(niveau_alerte_echeance(year_month_day{sys_days{ref} + days{2}}, ref, desordre), "j_moins_2")
      << "thresholds taken in ascending order whatever their order";
  EXPECT_EQ(niveau_alerte_echeance(year_month_day{sys_days{ref} + days{9}}, ref, desordre), "j_moins_10");
}

// By month, each started block of 30 days counts in full: 31 days make 2 months, so 2 * 0.05 =
// 0.10 of the amount. By day the rate applies to each day: 31 * 0.05 = 1.55. Only the exact text
// jour selects the daily method.
TEST(FiscalSocialEngine, PenaliteEstimee) {
  struct Cas {
    const char* quoi;
    int jours;
    std::optional<double> taux;
    std::optional<std::string_view> methode;
    double attendu;
  } cas[] = {
      {"30 jours, par mois", 30, 0.05, "mois", 1000 * 0.05},
      {"31 jours, par mois", 31, 0.05, "mois", 1000 * 0.10},
      {"1 jour, par mois", 1, 0.05, "mois", 1000 * 0.05},
      {"31 jours, par jour", 31, 0.05, "jour", 1000 * 1.55},
      {"methode vide: par mois", 31, 0.05, std::nullopt, 1000 * 0.10},
      {"methode inconnue: par mois", 31, 0.05, "Jour", 1000 * 0.10},
      {"sans taux", 31, std::nullopt, "jour", 0.0},
      {"taux nul", 31, 0.0, "jour", 0.0},
      {"sans retard", 0, 0.05, "jour", 0.0},
  };
  for (auto& c : cas) EXPECT_NEAR(penalite_estimee(1000, c.jours, c.taux, c.methode), c.attendu, 1e-9) << c.quoi;
}

// A missing declaration outranks everything, even a full payment with a receipt. Half a cent of
// difference (100.005 against 100) is tolerated, while 0.02 too much is surpaye. Paying all of a
// declaration that is too low (90 of 100) is sous_paye, but paying less than was declared (60 of
// 100) is partiellement_paye. The receipt matters only once the amounts agree.
TEST(FiscalSocialEngine, StatutReconciliation) {
  struct Cas {
    double du;
    std::optional<double> declare;
    double paye;
    bool recu;
    std::string_view statut;
  } cas[] = {
      {100, std::nullopt, 100, true, "declaration_manquante"},
      {0, 0, 0, false, "paiement_manquant"},
      {0, 0, 0.02, false, "surpaye"},
      {100.005, 100, 100, true, "conforme"},
      {100.005, 100, 100, false, "recu_manquant"},
      {100, 90, 90, true, "sous_paye"},
      {100, 100, 60, true, "partiellement_paye"},
      {100, 100, 120, true, "surpaye"},
      {100, 120, 120, true, "surpaye"},
      {100, 100, -5, true, "paiement_manquant"},
  };
  for (auto& c : cas)
    EXPECT_EQ(statut_reconciliation(c.du, c.declare, c.paye, c.recu), c.statut)
        << c.du << " / " << c.declare.value_or(-1) << " / " << c.paye << " / " << c.recu;
}

// Stands in for a stored declaration: the type, date and deposit time decide the choice, and id
// tells the test which one won.
struct Decl {
  std::string type_declaration;
  year_month_day date_declaration;
  std::optional<sys_time<microseconds>> depose_le;
  int id;
};

// Returns 0 when no declaration counts, so test ids start at 1. The id is read while the vector
// behind the pointer is still alive.
int effective(const std::vector<Decl>& d) {
  auto* e = declaration_effective(std::span<const Decl>(d));
  return e ? e->id : 0;
}

TEST(FiscalSocialEngine, DeclarationQuiCompte) {
  // Noon is later than the midnight assumed for a declaration without deposit time, which decides
  // the last case below.
  auto midi = [](year_month_day j) { return std::optional(sys_time<microseconds>{sys_days{j} + hours{12}}); };
  const auto d10 = J(2026, 4, 10), d5 = J(2026, 4, 5), d1 = J(2026, 4, 1);
  EXPECT_EQ(effective({{"initiale", d10, midi(d1), 1}, {"rectificative", d5, midi(d10), 2}}), 1)
      << "the later declaration date wins, not the later deposit";
  EXPECT_EQ(effective({{"initiale", d10, {}, 1}, {"rectificative", d5, {}, 2}, {"finale", d1, {}, 3}}), 3)
      << "a final declaration comes first";
  EXPECT_EQ(effective({{"initiale", d5, {}, 1}, {"annulee", d10, {}, 2}}), 1) << "a cancellation withdraws nothing";
  EXPECT_EQ(effective({{"annulee", d5, {}, 1}, {"annulee", d10, {}, 2}}), 0);
  EXPECT_EQ(effective({}), 0);
  EXPECT_EQ(effective({{"initiale", d5, midi(d5), 1}, {"rectificative", d5, midi(d10), 2}}), 2)
      << "same date: the later deposit";
  EXPECT_EQ(effective({{"rectificative", d5, midi(d5), 1}, {"initiale", d5, std::nullopt, 2}}), 1)
      << "without deposit time a declaration competes at midnight of its date";
}

TEST(FiscalSocialEngine, LibellesEtCodesSansLibelle) {
  EXPECT_EQ(libelle_de(LIBELLES_TYPE_OBLIGATION, "its"), "ITS (Impôt sur les Traitements et Salaires)");
  EXPECT_EQ(libelle_de(LIBELLES_STATUT_RECONCILIATION, "sous_paye"), "Sous-payé");
  // A code without a label is returned unchanged, so callers get some text to show.
  EXPECT_EQ(libelle_de(LIBELLES_TYPE_OBLIGATION, "tva"), "tva");
}

}  // namespace fiscal_social_engine_test
