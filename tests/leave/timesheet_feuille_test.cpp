// The submission of a timesheet through its service, on both databases: a line
// without project refuses the submission, names its funder, and keeps the hours
// the same post saved.
#include "leave/timesheet_feuille.h"

#include <gtest/gtest.h>

#include "funding/financement_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace test_timesheet_feuille {

class FeuilleTimesheet : public test::BaseRhPaie {};

TEST_P(FeuilleTimesheet, UneLigneSansProjetRefuseLaSoumissionMaisGardeLesHeures) {
  db::Session s(*base);
  const std::int64_t emp = test::nouvel_employe(s, "TS1").id;
  TimesheetProject bailleur;
  bailleur.code = "BX";
  bailleur.nom = "Bailleur X";
  s.insert(bailleur);
  Timesheet ts;
  ts.employee_id = emp;
  ts.annee = 2026;
  ts.mois = 7;
  s.insert(ts);
  TimesheetRow row;
  row.timesheet_id = ts.id;
  row.project_id = bailleur.id;
  s.insert(row);
  s.commit();

  auto r =
      sauvegarder_grille_timesheet(s, emp, {2026, 7}, {{nom_cellule(row.id, j(2026, 7, 1)), "7,5"}}, true);
  EXPECT_EQ(r.refus, ResultatGrille::projets_manquants);
  EXPECT_EQ(r.bailleurs_sans_projet, std::vector<std::string>{"BX"});
  db::Session autre(*base);
  EXPECT_EQ(autre.find<Timesheet>(ts.id)->statut, statut_timesheet::brouillon);
  auto heures = autre.query<TimesheetEntry>().where("row_id = ?", {row.id}).all();
  ASSERT_EQ(heures.size(), 1u);
  EXPECT_EQ(heures[0].jour, j(2026, 7, 1));
  EXPECT_DOUBLE_EQ(heures[0].heures, 7.5);
}

INSTANTIATE_TEST_SUITE_P(Bases, FeuilleTimesheet,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace test_timesheet_feuille
