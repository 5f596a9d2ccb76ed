// The payslip's pictograms, drawn as vectors: discs with white shapes, the initial's avatar, the
// ring chart.
#include "core/commun/texte.h"
#include "payroll/pdf_bulletin.h"

namespace solvenar::pdf::bulletin {

namespace {

// The canvas is a square of side d that the disc fills edge to edge; this shape goes in first so
// that the ones pushed later lie on top of it.
Dessin disque(const Couleur& fond, double d) {
  Dessin r{d, d, {}};
  r.formes.push_back(Disque{d / 2, d / 2, d / 2, fond, std::nullopt});
  return r;
}

}  // namespace

Dessin icone_cercle(const Couleur& fond, std::string_view glyphe, double d) {
  auto r = disque(fond, d);
  // With y growing downwards, the glyph is anchored below the centre: d = 20 gives y = 13 for a
  // size of 8.4.
  r.formes.push_back(Glyphe{std::string(glyphe), d / 2, d / 2 + 0.15 * d, 0.42 * d, true, BLANC});
  return r;
}

Dessin avatar_initiales(std::string_view nom, double d) {
  // Trimmed before being cut to one character, so a leading blank can't become the initial; when
  // nothing is left, "?" is drawn instead.
  auto initiale = majuscules(tronquer_caracteres(rogner_unicode(nom), 1));
  auto r = disque(NAVY, d);
  r.formes.push_back(
      Glyphe{initiale.empty() ? "?" : initiale, d / 2, d / 2 + 0.16 * d, 0.42 * d, true, BLANC});
  return r;
}

Dessin icone_pieces(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double rp = 0.16 * d, c = d / 2;
  // y grows downwards here: "+0.5 r" above the centre is c - 0.5 r.
  for (auto [dx, dy] : {std::pair{-0.55 * rp, 0.5 * rp}, std::pair{0.4 * rp, -0.4 * rp}}) {
    // The centres are about 1.3 rp apart, so the coins overlap; the outline in the background
    // colour keeps them distinct.
    r.formes.push_back(Disque{c + dx, c - dy, rp, BLANC, Trait{fond, 0.03 * d}});
  }
  return r;
}

Dessin icone_recu(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double l = 0.42 * d, h = 0.58 * d, x = (d - l) / 2, y = (d - h) / 2;
  r.formes.push_back(Rectangle{x, y, l, h, 0, BLANC, std::nullopt});
  for (double part : {0.74, 0.50, 0.26}) {
    // part is a height above the receipt's lower edge: d = 100 gives y = 21 and h = 58, so 0.74
    // puts the line at 79 - 42.92 = 36.08.
    double yl = y + h - part * h;
    r.formes.push_back(Segment{x + 0.15 * l, yl, x + 0.85 * l, yl, Trait{fond, 0.035 * d}});
  }
  return r;
}

Dessin icone_main_pieces(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double c = d / 2, l = 0.52 * d, h = 0.2 * d;
  r.formes.push_back(Rectangle{c - l / 2, c + 0.24 * d - h, l, h, h / 2, BLANC, std::nullopt});
  double rp = 0.17 * d, cy = c - 0.1 * d;
  // The coin reaches 0.03 d into the bar below, hence the outline.
  r.formes.push_back(Disque{c, cy, rp, BLANC, Trait{fond, 0.035 * d}});
  r.formes.push_back(Segment{c - 0.4 * rp, cy, c + 0.4 * rp, cy, Trait{fond, 0.03 * d}});
  return r;
}

Dessin icone_batiment(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double l = 0.46 * d, h = 0.6 * d, x = (d - l) / 2, y = (d - h) / 2;
  r.formes.push_back(Rectangle{x, y, l, h, 0, BLANC, std::nullopt});
  double lf = 0.28 * l, hf = 0.14 * h;
  for (double px : {0.16, 0.72}) {
    for (double py : {0.65, 0.37, 0.09}) {
      // Measured from the lower left corner: the window's top is at y + h - (py * h + hf).
      r.formes.push_back(Rectangle{x + px * l, y + h - py * h - hf, lf, hf, 0, fond, std::nullopt});
    }
  }
  return r;
}

Dessin donut(const std::vector<PartDonut>& parts, double d, double ratio) {
  Dessin r{d, d, {}};
  double total = 0.0;
  for (const auto& p : parts) total += p.valeur;
  // An empty or all-zero list would otherwise divide by zero; sectors then span 0 degrees.
  if (total == 0.0) total = 1.0;
  double debut = 0.0;
  for (const auto& p : parts) {
    // Values 30 and 10 give 270 and 90 degrees, the second starting where the first ends.
    double etendue = 360.0 * p.valeur / total;
    r.formes.push_back(Secteur{d / 2, d / 2, d / 2, debut, etendue, p.couleur, Trait{BLANC, 1.0}});
    debut += etendue;
  }
  // Pushed last to cover the sectors' middle; ratio is the hole's share of the outer diameter.
  r.formes.push_back(Disque{d / 2, d / 2, ratio * d / 2, BLANC, std::nullopt});
  return r;
}

}  // namespace solvenar::pdf::bulletin
