// Bonus amounts (thirteenth month, year-end bonus, gratuities ...) for one employee and one rule.
// Plain values in, plain values out: the bonus routes read the pay lines and employees and call here.
// Taxes and contributions are never decided here: the rule's pay item goes through the normal
// pay-line computation.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/arrondis.h"

namespace solvenar {

// Field name of a pay line to its value; an absent or empty field counts 0.
using ValeursLigne = std::map<std::string, std::optional<double>, std::less<>>;

// Sum of the named fields of one line.
double montant_base_instantanee(const ValeursLigne& ligne, const std::vector<std::string>& champs);

// Average of the named fields over the months: the sum over every month divided by `nb_mois`;
// 0.0 when `nb_mois` is absent or not above 0.
double montant_base_cumul_annuel(const std::vector<ValeursLigne>& mois,
                                 const std::vector<std::string>& champs, std::optional<double> nb_mois);

// The amount times min(max(eligible, 0) / year, 1); unchanged for the rule "aucun" or an absent or
// zero year length.
double appliquer_prorata(double montant, std::string_view regle_prorata, std::optional<double> duree_eligible,
                         std::optional<double> duree_annee);

// Raised to the floor, then lowered to the ceiling: the ceiling wins over a floor above it.
double appliquer_plancher_plafond(double montant, std::optional<double> plancher,
                                  std::optional<double> plafond);

// base x rate (or the fixed amount when set) x each coefficient (absent counts 1.0), bounded by
// floor and ceiling, rounded to the franc.
double calculer_prime(std::optional<double> base, std::optional<double> taux,
                      std::optional<double> montant_fixe, std::optional<double> coefficient_eligibilite = 1.0,
                      std::optional<double> coefficient_performance = 1.0,
                      std::optional<double> plancher = std::nullopt,
                      std::optional<double> plafond = std::nullopt);

// Share of the reference year an employee hired on `date_embauche` was present, counted in calendar
// days from the later of 1 January and the hire date to 31 December, both included. The leaving date
// is not considered.
double fraction_prorata_annee(int annee, std::chrono::year_month_day date_embauche);

// Minimum seniority of the eligible population: hired at least `mois` x 30 days before `aujourdhui`.
bool anciennete_minimum_atteinte(std::chrono::year_month_day date_embauche, int mois,
                                 std::chrono::year_month_day aujourdhui);

// ---- one employee's bonus, from the base values the routes read

// The base value of one month's pay line; `mois` is YYYY-MM of the period's end date.
struct MoisBasePrime {
  std::string mois;
  double valeur = 0.0;
};

enum class AvertissementPrime {
  aucun,
  aucun_mois_reel,        // a yearly average without any monthly line that year
  aucun_bulletin_cloture  // an instant base without any closed monthly line
};

// The rule fields the amount depends on; amounts are already converted from exact decimals.
struct ReglePrimeCalcul {
  std::string methode_calcul = "instantanee";  // or "cumul_annuel"
  std::optional<double> taux;
  std::optional<double> montant_fixe;
  std::optional<double> plancher;
  std::optional<double> plafond;
  std::string regle_prorata = "aucun";
};

struct ResultatPrime {
  double montant = 0.0;
  std::optional<double> base_retenue;        // none for a fixed amount
  std::optional<std::string> mois_utilises;  // JSON object YYYY-MM -> value, in date order
  std::optional<double> taux_applique;       // the rule's rate as stored
  std::optional<double> prorata_applique;    // none when no prorata applies
  AvertissementPrime avertissement = AvertissementPrime::aucun;
};

// `mois`: for "cumul_annuel" every monthly line of the reference year in date order; for
// "instantanee" the one reference line, or nothing when there is none. Ignored for a fixed amount.
// A yearly average never gets a prorata: averaging over the months present already reflects a part
// year.
ResultatPrime calculer_resultat_prime(const ReglePrimeCalcul& regle, int annee,
                                      std::chrono::year_month_day date_embauche,
                                      const std::vector<MoisBasePrime>& mois);

}  // namespace solvenar
