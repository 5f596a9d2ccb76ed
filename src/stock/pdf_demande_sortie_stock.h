// The stock issue request printed on the platform's document frame: requester, warehouse and
// date, the reason, the requested articles and the approval chain of the current cycle.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

// The request as printed, its names already read.
struct DemandeSortieStockImprimee {
  std::string numero;
  std::string demandeur;
  std::string magasin;
  Date date_demande;
  std::optional<std::string> motif;
  std::vector<std::pair<std::string, double>> lignes;  // designation, quantity
};

// Pure: the PDF's bytes; the scale kept in `echelle` when given.
std::string build_demande_sortie_stock_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                           const DemandeSortieStockImprimee& demande,
                                           const Organisation& organisation,
                                           const std::vector<pdf::EtapeChaine>& etapes,
                                           double* echelle = nullptr);

}  // namespace solvenar
