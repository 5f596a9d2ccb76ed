#include "payroll/apercu_periode.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "core/chiffrement.h"
#include "core/dates.h"
#include "core/instantane_base.h"
#include "hr/personnel_records.h"
#include "payroll/entrees_paie.h"
#include "payroll/periodes_paie.h"
#include "payroll/population_engine.h"

namespace solvenar {

namespace {

// The text of a cell, taken out of it rather than copied.
std::string prendre_texte(db::Cellule& c) {
  return c.type == db::Cellule::texte ? std::move(c.s) : c.en_texte();
}

// Every line of the period with its employee, and, for a regular period, the
// active staff not suspended (the eligible ones): one pass over the staff instead
// of one per question.
ApercuPeriode lire_apercu(db::Session& s, const PayrollPeriod& p) {
  const bool speciale = p.type_periode == "speciale";
  ApercuPeriode a;
  struct Eligible {
    std::int64_t id;
    std::string matricule, nom;
  };
  std::vector<Eligible> eligibles;
  std::vector<std::int64_t> suspendus;
  std::vector<std::optional<std::string>> nets;
  std::vector<db::Param> params{true, p.id};
  std::string sql =
      "SELECT e.id, e.matricule, e.prenom_nom, e.actif, e.suspendu, e.date_embauche, e.date_fin_contrat, "
      "l.id, l.jours_travailles, CASE WHEN e.suspendu = ? THEN l.net_a_payer END "
      "FROM employees e LEFT JOIN payroll_lines l ON l.employee_id = e.id AND l.period_id = ? "
      "WHERE l.id IS NOT NULL";
  if (!speciale) {
    sql += " OR (e.actif = ? AND e.suspendu = ?)";
    params.push_back(true);
    params.push_back(false);
  }
  for (auto& r : s.lignes(sql, params)) {
    const bool suspendu = r[4].en_entier() != 0;
    const bool a_une_ligne = !r[7].est_nul();
    if (a_une_ligne) {
      ApercuPeriode::Ligne x;
      x.id = r[7].en_entier();
      x.employee_id = r[0].en_entier();
      x.matricule = prendre_texte(r[1]);
      x.nom = prendre_texte(r[2]);
      x.jours_travailles = r[8].est_nul() ? 0.0 : r[8].en_reel();
      x.suspendu = suspendu;
      if (suspendu && !r[9].est_nul()) {
        suspendus.push_back(x.id);
        nets.push_back(r[9].en_texte());
      }
      a.lignes.push_back(std::move(x));
    }
    // Suspended employees are never eligible: only the contract dates are left to compare.
    if (speciale || suspendu || r[3].en_entier() == 0) continue;
    auto embauche = lire_date_iso(r[5].en_texte().substr(0, 10)).value_or(Date{});
    std::optional<Date> fin_contrat;
    if (!r[6].est_nul()) fin_contrat = lire_date_iso(r[6].en_texte().substr(0, 10));
    // Only an eligible employee without a line is named on the page.
    if (Employee::contrat_couvre_periode(embauche, fin_contrat, p.date_debut, p.date_fin))
      eligibles.push_back({r[0].en_entier(), a_une_ligne ? std::string() : prendre_texte(r[1]),
                           a_une_ligne ? std::string() : prendre_texte(r[2])});
  }

  const auto montants = chiffrement::decrypt_floats(nets);
  for (std::size_t i = 0; i < suspendus.size(); ++i)
    if (montants[i] > 0) a.suspendus_payes.push_back(suspendus[i]);
  std::sort(a.suspendus_payes.begin(), a.suspendus_payes.end());

  // The statement reads the staff in no given order: lines by id first, so that
  // equal matricules keep one order from a read to the next.
  std::sort(a.lignes.begin(), a.lignes.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  a.lignes = _trier_par_matricule(
      std::move(a.lignes), [](const ApercuPeriode::Ligne& l) -> const std::string& { return l.matricule; });
  for (std::size_t i = 0; i < a.lignes.size(); ++i) a.par_id[a.lignes[i].id] = i;

  if (speciale) return a;
  // Lines with no worked day: only those are looked at further.
  std::vector<PayrollLine> candidates;
  for (auto& x : a.lignes)
    if (x.jours_travailles <= 0) {
      PayrollLine l;
      l.id = x.id;
      l.period_id = p.id;
      l.employee_id = x.employee_id;
      l.jours_travailles = x.jours_travailles;
      candidates.push_back(l);
    }
  for (auto& l : controle_jours_travailles_nuls(s, candidates)) a.jours_nuls.push_back(l.id);

  std::sort(eligibles.begin(), eligibles.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  auto pop = population_attendue_et_ecart(eligibles, a.lignes);
  a.nb_attendus = pop.nb_attendus;
  for (auto& e : pop.employes_manquants) a.manquants.push_back({e.id, e.matricule, e.nom});
  return a;
}

}  // namespace

std::shared_ptr<const ApercuPeriode> apercu_periode(db::Session& s, const PayrollPeriod& p) {
  // Keyed by the period's own dates and kind too: the request may hold the period
  // as it was read before a change the snapshot already shows.
  using Cle = std::tuple<std::string, std::int64_t, Date, Date, std::string>;
  static db::GardeInstantane<Cle, ApercuPeriode> gardes;
  return gardes.obtenir(s, {s.base().adresse(), p.id, p.date_debut, p.date_fin, p.type_periode},
                        [&] { return lire_apercu(s, p); });
}

}  // namespace solvenar
