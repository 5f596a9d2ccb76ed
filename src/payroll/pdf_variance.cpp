/*
 * Builds a landscape report comparing two pay periods: a summary with one row per item, then a
 * table with one row per employee. Both follow the order of cles_rubriques, looked up in the
 * catalogue, and a key not found there is left out of both. In the employee table a numeric item
 * takes three columns and any other takes one. Titles, widths and cells are produced in separate
 * passes that must apply this same rule, or values would slip under the wrong heading. Employee
 * rows are filled in parallel, in slots created beforehand.
 */
#include "payroll/pdf_variance.h"

#include <algorithm>
#include <cmath>

#include "core/commun/parallele.h"
#include "hr/employes_regles.h"
#include "pdf/mise_en_page.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using namespace pdf;

const Couleur ORANGE = Couleur::hex("#f7c873");

// None gives "—"; an amount is rounded to the franc with blanks between thousands.
std::string fmt(std::optional<double> v) {
  // std::round takes halves away from zero, so 1234.5 becomes 1235 and -1234.5 becomes -1235.
  return v ? montant_espaces(std::round(*v)) : "—";
}

// Appended where it stays: a long table's cells are not built aside and moved in.
void cellule(std::vector<Cellule>& cellules, std::string_view texte, double taille, bool droite = false,
             bool gras = false, std::optional<Couleur> couleur = std::nullopt,
             std::optional<Couleur> fond = std::nullopt) {
  // The reference is valid only until the vector next grows, so the cell is completed before the
  // function returns.
  Cellule& c = cellules.emplace_back();
  auto& p = c.contenu.emplace<Paragraphe>();
  p.markup = echapper(texte);
  p.style.taille_pt = taille;
  // Two points of leading: a size of 7 gives 9.
  p.style.interligne_pt = taille + 2;
  p.style.alignement = droite ? Alignement::droite : Alignement::gauche;
  p.style.gras = gras;
  if (couleur) p.style.couleur = *couleur;
  c.fond = fond;
}

// premiere_droite is the index of the first right-aligned column: 1 leaves the first title on the
// left and sets the others right, while a negative value keeps them all left.
LigneTableau entete(const std::vector<std::string>& textes, double taille, int premiere_droite) {
  LigneTableau l;
  for (std::size_t k = 0; k < textes.size(); ++k)
    cellule(l.cellules, textes[k], taille, premiere_droite >= 0 && static_cast<int>(k) >= premiere_droite,
            true, BLANC);
  l.fond = TEAL;
  return l;
}

}  // namespace

std::string build_variance_pdf(const std::string& organisation_nom, const PayrollPeriod& period_avant,
                               const PayrollPeriod& period_apres,
                               const std::vector<std::string>& cles_rubriques,
                               const std::array<RubriqueComparable, 15>& rubriques_catalogue,
                               const std::vector<LigneVariance>& detail,
                               const std::map<std::string, TotalVariance>& totaux) {
  // Returns a pointer into the caller's catalogue, or nullptr for an unknown key, which each user
  // of the result has to skip.
  auto rubrique = [&](const std::string& cle) -> const RubriqueComparable* {
    for (auto& r : rubriques_catalogue)
      if (r.cle == cle) return &r;
    return nullptr;
  };
  const std::string la = libelle_periode_variance(period_avant), lb = libelle_periode_variance(period_apres);
  Document doc;
  // A4 on its side; the 10 mm margins leave 277 mm for the tables.
  doc.largeur_mm = 297.0;
  doc.hauteur_mm = 210.0;
  doc.marges(10.0);
  doc.titre = "Contrôle de variation";
  doc.ajouter(Paragraphe{"<b>" + echapper(organisation_nom) + "</b>\nCONTRÔLE DE VARIATION",
                         {14.0, 17.0, NAVY, Alignement::centre, false}});
  doc.ajouter(Paragraphe{echapper("Période A (référence) : " + la + " — Période B (comparée) : " + lb),
                         {10.0, 12.0, TEAL, Alignement::centre, false}});
  doc.ajouter(Espace{5.0});
  doc.ajouter(Paragraphe{"<b>Résumé</b>", {9.0, 11.0}});

  Tableau resume;
  resume.largeurs_mm = {70, 45, 45, 55, 30};
  resume.grille = true;
  resume.epaisseur_grille_pt = 0.4;
  resume.marge_haut_pt = resume.marge_bas_pt = 3.0;
  resume.lignes.push_back(
      entete({"Rubrique", "Période A", "Période B", "Écart (valeur absolue)", "Écart (%)"}, 8, 1));
  resume.lignes_entete = 1;
  for (auto& cle : cles_rubriques) {
    const auto* r = rubrique(cle);
    if (!r) continue;
    const auto it = totaux.find(cle);
    // An item without totals still gets its row, filled from a default TotalVariance.
    const TotalVariance t = it == totaux.end() ? TotalVariance{} : it->second;
    LigneTableau l;
    cellule(l.cellules, r->libelle, 8);
    if (r->numerique) {
      for (auto v : {t.avant, t.apres, t.ecart_abs}) cellule(l.cellules, fmt(v), 8, true);
      cellule(l.cellules, pourcentage_signe(t.ecart_pct), 8, true);
    } else {
      // Amounts make no sense for a text item, so the number of changes goes under the absolute
      // difference and the other columns get dashes, keeping five cells in the row.
      cellule(l.cellules, "—", 8, true);
      cellule(l.cellules, "—", 8, true);
      cellule(l.cellules, std::to_string(t.nb_changements) + " changement(s)", 8, true);
      cellule(l.cellules, "—", 8, true);
    }
    resume.lignes.push_back(std::move(l));
  }
  doc.ajouter(std::move(resume));
  doc.ajouter(Espace{6.0});
  doc.ajouter(Paragraphe{"<b>Détail par employé</b>", {9.0, 11.0}});

  Tableau t;
  // Widths and titles grow together from here on, one width for each title.
  t.largeurs_mm = {18, 42, 28};
  std::vector<std::string> titres{"Matricule", "Employé", "Situation"};
  for (auto& cle : cles_rubriques) {
    const auto* r = rubrique(cle);
    if (!r) continue;
    const std::string lib(r->libelle);
    if (r->numerique) {
      titres.insert(titres.end(), {lib + " (A)", lib + " (B)", "Écart"});
      t.largeurs_mm.insert(t.largeurs_mm.end(), {26, 26, 22});
    } else {
      titres.push_back(lib);
      t.largeurs_mm.push_back(30);
    }
  }
  // Five items already need more than the page's width: the columns keep their
  // proportions and shrink to fit between the margins.
  double total = 0;
  for (auto w : t.largeurs_mm) total += w;
  const double utile = doc.largeur_mm - doc.marge_gauche_mm - doc.marge_droite_mm;
  // Five numeric items need 88 + 5 * 74 = 458 mm, so widths are multiplied by 277 / 458, about
  // 0.6, and the 42 mm name column drops to some 25 mm. A narrower table is not stretched.
  if (total > utile)
    for (auto& w : t.largeurs_mm) w *= utile / total;
  t.grille = true;
  t.epaisseur_grille_pt = 0.4;
  t.marge_haut_pt = t.marge_bas_pt = 2.0;
  t.marge_gauche_pt = t.marge_droite_pt = 2.0;
  t.centrer_verticalement = true;
  t.lignes.push_back(entete(titres, 7, -1));
  t.lignes_entete = 1;
  if (detail.empty()) {
    LigneTableau l;
    cellule(l.cellules, "Aucun employé présent sur au moins une des 2 périodes.", 7);
    // Pads the message row with empty cells up to the number of titles.
    for (std::size_t k = 1; k < titres.size(); ++k) l.cellules.push_back(Cellule{});
    t.lignes.push_back(std::move(l));
  }
  std::vector<const RubriqueComparable*> rubriques;
  // Unknown keys are kept as null pointers so that index k still matches v.valeurs[k]; dropping
  // them here would shift the values that follow.
  for (auto& cle : cles_rubriques) rubriques.push_back(rubrique(cle));
  // Runs on several threads at once: it only reads the shared vectors and writes to nothing but
  // the row it is given.
  auto ligne = [&](const LigneVariance& v, LigneTableau& l) {
    l.cellules.reserve(titres.size());
    cellule(l.cellules, v.matricule, 7);
    cellule(l.cellules, v.nom, 7);
    cellule(l.cellules, v.presence.empty() ? "—" : v.presence, 7);
    for (std::size_t k = 0; k < rubriques.size(); ++k) {
      const auto* r = rubriques[k];
      if (!r) continue;
      // Each employee must have one value per requested key, in the order of cles_rubriques,
      // unknown keys included.
      const ValeurVariance& x = v.valeurs[k];
      if (r->numerique) {
        for (auto y : {x.avant, x.apres, x.ecart}) cellule(l.cellules, fmt(y), 7, true);
      } else {
        // Only the second period's value is shown; the orange background marks a change.
        cellule(l.cellules, x.valeur && !x.valeur->empty() ? std::string_view(*x.valeur) : "—", 7, false,
                false, std::nullopt, x.change ? std::optional<Couleur>(ORANGE) : std::nullopt);
      }
    }
  };
  // Ten thousand employees make some 160 000 cells, each a few allocations and first writes into
  // fresh memory: the rows are built on the machine's cores, a batch at a time.
  constexpr std::size_t LIGNES_PAR_LOT = 256;
  const std::size_t premiere = t.lignes.size();
  // All rows exist before the threads start, because growing the vector while they write would
  // move rows under them. Each employee has a slot of its own after the rows already present, so
  // no lock is needed and the order of detail is kept.
  t.lignes.resize(premiere + detail.size());
  // The division rounds up so that a partial batch counts: 600 employees make 855 / 256 = 3
  // batches, the last covering 512 to 599. With no employees there are none.
  en_parallele((detail.size() + LIGNES_PAR_LOT - 1) / LIGNES_PAR_LOT, 4, [&](std::size_t lot) {
    const std::size_t fin = std::min(detail.size(), (lot + 1) * LIGNES_PAR_LOT);
    for (std::size_t i = lot * LIGNES_PAR_LOT; i < fin; ++i) ligne(detail[i], t.lignes[premiere + i]);
  });
  // Moved only now that the rows are filled, since the batches write into t.
  doc.ajouter(std::move(t));
  doc.ajouter(Espace{4.0});
  doc.ajouter(Paragraphe{
      echapper(
          "Les écarts sont exprimés en valeur absolue pour le détail par employé (en valeur absolue ET en "
          "pourcentage pour le résumé). Les rubriques non numériques (statut, département...) n'affichent "
          "qu'une "
          "seule colonne (valeur de la période B), mise en évidence en orange lorsqu'elle diffère de la "
          "période A "
          "pour l'employé concerné — aucune colonne d'écart n'est calculée pour ces rubriques. Une valeur "
          "non "
          "historisée avant le 14/07/2026 se rabat sur la fiche employé actuelle."),
      {7.5, 9.0, GRIS}});
  return rendre(doc);
}

}  // namespace solvenar
