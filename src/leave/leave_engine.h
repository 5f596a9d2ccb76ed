// The leave rules: working days, overlaps, minimum split, widowhood eligibility,
// carry-over ceiling, short balance, seniority bonus of paid leave and the yearly
// ceiling of family-event permissions. Plain values in and out: no records, no clock.
// The carry-over ceiling and a short balance are signals for the callers; only the
// family-event ceiling is a hard limit.
#pragma once
#include <optional>
#include <set>

#include "core/dates.h"
#include "labour_law/chiffres_legaux.h"

namespace solvenar::leave {

// Family-event permissions (Art. L.146): one yearly total for all such types.
inline constexpr double PLAFOND_EVENEMENTS_FAMILIAUX_JOURS = CONGES_EVENEMENTS_FAMILIAUX_PLAFOND_JOURS;

struct ResultatPlafondReport {
  std::optional<double> plafond_applicable;  // none: no ceiling set
  bool depasse = false;
  double exces_jours = 0.0;
  bool operator==(const ResultatPlafondReport&) const = default;
};

struct ResultatPlafondEvenementsFamiliaux {
  double plafond = PLAFOND_EVENEMENTS_FAMILIAUX_JOURS;
  double deja_pris = 0.0;
  double disponible = 0.0;  // never negative
  bool depasse = false;
  double exces_jours = 0.0;  // never negative
  bool operator==(const ResultatPlafondEvenementsFamiliaux&) const = default;
};

using JoursFeries = std::set<Date>;

// Monday to Friday and not a holiday date (the stored dates only).
bool est_jour_ouvre(Date date, const JoursFeries& feries);
// Working days from `debut` to `fin`, both included; 0 when `fin` < `debut`.
double calcul_jours_ouvres(Date debut, Date fin, const JoursFeries& feries);
// Inclusive intervals sharing at least one day.
bool chevauchement(Date debut_a, Date fin_a, Date debut_b, Date fin_b);
// No minimum (none or 0): every request passes.
bool respecte_fractionnement_minimum(double jours, std::optional<double> minimum_jours);
// Art. L.34-12: a married woman ("Marié" is the stored status).
bool eligible_conge_veuvage(const std::string& sexe, const std::string& situation_familiale);
ResultatPlafondReport depasse_plafond_report(double solde_apres_acquisition,
                                             std::optional<double> plafond_legal,
                                             std::optional<double> plafond_exceptionnel,
                                             bool eligible_exceptionnel = false);
// A missing balance counts as 0; a request equal to the balance is not short.
bool solde_insuffisant(double jours_demandes, std::optional<double> solde_disponible);
// Art. L.154: extra paid-leave days per year by seniority (steps replace each other).
double majoration_anciennete_cp_jours_an(double anciennete_annees);
ResultatPlafondEvenementsFamiliaux verifie_plafond_evenements_familiaux(
    double deja_pris, double jours_demandes, double plafond = PLAFOND_EVENEMENTS_FAMILIAUX_JOURS);

}  // namespace solvenar::leave
