// The goods receipt printed on the platform's document frame: the order and supplier, the date,
// the received lines with their four conformity answers, the conformity and general comments
// and the approval chain of the current cycle.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/noyau_records.h"
#include "pdf/cadre_plateforme.h"

namespace solvenar {

// One received line as printed: the order line's text and the checklist answers.
struct LigneReceptionImprimee {
  std::string article;
  double quantite = 0;
  std::optional<bool> quantite_conforme, qualite, emballage, documents;
  std::optional<std::string> commentaire_conformite;
};

// The receipt as printed, its names already read.
struct ReceptionImprimee {
  std::string numero;
  std::string numero_bon_commande;
  std::string fournisseur;
  std::optional<Date> date_reception;
  std::optional<std::string> commentaire_general;
  std::vector<LigneReceptionImprimee> lignes;
};

// Pure: the PDF's bytes; the scale kept in `echelle` when given.
std::string build_reception_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                const ReceptionImprimee& reception, const Organisation& organisation,
                                const std::vector<pdf::EtapeChaine>& etapes, double* echelle = nullptr);

}  // namespace solvenar
