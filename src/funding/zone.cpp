/*
 * Lists the funding tables from funder to budget line, so a parent comes before the table that
 * refers to it; the area has nothing to install.
 */
#include "funding/zone.h"

#include "core/db.h"
#include "core/listes_reference.h"
#include "funding/financement_records.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(),
           {&TimesheetProject::table(), &TimesheetProjectCode::table(), &TimesheetBudgetLine::table()});
  declarer_libelle_references("timesheet_project_codes", "des projets");
  declarer_libelle_references("timesheet_budget_lines", "des DRL");
}
}  // namespace

Zone zone_financement() {
  return {"funding", declarer, nullptr};
}

}  // namespace solvenar
