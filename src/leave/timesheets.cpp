/*
 * Reads monthly timesheets for the pages that show, export, chase and decide them, and creates a
 * sheet the first time it is needed. Data goes from the sheet to its lines, then to the hours
 * entered on each line, and the totals are added up in memory from those records. The lists and
 * counts of sheets to decide start from the employees an account manages and leave out its own.
 * Two functions write: the one that creates a missing sheet and the one that sends reminders,
 * which calls the first. Both commit the session they receive, so a caller's pending changes are
 * committed with theirs.
 */
#include "leave/timesheets.h"

#include <algorithm>

#include "accounts/auth.h"
#include "approvals/projet_validite.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "leave/periodes_paie_connues.h"

namespace solvenar {

using namespace std::chrono;
using timesheet::Mois;

namespace {

// Drops the time of day, so that reminder delays count from a calendar day: 7 July 23:30 gives 7
// July.
Date date_de(Horodatage h) {
  return Date{floor<days>(h)};
}
}  // namespace

// Reads first and inserts only when no row exists. The insert path commits, and rolls back on
// failure, so uncommitted work of the caller is then either stored or lost with it.
Timesheet _get_or_create_timesheet(db::Session& s, std::int64_t employee_id, int annee, int mois) {
  auto lire = [&] {
    return s.query<Timesheet>()
        .where("employee_id = ? AND annee = ? AND mois = ?", {employee_id, annee, mois})
        .first();
  };
  if (auto ts = lire()) return *ts;
  Timesheet ts;
  ts.employee_id = employee_id;
  ts.annee = annee;
  ts.mois = mois;
  ts.statut = statut_timesheet::brouillon;
  try {
    s.insert(ts);
    s.commit();
    return ts;
  } catch (const std::exception&) {
    // Another request created the same month first: its row is the sheet.
    s.rollback();
    // The second read tells a lost race from a real failure: if there is still no row, the
    // original exception goes on to the caller.
    if (auto autre = lire()) return *autre;
    throw;
  }
}

// `jours` sets which days get a total. Hours on another day still count in their line's total, but
// not in the day totals nor in the general total, which is the sum of the day totals.
TotauxTimesheet _timesheet_totaux(db::Session& s, const Timesheet& ts, const std::vector<Date>& jours) {
  TotauxTimesheet r;
  for (Date d : jours) r.total_par_jour[d] = 0.0;
  auto rows = s.query<TimesheetRow>().where("timesheet_id = ?", {ts.id}).order_by("id").all();
  // Maps a line's id to its position in `r.lignes`, so each entry finds its line without a search.
  std::map<std::int64_t, std::size_t> indice;
  for (auto& row : rows) {
    indice[row.id] = r.lignes.size();
    r.lignes.push_back({row, {}, 0.0});
  }
  if (!rows.empty())
    for (auto& e : s.query<TimesheetEntry>()
                       .where("row_id IN (SELECT id FROM timesheet_rows WHERE timesheet_id = ?)", {ts.id})
                       .all()) {
      auto& l = r.lignes[indice[e.row_id]];
      l.heures[e.jour] += e.heures;
      l.total += e.heures;
      if (auto it = r.total_par_jour.find(e.jour); it != r.total_par_jour.end()) it->second += e.heures;
    }
  for (auto& [d, h] : r.total_par_jour) r.total_general += h;
  return r;
}

// `jours` must be in ascending order, because its first and last days serve as the bounds of the
// query.
std::set<Date> _jours_feries_du_mois(db::Session& s, const std::vector<Date>& jours) {
  std::set<Date> r;
  if (jours.empty()) return r;
  for (auto& h :
       s.query<Holiday>().where("\"date\" >= ? AND \"date\" <= ?", {jours.front(), jours.back()}).all())
    r.insert(h.date);
  return r;
}

std::set<Date> _jours_conge_approuves(db::Session& s, std::int64_t employee_id,
                                      const std::vector<Date>& jours) {
  std::set<Date> r;
  if (jours.empty()) return r;
  // Keeps the requests that overlap the period, then tests each day with both ends included. For
  // July, a leave from 28 June to 2 July gives 1 and 2 July.
  for (auto& d : s.query<LeaveRequest>()
                     .where("employee_id = ? AND statut = ? AND date_debut <= ? AND date_fin >= ?",
                            {employee_id, statut_conge::approuve, jours.back(), jours.front()})
                     .all())
    for (Date j : jours)
      if (d.date_debut <= j && j <= d.date_fin) r.insert(j);
  return r;
}

// An employee without a sheet for the month has no key in the result, so look him up with `find`.
std::map<std::int64_t, Timesheet> feuilles_du_mois(db::Session& s, int annee, int mois) {
  std::map<std::int64_t, Timesheet> r;
  for (auto& t : s.query<Timesheet>().where("annee = ? AND mois = ?", {annee, mois}).all())
    r.emplace(t.employee_id, t);
  return r;
}

// Loads the lines first, then the hours, and joins them in memory instead of querying once per
// sheet. A sheet without lines is absent from the result, and `total_general` stays at 0.0 like
// the unfilled day totals.
std::map<std::int64_t, TotauxTimesheet> lignes_du_mois(db::Session& s, int annee, int mois) {
  std::map<std::int64_t, TotauxTimesheet> totaux;
  // Holds an index rather than a pointer, since adding lines can move the vector's elements.
  std::map<std::int64_t, std::pair<std::int64_t, std::size_t>> place;  // row id -> (timesheet, index)
  for (auto& r :
       s.query<TimesheetRow>()
           .where("timesheet_id IN (SELECT id FROM timesheets WHERE annee = ? AND mois = ?)", {annee, mois})
           .order_by("id")
           .all()) {
    auto& t = totaux[r.timesheet_id];
    place[r.id] = {r.timesheet_id, t.lignes.size()};
    t.lignes.push_back({r, {}, 0.0});
  }
  for (auto& e :
       s.query<TimesheetEntry>()
           .where("row_id IN (SELECT r.id FROM timesheet_rows r JOIN timesheets t ON t.id = r.timesheet_id "
                  "WHERE t.annee = ? AND t.mois = ?)",
                  {annee, mois})
           .all()) {
    auto p = place.find(e.row_id);
    // The two statements run one after the other, so an entry may belong to a line the first one
    // did not return; it is skipped.
    if (p == place.end()) continue;
    auto& l = totaux[p->second.first].lignes[p->second.second];
    l.heures[e.jour] += e.heures;
    l.total += e.heures;
  }
  return totaux;
}

// Inactive codes are loaded too, so lines that use them keep their labels.
CodesLignesTimesheet codes_lignes_timesheet(db::Session& s) {
  CodesLignesTimesheet c;
  for (auto& l : s.lignes("SELECT id, code FROM timesheet_projects"))
    c.bailleurs[l[0].en_entier()] = l[1].en_texte();
  for (auto& l : s.lignes("SELECT id, code FROM timesheet_project_codes"))
    c.projets[l[0].en_entier()] = l[1].en_texte();
  for (auto& l : s.lignes("SELECT id, code, project_id FROM timesheet_budget_lines")) {
    c.lignes_budget[l[0].en_entier()] = l[1].en_texte();
    // A budget line without a project has no key in `projet_de_ligne`.
    if (!l[2].est_nul()) c.projet_de_ligne[l[0].en_entier()] = l[2].en_entier();
  }
  return c;
}

// `jours` must not be empty: its first and last days are read unchecked to bound the projects'
// period.
ChoixFinancement choix_financement(db::Session& s, const std::vector<Date>& jours) {
  ChoixFinancement c;
  c.bailleurs = s.query<TimesheetProject>().where("actif = ?", {true}).order_by("ordre, code").all();
  c.projets = projet_validite::projets_disponibles_sur_periode(s, jours.front(), jours.back());
  c.lignes_budget = s.query<TimesheetBudgetLine>().where("actif = ?", {true}).order_by("ordre, code").all();
  return c;
}

std::vector<Employee> _employes_attendus_timesheet(db::Session& s) {
  return s.query<Employee>()
      .where(
          "actif = ? AND suspendu = ? AND id IN (SELECT employee_id FROM users WHERE role = "
          "'employe_timesheet' "
          "AND employee_id IS NOT NULL)",
          {true, false})
      .order_by("prenom_nom, id")
      .all();
}

// Counts the expected employees who have no approved sheet, so a missing sheet blocks the month
// just as a draft does. With nobody expected, the month is complete. The employee conditions
// repeat those of `_employes_attendus_timesheet`; change them together.
bool _mois_timesheet_complet(db::Session& s, int annee, int mois) {
  auto n = s.scalaire(
      "SELECT COUNT(*) FROM employees e WHERE e.actif = ? AND e.suspendu = ? AND e.id IN (SELECT employee_id "
      "FROM "
      "users WHERE role = 'employe_timesheet' AND employee_id IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM "
      "timesheets t "
      "WHERE t.employee_id = e.id AND t.annee = ? AND t.mois = ? AND t.statut = ?)",
      {true, false, annee, mois, statut_timesheet::approuve});
  return !n || n->en_entier() == 0;
}

// The limit is the month in which the latest pay period starts, and moves one month on once all
// expected sheets of that month are approved. With a period starting in June, it is July if June
// is complete, else June. Without a pay period it is the current month.
Mois _mois_export_timesheet_max(db::Session& s) {
  auto debut = debut_derniere_periode_paie(s);
  if (!debut) {
    const Date t = aujourdhui();
    return {static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))};
  }
  Mois m{static_cast<int>(debut->year()), static_cast<int>(static_cast<unsigned>(debut->month()))};
  return _mois_timesheet_complet(s, m.annee, m.mois) ? timesheet::mois_suivant(m) : m;
}

Mois mois_suivi_par_defaut(db::Session& s) {
  const Date t = debut_derniere_periode_paie_ouverte(s).value_or(aujourdhui());
  return {static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))};
}

// Runs two passes: employees who have not submitted the target month, then supervisors of
// submitted sheets of any month. `forcer` lifts both the waiting time and the limit of one
// reminder a day. The counts cover only emails sent without an exception, so both are 0 when email
// is not ready.
std::pair<int, int> _verifier_rappels_timesheet(db::Session& s, std::optional<Mois> choisi, bool forcer) {
  Organisation org = Organisation::get(s);
  const Date today = aujourdhui();
  const bool email = _email_pret(org);
  const Mois cible =
      choisi ? *choisi
             : timesheet::mois_precedent(
                   {static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month()))});
  const std::string libelle = std::to_string(cible.mois) + "/" + std::to_string(cible.annee);
  int ns = 0, na = 0;

  const Date dernier_jour = timesheet::_mois_jours(cible.annee, cible.mois).back();
  // Unless forced, this pass waits for the third working day after the month's end.
  if (forcer || today >= timesheet::_jours_ouvrables_apres(dernier_jour, 3)) {
    std::map<std::int64_t, Timesheet> feuilles;
    for (auto& t : s.query<Timesheet>().where("annee = ? AND mois = ?", {cible.annee, cible.mois}).all())
      feuilles.emplace(t.employee_id, t);
    auto employes =
        s.query<Employee>()
            .where(
                "actif = ? AND suspendu = ? AND id IN (SELECT employee_id FROM users WHERE role = "
                "'employe_timesheet' AND employee_id IS NOT NULL)",
                {true, false})
            .order_by("id")
            .all();
    for (auto& e : employes) {
      if (e.email.vide()) continue;
      auto f = feuilles.find(e.id);
      if (f != feuilles.end()) {
        // Draft and rejected sheets go on to the reminder, since both still need their employee to
        // submit.
        if (f->second.statut == statut_timesheet::soumis || f->second.statut == statut_timesheet::approuve)
          continue;
        if (!forcer && f->second.dernier_rappel_soumission_le == today) continue;
      }
      if (email) {
        // Caught per employee, so one failed email does not stop the others.
        try {
          _envoyer_email_simple(
              org, e.email.texte(), "Rappel : timesheet " + libelle + " non soumis",
              "Bonjour " + e.prenom_nom + ",\n\nVotre timesheet du mois " + libelle +
                  " n'a pas encore été soumis. Merci de le compléter et de le soumettre dès que "
                  "possible.\n\nSolvenar");
          ++ns;
        } catch (const std::exception& ex) {
          journal::app().warn("Rappel timesheet (soumission) non envoye a {} : {}", e.email.texte(),
                              ex.what());
        }
      }
      // A missing sheet is created here because the reminder date needs a row to be stored on. The
      // date is set whether or not an email went out, so an unforced run tries again on a later
      // day at the earliest.
      Timesheet ts =
          f != feuilles.end() ? f->second : _get_or_create_timesheet(s, e.id, cible.annee, cible.mois);
      s.execute("UPDATE timesheets SET dernier_rappel_soumission_le = ? WHERE id = ?", {today, ts.id});
    }
    // Stores the first pass before the second starts, so a failure there does not undo these
    // dates.
    s.commit();
  }

  for (auto& ts : s.query<Timesheet>().where("statut = ?", {statut_timesheet::soumis}).order_by("id").all()) {
    if (!ts.soumis_le) continue;
    const Date soumis = date_de(*ts.soumis_le);
    // Two working days must have passed since the submission, and no reminder may have been
    // recorded today.
    if (!forcer &&
        (today < timesheet::_jours_ouvrables_apres(soumis, 2) || ts.dernier_rappel_approbation_le == today))
      continue;
    auto e = s.find<Employee>(ts.employee_id);
    // Without a supervisor, or an address for him, the sheet is skipped and its reminder date
    // stays unchanged.
    if (!e || !e->superviseur_id) continue;
    auto sup = s.find<Employee>(*e->superviseur_id);
    if (!sup || sup->email.vide()) continue;
    if (email) {
      try {
        _envoyer_email_simple(
            org, sup->email.texte(), "Rappel : timesheet de " + e->prenom_nom + " en attente d'approbation",
            "Bonjour " + sup->prenom_nom + ",\n\nLe timesheet de " + e->prenom_nom + " pour " +
                std::to_string(ts.mois) + "/" + std::to_string(ts.annee) +
                " est en attente de votre approbation depuis le " + date_fr(soumis) + ".\n\nSolvenar");
        ++na;
      } catch (const std::exception& ex) {
        journal::app().warn("Rappel timesheet (approbation) non envoye a {} : {}", sup->email.texte(),
                            ex.what());
      }
    }
    s.execute("UPDATE timesheets SET dernier_rappel_approbation_le = ? WHERE id = ?", {today, ts.id});
  }
  s.commit();
  return {ns, na};
}

std::vector<std::int64_t> employes_decides_timesheet(db::Session& s, const CompteConnecte* c) {
  if (!c || !c->employee_id) return {};
  auto geres = employes_geres_par_avec_delegation(s, c);
  std::erase(geres, *c->employee_id);  // nobody decides his own sheet
  return geres;
}

// An empty list returns early, as it would produce `IN ()`, which standard SQL rejects.
FeuillesADecider feuilles_a_decider(db::Session& s, const CompteConnecte* c) {
  FeuillesADecider r;
  auto geres = employes_decides_timesheet(s, c);
  if (geres.empty()) return r;
  std::string liste;
  std::vector<db::Param> params;
  // Builds one placeholder per employee, in the order of `params`: three employees give `?, ?, ?`.
  for (auto id : geres) {
    liste += liste.empty() ? "?" : ", ?";
    params.push_back(id);
  }
  // Both lists share this query, so they cover the same employees and differ only by status, order
  // and limit.
  auto requete = [&](std::initializer_list<const char*> statuts) {
    std::string parmi;
    std::vector<db::Param> valeurs;
    for (const char* st : statuts) {
      parmi += parmi.empty() ? "?" : ", ?";
      valeurs.push_back(st);
    }
    return s.query<Timesheet>()
        .where("statut IN (" + parmi + ")", valeurs)
        .where("employee_id IN (" + liste + ")", params);
  };
  r.en_attente = requete({statut_timesheet::soumis}).order_by("annee DESC, mois DESC, id").all();
  r.historique = requete({statut_timesheet::approuve, statut_timesheet::rejete})
                     .order_by("approuve_le DESC, id DESC")
                     .limit(30)
                     .all();
  if (!r.en_attente.empty() || !r.historique.empty())
    for (auto& l :
         s.lignes("SELECT id, prenom_nom, matricule FROM employees WHERE id IN (SELECT employee_id FROM "
                  "timesheets WHERE statut IN (?, ?, ?))",
                  {statut_timesheet::soumis, statut_timesheet::approuve, statut_timesheet::rejete}))
      r.employes[l[0].en_entier()] = {l[1].en_texte(), l[2].en_texte()};
  return r;
}

// Counts in the database, without loading the sheets. An account without an employee gets 0.
int compter_timesheets_en_attente(db::Session& s, const CompteConnecte* c) {
  if (!c || !c->employee_id) return 0;
  auto geres = employes_geres_sous_requete(c);
  // Values bind by position: the status, then those of the subquery, then the account's own
  // employee. Keep this order in step with the SQL text.
  std::vector<db::Param> params{statut_timesheet::soumis};
  params.insert(params.end(), geres.params.begin(), geres.params.end());
  params.push_back(*c->employee_id);
  auto n = s.scalaire("SELECT COUNT(*) FROM timesheets WHERE statut = ? AND employee_id IN (" + geres.sql +
                          ") AND employee_id <> ?",
                      params);
  return n ? static_cast<int>(n->en_entier()) : 0;
}

}  // namespace solvenar

namespace solvenar {
int compter_conges_en_attente(db::Session& s, const CompteConnecte* c) {
  if (!c) return 0;
  // Tested before the employee link, so this role gets its count even when the account has no
  // employee.
  if (c->role == "admin_validateur") {
    auto n = s.scalaire("SELECT COUNT(*) FROM leave_requests WHERE statut = ?", {statut_conge::soumis});
    return n ? static_cast<int>(n->en_entier()) : 0;
  }
  if (!c->employee_id) return 0;
  auto geres = employes_geres_sous_requete(c);
  std::vector<db::Param> params{statut_conge::soumis};
  params.insert(params.end(), geres.params.begin(), geres.params.end());
  auto n = s.scalaire(
      "SELECT COUNT(*) FROM leave_requests WHERE statut = ? AND employee_id IN (" + geres.sql + ")", params);
  return n ? static_cast<int>(n->en_entier()) : 0;
}
}  // namespace solvenar
