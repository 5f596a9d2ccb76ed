/*
 * Lays out the annual salary statement as a landscape A4 PDF from rows that are already computed.
 * Blocks are added to the document from top to bottom: official heading, employer identity, table
 * of employees with totals, then the notes, and rendering comes last. Nothing is recalculated here
 * except the column totals, so the figures are those of the rows received.
 */
#include "payroll_outputs/pdf_declaration_art29.h"

#include "core/noyau_records.h"
#include "pdf/tableaux.h"

namespace solvenar {

namespace {
using namespace pdf;
}  // namespace

// `org` may be null: the offices then get generic names and the address and tax number are handed
// on as absent values. Rows are printed in the order given and numbered from 1.
std::string build_declaration_art29_pdf(const std::string& organisation_nom,
                                        const std::variant<std::string, std::filesystem::path>& logo_path,
                                        int annee, const Organisation* org,
                                        const std::vector<LigneArt29>& lignes) {
  Document d;
  d.largeur_mm = 297;
  d.hauteur_mm = 210;
  d.marges(10);
  d.titre = "Etat des salaires (Article 29 LPF) - " + std::to_string(annee);
  const StyleParagraphe titre{13, 16, NAVY, Alignement::centre, true};
  const StyleParagraphe petit{7.5, 9, GRIS};
  const StyleParagraphe normal{8.5, 11};
  // An office name that is missing or stored empty falls back to the generic wording, so the
  // heading never shows a bare dash with nothing beside it.
  auto direction = org && org->direction_impots && !org->direction_impots->empty()
                       ? *org->direction_impots
                       : std::string("Direction des Impôts");
  auto centre = org && org->centre_impots && !org->centre_impots->empty() ? *org->centre_impots
                                                                          : std::string("Centre des Impôts");
  // This block is read as markup because of its bold line, so the office names, which are stored
  // text, are escaped before being joined to it. The fixed wording around them is not.
  d.ajouter(entete_releve(
      logo_path, 20, {25, 230, 25},
      "MINISTÈRE DES FINANCES — RÉPUBLIQUE DU MALI\n" + echapper(direction + " — " + centre) +
          "\n<b>ÉTAT DES SALAIRES (ARTICLE 29 LPF)</b>\nDISTRIBUÉS EN : " + std::to_string(annee),
      titre));
  d.ajouter(Espace{4});
  d.ajouter(
      tableau_identite({70, 210},
                       {{"Nom ou raison sociale de l'employeur", organisation_nom},
                        {"Adresse", ou_tiret(org ? org->adresse : std::nullopt)},
                        {"Numéro d'Identification Fiscale (NIF)", ou_tiret(org ? org->nif : std::nullopt)}},
                       8.5, true));
  d.ajouter(Espace{5});

  TableMontants t;
  // Sixteen widths for six fixed columns, eight amounts and two text columns. They add up to 276,
  // just within the 277 mm left between the two 10 mm margins of the 297 mm page, so widening one
  // column means narrowing another.
  t.largeurs = {8, 23, 23, 10, 12, 10, 20, 20, 18, 18, 22, 18, 18, 18, 20, 18};
  t.colonnes = {{"#", Alignement::centre},           {"Nom", Alignement::gauche},
                {"Prénoms", Alignement::gauche},     {"Sit.\nFam", Alignement::gauche},
                {"Nb\nenfants", Alignement::centre}, {"Mois", Alignement::centre}};
  // `COLONNES_MONTANTS_ART29` has to list the amounts in the order of the array `v` below, since
  // headings and values are matched by position alone.
  for (auto& c : COLONNES_MONTANTS_ART29)
    t.colonnes.push_back({std::string(c.ligne1) + "\n" + std::string(c.ligne2), Alignement::droite});
  t.colonnes.push_back({"Commentaire", Alignement::gauche});
  t.colonnes.push_back({"Observation", Alignement::gauche});
  t.taille_pt = 6.8;
  t.marge_pt = 2;
  t.grille_pt = 0.4;
  t.centrer_verticalement = true;
  double sommes[8] = {};
  bool marque = false;
  int n = 0;
  for (auto& l : lignes) {
    // This order also fixes the index of each total in `sommes`.
    const double v[8] = {l.salaire_brut,    l.retraite_inps, l.non_soumis,  l.avantage_nature,
                         l.base_imposition, l.its_retenu,    l.its_calcule, l.solde_its};
    std::vector<std::string> r = {std::to_string(++n),
                                  l.nom,
                                  l.prenoms,
                                  l.sit_fam,
                                  std::to_string(l.nb_enfants) + (l.nb_enfants_handicapes > 0 ? "*" : ""),
                                  std::to_string(l.mois)};
    // Once set it stays set, so one starred row anywhere is enough to bring in the footnote
    // explaining the star.
    marque = marque || l.nb_enfants_handicapes > 0;
    for (int k = 0; k < 8; ++k) {
      r.push_back(fmt(v[k]));
      // The raw values are added, not their formatted text, so a total can differ slightly from
      // the sum of the figures printed above it.
      sommes[k] += v[k];
    }
    r.push_back(l.commentaire);
    r.push_back(l.observation);
    t.lignes.push_back(std::move(r));
  }
  // The six leading cells match the fixed columns, which puts each total under its own amount.
  t.ligne_total = {"", "TOTAL", "", "", "", ""};
  for (double s : sommes) t.ligne_total.push_back(fmt(s));
  d.ajouter(tableau_montants(t));
  d.ajouter(Espace{5});
  // Without rows the table is still drawn, with its headings and zero totals, and this sentence
  // follows it.
  if (lignes.empty())
    d.ajouter(Paragraphe{"Aucun employé payé sur l'année " + std::to_string(annee) + ".", normal});
  if (marque)
    d.ajouter(Paragraphe{
        "* Nombre d'enfants incluant un ou plusieurs enfants handicapés à charge, donnant droit à une "
        "réduction ITS supplémentaire par enfant handicapé, en plus de la réduction familiale "
        "habituelle.",
        petit});
  // Printed on every statement. It describes in words the calculation behind the rows, including
  // the sign of the balance (calculated minus withheld), so a change to that calculation calls for
  // a change to this text as well.
  d.ajouter(Paragraphe{
      echapper(
          "\"Non soumis\" est la somme des montants réellement exonérés chaque mois de l'année (indemnités "
          "de "
          "transport/caisse exonérées, allocation charge de famille, indemnité de responsabilité, rubriques "
          "non-imposables ITS notamment). La Base d'imposition est par ailleurs arrondie au multiple de 250 "
          "FCFA "
          "inférieur chaque mois par le moteur de paie : la chaîne Salaire brut − Retraite Sal. INPS + 50% × "
          "Avantage en nature − Non soumis ne redonne donc pas exactement la Base d'imposition (écart "
          "résiduel "
          "normal = somme des arrondis mensuels, au plus 249 FCFA par mois payé). \"ITS Calculé\" ANNUALISE "
          "d'abord la Base d'imposition réelle au rythme des mois déjà payés (Mois × 12, moyenne mensuelle × "
          "12), applique le barème ITS en vigueur sur cette base annualisée avec le taux de réduction "
          "familiale "
          "actuellement connu pour chaque salarié, puis proportionne le résultat au nombre de mois déjà "
          "payés — "
          "même méthode que la régularisation ITS mensuelle (Art.29) appliquée automatiquement sur le "
          "bulletin. "
          "\"Solde ITS\" en est l'écart avec l'ITS réellement retenu (positif = complément dû, négatif = "
          "trop-perçu). Document généré automatiquement à des fins de préparation ; à faire valider avant "
          "transmission aux autorités fiscales."),
      petit});
  return rendre(d);
}

}  // namespace solvenar
