// Malian payslip calculation: one employee's month in, the payslip's figures out. Pure: no
// database, no clock. The income tax and the end-of-contract settlement come with it.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/arrondis.h"
#include "labour_law/chiffres_legaux.h"
#include "payroll/droits_fin_contrat_engine.h"
#include "payroll/impot_its_engine.h"

namespace solvenar {

// ---- constants

inline constexpr std::array<std::string_view, 1> PAYS_SUPPORTES{"ML"};

// ---- inputs and results

// Configured flags of one pay item; a flag left empty falls back on RUBRIQUES_SYSTEME_DEFAUT.
struct DrapeauxRubrique {
  std::optional<bool> inps_amo;
  std::optional<bool> its;
  std::optional<bool> tl_cfe;
};

using RubriqueConfig = std::map<std::string, DrapeauxRubrique, std::less<>>;

// One employee's month. Amounts in FCFA per month, rates as fractions (0.036 is 3.6 %).
struct PayrollInput {
  int jours_du_mois = 0;                // calendar days of the period: denominator of the prorata
  double jours_travailles = 0.0;        // numerator of the prorata, may be fractional
  double jours_absence = 0.0;           // carried along only
  double heures_supplementaires = 0.0;  // overtime pay as an amount, not hours
  double prime_exceptionnelle = 0.0;
  double ajustement_brut = 0.0;  // signed
  double avantage_nature = 0.0;  // housing, vehicle: never paid in cash
  double avance_ponctuelle = 0.0;
  double salaire_base_mensuel = 0.0;
  double salaire_brut_contractuel = 0.0;   // 0: not paid on a contractual gross
  double salaire_minimum_categorie = 0.0;  // base of the seniority bonus when not 0
  double anciennete_annees = 0.0;
  bool eligible_transport = false;
  bool eligible_caisse = false;
  double indemnite_responsabilite = 0.0;
  double ind_speciale_1982 = 0.0;
  double ind_solidarite_1991 = 0.0;
  double allocation_charge_famille = 0.0;
  double taux_reduction_its = 0.0;
  double ajustement_effectif_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT;
  double augmentation_performance_cumul = 0.0;  // prorated by the caller
  double augmentation_performance_annee = 0.0;  // prorated by the caller
  double indemnite_maladie = 0.0;
  double avance_du_mois = 0.0;
  RubriqueConfig rubrique_config;
  double lignes_libres_brut = 0.0;
  double lignes_libres_exclues_inps_amo = 0.0;
  double lignes_libres_exclues_its = 0.0;
  double lignes_libres_exclues_tl_cfe = 0.0;
  double lignes_libres_incluses_brut_contractuel = 0.0;
  double lignes_libres_incluses_brut_exonerees_inps_amo = 0.0;
  double lignes_libres_incluses_brut_exonerees_its = 0.0;
  double lignes_libres_incluses_brut_exonerees_tl_cfe = 0.0;
  double regularisation_its = 0.0;  // signed
  double indemnite_licenciement = 0.0;
  double indemnite_services_rendus = 0.0;
  double indemnite_depart_retraite = 0.0;
  double indemnite_speciale_brute = 0.0;
  double indemnite_precarite = 0.0;
  double indemnite_conge_non_pris = 0.0;
  double salaire_compensatoire_preavis = 0.0;  // negative for notice not worked
  bool est_solde_tout_compte = false;          // carried along only
  double taux_inps_sal = TAUX_INPS_SALARIAL;
  double taux_amo_sal = TAUX_AMO_SALARIAL;
  double taux_inps_pat = TAUX_INPS_PATRONAL;
  double taux_amo_pat = TAUX_AMO_PATRONAL;
  double taux_tl = TAUX_TAXE_LOGEMENT;
  double taux_cfe = TAUX_CFE;
  double taux_transport = TAUX_INDEMNITE_TRANSPORT_DEFAUT;
  double taux_caisse = TAUX_INDEMNITE_CAISSE_DEFAUT;
  EntreeBaremeITS its_brackets;
  bool exonere_its = false;
  bool exonere_inps_amo = false;
  bool exonere_cfe = false;
  bool deduire_amo_base_its_projet_cgi_2026 = false;
};

struct PayrollResult {
  double taux_anciennete = 0.0;
  double prime_anciennete = 0.0;
  double sal_base_maj = 0.0;
  double sursalaire = 0.0;
  double indemnite_transport = 0.0;
  double indemnite_caisse = 0.0;
  double allocation_charge_famille = 0.0;
  double brut_periode = 0.0;  // cash elements only
  double avantage_nature = 0.0;
  double base_inps_amo = 0.0;
  double salaire_brut_imposable = 0.0;  // ITS base, a multiple of 250
  double base_tl_cfe = 0.0;             // a multiple of 1000, may be negative
  double inps_salarial = 0.0;
  double amo_salarial = 0.0;
  double its_net = 0.0;  // regularisation included
  double salaire_net = 0.0;
  double avance_deduite = 0.0;
  double avance_ponctuelle_deduite = 0.0;
  double net_a_payer = 0.0;
  double inps_patronal = 0.0;
  double amo_patronal = 0.0;
  double taxe_logement = 0.0;
  double cfe = 0.0;
  double masse_salariale = 0.0;
  double cout_mensuel_total = 0.0;
  double taux_pression_its = 0.0;  // not rounded
  double plafond_retenues_saisissables = 0.0;
  bool retenues_depassent_plafond = false;
  double indemnite_transport_imposable = 0.0;
  double indemnite_caisse_imposable = 0.0;
  double augmentation_performance_cumul = 0.0;
  double augmentation_performance_annee = 0.0;
  double indemnite_maladie = 0.0;
  double montant_exonere_its = 0.0;  // not rounded
};

class PaysNonSupportePourCalculPaieError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// ---- the pay line and its helpers

PayrollResult calculate_payroll_line(const PayrollInput& pin);

// Largest multiple of `multiple` not above `valeur` (towards minus infinity: -100 gives -250).
double floor_to_multiple(double valeur, double multiple);

double taux_anciennete_from_years(double anciennete_annees);

// Makes good the sick days already taken out of the worked days: the first days up to the notice
// length at full pay, then half pay (DUREE_DEMI_SALAIRE_MALADIE_JOURS,
// ANCIENNETE_DEMI_SALAIRE_MALADIE).
double indemnite_maladie(double jours_maladie_pris, std::optional<double> duree_preavis_jours,
                         double anciennete_annees, double salaire_journalier);

struct EvaluationPerformance {
  int annee = 0;
  std::optional<double> taux;  // 0.05 for 5 %; empty counts 0
};

// (raises of the years before annee_periode, raise of annee_periode), full monthly amounts;
// raises compound year after year.
std::pair<double, double> calcule_augmentations_performance(
    double salaire_base_mensuel, std::span<const EvaluationPerformance> evaluations, int annee_periode);

double quotite_cessible_maximale(std::optional<double> salaire_net);
double plafond_retenues_saisissables(std::optional<double> salaire_net);

// An empty code means "ML".
void verifier_pays_supporte(std::optional<std::string_view> code_pays);

// ---- the month's totals a payslip prints

// The legal month's hours for the days worked, over the period's calendar days; none without a
// calendar day.
double heures_travaillees(double jours_travailles, int jours_du_mois);
// What the month takes from the employee's pay: contributions, the tax after its regularisation,
// the loan instalment and the one-off advance. A notice not worked lowers the gross instead.
double total_retenues_salariales(double inps_salarial, double amo_salarial, double its_net,
                                 double avance_deduite, double avance_ponctuelle);
// The employer's contributions and taxes on the month's pay.
double total_charges_patronales(double inps_patronal, double amo_patronal, double taxe_logement, double cfe);

}  // namespace solvenar
