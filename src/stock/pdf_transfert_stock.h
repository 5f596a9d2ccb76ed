// The stock transfer printed on the platform's document frame: both warehouses and the date, the
// reason, the transferred articles (lots are not printed) and the approval chain of the current cycle.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

// The transfer as printed, its names already read.
struct TransfertStockImprime {
  std::string numero;
  std::string source;
  std::string destination;
  std::optional<Date> date_demande;
  std::optional<std::string> motif;
  std::vector<std::pair<std::string, double>> lignes;  // designation, quantity
};

// Pure: the PDF's bytes; the scale kept in `echelle` when given.
std::string build_transfert_stock_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                      const TransfertStockImprime& transfert,
                                      const Organisation& organisation,
                                      const std::vector<pdf::EtapeChaine>& etapes, double* echelle = nullptr);

}  // namespace solvenar
