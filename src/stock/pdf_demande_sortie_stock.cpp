/*
 * Fills the platform's document frame from a request whose names are already resolved, then hands
 * it over for rendering. It queries nothing, and optional sections appear only when they have
 * content.
 */
#include "stock/pdf_demande_sortie_stock.h"

#include "core/commun/texte.h"

namespace solvenar {

std::string build_demande_sortie_stock_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                           const DemandeSortieStockImprimee& demande,
                                           const Organisation& organisation,
                                           const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  // The frame keeps a pointer, not a copy; the caller's object outlives this local document, which
  // is rendered before returning.
  d.organisation = &organisation;
  d.titre = "Demande de sortie de stock";
  d.numero = demande.numero;
  d.titre_metadonnees = "Sortie de stock - " + demande.numero;
  d.module = "Stocks";
  d.largeurs_grille = {35, 55, 30, 60};
  // Missing names print as a dash, and the last pair is left empty to complete the grid.
  d.grille = {{"Demandeur", demande.demandeur.empty() ? "-" : demande.demandeur},
              {"Magasin", demande.magasin.empty() ? "-" : demande.magasin},
              {"Date de la demande", pdf::date_pdf(std::optional<Date>(demande.date_demande))},
              {"", ""}};
  // Blanks alone do not open a section, but a real reason is printed as entered, untrimmed.
  if (demande.motif && !rogner(*demande.motif).empty()) {
    d.sections.push_back(pdf::TitreSection{"Motif"});
    d.sections.push_back(pdf::TexteSection{*demande.motif});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  // Without lines, the heading is left out along with the table.
  if (!demande.lignes.empty()) {
    d.sections.push_back(pdf::TitreSection{"Articles demandés"});
    pdf::TableLignes t{{{"Article", 120}, {"Quantité", 40, true}}, {}};
    for (const auto& [designation, quantite] : demande.lignes)
      t.lignes.push_back({designation, pdf::quantite_pdf(quantite)});
    d.sections.push_back(std::move(t));
  }
  d.chaine = etapes;
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
