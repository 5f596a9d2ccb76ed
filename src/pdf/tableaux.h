// Tables the multi-page documents share: the header row (logo, title, empty cell), the identity
// table with its grey label columns, the amount table with its head row repeated and its TOTAL
// row, and the statements' text styles.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pdf/une_page.h"

namespace solvenar::pdf {

using Logo = std::variant<std::string, std::filesystem::path>;

// Title 14/17 navy centred, small 8/9.5 grey, normal 9/12 (the statements').
StylesUnePage styles_releves();

// One row of three cells: the logo in `cote_logo_mm`, the title markup, an empty cell.
Tableau entete_releve(const Logo& logo, double cote_logo_mm, std::vector<double> largeurs,
                      std::string titre_markup, const StyleParagraphe& style_titre);

// Rows of (label, value, label, value, ...): labels bold on #f2f2f2, plain texts.
Tableau tableau_identite(std::vector<double> largeurs, const std::vector<std::vector<std::string>>& lignes,
                         double taille_pt, bool libelles_gras = false);

struct ColonneMontants {
  std::string entete;  // "\n" between its two lines
  Alignement alignement = Alignement::droite;
};
// Head row repeated on each page (white bold on teal), the rows as given, then
// `ligne_total` in bold on #e8f4f4.
struct TableMontants {
  std::vector<double> largeurs;
  std::vector<ColonneMontants> colonnes;
  std::vector<std::vector<std::string>> lignes;  // texts (amounts already formatted)
  std::vector<std::string> ligne_total;
  double taille_pt = 8;
  double marge_pt = 3;
  std::optional<double> marge_cote_pt;
  double grille_pt = 0.5;
  bool centrer_verticalement = false;
  bool entetes_comme_colonnes = false;  // headings aligned as their column, else centred
};
Tableau tableau_montants(const TableMontants& t);

}  // namespace solvenar::pdf
