#include "procurement/pdf_reception.h"

#include "core/commun/texte.h"

namespace solvenar {

namespace {
std::string ou_tiret(const std::string& texte) {
  return texte.empty() ? "-" : texte;
}

std::string conformite(const std::optional<bool>& reponse) {
  if (!reponse) return "-";
  return *reponse ? "Conforme" : "Non conforme";
}
}  // namespace

std::string build_reception_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                const ReceptionImprimee& reception, const Organisation& organisation,
                                const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  pdf::DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = &organisation;
  d.titre = "Bon de réception";
  d.numero = reception.numero;
  d.titre_metadonnees = "Bon de reception - " + reception.numero;
  d.module = "Achats";
  d.largeurs_grille = {45, 50, 30, 55};
  d.grille = {{"Bon de commande d'origine", ou_tiret(reception.numero_bon_commande)},
              {"Fournisseur", ou_tiret(reception.fournisseur)},
              {"Date de réception", pdf::date_pdf(reception.date_reception)},
              {"", ""}};
  if (!reception.lignes.empty()) {
    d.sections.push_back(pdf::TitreSection{"Articles reçus et conformité"});
    pdf::TableLignes t{{{"Article / service", 55},
                        {"Qté reçue", 20, false, true},
                        {"Qté", 25, false, true},
                        {"Qualité", 25, false, true},
                        {"Emballage", 25, false, true},
                        {"Documents", 30, false, true}},
                       {}};
    for (const auto& l : reception.lignes)
      t.lignes.push_back({ou_tiret(l.article), pdf::quantite_pdf(l.quantite), conformite(l.quantite_conforme),
                          conformite(l.qualite), conformite(l.emballage), conformite(l.documents)});
    d.sections.push_back(std::move(t));
  }
  bool commentaires = false;
  for (const auto& l : reception.lignes) {
    if (!l.commentaire_conformite || rogner(*l.commentaire_conformite).empty()) continue;
    if (!commentaires) d.sections.push_back(pdf::TitreSection{"Commentaires de conformité"});
    commentaires = true;
    d.sections.push_back(pdf::TexteSection{*l.commentaire_conformite, ou_tiret(l.article)});
  }
  if (commentaires) d.sections.push_back(pdf::EspaceSection{6});
  if (reception.commentaire_general && !rogner(*reception.commentaire_general).empty()) {
    d.sections.push_back(pdf::TitreSection{"Commentaire général"});
    d.sections.push_back(pdf::TexteSection{*reception.commentaire_general});
    d.sections.push_back(pdf::EspaceSection{6});
  }
  d.chaine = etapes;
  d.chaine_de_validation = true;
  return pdf::pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
