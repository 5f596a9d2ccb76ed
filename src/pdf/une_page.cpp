/*
 * Supplies the scaled measures, styles, cells and header of the one-page documents, and the loops
 * that shrink a document until it fits. A caller's builder receives a scale, derives its measures
 * from it, starts from `squelette_une_page` and adds its content; `ajuster_une_page` calls that
 * builder again at the next scale while the result is too long. One loop counts the pages of
 * finished files, the other tests documents before drawing them.
 */
#include "pdf/une_page.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/arrondis.h"
#include "core/chiffre.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/noyau_records.h"

namespace solvenar::pdf {

double Mesures::fs(double base) const {
  // At small scales a font and its leading can meet at the floor: bases 8 and 9.5 at 0.6 give 4.8
  // and 5.7, both raised to 6.
  return std::max(planchers.fs_pt, base * echelle);
}

double Mesures::sp(double base_mm) const {
  return std::max(planchers.sp_mm, base_mm * echelle);
}

double Mesures::pad(double base) const {
  // Rounded before the floor is applied: 1 at scale 0.42 rounds to 0 and is raised to 1.
  return std::max(planchers.pad_pt, r0(base * echelle));
}

double Mesures::dim(double base_mm) const {
  return std::max(planchers.dim_mm, base_mm * echelle);
}

StylesUnePage styles_une_page(const Mesures& m) {
  StylesUnePage s;
  s.titre = {m.fs(15), m.fs(18), NAVY, Alignement::centre, true};
  s.petit = {m.fs(8), m.fs(9.5), GRIS, Alignement::gauche, false};
  s.normal = {m.fs(9), m.fs(12), NOIR, Alignement::gauche, false};
  return s;
}

StyleParagraphe style_cellule(double taille_pt, Alignement a, bool gras, Couleur c) {
  return {taille_pt, taille_pt * 1.2, c, a, gras};
}

std::string ou_tiret(const std::string& v) {
  return v.empty() ? std::string("-") : v;
}
std::string ou_tiret(const std::optional<std::string>& v) {
  return v ? ou_tiret(*v) : std::string("-");
}
std::string ou_tiret(const TexteChiffre& v) {
  return ou_tiret(v.texte());
}

Cellule cellule(std::string markup, const StyleParagraphe& style) {
  Cellule c;
  c.contenu = Paragraphe{std::move(markup), style};
  return c;
}

Cellule cellule_logo(const std::variant<std::string, std::filesystem::path>& logo, double cote_mm) {
  Cellule c;
  // A string here holds the image's bytes, never a path.
  if (const auto* octets = std::get_if<std::string>(&logo)) {
    if (!octets->empty()) c.contenu = Image{*octets, cote_mm};
  } else {
    const auto& chemin = std::get<std::filesystem::path>(logo);
    std::error_code ec;
    // The error-code form does not throw, so a file that cannot be examined gives an empty cell
    // and the document is still produced.
    if (!chemin.empty() && std::filesystem::is_regular_file(chemin, ec)) c.contenu = Image{chemin, cote_mm};
  }
  return c;
}

Document squelette_une_page(const Mesures& m, const EnteteUnePage& e) {
  Document d;
  d.marges(m.mm(15));
  d.titre = e.titre_metadonnees;
  auto st = styles_une_page(m);

  Cellule logo = cellule_logo(e.logo, m.mm(e.cote_logo_mm));
  // Capitals are made before escaping; the other way round, an entity such as "&amp;" would become
  // "&AMP;".
  std::string titre =
      "<b>" + echapper(e.organisation_nom) + "</b>\n" + echapper(majuscules(e.titre_document));
  if (!e.numero.empty()) titre += " — " + echapper(e.numero);
  // These lines are added as markup, so the caller escapes their data.
  for (const auto& l : e.lignes_titre) titre += "\n" + l;

  Tableau entete;
  entete.largeurs_mm = e.largeurs_entete;
  entete.centrer_verticalement = true;
  entete.marge_gauche_pt = entete.marge_droite_pt = 0;
  entete.lignes.push_back(
      {{logo, cellule(titre, e.style_titre.value_or(st.titre)), e.troisieme_cellule.value_or(Cellule{})}});
  d.ajouter(std::move(entete));

  if (e.organisation && e.organisation->adresse && !e.organisation->adresse->empty()) {
    d.ajouter(Paragraphe{echapper(*e.organisation->adresse), st.petit});
  }
  return d;
}

int _compte_pages(std::string_view pdf) {
  try {
    return compter_pages(pdf);
  } catch (const std::exception&) {
    return 1;
  }
}

std::string ajuster_une_page(const std::function<std::string(double)>& construire,
                             std::span<const double> echelles, const CompteurPages& compter) {
  std::string essai;
  // Scales must run from largest to smallest, since the first that fits wins. An empty list
  // returns an empty text.
  for (double e : echelles) {
    essai = construire(e);  // a full rebuild: nothing is kept between attempts
    if (compter(essai) <= 1) break;
  }
  return essai;
}

std::string ajuster_une_page(const std::function<Document(double)>& document,
                             std::span<const double> echelles) {
  // Needed before `back()`, which requires at least one scale.
  if (echelles.empty()) return {};
  // The last scale is left out of the test and rendered below whatever its page count: with seven
  // scales, at most six are tried here.
  for (std::size_t i = 0; i + 1 < echelles.size(); ++i) {
    if (auto pdf = rendre_si_tient(document(echelles[i]), 1)) return std::move(*pdf);
  }
  return rendre(document(echelles.back()));
}

std::string fmt(double montant) {
  return entier_groupe(montant);
}

std::string fmt(std::string_view texte) {
  // Text that reads as a number is formatted like an amount, through the overload for doubles;
  // other text is returned as it came.
  if (auto v = lire_reel(texte)) return fmt(*v);
  return std::string(texte);
}

}  // namespace solvenar::pdf
