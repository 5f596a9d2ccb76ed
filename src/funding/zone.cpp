#include "funding/zone.h"

#include "core/db.h"
#include "funding/financement_records.h"

namespace solvenar {

namespace {
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&TimesheetProject::table(), &TimesheetProjectCode::table(), &TimesheetBudgetLine::table()});
}
}  // namespace

Zone zone_financement() {
  return {"funding", declarer, nullptr};
}

}  // namespace solvenar
