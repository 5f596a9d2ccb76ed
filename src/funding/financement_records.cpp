/*
 * Ties the funding records to their tables, with a relation from funder to projects and from
 * project to budget lines, and holds a project's state change and the budget arithmetic of a line.
 */
#include "funding/financement_records.h"

#include "core/audit.h"

namespace solvenar {

SOLVENAR_TABLE(TimesheetProject, "timesheet_projects", SOLVENAR_TIMESHEET_PROJECT,
               db::relation("project_codes", "timesheet_project_codes", "funder_id"))
SOLVENAR_TABLE(TimesheetProjectCode, "timesheet_project_codes", SOLVENAR_TIMESHEET_PROJECT_CODE,
               db::relation("budget_lines", "timesheet_budget_lines", "project_id"))
SOLVENAR_TABLE(TimesheetBudgetLine, "timesheet_budget_lines", SOLVENAR_TIMESHEET_BUDGET_LINE)

void TimesheetProjectCode::changer_etat(const std::string& etat, const std::optional<std::string>& motif,
                                        std::optional<std::int64_t> utilisateur_id) {
  // Sets the record's fields only; no session is involved, so saving is left to the caller.
  etat_administratif = etat;
  actif = etat == "ACTIF";
  motif_etat = motif ? std::optional<std::string>(tronquer_caracteres(*motif, 500)) : std::nullopt;
  date_etat = maintenant_utc();
  utilisateur_etat_id = utilisateur_id;
}

// A ceiling of 1000 with 1200 committed gives -200, so callers have to accept a negative result.
std::optional<double> TimesheetBudgetLine::disponible() const {
  if (!plafond_annuel) return std::nullopt;
  return *plafond_annuel - montant_engage;
}

bool TimesheetBudgetLine::deplacer_engage(db::Session& s, std::int64_t id, double delta, Plancher plancher) {
  return deplacer_compteur(s, "timesheet_budget_lines", "montant_engage", id, delta, plancher);
}

}  // namespace solvenar
