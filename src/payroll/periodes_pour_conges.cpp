/*
 * Registers four read-only lookups on the pay periods with the leave area: the start of the latest
 * period, the start of the latest one not closed, whether a closed one overlaps a leave, and the
 * leave balances of a closed month. Each queries the session it is given.
 */
#include "payroll/periodes_pour_conges.h"

#include "leave/periodes_paie_connues.h"
#include "payroll/paie_records.h"

namespace solvenar {

namespace {
// The id settles a tie between periods that start on the same day.
const char* const PLUS_RECENTE = "date_debut DESC, id DESC";

std::optional<Date> debut(const std::optional<PayrollPeriod>& p) {
  return p ? std::optional<Date>(p->date_debut) : std::nullopt;
}

std::optional<Date> debut_derniere(db::Session& s) {
  return debut(s.query<PayrollPeriod>().order_by(PLUS_RECENTE).first());
}

std::optional<Date> debut_derniere_ouverte(db::Session& s) {
  return debut(s.query<PayrollPeriod>().where("statut <> ?", {"cloture"}).order_by(PLUS_RECENTE).first());
}

// Both bounds are inclusive: a leave starting on the 31st touches a period ending on the 31st.
bool cloturee_sur(db::Session& s, Date debut_conge, Date fin_conge) {
  auto n = s.scalaire(
      "SELECT COUNT(*) FROM payroll_periods WHERE statut = ? AND date_debut <= ? AND date_fin >= ?",
      {"cloture", fin_conge, debut_conge});
  return n && n->en_entier() > 0;
}

// The snapshot the month's close kept on each pay line.
std::map<std::int64_t, double> soldes_cp(db::Session& s, Date premier) {
  std::map<std::int64_t, double> cp;
  auto periode = s.scalaire(
      "SELECT id FROM payroll_periods WHERE statut = ? AND type_periode = ? AND date_debut = ? ORDER BY id "
      "LIMIT 1",
      {"cloture", "mensuelle", premier});
  // Without a closed monthly period starting exactly on `premier`, the map stays empty.
  if (periode && !periode->est_nul())
    for (auto& l : s.lignes("SELECT employee_id, solde_conges_apres FROM payroll_lines WHERE period_id = ?",
                            {periode->en_entier()}))
      cp[l[0].en_entier()] = l[1].est_nul() ? 0.0 : l[1].en_reel();
  return cp;
}
}  // namespace

void faire_connaitre_periodes_aux_conges() {
  faire_connaitre_periodes_paie({debut_derniere, debut_derniere_ouverte, cloturee_sur, soldes_cp});
}

}  // namespace solvenar
