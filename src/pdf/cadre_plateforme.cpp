/*
 * Turns the description of a platform document into a PDF sized to fit one page. The entry point
 * hands a callback to the fitting loop, and each attempt wraps the given scale in Mesures and
 * rebuilds the whole Document from the unchanged description. Blocks are appended in reading
 * order: header, identification grid, sections, approval chain, footer. Font sizes, paddings and
 * blanks set here pass through the measures, while table column widths stay fixed in millimetres.
 */
#include "pdf/cadre_plateforme.h"

#include <fmt/format.h>

#include <cmath>

namespace solvenar::pdf {

// The number of headings fixes the number of columns. `alignements` needs at least that many
// entries, even with left-aligned headings, because the body rows index it without a check.
Tableau tableau_a_entete(std::vector<double> largeurs, const std::vector<std::string>& entetes,
                         const std::vector<Alignement>& alignements,
                         const std::vector<std::vector<std::string>>& lignes, Couleur fond, double taille,
                         double marge, bool entetes_a_gauche) {
  Tableau t;
  t.largeurs_mm = std::move(largeurs);
  t.grille = true;
  // Marks the first row as the repeated heading, so `tete` has to be pushed before the body rows.
  t.lignes_entete = 1;
  t.marge_haut_pt = t.marge_bas_pt = t.marge_gauche_pt = t.marge_droite_pt = marge;
  LigneTableau tete;
  for (std::size_t k = 0; k < entetes.size(); ++k)
    tete.cellules.push_back(
        cellule(echapper(entetes[k]),
                style_cellule(taille, entetes_a_gauche ? Alignement::gauche : alignements[k], true, BLANC)));
  tete.fond = fond;
  t.lignes.push_back(std::move(tete));
  for (auto& l : lignes) {
    LigneTableau r;
    // Rows are fitted to the headings: with three headings, a row of two texts gets an empty third
    // cell, and a row of four loses its last text.
    for (std::size_t k = 0; k < entetes.size(); ++k)
      r.cellules.push_back(
          cellule(echapper(k < l.size() ? l[k] : std::string()), style_cellule(taille, alignements[k])));
    t.lignes.push_back(std::move(r));
  }
  return t;
}

namespace {

Tableau grille_identification(const DocumentPlateforme& d, const Mesures& m) {
  std::vector<std::vector<std::string>> lignes;
  for (std::size_t i = 0; i < d.grille.size(); i += 2) {
    std::vector<std::string> l{d.grille[i].first, d.grille[i].second};
    // An odd number of pairs leaves half a row, filled with two empty texts to keep four cells.
    // Three pairs give two rows, the second holding the third pair and two blanks.
    if (i + 1 < d.grille.size()) {
      l.push_back(d.grille[i + 1].first);
      l.push_back(d.grille[i + 1].second);
    } else {
      l.insert(l.end(), {"", ""});
    }
    lignes.push_back(std::move(l));
  }
  Tableau t = tableau_identite(d.largeurs_grille, lignes, m.fs(8));
  // Replaces only the vertical paddings; the horizontal ones stay as tableau_identite set them.
  t.marge_haut_pt = t.marge_bas_pt = m.pad(3);
  return t;
}

Tableau tableau_lignes(const TableLignes& tl, const Mesures& m) {
  std::vector<double> largeurs;
  std::vector<std::string> entetes;
  std::vector<Alignement> alignements;
  for (auto& c : tl.colonnes) {
    largeurs.push_back(c.largeur_mm);
    entetes.push_back(c.entete);
    // Centring wins when a column is both centred and numeric.
    alignements.push_back(c.centre      ? Alignement::centre
                          : c.numerique ? Alignement::droite
                                        : Alignement::gauche);
  }
  // The emptiness test protects both `end() - 1` and `back()` below. With five rows and a total,
  // four go to the body and the fifth is built separately; with no rows, only the heading remains.
  bool total = tl.derniere_ligne_total && !tl.lignes.empty();
  std::vector<std::vector<std::string>> corps(tl.lignes.begin(), tl.lignes.end() - (total ? 1 : 0));
  Tableau t = tableau_a_entete(std::move(largeurs), entetes, alignements, corps, tl.entete_teal ? TEAL : NAVY,
                               m.fs(tl.taille_base), m.pad(3), !tl.entetes_alignes);
  if (total) {
    LigneTableau l;
    l.fond = LIGHTGREY;
    for (std::size_t i = 0; i < tl.lignes.back().size(); ++i)
      l.cellules.push_back(
          cellule(echapper(tl.lignes.back()[i]),
                  style_cellule(m.fs(tl.taille_base),
                                i < alignements.size() ? alignements[i] : Alignement::gauche, true)));
    t.lignes.push_back(std::move(l));
  }
  t.centrer_verticalement = tl.centrer_verticalement;
  return t;
}

Tableau tableau_totaux(const TableTotaux& tt, const Mesures& m) {
  Tableau t;
  t.largeurs_mm = {tt.largeur_libelle_mm, tt.largeur_valeur_mm};
  t.grille = true;
  t.marge_haut_pt = t.marge_bas_pt = t.marge_gauche_pt = t.marge_droite_pt = m.pad(4);
  for (const auto& [libelle, valeur] : tt.lignes) {
    LigneTableau l;
    l.fond = LIGHTGREY;
    l.cellules.push_back(cellule(echapper(libelle), style_cellule(m.fs(9), Alignement::gauche, true)));
    l.cellules.push_back(cellule(echapper(valeur), style_cellule(m.fs(9), Alignement::droite)));
    t.lignes.push_back(std::move(l));
  }
  return t;
}

Tableau tableau_chaine(const std::vector<EtapeChaine>& chaine, const Mesures& m) {
  std::vector<std::vector<std::string>> lignes;
  for (auto& e : chaine)
    lignes.push_back(
        {ou_tiret(e.libelle), ou_tiret(e.decideur), libelle_statut_etape(e.statut), date_pdf(e.decide_le)});
  // The widths add up to 180 mm, the same as the default header and grid widths. The four headings
  // must keep the order of the cells pushed above.
  Tableau t =
      tableau_a_entete({55, 55, 35, 35}, {"ÉTAPE", "DÉCIDEUR", "STATUT", "DATE"},
                       std::vector<Alignement>(4, Alignement::gauche), lignes, TEAL, m.fs(8.5), m.pad(4));
  t.centrer_verticalement = true;
  return t;
}

}  // namespace

Document cadre_plateforme(const DocumentPlateforme& d, const Mesures& m) {
  EnteteUnePage e;
  e.organisation_nom = d.organisation_nom;
  e.logo = d.logo;
  // Only the pointer is copied, and every attempt reads it again, so the Organisation must stay
  // alive until the PDF is returned.
  e.organisation = d.organisation;
  e.titre_metadonnees = d.titre_metadonnees;
  e.titre_document = d.titre;
  e.numero = d.numero;
  e.lignes_titre = d.lignes_titre;
  e.troisieme_cellule = d.troisieme_cellule;
  // When set, this function replaces the fixed cell even if it returns nothing, which leaves the
  // header without a right cell.
  if (d.troisieme_cellule_a_l_echelle) e.troisieme_cellule = d.troisieme_cellule_a_l_echelle(m);
  e.largeurs_entete = d.largeurs_entete;
  e.cote_logo_mm = d.cote_logo_mm;
  Document doc = squelette_une_page(m, e);
  const auto st = styles_une_page(m);

  if (d.espace_apres_entete > 0) doc.ajouter(Espace{m.sp(d.espace_apres_entete)});
  if (!d.grille.empty()) {
    doc.ajouter(grille_identification(d, m));
    doc.ajouter(Espace{m.sp(d.espace_apres_grille_mm)});
  }

  for (const auto& s : d.sections) {
    if (const auto* t = std::get_if<TitreSection>(&s)) {
      doc.ajouter(Paragraphe{"<b>" + echapper(t->texte) + "</b>", st.normal});
    } else if (const auto* x = std::get_if<TexteSection>(&s)) {
      std::string libelle = x->libelle_gras.empty() ? "" : "<b>" + echapper(x->libelle_gras) + " :</b> ";
      doc.ajouter(Paragraphe{libelle + echapper(x->texte), st.normal});
    } else if (const auto* e = std::get_if<EspaceSection>(&s)) {
      doc.ajouter(Espace{m.sp(e->base_mm)});
    } else if (const auto* tt = std::get_if<TableTotaux>(&s)) {
      doc.ajouter(tableau_totaux(*tt, m));
      doc.ajouter(Espace{m.sp(8)});
    } else if (const auto* b = std::get_if<BlocsSection>(&s)) {
      // The function runs once per attempt and its blocks are moved out, so it must return fresh
      // ones each time. An empty std::function throws here.
      for (auto& bloc : b->blocs(m)) doc.ajouter(std::move(bloc));
    } else {
      // This branch assumes the one remaining alternative. A type added to Section needs its own
      // branch above, otherwise std::get throws std::bad_variant_access.
      doc.ajouter(tableau_lignes(std::get<TableLignes>(s), m));
      doc.ajouter(Espace{m.sp(8)});
    }
  }

  if (!d.chaine.empty()) {
    doc.ajouter(Paragraphe{
        d.chaine_de_validation ? "<b>Chaîne de validation</b>" : "<b>Chaîne d'approbation</b>", st.normal});
    doc.ajouter(tableau_chaine(d.chaine, m));
    doc.ajouter(Espace{m.sp(8)});
  }

  if (!d.ligne_avant_pied.empty()) doc.ajouter(Paragraphe{echapper(d.ligne_avant_pied), st.petit});
  doc.ajouter(Paragraphe{echapper("Document généré automatiquement par Solvenar - module " + d.module + "."),
                         st.petit});
  return doc;
}

std::string pdf_document_plateforme(const DocumentPlateforme& d, double* echelle_retenue) {
  // The loop returns the last attempt it built.
  return ajuster_une_page([&](double echelle) {
    // Overwritten at each attempt, so it ends up holding the scale of the attempt that is
    // returned.
    if (echelle_retenue) *echelle_retenue = echelle;
    return cadre_plateforme(d, Mesures{echelle});
  });
}

std::string libelle_statut_etape(std::string_view statut) {
  if (statut == "en_attente") return "En attente";
  if (statut == "approuve") return "Approuvé";
  if (statut == "rejete") return "Rejeté";
  return std::string(statut);
}

std::string quantite_pdf(double quantite) {
  // NaN and infinities have no printable quantity, so they get the same dash as missing values.
  if (!std::isfinite(quantite)) return "-";
  std::string s = fmt::format("{:.2f}", quantite);
  // A tiny negative such as -0.004 rounds to "-0.00"; the sign is dropped so that it prints as
  // zero.
  return s == "-0.00" ? "0.00" : s;
}

// Pass a typed optional: a bare std::nullopt would be ambiguous between the two overloads.
std::string date_pdf(const std::optional<Date>& d) {
  return d ? date_fr(*d) : std::string("-");
}

std::string date_pdf(const std::optional<Horodatage>& h) {
  return h ? date_fr(*h) : std::string("-");
}

}  // namespace solvenar::pdf
