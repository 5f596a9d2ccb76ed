/*
 * Turns the pay lines of a period into provision stocks per employee and type, stores them as the
 * month's rows, and reads a month back for display. Both ways in, from given lines or from the
 * open period read in the database, end in the same calculation, which also takes the stocks
 * stored for the month before. That makes the order of months matter: a month's rows should be
 * stored before the next month is computed. A month is identified everywhere by the year and month
 * of the period's end date. A preview is computed and returned without being written.
 */
#include "payroll/provisions.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/chiffrement.h"
#include "core/dates.h"
#include "core/db_lectures.h"
#include "core/noyau_records.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/entrees_paie.h"
#include "payroll/primes_prets_records.h"
#include "payroll/provisions_engine.h"

namespace solvenar {

namespace {

// Year and month as plain integers, month from 1 to 12. The pair compares by year first, and it
// serves both as a key and as SQL parameters.
std::pair<int, int> mois_de(Date d) {
  return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month()))};
}

// Orders by employee, then by type text: the same keys as the ORDER BY used when a stored month is
// read, so a computed month and a stored one are listed alike.
bool avant(const LigneProvision& a, const LigneProvision& b) {
  return std::tie(a.employee_id, a.type_provision) < std::tie(b.employee_id, b.type_provision);
}

using Precedents = std::unordered_map<std::int64_t, StocksPrecedents>;

// The stored stocks of the month before the period's end, by employee.
db::Lecture lecture_precedents(const PayrollPeriod& period) {
  // The month comes from the end date, not the start: a period from 26 December 2025 to 25 January
  // 2026 counts as January 2026 and looks up year 2025, month 12.
  const auto precedent = mois_precedent(period.date_fin.year() / period.date_fin.month());
  return {"SELECT employee_id, type_provision, montant_cumule FROM employee_provisions_mensuelles "
          "WHERE annee = ? AND mois = ?",
          {static_cast<int>(precedent.year()), static_cast<int>(static_cast<unsigned>(precedent.month()))}};
}
Precedents precedents_de(const std::vector<std::vector<db::Cellule>>& rangs) {
  Precedents r;
  r.reserve(rangs.size());
  for (auto& p : rangs) {
    // The first row of an employee creates the entry and the following ones fill it in, so up to
    // three rows, one a type, merge into one StocksPrecedents. A type other than these three
    // changes nothing.
    auto& x = r[p[0].en_entier()];
    const std::string type = p[1].en_texte();
    const double montant = p[2].est_nul() ? 0.0 : p[2].en_reel();
    if (type == TYPE_PROVISION_RETRAITE) x.retraite = montant;
    if (type == TYPE_PROVISION_CONGE) x.conge = montant;
    if (type == TYPE_PROVISION_PRECARITE) x.precarite = montant;
  }
  return r;
}

// Declared ahead because the public function below calls it before its definition, which sits in
// the reopened unnamed namespace.
std::vector<LigneProvision> calculer_provisions(db::Session& s, const PayrollPeriod& period,
                                                const std::vector<LignePourProvisions>& lignes,
                                                const std::map<std::int64_t, Employee>& employes,
                                                const PeriodesParEmploye& periodes, bool type_cp,
                                                const Precedents& precedents);

}  // namespace

// Reads the previous stocks itself, with one query of its own. The preview in mois_provisions
// already has them from its grouped read and calls calculer_provisions directly.
std::vector<LigneProvision> provisions_des_lignes(db::Session& s, const PayrollPeriod& period,
                                                  const std::vector<LignePourProvisions>& lignes,
                                                  const std::map<std::int64_t, Employee>& employes,
                                                  const PeriodesParEmploye& periodes, bool type_cp) {
  const auto lecture = lecture_precedents(period);
  return calculer_provisions(s, period, lignes, employes, periodes, type_cp,
                             precedents_de(s.lignes(lecture.sql, lecture.params)));
}

namespace {

// Works in two passes over the lines: the first picks the employees and sorts them by contract so
// that reference salaries and contract pay are each obtained in one call for the whole group; the
// second builds each employee's input and collects the resulting stocks.
std::vector<LigneProvision> calculer_provisions(db::Session& s, const PayrollPeriod& period,
                                                const std::vector<LignePourProvisions>& lignes,
                                                const std::map<std::int64_t, Employee>& employes,
                                                const PeriodesParEmploye& periodes, bool type_cp,
                                                const Precedents& precedents) {
  std::vector<LigneProvision> r;
  std::set<std::int64_t> ids;
  std::vector<const Employee*> cdi, cdd;
  std::map<std::int64_t, double> bruts;
  for (auto& l : lignes) {
    // Tested before the id is recorded, so an employee with both a final settlement line and an
    // ordinary one is still computed, from the ordinary one.
    if (l.est_solde_tout_compte) continue;
    auto it = employes.find(l.employee_id);
    // Lines without a known employee are dropped here, which is why employes.at in the second pass
    // always finds its key.
    if (it == employes.end()) continue;
    // With several ordinary lines for one employee, the first decides: its gross is the one kept
    // in bruts, and the second pass stops at the same line.
    if (!ids.insert(l.employee_id).second) continue;
    // The pointers refer to the caller's map, which stays unchanged during the call. A contract
    // that is neither CDI nor CDD goes into neither list but is still computed, without a
    // reference salary or contract pay.
    if (it->second.type_contrat == "CDI") cdi.push_back(&it->second);
    if (it->second.type_contrat == "CDD") cdd.push_back(&it->second);
    bruts[l.employee_id] = static_cast<double>(l.brut_periode);
  }
  // Leaves before the reads below when no line was kept.
  if (ids.empty()) return r;
  const auto references = salaires_moyens_reference(s, cdi, period, periodes);
  const auto contrats = remunerations_brutes_contrat(s, cdd, period, periodes, bruts);
  const auto tranches = _tranches_bareme_fin_contrat(s);
  const double taux = CompanyConfig::get(s, "taux_indemnite_precarite_cdd", TAUX_PRECARITE_DEFAUT);

  const auto [annee, mois] = mois_de(period.date_fin);
  // At most two rows an employee (leave, and retirement or precarity), made in place:
  // twenty thousand rows moved again and again while the vector grows cost more than computing them.
  r.reserve(2 * ids.size());
  // A second set is needed because ids is already full after the first pass and can no longer tell
  // a first line from a repeated one.
  std::set<std::int64_t> faits;
  for (auto& l : lignes) {
    // The order of the tests counts: the insertion comes last, so a settlement line that is
    // skipped does not mark its employee as done.
    if (l.est_solde_tout_compte || !ids.count(l.employee_id) || !faits.insert(l.employee_id).second) continue;
    const Employee& e = employes.at(l.employee_id);
    EntreeProvisions in;
    in.type_contrat = e.type_contrat;
    // Seniority is measured at the period's end, so recomputing an old period later does not add
    // the time elapsed since.
    in.anciennete_annees = e.anciennete_annees(period.date_fin, periodes_ou_aucune(periodes, e.id));
    if (auto it = references.find(e.id); it != references.end()) in.salaire_reference = it->second;
    if (tranches) in.tranches = *tranches;
    in.type_conge_cp = type_cp;
    // Without the CP leave type, the gross amounts and the leave balance keep their defaults in
    // the input.
    if (type_cp) {
      in.salaire_brut_contractuel = static_cast<double>(e.salaire_brut_contractuel);
      in.brut_periode = static_cast<double>(l.brut_periode);
      in.jours_cp_disponibles = l.jours_cp;
    }
    if (auto it = contrats.find(e.id); it != contrats.end()) in.remuneration_brute_contrat = it->second;
    in.taux_precarite = taux;
    // An employee with no row stored for the month before is given a default StocksPrecedents.
    auto pr = precedents.find(e.id);
    for (auto& st : stocks_provisions(in, pr == precedents.end() ? StocksPrecedents{} : pr->second)) {
      LigneProvision x;
      x.employee_id = e.id;
      x.matricule = e.matricule;
      x.prenom_nom = e.prenom_nom;
      x.type_contrat = e.type_contrat;
      x.type_provision = std::string(st.type_provision);
      x.annee = annee;
      x.mois = mois;
      x.montant_cumule = st.montant_cumule;
      x.mouvement_du_mois = st.mouvement_du_mois;
      x.base_calcul = st.base_calcul;
      x.anciennete_annees = st.anciennete_annees;
      r.push_back(std::move(x));
    }
  }
  std::sort(r.begin(), r.end(), avant);
  return r;
}

}  // namespace

// Inserts or updates the month's rows. Year and month are taken from the period, not from the
// lines. Expects at most one line per employee and type: existants is not updated in the loop, so
// a repeated new pair would be inserted twice. Stored rows that match no line are left as they
// are.
void enregistrer_provisions_periode(db::Session& s, const PayrollPeriod& period,
                                    const std::vector<LigneProvision>& lignes) {
  if (lignes.empty()) return;
  const auto [annee, mois] = mois_de(period.date_fin);
  // Row ids already stored for the month, by employee and type, read in one query rather than one
  // lookup a line.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> existants;
  for (auto& r : s.lignes("SELECT id, employee_id, type_provision FROM employee_provisions_mensuelles "
                          "WHERE annee = ? AND mois = ?",
                          {annee, mois}))
    existants[{r[1].en_entier(), r[2].en_texte()}] = r[0].en_entier();
  std::vector<EmployeeProvisionMensuelle> nouvelles, modifiees;
  // Taken once, so that all rows of one run carry the same time.
  const auto maintenant = maintenant_utc();
  for (auto& l : lignes) {
    EmployeeProvisionMensuelle p;
    p.employee_id = l.employee_id;
    p.type_provision = l.type_provision;
    p.annee = annee;
    p.mois = mois;
    p.montant_cumule = l.montant_cumule;
    p.mouvement_du_mois = l.mouvement_du_mois;
    p.base_calcul = l.base_calcul;
    p.anciennete_annees = l.anciennete_annees;
    p.period_id = period.id;
    p.calcule_le = maintenant;
    if (auto it = existants.find({l.employee_id, l.type_provision}); it != existants.end()) {
      // The stored id directs the update to the existing row; running the same month again
      // replaces its values instead of adding rows.
      p.id = it->second;
      modifiees.push_back(std::move(p));
    } else {
      nouvelles.push_back(std::move(p));
    }
  }
  if (!nouvelles.empty()) s.insert_all(nouvelles, db::Envoi::une_requete);
  if (!modifiees.empty()) s.update_all(modifiees, db::Envoi::une_requete);
}

// Lists the months that can be shown, chooses one, then fills its lines either by computing a
// preview or by reading the stored rows.
MoisProvisions mois_provisions(db::Session& s, std::optional<int> annee, std::optional<int> mois) {
  MoisProvisions r;
  // In the query below a month is one number: March 2026 is 202603, split back by / 100 into 2026
  // and % 100 into 3. After the oldest month the subquery gives NULL, which ends the recursion and
  // is filtered out at the end; an empty table gives NULL at once and so no month.
  std::vector<std::pair<int, int>> stockes;
  // The months stored, newest first, each found from the one after it through the
  // (annee, mois) index: a few lookups a month rather than a pass over every row.
  for (auto& l : s.lignes("WITH RECURSIVE m(cle) AS ("
                          "SELECT (SELECT annee * 100 + mois FROM employee_provisions_mensuelles "
                          "ORDER BY annee DESC, mois DESC LIMIT 1) "
                          "UNION ALL SELECT (SELECT p.annee * 100 + p.mois FROM employee_provisions_mensuelles p "
                          "WHERE (p.annee, p.mois) < (m.cle / 100, m.cle % 100) "
                          "ORDER BY p.annee DESC, p.mois DESC LIMIT 1) FROM m WHERE m.cle IS NOT NULL) "
                          "SELECT cle / 100, cle % 100 FROM m WHERE cle IS NOT NULL ORDER BY cle DESC"))
    stockes.emplace_back(static_cast<int>(l[0].en_entier()), static_cast<int>(l[1].en_entier()));
  // Special periods are never previewed.
  auto ouverte = s.query<PayrollPeriod>()
                     .where("type_periode = ? AND statut <> ?", {std::string("mensuelle"), std::string("cloture")})
                     .order_by("date_debut DESC, id DESC")
                     .first();
  // A preview exists only while the latest unclosed monthly period has no stored row for its
  // month. Once rows are stored, that month is read from the table, even if the period is still
  // open.
  std::optional<std::pair<int, int>> apercu;
  if (ouverte && std::find(stockes.begin(), stockes.end(), mois_de(ouverte->date_fin)) == stockes.end())
    apercu = mois_de(ouverte->date_fin);
  // Placed first, so the preview is also the month chosen by default.
  if (apercu) r.disponibles.push_back(*apercu);
  r.disponibles.insert(r.disponibles.end(), stockes.begin(), stockes.end());

  // Both values must be given and non-zero; a year alone is ignored and the default month is used.
  // The month asked for need not be among those available: one without rows gives an empty list.
  if (annee && mois && *annee != 0 && *mois != 0) {
    r.annee = *annee;
    r.mois = *mois;
  } else if (!r.disponibles.empty()) {
    std::tie(r.annee, r.mois) = r.disponibles.front();
  } else {
    std::tie(r.annee, r.mois) = mois_de(aujourdhui());
  }

  // apercu is set only when an open period was found, so ouverte can be dereferenced throughout
  // this branch.
  if (apercu && *apercu == std::pair{r.annee, r.mois}) {
    r.est_apercu = true;
    // Of the employees, only the fields the stocks read, through the record's own
    // column readers (an employee has many encrypted columns).
    const db::Table& te = Employee::table();
    // Any further Employee field that the calculation comes to read must be added to this list,
    // otherwise it is not loaded here and the preview departs from the result of
    // provisions_des_lignes.
    const db::Table utiles =
        db::colonnes_de(te, {"id", "matricule", "prenom_nom", "type_contrat", "date_embauche", "date_fin_contrat",
                             "salaire_base_mensuel", "salaire_brut_contractuel", "salaire_moyen_reference_manuel"});
    const db::Table& tp = PeriodeEmploi::table();
    const std::string du_mois = " IN (SELECT employee_id FROM payroll_lines WHERE period_id = ?)";
    // Four reads that need nothing of one another, sent side by side on PostgreSQL
    // (the lines and their employees apart: one join of them was slower there).
    // The employment periods are those of every employee of the month, a final
    // settlement's too: the stocks look up only the others'.
    const auto lus = db::lignes_ensemble(
        s, {{"SELECT employee_id, brut_periode, solde_conges_apres, est_solde_tout_compte "
             "FROM payroll_lines WHERE period_id = ? ORDER BY id",
             {ouverte->id}},
            {"SELECT " + s.liste_select(utiles) + " FROM " + te.nom + " WHERE id" + du_mois, {ouverte->id}},
            {"SELECT " + s.liste_select(tp) + " FROM " + tp.nom + " WHERE employee_id" + du_mois +
                 " ORDER BY date_debut, id",
             {ouverte->id}},
            lecture_precedents(*ouverte)});
    // Only what the stocks read of the lines, the gross decrypted together: whole
    // records would decrypt every amount of every line.
    const auto& lus_lignes = lus[0];
    // lignes and jetons grow together, one element a row, with an empty token for a NULL gross;
    // the amounts decrypted in one go are then put back by index.
    std::vector<LignePourProvisions> lignes;
    std::vector<std::optional<std::string>> jetons;
    lignes.reserve(lus_lignes.size());
    jetons.reserve(lus_lignes.size());
    for (auto& l : lus_lignes) {
      LignePourProvisions x;
      x.employee_id = l[0].en_entier();
      x.jours_cp = l[2].est_nul() ? 0.0 : l[2].en_reel();  // the balance the line foresees
      x.est_solde_tout_compte = !l[3].est_nul() && l[3].en_entier() != 0;
      jetons.push_back(l[1].est_nul() ? std::nullopt : std::optional<std::string>(l[1].en_texte()));
      lignes.push_back(x);
    }
    const auto bruts = chiffrement::decrypt_floats(jetons);
    for (std::size_t i = 0; i < lignes.size(); ++i) lignes[i].brut_periode = bruts[i];
    const auto employes = db::fiches_par_id<Employee>(utiles, lus[1]);  // three encrypted amounts a row
    // The rows arrive ordered by start date and id, and appending them keeps that order within
    // each employee's list.
    PeriodesParEmploye periodes;
    for (auto& rang : lus[2]) {
      PeriodeEmploi p;
      db::lire_fiche(tp, rang, p);
      periodes[p.employee_id].push_back(std::move(p));
    }
    // The preview takes the CP type active or not, and the balance the line foresees.
    const bool cp = s.query<LeaveType>().where("code = ?", {std::string("CP")}).count() > 0;
    r.lignes = calculer_provisions(s, *ouverte, lignes, employes, periodes, cp, precedents_de(lus[3]));
    return r;
  }
  // A stored month is shown as it was written, without recalculation. Matricule, name and contract
  // type, however, come from the employee's present record, so they can differ from those at the
  // time of the calculation.
  for (auto& l : s.lignes("SELECT p.employee_id, e.matricule, e.prenom_nom, e.type_contrat, p.type_provision, "
                          "p.montant_cumule, p.mouvement_du_mois, p.base_calcul, p.anciennete_annees "
                          "FROM employee_provisions_mensuelles p JOIN employees e ON e.id = p.employee_id "
                          "WHERE p.annee = ? AND p.mois = ? ORDER BY p.employee_id, p.type_provision",
                          {r.annee, r.mois})) {
    LigneProvision x;
    x.employee_id = l[0].en_entier();
    x.matricule = l[1].en_texte();
    x.prenom_nom = l[2].en_texte();
    x.type_contrat = l[3].est_nul() ? "" : l[3].en_texte();
    x.type_provision = l[4].en_texte();
    x.annee = r.annee;
    x.mois = r.mois;
    x.montant_cumule = l[5].est_nul() ? 0.0 : l[5].en_reel();
    x.mouvement_du_mois = l[6].est_nul() ? 0.0 : l[6].en_reel();
    // A NULL base or seniority is left unset, so it can be told from a real 0, whereas a NULL
    // stock or movement above is read as 0.
    if (!l[7].est_nul()) x.base_calcul = l[7].en_reel();
    if (!l[8].est_nul()) x.anciennete_annees = l[8].en_reel();
    r.lignes.push_back(std::move(x));
  }
  return r;
}

}  // namespace solvenar
