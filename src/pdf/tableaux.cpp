/*
 * Builds the tables and text styles that several documents share, and returns them by value for
 * the caller to adjust or add to its document. Nothing is drawn here. The identity and amount
 * tables take plain texts and escape them, whereas the header row takes ready markup.
 */
#include "pdf/tableaux.h"

namespace solvenar::pdf {

StylesUnePage styles_releves() {
  StylesUnePage s;
  s.titre = {14, 17, NAVY, Alignement::centre, true};
  s.petit = {8, 9.5, GRIS, Alignement::gauche, false};
  s.normal = {9, 12, NOIR, Alignement::gauche, false};
  return s;
}

Tableau entete_releve(const Logo& logo, double cote_logo_mm, std::vector<double> largeurs,
                      std::string titre_markup, const StyleParagraphe& style_titre) {
  Tableau t;
  t.largeurs_mm = std::move(largeurs);
  t.centrer_verticalement = true;
  t.marge_gauche_pt = t.marge_droite_pt = 0;
  // The title goes in as markup, unescaped, so the caller must escape any data it contains.
  t.lignes.push_back(
      {{cellule_logo(logo, cote_logo_mm), cellule(std::move(titre_markup), style_titre), Cellule{}}});
  return t;
}

Tableau tableau_identite(std::vector<double> largeurs, const std::vector<std::vector<std::string>>& lignes,
                         double taille_pt, bool libelles_gras) {
  Tableau t;
  t.largeurs_mm = std::move(largeurs);
  t.grille = true;
  t.centrer_verticalement = true;
  t.marge_haut_pt = t.marge_bas_pt = 3;
  for (auto& l : lignes) {
    LigneTableau r;
    for (std::size_t k = 0; k < l.size(); ++k) {
      // Even positions are labels, odd ones values: in (label, value, label, value), cells 0 and 2
      // turn grey.
      const bool libelle = k % 2 == 0;
      auto c =
          cellule(echapper(l[k]), style_cellule(taille_pt, Alignement::gauche, libelle && libelles_gras));
      if (libelle) c.fond = LIGHTGREY;
      r.cellules.push_back(std::move(c));
    }
    t.lignes.push_back(std::move(r));
  }
  return t;
}

Tableau tableau_montants(const TableMontants& m) {
  Tableau t;
  t.largeurs_mm = m.largeurs;
  t.grille = true;
  t.epaisseur_grille_pt = m.grille_pt;
  t.marge_haut_pt = t.marge_bas_pt = m.marge_pt;
  // Without a side padding of its own, the table keeps the default of `Tableau`.
  if (m.marge_cote_pt) t.marge_gauche_pt = t.marge_droite_pt = *m.marge_cote_pt;
  t.centrer_verticalement = m.centrer_verticalement;
  t.lignes_entete = 1;
  LigneTableau tete;
  for (auto& c : m.colonnes)
    tete.cellules.push_back(
        cellule(echapper(c.entete),
                style_cellule(m.taille_pt, m.entetes_comme_colonnes ? c.alignement : Alignement::centre, true,
                              BLANC)));
  tete.fond = TEAL;
  t.lignes.push_back(std::move(tete));
  auto rangee = [&](const std::vector<std::string>& textes, bool gras) {
    LigneTableau r;
    // The columns set the number of cells, not the texts: with four columns, three texts leave the
    // last cell blank and a fifth text is dropped. Every row therefore fits the grid.
    for (std::size_t k = 0; k < m.colonnes.size(); ++k)
      r.cellules.push_back(cellule(echapper(k < textes.size() ? textes[k] : ""),
                                   style_cellule(m.taille_pt, m.colonnes[k].alignement, gras)));
    return r;
  };
  for (auto& l : m.lignes) t.lignes.push_back(rangee(l, false));
  // Added even when `ligne_total` is empty, which gives a blank coloured row.
  auto total = rangee(m.ligne_total, true);
  total.fond = FOND_TOTAL;
  t.lignes.push_back(std::move(total));
  return t;
}

}  // namespace solvenar::pdf
