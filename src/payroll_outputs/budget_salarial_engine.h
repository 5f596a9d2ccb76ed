// The multi-year salary budget's calculation: one position's cost projected month
// by month (salary with its raises, benefits, employer charges, end-of-contract
// provision), the raise-rate resolution, the month prorata, the allocation check
// and the grouping of amounts. Plain values in, plain values out; the real
// payroll's rules are called, never restated.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/arrondis.h"
#include "labour_law/droit_travail_engine.h"

namespace solvenar {

// Hypothesis dimensions, most specific first.
inline constexpr std::array<std::string_view, 5> ORDRE_SPECIFICITE_DIMENSION{"employee", "departement",
                                                                             "grade", "categorie", "global"};
inline constexpr std::array<std::string_view, 4> CLES_TAUX_CHARGES_PATRONALES{
    "taux_inps_patronal", "taux_amo_patronal", "taux_taxe_logement", "taux_cfe"};

// A raise hypothesis of the version: the rate (a fraction) of one budget year.
struct HypotheseBudget {
  int annee_index = 1;
  std::string dimension = "global";
  std::optional<std::string> valeur_dimension;  // none for `global`
  double taux = 0.0;
};

struct AttributsPosteBudget {
  std::optional<double> salaire_base_mensuel;
  std::optional<double> avantage_nature_mensuel;
  std::optional<double> indemnite_responsabilite;
  std::string type_contrat;  // "CDD", else CDI
  DateCalendrier date_debut_ligne{};
  std::optional<DateCalendrier> date_fin_ligne;
  std::string methode_provision;  // `charge_totale_annee_sortie`, else progressive
  std::optional<DateCalendrier> date_reference_anciennete;
  std::optional<double> solde_conges_jours;
  // Raise-rate resolution.
  std::optional<std::string> employee, departement, grade, categorie;
};

// The employer charge rates by key; a missing key counts 0.
using TauxChargesBudget = std::map<std::string, double, std::less<>>;

struct MoisBudget {
  int annee_index = 1;
  int annee_civile = 0;
  unsigned mois = 1;
};

struct ChargesPatronales {
  double inps_patronal = 0, amo_patronal = 0, taxe_logement = 0, cfe = 0, total = 0;
};

struct LigneMensuelleBudget {
  int annee_index = 1;
  int annee_civile = 0;
  unsigned mois = 1;
  double prorata = 0;
  double salaire = 0, avantage_nature = 0, indemnite_responsabilite = 0;
  ChargesPatronales charges;
  double provision_stock = 0, provision_mouvement = 0, cout_total = 0;
};

struct ProvisionFinContrat {
  double retraite = 0, conge = 0, precarite = 0, total = 0;
};

struct TauxAugmentationResolu {
  double taux = 0.0;
  std::optional<std::string> dimension;
  std::optional<std::string> valeur;
};

std::vector<MoisBudget> mois_de_la_periode(DateCalendrier date_debut, int duree_annees);
DateCalendrier date_fin_periode(DateCalendrier date_debut, int duree_annees);

TauxAugmentationResolu resoudre_taux_augmentation(std::span<const HypotheseBudget> hypotheses,
                                                  int annee_index, const AttributsPosteBudget& attributs);

double salaire_projete(std::optional<double> salaire_annee_n, std::optional<double> taux_augmentation);

ChargesPatronales charges_patronales(double base_inps_amo, double base_tl_cfe, const TauxChargesBudget& taux);

// No scale means the default seniority scale, no rate the default precarity rate.
ProvisionFinContrat provision_fin_contrat_projetee(std::string_view type_contrat, double anciennete_annees,
                                                   double salaire_moyen_mensuel,
                                                   double jours_conges_disponibles,
                                                   double salaire_brut_hors_variable,
                                                   double remuneration_cumulee_cdd = 0,
                                                   std::span<const TrancheFinContrat> tranches_retraite = {},
                                                   std::optional<double> taux_precarite = std::nullopt);

std::vector<double> provisions_mensuelles_projetees(std::span<const double> stocks_mensuels,
                                                    std::string_view methode,
                                                    std::optional<std::size_t> index_dernier_mois_actif = {});

// Share of month (annee, mois) between the two dates, to four decimals.
double prorata_mois(DateCalendrier date_debut_ligne, std::optional<DateCalendrier> date_fin_ligne,
                    int annee_civile, unsigned mois);

double cout_total_mois(double salaire, double charges_total, double avantage_nature = 0,
                       double provision_mouvement = 0, double autres_couts = 0);

// Sums by key in first-seen order; an absent key is a key of its own.
using MontantParCle = std::vector<std::pair<std::optional<std::string>, double>>;
MontantParCle agreger(std::span<const std::pair<std::optional<std::string>, double>> lignes);

bool verifier_allocation_100(std::span<const double> pourcentages, double tolerance = 0.01);

std::vector<LigneMensuelleBudget> projection_poste_mensuelle(const AttributsPosteBudget& poste,
                                                             int duree_annees,
                                                             DateCalendrier date_debut_budget,
                                                             std::span<const HypotheseBudget> hypotheses,
                                                             const TauxChargesBudget& taux_charges);

}  // namespace solvenar
