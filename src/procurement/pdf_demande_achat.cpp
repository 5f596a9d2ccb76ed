/*
 * Builds the PDF of a purchase request by filling a DocumentPlateforme and passing it to
 * pdf_document_plateforme. Each row of the lines table shows the amount in the line's own
 * currency, while a running sum gathers the local-currency amounts for the closing total. The
 * recap table prints groups already prepared by the caller. A justification, lines table or recap
 * with no content is skipped along with its title.
 */
#include "procurement/pdf_demande_achat.h"

#include <fmt/format.h>

#include "pdf/une_page.h"

namespace solvenar {

namespace {
std::string ou_tiret(const std::string& s) {
  return s.empty() ? "-" : s;
}
}  // namespace

std::string build_demande_achat_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                    const DemandeAchatImprimee& a, const Organisation* organisation,
                                    const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = organisation;
  d.titre = "Demande d'achat";
  d.numero = a.numero;
  d.titre_metadonnees = "Demande d'achat - " + a.numero;
  d.module = "Achats";
  d.largeurs_grille = {30, 65, 30, 55};
  // The requester goes in as given: an empty name stays blank, unlike the text cells that pass
  // through ou_tiret.
  d.grille = {{"Demandeur", a.demandeur},
              {"Département", ou_tiret(a.departement)},
              {"Date de la demande", pdf::date_pdf(a.date_demande)},
              {"Priorité", ou_tiret(a.priorite)},
              {"Date souhaitée", pdf::date_pdf(a.date_souhaitee)},
              {"Activité", ou_tiret(a.activite)},
              {"Bailleur", ou_tiret(a.bailleur)},
              {"Projet", ou_tiret(a.projet)}};
  // The frame escapes every text: a justification prints "<" and "&" as typed.
  if (a.justification && !a.justification->empty()) {
    d.sections.push_back(pdf::TitreSection{"Justification"});
    d.sections.push_back(pdf::TexteSection{*a.justification, ""});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  if (!a.lignes.empty()) {
    d.sections.push_back(pdf::TitreSection{"Articles / services demandés"});
    pdf::TableLignes t{{{"Article / service", 60},
                        {"Qté", 10, true},
                        {"Montant", 25, true},
                        {"Devise", 9},
                        {"Bailleur", 20},
                        {"Projet", 26},
                        {"DRL", 22}},
                       {}};
    t.taille_base = 7.5;
    // The flag concerns the last row, so the TOTAL row must be pushed after the lines.
    t.derniere_ligne_total = true;
    // Amounts in different currencies cannot be added together: a line of 100 worth 65000 locally
    // and a local line of 20000 total 85000, not 20100.
    double total = 0;
    for (const auto& l : a.lignes) {
      total += l.montant_monnaie_locale;
      // A foreign-currency line shows its own amount; the total is in the bookkeeping currency.
      std::vector<std::string> r{l.article_service, pdf::quantite_pdf(l.quantite), pdf::fmt(l.budget_estime),
                                 ou_tiret(l.devise)};
      // Either branch adds three cells to the four above, matching the table's seven columns; a
      // split line has no single charge to name.
      if (l.multi)
        r.insert(r.end(), {"Multi", "(voir récap.)", "-"});
      else
        r.insert(r.end(), {ou_tiret(l.bailleur), ou_tiret(l.projet), ou_tiret(l.drl)});
      t.lignes.push_back(std::move(r));
    }
    t.lignes.push_back({"TOTAL (devise de tenue)", "", pdf::fmt(total), "", "", "", ""});
    d.sections.push_back(std::move(t));
  }
  if (!a.recap.empty()) {
    d.sections.push_back(pdf::TitreSection{"Récapitulatif budgétaire par projet"});
    pdf::TableLignes t{{{"Bailleur", 25},
                        {"Projet", 32},
                        {"Montant", 28, true},
                        {"%", 15, true},
                        {"Budget Holder", 45},
                        {"Statut", 25}},
                       {}};
    t.taille_base = 7.5;
    t.entete_teal = true;
    // An absent project reads "Non ventilé", an empty code "-". The percentage is printed as
    // received, without multiplying by 100, so 33.333 gives "33.3%". An empty status is caught
    // before libelle_statut_etape is asked for its label.
    for (const auto& g : a.recap)
      t.lignes.push_back({ou_tiret(g.bailleur), g.projet ? ou_tiret(*g.projet) : "Non ventilé",
                          pdf::fmt(g.montant), fmt::format("{:.1f}%", g.pourcentage),
                          ou_tiret(g.budget_holder),
                          g.statut.empty() ? "-" : pdf::libelle_statut_etape(g.statut)});
    d.sections.push_back(std::move(t));
  }
  d.chaine = etapes;
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
