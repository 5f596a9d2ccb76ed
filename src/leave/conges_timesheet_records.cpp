#include "leave/conges_timesheet_records.h"

#include <set>
#include <stdexcept>

#include "core/db_lectures.h"

namespace solvenar {

SOLVENAR_TABLE(Timesheet, "timesheets", SOLVENAR_TIMESHEET,
               db::contrainte_unique("uq_timesheet_emp_mois", {"employee_id", "annee", "mois"}),
               db::relation("rows", "timesheet_rows", "timesheet_id"))
SOLVENAR_TABLE(TimesheetRow, "timesheet_rows", SOLVENAR_TIMESHEET_ROW,
               db::relation("entries", "timesheet_entries", "row_id"))
SOLVENAR_TABLE(TimesheetEntry, "timesheet_entries", SOLVENAR_TIMESHEET_ENTRY)
SOLVENAR_TABLE(LeaveType, "leave_types", SOLVENAR_LEAVE_TYPE,
               db::relation("policies", "leave_policies", "leave_type_id"))
// The uniqueness does not bind rows without category: the pages never create a
// second default policy for a type.
SOLVENAR_TABLE(LeavePolicy, "leave_policies", SOLVENAR_LEAVE_POLICY,
               db::contrainte_unique("uq_policy_type_categorie", {"leave_type_id", "categorie"}))
SOLVENAR_TABLE(Holiday, "holidays", SOLVENAR_HOLIDAY)
SOLVENAR_TABLE(LeaveBalance, "leave_balances", SOLVENAR_LEAVE_BALANCE,
               db::contrainte_unique("uq_balance_emp_type_annee", {"employee_id", "leave_type_id", "annee"}))
SOLVENAR_TABLE(LeaveAccrual, "leave_accruals", SOLVENAR_LEAVE_ACCRUAL)
SOLVENAR_TABLE(LeaveRequest, "leave_requests", SOLVENAR_LEAVE_REQUEST,
               db::contrainte_check("ck_leave_dates", "date_fin >= date_debut"),
               db::relation("approvals", "leave_approvals", "leave_request_id"),
               db::relation("attachments", "leave_attachments", "leave_request_id"))
SOLVENAR_TABLE(LeaveApproval, "leave_approvals", SOLVENAR_LEAVE_APPROVAL)
SOLVENAR_TABLE(LeaveDelegation, "leave_delegations", SOLVENAR_LEAVE_DELEGATION)
SOLVENAR_TABLE(LeaveAttachment, "leave_attachments", SOLVENAR_LEAVE_ATTACHMENT)

std::optional<LeavePolicy> LeavePolicy::applicable_to(db::Session& s, std::int64_t leave_type_id,
                                                      const Employee& employee) {
  return applicable_parmi(s.query<LeavePolicy>().where("leave_type_id = ?", {leave_type_id}).order_by("id").all(),
                          leave_type_id, employee);
}

std::optional<LeavePolicy> LeavePolicy::applicable_parmi(const std::vector<LeavePolicy>& politiques,
                                                         std::int64_t leave_type_id, const Employee& employee) {
  const LeavePolicy* defaut = nullptr;
  const bool a_categorie = employee.categorie && !employee.categorie->empty();
  for (auto& p : politiques) {
    if (p.leave_type_id != leave_type_id) continue;
    if (a_categorie && p.categorie == employee.categorie) return p;
    if (!p.categorie && !defaut) defaut = &p;
  }
  return defaut ? std::optional<LeavePolicy>(*defaut) : std::nullopt;
}

LeaveBalance LeaveBalance::get_or_create(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                                         int annee) {
  return get_or_create_pour(s, {employee_id}, leave_type_id, annee).at(employee_id);
}

std::map<std::int64_t, LeaveBalance> LeaveBalance::get_or_create_pour(db::Session& s,
                                                                      const std::vector<std::int64_t>& employee_ids,
                                                                      std::int64_t leave_type_id, int annee) {
  std::map<std::int64_t, LeaveBalance> r;
  std::map<std::int64_t, double> report;
  // Reads the rows of the year (and sums the carry-over of older ones) for these employees.
  // Thousands of employees (a month's close) read every row of the type and leave
  // the others aside: with a list of ten thousand ids and a stale estimate of the
  // table, PostgreSQL's kept plan scanned the whole table once for each id.
  auto lire = [&](const std::vector<std::int64_t>& ids, bool avec_report) {
    std::vector<db::Param> params{leave_type_id, annee};
    std::string clause = std::string("leave_type_id = ? AND annee ") + (avec_report ? "<=" : "=") + " ?";
    const bool tous = ids.size() > db::LECTURE_COMPLETE_AU_DELA;
    if (!tous) clause += " AND " + db::parmi(s.dialecte(), "employee_id", ids, params);
    const std::set<std::int64_t> voulus = tous ? std::set<std::int64_t>(ids.begin(), ids.end())
                                               : std::set<std::int64_t>{};
    for (auto& b : s.query<LeaveBalance>().where(clause, params).order_by("id").all()) {
      if (tous && !voulus.count(b.employee_id)) continue;
      // Summed in code: a NULL balance of an older row counts as 0.
      if (b.annee < annee) report[b.employee_id] += b.solde_jours;
      else if (!r.count(b.employee_id)) r.emplace(b.employee_id, b);
    }
  };
  lire(employee_ids, true);
  std::vector<std::int64_t> manquants;
  std::vector<LeaveBalance*> changes;
  std::set<std::int64_t> vus;
  for (auto id : employee_ids) {
    if (!vus.insert(id).second) continue;
    double rep = report.count(id) ? report[id] : 0.0;
    auto it = r.find(id);
    if (it == r.end()) manquants.push_back(id);
    else if (it->second.solde_reporte_annee_precedente != rep) changes.push_back(&it->second);
  }
  // Two requests may create the same first row at once: the one the unique key
  // refuses takes the row the other made (PostgreSQL waits for its commit).
  // The rows made come back from their insert: read again by employee right
  // after thousands were added (a new year), PostgreSQL's estimate of the table
  // is stale and its plan took seconds.
  if (!manquants.empty()) {
    db::LignesJson v(s.dialecte(), {db::Genre::entier, db::Genre::flottant});
    for (auto id : manquants) v.ajouter({static_cast<long long>(id), report.count(id) ? report[id] : 0.0});
    const db::Table& t = LeaveBalance::table();
    std::vector<db::Param> params{leave_type_id, annee};
    for (auto& p : v.parametres()) params.push_back(std::move(p));
    for (auto& rang : s.lignes("INSERT INTO leave_balances (employee_id, leave_type_id, annee, solde_jours, "
                               "solde_reporte_annee_precedente) SELECT v.c0, CAST(? AS INTEGER), CAST(? AS INTEGER), "
                               "0.0, v.c1 FROM " + v.table() +
                                   " WHERE true ON CONFLICT (employee_id, leave_type_id, annee) DO NOTHING "
                                   "RETURNING " + s.liste_select(t),
                               params)) {
      LeaveBalance b;
      db::lire_fiche(t, rang, b);
      r.emplace(b.employee_id, b);
    }
    std::vector<std::int64_t> pris_ailleurs;
    for (auto id : manquants)
      if (!r.count(id)) pris_ailleurs.push_back(id);
    if (!pris_ailleurs.empty()) lire(pris_ailleurs, false);
    for (auto id : manquants)
      if (!r.count(id)) throw std::runtime_error("leave balance row missing after its creation");
  }
  if (!changes.empty()) {
    // Only the carry-over: writing the whole row back would undo a concurrent movement.
    db::LignesJson v(s.dialecte(), {db::Genre::entier, db::Genre::flottant});
    for (auto* b : changes) {
      b->solde_reporte_annee_precedente = report[b->employee_id];
      v.ajouter({static_cast<long long>(b->id), b->solde_reporte_annee_precedente});
    }
    s.execute("UPDATE leave_balances SET solde_reporte_annee_precedente = v.c1 FROM " + v.table() +
                  " WHERE leave_balances.id = v.c0",
              v.parametres());
  }
  return r;
}

LeaveBalance LeaveAccrual::enregistrer(db::Session& s, LeaveAccrual& mouvement, int annee) {
  LeaveBalance solde = LeaveBalance::get_or_create(s, mouvement.employee_id, mouvement.leave_type_id, annee);
  // Added in SQL: two movements on one row in concurrent requests are both kept.
  s.execute("UPDATE leave_balances SET solde_jours = COALESCE(solde_jours, 0) + ? WHERE id = ?",
            {mouvement.jours, solde.id});
  if (auto lu = s.find<LeaveBalance>(solde.id)) solde.solde_jours = lu->solde_jours;
  mouvement.id = 0;
  mouvement.date_mouvement = aujourdhui();
  s.insert(mouvement);
  return solde;
}

std::map<std::pair<std::int64_t, std::int64_t>, LeaveBalance> LeaveAccrual::enregistrer_tous(
    db::Session& s, std::vector<LeaveAccrual>& mouvements, int annee) {
  std::map<std::pair<std::int64_t, std::int64_t>, LeaveBalance> r;
  if (mouvements.empty()) return r;
  std::map<std::int64_t, std::vector<std::int64_t>> par_type;
  for (auto& m : mouvements) par_type[m.leave_type_id].push_back(m.employee_id);
  std::map<std::int64_t, double> ajouts;  // by balance id
  for (auto& [type, ids] : par_type)
    for (auto& [emp, b] : LeaveBalance::get_or_create_pour(s, ids, type, annee))
      r.insert_or_assign({emp, type}, b);
  std::map<std::int64_t, LeaveBalance*> par_id;
  for (auto& [cle, b] : r) par_id[b.id] = &b;
  for (auto& m : mouvements) ajouts[r.at({m.employee_id, m.leave_type_id}).id] += m.jours;
  // Added in SQL, as one movement at a time would be: concurrent movements are all
  // kept. The sums come back from the same statement, every balance touched.
  db::LignesJson v(s.dialecte(), {db::Genre::entier, db::Genre::flottant});
  for (auto& [id, jours] : ajouts) v.ajouter({static_cast<long long>(id), jours});
  for (auto& l : s.lignes("UPDATE leave_balances SET solde_jours = COALESCE(solde_jours, 0) + v.c1 FROM " +
                              v.table() + " WHERE leave_balances.id = v.c0 RETURNING id, solde_jours",
                          v.parametres()))
    par_id.at(l[0].en_entier())->solde_jours = l[1].est_nul() ? 0.0 : l[1].en_reel();
  const Date jour = aujourdhui();
  for (auto& m : mouvements) {
    m.id = 0;
    m.date_mouvement = jour;
  }
  s.insert_all(mouvements, db::Envoi::une_requete);
  return r;
}

bool LeaveDelegation::compte_le(Date jour) const {
  using std::chrono::sys_days;
  return actif && sys_days(date_debut) <= sys_days(jour) && sys_days(jour) <= sys_days(date_fin);
}

}  // namespace solvenar
