/*
 * Passes each leave movement to the ledger record, which updates the balance and inserts the row
 * together, and separately totals, without writing anything, the days of requests still awaiting a
 * decision.
 */
#include "leave/conges_soldes.h"

#include "core/dates.h"
#include "leave/conges_timesheet_records.h"

namespace solvenar {

// `annee` picks only the balance: a movement for 2023 recorded in January 2024 changes the 2023
// balance, yet its ledger row carries the 2024 date.
void _creer_mouvement(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                      const std::string& type_mouvement, double jours, std::optional<int> annee,
                      std::optional<std::int64_t> leave_request_id,
                      std::optional<std::string> motif_ajustement, std::optional<std::int64_t> cree_par_id) {
  LeaveAccrual m;
  m.employee_id = employee_id;
  m.leave_type_id = leave_type_id;
  m.type_mouvement = type_mouvement;
  m.jours = jours;
  m.leave_request_id = leave_request_id;
  m.motif_ajustement = std::move(motif_ajustement);
  m.cree_par_id = cree_par_id;
  LeaveAccrual::enregistrer(s, m, annee.value_or(static_cast<int>(aujourdhui().year())));
}

double _jours_engages_demandes_en_attente(db::Session& s, std::int64_t employee_id,
                                          std::int64_t leave_type_id, int annee,
                                          std::optional<std::int64_t> exclure_demande_id) {
  using namespace std::chrono;
  // Only the start date is compared, so a request from 30 December to 3 January counts whole in
  // the first year.
  const Date debut = year{annee} / January / 1, fin = year{annee} / December / 31;
  // With nothing to exclude, -1 stands in for the id, since `id <> NULL` is never true and would
  // make the sum 0.
  auto v = s.scalaire(
      "SELECT COALESCE(SUM(jours_ouvres), 0) FROM leave_requests WHERE employee_id = ? AND leave_type_id = ? "
      "AND statut = ? AND date_debut >= ? AND date_debut <= ? AND id <> ?",
      {employee_id, leave_type_id, statut_conge::soumis, debut, fin, exclure_demande_id.value_or(-1)});
  return v && !v->est_nul() ? v->en_reel() : 0.0;
}

}  // namespace solvenar
