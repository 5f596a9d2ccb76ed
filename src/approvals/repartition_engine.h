// Per-project split of a document's amounts, the input of the budget-holder
// approvals of activities and purchase requests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace solvenar {

struct ElementImputation {
  std::optional<std::int64_t> funder_id;
  std::optional<std::int64_t> project_id;
  std::optional<double> montant;  // none counts as 0
  std::optional<std::string> reference;
};

struct PartProjet {
  std::optional<std::int64_t> funder_id;
  std::optional<std::int64_t> project_id;
  double montant = 0.0;
  std::vector<std::string> references;
};

// One entry per distinct (funder, project) pair, in order of first appearance,
// with the summed amount and the group's non-empty references in item order.
// Pairs without a project are kept; the caller decides what they mean.
std::vector<PartProjet> repartition_par_projet(const std::vector<ElementImputation>& items);

}  // namespace solvenar
