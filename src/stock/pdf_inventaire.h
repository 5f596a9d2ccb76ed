// The inventory printed on the platform's document frame: the warehouse and the date, the count
// of each line beside its theoretical quantity and the signed gap, the comment and the chain of
// validation of the current cycle.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

// The inventory as printed, its names already read.
struct InventaireImprime {
  struct Ligne {
    std::string designation;
    double theorique = 0;
    std::optional<double> comptee;  // none: not counted yet
  };
  std::string numero;
  std::string magasin;
  std::optional<Date> date_inventaire;
  std::optional<std::string> commentaire;
  std::vector<Ligne> lignes;
};

// Pure: the PDF's bytes; the scale kept in `echelle` when given.
std::string build_inventaire_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                 const InventaireImprime& inventaire, const Organisation& organisation,
                                 const std::vector<pdf::EtapeChaine>& etapes, double* echelle = nullptr);

}  // namespace solvenar
