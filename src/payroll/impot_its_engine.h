// Income tax on salaries (ITS): annual bracket scale, family reduction, effective-rate adjustment,
// monthly withholding and the year-to-date regularisation. Part of the payroll engine.
#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/arrondis.h"
#include "labour_law/chiffres_legaux.h"

namespace solvenar {

// Record form, as the settings store it: rows are put in `ordre` order.
struct LigneBaremeITS {
  int ordre = 0;
  std::optional<double> seuil_max;
  double taux = 0.0;
};

using BaremeITS = std::vector<TrancheITS>;
using EntreeBaremeITS = std::variant<BaremeITS, std::vector<LigneBaremeITS>>;

// Records are sorted by `ordre` and turned into pairs; pairs come back unchanged.
BaremeITS build_bracket_table(const EntreeBaremeITS& entree);

// Annual tax on an annual base, not rounded. An empty scale is a configuration fault: it raises
// std::invalid_argument rather than withholding nothing.
double _impot_its_sur_base_annuelle(double base_annuelle, double taux_reduction_its,
                                    std::span<const TrancheITS> brackets,
                                    double ajustement_effectif_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT);

// Monthly tax on a monthly taxable base, rounded.
double calcul_its_mensuel(double salaire_brut_imposable, double taux_reduction_its,
                          std::span<const TrancheITS> brackets,
                          double ajustement_effectif_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT);

// Tax due for `nb_mois` paid months on the year's cumulated taxable base, not rounded.
double impot_its_annuel_proportionne(double cumul_base_imposable_annee, int nb_mois,
                                     double taux_reduction_its_actuel, std::span<const TrancheITS> brackets,
                                     double ajustement_effectif_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT);

// Rounded; positive withholds more, negative gives back.
double calcul_regularisation_its_annuelle(double cumul_base_imposable_annee, int nb_mois,
                                          double cumul_its_retenu_annee, double taux_reduction_its_actuel,
                                          std::span<const TrancheITS> brackets,
                                          double ajustement_effectif_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT);

// Regularisation of one pay line, worked out after its first full pass.
//
// The tax already withheld counts the earlier lines' final `its_net`, their own regularisations
// included: each month then settles only what the earlier months left open, and the tax withheld
// over the year equals the tax due. Counting the tax before regularisation instead would settle
// the same gap again in every later month.
struct EntreeRegularisationIts {
  int nb_mois = 0;  // earlier monthly lines of the year, + 1 when this period is monthly
  double cumul_base_imposable_anterieure = 0.0;  // earlier lines of the year, special ones included
  double cumul_its_net_anterieur = 0.0;          // their final its_net, regularisations included
  double salaire_brut_imposable_passe1 = 0.0;
  double its_passe1 = 0.0;  // the month's tax before regularisation
  double taux_reduction_its = 0.0;
  std::span<const TrancheITS> brackets;
  double ajustement_effectif_its = AJUSTEMENT_EFFECTIF_ITS_DEFAUT;
  double regularisation_its_plancher_zero = 1.0;  // 0.5 or more: a month's tax never goes below 0
};

double regularisation_its_ligne(const EntreeRegularisationIts& e);

}  // namespace solvenar
