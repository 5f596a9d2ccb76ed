// Appraisal cycles and their reviews: who is in a cycle's scope, the reviews an
// opening generates, who may see or decide on a review, and the reviews waiting
// for a decider.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "hr/performance_formation_records.h"

namespace solvenar {

// One employee of a cycle's scope, as the pages and the generation need him.
struct EmployeCycle {
  std::int64_t id = 0;
  std::string prenom_nom;
  std::string matricule;
  std::optional<std::string> departement;
};

// The active employees, of the cycle's department when it names one (exact
// match), by name.
std::vector<EmployeCycle> _perimetre_employes_cycle(db::Session& s, const PerformanceCycle& cycle);
// Adds a draft review, dated the cycle's deadline, for every employee of the
// scope who has none in this cycle yet; the number added. No commit.
int _generer_evaluations_cycle(db::Session& s, const PerformanceCycle& cycle, std::optional<std::int64_t> auteur);

// Never the review's own employee; his supervisor or the supervisor's delegate
// of the day; any admin_validateur when he has no supervisor.
bool _peut_valider_review(db::Session& s, const EmployeePerformanceReview& review, const CompteConnecte* c);
// The employee himself, the HR and read-only roles, and whoever may decide.
bool _utilisateur_peut_voir_review(db::Session& s, const EmployeePerformanceReview& review,
                                   const CompteConnecte* c);
// Submitted reviews of the employees the account manages (delegations of the
// day included) and, for an admin_validateur, of those without a supervisor;
// earliest submission first.
std::vector<EmployeePerformanceReview> _reviews_en_attente_pour(db::Session& s, const CompteConnecte* c);
// Their number, in one statement (the pending-approval counts of every page).
int compter_reviews_en_attente(db::Session& s, const CompteConnecte* c);

}  // namespace solvenar
