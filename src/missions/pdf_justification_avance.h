// The statement of an advance's justification on the platform's document frame: the real
// expenses, the advance, the justified total and the gap by its sign, and the approval chain.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

struct LigneJustificationImprimee {
  std::optional<Date> date_depense;
  std::optional<std::string> nature;  // its label; none: "-"
  std::string description;
  double montant = 0;
  bool piece_jointe = false;  // a receipt is stored
};

// The justification as printed, its names already read.
struct JustificationImprimee {
  std::string numero;
  std::string numero_avance;
  std::string nom, matricule;
  std::string destination;
  double montant_avance = 0;  // in the bookkeeping currency
  std::vector<LigneJustificationImprimee> lignes;
};

// The label of the gap by its sign.
std::string libelle_ecart(double ecart);

// Pure: the PDF's bytes; the scale kept in `echelle` when given.
std::string build_justification_avance_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                           const JustificationImprimee& j,
                                           const std::vector<pdf::EtapeChaine>& etapes,
                                           double* echelle = nullptr);

}  // namespace solvenar
