/*
 * Computes income tax on salaries from an annual bracket scale. Each tax figure comes from one
 * annual function: the monthly tax multiplies its base by 12 and divides the result by 12, while
 * the year-to-date tax annualises the average month and keeps the share of the months paid. The
 * regularisation is that share less what was already withheld. Amounts stay unrounded until the
 * monthly tax or the regularisation is returned.
 */
#include "payroll/impot_its_engine.h"

#include <algorithm>
#include <stdexcept>

namespace solvenar {

BaremeITS build_bracket_table(const EntreeBaremeITS& entree) {
  if (const auto* paires = std::get_if<BaremeITS>(&entree)) return *paires;
  auto lignes = std::get<std::vector<LigneBaremeITS>>(entree);
  // Rows sharing an `ordre` keep their given order. Pairs are returned above without sorting, so
  // their caller must supply them in ascending bounds.
  std::ranges::stable_sort(lignes, {}, &LigneBaremeITS::ordre);
  BaremeITS bareme;
  bareme.reserve(lignes.size());
  for (const auto& l : lignes) bareme.push_back({l.seuil_max, l.taux});
  return bareme;
}

// The order of the operations is the rule's own: (scale tax - scale tax x r) / A + j, then x A.
// Simplifying it algebraically moves some borderline halves to the other franc.
double _impot_its_sur_base_annuelle(double base_annuelle, double taux_reduction_its,
                                    std::span<const TrancheITS> brackets, double ajustement_effectif_its) {
  if (brackets.empty())
    throw std::invalid_argument(
        "Barème ITS vide : l'impôt sur les traitements et salaires ne peut pas être calculé.");
  const double a = base_annuelle;
  double impot_tranches_passees = 0.0;
  double borne_basse = 0.0;
  std::optional<double> impot_bareme;
  // With rows up to 1000 at 0, up to 3000 at 0.10 and an open one at 0.20, a base of 4000 gives 0
  // + 200 + 200 = 400. A base equal to a bound stops in the lower row.
  for (const auto& t : brackets) {
    if (!t.seuil_max || *t.seuil_max >= a) {
      impot_bareme = impot_tranches_passees + (a - borne_basse) * t.taux;
      break;
    }
    impot_tranches_passees += (*t.seuil_max - borne_basse) * t.taux;
    borne_basse = *t.seuil_max;
  }
  // A scale whose last row has a bound: that row's rate also taxes what lies above it.
  if (!impot_bareme) impot_bareme = impot_tranches_passees + (a - borne_basse) * brackets.back().taux;

  const double apres_reduction = *impot_bareme - *impot_bareme * taux_reduction_its;
  // The adjustment is added to the effective rate, not to the amount: 360 on 4000 is 0.09, and
  // -0.01 makes it 0.08, hence 320. A zero or negative base skips the division and yields no tax.
  const double taux_effectif = a > 0 ? apres_reduction / a + ajustement_effectif_its : 0.0;
  return std::max(0.0, taux_effectif * a);
}

double calcul_its_mensuel(double salaire_brut_imposable, double taux_reduction_its,
                          std::span<const TrancheITS> brackets, double ajustement_effectif_its) {
  const double annuel = _impot_its_sur_base_annuelle(12 * salaire_brut_imposable, taux_reduction_its,
                                                     brackets, ajustement_effectif_its);
  return r0(annuel / 12);
}

double impot_its_annuel_proportionne(double cumul_base_imposable_annee, int nb_mois,
                                     double taux_reduction_its_actuel, std::span<const TrancheITS> brackets,
                                     double ajustement_effectif_its) {
  if (nb_mois <= 0) return 0.0;
  // 900 over 3 months is 300 a month, so the scale sees 3600; the tax found is then multiplied by
  // 3/12.
  const double base_annuelle = (cumul_base_imposable_annee / nb_mois) * 12;
  const double annuel = _impot_its_sur_base_annuelle(base_annuelle, taux_reduction_its_actuel, brackets,
                                                     ajustement_effectif_its);
  return annuel * nb_mois / 12;
}

double calcul_regularisation_its_annuelle(double cumul_base_imposable_annee, int nb_mois,
                                          double cumul_its_retenu_annee, double taux_reduction_its_actuel,
                                          std::span<const TrancheITS> brackets,
                                          double ajustement_effectif_its) {
  return r0(impot_its_annuel_proportionne(cumul_base_imposable_annee, nb_mois, taux_reduction_its_actuel,
                                          brackets, ajustement_effectif_its) -
            cumul_its_retenu_annee);
}

double regularisation_its_ligne(const EntreeRegularisationIts& e) {
  // An employee's first month of the year in the system is never regularised.
  if (e.nb_mois <= 1) return 0.0;
  const double cumul_base = e.cumul_base_imposable_anterieure + e.salaire_brut_imposable_passe1;
  const double cumul_retenu = e.cumul_its_net_anterieur + e.its_passe1;
  double regularisation = calcul_regularisation_its_annuelle(
      cumul_base, e.nb_mois, cumul_retenu, e.taux_reduction_its, e.brackets, e.ajustement_effectif_its);
  // The refund is capped at the month's own tax: with 50 withheld and a regularisation of -80, -50
  // is kept.
  if (e.regularisation_its_plancher_zero >= 0.5) regularisation = std::max(regularisation, -e.its_passe1);
  return regularisation;
}

}  // namespace solvenar
