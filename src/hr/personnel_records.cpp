/*
 * Declares the personnel file's tables and their relations, then answers questions asked of an
 * employee's record. Seniority is worked out in a chain: the employment periods are read in date
 * order, a starting date is drawn from them, and the days since then become years. Each step of
 * that chain has an overload taking periods already loaded, so a caller needing several results
 * can read them once. The contract tests work on the record's own dates, and the name lookups read
 * a single column without loading records. Nothing here writes or commits.
 */
#include "hr/personnel_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace solvenar {

SOLVENAR_TABLE(Department, "departments", SOLVENAR_DEPARTMENT)
SOLVENAR_TABLE(Bank, "banks", SOLVENAR_BANK)
SOLVENAR_TABLE(CostCenter, "cost_centers", SOLVENAR_COST_CENTER)
SOLVENAR_TABLE(Nationality, "nationalities", SOLVENAR_NATIONALITY)
SOLVENAR_TABLE(MobileMoneyOperator, "mobile_money_operators", SOLVENAR_MOBILE_MONEY_OPERATOR)
SOLVENAR_TABLE(CategoryGrade, "category_grades", SOLVENAR_CATEGORY_GRADE)
SOLVENAR_TABLE(GradeCustomColumn, "grade_custom_columns", SOLVENAR_GRADE_CUSTOM_COLUMN)
// The month's close rewrites every row for its leave balance copy: room for
// the new versions in their own page spares its indexes.
SOLVENAR_TABLE(Employee, "employees", SOLVENAR_EMPLOYEE, db::remplissage_pages(50),
               db::relation("periodes_emploi", "periodes_emploi", "employee_id", db::supprime_avec_parent,
                            "date_debut, id"),
               db::relation("suspensions", "employee_suspensions", "employee_id"),
               db::relation("documents", "employee_documents", "employee_id"),
               db::relation("enfants_a_charge_suivis", "employee_dependent_children", "employee_id"),
               db::relation("lignes_bulletin_recurrentes", "lignes_bulletin_recurrentes", "employee_id"),
               db::relation("leave_balances", "leave_balances", "employee_id"),
               db::relation("leave_accruals", "leave_accruals", "employee_id"),
               db::relation("leave_requests", "leave_requests", "employee_id"),
               db::relation("provisions_mensuelles", "employee_provisions_mensuelles", "employee_id"),
               db::relation("mission_orders", "mission_orders", "employee_id"),
               db::relation("performance_reviews", "employee_performance_reviews", "employee_id", false,
                            "date_entretien DESC, id DESC"),
               // Trainings without a start date come last on both databases.
               db::relation("trainings", "employee_trainings", "employee_id", false,
                            "date_debut IS NULL, date_debut DESC, id DESC"),
               db::relation("training_requests", "training_requests", "employee_id"),
               // Pages list and choose people by name, active ones first: read from the
               // index alone, in its order, without touching the wide rows.
               db::IndexDeclare{"ix_employees_actif_nom", {"actif", "prenom_nom", "id"}},
               // The same for lists of everyone by name (a supervisor to choose, a
               // payslip to find): without it PostgreSQL sorted 10 000 names by
               // its collation at each page.
               db::IndexDeclare{"ix_employees_nom", {"prenom_nom", "id", "matricule", "actif"}})
SOLVENAR_TABLE(PeriodeEmploi, "periodes_emploi", SOLVENAR_PERIODE_EMPLOI)
SOLVENAR_TABLE(EmployeeSuspension, "employee_suspensions", SOLVENAR_EMPLOYEE_SUSPENSION)
SOLVENAR_TABLE(EmployeeDocument, "employee_documents", SOLVENAR_EMPLOYEE_DOCUMENT)
SOLVENAR_TABLE(EmployeeDependentChild, "employee_dependent_children", SOLVENAR_EMPLOYEE_DEPENDENT_CHILD)

std::optional<std::string> CategoryGrade::valeur_colonne(const std::string& cle) const {
  // The last argument turns parse exceptions off: malformed text gives a discarded value, caught
  // by the next test, so one bad row does not break a whole page of the grid.
  auto objet = nlohmann::json::parse(colonnes_supplementaires, nullptr, false);
  if (objet.is_discarded() || !objet.is_object()) return std::nullopt;
  auto it = objet.find(cle);
  // A stored null counts the same as a missing key.
  if (it == objet.end() || it->is_null()) return std::nullopt;
  // Text is returned without its JSON quotes, which dump() would keep. Other types take their JSON
  // form: 12.5 gives "12.5" and true gives "true".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::vector<PeriodeEmploi> Employee::periodes_emploi(db::Session& s) const {
  // Id 0 matches no stored employee, so no query is made; with the empty list,
  // date_debut_anciennete falls back on the hire date.
  if (id == 0) return {};
  return s.enfants<PeriodeEmploi>("employee_id", id, "date_debut, id");
}

Date Employee::date_debut_anciennete(const std::vector<PeriodeEmploi>& periodes) const {
  if (periodes.empty()) return date_embauche;
  std::vector<const PeriodeEmploi*> tri;
  for (auto& p : periodes) tri.push_back(&p);
  // Pointers are sorted so the records are not copied and the caller's list stays as it was. The
  // sort is stable: periods starting on the same day keep the order received, which is by id when
  // they come from periodes_emploi, and this settles which one counts as the latest.
  std::stable_sort(tri.begin(), tri.end(), [](auto* a, auto* b) {
    return std::chrono::sys_days(a->date_debut) < std::chrono::sys_days(b->date_debut);
  });
  // The latest employment is always counted, whatever its own droits_payes says; that flag matters
  // only for the earlier ones.
  Date debut = tri.back()->date_debut;
  // An earlier employment whose rights were paid closes the account of seniority.
  for (std::size_t i = tri.size() - 1; i-- > 0;) {
    // With starts in 2015, 2018 and 2021, nothing paid gives 2015, while rights paid for 2018 give
    // 2021, even if those of 2015 were not. The loop starts at the period before the latest, so a
    // single period never enters it. Gaps between periods are not examined.
    if (tri[i]->droits_payes) break;
    debut = tri[i]->date_debut;
  }
  return debut;
}

// Reads the periods from the database at each call; in a loop, load them once and use the other
// overload.
Date Employee::date_debut_anciennete(db::Session& s) const {
  return date_debut_anciennete(periodes_emploi(s));
}

double Employee::anciennete_annees(Date a_la_date, const std::vector<PeriodeEmploi>& periodes) const {
  // Calendar days are counted, leap days included, and time between two employments joined by the
  // rule above is not deducted.
  auto jours =
      (std::chrono::sys_days(a_la_date) - std::chrono::sys_days(date_debut_anciennete(periodes))).count();
  // From 1 January 2020 to 1 January 2024 there are 1461 days, which gives exactly 4.0; a year of
  // 365 days gives about 0.9993, which matters to code comparing with whole years.
  return jours < 0 ? 0.0 : static_cast<double>(jours) / 365.25;
}

double Employee::anciennete_annees(db::Session& s, Date a_la_date) const {
  return anciennete_annees(a_la_date, periodes_emploi(s));
}

// Goes through the static overload so that whole records and plain lists follow one rule.
bool Employee::contrat_couvre_periode(Date debut, std::optional<Date> fin) const {
  return contrat_couvre_periode(date_embauche, date_fin_contrat, debut, fin);
}

bool Employee::contrat_couvre_periode(Date embauche, std::optional<Date> fin_contrat, Date debut,
                                      std::optional<Date> fin) {
  using std::chrono::sys_days;
  // Both bounds are inclusive. For a period from 1 to 31 March, someone hired on 31 March is
  // covered, and so is a contract ending on 1 March. Without `fin` the period is open and the hire
  // date is not tested.
  if (fin && sys_days(embauche) > sys_days(*fin)) return false;
  return !fin_contrat || sys_days(*fin_contrat) >= sys_days(debut);
}

bool Employee::eligible_pour_periode(Date debut, std::optional<Date> fin) const {
  // `actif` and `suspendu` are taken as the record holds them now, whatever period is asked about;
  // only the contract test depends on the dates.
  return actif && !suspendu && contrat_couvre_periode(debut, fin);
}

std::map<std::int64_t, std::string> noms_employes(db::Session& s, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> noms;
  // An empty list returns before any condition is built or any query sent.
  if (ids.empty()) return noms;
  std::vector<db::Param> params;
  // Must run before the query: it gives the condition's text and fills `params` with the ids to
  // bind to it. An id given twice still yields one entry in the map.
  const auto clause = db::parmi(s.dialecte(), "id", ids, params);
  for (auto& l : s.lignes("SELECT id, prenom_nom FROM employees WHERE " + clause, params))
    noms[l[0].en_entier()] = l[1].est_nul() ? "" : l[1].en_texte();
  return noms;
}

std::string nom_employe(db::Session& s, std::int64_t id) {
  // A missing row and a null name both give "", so this result cannot tell whether the employee
  // exists.
  auto v = s.scalaire("SELECT prenom_nom FROM employees WHERE id = ?", {id});
  return v && !v->est_nul() ? v->en_texte() : "";
}

}  // namespace solvenar
