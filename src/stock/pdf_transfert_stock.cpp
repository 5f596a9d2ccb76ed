/*
 * Copies a stock transfer whose names are already read into the frame's document description and
 * returns the bytes the shared renderer makes of it. The reason is pushed before the articles, so
 * it prints above them, and either section disappears with its title when empty. The caller
 * supplies names and approval steps, since nothing is queried here.
 */
#include "stock/pdf_transfert_stock.h"

#include "core/commun/texte.h"

namespace solvenar {

std::string build_transfert_stock_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                      const TransfertStockImprime& transfert,
                                      const Organisation& organisation,
                                      const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = &organisation;
  d.titre = "Transfert de stock";
  d.numero = transfert.numero;
  d.titre_metadonnees = "Transfert de stock - " + transfert.numero;
  d.module = "Stocks";
  d.largeurs_grille = {35, 55, 35, 55};
  // The four widths serve two label and value pairs, so the empty fourth pair fills the place
  // beside the date.
  d.grille = {{"Magasin source", transfert.source.empty() ? "-" : transfert.source},
              {"Magasin destination", transfert.destination.empty() ? "-" : transfert.destination},
              {"Date de la demande", pdf::date_pdf(transfert.date_demande)},
              {"", ""}};
  // A reason made only of spaces counts as absent.
  if (transfert.motif && !rogner(*transfert.motif).empty()) {
    d.sections.push_back(pdf::TitreSection{"Motif"});
    d.sections.push_back(pdf::TexteSection{*transfert.motif});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  if (!transfert.lignes.empty()) {
    d.sections.push_back(pdf::TitreSection{"Articles transférés"});
    pdf::TableLignes t{{{"Article", 120}, {"Quantité", 40, true}}, {}};
    for (const auto& [designation, quantite] : transfert.lignes)
      t.lignes.push_back({designation.empty() ? "-" : designation, pdf::quantite_pdf(quantite)});
    d.sections.push_back(std::move(t));
  }
  d.chaine = etapes;
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
