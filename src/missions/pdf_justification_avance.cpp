/*
 * Prints the statement that compares an advance with the expenses justifying it. The builder walks
 * the expense lines once, collecting amounts and table cells, has the engine compute the total and
 * the gap, then adds the heading line, the table, three totals and the approval chain.
 * libelle_ecart words the third total, whose amount is printed without its sign.
 */
#include "missions/pdf_justification_avance.h"

#include <cmath>

#include "missions/justification_avance_engine.h"
#include "pdf/une_page.h"

namespace solvenar {

using namespace pdf;

// The comparison with zero is exact, so even a gap of 0.004 is worded as a complement; any
// rounding has to be done before the call.
std::string libelle_ecart(double ecart) {
  if (ecart > 0) return "Complément dû à l'employé";
  if (ecart < 0) return "Reliquat à rembourser par l'employé";
  return "Aucun écart";
}

std::string build_justification_avance_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                           const JustificationImprimee& j,
                                           const std::vector<pdf::EtapeChaine>& etapes, double* echelle) {
  DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = nullptr;  // no address line
  d.titre = "État de justification";
  d.numero = j.numero;
  d.titre_metadonnees = "Justification - " + j.numero;
  d.module = "Avances de mission";
  d.espace_apres_entete = 0;
  std::vector<double> montants;
  std::vector<std::vector<std::string>> lignes;
  for (const auto& l : j.lignes) {
    montants.push_back(l.montant);
    lignes.push_back({date_pdf(l.date_depense), ou_tiret(l.nature), l.description, fmt(l.montant),
                      l.piece_jointe ? "Oui" : "-"});
  }
  const double total = montant_total_justifie(montants);
  const double ecart = calcul_ecart(total, j.montant_avance);
  const std::string entete =
      "Avance " + j.numero_avance + " — " + j.nom + " (" + j.matricule + ") — Mission : " + j.destination;
  // The captures are copies, and the table is built anew from them at each call, with sizes taken
  // from the Mesures received.
  d.sections.push_back(BlocsSection{[entete, lignes](const Mesures& m) {
    Tableau t = tableau_a_entete(
        {25, 30, 65, 30, 30}, {"Date", "Nature", "Description", "Montant", "Pièce jointe"},
        {Alignement::gauche, Alignement::gauche, Alignement::gauche, Alignement::droite, Alignement::centre},
        lignes, NAVY, m.fs(8), m.pad(3));
    t.centrer_verticalement = true;
    return std::vector<Bloc>{Paragraphe{echapper(entete), styles_une_page(m).normal}, Espace{m.sp(8)},
                             std::move(t), Espace{m.sp(10)}};
  }});
  // The label alone carries the direction of the gap: -20 prints as 20 under "Reliquat à
  // rembourser par l'employé".
  d.sections.push_back(TableTotaux{{{"Montant avancé", fmt(j.montant_avance)},
                                    {"Montant justifié", fmt(total)},
                                    {libelle_ecart(ecart), fmt(std::fabs(ecart))}},
                                   70,
                                   40});
  d.sections.push_back(EspaceSection{2});  // with the frame's sp(8) after the totals
  d.chaine = etapes;
  return pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
