/*
 * Plain arithmetic and comparisons on figures already read, with no database access and no state
 * kept between calls. Day counts build on each other: jours_calendaires_effectifs narrows the
 * period to the contract and counts through jours_dans_periode, and jours_travailles subtracts
 * absences from such a count. The pay status combines the contract's end, the employee's flags and
 * the latest employment start. Year-to-date sums walk the earlier lines they are handed without
 * filtering them, so the caller chooses which lines belong to the year.
 */
#include "payroll/regles_entrees_engine.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace solvenar {

namespace {
using std::chrono::sys_days;

constexpr std::array<std::string_view, 13> CLES_TAUX{"taux_inps_salarial",
                                                     "taux_amo_salarial",
                                                     "taux_inps_patronal",
                                                     "taux_amo_patronal",
                                                     "taux_taxe_logement",
                                                     "taux_cfe",
                                                     "taux_indemnite_transport",
                                                     "taux_indemnite_caisse",
                                                     "jours_conges_par_mois",
                                                     "seuil_alerte_conges_jours",
                                                     "plafond_legal_conges_jours",
                                                     "plafond_exceptionnel_conges_jours",
                                                     "its_deduction_amo_salarial_active"};
}  // namespace

TauxPaie taux_depuis(const ConfigPaie& config) {
  TauxPaie r;
  // The result holds all the listed keys and nothing else from the configuration. A missing rate
  // becomes 0 here, whereas cfg_ou lets the caller choose the fallback.
  for (auto cle : CLES_TAUX) {
    auto it = config.find(cle);
    r[std::string(cle)] = it == config.end() ? 0.0 : it->second;
  }
  return r;
}

double cfg_ou(const ConfigPaie& config, std::string_view cle, double defaut) {
  auto it = config.find(cle);
  return it == config.end() ? defaut : it->second;
}

int jours_dans_periode(Date debut, Date fin) {
  // The subtraction leaves out one end, hence the + 1: 1 to 31 January is 30 + 1 = 31 days.
  // Reversed dates give 0 or less, so callers must order them first.
  return static_cast<int>((sys_days(fin) - sys_days(debut)).count()) + 1;
}

std::optional<Date> debut_emploi_courant(const std::vector<Date>& debuts) {
  std::optional<Date> r;
  for (auto d : debuts)
    if (!r || d >= *r) r = d;
  return r;
}

int jours_calendaires_effectifs(Date periode_debut, Date periode_fin, Date debut_emploi,
                                std::optional<Date> fin_contrat) {
  Date debut = std::max(periode_debut, debut_emploi);
  Date fin = periode_fin;
  if (fin_contrat && *fin_contrat < fin) fin = *fin_contrat;
  // Without this test, a start on 5 February in a January period would count as -5 + 1 = -4 days.
  // A start on 10 January with a contract ending on the 20th passes it and gives 11.
  if (debut > fin) return 0;
  return jours_dans_periode(debut, fin);
}

double jours_travailles(int jours_calendaires, double absence, double conges, double maladie) {
  return std::max(0.0, jours_calendaires - absence - conges - maladie);
}

bool contrat_se_termine_dans(std::optional<Date> fin_contrat, Date debut, Date fin) {
  return fin_contrat && *fin_contrat >= debut && *fin_contrat <= fin;
}

std::string statut_paie(const SituationEmploye& e, Date debut, Date fin) {
  // Leaving is tested first, so someone hired and gone within the same period is `sorti`, and a
  // suspended employee whose contract ends in it is too.
  if (contrat_se_termine_dans(e.date_fin_contrat, debut, fin) || !e.actif) return "sorti";
  if (e.suspendu) return "suspendu";
  auto dans = [&](Date d) { return d >= debut && d <= fin; };
  // Just the latest start counts, and the number of employments tells a return from a first
  // hiring. When that start lies outside the period, the hiring date is still tested below.
  if (auto courant = debut_emploi_courant(e.debuts_emploi); courant && dans(*courant))
    return e.debuts_emploi.size() > 1 ? "reactivation" : "nouvelle_embauche";
  if (dans(e.date_embauche)) return "nouvelle_embauche";
  return "actif";
}

bool pret_retenu(bool deduit_sur_periode, double solde_restant, bool echeance_deja_enregistree) {
  return deduit_sur_periode && !echeance_deja_enregistree && solde_restant > 0.5;
}

std::pair<double, double> _cumuls_its_annee_precedents(const std::vector<LigneAnterieure>& anterieures) {
  double base = 0.0, impot = 0.0;
  for (auto& a : anterieures) {
    base += a.salaire_brut_imposable;
    // its_net already contains the regularisation, so it is taken out: 12000 with a regularisation
    // of 2000 adds 10000 here, while its_net_anterieur_annee adds the full 12000.
    impot += a.its_net - a.regularisation_its;
  }
  return {base, impot};
}

double its_net_anterieur_annee(const std::vector<LigneAnterieure>& anterieures) {
  double r = 0.0;
  for (auto& a : anterieures) r += a.its_net;
  return r;
}

int nb_mois_ecoules(const std::vector<LigneAnterieure>& anterieures, bool periode_speciale) {
  int n = static_cast<int>(
      std::count_if(anterieures.begin(), anterieures.end(), [](auto& a) { return !a.speciale; }));
  // Three monthly lines and one special one give 4 for a monthly period and 3 for a special one. A
  // special period with no monthly line before it gives 0.
  return n + (periode_speciale ? 0 : 1);
}

std::pair<double, double> allocation_et_reduction_familiale(const ConfigPaie& config,
                                                            const SituationFamiliale& f,
                                                            double base_plafond) {
  int max_enfants = static_cast<int>(cfg_ou(config, "allocation_max_enfants", 10));
  int n = std::min(std::max(f.enfants_a_charge, 0), max_enfants);
  // Disabled children are a subset of the dependants kept, so they cannot exceed `n` and make the
  // rate's child count negative.
  int handicapes = std::min(std::max(f.enfants_handicapes, 0), n);
  double allocation = (f.marie ? cfg_ou(config, "allocation_montant_marie", 20000) : 0.0) +
                      cfg_ou(config, "allocation_montant_par_enfant", 20000) * n;
  // With the defaults, a married employee with 3 children gets 20000 + 60000 = 80000, cut to 50000
  // on a base of 500000. If one child is disabled the rate is 0.1 + 0.025 * 2 = 0.15, though the
  // allowance still counts all three.
  allocation = std::min(allocation, 0.10 * base_plafond);
  double taux = (f.marie ? cfg_ou(config, "its_reduction_base_marie", 0.1) : 0.0) +
                cfg_ou(config, "its_reduction_par_enfant", 0.025) * (n - handicapes);
  return {allocation, taux};
}

}  // namespace solvenar
