// One employee's timesheet of the month and the decisions on it: its lines, the
// saving of its grid, its submission under the 40-hour week rule, and the
// approval or rejection by the supervisor or his delegate. A decision moves the
// status by one conditional update from `soumis`, so two decisions at once count
// once; nobody decides his own sheet, administrators included. A change commits
// once, the grid's and the decisions' with their audit row; a refusal changes
// nothing, except a submission refused for its lines or its weeks, which keeps
// the hours saved.
// The pages (routes_timesheet) turn the results into messages.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "leave/conges_timesheet_records.h"
#include "leave/timesheet_engine.h"

namespace solvenar {

// The draft or rejected sheets only take changes from their employee.
bool timesheet_modifiable(const Timesheet& ts);

// ---------------------------------------------------------------- lines
struct ResultatLigneTimesheet {
  enum Refus {
    aucun,
    introuvable,
    interdit,
    verrouillee,
    bailleur_manquant,
    bailleur_sans_projet,
    projet_manquant,
    projet_hors_bailleur,
    imputation_refusee
  };
  Refus refus = aucun;
  timesheet::Mois mois{};          // the sheet's
  std::string code_projet, motif;  // imputation_refusee: the project and why it cannot take the month
};
// A funder (`project_id`) with one of its projects' budget lines, as typed; the
// project must be open over the whole month.
ResultatLigneTimesheet ajouter_ligne_timesheet(db::Session& s, std::int64_t employee_id, timesheet::Mois mois,
                                               const std::string& project_id,
                                               const std::string& budget_line_id);
// A line of the account's own employee's sheet, with its hours.
ResultatLigneTimesheet supprimer_ligne_timesheet(db::Session& s, const CompteConnecte* c,
                                                 std::int64_t row_id);

// ---------------------------------------------------------------- grid
// The field of one cell of the grid.
std::string nom_cellule(std::int64_t row_id, Date jour);
// The cells as posted, by field name.
using CellulesSaisies = std::map<std::string, std::string>;

struct ResultatGrille {
  enum Refus { aucun, verrouillee, cellules_invalides, sans_ligne, projets_manquants, semaines_hors_regle };
  enum Issue { enregistree, soumise, approuvee_automatiquement };
  Refus refus = aucun;
  Issue issue = enregistree;
  std::vector<std::string> cellules_refusees;      // "<funder> 07/07 : « 8h »"
  std::vector<std::string> bailleurs_sans_projet;  // their codes, in order
  std::vector<timesheet::SemaineRecap> semaines;   // the complete weeks off 40 hours
  Timesheet feuille;
};
// Saves the weekdays outside approved leave of every line (all refused when one
// cell is unreadable), writing only the cells that change. With `soumettre`, the
// sheet needs a line, a project on every line and 40 hours in each complete
// week; the organisation's first executive's sheet is approved at once.
ResultatGrille sauvegarder_grille_timesheet(db::Session& s, std::int64_t employee_id, timesheet::Mois mois,
                                            const CellulesSaisies& cellules, bool soumettre);
// After the commit: a failure is logged and the submission stays stored.
void notifier_soumission_timesheet(db::Session& s, const Timesheet& ts);

// ---------------------------------------------------------------- decisions
struct FeuilleADecider {
  enum Refus { aucun, introuvable, interdit };
  Refus refus = aucun;
  Timesheet feuille;
};
// The sheet when the account may decide it: administrators, the supervisor of
// its employee and his delegate in force, never its own employee.
FeuilleADecider feuille_a_decider(db::Session& s, const CompteConnecte* c, std::int64_t ts_id);

struct ResultatDecisionTimesheet {
  enum Refus { aucun, introuvable, interdit, pas_en_attente, commentaire_requis };
  Refus refus = aucun;
  std::string employe;  // the sheet's employee
};
ResultatDecisionTimesheet approuver_timesheet(db::Session& s, const CompteConnecte* c, std::int64_t ts_id);
// The comment tells the employee what to correct.
ResultatDecisionTimesheet rejeter_timesheet(db::Session& s, const CompteConnecte* c, std::int64_t ts_id,
                                            const std::string& commentaire);

}  // namespace solvenar
