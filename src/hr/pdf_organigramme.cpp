/*
 * Draws the chart in two ways, each building a Document in memory and returning what `rendre`
 * makes of it. The list version is a landscape page with a heading, a summary line, a table of one
 * row per employee and a closing note. The visual version scales the posted pixel boxes to points
 * and adds shapes to a single drawing: background, then connectors, then boxes with their portrait
 * and texts. Both take department colours from the same palette, so an index has the same colour
 * in each.
 */
#include "hr/pdf_organigramme.h"

#include <algorithm>

#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/stockage.h"
#include "pdf/mise_en_page.h"
#include "pdf/tableaux.h"
#include "pdf/une_page.h"

namespace solvenar {

using namespace pdf;

namespace {
// Any int is valid: adding 6 after the first remainder lifts negatives, so -1 gives 5 and 7 gives
// 1. The palette is static, which keeps the returned reference valid after the call.
const Couleur& couleur_departement(int indice) {
  static const std::vector<Couleur> c = {Couleur::hex("#0b3d5c"), Couleur::hex("#1565c0"),
                                         Couleur::hex("#2e7d54"), Couleur::hex("#0f8b8d"),
                                         Couleur::hex("#6a4bab"), Couleur::hex("#b26a1f")};
  return c[static_cast<std::size_t>(((indice % 6) + 6) % 6)];
}
}  // namespace

std::string build_organigramme_pdf(const std::string& organisation_nom,
                                   const std::variant<std::string, std::filesystem::path>& logo_path,
                                   const Organisation* organisation,
                                   const std::vector<LigneOrganigrammePdf>& lignes,
                                   const ResumeOrganigrammePdf& stats) {
  Mesures m{1.0};
  auto st = styles_une_page(m);
  StyleParagraphe petit{8, 10, Couleur::hex("#666666")};
  Document d;
  d.largeur_mm = 297;
  d.hauteur_mm = 210;
  d.marges(12);
  d.titre = "Organigramme - " + organisation_nom;

  // The text carries markup, so the name is escaped before the bold tags are put around it; a name
  // holding "<" or "&" would otherwise be read as markup.
  d.ajouter(entete_releve(logo_path, 22, {28, 217, 28},
                          "<b>" + echapper(organisation_nom) + "</b>\nORGANIGRAMME",
                          StyleParagraphe{15, 18, NAVY, Alignement::centre, false}));
  if (organisation && organisation->adresse && !organisation->adresse->empty())
    d.ajouter(Paragraphe{echapper(*organisation->adresse), petit});

  d.ajouter(Espace{4});
  std::string resume = std::to_string(stats.effectif) + " employé(s) actif(s) · " +
                       std::to_string(stats.managers) + " manager(s) · " +
                       std::to_string(stats.departements) + " département(s) · " +
                       std::to_string(stats.profondeur) + " niveau(x) hiérarchique(s)";
  // Added only when someone lacks a supervisor, to explain why the chart has several tops.
  if (stats.sans_superviseur > 0)
    resume += " · " + std::to_string(stats.sans_superviseur) +
              " sans superviseur renseigné (apparaissent comme sommets distincts)";
  d.ajouter(Paragraphe{echapper(resume), petit});
  d.ajouter(Espace{4});

  Tableau t;
  // One width per heading, in the same order as the headings and the row cells below.
  t.largeurs_mm = {11, 68, 46, 36, 22, 44, 22, 15, 16};
  t.lignes_entete = 1;
  t.grille = true;
  t.couleur_grille = Couleur::hex("#d5d9e0");
  t.epaisseur_grille_pt = 0.4;
  t.centrer_verticalement = true;
  t.marge_haut_pt = t.marge_bas_pt = 2.5;
  t.marge_gauche_pt = t.marge_droite_pt = 3;
  t.epaisseur_regle_gauche_pt = 2.2;
  auto style = [](Alignement a, bool gras = false, Couleur c = NOIR) {
    return StyleParagraphe{8, 10, c, a, gras};
  };
  LigneTableau tete;
  for (const char* h : {"Niv.", "Nom et prénoms", "Fonction", "Département", "Matricule", "Manager direct",
                        "Statut", "Directs", "Encadrés"}) {
    // Wrapped in string_view because comparing two const char* would compare addresses, not text.
    bool centre = std::string_view(h) == "Niv." || std::string_view(h) == "Directs" ||
                  std::string_view(h) == "Encadrés";
    tete.cellules.push_back(
        cellule(echapper(h), style(centre ? Alignement::centre : Alignement::gauche, true, BLANC)));
  }
  tete.fond = TEAL;
  t.lignes.push_back(std::move(tete));
  // Empty function, department and manager show a dash; registration number and status are printed
  // as they are.
  auto ou_tiret = [](const std::string& v) { return v.empty() ? std::string("—") : v; };
  // Zero gives a blank cell, so only people with subordinates show figures.
  auto compte = [](int n) { return n ? std::to_string(n) : std::string(); };
  int rang = 0;
  for (auto& l : lignes) {
    std::string retrait;
    // One em space per level.
    for (int i = 0; i < l.niveau; ++i) retrait += "\u2003";
    LigneTableau r;
    r.cellules = {cellule(std::to_string(l.niveau + 1), style(Alignement::centre)),
                  cellule(retrait + "<b>" + echapper(l.nom) + "</b>", style(Alignement::gauche)),
                  cellule(echapper(ou_tiret(l.fonction)), style(Alignement::gauche)),
                  cellule(echapper(ou_tiret(l.departement)), style(Alignement::gauche)),
                  cellule(echapper(l.matricule), style(Alignement::gauche)),
                  cellule(echapper(ou_tiret(l.superviseur_nom)), style(Alignement::gauche)),
                  cellule(echapper(l.statut_libelle), style(Alignement::gauche)),
                  cellule(compte(l.directs), style(Alignement::centre)),
                  cellule(compte(l.effectif_total), style(Alignement::centre))};
    r.regle_gauche = couleur_departement(l.couleur);
    // Counts from 1 before testing, so the second, fourth and later even rows are shaded and the
    // first stays plain.
    if (++rang % 2 == 0) r.fond = LIGHTGREY;
    t.lignes.push_back(std::move(r));
  }
  d.ajouter(std::move(t));
  // With no rows the table still has its header, and this sentence follows it.
  if (lignes.empty()) d.ajouter(Paragraphe{"Aucun employé actif à afficher.", st.normal});
  d.ajouter(Espace{4});
  d.ajouter(Paragraphe{
      echapper("Structure reconstituée à partir du superviseur direct renseigné sur chaque fiche "
               "employé, à la date d'édition de ce document. « Directs » = subordonnés directs, "
               "« Encadrés » = effectif total de la branche. Les employés inactifs n'y figurent pas."),
      petit});
  return rendre(d);
}

std::string build_organigramme_visuel_pdf(
    double largeur_px, double hauteur_px, const std::vector<BoiteVisuelle>& boites,
    const std::map<std::int64_t, EmployePhoto>& employes_par_id,
    const std::function<std::optional<std::string>(const std::string&)>& photo_loader,
    const std::function<std::string(const std::string&)>& initiales_fn) {
  // Every length below is multiplied by this factor exactly once: a canvas 1000 px wide gives 750
  // pt. Page and drawing derive from the same product and must stay equal in size.
  const double k = _PX_VERS_PT;
  Document d;
  d.largeur_mm = largeur_px * k / PT_PAR_MM;
  d.hauteur_mm = hauteur_px * k / PT_PAR_MM;
  d.marges(0);
  d.titre = "Organigramme";
  Dessin dessin;
  dessin.largeur_pt = largeur_px * k;
  dessin.hauteur_pt = hauteur_px * k;
  // The layer draws from the top left, y downwards: pixels map to points by the factor alone.
  dessin.formes.push_back(Rectangle{0, 0, dessin.largeur_pt, dessin.hauteur_pt, 0, BLANC, std::nullopt});

  // Keyed by text because a box names its parent as text. The pointers refer to `boites`, which is
  // not changed here; if two boxes share an id, the later one is kept.
  std::map<std::string, const BoiteVisuelle*> par_id;
  for (auto& b : boites) par_id[std::to_string(b.id)] = &b;
  const Trait connecteur{Couleur::hex("#c3ccd8"), 1.5 * k};
  // Connectors have their own loop ahead of the boxes, so that boxes are added on top of the
  // lines.
  for (auto& b : boites) {
    if (!b.superviseur) continue;
    auto it = par_id.find(*b.superviseur);
    // A parent that was not posted, or a box naming itself, simply gets no connector.
    if (it == par_id.end() || it->second == &b) continue;
    const BoiteVisuelle& p = *it->second;
    double px = (p.x + p.w / 2) * k, pbas = (p.y + p.h) * k;
    double cx = (b.x + b.w / 2) * k, chaut = b.y * k;
    // The elbow lies halfway between the parent's bottom and the child's top. A parent at y 0 with
    // height 100 ends at 75 pt, a child at y 160 starts at 120 pt, so the horizontal part is at
    // 97.5 pt.
    double milieu = (pbas + chaut) / 2;
    dessin.formes.push_back(Segment{px, pbas, px, milieu, connecteur});
    dessin.formes.push_back(Segment{px, milieu, cx, milieu, connecteur});
    dessin.formes.push_back(Segment{cx, milieu, cx, chaut, connecteur});
  }
  for (auto& b : boites) {
    const double x = b.x * k, y = b.y * k, w = b.w * k, h = b.h * k;
    dessin.formes.push_back(Rectangle{x, y, w, h, 8 * k, BLANC, Trait{Couleur::hex("#d6dce5"), 0.75}});
    // The diameter is 32 % of the box width, capped at 44 px. A box 100 px wide gives 32 px, so a
    // radius of 12 pt; from 137.5 px on it stays at 16.5 pt.
    const double r = std::min(44.0, 0.32 * b.w) / 2 * k;
    const double cx = x + w / 2, cy = y + 8 * k + r;
    // Stays empty unless the employee is known, has a photo name, the loader returns bytes and
    // they form a valid image. Any failure falls back to the initials instead of stopping the
    // export.
    std::optional<std::string> photo;
    if (auto it = employes_par_id.find(b.id); it != employes_par_id.end() && it->second.photo)
      if (auto octets = photo_loader(*it->second.photo); octets && image_valide(*octets))
        photo = std::move(octets);
    if (photo) {
      dessin.formes.push_back(Portrait{cx, cy, r, std::move(*photo)});
    } else {
      dessin.formes.push_back(Disque{cx, cy, r, couleur_departement(b.couleur), std::nullopt});
      // The letters scale with the disc but never go below 6 pt: radius 12 gives 10.2 pt, radius 5
      // gives 6.
      dessin.formes.push_back(
          Glyphe{initiales_fn(b.nom), cx, cy + 0.35 * r, std::max(6.0, 0.85 * r), true, BLANC});
    }
    // The three texts hang from this line at fixed steps of 0, 16 and 30 px, so an empty function
    // leaves its gap and the department does not move up.
    const double ligne_nom = cy + r + 14 * k;
    dessin.formes.push_back(
        Glyphe{tronquer_caracteres(b.nom, 60), cx, ligne_nom, 11 * k, true, Couleur::hex("#12263f")});
    dessin.formes.push_back(Glyphe{tronquer_caracteres(b.fonction, 60), cx, ligne_nom + 16 * k, 9.5 * k,
                                   false, Couleur::hex("#5b6b7f")});
    if (!b.departement.empty())
      dessin.formes.push_back(Glyphe{tronquer_caracteres(b.departement, 60), cx, ligne_nom + 30 * k, 9 * k,
                                     false, Couleur::hex("#8a97a8")});
  }
  d.ajouter(std::move(dessin));
  return rendre(d);
}

}  // namespace solvenar
