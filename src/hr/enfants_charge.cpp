/*
 * Applies the dependent-child rules to stored children and keeps the employee's two counters in
 * step with them. The rules themselves live in enfants_charge; the functions here convert the
 * records, choose the date and compare the results. recompter_enfants_a_charge changes only the
 * object in memory, recalculer_enfants_a_charge also saves and logs the change, and
 * _recalculer_enfants_a_charge_tous does so for every employee with recorded children, then
 * commits.
 */
#include "hr/enfants_charge.h"

#include "core/audit.h"
#include "core/db.h"
#include "core/i18n.h"
#include "core/log.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {
// Keeps only the three fields the rules need, in the order in which Enfant declares them.
enfants_charge::Enfant regle(const EmployeeDependentChild& e) {
  return {e.date_naissance, e.statut, e.override_a_charge};
}
}  // namespace

// Without a date, the answer is for today.
bool enfant_est_a_charge(const EmployeeDependentChild& enfant, std::optional<Date> a_la_date,
                         std::string_view pays) {
  return enfants_charge::enfant_est_a_charge(regle(enfant), a_la_date.value_or(aujourdhui()), pays);
}

std::optional<Date> date_limite_a_charge(const EmployeeDependentChild& enfant, std::optional<Date> a_la_date,
                                         std::string_view pays) {
  return enfants_charge::date_limite_a_charge(regle(enfant), a_la_date.value_or(aujourdhui()), pays);
}

// An empty result means either that no child is recorded or that the counters were already right;
// in both cases the employee is left untouched. When a result is returned, the caller still has to
// save the employee.
std::optional<RecompteEnfants> recompter_enfants_a_charge(db::Session& s, Employee& employee,
                                                          std::optional<Date> a_la_date,
                                                          std::string_view pays) {
  auto enfants = s.enfants<EmployeeDependentChild>("employee_id", employee.id);
  if (enfants.empty()) return std::nullopt;  // the counters typed by hand stay the truth
  std::vector<enfants_charge::Enfant> regles;
  for (auto& e : enfants) regles.push_back(regle(e));
  auto d = enfants_charge::compter_enfants_a_charge(regles, a_la_date.value_or(aujourdhui()), pays);
  // The old values are copied here, before the assignments below overwrite them.
  RecompteEnfants r{employee.nombre_enfants_a_charge, d.total, employee.enfant_handicape_a_charge,
                    d.handicapes};
  if (r.ancien_total == r.nouveau_total && r.ancien_handicapes == r.nouveau_handicapes) return std::nullopt;
  employee.nombre_enfants_a_charge = d.total;
  employee.enfant_handicape_a_charge = d.handicapes;
  return r;
}

std::optional<RecompteEnfants> recalculer_enfants_a_charge(db::Session& s, Employee& employee,
                                                           std::optional<Date> a_la_date,
                                                           std::string_view pays) {
  auto r = recompter_enfants_a_charge(s, employee, a_la_date, pays);
  // Nothing changed, so there is no write and no audit entry.
  if (!r) return std::nullopt;
  s.update(employee);
  log_action(s, "maj_auto_enfants_a_charge", "employee", employee.matricule,
             remplir(t("Recalcul automatique : {ancien} → {nouveau} enfant(s) à charge (dont {ancien_h} → "
                       "{nouveau_h} handicapé(s))."),
                     {{"ancien", std::to_string(r->ancien_total)},
                      {"nouveau", std::to_string(r->nouveau_total)},
                      {"ancien_h", std::to_string(r->ancien_handicapes)},
                      {"nouveau_h", std::to_string(r->nouveau_handicapes)}}));
  return r;
}

int nb_enfants_proches_exclusion(db::Session& s, Date aujourdhui) {
  // Both ends count: on 1 March, limits from 1 March to 31 March are included. Children with
  // override_a_charge set are left out by the query, and those without a limit date are not
  // counted.
  Date horizon{std::chrono::sys_days{aujourdhui} + std::chrono::days{30}};
  int n = 0;
  for (auto& c : s.query<EmployeeDependentChild>().where("override_a_charge IS NULL").all())
    if (auto fin = date_limite_a_charge(c, aujourdhui); fin && *fin >= aujourdhui && *fin <= horizon) ++n;
  return n;
}

void _recalculer_enfants_a_charge_tous(db::Session& s) {
  // The ids are all read before the loop starts, so no result is still being read while the
  // savepoints and updates run.
  std::vector<std::int64_t> ids;
  for (auto& l :
       s.lignes("SELECT DISTINCT employee_id FROM employee_dependent_children ORDER BY employee_id"))
    ids.push_back(l[0].en_entier());
  // Taken once, so that a run passing midnight judges every employee on the same day.
  Date jour = aujourdhui();
  for (auto id : ids) {
    // A failed statement spoils a PostgreSQL transaction: each employee's work
    // sits behind a savepoint, so that a failure takes back only its own.
    s.execute("SAVEPOINT recompte_enfants");
    try {
      // An id with no matching employee is skipped, and its savepoint is still released.
      if (auto e = s.find<Employee>(id)) recalculer_enfants_a_charge(s, *e, jour);
      s.execute("RELEASE SAVEPOINT recompte_enfants");
    } catch (const std::exception& ex) {
      s.execute("ROLLBACK TO SAVEPOINT recompte_enfants");
      // Rolling back to a savepoint leaves it in place, so it is released too before the next
      // employee opens one of the same name.
      s.execute("RELEASE SAVEPOINT recompte_enfants");
      journal::app().warn("Recalcul enfants a charge en echec pour l'employe {} : {}", id, ex.what());
    }
  }
  // A single commit keeps the work of all the employees that succeeded; those that failed were
  // already undone one by one.
  s.commit();
}

}  // namespace solvenar
