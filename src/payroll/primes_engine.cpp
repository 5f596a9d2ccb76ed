/*
 * Computes a bonus from plain values, without database access or text for the user. The main path
 * averages the months it receives into a base, derives a hire-date prorata when the method allows
 * one, then multiplies, bounds and rounds. It also reports the base, the months and a warning
 * code, so that the caller can record how the amount arose. The remaining functions sum named
 * fields of a line, scale by a duration or test seniority, and keep no state.
 */
#include "payroll/primes_engine.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace solvenar {

namespace {

double valeur_ou_zero(const ValeursLigne& ligne, const std::string& champ) {
  const auto it = ligne.find(champ);
  return it != ligne.end() && it->second ? *it->second : 0.0;
}

}  // namespace

double montant_base_instantanee(const ValeursLigne& ligne, const std::vector<std::string>& champs) {
  double somme = 0.0;
  for (const auto& champ : champs) somme += valeur_ou_zero(ligne, champ);
  return somme;
}

double montant_base_cumul_annuel(const std::vector<ValeursLigne>& mois, const std::vector<std::string>& champs,
                                 std::optional<double> nb_mois) {
  // The divisor is the caller's count, not the size of `mois`, and this test keeps it from being
  // zero or negative.
  if (!nb_mois || *nb_mois <= 0) return 0.0;
  double somme = 0.0;
  for (const auto& ligne : mois) somme += montant_base_instantanee(ligne, champs);
  return somme / *nb_mois;
}

double appliquer_prorata(double montant, std::string_view regle_prorata, std::optional<double> duree_eligible,
                         std::optional<double> duree_annee) {
  if (regle_prorata == "aucun" || !duree_annee || *duree_annee == 0) return montant;
  // A missing or negative duration gives 0 and one longer than the year is capped: 400 days over
  // 365 still pays the full amount.
  const double eligible = std::max(duree_eligible.value_or(0.0), 0.0);
  return montant * std::min(eligible / *duree_annee, 1.0);
}

double appliquer_plancher_plafond(double montant, std::optional<double> plancher, std::optional<double> plafond) {
  if (plancher) montant = std::max(montant, *plancher);
  if (plafond) montant = std::min(montant, *plafond);
  return montant;
}

double calculer_prime(std::optional<double> base, std::optional<double> taux, std::optional<double> montant_fixe,
                      std::optional<double> coefficient_eligibilite, std::optional<double> coefficient_performance,
                      std::optional<double> plancher, std::optional<double> plafond) {
  // A fixed amount replaces base x rate entirely, and a missing base or rate makes the product 0.
  double brut = montant_fixe ? *montant_fixe : base.value_or(0.0) * taux.value_or(0.0);
  brut *= coefficient_eligibilite.value_or(1.0);
  brut *= coefficient_performance.value_or(1.0);
  // Bounds come after the coefficients, so a floor can lift a reduced bonus: 300000 x 0.5 x 0.5 =
  // 75000 becomes 100000 with a floor of 100000.
  return r0(appliquer_plancher_plafond(brut, plancher, plafond));
}

double fraction_prorata_annee(int annee, std::chrono::year_month_day date_embauche) {
  using namespace std::chrono;
  const sys_days debut_annee{year{annee} / January / 1};
  const sys_days fin_annee{year{annee} / December / 31};
  const double jours_annee = static_cast<double>((fin_annee - debut_annee).count() + 1);
  const sys_days debut = std::max(debut_annee, sys_days{date_embauche});
  // The + 1 counts both end days: hired on 1 July 2024 gives 184 days of 366. A hire after the
  // year gives 0 rather than a negative count.
  const auto eligibles = debut > fin_annee ? 0 : (fin_annee - debut).count() + 1;
  return static_cast<double>(eligibles) / jours_annee;
}

bool anciennete_minimum_atteinte(std::chrono::year_month_day date_embauche, int mois,
                                 std::chrono::year_month_day aujourdhui) {
  using namespace std::chrono;
  // Twelve months mean 360 days here: on 31 December 2024, a hire on 6 January 2024 qualifies and
  // one on 7 January does not.
  return sys_days{date_embauche} <= sys_days{aujourdhui} - days{mois * 30};
}

ResultatPrime calculer_resultat_prime(const ReglePrimeCalcul& regle, int annee,
                                      std::chrono::year_month_day date_embauche,
                                      const std::vector<MoisBasePrime>& mois) {
  ResultatPrime r;
  r.taux_applique = regle.taux;
  const bool cumul = regle.methode_calcul == "cumul_annuel";

  std::optional<double> base;
  if (!regle.montant_fixe) {
    // Keys are written in the order given, which is the date order of the lines.
    // An instant base reads one line only, a yearly average every line given.
    const std::size_t nb = cumul ? mois.size() : std::min<std::size_t>(mois.size(), 1);
    nlohmann::ordered_json detail = nlohmann::ordered_json::object();
    double somme = 0.0;
    for (std::size_t i = 0; i < nb; ++i) {
      const auto& m = mois[i];
      detail[m.mois] = m.valeur;
      somme += m.valeur;
    }
    // Also avoids dividing by zero. `mois_utilises` is then an empty JSON object, whereas a fixed
    // amount leaves it absent.
    if (nb == 0) {
      base = 0.0;
      r.avertissement = cumul ? AvertissementPrime::aucun_mois_reel : AvertissementPrime::aucun_bulletin_cloture;
    } else {
      base = somme / static_cast<double>(nb);
    }
    r.base_retenue = base;
    r.mois_utilises = detail.dump();
  }

  // The method decides, even for a fixed amount: "instantanee" can reduce it, "cumul_annuel" does
  // not.
  if (!cumul && regle.regle_prorata != "aucun") r.prorata_applique = fraction_prorata_annee(annee, date_embauche);

  // The prorata travels as the eligibility coefficient: 300000 at rate 1 with 184/366 gives
  // 150819.67, rounded to 150820.
  r.montant = calculer_prime(base, regle.taux, regle.montant_fixe, r.prorata_applique.value_or(1.0), 1.0,
                             regle.plancher, regle.plafond);
  return r;
}

}  // namespace solvenar
