/*
 * Computes what an employee would receive on leaving, and checks the precarity indemnity already
 * paid on fixed-term settlements. Both paths rest on the gross earned in the current employment,
 * which one batched function rebuilds from the payroll lines. Amounts are decrypted after they are
 * read, so their sums and tests against 0 are made here rather than in SQL. The simulation gathers
 * its inputs first, then hands one parameter block to the rights engine for both the amounts and
 * their detail.
 */
#include "payroll/simulations_fin_contrat.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/chiffrement.h"
#include "core/dates.h"
#include "core/noyau_records.h"
#include "payroll/entrees_paie.h"

namespace solvenar {

namespace {

// A null cell counts as 0, so callers can add it or compare it with 0 without a separate case.
double dechiffre(const db::Cellule& c) {
  return c.est_nul() ? 0.0 : chiffrement::decrypt_float(c.en_texte());
}

// Only the first ten characters are parsed, so "2024-03-31 00:00:00" reads as 31 March 2024. Text
// that is not a date gives Date{} instead of an error.
Date date_lue(const db::Cellule& c) {
  return lire_date_iso(c.en_texte().substr(0, 10)).value_or(Date{});
}

// Strict: two equal dates give false, which keeps the first and last day of an employment inside
// it.
bool avant(Date a, Date b) {
  return std::chrono::sys_days(a) < std::chrono::sys_days(b);
}

}  // namespace

DureesPreavis _durees_preavis(db::Session& s) {
  DureesPreavis r;
  for (const auto& [statut, defaut] : PREAVIS_JOURS_DEFAUT) {
    double v = CompanyConfig::get(s, "preavis_jours_" + std::string(statut), 0.0);
    // Truncated before the test against 0: 45.9 gives 45, while 0.5 gives 0 and so falls back to
    // the default.
    double jours = std::trunc(v);
    r[std::string(statut)] = jours != 0.0 ? jours : defaut;
  }
  return r;
}

double _taux_precarite(db::Session& s) {
  return CompanyConfig::get(s, "taux_indemnite_precarite_cdd", TAUX_PRECARITE_DEFAUT);
}

std::vector<EmployeSimulateur> _employes_actifs(db::Session& s) {
  std::vector<EmployeSimulateur> r;
  // The whole staff's salaries decrypted together, not one after the other.
  std::vector<std::optional<std::string>> jetons;
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom, actif, salaire_base_mensuel FROM employees "
                          "WHERE actif = ? ORDER BY prenom_nom, id",
                          {true})) {
    r.push_back({l[0].en_entier(), l[1].en_texte(), l[2].en_texte(), l[3].en_entier() != 0, 0.0});
    // A missing salary still takes a place in the list, because salaries are matched to employees
    // by index below.
    jetons.push_back(l[4].est_nul() ? std::nullopt : std::optional<std::string>(l[4].en_texte()));
  }
  const auto salaires = chiffrement::decrypt_floats(jetons);
  for (std::size_t i = 0; i < r.size(); ++i) r[i].salaire_base_mensuel = salaires[i];
  return r;
}

std::string _salaires_base_json(const std::vector<EmployeSimulateur>& employes) {
  auto o = nlohmann::json::object();
  // JSON keys are text, hence the conversion of the id. An empty list gives "{}".
  for (const auto& e : employes) o[std::to_string(e.id)] = e.salaire_base_mensuel;
  return o.dump();
}

std::vector<PayrollPeriod> _periodes_ouvertes(db::Session& s) {
  // The id settles the order of periods that end on the same day.
  return s.query<PayrollPeriod>().where("statut <> ?", {"cloture"}).order_by("date_fin DESC, id DESC").all();
}

// Gross of the current employment of each employee (id, hire date), in a few statements whatever
// their number: the review rebuilds it for hundreds of settlements.
std::map<std::int64_t, double> remunerations_totales_periodes_emploi(
    db::Session& s, const std::vector<std::pair<std::int64_t, Date>>& employes) {
  std::map<std::int64_t, double> total;
  std::map<std::int64_t, Date> debut;
  for (const auto& [id, embauche] : employes) {
    // Set for each employee asked for, so one without payroll lines still comes back, with 0.
    total[id] = 0.0;
    debut[id] = embauche;
  }
  std::vector<std::int64_t> ids;
  for (const auto& [id, embauche] : employes) ids.push_back(id);
  std::vector<db::Param> params;
  // The line query reuses this clause with "l." put in front, so it has to begin with the column
  // name. Both queries bind the same parameters.
  const auto clause = db::parmi(s.dialecte(), "employee_id", ids, params);
  // The current employment starts with the latest period recorded, else at the hire date.
  for (auto& l : s.lignes("SELECT employee_id, MAX(date_debut) FROM periodes_emploi WHERE " + clause +
                              " GROUP BY employee_id",
                          params)) {
    if (!l[1].est_nul()) debut[l[0].en_entier()] = date_lue(l[1]);
  }
  for (auto& l : s.lignes("SELECT l.employee_id, p.date_fin, l.brut_periode FROM payroll_lines l "
                          "JOIN payroll_periods p ON p.id = l.period_id WHERE l." + clause,
                          params)) {
    auto id = l[0].en_entier();
    // A period counts whole as soon as it ends on or after the start. With a start on 15 March,
    // the period of 1 to 31 March is added in full and one ending on 28 February is left out.
    if (!avant(date_lue(l[1]), debut[id])) total[id] += dechiffre(l[2]);
  }
  return total;
}

double _remuneration_totale_periode_emploi(db::Session& s, const Employee& employee) {
  return remunerations_totales_periodes_emploi(s, {{employee.id, employee.date_embauche}})[employee.id];
}

PayrollPeriod _periode_de_reference(Date date_fin) {
  PayrollPeriod p;
  p.date_debut = date_fin;
  p.date_fin = date_fin;
  return p;
}

// The query drops periods that end before the employment starts, and the loop drops those that
// begin after it ends. What remains overlaps the employment; without an end date there is no upper
// limit.
bool _droits_ont_ete_payes(db::Session& s, const Employee& employee, const PeriodeEmploi& periode) {
  for (auto& l :
       s.lignes("SELECT p.date_debut, l.indemnite_licenciement, l.indemnite_services_rendus, "
                "l.indemnite_depart_retraite, l.indemnite_speciale_brute, l.indemnite_precarite "
                "FROM payroll_lines l JOIN payroll_periods p ON p.id = l.period_id "
                "WHERE l.employee_id = ? AND l.est_solde_tout_compte = ? AND p.date_fin >= ?",
                {employee.id, true, periode.date_debut})) {
    if (periode.date_fin && avant(*periode.date_fin, date_lue(l[0]))) continue;
    // Column 0 is the period's start; 1 to 5 are the indemnities. One amount other than 0 is
    // enough to answer.
    for (int i = 1; i <= 5; ++i) {
      if (dechiffre(l[i]) != 0.0) return true;
    }
  }
  return false;
}

SimulationFinContrat simuler_fin_contrat(db::Session& s, const Employee& emp, const std::string& motif, Date date_fin,
                                         std::optional<double> jours_conge, std::optional<double> jours_preavis) {
  SimulationFinContrat r;
  r.motif = motif;
  r.date_fin = date_fin;
  // Only an absent value takes the leave balance; an explicit 0 stays 0.
  r.jours_conge = jours_conge.value_or(emp.solde_conges_jours);
  r.anciennete = emp.anciennete_annees(s, date_fin);
  r.salaire_moyen = _salaire_moyen_reference(s, emp, _periode_de_reference(date_fin));
  double brut_contractuel = emp.salaire_brut_contractuel;
  // Notice is based on the contractual gross, or on the reference average salary when that gross
  // is 0.
  double base_preavis = brut_contractuel != 0.0 ? brut_contractuel : r.salaire_moyen;
  auto durees = _durees_preavis(s);
  r.jours_preavis_legal = duree_preavis_jours(emp.statut_professionnel.value_or(""), motif, durees);
  // Without a legal duration the notice is 0 days, but `jours_preavis_legal` stays empty so the
  // two cases can be told apart.
  r.jours_preavis = jours_preavis ? *jours_preavis : r.jours_preavis_legal.value_or(0.0);
  r.remuneration_totale = _remuneration_totale_periode_emploi(s, emp);

  ParametresDroitsFinContrat p;
  p.motif = motif;
  p.anciennete_annees = r.anciennete;
  p.salaire_moyen_mensuel = r.salaire_moyen;
  p.base_preavis = base_preavis;
  p.jours_conge_non_pris = r.jours_conge;
  p.jours_preavis = r.jours_preavis;
  // Without a configured scale, the brackets already in the parameter block are kept.
  if (auto t = _tranches_bareme_fin_contrat(s)) p.tranches_bareme = *t;
  p.taux_precarite = _taux_precarite(s);
  p.remuneration_totale_contrat = r.remuneration_totale;
  r.droits = calcule_droits_fin_contrat(p);
  // Called with the same parameters as the line above, so the detail explains exactly the amounts
  // in `droits`.
  r.detail = detail_droits_fin_contrat(p);
  const auto& d = r.droits;
  r.total = d.indemnite_licenciement + d.indemnite_services_rendus + d.indemnite_depart_retraite +
            d.indemnite_speciale_brute + d.indemnite_precarite + d.indemnite_conge_non_pris +
            d.salaire_compensatoire_preavis;
  if (motif == "Retraite") r.avertissement = controle_retraite(emp.date_naissance, date_fin).avertissement;
  return r;
}

// Works in two passes: the first reads the settlements and notes those without a stored base, the
// second fills in bases and gaps once the missing ones have been rebuilt together.
RevuePrecarite revue_precarite(db::Session& s) {
  RevuePrecarite r;
  r.taux = _taux_precarite(s);
  std::vector<std::pair<std::int64_t, Date>> a_reconstituer;
  for (auto& l : s.lignes("SELECT l.id, l.employee_id, e.matricule, e.prenom_nom, p.id, p.date_debut, p.date_fin, "
                          "l.indemnite_precarite, l.remuneration_totale_contrat_reference, e.date_embauche "
                          "FROM payroll_lines l JOIN payroll_periods p ON p.id = l.period_id "
                          "JOIN employees e ON e.id = l.employee_id "
                          "WHERE l.est_solde_tout_compte = ? AND l.motif_fin_contrat = ? "
                          "ORDER BY p.date_fin DESC, p.id DESC, l.id",
                          {true, "Fin CDD"})) {
    CasPrecarite c;
    c.ligne_id = l[0].en_entier();
    c.employee_id = l[1].en_entier();
    c.matricule = l[2].en_texte();
    c.employe = l[3].en_texte();
    c.period_id = l[4].en_entier();
    c.periode_debut = date_lue(l[5]);
    c.periode_fin = date_lue(l[6]);
    c.verse = dechiffre(l[7]);
    c.base = dechiffre(l[8]);
    // A null base also reads as 0 and is rebuilt.
    if (c.base == 0.0) {
      c.base_reconstituee = true;
      a_reconstituer.emplace_back(c.employee_id, date_lue(l[9]));
    }
    r.cas.push_back(std::move(c));
  }
  // `unique` removes only neighbours, so the sort must come first. An employee with two such
  // settlements is then asked for once.
  std::sort(a_reconstituer.begin(), a_reconstituer.end());
  a_reconstituer.erase(std::unique(a_reconstituer.begin(), a_reconstituer.end()), a_reconstituer.end());
  auto bases = remunerations_totales_periodes_emploi(s, a_reconstituer);
  for (auto& c : r.cas) {
    if (c.base_reconstituee) c.base = bases[c.employee_id];
    c.du = indemnite_precarite(c.base, r.taux);
    c.ecart = c.du - c.verse;
    // With 30,000 due and 20,000 paid, 10,000 is added. With 20,000 due and 30,000 paid, the case
    // shows -10,000 but the total is not reduced.
    if (c.ecart > 0) r.total_ecart += c.ecart;
  }
  return r;
}

}  // namespace solvenar
