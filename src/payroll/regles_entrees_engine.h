// The rules a pay line's recompute applies to its inputs once they are read:
// days of the period and of the employee in it, worked days, the employee's pay
// status, whether a loan is deducted, the year-to-date sums of the earlier
// lines, the family allowance and reduction, the configured rates. Plain values
// in and out; reading the records is entrees_paie's job.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dates.h"

namespace solvenar {

using ConfigPaie = std::map<std::string, double, std::less<>>;
using TauxPaie = std::map<std::string, double, std::less<>>;

// The configured rates the engine reads, 0 for a key the configuration lacks.
TauxPaie taux_depuis(const ConfigPaie& config);
// A configured value, or `defaut` when the configuration lacks it.
double cfg_ou(const ConfigPaie& config, std::string_view cle, double defaut);

// ---------------------------------------------------------------- days
// Calendar days from `debut` to `fin`, both included.
int jours_dans_periode(Date debut, Date fin);
// The start of the latest employment among `debuts`; none without one.
std::optional<Date> debut_emploi_courant(const std::vector<Date>& debuts);
// Days of the period the employee is under contract: from the later of the period's
// start and `debut_emploi` to the earlier of its end and the contract's end; 0 when
// they do not meet.
int jours_calendaires_effectifs(Date periode_debut, Date periode_fin, Date debut_emploi,
                                std::optional<Date> fin_contrat);
// The calendar days less absence, leave and sick days, never below 0.
double jours_travailles(int jours_calendaires, double absence, double conges, double maladie);
bool contrat_se_termine_dans(std::optional<Date> fin_contrat, Date debut, Date fin);

// What the pay status reads of an employee.
struct SituationEmploye {
  bool actif = true, suspendu = false;
  Date date_embauche;
  std::optional<Date> date_fin_contrat;
  std::vector<Date> debuts_emploi;  // start of each employment period
};
// `sorti`, `suspendu`, `reactivation`, `nouvelle_embauche` or `actif`.
std::string statut_paie(const SituationEmploye& e, Date debut, Date fin);

// ---------------------------------------------------------------- loans
// A running loan with more than 0.5 left is deducted once per period, from its
// first instalment on, also past its schedule end (what is left is still owed).
bool pret_retenu(bool deduit_sur_periode, double solde_restant, bool echeance_deja_enregistree);

// ---------------------------------------------------------------- earlier lines of the year
// One earlier line of the employee, with the figures the year-to-date sums use.
struct LigneAnterieure {
  std::int64_t employee_id = 0;
  std::int64_t period_id = 0;
  Date date_fin;
  bool speciale = false;
  double salaire_brut_imposable = 0.0;
  double its_net = 0.0;
  double regularisation_its = 0.0;
  double masse_salariale = 0.0;
};
// (taxable base, tax before regularisation) of the earlier lines of the year.
std::pair<double, double> _cumuls_its_annee_precedents(const std::vector<LigneAnterieure>& anterieures);
// Tax withheld on the earlier lines of the year, their regularisations included.
double its_net_anterieur_annee(const std::vector<LigneAnterieure>& anterieures);
// Monthly lines of the year so far, this one included unless it is special.
int nb_mois_ecoules(const std::vector<LigneAnterieure>& anterieures, bool periode_speciale);

// ---------------------------------------------------------------- family
struct SituationFamiliale {
  bool marie = false;
  int enfants_a_charge = 0, enfants_handicapes = 0;
};
// (family allowance capped at 10 % of `base_plafond`, family reduction rate
// without the disabled children's share).
std::pair<double, double> allocation_et_reduction_familiale(const ConfigPaie& config,
                                                            const SituationFamiliale& f, double base_plafond);

}  // namespace solvenar
