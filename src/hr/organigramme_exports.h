// The chart's exports: the workbook, the indented PDF with the organisation's
// header, and the reading of the boxes posted for the visual PDF.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hr/organigramme.h"
#include "hr/pdf_organigramme.h"

namespace solvenar {

using LignesOrganigramme = std::vector<std::pair<int, const organigramme::Noeud*>>;

std::string classeur_organigramme(const DonneesOrganigramme& d, const LignesOrganigramme& lignes);
std::string pdf_organigramme(db::Session& s, const DonneesOrganigramme& d, const LignesOrganigramme& lignes,
                             const organigramme::Statistiques& st);

struct DemandeExportVisuel {
  double largeur = 0, hauteur = 0;
  std::vector<BoiteVisuelle> boites;
};
// None for a body the export must answer with 400.
std::optional<DemandeExportVisuel> lire_export_visuel(const std::string& corps);

}  // namespace solvenar
