// Per-project split of a document's amounts.
#include "approvals/repartition_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace {

// Feeds repartition_par_projet one list of amounts and checks the shares that come back. Funder
// and project together make the key, and shares come in the order in which each key first appears,
// so project 20 leads although 10 is the smaller id. A line with neither id still gets a share of
// its own.
TEST(RepartitionParProjet, GroupesParBailleurEtProjetDansLOrdreDApparition) {
  const std::vector<ElementImputation> items{
      {1, 20, 100.0, std::string("Ligne A")},
      {1, 10, 50.0, std::string("Ligne B")},
      {1, 20, 25.5, std::string("Ligne C")},
      {2, 20, 10.0, std::string("Ligne D")},  // same project, another funder: its own entry
      {1, 10, std::nullopt, std::string("Ligne E")},
      {1, 20, 4.5, std::string("")},
      {1, 20, 1.0, std::nullopt},
      {std::nullopt, std::nullopt, 7.0, std::string("Sans projet")},
  };
  auto parts = repartition_par_projet(items);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].funder_id, 1);
  EXPECT_EQ(parts[0].project_id, 20);
  // 100 + 25.5 + 4.5 + 1 = 131: the lines with an empty or absent label add their amount but leave
  // nothing in references.
  EXPECT_DOUBLE_EQ(parts[0].montant, 131.0);
  EXPECT_EQ(parts[0].references, (std::vector<std::string>{"Ligne A", "Ligne C"}));
  EXPECT_EQ(parts[1].project_id, 10);
  EXPECT_DOUBLE_EQ(parts[1].montant, 50.0) << "an empty amount counts as 0";
  EXPECT_EQ(parts[1].references, (std::vector<std::string>{"Ligne B", "Ligne E"}));
  EXPECT_EQ(parts[2].funder_id, 2);
  EXPECT_EQ(parts[2].project_id, 20);
  EXPECT_FALSE(parts[3].project_id);
  EXPECT_DOUBLE_EQ(parts[3].montant, 7.0);
  EXPECT_TRUE(repartition_par_projet({}).empty());
}

}  // namespace
