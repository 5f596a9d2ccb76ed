/*
 * Prints the receipt for a disbursed mission advance: an identification grid, the reason when
 * there is one, the acknowledgement sentence and two signature cells. The builder fills a
 * DocumentPlateforme and leaves the layout to pdf_document_plateforme. The acknowledgement and
 * signatures are handed over as a function of Mesures, because their fonts and spacing depend on
 * measures that the builder does not have.
 */
#include "missions/pdf_avance_mission.h"

#include "core/commun/texte.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {

using namespace pdf;

Tableau bloc_signatures(const Mesures& m) {
  const auto style = style_cellule(m.fs(9));
  Tableau t;
  t.largeurs_mm = {90, 90};
  LigneTableau ligne;
  for (const char* texte : {"Signature du bénéficiaire", "Signature de la personne ayant décaissé"}) {
    Cellule c = cellule(echapper(texte), style);
    // The line runs along the top of the cell and the margin pushes the text down from it. The
    // margin goes through m.pad so that it follows the measures in use.
    c.ligne_dessus = GRIS;
    c.marges.haut_pt = m.pad(20);
    ligne.cellules.push_back(std::move(c));
  }
  t.lignes.push_back(std::move(ligne));
  return t;
}

}  // namespace

std::string build_avance_mission_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                     const AvanceMissionImprimee& a, const Organisation& organisation,
                                     double* echelle) {
  DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = &organisation;
  d.titre = "Reçu d'avance de mission";
  d.numero = a.numero;
  d.titre_metadonnees = "Reçu avance - " + a.numero;
  d.module = "Avances de mission";
  d.espace_apres_entete = 8;
  d.largeurs_grille = {38, 55, 42, 45};
  // A missing function or department leaves its value empty, while missing payment details print
  // "-". The requested amount is followed by a currency code only when there is one.
  d.grille = {{"Matricule", a.matricule},
              {"Fonction", a.fonction.value_or("")},
              {"Nom et prénoms", a.nom},
              {"Département", a.departement.value_or("")},
              {"Mission", a.destination},
              {"Période mission", date_pdf(std::optional<Date>(a.date_debut)) + " – " +
                                      date_pdf(std::optional<Date>(a.date_fin))},
              {"Montant demandé", fmt(a.montant_demande) + (a.devise ? " " + *a.devise : "")},
              {"Montant (devise de tenue)", fmt(a.montant_monnaie_locale)},
              {"Décaissé le", date_pdf(a.decaisse_le)},
              {"Mode", ou_tiret(a.mode_decaissement)},
              {"Référence", ou_tiret(a.reference_decaissement)},
              {"Décaissé par", ou_tiret(a.decaisse_par)}};
  // The optional is tested first, since the trimming dereferences it. A reason made only of blanks
  // drops the heading and the spacing too.
  if (a.motif && !rogner(*a.motif).empty()) {
    d.sections.push_back(TitreSection{"Motif"});
    d.sections.push_back(TexteSection{*a.motif});
    d.sections.push_back(EspaceSection{8});
  }
  d.sections.push_back(BlocsSection{[](const Mesures& m) {
    return std::vector<Bloc>{
        Paragraphe{echapper("Je soussigné(e) reconnais avoir reçu la somme mentionnée ci-dessus à titre "
                            "d'avance de mission, à justifier par des dépenses réelles conformément aux "
                            "procédures en vigueur."),
                   styles_une_page(m).normal},
        Espace{m.sp(16)}, bloc_signatures(m), Espace{m.sp(8)}};
  }});
  return pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
