// Choice of the approval rule of a document and the order of its steps.
#include "approvals/approval_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace solvenar;

namespace {

// Exercises the rule choice in memory, without a database. score_specificite gives a rule one
// point for each criterion it sets and the document meets, or no value as soon as one fails;
// meilleure_regle keeps the active rule with the highest score, then the highest priority, then
// the lowest id. construire_etapes then puts the steps of a rule in order. The small builders
// below start from a rule with no criteria, so that each case shows just what it sets.
struct Document {
  double montant = 0;
  std::optional<std::int64_t> projet, bailleur;
  std::optional<std::string> departement;
  std::optional<std::int64_t> type_activite;
};

std::optional<int> score(const RegleApprobation& r, const Document& d) {
  return score_specificite(r, d.montant, d.projet, d.bailleur, d.departement, d.type_activite);
}

Document montant(double m) {
  Document d;
  d.montant = m;
  return d;
}

RegleApprobation regle(std::int64_t id) {
  RegleApprobation r;
  r.id = id;
  return r;
}

// A missing bound leaves that side open. The lower bound belongs to the band and the upper one
// does not, so two bands that meet at 1000 do not both match 1000.
RegleApprobation bande(std::int64_t id, std::optional<double> min, std::optional<double> max) {
  auto r = regle(id);
  r.montant_min = min;
  r.montant_max = max;
  return r;
}

// An empty attendu means that the rule does not apply, which differs from 0: a rule scoring 0
// applies and can still win when nothing more precise does.
struct CasScore {
  const char* nom;
  RegleApprobation regle;
  Document document;
  std::optional<int> attendu;
};

// Sets every criterion the score looks at. Both bounds together earn one point, so the highest
// score is 5 and not 6.
RegleApprobation complete() {
  auto r = bande(1, 100, 1000);
  r.project_id = 7;
  r.funder_id = 3;
  r.departement = "Programmes";
  r.activite_type_id = 2;
  return r;
}

TEST(ScoreSpecificite, ChaqueCritereEtLesBornesDeLaBande) {
  // Meets each criterion of complete(): 500 lies between 100 and 1000, and the four other values
  // are equal. Cases that change a single value therefore fail for that reason alone.
  const Document plein{500, 7, 3, std::string("Programmes"), 2};
  // Applies one change to an otherwise empty rule, so that the expected score of 1 comes from that
  // criterion and from no other.
  auto avec = [](auto f) {
    RegleApprobation r = regle(1);
    f(r);
    return r;
  };
  const CasScore cas[] = {
      {"sans critere: tout document, score 0", regle(1), Document{}, 0},
      {"borne basse incluse", bande(1, 500000, 1000000), montant(500000), 1},
      {"sous la borne basse", bande(1, 500000, 1000000), montant(499999.99), std::nullopt},
      {"juste sous la borne haute", bande(1, 500000, 1000000), montant(999999.99), 1},
      {"borne haute exclue", bande(1, 500000, 1000000), montant(1000000), std::nullopt},
      {"borne basse seule", bande(1, 0, std::nullopt), montant(0), 1},
      {"borne haute seule, montant 0", bande(1, std::nullopt, 10), montant(0), 1},
      {"bande sans 0: type a montant nul", bande(1, 1, std::nullopt), montant(0), std::nullopt},
      {"projet egal", avec([](auto& r) { r.project_id = 7; }), plein, 1},
      {"projet different", avec([](auto& r) { r.project_id = 8; }), plein, std::nullopt},
      {"projet absent du document", avec([](auto& r) { r.project_id = 7; }), montant(500), std::nullopt},
      {"bailleur egal", avec([](auto& r) { r.funder_id = 3; }), plein, 1},
      {"bailleur different", avec([](auto& r) { r.funder_id = 4; }), plein, std::nullopt},
      {"departement egal", avec([](auto& r) { r.departement = "Programmes"; }), plein, 1},
      {"departement: la casse compte", avec([](auto& r) { r.departement = "programmes"; }), plein,
       std::nullopt},
      {"departement absent du document (sortie de stock)",
       avec([](auto& r) { r.departement = "Programmes"; }), montant(0), std::nullopt},
      {"departement vide du document", avec([](auto& r) { r.departement = "Programmes"; }),
       Document{0, {}, {}, std::string(""), {}}, std::nullopt},
      {"departement vide de la regle: joker", avec([](auto& r) { r.departement = ""; }), plein, 0},
      {"type d'activite egal", avec([](auto& r) { r.activite_type_id = 2; }), plein, 1},
      {"type d'activite different", avec([](auto& r) { r.activite_type_id = 5; }), plein, std::nullopt},
      {"tous les criteres: la bande compte une fois", complete(), plein, 5},
      {"tous les criteres sauf un", complete(), Document{500, 7, 3, std::string("Programmes"), 9},
       std::nullopt},
  };
  // The case name is printed on failure, since the loop reports the same source line for all
  // cases.
  for (const auto& c : cas) EXPECT_EQ(score(c.regle, c.document), c.attendu) << c.nom;
}

TEST(MeilleureRegle, ScorePuisPrioritePuisIdentifiant) {
  auto projet = regle(10);
  projet.project_id = 7;
  auto montant = bande(11, 0, 1000);
  auto generale = regle(5);
  auto precise = bande(20, 0, 1000);
  precise.project_id = 7;

  // A band-only rule and a project-only rule both score 1: priority, then the lower id.
  std::vector<RegleApprobation> egales{projet, montant, generale};
  EXPECT_EQ(meilleure_regle(egales, 500, 7)->id, 10);
  // The vector holds copies, so this priority does not reach `montant`, which enters the next list
  // with its initial priority.
  egales[1].ordre_priorite = 3;
  EXPECT_EQ(meilleure_regle(egales, 500, 7)->id, 11);

  // More criteria win over any priority.
  std::vector<RegleApprobation> avec_precise{projet, montant, generale, precise};
  // Rule 10 gets priority 99 but scores 1, while rule 20 scores 2 with its band and its project.
  avec_precise[0].ordre_priorite = 99;
  EXPECT_EQ(meilleure_regle(avec_precise, 500, 7)->id, 20);
  // Without the project only the band rule and the general one match.
  EXPECT_EQ(meilleure_regle(avec_precise, 500)->id, 11);
  // An amount of 5000 is outside both bands and no project is given, so rule 5 wins with a score
  // of 0.
  EXPECT_EQ(meilleure_regle(avec_precise, 5000)->id, 5);
}

TEST(MeilleureRegle, InactivesEcarteesEtAucuneCorrespondance) {
  auto inactive = bande(1, 0, 1000);
  inactive.actif = false;
  auto large = regle(2);
  // The id is read in the same statement as the call, while the temporary list still exists; a
  // pointer into that list must not be kept longer.
  EXPECT_EQ(meilleure_regle({inactive, large}, 10)->id, 2);
  EXPECT_EQ(meilleure_regle({inactive}, 10), nullptr);
  EXPECT_EQ(meilleure_regle({}, 10), nullptr);
  auto projet = regle(3);
  projet.project_id = 1;
  // The rule wants project 1 and the document has project 2; with no general rule to fall back on,
  // the result is null.
  EXPECT_EQ(meilleure_regle({projet}, 10, 2), nullptr);
}

TEST(MeilleureRegle, MemeResultatQuelQueSoitLOrdreDeLecture) {
  std::vector<RegleApprobation> regles;
  for (int i = 1; i <= 40; ++i) {
    // The remainders are chosen so that many rules share a score and a priority, which leaves the
    // id to decide and would reveal a choice that depends on reading order.
    auto r = regle(i);
    if (i % 2) r.montant_min = 0;
    if (i % 3 == 0) r.project_id = 7;
    r.ordre_priorite = i % 4;
    regles.push_back(r);
  }
  const std::int64_t attendu = meilleure_regle(regles, 10, 7)->id;
  // A fixed seed repeats the same series of orders on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 alea(42);
  for (int essai = 0; essai < 20; ++essai) {
    std::shuffle(regles.begin(), regles.end(), alea);
    EXPECT_EQ(meilleure_regle(regles, 10, 7)->id, attendu);
  }
  // Odd multiples of 3 set both the band and the project (score 2); among them priority 3
  // (i = 3, 15, 27, 39), then the lowest id.
  EXPECT_EQ(attendu, 3);
}

TEST(ConstruireEtapes, OrdreCroissantAvecLesTrous) {
  auto r = regle(1);
  // Step 3 is listed before step 1 and there is no step 2: the result must be sorted but not
  // renumbered.
  r.etapes = {{3, 3, std::string("Direction"), "approval_role", 4, std::nullopt},
              {1, 1, std::string("Superviseur"), "superviseur_direct", std::nullopt, std::nullopt}};
  auto etapes = construire_etapes(r);
  ASSERT_EQ(etapes.size(), 2u);
  EXPECT_EQ(etapes[0].ordre, 1);
  EXPECT_EQ(etapes[0].strategie, "superviseur_direct");
  EXPECT_EQ(etapes[1].ordre, 3);
  EXPECT_EQ(etapes[1].approval_role_id, 4);
  EXPECT_TRUE(construire_etapes(regle(2)).empty());
}

}  // namespace
