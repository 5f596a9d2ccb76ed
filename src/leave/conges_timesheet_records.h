// Monthly timesheets with their rows and daily hours; leave types and their
// policies, public holidays, balances per employee, type and year with the
// ledger behind them, leave requests with their decisions, the supervisors'
// delegations and the attachments of requests.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "hr/personnel_records.h"

namespace solvenar {

// ---------------------------------------------------------------- timesheets
// The statuses of a timesheet as stored: the employee edits a draft or a
// rejected sheet only.
namespace statut_timesheet {
inline constexpr const char* brouillon = "brouillon";
inline constexpr const char* soumis = "soumis";
inline constexpr const char* approuve = "approuve";
inline constexpr const char* rejete = "rejete";
}  // namespace statut_timesheet

// The timesheet of one employee for one calendar month.
#define SOLVENAR_TIMESHEET(COL)                                                       \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())                       \
  COL(int, annee, db::entier().non_nul())                                             \
  COL(int, mois, db::entier().non_nul())                                              \
  COL(std::string, statut, db::texte(20).index().defaut(statut_timesheet::brouillon)) \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage())                         \
  COL(std::optional<std::int64_t>, approuve_par_id, db::fk("users"))                  \
  COL(std::optional<Horodatage>, approuve_le, db::horodatage())                       \
  COL(std::optional<std::string>, commentaire_rejet, db::texte_long())                \
  COL(std::optional<Date>, dernier_rappel_soumission_le, db::date())                  \
  COL(std::optional<Date>, dernier_rappel_approbation_le, db::date())
struct Timesheet {
  SOLVENAR_COLONNES(Timesheet, SOLVENAR_TIMESHEET)
};

// A funder (`project_id` references `timesheet_projects`, the funder level) with
// an optional budget line.
#define SOLVENAR_TIMESHEET_ROW(COL)                                     \
  COL(std::int64_t, id, db::pk())                                       \
  COL(std::int64_t, timesheet_id, db::fk("timesheets").non_nul())       \
  COL(std::int64_t, project_id, db::fk("timesheet_projects").non_nul()) \
  COL(std::optional<std::int64_t>, budget_line_id, db::fk("timesheet_budget_lines"))
struct TimesheetRow {
  SOLVENAR_COLONNES(TimesheetRow, SOLVENAR_TIMESHEET_ROW)
};

// The hours of one row on one day; weekends are not entered.
#define SOLVENAR_TIMESHEET_ENTRY(COL)                           \
  COL(std::int64_t, id, db::pk())                               \
  COL(std::int64_t, row_id, db::fk("timesheet_rows").non_nul()) \
  COL(Date, jour, db::date().non_nul())                         \
  COL(double, heures, db::flottant().defaut(0.0))
struct TimesheetEntry {
  SOLVENAR_COLONNES(TimesheetEntry, SOLVENAR_TIMESHEET_ENTRY)
};

// ---------------------------------------------------------------- leave types, policies, holidays
// "CP" is the annual paid leave, the type the payroll accrues and reconciles.
#define SOLVENAR_LEAVE_TYPE(COL)                              \
  COL(std::int64_t, id, db::pk())                             \
  COL(std::string, code, db::texte(10).non_nul().unique())    \
  COL(std::string, libelle, db::texte(100).non_nul())         \
  COL(bool, remunere, db::booleen().defaut(true))             \
  COL(bool, justificatif_requis, db::booleen().defaut(false)) \
  COL(bool, genere_acquisition, db::booleen().defaut(false))  \
  COL(bool, actif, db::booleen().defaut(true))                \
  COL(int, ordre, db::entier().defaut(0))
struct LeaveType {
  SOLVENAR_COLONNES(LeaveType, SOLVENAR_LEAVE_TYPE)
};

// The numeric parameters of a leave type: the default policy (`categorie` none)
// or that of one employee category.
#define SOLVENAR_LEAVE_POLICY(COL)                                       \
  COL(std::int64_t, id, db::pk())                                        \
  COL(std::int64_t, leave_type_id, db::fk("leave_types").non_nul())      \
  COL(std::optional<std::string>, categorie, db::texte(80))              \
  COL(double, jours_acquis_par_mois, db::flottant().defaut(0.0))         \
  COL(std::optional<double>, duree_fixe_jours, db::flottant())           \
  COL(std::optional<double>, plafond_report_jours, db::flottant())       \
  COL(std::optional<double>, plafond_exceptionnel_jours, db::flottant()) \
  COL(std::optional<double>, fractionnement_min_jours, db::flottant())
struct LeavePolicy {
  SOLVENAR_COLONNES(LeavePolicy, SOLVENAR_LEAVE_POLICY)

  // The policy of the employee's own category when there is one, else the default
  // policy of the type, else none.
  static std::optional<LeavePolicy> applicable_to(db::Session& s, std::int64_t leave_type_id,
                                                  const Employee& employee);
  // The same rule over policies already read (in `id` order).
  static std::optional<LeavePolicy> applicable_parmi(const std::vector<LeavePolicy>& politiques,
                                                     std::int64_t leave_type_id, const Employee& employee);
};

// One dated public holiday (the column `date` must be quoted in SQL).
#define SOLVENAR_HOLIDAY(COL)                         \
  COL(std::int64_t, id, db::pk())                     \
  COL(Date, date, db::date().non_nul().unique())      \
  COL(std::string, libelle, db::texte(150).non_nul()) \
  COL(bool, recurrent_annuel, db::booleen().defaut(true))
struct Holiday {
  SOLVENAR_COLONNES(Holiday, SOLVENAR_HOLIDAY)
};

// ---------------------------------------------------------------- balances and ledger
// The balance of one employee, leave type and calendar year: `solde_jours` holds
// the net of that year's movements, the carry-over is recomputed at every read.
#define SOLVENAR_LEAVE_BALANCE(COL)                                 \
  COL(std::int64_t, id, db::pk())                                   \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())     \
  COL(std::int64_t, leave_type_id, db::fk("leave_types").non_nul()) \
  COL(int, annee, db::entier().non_nul())                           \
  COL(double, solde_jours, db::flottant().defaut(0.0))              \
  COL(double, solde_reporte_annee_precedente, db::flottant().defaut(0.0))
struct LeaveBalance {
  SOLVENAR_COLONNES(LeaveBalance, SOLVENAR_LEAVE_BALANCE)

  // The row of the year, created when missing, with its carry-over refreshed from
  // every earlier year (pending changes of the transaction included). Adds to the
  // caller's transaction and never commits.
  static LeaveBalance get_or_create(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                                    int annee);
  // The same for many employees at once, in a fixed number of statements.
  static std::map<std::int64_t, LeaveBalance> get_or_create_pour(
      db::Session& s, const std::vector<std::int64_t>& employee_ids, std::int64_t leave_type_id, int annee);

  // The days really available: carry-over plus the net of the year.
  double solde_disponible_total() const { return solde_reporte_annee_precedente + solde_jours; }
};

// One movement of the leave ledger; a history table.
#define SOLVENAR_LEAVE_ACCRUAL(COL)                                            \
  COL(std::int64_t, id, db::pk())                                              \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())                \
  COL(std::int64_t, leave_type_id, db::fk("leave_types").non_nul())            \
  COL(Date, date_mouvement, db::date().non_nul())                              \
  COL(std::string, type_mouvement, db::texte(20).non_nul())                    \
  COL(double, jours, db::flottant().non_nul())                                 \
  COL(std::optional<std::int64_t>, leave_request_id, db::fk("leave_requests")) \
  COL(std::optional<std::string>, motif_ajustement, db::texte(255))            \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))               \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
struct LeaveAccrual {
  SOLVENAR_COLONNES(LeaveAccrual, SOLVENAR_LEAVE_ACCRUAL)

  // Records a movement: the signed days go to the balance of `annee` (the year the
  // movement concerns, never the current one) and the ledger row, dated today,
  // is added. The caller fills the movement's employee, type, kind, days and
  // optional request, reason and author. Returns the balance; never commits.
  static LeaveBalance enregistrer(db::Session& s, LeaveAccrual& mouvement, int annee);
  // Many movements of one year in a fixed number of statements: the balances made
  // where missing, the days added in SQL per batch, the ledger rows inserted
  // together. Returns the balances touched, by (employee, type), as they stand after.
  static std::map<std::pair<std::int64_t, std::int64_t>, LeaveBalance> enregistrer_tous(
      db::Session& s, std::vector<LeaveAccrual>& mouvements, int annee);
};

// ---------------------------------------------------------------- requests and decisions
// The statuses of a leave request as stored. An approved request whose
// cancellation is asked keeps its days until the supervisor decides.
namespace statut_conge {
inline constexpr const char* brouillon = "brouillon";
inline constexpr const char* soumis = "soumis";
inline constexpr const char* approuve = "approuve";
inline constexpr const char* rejete = "rejete";
inline constexpr const char* annule = "annule";
inline constexpr const char* annulation_demandee = "annulation_demandee";
}  // namespace statut_conge

// What a decision on a request records.
namespace decision_conge {
inline constexpr const char* approuve = "approuve";
inline constexpr const char* rejete = "rejete";
inline constexpr const char* annulation_approuvee = "annulation_approuvee";
inline constexpr const char* annulation_rejetee = "annulation_rejetee";
}  // namespace decision_conge

#define SOLVENAR_LEAVE_REQUEST(COL)                                               \
  COL(std::int64_t, id, db::pk())                                                 \
  COL(std::int64_t, employee_id, db::fk("employees").non_nul())                   \
  COL(std::int64_t, leave_type_id, db::fk("leave_types").non_nul())               \
  COL(Date, date_debut, db::date().non_nul())                                     \
  COL(Date, date_fin, db::date().non_nul())                                       \
  COL(double, jours_ouvres, db::flottant().non_nul())                             \
  COL(std::string, statut, db::texte(20).index().defaut(statut_conge::brouillon)) \
  COL(std::optional<std::string>, motif, db::texte_long())                        \
  COL(std::optional<std::string>, motif_annulation, db::texte_long())             \
  COL(std::optional<Horodatage>, soumis_le, db::horodatage())                     \
  COL(std::optional<Horodatage>, decide_le, db::horodatage())
struct LeaveRequest {
  SOLVENAR_COLONNES(LeaveRequest, SOLVENAR_LEAVE_REQUEST)
};

// One decision on a request.
#define SOLVENAR_LEAVE_APPROVAL(COL)                                      \
  COL(std::int64_t, id, db::pk())                                         \
  COL(std::int64_t, leave_request_id, db::fk("leave_requests").non_nul()) \
  COL(std::int64_t, approbateur_id, db::fk("users").non_nul())            \
  COL(std::string, decision, db::texte(20).non_nul())                     \
  COL(std::optional<std::string>, commentaire, db::texte_long())          \
  COL(int, niveau, db::entier().defaut(1))                                \
  COL(Horodatage, decide_le, db::horodatage().defaut_maintenant())
struct LeaveApproval {
  SOLVENAR_COLONNES(LeaveApproval, SOLVENAR_LEAVE_APPROVAL)
};

// A supervisor's temporary delegation of his approval power.
#define SOLVENAR_LEAVE_DELEGATION(COL)                             \
  COL(std::int64_t, id, db::pk())                                  \
  COL(std::int64_t, superviseur_id, db::fk("employees").non_nul()) \
  COL(std::int64_t, delegue_id, db::fk("employees").non_nul())     \
  COL(Date, date_debut, db::date().non_nul())                      \
  COL(Date, date_fin, db::date().non_nul())                        \
  COL(bool, actif, db::booleen().defaut(true))
struct LeaveDelegation {
  SOLVENAR_COLONNES(LeaveDelegation, SOLVENAR_LEAVE_DELEGATION)

  // Switched on and the day within the dates, both included.
  bool compte_le(Date jour) const;
};

// A supporting file of a request, stored in `conges_justificatifs`.
#define SOLVENAR_LEAVE_ATTACHMENT(COL)                                    \
  COL(std::int64_t, id, db::pk())                                         \
  COL(std::int64_t, leave_request_id, db::fk("leave_requests").non_nul()) \
  COL(std::string, nom_fichier, db::texte(255).non_nul())                 \
  COL(std::string, chemin_stockage, db::texte(500).non_nul())             \
  COL(Horodatage, depose_le, db::horodatage().defaut_maintenant())
struct LeaveAttachment {
  SOLVENAR_COLONNES(LeaveAttachment, SOLVENAR_LEAVE_ATTACHMENT)
};

}  // namespace solvenar
