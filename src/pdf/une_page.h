// The one-page recipe shared by the single-page documents (settlement receipt, mission and
// purchase papers, the payslip with steps of its own): the whole document is built at a scale,
// its pages counted, and built again smaller until it fits on one A4 page.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf/mise_en_page.h"

namespace solvenar {
struct Organisation;
class TexteChiffre;
}  // namespace solvenar

namespace solvenar::pdf {

inline constexpr std::array<double, 7> ECHELLES_UNE_PAGE{1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.42};

// Palette of the documents.
inline const Couleur NAVY = Couleur::hex("#0b3d5c");
inline const Couleur TEAL = Couleur::hex("#0f8b8d");
inline const Couleur AMBER = Couleur::hex("#d98c0f");
inline const Couleur LIGHTGREY = Couleur::hex("#f2f2f2");
inline const Couleur SLATE = Couleur::hex("#5b7a89");
inline const Couleur SLATE_LIGHT = Couleur::hex("#eef2f4");
inline const Couleur FOND_TOTAL = Couleur::hex("#e8f4f4");

// The floors under which a scaled measure never goes.
struct Planchers {
  double fs_pt = 6.0;
  double sp_mm = 1.5;
  double pad_pt = 1.0;
  double dim_mm = 0.0;
};

// The measures of one attempt.
struct Mesures {
  double echelle = 1.0;
  Planchers planchers{};

  double fs(double base_pt) const;   // font sizes and leadings
  double sp(double base_mm) const;   // vertical spaces
  double pad(double base_pt) const;  // cell paddings: rounded, halves to the even neighbour
  double mm(double base_mm) const { return base_mm * echelle; }  // margins, logo, images
  double dim(double base_mm) const;                              // drawing sizes (discs, photos, pictograms)
};

struct StylesUnePage {
  StyleParagraphe titre, petit, normal;
};
StylesUnePage styles_une_page(const Mesures& m);

// What the header of every one-page document shows.
struct EnteteUnePage {
  std::string organisation_nom;
  // Logo bytes (empty: none) or the path of an image file (missing: none).
  std::variant<std::string, std::filesystem::path> logo;
  const Organisation* organisation = nullptr;  // only its address is read
  std::string titre_metadonnees;               // "Solde de tout compte - Awa Traoré"
  std::string titre_document;                  // printed in capitals under the name
  std::string numero;                          // after the capitals and " — ", as typed; empty: none
  std::vector<std::string> lignes_titre;       // further markup lines of the title cell
  std::optional<Cellule> troisieme_cellule;
  std::optional<StyleParagraphe> style_titre;        // the recipe's title style when none
  std::vector<double> largeurs_entete{30, 120, 30};  // logo, title, right cell (mm)
  double cote_logo_mm = 25;                          // before the scale
};

// A4 page, margins, metadata title, header table and address line, at the attempt's scale.
Document squelette_une_page(const Mesures& m, const EnteteUnePage& e);

// Pages of a produced document; 1 when the reader fails, so that the attempt in hand is kept.
int _compte_pages(std::string_view pdf);

using CompteurPages = std::function<int(std::string_view)>;

// The fit loop: the first attempt with one page or less, else the last attempt unchanged.
std::string ajuster_une_page(const std::function<std::string(double echelle)>& construire,
                             std::span<const double> echelles = ECHELLES_UNE_PAGE,
                             const CompteurPages& compter = _compte_pages);

// The same loop over documents, their pages counted from the layout before anything is drawn:
// only the attempt kept becomes a file.
std::string ajuster_une_page(const std::function<Document(double echelle)>& document,
                             std::span<const double> echelles = ECHELLES_UNE_PAGE);

// Amount text of the documents: whole units (halves to the even neighbour), groups of three
// digits separated by a blank, a leading minus sign, no currency. Not a number: its text.
std::string fmt(double montant);
std::string fmt(std::string_view texte);

// A value as printed, or "-" when it is missing or empty.
std::string ou_tiret(const std::string& v);
std::string ou_tiret(const std::optional<std::string>& v);
std::string ou_tiret(const TexteChiffre& v);

// Table helpers of the documents.
Cellule cellule(std::string markup, const StyleParagraphe& style);
// The logo in a square of `cote_mm`: bytes, or a file that exists; else an empty cell.
Cellule cellule_logo(const std::variant<std::string, std::filesystem::path>& logo, double cote_mm);
StyleParagraphe style_cellule(double taille_pt, Alignement a = Alignement::gauche, bool gras = false,
                              Couleur c = NOIR);

}  // namespace solvenar::pdf
