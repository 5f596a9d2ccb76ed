/*
 * Builds the data behind the leave delegations, the monthly leave calendar and two workbooks, one
 * of balances and one of leave taken. The connected account decides what is seen: HR roles handle
 * all delegations and others their own, while the calendar has its own wider list of roles.
 * Creating or deactivating a delegation commits by itself; a refusal returns before any write.
 * Both workbooks start from types_du_classeur, which fixes the columns and the employees, then add
 * one row of values per employee in that same order.
 */
#include "leave/rapports_conges.h"

#include <algorithm>
#include <set>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "leave/demandes_conge.h"
#include "leave/periodes_paie_connues.h"
#include "leave/resultat_service.h"
#include "leave/timesheet_engine.h"

namespace solvenar {

namespace {

using namespace std::chrono;

// Active employees by name: only the three columns the workbooks show.
std::vector<IdentiteClasseur> employes_actifs(db::Session& s) {
  std::vector<IdentiteClasseur> r;
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, departement FROM employees WHERE actif = ? "
                          "ORDER BY prenom_nom, id",
                          {true})) {
    // A null or empty department is shown as a dash.
    std::string dep = l[3].est_nul() ? "" : l[3].en_texte();
    r.push_back({l[0].en_entier(), l[1].en_texte(), l[2].en_texte(), dep.empty() ? "—" : dep});
  }
  return r;
}

// Adds one column per active type and returns the types in the same order. Callers must fill each
// row by walking this list, or values would fall under the wrong column.
std::vector<LeaveType> types_du_classeur(db::Session& s, TableauConges& t) {
  auto types = types_actifs(s);
  for (auto& type : types) t.colonnes.push_back(type.libelle);
  t.employes = employes_actifs(s);
  return types;
}

// Keeps "no entry" apart from a stored 0: the first gives no value, the second gives 0.
std::optional<double> valeur_de(const std::map<std::pair<std::int64_t, std::int64_t>, double>& m,
                                std::int64_t employe, std::int64_t type) {
  auto it = m.find({employe, type});
  return it == m.end() ? std::nullopt : std::optional<double>(it->second);
}

}  // namespace

bool est_rh(const CompteConnecte* c) {
  return compte_a_role(c, {"admin_validateur", "preparateur"});
}

// ---------------------------------------------------------------- delegations
DelegationsVisibles delegations_visibles(db::Session& s, const CompteConnecte* c) {
  DelegationsVisibles r;
  r.rh = est_rh(c);
  // Past this test an account without an HR role is known to have an employee id, which the
  // dereferences below rely on.
  if (!r.rh && (!c || !c->employee_id)) {
    r.sans_fiche = true;
    return r;
  }
  auto requete = s.query<LeaveDelegation>();
  if (!r.rh) requete.where("superviseur_id = ?", {*c->employee_id});
  r.delegations = requete.order_by("date_debut DESC, id DESC").all();
  // Takes inactive employees too, so a delegation naming someone who has left still shows a name.
  // The list of employees that follows holds active ones.
  for (auto& l : s.lignes("SELECT id, prenom_nom FROM employees")) r.noms[l[0].en_entier()] = l[1].en_texte();
  // Names only: the page lists them and nothing else of the records.
  for (auto& l :
       s.lignes("SELECT id, prenom_nom FROM employees WHERE actif = ? ORDER BY prenom_nom, id", {true}))
    r.employes.push_back({l[0].en_entier(), l[1].en_texte()});
  if (r.rh) {
    // HR gets everyone who is the supervisor of at least one employee, active or not.
    for (auto& l : s.lignes("SELECT id, prenom_nom FROM employees WHERE id IN (SELECT superviseur_id FROM "
                            "employees WHERE superviseur_id IS NOT NULL) ORDER BY prenom_nom, id"))
      r.superviseurs.push_back({l[0].en_entier(), l[1].en_texte()});
  } else {
    // Anyone else gets a single supervisor, themselves.
    r.superviseurs.push_back({*c->employee_id, r.noms[*c->employee_id]});
  }
  return r;
}

ResultatDelegation creer_delegation_conge(db::Session& s, const CompteConnecte* c,
                                          const SaisieDelegation& saisie) {
  ResultatDelegation r;
  auto superviseur = lire_entier(rogner(saisie.superviseur_id));
  auto delegue = lire_entier(rogner(saisie.delegue_id));
  // Outside HR, one can delegate only one's own role. An unreadable supervisor id skips this test
  // and is refused as incomplete just below.
  if (!est_rh(c) && superviseur && (!c || !c->employee_id || *superviseur != *c->employee_id))
    return refuser(r, ResultatDelegation::interdit);
  if (!superviseur || !delegue) return refuser(r, ResultatDelegation::incomplete);
  if (*superviseur == *delegue) return refuser(r, ResultatDelegation::meme_personne);
  auto debut = lire_date_iso(rogner(saisie.date_debut));
  auto fin = lire_date_iso(rogner(saisie.date_fin));
  if (!debut || !fin) return refuser(r, ResultatDelegation::dates_invalides);
  // Equal dates pass, giving a delegation of one day.
  if (*fin < *debut) return refuser(r, ResultatDelegation::fin_avant_debut);
  // Unknown employees would break the foreign keys on PostgreSQL only.
  if (!s.find<Employee>(*superviseur) || !s.find<Employee>(*delegue))
    return refuser(r, ResultatDelegation::incomplete);
  LeaveDelegation d;
  d.superviseur_id = *superviseur;
  d.delegue_id = *delegue;
  d.date_debut = *debut;
  d.date_fin = *fin;
  d.actif = true;
  s.insert(d);
  log_action(s, "creation_delegation_conge", "leave_delegation",
             std::to_string(*superviseur) + "->" + std::to_string(*delegue));
  // One commit covers both the delegation and its audit entry.
  s.commit();
  return r;
}

ResultatDelegation desactiver_delegation_conge(db::Session& s, const CompteConnecte* c,
                                               std::int64_t delegation_id) {
  ResultatDelegation r;
  auto d = s.find<LeaveDelegation>(delegation_id);
  if (!d) return refuser(r, ResultatDelegation::introuvable);
  // Allowed to HR and to the supervisor who is the source of the delegation; the delegate cannot
  // end it.
  if (!est_rh(c) && (!c || !c->employee_id || *c->employee_id != d->superviseur_id))
    return refuser(r, ResultatDelegation::interdit);
  // The row is kept and only its flag changes, so delegations_visibles still lists it.
  s.execute("UPDATE leave_delegations SET actif = ? WHERE id = ?", {false, d->id});
  log_action(s, "desactivation_delegation_conge", "leave_delegation", std::to_string(d->id));
  s.commit();
  return r;
}

// ---------------------------------------------------------------- calendar
bool voit_tout_le_calendrier(const CompteConnecte* c) {
  return compte_a_role(c, {"admin_validateur", "preparateur", "lecture_seule", "super_view"});
}

CalendrierConges calendrier_conges(db::Session& s, const CompteConnecte* c, int annee, int mois) {
  CalendrierConges r;
  // Only the name of each row and the days of the month's approved requests are shown.
  std::string sql = "SELECT id, prenom_nom FROM employees WHERE actif = ?";
  // Values must follow the order of the placeholders: the active flag first, then the employee
  // ids.
  std::vector<db::Param> params{true};
  if (!voit_tout_le_calendrier(c)) {
    // Without a role that sees everything, the rows are the employees managed directly or by
    // delegation, plus the account's own.
    auto geres = employes_geres_par_avec_delegation(s, c);
    if (c && c->employee_id) geres.push_back(*c->employee_id);
    std::string liste;
    // Builds one placeholder per id, so three ids give "?, ?, ?". The ids themselves travel as
    // parameters.
    for (auto id : geres) {
      liste += liste.empty() ? "?" : ", ?";
      params.push_back(id);
    }
    sql += " AND (id IN (" + liste + "))";
  }
  for (auto& l : s.lignes(sql + " ORDER BY prenom_nom, id", params))
    r.employes.push_back({l[0].en_entier(), l[1].en_texte()});
  const auto jours = timesheet::_mois_jours(annee, mois);
  const Date premier = jours.front(), dernier = jours.back();
  std::set<std::int64_t> ids;
  for (auto& e : r.employes) ids.insert(e.id);
  std::map<std::int64_t, std::string> codes;
  for (auto& l : s.lignes("SELECT id, code FROM leave_types")) codes[l[0].en_entier()] = l[1].en_texte();
  // Keeps approved requests that touch the month: they start by its last day and end on or after
  // its first.
  for (auto& l : s.lignes("SELECT employee_id, leave_type_id, date_debut, date_fin FROM leave_requests WHERE "
                          "statut = ? AND date_debut <= ? AND date_fin >= ?",
                          {statut_conge::approuve, dernier, premier})) {
    const std::int64_t employe = l[0].en_entier();
    // The query is not limited to the visible employees, so the others are dropped here.
    if (!ids.count(employe)) continue;
    Date debut, fin;
    // These rows are raw values, so the dates are converted with the declared type of their
    // column.
    db::Conv<Date>::depuis(debut, l[2], LeaveRequest::table().colonne("date_debut")->decl);
    db::Conv<Date>::depuis(fin, l[3], LeaveRequest::table().colonne("date_fin")->decl);
    const std::string& code = codes[l[1].en_entier()];
    // Cuts the request to the month shown. One from 28 January to 3 February fills days 1 to 3 in
    // February's calendar.
    const sys_days de = std::max(sys_days{debut}, sys_days{premier});
    const sys_days a = std::min(sys_days{fin}, sys_days{dernier});
    // Every calendar day is filled, weekends and holidays included, under its day number in the
    // month. The holidays are returned separately in feries.
    for (sys_days j = de; j <= a; j += days{1})
      r.conges[employe][static_cast<unsigned>(year_month_day{j}.day())] = code;
  }
  r.feries = _jours_feries_set(s);
  return r;
}

// ---------------------------------------------------------------- workbooks
TableauConges soldes_conges_fin_de_mois(db::Session& s, int annee, int mois) {
  TableauConges t;
  auto types = types_du_classeur(s, t);
  const Date premier = year{annee} / month{static_cast<unsigned>(mois)} / 1;
  // Paid leave comes from payroll, for the closed monthly period starting on the 1st. Without such
  // a period the map is empty and the CP cells stay blank.
  const auto cp = soldes_cp_apres_paie(s, premier);
  std::map<std::pair<std::int64_t, std::int64_t>, double> soldes;
  // The other accruing types use the balances stored for the year, indexed by employee and type.
  for (auto& b : s.query<LeaveBalance>().where("annee = ?", {annee}).all())
    soldes[{b.employee_id, b.leave_type_id}] = b.solde_disponible_total();
  for (auto& e : t.employes) {
    auto& ligne = t.valeurs.emplace_back();
    for (auto& type : types) {
      // A type that accrues nothing has no balance, but it still takes an empty cell to keep the
      // row aligned with the columns.
      if (!type.genere_acquisition) {
        ligne.push_back(std::nullopt);
      } else if (type.code == "CP") {
        auto it = cp.find(e.id);
        ligne.push_back(it == cp.end() ? std::nullopt : std::optional<double>(it->second));
      } else {
        ligne.push_back(valeur_de(soldes, e.id, type.id));
      }
    }
  }
  return t;
}

TableauConges conges_pris(db::Session& s, int annee, int mois) {
  TableauConges t;
  auto types = types_du_classeur(s, t);
  // Added after the type columns, so it matches the total pushed last in each row.
  t.colonnes.push_back("Total");
  t.total = true;
  Date debut = year{annee} / January / 1, fin = year{annee} / December / 31;
  // A month of 0 means the whole year. Otherwise the bounds are the first and last day of the
  // month, so February 2024 runs from the 1st to the 29th.
  if (mois) {
    debut = year{annee} / month{static_cast<unsigned>(mois)} / 1;
    fin = year_month_day{year_month_day_last{year{annee} / month{static_cast<unsigned>(mois)} / last}};
  }
  std::map<std::pair<std::int64_t, std::int64_t>, double> pris;
  for (auto& l :
       s.lignes("SELECT employee_id, leave_type_id, SUM(jours_ouvres) FROM leave_requests WHERE statut = "
                "? AND date_debut <= ? AND date_fin >= ? GROUP BY employee_id, leave_type_id",
                {statut_conge::approuve, fin, debut}))
    pris[{l[0].en_entier(), l[1].en_entier()}] = l[2].en_reel();
  // A zero becomes an empty cell. An employee with 3 days of one type and none of another gets 3,
  // blank, and a total of 3.
  auto sauf_zero = [](double v) { return v == 0.0 ? std::nullopt : std::optional<double>(v); };
  for (auto& e : t.employes) {
    auto& ligne = t.valeurs.emplace_back();
    double total = 0.0;
    for (auto& type : types) {
      // A missing sum counts as 0 here, so it can be added to the total.
      const double v = valeur_de(pris, e.id, type.id).value_or(0.0);
      total += v;
      ligne.push_back(sauf_zero(v));
    }
    ligne.push_back(sauf_zero(total));
  }
  return t;
}

}  // namespace solvenar
