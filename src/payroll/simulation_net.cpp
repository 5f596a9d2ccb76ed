/*
 * Finds the contractual gross that gives a wanted net by running the real payroll calculation
 * again and again. The parameters are loaded once from the database, turned into one payroll
 * input, and the search then varies only the gross, with no further query. It first checks that
 * the net without a contractual gross is below the target, then looks for a gross that reaches it,
 * and finally halves the interval between the two.
 */
#include "payroll/simulation_net.h"

#include <algorithm>
#include <cmath>

#include "payroll/entrees_paie.h"

namespace solvenar {

namespace {
double cfg(const ParametresSimulationNet& p, std::string_view cle, double defaut) {
  auto it = p.config.find(cle);
  return it == p.config.end() ? defaut : it->second;
}
}  // namespace

ParametresSimulationNet charger_parametres_simulation(db::Session& s, const Employee& employee, Date aujourdhui) {
  ParametresSimulationNet p;
  p.config = lire_config(s);
  // The grade stays empty when the employee has no category or no grade bears that label; the
  // input then falls back on the employee's own base salary or on 0.
  if (employee.categorie && !employee.categorie->empty())
    p.grade = s.query<CategoryGrade>().where("libelle = ?", {*employee.categorie}).first();
  for (auto& r : s.query<RubriquePaieConfig>().all())
    p.rubriques[r.cle] = {r.deductible_inps_amo, r.deductible_its, r.deductible_tl_cfe};
  p.bareme = get_bracket_table(s);
  p.anciennete_annees = employee.anciennete_annees(s, aujourdhui);
  return p;
}

// Describes a full ordinary month, 30 days worked out of 30, so no absence reduces the pay.
PayrollInput _construire_pin_simulation(const ParametresSimulationNet& p, const Employee& employee,
                                        double salaire_brut_contractuel_test) {
  const TauxPaie rates = taux_depuis(p.config);
  auto taux = [&](const char* cle) { return rates.at(cle); };
  const double base = employee.salaire_base_mensuel;
  // Seniority is counted on the grade's base salary when there is one, even if the employee's own
  // base is higher.
  const double base_anciennete = p.grade ? p.grade->salaire_base_mensuel : base;
  const double prime_anciennete = r0(base_anciennete * taux_anciennete_from_years(p.anciennete_annees));
  auto [allocation, taux_familial] = _allocation_et_reduction_familiale(p.config, employee, base + prime_anciennete);
  // The two reductions add up: with the default of 0.1, a value of 1 for the handicapped child
  // field raises the family rate by 0.1.
  const double taux_reduction =
      taux_familial + cfg(p, "its_reduction_par_enfant_handicape", 0.1) * employee.enfant_handicape_a_charge;

  PayrollInput in;
  in.jours_du_mois = 30;
  in.jours_travailles = 30;
  in.avantage_nature = employee.avantage_nature_mensuel;
  in.salaire_base_mensuel = base;
  in.salaire_minimum_categorie = p.grade ? p.grade->salaire_base_mensuel : 0.0;
  in.salaire_brut_contractuel = salaire_brut_contractuel_test;
  in.anciennete_annees = p.anciennete_annees;
  in.eligible_transport = employee.eligible_transport;
  in.eligible_caisse = employee.eligible_caisse;
  in.indemnite_responsabilite = employee.indemnite_responsabilite;
  in.ind_speciale_1982 = p.grade ? p.grade->ind_speciale_1982 : 0.0;
  in.ind_solidarite_1991 = p.grade ? p.grade->ind_solidarite_1991 : 0.0;
  in.allocation_charge_famille = allocation;
  in.taux_reduction_its = taux_reduction;
  in.taux_inps_sal = taux("taux_inps_salarial");
  in.taux_amo_sal = taux("taux_amo_salarial");
  in.taux_inps_pat = taux("taux_inps_patronal");
  in.taux_amo_pat = taux("taux_amo_patronal");
  in.taux_tl = taux("taux_taxe_logement");
  in.taux_cfe = taux("taux_cfe");
  in.taux_transport = taux("taux_indemnite_transport");
  in.taux_caisse = taux("taux_indemnite_caisse");
  in.its_brackets = p.bareme;
  in.rubrique_config = p.rubriques;
  in.exonere_its = employee.exonere_its;
  in.exonere_inps_amo = employee.exonere_inps_amo;
  in.exonere_cfe = employee.exonere_cfe;
  in.deduire_amo_base_its_projet_cgi_2026 = taux("its_deduction_amo_salarial_active") != 0.0;
  return in;
}

ResultatSimulationNet _simuler_net_vise(const ParametresSimulationNet& p, const Employee& employee, double net_vise) {
  const double cible = std::max(net_vise, 0.0);
  // The input is built once; only the tested gross changes between runs.
  PayrollInput in = _construire_pin_simulation(p, employee, 0.0);
  // Each run overwrites the gross in the shared input, so a result belongs to the last value
  // tried.
  auto lancer = [&](double brut) {
    in.salaire_brut_contractuel = brut;
    return calculate_payroll_line(in);
  };
  ResultatSimulationNet r;
  const double net_zero = lancer(0.0).net_a_payer;
  if (net_zero >= cible) {
    r.deja_atteint = true;
    r.net_sans_brut_contractuel = net_zero;
    return r;
  }
  // The lower bound 0 is known to fall short. The upper one starts at three times the target, or
  // at the fixed minimum if larger, then doubles while its net is too low: 600000, 1200000,
  // 2400000.
  double bas = 0.0, haut = std::max(3.0 * cible, SIMULATION_NET_BORNE_MIN);
  r.borne_initiale = haut;
  bool atteint = false;
  for (int essai = 0; essai < SIMULATION_NET_ESSAIS_BORNE; ++essai) {
    if (lancer(haut).net_a_payer >= cible) {
      atteint = true;
      break;
    }
    haut *= 2.0;
  }
  // Proposing the last bound would write a gross whose net falls short of the target.
  if (!atteint) {
    r.inatteignable = true;
    return r;
  }
  // Throughout, the net at `bas` is below the target and the net at `haut` reaches it. This relies
  // on the net not falling as the gross rises.
  for (int pas = 0; pas < SIMULATION_NET_PAS_BISSECTION; ++pas) {
    double milieu = (bas + haut) / 2.0;
    if (lancer(milieu).net_a_payer < cible)
      bas = milieu;
    else
      haut = milieu;
  }
  // The upper end is kept because it is the one that reaches the target. Rounding can shift the
  // net slightly, so the payroll is run once more on the rounded gross, and the net and gap
  // reported match the figure that would be stored.
  r.salaire_brut_contractuel = r0(haut);
  PayrollResult final = lancer(r.salaire_brut_contractuel);
  r.sursalaire = final.sursalaire;
  r.net_obtenu = final.net_a_payer;
  r.ecart = r0(final.net_a_payer - cible);
  return r;
}

}  // namespace solvenar
