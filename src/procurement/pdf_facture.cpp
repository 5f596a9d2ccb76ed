#include "procurement/pdf_facture.h"

#include "pdf/une_page.h"

namespace solvenar {

namespace {
std::string ou_tiret(const std::string& s) {
  return s.empty() ? "-" : s;
}
}  // namespace

std::string build_facture_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                              const FactureImprimee& f, const Organisation* organisation) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = organisation;
  d.titre = "Fiche d'enregistrement facture";
  d.numero = f.numero;
  d.titre_metadonnees = "Facture - " + f.numero;
  d.module = "Achats";
  d.largeurs_grille = {40, 55, 35, 50};
  d.grille = {{"N° facture fournisseur", ou_tiret(f.numero_facture_fournisseur)},
              {"Fournisseur", ou_tiret(f.fournisseur)},
              {"Date de la facture", pdf::date_pdf(f.date_facture)},
              {"Bon de commande", ou_tiret(f.bon_commande)},
              {"Montant", pdf::fmt(f.montant)},
              {"Statut", ou_tiret(f.statut)}};
  return pdf::pdf_document_plateforme(d);
}

std::string build_demande_paiement_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                       const DemandePaiementImprimee& a, const Organisation* organisation,
                                       const std::vector<pdf::EtapeChaine>& etapes) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = organisation;
  d.titre = "Demande de paiement";
  d.numero = a.numero;
  d.titre_metadonnees = "Demande de paiement - " + a.numero;
  d.module = "Achats";
  d.largeurs_grille = {35, 55, 35, 55};
  d.grille = {{"Facture", ou_tiret(a.facture)},
              {"Fournisseur", ou_tiret(a.fournisseur)},
              {"Bon de commande", ou_tiret(a.bon_commande)},
              {"Montant demandé", pdf::fmt(a.montant_demande)},
              {"Demandeur", ou_tiret(a.demandeur)},
              {"Date de la demande", pdf::date_pdf(a.date_demande)}};
  d.sections.push_back(pdf::TitreSection{"Check-list du préparateur"});
  std::vector<std::vector<std::string>> lignes;
  for (const auto& [libelle, coche] : a.checklist) lignes.push_back({libelle, coche ? "Oui" : "Non"});
  // A table without heading row: the frame's table with its heading taken off.
  d.sections.push_back(pdf::BlocsSection{[lignes](const pdf::Mesures& m) {
    pdf::Tableau t =
        pdf::tableau_a_entete({130, 30}, {"", ""}, {pdf::Alignement::gauche, pdf::Alignement::centre}, lignes,
                              pdf::NAVY, m.fs(8), m.pad(3));
    t.lignes.erase(t.lignes.begin());
    t.lignes_entete = 0;
    return std::vector<pdf::Bloc>{std::move(t), pdf::Espace{m.sp(8)}};
  }});
  if (a.payee) {
    d.sections.push_back(pdf::TitreSection{"Paiement effectué"});
    d.sections.push_back(pdf::TexteSection{"Payé le " + pdf::date_pdf(a.paye_le) +
                                           " — Mode : " + ou_tiret(a.mode_paiement) +
                                           " — Référence : " + ou_tiret(a.reference_paiement)});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  d.chaine = etapes;
  return pdf::pdf_document_plateforme(d);
}

}  // namespace solvenar
