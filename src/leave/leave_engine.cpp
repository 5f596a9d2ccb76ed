/*
 * Counts working days and compares leave amounts with minimums, ceilings and balances. Nothing is
 * kept between calls: results depend on the arguments and on constant figures. calcul_jours_ouvres
 * walks an interval and asks est_jour_ouvre about each day, while the other functions stand alone
 * and return a flag or figures for the caller to act on.
 */
#include "leave/leave_engine.h"

#include <algorithm>
#include <string>

namespace solvenar::leave {

bool est_jour_ouvre(Date date, const JoursFeries& feries) {
  const std::chrono::weekday jour{std::chrono::sys_days{date}};
  if (jour == std::chrono::Saturday || jour == std::chrono::Sunday) return false;
  return !feries.contains(date);
}

double calcul_jours_ouvres(Date debut, Date fin, const JoursFeries& feries) {
  if (fin < debut) return 0.0;
  double jours = 0.0;
  // Day arithmetic on sys_days crosses month and year ends correctly. Friday to Monday with no
  // holiday gives 2.
  const std::chrono::sys_days dernier{fin};
  for (std::chrono::sys_days j{debut}; j <= dernier; j += std::chrono::days{1}) {
    if (est_jour_ouvre(Date{j}, feries)) jours += 1.0;
  }
  return jours;
}

bool chevauchement(Date debut_a, Date fin_a, Date debut_b, Date fin_b) {
  // Each interval must have its start first. 1-5 and 5-8 overlap, since 5 <= 5; 1-5 and 6-8 do
  // not.
  return debut_a <= fin_b && debut_b <= fin_a;
}

bool respecte_fractionnement_minimum(double jours, std::optional<double> minimum_jours) {
  if (!minimum_jours || *minimum_jours == 0.0) return true;
  return jours >= *minimum_jours;
}

bool eligible_conge_veuvage(const std::string& sexe, const std::string& situation_familiale) {
  return sexe == "F" && situation_familiale == "Marié";
}

ResultatPlafondReport depasse_plafond_report(double solde_apres_acquisition,
                                             std::optional<double> plafond_legal,
                                             std::optional<double> plafond_exceptionnel,
                                             bool eligible_exceptionnel) {
  std::optional<double> plafond = plafond_legal;
  // The exceptional ceiling replaces the legal one rather than adding to it. When it is missing or
  // 0 the legal one stays.
  if (eligible_exceptionnel && plafond_exceptionnel && *plafond_exceptionnel != 0.0)
    plafond = plafond_exceptionnel;
  if (!plafond) return {std::nullopt, false, 0.0};
  const double exces = std::max(0.0, solde_apres_acquisition - *plafond);
  return {plafond, exces > 0.0, exces};
}

bool solde_insuffisant(double jours_demandes, std::optional<double> solde_disponible) {
  return jours_demandes > solde_disponible.value_or(0.0);
}

double majoration_anciennete_cp_jours_an(double anciennete_annees) {
  // The first step reached wins, so the table must run from the highest seniority down.
  for (const auto& palier : MAJORATION_ANCIENNETE_CONGES) {
    if (anciennete_annees >= palier.anciennete_annees) return palier.jours_par_an;
  }
  return 0.0;
}

ResultatPlafondEvenementsFamiliaux verifie_plafond_evenements_familiaux(double deja_pris,
                                                                        double jours_demandes,
                                                                        double plafond) {
  // With a ceiling of 10, 8 taken and 3 asked, 2 remain and the excess is 1. With 12 already
  // taken, 0 remain and the excess is the 3 asked, not 5.
  const double disponible = std::max(0.0, plafond - deja_pris);
  const double exces = std::max(0.0, jours_demandes - disponible);
  return {plafond, deja_pris, disponible, exces > 0.0, exces};
}

}  // namespace solvenar::leave
