/*
 * Copies an inventory whose names are already read into the frame's document description, then
 * returns the bytes the shared renderer makes of it. Sections are pushed in printing order, the
 * count table first and the comment after it, and each is left out with its title when it has
 * nothing to show. No database is read here, so the caller resolves names and approval steps
 * beforehand.
 */
#include "stock/pdf_inventaire.h"

#include "core/commun/texte.h"
#include "stock/stock_engine.h"

namespace solvenar {

std::string build_inventaire_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                 const InventaireImprime& inventaire, const Organisation& organisation,
                                 const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = &organisation;
  d.titre = "Inventaire";
  d.numero = inventaire.numero;
  d.titre_metadonnees = "Inventaire - " + inventaire.numero;
  d.module = "Stocks";
  d.largeurs_grille = {30, 60, 40, 50};
  d.grille = {{"Magasin", inventaire.magasin.empty() ? "-" : inventaire.magasin},
              {"Date de l'inventaire", pdf::date_pdf(inventaire.date_inventaire)}};
  if (!inventaire.lignes.empty()) {
    d.sections.push_back(pdf::TitreSection{"Comptage"});
    pdf::TableLignes t{{{"Article", 90}, {"Théorique", 30, true}, {"Compté", 30, true}, {"Écart", 30, true}},
                       {}};
    // A line not counted yet prints a dash under Compté, whereas a counted zero goes through
    // quantite_pdf.
    for (const auto& l : inventaire.lignes)
      t.lignes.push_back({l.designation.empty() ? "-" : l.designation, pdf::quantite_pdf(l.theorique),
                          l.comptee ? pdf::quantite_pdf(*l.comptee) : "-",
                          ecart_2d(ecart_inventaire(l.comptee, l.theorique))});
    d.sections.push_back(std::move(t));
  }
  // Trimming serves the test alone: a comment of spaces prints no heading, but a real one is
  // printed as typed.
  if (inventaire.commentaire && !rogner(*inventaire.commentaire).empty()) {
    d.sections.push_back(pdf::TitreSection{"Commentaire"});
    d.sections.push_back(pdf::TexteSection{*inventaire.commentaire});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  d.chaine = etapes;
  d.chaine_de_validation = true;
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
