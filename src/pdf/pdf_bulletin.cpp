/*
 * Produces the texts, file name and vector pictograms of a payslip; page layout is left to the
 * caller. The functions keep no state between calls, so they can be called in any order. Period
 * texts take their month and year from the period's end date. Each pictogram starts from the
 * coloured disc made by `disque` and then appends shapes, and the ring chart closes with its white
 * centre: the order of the appended shapes matters, because later ones cover earlier ones.
 */
#include "pdf/pdf_bulletin.h"

#include <fmt/format.h>

#include <chrono>

#include "core/commun/texte.h"

namespace solvenar::pdf::bulletin {

namespace {
constexpr double HEURES_MENSUELLES_STANDARD = 173.33333333333334;
}  // namespace

Mesures mesures(double echelle) {
  // The floors are given in the order fs, sp, pad, dim. At scale 0.55 a 9 pt font would be 4.95 pt
  // and is held at 5.5.
  return Mesures{echelle, Planchers{5.5, 0.8, 1.0, 2.0}};
}

std::string sous_titre(Date fin) {
  // The month must be 1 to 12, since it indexes MOIS_FR less one. Capitals come first because the
  // vowel list below holds capitals only.
  auto mois = majuscules(fmt::format("{} {}", MOIS_FR[static_cast<unsigned>(fin.month()) - 1],
                                     static_cast<int>(fin.year())));
  // Testing one byte is enough: all twelve names start with an ASCII letter. AVRIL, AOÛT and
  // OCTOBRE take the elided form.
  bool voyelle = std::string_view("AEIOUY").find(mois.front()) != std::string_view::npos;
  return (voyelle ? "MOIS D'" : "MOIS DE ") + mois;
}

std::string titre_metadonnees(std::string_view prenom_nom, Date fin) {
  return fmt::format("Bulletin de paie - {} - {:02d}-{:04d}", prenom_nom, static_cast<unsigned>(fin.month()),
                     static_cast<int>(fin.year()));
}

std::string nom_fichier(std::string_view matricule, Date fin) {
  std::string reduit;
  bool dans_une_suite = false;
  for (char ch : matricule) {
    // Where char is signed, the bytes of accented letters are negative; without this cast they
    // would pass for control characters and be replaced.
    auto c = static_cast<unsigned char>(ch);
    bool interdit = c < 0x20 || c == 0x7f || std::string_view("\\/:*?\"<>|").find(ch) != std::string_view::npos;
    // Only the first character of a forbidden run writes "_": "A/:B" becomes "A_B".
    if (interdit && !dans_une_suite) reduit += '_';
    if (!interdit) reduit += ch;
    dans_une_suite = interdit;
  }
  return fmt::format("Bulletin_{}_{:02d}-{:04d}.pdf", reduit, static_cast<unsigned>(fin.month()),
                     static_cast<int>(fin.year()));
}

std::string heures_travaillees(double jours_travailles, Date debut, Date fin) {
  // Both end dates count, hence the + 1: 1 to 30 June is 29 + 1 = 30 days.
  auto jours = (std::chrono::sys_days(fin) - std::chrono::sys_days(debut)).count() + 1;
  // A period that ends before it starts gives 0 hours instead of a division by zero or a negative
  // result. 15 days worked out of 30 give 86.67 h.
  double heures = jours <= 0 ? 0.0 : HEURES_MENSUELLES_STANDARD * jours_travailles / static_cast<double>(jours);
  return fmt::format("{:.2f} h", heures);
}

std::string libelle_sexe(std::string_view sexe) {
  return sexe == "F" ? "Femme" : sexe == "M" ? "Homme" : "-";
}

std::optional<double> convertir(double montant, const Conversion& c) {
  // Any direction other than "division", an empty one included, multiplies. An amount of 1000 at a
  // rate of 500 gives 2 when divided.
  if (c.sens_taux == "division") {
    if (c.taux == 0.0) return std::nullopt;
    return montant / c.taux;
  }
  return montant * c.taux;
}

std::string texte_conversions(double brut, double net, const std::vector<Conversion>& conversions) {
  std::string r;
  for (const auto& c : conversions) {
    auto b = convertir(brut, c), n = convertir(net, c);
    if (!b || !n) continue;
    auto code = echapper(c.code);
    // The bar depends on the text already written, not on the position, so a skipped first
    // conversion leaves no leading bar.
    if (!r.empty()) r += " \u00a0\u00a0|\u00a0\u00a0 ";
    // `fmt::format` is the library's, while `pdf::fmt` is the amount formatter, which prints whole
    // units.
    r += fmt::format("<b>{0}</b> — Salaire brut : {1} {0} · Net à payer : {2} {0}", code, pdf::fmt(*b), pdf::fmt(*n));
  }
  return r;
}

namespace {

Dessin disque(const Couleur& fond, double d) {
  Dessin r{d, d, {}};
  r.formes.push_back(Disque{d / 2, d / 2, d / 2, fond, std::nullopt});
  return r;
}

// The first character of a text, whole (a multi-byte letter is not cut).
std::string premier_caractere(std::string_view texte) {
  if (texte.empty()) return "";
  auto c = static_cast<unsigned char>(texte.front());
  // The lead byte tells the UTF-8 length: "É" starts with 0xC3, whose top three bits are 110, so 2
  // bytes. A byte that cannot lead a character counts as 1.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  return std::string(texte.substr(0, std::min(n, texte.size())));
}

}  // namespace

Dessin icone_cercle(const Couleur& fond, std::string_view glyphe, double d) {
  auto r = disque(fond, d);
  r.formes.push_back(Glyphe{std::string(glyphe), d / 2, d / 2 + 0.15 * d, 0.42 * d, true, BLANC});
  return r;
}

Dessin avatar_initiales(std::string_view nom, double d) {
  // The capital is made last, from the whole letter, so a two-byte "é" reaches `majuscules` uncut.
  auto initiale = majuscules(premier_caractere(rogner_unicode(nom)));
  auto r = disque(NAVY, d);
  r.formes.push_back(Glyphe{initiale.empty() ? "?" : initiale, d / 2, d / 2 + 0.16 * d, 0.42 * d, true, BLANC});
  return r;
}

Dessin icone_pieces(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double rp = 0.16 * d, c = d / 2;
  // y grows downwards here: "+0.5 r" above the centre is c - 0.5 r.
  for (auto [dx, dy] : {std::pair{-0.55 * rp, 0.5 * rp}, std::pair{0.4 * rp, -0.4 * rp}}) {
    // For d = 100 the centres are (41.2, 42) and (56.4, 56.4) with radius 16, so the coins
    // overlap; the outline in the disc's colour keeps them apart.
    r.formes.push_back(Disque{c + dx, c - dy, rp, BLANC, Trait{fond, 0.03 * d}});
  }
  return r;
}

Dessin icone_recu(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double l = 0.42 * d, h = 0.58 * d, x = (d - l) / 2, y = (d - h) / 2;
  r.formes.push_back(Rectangle{x, y, l, h, 0, BLANC, std::nullopt});
  for (double part : {0.74, 0.50, 0.26}) {
    // `part` is measured up from the receipt's lower edge, so 0.74 gives the top line.
    double yl = y + h - part * h;
    r.formes.push_back(Segment{x + 0.15 * l, yl, x + 0.85 * l, yl, Trait{fond, 0.035 * d}});
  }
  return r;
}

Dessin icone_main_pieces(const Couleur& fond, double d) {
  auto r = disque(fond, d);
  double c = d / 2, l = 0.52 * d, h = 0.2 * d;
  // Placed from its lower edge: for d = 100 it spans y 54 to 74. The coin added next reaches down
  // to 57 and covers its top.
  r.formes.push_back(Rectangle{c - l / 2, c + 0.24 * d - h, l, h, h / 2, BLANC, std::nullopt});
  double rp = 0.17 * d, cy = c - 0.1 * d;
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
  // With no parts, or only zeros, this avoids dividing by zero: the wedges have no extent and the
  // white disc remains.
  if (total == 0.0) total = 1.0;
  double debut = 0.0;
  for (const auto& p : parts) {
    double etendue = 360.0 * p.valeur / total;
    r.formes.push_back(Secteur{d / 2, d / 2, d / 2, debut, etendue, p.couleur, Trait{BLANC, 1.0}});
    // Each wedge starts where the previous one ended: values 1 and 3 give 0 to 90 degrees, then 90
    // to 360.
    debut += etendue;
  }
  r.formes.push_back(Disque{d / 2, d / 2, ratio * d / 2, BLANC, std::nullopt});
  return r;
}

}  // namespace solvenar::pdf::bulletin
