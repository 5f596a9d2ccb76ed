// The funding hierarchy every charge is booked on: a funder (`TimesheetProject`),
// its projects (`TimesheetProjectCode`) and their budget lines, the DRLs
// (`TimesheetBudgetLine`). The names come from the timesheet, where the
// hierarchy first appeared; ARCHITECTURE.md explains them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/compteurs.h"
#include "core/db.h"

namespace solvenar {

#define SOLVENAR_TIMESHEET_PROJECT(COL)                    \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(20).non_nul().unique()) \
  COL(std::string, nom, db::texte(200).non_nul())          \
  COL(bool, actif, db::booleen().defaut(true))             \
  COL(int, ordre, db::entier().defaut(0))
// A funder.
struct TimesheetProject {
  SOLVENAR_COLONNES(TimesheetProject, SOLVENAR_TIMESHEET_PROJECT)
};

#define SOLVENAR_TIMESHEET_PROJECT_CODE(COL)                                \
  COL(std::int64_t, id, db::pk())                                           \
  COL(std::optional<std::int64_t>, funder_id, db::fk("timesheet_projects")) \
  COL(std::string, code, db::texte(20).non_nul().unique())                  \
  COL(std::string, nom, db::texte(200).non_nul())                           \
  COL(bool, actif, db::booleen().defaut(true))                              \
  COL(int, ordre, db::entier().defaut(0))                                   \
  COL(std::optional<std::int64_t>, budget_holder_id, db::fk("employees"))   \
  COL(std::optional<Date>, date_debut, db::date())                          \
  COL(std::optional<Date>, date_fin, db::date())                            \
  COL(std::optional<Date>, date_fin_liquidation, db::date())                \
  COL(std::string, etat_administratif, db::texte(20).defaut("ACTIF"))       \
  COL(std::optional<std::string>, motif_etat, db::texte(500))               \
  COL(std::optional<Horodatage>, date_etat, db::horodatage())               \
  COL(std::optional<std::int64_t>, utilisateur_etat_id, db::fk("users"))    \
  COL(std::optional<std::string>, reference_avenant, db::texte(50))
// A project of a funder.
struct TimesheetProjectCode {
  SOLVENAR_COLONNES(TimesheetProjectCode, SOLVENAR_TIMESHEET_PROJECT_CODE)

  // Last day on which a commitment made before the end may still be settled:
  // the liquidation date, else the end date.
  std::optional<Date> fin_liquidation_effective() const {
    return date_fin_liquidation ? date_fin_liquidation : date_fin;
  }
  // A change of administrative state (ACTIF, SUSPENDU, CLOTURE): `actif` follows
  // the state so that lists filtering on it follow too; the reason is cut to the
  // column's 500 characters.
  void changer_etat(const std::string& etat, const std::optional<std::string>& motif,
                    std::optional<std::int64_t> utilisateur_id);
};

#define SOLVENAR_TIMESHEET_BUDGET_LINE(COL)                                       \
  COL(std::int64_t, id, db::pk())                                                 \
  COL(std::optional<std::int64_t>, project_id, db::fk("timesheet_project_codes")) \
  COL(std::string, code, db::texte(20).non_nul().unique())                        \
  COL(std::string, nom, db::texte(200).non_nul())                                 \
  COL(bool, actif, db::booleen().defaut(true))                                    \
  COL(int, ordre, db::entier().defaut(0))                                         \
  COL(std::optional<double>, plafond_annuel, db::flottant())                      \
  COL(std::optional<Date>, date_debut, db::date())                                \
  COL(std::optional<Date>, date_fin, db::date())                                  \
  COL(double, montant_engage, db::flottant().non_nul().defaut(0.0))
// A budget line (DRL) of a project.
struct TimesheetBudgetLine {
  SOLVENAR_COLONNES(TimesheetBudgetLine, SOLVENAR_TIMESHEET_BUDGET_LINE)

  // The ceiling minus the committed amount; none without a ceiling (nothing is
  // ever refused against such a line). May be negative.
  std::optional<double> disponible() const;
  // Moves the committed amount of line `id` by `delta` (approval, cancellation,
  // amendment, release of an order's remainder); false when the line is gone.
  static bool deplacer_engage(db::Session& s, std::int64_t id, double delta, Plancher plancher);
};

}  // namespace solvenar
