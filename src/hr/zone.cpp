/*
 * Plugs the personnel area into the application. zone_rh hands over a name and two functions:
 * declarer lists the database tables and modules, and installer adds the menu groups, routes,
 * daily task and approval counters. Nothing is registered until those functions are called.
 */
#include "hr/zone.h"

#include "accounts/auth.h"
#include "approvals/attentes_approbation.h"
#include "core/db.h"
#include "core/http.h"
#include "core/taches_quotidiennes.h"
#include "core/valeurs_templates.h"
#include "hr/formations.h"
#include "hr/performance_cycles.h"
#include "hr/performance_formation_records.h"
#include "hr/personnel_records.h"
#include "hr/rappels_performance.h"
#include "hr/routes_employees.h"
#include "hr/routes_listes_rh.h"
#include "hr/routes_organigramme.h"
#include "hr/routes_performance.h"

namespace solvenar {

namespace {
// Appends to the caller's list and leaves what it already holds in place. It stores addresses, so
// the table descriptions must outlive the list.
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&Department::table(), &Bank::table(), &CostCenter::table(), &Nationality::table(),
                     &MobileMoneyOperator::table(), &CategoryGrade::table(), &GradeCustomColumn::table(),
                     &Employee::table(), &PeriodeEmploi::table(), &EmployeeSuspension::table(),
                     &EmployeeDocument::table(), &EmployeeDependentChild::table()});
  t.insert(t.end(), {&EmployeePerformanceReview::table(), &PerformanceObjective::table(),
                     &PerformanceCycle::table(), &PerformanceImportBatch::table(), &EmployeeTraining::table(),
                     &TrainingRequest::table(), &TrainingApproval::table(), &TrainingFeedback::table()});
  declarer_module(rangs::modules::employes, "employes", "Employés");
  // Organigramme alone passes a fourth argument; the other modules take its default.
  declarer_module(rangs::modules::organigramme, "organigramme", "Organigramme", "lecture");
  declarer_module(rangs::modules::performance, "performance", "Performance (import + cycles)");
}

// The counters and the daily task are only registered here; their bodies run later, when they are
// called.
void installer(App& app) {
  declarer_groupe_menu({"personnel", "Personnel", "users", 30});
  declarer_groupe_menu({"evaluations", "Évaluations et formations", "trending-up", 70});
  enregistrer_routes_employees(app);
  enregistrer_routes_organigramme(app);
  enregistrer_routes_performance(app);
  enregistrer_routes_performance_import(app);
  enregistrer_routes_training(app);
  enregistrer_listes_rh(app);
  // The task receives its own database session because it runs without a request.
  ajouter_tache_quotidienne(rangs::taches::rappels_performance, "_verifier_rappels_performance",
                            [](db::Session& s) { _verifier_rappels_performance(s); });
  // Counts for the account connected to the request, so two users can see different totals.
  declarer_attentes_approbation(
      "formations", [](Request& rq) { return compter_formations_en_attente(rq.db(), compte_connecte(rq)); });
  declarer_attentes_approbation(
      "evaluations", [](Request& rq) { return compter_reviews_en_attente(rq.db(), compte_connecte(rq)); });
}
}  // namespace

Zone zone_rh() {
  return {"hr", declarer, installer};
}

}  // namespace solvenar
