/*
 * Fills one DocumentPlateforme from an AnalyseOffreImprimee and hands it to
 * pdf_document_plateforme, which returns the PDF as a string. Sections are appended in reading
 * order, and one with no content is skipped together with its title, while an empty name or number
 * in the grid becomes a dash through ou_tiret. No state outlives the call.
 */
#include "procurement/pdf_analyse_offre.h"

#include <fmt/format.h>

#include "pdf/une_page.h"

namespace solvenar {

namespace {
std::string ou_tiret(const std::string& s) {
  return s.empty() ? "-" : s;
}
// Guards the dereferences in the builder: absent and empty text both count as missing, so neither
// leaves a title without a body.
bool renseigne(const std::optional<std::string>& s) {
  return s && !s->empty();
}
}  // namespace

std::string build_analyse_offre_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                    const AnalyseOffreImprimee& a, const Organisation* organisation,
                                    const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = organisation;
  d.titre = "Procès-verbal d'analyse des offres";
  d.numero = a.numero;
  d.titre_metadonnees = "Analyse des offres - " + a.numero;
  d.module = "Achats";
  d.largeurs_grille = {30, 65, 30, 55};
  // The number of offers is printed even at 0, when the comparison table below is left out.
  d.grille = {{"Demande d'achat", ou_tiret(a.demande_numero)},
              {"Demandeur", ou_tiret(a.demandeur)},
              {"Date de l'analyse", pdf::date_pdf(a.soumis_le)},
              {"Nombre d'offres", std::to_string(a.offres.size())}};
  // The frame escapes every text: a reason prints "<" and "&" as typed.
  if (renseigne(a.motif_derogation)) {
    d.sections.push_back(pdf::TitreSection{"Motif de dérogation (moins de 3 offres)"});
    d.sections.push_back(pdf::TexteSection{*a.motif_derogation, ""});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  if (!a.offres.empty()) {
    d.sections.push_back(pdf::TitreSection{"Comparaison des offres"});
    pdf::TableLignes t{{{"Fournisseur", 70},
                        {"Montant proposé", 40, true},
                        {"Délai (j)", 25, true},
                        {"Score pondéré", 45, true}},
                       {}};
    // Delay and score are tested for presence, not for zero: a delay of 0 prints "0", a missing
    // one "-", and a score of 87.456 prints "87.46".
    for (const auto& o : a.offres)
      t.lignes.push_back({o.fournisseur + (o.retenue ? " (RETENU)" : ""), pdf::fmt(o.montant_propose),
                          o.delai_livraison_jours ? std::to_string(*o.delai_livraison_jours) : "-",
                          o.score_pondere ? fmt::format("{:.2f}", *o.score_pondere) : "-"});
    d.sections.push_back(std::move(t));
  }
  if (renseigne(a.justification)) {
    d.sections.push_back(pdf::TitreSection{"Justification du choix"});
    d.sections.push_back(pdf::TexteSection{*a.justification, ""});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  d.chaine = etapes;
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
