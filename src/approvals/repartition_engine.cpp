/*
 * Groups items by funder and project, using a linear search over the parts already created.
 */
#include "approvals/repartition_engine.h"

namespace solvenar {

std::vector<PartProjet> repartition_par_projet(const std::vector<ElementImputation>& items) {
  std::vector<PartProjet> parts;
  for (const auto& item : items) {
    PartProjet* part = nullptr;
    // Two missing ids compare equal, so a funder's items without a project share one part.
    for (auto& p : parts)
      if (p.funder_id == item.funder_id && p.project_id == item.project_id) {
        part = &p;
        break;
      }
    if (!part) {
      parts.push_back(PartProjet{item.funder_id, item.project_id, 0.0, {}});
      // Taken after push_back, which may move the existing parts.
      part = &parts.back();
    }
    part->montant += item.montant.value_or(0.0);
    if (item.reference && !item.reference->empty()) part->references.push_back(*item.reference);
  }
  return parts;
}

}  // namespace solvenar
