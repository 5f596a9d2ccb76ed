// The purchase request's figures against the examples of their rules.
#include "procurement/demande_achat_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace demande_achat_engine_test {

// A line amount is the product of its two arguments. A share is its percentage of the line amount,
// 1000 * 60 / 100 = 600, left unrounded; an empty amount or percentage makes it 0.
TEST(DemandeAchatEngine, MontantsDeLigneEtDePart) {
  EXPECT_DOUBLE_EQ(calcul_montant_ligne(3, 2500), 7500);
  EXPECT_DOUBLE_EQ(calcul_montant_ligne(0.5, 0), 0);
  struct Cas {
    const char* nom;
    std::optional<double> montant, pourcentage;
    double attendu;
  } cas[] = {
      {"a share of 60 %", 1000, 60, 600},
      {"a share of 33.33 % is not rounded", 100, 33.33, 33.33},
      {"no amount counts 0", std::nullopt, 50, 0},
      {"no percentage counts 0", 1000, std::nullopt, 0},
  };
  for (const auto& c : cas)
    EXPECT_NEAR(montant_imputation(c.montant, c.pourcentage), c.attendu, 1e-12) << c.nom;
}

TEST(DemandeAchatEngine, TotauxDeLaDemande) {
  // A euro line of 100 (65 595.7 in the bookkeeping currency) and a local line of 5 000: the
  // estimated total mixes currencies, the local total does not.
  std::vector<MontantsLigneAchat> lignes{{100, 65595.7}, {5000, 5000}, {std::nullopt, std::nullopt}};
  // The first amount of each pair is added whatever its currency, 100 + 5000 = 5100; the pair with
  // both amounts empty adds 0 to either total.
  EXPECT_DOUBLE_EQ(total_budget_estime(lignes), 5100);
  EXPECT_DOUBLE_EQ(total_montant_monnaie_locale(lignes), 70595.7);
  EXPECT_DOUBLE_EQ(total_montant_monnaie_locale({}), 0);
}

// Charges are grouped by the pair funder and project. The budget line is no part of the key, so
// 100 and 101 share a group with 500 + 200 = 700, which is 70 % of the total of 1000. An empty
// project is a key value like another.
TEST(DemandeAchatEngine, RecapParProjet) {
  using Id = std::optional<std::int64_t>;
  struct Groupe {
    Id funder, project;
    double montant, pourcentage;
    std::vector<std::string> articles;
  };
  struct Cas {
    const char* nom;
    std::vector<ChargeRecap> charges;
    // Handed over by the caller, not summed from the charges: it is the divisor of the
    // percentages, so 0 needs its own answer, 0 %, in place of 0 / 0.
    double total;
    std::vector<Groupe> attendu;
  } cas[] = {
      {"pairs grouped in order of first appearance, amounts summed",
       {{1, 10, 100, "Papier", 500, 500}, {2, 20, 200, "Encre", 300, 300}, {1, 10, 101, "Stylos", 200, 200}},
       1000,
       {{1, 10, 700, 70, {"Papier", "Stylos"}}, {2, 20, 300, 30, {"Encre"}}}},
      {"the same project under two funders makes two groups",
       {{1, 10, std::nullopt, "A", 400, 400}, {2, 10, std::nullopt, "B", 600, 600}},
       1000,
       {{1, 10, 400, 40, {"A"}}, {2, 10, 600, 60, {"B"}}}},
      {"a charge without project forms a group of its own",
       {{1, std::nullopt, std::nullopt, "Sans projet", 250, 250}, {1, 10, 100, "Avec", 750, 750}},
       1000,
       {{1, std::nullopt, 250, 25, {"Sans projet"}}, {1, 10, 750, 75, {"Avec"}}}},
      {"a total of 0 gives 0 % everywhere",
       {{1, 10, std::nullopt, "Gratuit", 0, 0}},
       0,
       {{1, 10, 0, 0, {"Gratuit"}}}},
  };
  for (const auto& c : cas) {
    auto recap = recap_par_projet(c.charges, c.total);
    // Has to end the test on a mismatch: the loop below indexes c.attendu by the size of recap and
    // would run past its end on a surplus group.
    ASSERT_EQ(recap.size(), c.attendu.size()) << c.nom;
    for (std::size_t i = 0; i < recap.size(); ++i) {
      EXPECT_EQ(recap[i].funder_id, c.attendu[i].funder) << c.nom;
      EXPECT_EQ(recap[i].project_id, c.attendu[i].project) << c.nom;
      EXPECT_DOUBLE_EQ(recap[i].montant, c.attendu[i].montant) << c.nom;
      EXPECT_DOUBLE_EQ(recap[i].pourcentage, c.attendu[i].pourcentage) << c.nom;
      std::vector<std::string> articles;
      for (const auto& d : recap[i].lignes) articles.push_back(d.article_service);
      EXPECT_EQ(articles, c.attendu[i].articles) << c.nom;
    }
  }
}

TEST(DemandeAchatEngine, DetailDuRecapEnDeviseDeLaLigne) {
  // A euro line split 60/40: the details keep the euro amounts, the group the local ones.
  auto recap = recap_par_projet(
      {{1, 10, 100, "Ordinateur", 600, 393574.2}, {1, 11, 101, "Ordinateur", 400, 262382.8}}, 655957);
  ASSERT_EQ(recap.size(), 2u);
  EXPECT_DOUBLE_EQ(recap[0].lignes[0].budget_estime, 600);
  EXPECT_EQ(recap[0].lignes[0].budget_line_id, 100);
  EXPECT_NEAR(recap[0].pourcentage + recap[1].pourcentage, 100, 1e-9);
  // Each group yields one part in the same order, with the group's local amount: 262382.8 for
  // project 11, not the 400 euros kept in its detail.
  auto parts = parts_du_recap(recap);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].project_id, 11);
  EXPECT_DOUBLE_EQ(parts[1].montant, 262382.8);
}

TEST(DemandeAchatEngine, LignesAImputationIncomplete) {
  struct Cas {
    const char* nom;
    std::vector<LigneControle> lignes;
    std::vector<std::string> attendu;
  } cas[] = {
      {"complete lines pass", {{"A", {}, true}, {"B", {{60, true}, {40, true}}, false}}, {}},
      {"shares of 60 % and 60 % are incomplete", {{"Papier", {{60, true}, {60, true}}, true}}, {"Papier"}},
      {"shares within 0.01 of 100 pass", {{"Papier", {{33.333, true}, {66.666, true}}, false}}, {}},
      {"shares 0.02 away from 100 are incomplete",
       {{"Papier", {{50, true}, {49.98, true}}, true}},
       {"Papier"}},
      {"a share without budget line is incomplete", {{"Encre", {{100, false}}, true}}, {"Encre"}},
      {"a line without shares needs its whole charge", {{"Encre", {}, false}}, {"Encre"}},
      {"distinct designations in text order",
       {{"Stylos", {}, false}, {"Encre", {}, false}, {"Stylos", {}, false}, {"Agrafes", {}, true}},
       {"Encre", "Stylos"}},
  };
  // An empty result means that no line is incomplete. Stylos fails twice but is named once, after
  // Encre, since the result is sorted.
  for (const auto& c : cas) EXPECT_EQ(designations_incompletes(c.lignes), c.attendu) << c.nom;
}

// No text means that the amount fits: 400 + 600 only reaches 1000 and passes. Otherwise the
// message states what was left before this amount, 1000000 - 400000 = 600,000, held at 0 where
// 1000 - 1500 would be negative. Decimals are dropped in print, 1500000.4 giving 1,500,000.
TEST(DemandeAchatEngine, MessageDeBudgetInsuffisant) {
  struct Cas {
    const char* nom;
    std::optional<double> plafond, consomme, montant;
    std::optional<std::string> attendu;
  } cas[] = {
      {"no ceiling always passes", std::nullopt, 1e9, 1e9, std::nullopt},
      {"reaching the ceiling exactly passes", 1000, 400, 600, std::nullopt},
      {"an empty consumed amount counts 0", 1000, std::nullopt, 1000, std::nullopt},
      {"passing the ceiling is refused, amounts grouped by commas", 1000000, 400000, 1500000.4,
       "Budget insuffisant sur la ligne « Location salle » pour l'article « Chaises » : 1,500,000 demandés, "
       "600,000 disponibles."},
      {"what is available never goes below 0", 1000, 1500, 10,
       "Budget insuffisant sur la ligne « Location salle » pour l'article « Chaises » : 10 demandés, 0 "
       "disponibles."},
  };
  for (const auto& c : cas)
    EXPECT_EQ(message_budget_insuffisant(c.plafond, c.consomme, c.montant, "Location salle", "Chaises"),
              c.attendu)
        << c.nom;
}

// The stored status decides first, so a cancelled request stays Annulé whatever its counts. When
// approved, the first two counts matter: 2 and 2 give Clôturé, 2 and 1 an order, 0 and 0 leave the
// choice to the flag. When submitted, the last three do: a leading 1 means the supervisor, then 0
// of 2 waits, 2 of 3 is partial, 2 of 2 or 0 of 0 is final. A status without a rule is returned
// unchanged.
TEST(DemandeAchatEngine, LibelleDeStatutEtendu) {
  struct Cas {
    FaitsStatutDemande faits;
    const char* attendu;
  } cas[] = {
      {{"brouillon"}, "Brouillon"},
      {{"annule", 2, 2, true}, "Annulé"},
      {{"rejete"}, "Rejeté"},
      {{"approuve", 2, 2, true}, "Clôturé"},
      {{"approuve", 2, 1, true}, "Converti en Bon de commande"},
      {{"approuve", 0, 0, true}, "Converti en RFQ"},
      {{"approuve"}, "Transmis aux Achats"},
      {{"soumis", 0, 0, false, 1, 2, 1}, "En attente Superviseur"},
      {{"soumis", 0, 0, false, 2, 2, 0}, "En attente Budget Holder"},
      {{"soumis", 0, 0, false, std::nullopt, 2, 0}, "En attente Budget Holder"},
      {{"soumis", 0, 0, false, 2, 3, 2}, "Validation budgétaire partielle"},
      {{"soumis", 0, 0, false, 2, 2, 2}, "En attente Approbation finale"},
      {{"soumis", 0, 0, false, 2, 0, 0}, "En attente Approbation finale"},
      {{"soumis"}, "Soumis"},
      {{"archive"}, "archive"},
  };
  for (const auto& c : cas) EXPECT_EQ(libelle_statut_etendu(c.faits), c.attendu) << c.faits.statut;
}

}  // namespace demande_achat_engine_test
