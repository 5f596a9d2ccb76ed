// Settlement of the final pay line: the seven end-of-contract amounts and their itemised detail
// for the final-settlement receipt. Part of the payroll engine.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "labour_law/droit_travail_engine.h"

namespace solvenar {

// Arguments of the settlement. `base_preavis` is the employee's contractual gross, or the month's
// gross when there is none; `jours_preavis` is negative for notice the employee did not work.
struct ParametresDroitsFinContrat {
  std::string motif;
  double anciennete_annees = 0.0;
  double salaire_moyen_mensuel = 0.0;
  double base_preavis = 0.0;
  double jours_conge_non_pris = 0.0;
  double jours_preavis = 0.0;
  std::vector<TrancheFinContrat> tranches_bareme;  // empty: the default tiers
  std::optional<double> taux_precarite;            // none: TAUX_PRECARITE_DEFAUT
  double remuneration_totale_contrat = 0.0;
  std::string cas_exclusion_precarite;
};

// Rounded amounts, 0 when not due. The first five stay outside the ITS base; untaken-leave pay and
// notice pay are ordinary salary.
struct DroitsFinContrat {
  double indemnite_licenciement = 0.0;
  double indemnite_services_rendus = 0.0;
  double indemnite_depart_retraite = 0.0;
  double indemnite_speciale_brute = 0.0;
  double indemnite_precarite = 0.0;
  double indemnite_conge_non_pris = 0.0;
  double salaire_compensatoire_preavis = 0.0;
};

DroitsFinContrat calcule_droits_fin_contrat(const ParametresDroitsFinContrat& p);

struct LigneDetailDroit {
  std::string description;
  double montant = 0.0;  // rounded on its own
};

struct BlocDroitFinContrat {
  std::string cle;  // one of the seven amount names
  std::string libelle;
  double montant = 0.0;
  std::vector<LigneDetailDroit> lignes;
};

// One block per indemnity that applies to the reason, even when its amount is 0. Each block's
// amount equals the matching amount of calcule_droits_fin_contrat; its tier lines are rounded one
// by one and may differ from it by a franc or two.
std::vector<BlocDroitFinContrat> detail_droits_fin_contrat(const ParametresDroitsFinContrat& p);

// Labelled tier lines of the seniority-scale block.
std::vector<LigneDetailDroit> _detail_bareme_tiered(double l, double o,
                                                    std::span<const TrancheFinContrat> tranches_bareme);

}  // namespace solvenar
