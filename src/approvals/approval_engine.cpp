/*
 * Chooses the approval rule that fits a document most closely and puts a rule's steps in order.
 * meilleure_regle passes each active rule to score_specificite, which either rejects it or counts
 * its matched criteria, and keeps the best so far. construire_etapes works on the rule it is given
 * and returns sorted copies. No state is kept between calls.
 */
#include "approvals/approval_engine.h"

#include <algorithm>

namespace solvenar {

namespace {

// A rule's department saved blank by a form means "any department"; a document
// without a department differs from every department a rule names.
bool departement_pose(const std::optional<std::string>& d) {
  return d && !d->empty();
}

// An unset criterion passes without a point; one the rule sets but the document lacks is a
// mismatch, not a wildcard.
template <class T>
bool critere(const std::optional<T>& regle, const std::optional<T>& document, int& score) {
  if (!regle) return true;
  if (!document || *document != *regle) return false;
  ++score;
  return true;
}

}  // namespace

std::optional<int> score_specificite(const RegleApprobation& regle, double montant,
                                     std::optional<std::int64_t> project_id,
                                     std::optional<std::int64_t> funder_id,
                                     const std::optional<std::string>& departement,
                                     std::optional<std::int64_t> activite_type_id) {
  // With a band of 1000 to 5000, an amount of 1000 passes and 5000 is rejected, so it falls to the
  // band starting at 5000.
  if (regle.montant_min && montant < *regle.montant_min) return std::nullopt;
  if (regle.montant_max && montant >= *regle.montant_max) return std::nullopt;
  int score = 0;
  if (!critere(regle.project_id, project_id, score)) return std::nullopt;
  if (!critere(regle.funder_id, funder_id, score)) return std::nullopt;
  if (departement_pose(regle.departement)) {
    if (!departement_pose(departement) || *departement != *regle.departement) return std::nullopt;
    ++score;
  }
  if (!critere(regle.activite_type_id, activite_type_id, score)) return std::nullopt;
  // A rule naming a project and both bounds scores 2, not 3.
  if (regle.montant_min || regle.montant_max) ++score;
  return score;
}

const RegleApprobation* meilleure_regle(const std::vector<RegleApprobation>& regles, double montant,
                                        std::optional<std::int64_t> project_id,
                                        std::optional<std::int64_t> funder_id,
                                        const std::optional<std::string>& departement,
                                        std::optional<std::int64_t> activite_type_id) {
  const RegleApprobation* meilleure = nullptr;
  int meilleur_score = -1;
  for (const auto& r : regles) {
    if (!r.actif) continue;
    auto score = score_specificite(r, montant, project_id, funder_id, departement, activite_type_id);
    if (!score) continue;
    // The final tie-break on id makes the result independent of the order in which the rules were
    // loaded.
    bool devant = !meilleure || *score > meilleur_score ||
                  (*score == meilleur_score &&
                   (r.ordre_priorite > meilleure->ordre_priorite ||
                    (r.ordre_priorite == meilleure->ordre_priorite && r.id < meilleure->id)));
    if (devant) {
      meilleure = &r;
      meilleur_score = *score;
    }
  }
  return meilleure;
}

std::vector<EtapeRegle> construire_etapes(const RegleApprobation& regle) {
  std::vector<EtapeRegle> etapes = regle.etapes;
  // The stable sort keeps steps sharing the same `ordre` in their listed order.
  std::stable_sort(etapes.begin(), etapes.end(),
                   [](const EtapeRegle& a, const EtapeRegle& b) { return a.ordre < b.ordre; });
  return etapes;
}

}  // namespace solvenar
