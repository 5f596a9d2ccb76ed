// The minutes of a bid analysis printed on the platform's document frame: identification, the
// waiver reason, the offers side by side with the retained one marked, the justification of the
// choice and the approval chain. Pure: the page reads names and hands them over as plain texts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

struct OffreImprimee {
  std::string fournisseur;
  bool retenue = false;
  double montant_propose = 0;
  std::optional<int> delai_livraison_jours;
  std::optional<double> score_pondere;
};

struct AnalyseOffreImprimee {
  std::string numero;
  std::string demande_numero, demandeur;  // empty: "-"
  std::optional<Horodatage> soumis_le;
  std::optional<std::string> motif_derogation, justification;
  std::vector<OffreImprimee> offres;  // reading order
};

std::string build_analyse_offre_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                    const AnalyseOffreImprimee& analyse, const Organisation* organisation,
                                    const std::vector<pdf::EtapeChaine>& etapes, double* echelle = nullptr);

}  // namespace solvenar
