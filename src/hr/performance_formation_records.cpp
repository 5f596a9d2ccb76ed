/*
 * Binds the performance and training records to their tables and computes an objective's score and
 * status. Both calculations divide the result by the target and leave the stored record unchanged.
 */
#include "hr/performance_formation_records.h"

#include <algorithm>

#include "core/arrondis.h"

namespace solvenar {

// In each relation the last argument is the child's column pointing back to this table. The checks
// let a cycle end on the day it starts, and a cost be null or zero.
SOLVENAR_TABLE(EmployeePerformanceReview, "employee_performance_reviews",
               SOLVENAR_EMPLOYEE_PERFORMANCE_REVIEW,
               db::relation("objectifs", "performance_objectives", "review_id"))
SOLVENAR_TABLE(PerformanceObjective, "performance_objectives", SOLVENAR_PERFORMANCE_OBJECTIVE)
SOLVENAR_TABLE(PerformanceCycle, "performance_cycles", SOLVENAR_PERFORMANCE_CYCLE,
               db::contrainte_check("ck_performance_cycle_dates", "date_limite >= date_debut"),
               db::relation("reviews", "employee_performance_reviews", "cycle_id"))
SOLVENAR_TABLE(PerformanceImportBatch, "performance_import_batches", SOLVENAR_PERFORMANCE_IMPORT_BATCH)
SOLVENAR_TABLE(EmployeeTraining, "employee_trainings", SOLVENAR_EMPLOYEE_TRAINING,
               db::relation("feedback", "training_feedbacks", "training_id"))
SOLVENAR_TABLE(TrainingRequest, "training_requests", SOLVENAR_TRAINING_REQUEST,
               db::contrainte_check("ck_training_request_cout_positif",
                                    "cout_estime IS NULL OR cout_estime >= 0"),
               db::relation("approvals", "training_approvals", "training_request_id"))
SOLVENAR_TABLE(TrainingApproval, "training_approvals", SOLVENAR_TRAINING_APPROVAL)
SOLVENAR_TABLE(TrainingFeedback, "training_feedbacks", SOLVENAR_TRAINING_FEEDBACK)

std::optional<double> PerformanceObjective::score() const {
  // The zero test also protects the division below.
  if (!valeur_cible || *valeur_cible == 0.0 || !valeur_realisee) return std::nullopt;
  // Exceeding the target earns nothing more: with weight 30 and target 200, a result of 150 scores
  // 22.5, and 250 scores 30.
  double atteinte = std::min(*valeur_realisee / *valeur_cible, 1.0);
  return arrondi_2(poids * atteinte);
}

std::string PerformanceObjective::statut_selon_valeurs() const {
  if (!valeur_cible || *valeur_cible == 0.0 || !valeur_realisee) return statut;
  // No cap is needed, since only the thresholds count: 150 of 200 is `partiel`, 250 is `atteint`
  // and 0 is `non_atteint`.
  double atteinte = *valeur_realisee / *valeur_cible;
  if (atteinte >= 1.0) return "atteint";
  return atteinte > 0.0 ? "partiel" : "non_atteint";
}

}  // namespace solvenar
