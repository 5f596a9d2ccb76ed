// Performance and training: appraisal interviews (free ones, and those of a
// cycle with their workflow), the objectives of a cycle interview, appraisal
// cycles, interview import batches, trainings attended, training requests with
// their three approval levels, and the feedback after a training.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"

namespace solvenar {

// One appraisal interview; without cycle (`cycle_id` and `statut` none) a free one
// outside any workflow.
#define SOLVENAR_EMPLOYEE_PERFORMANCE_REVIEW(COL)                          \
  COL(std::int64_t, id, db::pk())                                          \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())            \
  COL(Date, date_entretien, db::date().non_nul())                          \
  COL(std::optional<std::string>, evaluateur, db::texte(150))              \
  COL(std::optional<std::string>, appreciation, db::texte(200))            \
  COL(std::optional<std::string>, commentaire, db::texte_long())           \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))           \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())           \
  COL(std::optional<std::int64_t>, cycle_id, db::fk("performance_cycles")) \
  COL(std::optional<std::string>, statut, db::texte(20).index())           \
  COL(std::optional<std::string>, commentaire_employe, db::texte_long())   \
  COL(std::optional<std::string>, commentaire_manager, db::texte_long())   \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage())              \
  COL(std::optional<Horodatage>, valide_le, db::horodatage())              \
  COL(std::optional<Date>, dernier_rappel_le, db::date())                  \
  COL(std::optional<double>, taux_augmentation_performance, db::flottant())
struct EmployeePerformanceReview {
  SOLVENAR_COLONNES(EmployeePerformanceReview, SOLVENAR_EMPLOYEE_PERFORMANCE_REVIEW)
};

// One objective of a cycle interview; its score is computed, never stored.
#define SOLVENAR_PERFORMANCE_OBJECTIVE(COL)                                      \
  COL(std::int64_t, id, db::pk())                                                \
  COL(std::int64_t, review_id, db::fk("employee_performance_reviews").non_nul()) \
  COL(std::string, objectif, db::texte_long().non_nul())                         \
  COL(std::optional<std::string>, strategie, db::texte(200))                     \
  COL(std::optional<std::string>, indicateur, db::texte(200))                    \
  COL(std::optional<double>, valeur_cible, db::flottant())                       \
  COL(std::optional<double>, valeur_realisee, db::flottant())                    \
  COL(std::optional<std::string>, unite, db::texte(30))                          \
  COL(double, poids, db::flottant().defaut(0.0))                                 \
  COL(std::string, statut, db::texte(20).defaut("en_cours"))                     \
  COL(std::optional<std::string>, commentaire, db::texte_long())                 \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct PerformanceObjective {
  SOLVENAR_COLONNES(PerformanceObjective, SOLVENAR_PERFORMANCE_OBJECTIVE)

  // `poids` × attainment (result / target, capped at 1), to 2 decimals; none
  // without a result or without a non-zero target.
  std::optional<double> score() const;
  // With a result and a non-zero target: `atteint` (attainment at least 1),
  // `partiel` (above 0) or `non_atteint`; otherwise the status it already has.
  std::string statut_selon_valeurs() const;
};

// An appraisal campaign; opening it generates the interviews of its scope.
#define SOLVENAR_PERFORMANCE_CYCLE(COL)                              \
  COL(std::int64_t, id, db::pk())                                    \
  COL(std::string, libelle, db::texte(200).non_nul())                \
  COL(std::string, type_cycle, db::texte(100).non_nul())             \
  COL(Date, date_debut, db::date().non_nul())                        \
  COL(Date, date_limite, db::date().non_nul())                       \
  COL(std::optional<std::string>, departement, db::texte(80))        \
  COL(std::string, statut, db::texte(20).index().defaut("planifie")) \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))     \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct PerformanceCycle {
  SOLVENAR_COLONNES(PerformanceCycle, SOLVENAR_PERFORMANCE_CYCLE)
};

// One spreadsheet import of interviews, analysed first and confirmed by a second
// request; `donnees_json` holds the analysis, one object per row kept.
#define SOLVENAR_PERFORMANCE_IMPORT_BATCH(COL)                      \
  COL(std::int64_t, id, db::pk())                                   \
  COL(std::string, nom_fichier, db::texte(255).non_nul())           \
  COL(std::optional<std::int64_t>, importe_par_id, db::fk("users")) \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())    \
  COL(std::optional<Horodatage>, confirme_le, db::horodatage())     \
  COL(std::string, statut, db::texte(20).defaut("apercu"))          \
  COL(std::string, donnees_json, db::texte_long().non_nul())        \
  COL(int, nb_ok, db::entier().defaut(0))                           \
  COL(int, nb_erreurs, db::entier().defaut(0))                      \
  COL(int, nb_conflits, db::entier().defaut(0))                     \
  COL(std::optional<int>, nb_importes, db::entier())
struct PerformanceImportBatch {
  SOLVENAR_COLONNES(PerformanceImportBatch, SOLVENAR_PERFORMANCE_IMPORT_BATCH)
};

// A training attended; the optional certificate is stored in `employe_formations`.
#define SOLVENAR_EMPLOYEE_TRAINING(COL)                            \
  COL(std::int64_t, id, db::pk())                                  \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())    \
  COL(std::string, intitule, db::texte(200).non_nul())             \
  COL(std::optional<std::string>, organisme, db::texte(150))       \
  COL(std::optional<Date>, date_debut, db::date())                 \
  COL(std::optional<Date>, date_fin, db::date())                   \
  COL(std::optional<std::string>, duree_libelle, db::texte(50))    \
  COL(std::optional<std::string>, resultat, db::texte(150))        \
  COL(std::optional<std::string>, nom_fichier, db::texte(255))     \
  COL(std::optional<std::string>, chemin_stockage, db::texte(500)) \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))   \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct EmployeeTraining {
  SOLVENAR_COLONNES(EmployeeTraining, SOLVENAR_EMPLOYEE_TRAINING)
};

// A training request, approved in three sequential levels.
#define SOLVENAR_TRAINING_REQUEST(COL)                                       \
  COL(std::int64_t, id, db::pk())                                            \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())              \
  COL(std::string, intitule, db::texte(200).non_nul())                       \
  COL(std::optional<std::string>, organisme, db::texte(150))                 \
  COL(std::optional<std::string>, objectif, db::texte_long())                \
  COL(std::optional<std::string>, competence_visee, db::texte(200))          \
  COL(std::optional<Date>, date_prevue, db::date())                          \
  COL(std::optional<std::string>, duree_libelle, db::texte(50))              \
  COL(std::optional<std::string>, lieu, db::texte(150))                      \
  COL(bool, formation_en_ligne, db::booleen().defaut(false))                 \
  COL(std::optional<double>, cout_estime, db::flottant())                    \
  COL(std::string, devise, db::texte(10).defaut("XOF"))                      \
  COL(std::optional<std::string>, justification, db::texte_long())           \
  COL(std::optional<std::string>, nom_fichier_programme, db::texte(255))     \
  COL(std::optional<std::string>, chemin_stockage_programme, db::texte(500)) \
  COL(std::string, statut, db::texte(30).index().defaut("brouillon"))        \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage())                \
  COL(std::optional<Horodatage>, decide_le, db::horodatage())                \
  COL(std::optional<std::int64_t>, training_id, db::fk("employee_trainings"))
struct TrainingRequest {
  SOLVENAR_COLONNES(TrainingRequest, SOLVENAR_TRAINING_REQUEST)
};

// One decision at one level (1 supervisor, 2 training manager, 3 final authority).
#define SOLVENAR_TRAINING_APPROVAL(COL)                                         \
  COL(std::int64_t, id, db::pk())                                               \
  COL(std::int64_t, training_request_id, db::fk("training_requests").non_nul()) \
  COL(int, niveau, db::entier().non_nul())                                      \
  COL(std::int64_t, approbateur_id, db::fk("users").non_nul())                  \
  COL(std::string, decision, db::texte(20).non_nul())                           \
  COL(std::optional<std::string>, commentaire, db::texte_long())                \
  COL(Horodatage, decide_le, db::horodatage().defaut_maintenant())
struct TrainingApproval {
  SOLVENAR_COLONNES(TrainingApproval, SOLVENAR_TRAINING_APPROVAL)
};

// The employee's evaluation after a training; one per training.
#define SOLVENAR_TRAINING_FEEDBACK(COL)                                           \
  COL(std::int64_t, id, db::pk())                                                 \
  COL(std::int64_t, training_id, db::fk("employee_trainings").non_nul().unique()) \
  COL(bool, confirmation_suivie, db::booleen().defaut(false))                     \
  COL(std::optional<std::string>, utilite, db::texte(50))                         \
  COL(std::optional<std::string>, competences_acquises, db::texte_long())         \
  COL(std::optional<std::string>, besoins_complementaires, db::texte_long())      \
  COL(Horodatage, soumis_le, db::horodatage().defaut_maintenant())
struct TrainingFeedback {
  SOLVENAR_COLONNES(TrainingFeedback, SOLVENAR_TRAINING_FEEDBACK)
};

}  // namespace solvenar
