/*
 * Prints a mission order: identification grid, purpose, optional budget and legs, the three
 * approval levels and the signature block. The builder adds sections in printing order; the last
 * one is a function that calls table_niveaux and bloc_signatures once it is given the measures.
 * Both draw on the same signature map through image_signature, and an image is placed only where
 * its level has an approving decision.
 */
#include "missions/pdf_ordre_mission.h"

#include <algorithm>

#include "core/stockage.h"
#include "missions/mission_engine.h"

namespace solvenar {

namespace {

using namespace pdf;

// The signature image in its 28 x 12 mm box, or nothing when it would not decode.
std::optional<Image> image_signature(const std::optional<std::string>& octets, const Mesures& m) {
  if (!octets || octets->empty() || !image_valide(*octets)) return std::nullopt;
  Image i{*octets, m.mm(28)};
  i.hauteur_mm = m.mm(12);
  return i;
}

// Lists the three levels whether decided or not: one absent from decisions gets dashes. Every
// signature cell starts as "-", because the rows are built from plain strings, and an image
// replaces that content afterwards.
Tableau table_niveaux(const OrdreMissionImprime& o,
                      const std::map<int, std::optional<std::string>>& signatures, const Mesures& m) {
  std::vector<std::vector<std::string>> lignes;
  for (int n = 1; n <= 3; ++n) {
    auto d = o.decisions.find(n);
    if (d == o.decisions.end())
      lignes.push_back({mission::LIBELLE_NIVEAU[static_cast<std::size_t>(n)], "-", "-", "-"});
    else
      lignes.push_back({mission::LIBELLE_NIVEAU[static_cast<std::size_t>(n)], ou_tiret(d->second.decideur),
                        date_fr(d->second.decide_le), "-"});
  }
  Tableau t =
      tableau_a_entete({55, 55, 30, 40}, {"NIVEAU D'APPROBATION", "APPROBATEUR", "DATE", "SIGNATURE"},
                       {Alignement::gauche, Alignement::gauche, Alignement::gauche, Alignement::centre},
                       lignes, TEAL, m.fs(8.5), m.pad(4));
  t.centrer_verticalement = true;
  // Row 0 is the header, so level n sits in row n, and cell 3 is the SIGNATURE column. A signature
  // given for a level without a decision is skipped.
  for (int n = 1; n <= 3; ++n) {
    if (!o.decisions.count(n)) continue;
    auto s = signatures.find(n);
    if (s == signatures.end()) continue;
    if (auto img = image_signature(s->second, m))
      t.lignes[static_cast<std::size_t>(n)].cellules[3].contenu = *img;
  }
  return t;
}

Tableau bloc_signatures(const std::map<int, std::optional<std::string>>& signatures, bool niveau3_approuve,
                        const Mesures& m) {
  const auto style = style_cellule(m.fs(9));
  Tableau t;
  t.largeurs_mm = {90, 90};
  t.marge_haut_pt = t.marge_bas_pt = 2;
  Cellule gauche = cellule(echapper("Signature du missionnaire"), style);
  gauche.ligne_dessus = GRIS;
  gauche.marges.haut_pt = m.pad(20);
  std::optional<Image> image;
  // The final authority's image is looked up only once that level has approved. Otherwise the cell
  // keeps a line and room to sign by hand, as on the left side.
  if (niveau3_approuve)
    if (auto s = signatures.find(mission::NIVEAU_AUTORITE_FINALE); s != signatures.end())
      image = image_signature(s->second, m);
  Cellule droite;
  if (image) {
    // With an image, the cell stacks the caption above it and takes neither the grey line nor the
    // extra top margin.
    droite = cellule_pile({Paragraphe{echapper("Cachet et signature de l'autorité finale"), style}, *image});
  } else {
    droite = cellule(echapper("Cachet et signature de l'autorité finale"), style);
    droite.ligne_dessus = GRIS;
    droite.marges.haut_pt = m.pad(20);
  }
  LigneTableau ligne;
  ligne.cellules = {gauche, droite};
  t.lignes.push_back(std::move(ligne));
  return t;
}

}  // namespace

std::string build_ordre_mission_pdf(const std::string& organisation_nom, const pdf::Logo& logo,
                                    const OrdreMissionImprime& o, const Organisation& organisation,
                                    const std::map<int, std::optional<std::string>>& signatures_par_niveau,
                                    double* echelle) {
  DocumentPlateforme d;
  d.organisation_nom = organisation_nom;
  d.logo = logo;
  d.organisation = &organisation;
  d.titre = "Ordre de mission";
  d.titre_metadonnees = "Ordre de mission - " + o.nom;
  d.module = "Missions";
  d.largeurs_grille = {35, 60, 40, 45};
  d.grille = {{"Matricule", o.matricule},
              {"Fonction", o.fonction.value_or("")},
              {"Nom et prénoms", o.nom},
              {"Département", o.departement.value_or("")},
              {"Destination", o.destination},
              {"Moyen de transport", ou_tiret(o.moyen_transport)},
              {"Du", date_fr(o.date_debut)},
              {"Au", date_fr(o.date_fin) + " (" +
                         std::to_string(mission::duree_jours(o.date_debut, o.date_fin)) + " j)"}};
  d.sections.push_back(TitreSection{"Objet de la mission"});
  d.sections.push_back(TexteSection{o.motif});
  d.sections.push_back(EspaceSection{6});
  // An estimate of zero is treated like a missing one: the line and its spacing are both dropped.
  if (o.budget_estime && *o.budget_estime != 0) {
    const double budget = *o.budget_estime;
    d.sections.push_back(BlocsSection{[budget](const Mesures& m) {
      // Paragraph text is read as markup, hence the bold tags and the escaping of the inserted
      // figure.
      return std::vector<Bloc>{
          Paragraphe{"<b>Budget estimé :</b> " + echapper(fmt(budget)) + " FCFA", styles_une_page(m).normal}};
    }});
    d.sections.push_back(EspaceSection{6});
  }
  if (!o.troncons.empty()) {
    // Sorted on a copy, since o is const. The sort is stable, so legs starting the same day keep
    // the order they came in. The # column still prints each leg's own ordre: leg 1 starting on
    // the 10th and leg 2 on the 5th print as 2, then 1.
    auto troncons = o.troncons;
    std::stable_sort(troncons.begin(), troncons.end(), [](const TronconImprime& a, const TronconImprime& b) {
      return a.date_debut < b.date_debut;
    });
    d.sections.push_back(TitreSection{"Itinéraires"});
    TableLignes t{{{"#", 8},
                   {"Origine", 28},
                   {"Destination", 28},
                   {"Du", 24},
                   {"Au", 24},
                   {"Bailleur", 20},
                   {"Projet", 20},
                   {"DRL", 20}},
                  {},
                  7.5};
    for (auto& l : troncons)
      t.lignes.push_back({std::to_string(l.ordre), l.origine, l.destination, date_fr(l.date_debut),
                          date_fr(l.date_fin), l.bailleur, ou_tiret(l.projet), ou_tiret(l.drl)});
    d.sections.push_back(std::move(t));
  }
  const bool niveau3 = o.decisions.count(mission::NIVEAU_AUTORITE_FINALE) > 0;
  // o and the signatures are captured by reference: they belong to the caller and outlive this
  // call, while d, which holds the function, is local to it. niveau3 is a local, copied by value.
  d.sections.push_back(BlocsSection{[&o, &signatures_par_niveau, niveau3](const Mesures& m) {
    const auto st = styles_une_page(m);
    return std::vector<Bloc>{
        table_niveaux(o, signatures_par_niveau, m),
        Espace{m.sp(10)},
        Paragraphe{
            echapper("Le présent ordre de mission autorise le déplacement professionnel décrit ci-dessus, "
                     "après approbation successive du superviseur, du chargé de sécurité et de l'autorité "
                     "finale."),
            st.normal},
        Espace{m.sp(10)},
        bloc_signatures(signatures_par_niveau, niveau3, m),
        Espace{m.sp(8)}};
  }});
  return pdf_document_plateforme(d, echelle);
}

}  // namespace solvenar
