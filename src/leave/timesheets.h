// The monthly timesheet over its records: the month's sheet of an employee
// (created on first use), its totals, the blocked days, the expected employees,
// the export limit, the reminders and the count of sheets waiting for a decision.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "funding/financement_records.h"
#include "leave/conges_timesheet_records.h"
#include "leave/timesheet_engine.h"

namespace solvenar {
struct CompteConnecte;

// The employee's sheet of the month; a missing one is created in `brouillon` and
// committed at once. A concurrent first creation refused by the unique key reads
// the row the other request made.
Timesheet _get_or_create_timesheet(db::Session& s, std::int64_t employee_id, int annee, int mois);

struct LigneTimesheet {
  TimesheetRow row;
  std::map<Date, double> heures;
  double total = 0.0;
};
struct TotauxTimesheet {
  std::vector<LigneTimesheet> lignes;     // by row id
  std::map<Date, double> total_par_jour;  // every day of the month, 0.0 without entry
  double total_general = 0.0;
};
TotauxTimesheet _timesheet_totaux(db::Session& s, const Timesheet& ts, const std::vector<Date>& jours);

std::set<Date> _jours_feries_du_mois(db::Session& s, const std::vector<Date>& jours);
// The days of the month covered by an approved leave request of the employee.
std::set<Date> _jours_conge_approuves(db::Session& s, std::int64_t employee_id,
                                      const std::vector<Date>& jours);

// Every sheet of the month, by employee.
std::map<std::int64_t, Timesheet> feuilles_du_mois(db::Session& s, int annee, int mois);
// The lines and their hours of every sheet of the month, by timesheet id, in two
// statements (the day totals are left empty).
std::map<std::int64_t, TotauxTimesheet> lignes_du_mois(db::Session& s, int annee, int mois);

// The codes of the funding levels by id, for the lines' labels.
struct CodesLignesTimesheet {
  std::map<std::int64_t, std::string> bailleurs, projets, lignes_budget;
  std::map<std::int64_t, std::int64_t> projet_de_ligne;
};
CodesLignesTimesheet codes_lignes_timesheet(db::Session& s);
// What the grid offers: the active funders and budget lines, and the projects
// open over the days given.
struct ChoixFinancement {
  std::vector<TimesheetProject> bailleurs;
  std::vector<TimesheetProjectCode> projets;
  std::vector<TimesheetBudgetLine> lignes_budget;
};
ChoixFinancement choix_financement(db::Session& s, const std::vector<Date>& jours);

// Active, not suspended, linked to an account of the role employe_timesheet; by name.
std::vector<Employee> _employes_attendus_timesheet(db::Session& s);
bool _mois_timesheet_complet(db::Session& s, int annee, int mois);
timesheet::Mois _mois_export_timesheet_max(db::Session& s);
// The month of the latest pay period not closed, else the current month.
timesheet::Mois mois_suivi_par_defaut(db::Session& s);

// (submission reminders sent, approval reminders sent). No month: the previous
// calendar month.
std::pair<int, int> _verifier_rappels_timesheet(db::Session& s,
                                                std::optional<timesheet::Mois> mois = std::nullopt,
                                                bool forcer = false);

// The employees whose sheets the account decides, never its own employee.
std::vector<std::int64_t> employes_decides_timesheet(db::Session& s, const CompteConnecte* c);
int compter_timesheets_en_attente(db::Session& s, const CompteConnecte* c);
// The sheets of those employees waiting for a decision (latest month first) and
// the 30 latest decided, with their employees' names and matricules.
struct FeuillesADecider {
  std::vector<Timesheet> en_attente, historique;
  std::map<std::int64_t, std::pair<std::string, std::string>> employes;
};
FeuillesADecider feuilles_a_decider(db::Session& s, const CompteConnecte* c);

}  // namespace solvenar

namespace solvenar {
// Submitted leave requests waiting for the account: all of them for admin_validateur,
// else those of the employees it manages (directly or by delegation in force).
int compter_conges_en_attente(db::Session& s, const CompteConnecte* c);
}  // namespace solvenar
