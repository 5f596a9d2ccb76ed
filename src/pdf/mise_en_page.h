// The PDF layer: a document is a list of blocks (paragraphs, spaces, tables, images) flowed from
// the top of an A4 page down, onto further pages when needed. Measures are millimetres for page
// geometry, spaces and widths, points for fonts, leadings, cell paddings and lines. Text is pango
// markup in Liberation Sans (Helvetica's metrics), embedded in the file. Every PDF of the system
// goes through here; nothing in this header depends on the drawing libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/commun/texte.h"

namespace solvenar::pdf {

struct Couleur {
  double r = 0.0, g = 0.0, b = 0.0;
  // "#0b3d5c" or "0b3d5c"; anything else is a programming error and throws.
  static Couleur hex(std::string_view texte);
};

inline const Couleur NOIR{0.0, 0.0, 0.0};
inline const Couleur BLANC{1.0, 1.0, 1.0};
inline const Couleur GRIS{0.5, 0.5, 0.5};
inline const Couleur GRILLE{0.8, 0.8, 0.8};  // #cccccc, the grid of every table

enum class Alignement { gauche, centre, droite };

struct StyleParagraphe {
  double taille_pt = 9.0;
  double interligne_pt = 12.0;  // baseline to baseline
  Couleur couleur = NOIR;
  Alignement alignement = Alignement::gauche;
  bool gras = false;
};

// Markup: <b>, <i>, <span foreground="...">; a line break is "\n". Record texts go through
// `echapper` before they enter markup, so that "&", "<" and ">" print as typed.
struct Paragraphe {
  std::string markup;
  StyleParagraphe style;
};

inline std::string echapper(std::string_view texte) { return echapper_html(texte); }

struct Espace {
  double mm = 0.0;
};

// An image fitted into a square of `cote_mm` (aspect kept, centred). Bytes of a PNG/JPEG/GIF/BMP
// image or the path of such a file; bytes that do not decode, or a file that cannot be read,
// throw at rendering.
struct Image {
  std::variant<std::string, std::filesystem::path> source;
  double cote_mm = 25.0;
  bool circulaire = false;  // clipped to the circle inscribed in the square (a portrait)
  // A box of `cote_mm` wide by this height instead of the square (a signature's 28 x 12 mm).
  std::optional<double> hauteur_mm{};
  double hauteur() const { return hauteur_mm.value_or(cote_mm); }
};

// Vector shapes in a box of `largeur_pt` x `hauteur_pt` (pictograms, discs, ring charts).
// Coordinates are points from the box's top left corner, y downwards; angles are degrees
// clockwise from twelve o'clock.
struct Trait {
  Couleur couleur = NOIR;
  double epaisseur_pt = 0.5;
};
struct Disque {
  double cx = 0, cy = 0, rayon = 0;
  std::optional<Couleur> fond;
  std::optional<Trait> contour;
};
struct Rectangle {
  double x = 0, y = 0, largeur = 0, hauteur = 0, rayon = 0;  // rayon: rounded corners
  std::optional<Couleur> fond;
  std::optional<Trait> contour;
};
struct Segment {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Trait trait;
};
struct Secteur {  // a wedge from the centre
  double cx = 0, cy = 0, rayon = 0, debut_deg = 0, etendue_deg = 0;
  Couleur fond = NOIR;
  std::optional<Trait> contour;
};
struct Glyphe {  // one line of text centred on `cx`, its baseline at `y_base`
  std::string texte;
  double cx = 0, y_base = 0, taille_pt = 9;
  bool gras = false;
  Couleur couleur = NOIR;
};
struct Portrait {  // an image fitted into the square around the circle, clipped to the circle
  double cx = 0, cy = 0, rayon = 0;
  std::string octets;  // must decode (see image_valide, core/stockage.h)
};
using Forme = std::variant<Disque, Rectangle, Segment, Secteur, Glyphe, Portrait>;
struct Dessin {
  double largeur_pt = 0, hauteur_pt = 0;
  std::vector<Forme> formes;  // painted in order
};

// Blocks stacked inside one cell (a card, a pill under a title): defined after `Bloc`.
struct Pile;

// Inner margins of one cell, each replacing the table's when given.
struct MargesCellule {
  std::optional<double> haut_pt, bas_pt, gauche_pt, droite_pt;
};

struct Cellule {
  std::variant<std::monostate, Paragraphe, Image, Dessin, std::shared_ptr<const Pile>> contenu;
  std::optional<Couleur> fond;
  std::optional<Couleur> ligne_dessus;  // a 0.5 pt rule along the top of the cell
  MargesCellule marges;
};

struct LigneTableau {
  std::vector<Cellule> cellules;
  std::optional<Couleur> fond;          // under every cell without a background of its own
  std::optional<double> marge_haut_pt;  // replaces the table's for this row
  std::optional<Couleur> regle_gauche;  // a coloured rule down the row's left edge
  std::optional<Trait> regle_dessous;   // a rule under the row, across the table
  double rayon_fond_pt = 0.0;           // rounded corners of the row's background
};

struct Tableau {
  std::vector<double> largeurs_mm;
  std::vector<LigneTableau> lignes;
  int lignes_entete = 0;  // drawn again at the top of each page the table flows onto
  double marge_haut_pt = 3.0, marge_bas_pt = 3.0, marge_gauche_pt = 6.0, marge_droite_pt = 6.0;
  bool grille = false;
  Couleur couleur_grille = GRILLE;
  double epaisseur_grille_pt = 0.5;
  bool centrer_verticalement = false;
  double epaisseur_regle_gauche_pt = 3.0;
  // A frame around the whole table (pills, badges, cards): a background under the rows, a
  // border, corners rounded with `rayon_pt` (0: square). A framed table is kept on one page.
  std::optional<Couleur> fond_cadre;
  std::optional<Couleur> bordure_cadre;
  double epaisseur_bordure_pt = 0.6;
  double rayon_pt = 0.0;
};

using Bloc = std::variant<Paragraphe, Espace, Tableau, Image, Dessin>;

// Blocks laid out top down in the width of a cell; a table in a pile is centred in that width.
struct Pile {
  std::vector<Bloc> blocs;
};
inline Cellule cellule_pile(std::vector<Bloc> blocs) {
  Cellule c;
  c.contenu = std::make_shared<const Pile>(Pile{std::move(blocs)});
  return c;
}

struct Document {
  double largeur_mm = 210.0, hauteur_mm = 297.0;  // A4 portrait
  double marge_haut_mm = 15.0, marge_bas_mm = 15.0, marge_gauche_mm = 15.0, marge_droite_mm = 15.0;
  std::string titre;  // the file's metadata title
  std::vector<Bloc> blocs;

  void marges(double mm) { marge_haut_mm = marge_bas_mm = marge_gauche_mm = marge_droite_mm = mm; }
  Document& ajouter(Bloc b) {
    blocs.push_back(std::move(b));
    return *this;
  }
};

// The complete PDF file. Throws when the Liberation fonts are missing (never another font) or an
// image does not decode. Any worker thread may call it.
std::string rendre(const Document& document);

// The same file when the document, laid out first without drawing, takes at most `pages_max`
// pages; nothing otherwise (and nothing is drawn). The pages counted are those of the file.
std::optional<std::string> rendre_si_tient(const Document& document, int pages_max);

// Pages of a PDF file read back from its bytes (poppler); throws when the bytes do not open.
int compter_pages(std::string_view pdf);

// Points in a millimetre.
inline constexpr double PT_PAR_MM = 72.0 / 25.4;

}  // namespace solvenar::pdf
