// What a pay line is computed from: the records read and turned into the plain
// values of the payroll engine. Nothing here writes.
//
// Every function exists in two forms: one reading the records it needs from the
// session (pages that need a single figure: end-of-contract screens, provisions,
// payslip), and one reading an input context loaded once for a set of employees
// and one period (`ContexteCalculPaie`), which the pay-line recompute uses so that
// a month of 10 000 lines costs a fixed number of statements.
#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "hr/personnel_records.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/paie_records.h"
#include "payroll/payroll_engine.h"
#include "payroll/primes_prets_records.h"
#include "payroll/regles_entrees_engine.h"

namespace solvenar {

// ---------------------------------------------------------------- configuration
// The thirteen payroll rates and leave settings, a missing key reading 0.0.
TauxPaie get_config_rates(db::Session& s);
// Every CompanyConfig row by key (`taux_depuis` takes the rates from it); a
// caller running the engine many times reads the rows once.
std::map<std::string, double, std::less<>> lire_config(db::Session& s);

// The ITS scale as (upper bound, rate) pairs in `ordre` order.
BaremeITS get_bracket_table(db::Session& s);

// The configured end-of-contract scale, none when the table is empty (the
// engine's default tiers then apply).
std::optional<std::vector<TrancheFinContrat>> _tranches_bareme_fin_contrat(db::Session& s);

std::optional<TaxRuleVersion> resolve_tax_rule_version_en_vigueur(db::Session& s,
                                                                  const std::string& type_taxe,
                                                                  Date date_reference);
double resolve_ajustement_its_en_vigueur(db::Session& s, Date date_reference);

// The snapshot stored on a pay line so that its payslip stays reproducible.
nlohmann::ordered_json _snapshot_parametres_appliques(const TauxPaie& rates, double taux_reduction_its,
                                                      double ajustement_its_resolu, const BaremeITS& bareme);

// ---------------------------------------------------------------- days
int jours_dans_periode(const PayrollPeriod& period);
// Start of the employee's latest employment period, none without one.
std::optional<Date> _debut_periode_emploi_courante(db::Session& s, const Employee& employee);
std::optional<Date> _debut_periode_emploi_courante(const std::vector<PeriodeEmploi>& periodes);
int jours_calendaires_effectifs_employe(db::Session& s, const Employee& employee,
                                        const PayrollPeriod& period);
int jours_calendaires_effectifs_employe(const Employee& employee, const PayrollPeriod& period,
                                        std::optional<Date> debut_emploi_courant);
// Sets the line's worked days: the calendar days less its absence, leave and sick
// days, never below 0.
void deriver_jours_travailles(PayrollLine& line, int jours_calendaires);

bool _contrat_se_termine_cette_periode(const Employee& employee, const PayrollPeriod& period);
// `sorti`, `suspendu`, `reactivation`, `nouvelle_embauche` or `actif`.
std::string statut_paie_employe(const Employee& employee, const PayrollPeriod& period,
                                const std::vector<PeriodeEmploi>& periodes);
std::string statut_paie_employe(db::Session& s, const Employee& employee, const PayrollPeriod& period);

// ---------------------------------------------------------------- loans
double _solde_restant_pret(db::Session& s, const Loan& loan);
// A running loan with more than 0.5 left is deducted from its first instalment
// on, also past its schedule end (what is left is still owed), once per period.
// The deduction is min(instalment, balance).
bool pret_retenu_sur_periode(const Loan& loan, const PayrollPeriod& period, double solde_restant,
                             bool echeance_deja_enregistree);
double calc_avance_du_mois(db::Session& s, std::int64_t employee_id, const PayrollPeriod& period);

// ---------------------------------------------------------------- earlier lines of the year
// The employee's lines whose period ends in the year of this period's end and
// before its start (special lines included).
std::vector<LigneAnterieure> lignes_anterieures_annee(db::Session& s, std::int64_t employee_id,
                                                      const PayrollPeriod& period);
// (taxable base, tax before regularisation) of the earlier lines of the year.
std::pair<double, double> _cumuls_its_annee_precedents(db::Session& s, std::int64_t employee_id,
                                                       const PayrollPeriod& period);
int _nb_mois_ecoules_annee(const std::vector<LigneAnterieure>& anterieures, const PayrollPeriod& period);
int _nb_mois_ecoules_annee(db::Session& s, const Employee& employee, const PayrollPeriod& period);

// ---------------------------------------------------------------- end of contract
double _remuneration_brute_totale_contrat(db::Session& s, const Employee& employee,
                                          const PayrollPeriod& period, const PayrollResult& pass0);
double _salaire_moyen_reference(db::Session& s, const Employee& employee, const PayrollPeriod& period);
// The same two bases for many employees of one period, from a fixed number of
// statements: `periodes` holds each employee's employment periods, `bruts` the
// gross of each employee's line of this period.
using PeriodesParEmploye = std::map<std::int64_t, std::vector<PeriodeEmploi>>;
std::map<std::int64_t, double> salaires_moyens_reference(db::Session& s,
                                                         const std::vector<const Employee*>& employes,
                                                         const PayrollPeriod& period,
                                                         const PeriodesParEmploye& periodes);
std::map<std::int64_t, double> remunerations_brutes_contrat(db::Session& s,
                                                            const std::vector<const Employee*>& employes,
                                                            const PayrollPeriod& period,
                                                            const PeriodesParEmploye& periodes,
                                                            const std::map<std::int64_t, double>& bruts);
PeriodesParEmploye periodes_emploi_de(db::Session& s, const std::set<std::int64_t>& employes);
// The employee's periods in `periodes`, none when absent.
const std::vector<PeriodeEmploi>& periodes_ou_aucune(const PeriodesParEmploye& periodes, std::int64_t id);

// ---------------------------------------------------------------- family
// (family allowance, family reduction rate without the disabled children's share).
std::pair<double, double> _allocation_et_reduction_familiale(
    db::Session& s, const Employee& employee, std::optional<double> base_plafond_allocation = {});
std::pair<double, double> _allocation_et_reduction_familiale(
    const std::map<std::string, double, std::less<>>& config, const Employee& employee,
    std::optional<double> base_plafond_allocation);

// ---------------------------------------------------------------- checks and leave
// The lines with no worked day whose employee is `actif` for the line's period.
std::vector<PayrollLine> controle_jours_travailles_nuls(db::Session& s,
                                                        const std::vector<PayrollLine>& lines);

double ecart_reconciliation_conge_paye(db::Session& s, std::int64_t employee_id, std::int64_t leave_type_id,
                                       Date date_debut, Date date_fin,
                                       std::optional<double> jours_conges_pris);
// The ledger days of approved requests overlapping the period, for many employees
// at once (the part of the gap above that the ledger already holds).
std::map<std::int64_t, double> jours_reserves_conge_paye(db::Session& s, std::int64_t leave_type_id,
                                                         Date date_debut, Date date_fin,
                                                         const std::set<std::int64_t>& employes);

// ---------------------------------------------------------------- the input context
// Everything the recompute reads, loaded in bulk for one period and a set of
// employees (all of them when `employes` is empty). Adding lines to the period
// afterwards needs no reload: free lines are read for the lines asked.
struct ContexteCalculPaie {
  PayrollPeriod periode;
  std::optional<std::string> code_pays;
  std::map<std::string, double, std::less<>> config;  // every CompanyConfig row
  TauxPaie rates;
  BaremeITS bareme;
  std::optional<std::vector<TrancheFinContrat>> tranches_fin_contrat;
  std::optional<TaxRuleVersion> version_ajustement;
  double ajustement_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT;
  std::map<std::int64_t, RubriquePaieConfig> rubriques;
  RubriqueConfig rubrique_config;
  std::map<std::string, CategoryGrade, std::less<>> grades;
  std::map<std::int64_t, std::vector<PeriodeEmploi>> periodes_emploi;
  struct PretCharge {
    Loan pret;
    double solde = 0.0;
    bool echeance_de_la_periode = false;
  };
  std::map<std::int64_t, std::vector<PretCharge>> prets;
  std::map<std::int64_t, std::vector<EvaluationPerformance>> evaluations;
  std::map<std::int64_t, std::vector<LigneAnterieure>> anterieures;
  std::map<std::int64_t, std::vector<LigneBulletinLibre>> lignes_libres;  // by pay line
  std::optional<std::int64_t> type_cp_id;
  std::vector<LeavePolicy> politiques_cp;
  std::map<std::int64_t, double> deja_reserve_cp;  // ledger days tied to requests overlapping the period
  std::map<std::int64_t, double> solde_cp_avant;   // available CP balance of the year, once read

  double cfg(std::string_view cle, double defaut) const;
  const std::vector<PeriodeEmploi>& periodes_de(std::int64_t employee_id) const;

  // Loads the context; `employes` empty means every employee.
  static ContexteCalculPaie charger(db::Session& s, const PayrollPeriod& periode,
                                    const std::set<std::int64_t>& employes = {});
  // Reads (creating the missing rows) the CP balances of the period's year for
  // these employees in bulk, so that computing their lines reads nothing more.
  void charger_soldes_cp(db::Session& s, const std::vector<std::int64_t>& employee_ids);
  // Reads the free lines of these pay lines (replacing what was read for them).
  void charger_lignes_libres(db::Session& s, const std::vector<std::int64_t>& payroll_line_ids);
  // The free lines of every line of a period, into a context that holds none of
  // them yet: thousands of ids in a list would be searched one after another for
  // each free line on PostgreSQL.
  void charger_lignes_libres_periode(db::Session& s, std::int64_t period_id);
};

}  // namespace solvenar
