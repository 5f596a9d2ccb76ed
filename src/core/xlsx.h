// Workbooks for download, over libxlsxwriter: sheets of text and number cells
// with styles, column widths and frozen panes, returned as bytes. Text is always
// written as text, never as a formula. The HR header and cell styles shared by
// the leave, timesheet and payroll exports are the two functions at the end.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace solvenar::xlsx {

// What a cell looks like; colours as 0xRRGGBB.
struct DescriptionStyle {
  bool gras = false;
  bool italique = false;
  std::optional<std::uint32_t> fond;
  std::optional<std::uint32_t> couleur_police;
  std::optional<double> taille;
  bool centre = false;  // horizontally and vertically
  bool gauche = false;  // left-aligned
  bool retour_a_la_ligne = false;
  std::optional<std::uint32_t> bordure_fine;  // thin border on all four sides, of that colour
  std::string format_nombre;                  // "0.00", "#,##0" ...; empty: general
};

// A style registered in one workbook.
struct Style {
  int indice = -1;  // -1: none
};

class Classeur;

class Feuille {
 public:
  // Rows and columns from 0.
  void texte(int ligne, int colonne, const std::string& valeur, Style style = {});
  void nombre(int ligne, int colonne, double valeur, Style style = {});
  void vide(int ligne, int colonne, Style style);  // a styled empty cell
  // The text, or for an empty one the styled empty cell (no cell without a style):
  // a reader shows the same, and the file holds less to compress.
  void texte_ou_vide(int ligne, int colonne, const std::string& valeur, Style style = {});
  void largeur(int colonne, double largeur);
  void hauteur(int ligne, double points);  // a row's height in points
  // The rows above `ligne` and the columns left of `colonne` stay in view ("D2" is (1, 3)).
  void figer(int ligne, int colonne);
  // One cell over the range, holding the text.
  void fusionner(int ligne1, int colonne1, int ligne2, int colonne2, const std::string& texte,
                 Style style = {});
  // The filter buttons over a range (its first row holds the headings).
  void filtre(int ligne1, int colonne1, int ligne2, int colonne2);
  // A formula with the value it gives, kept for readers that do not recalculate.
  void formule(int ligne, int colonne, const std::string& formule, double resultat, Style style = {});
  void cacher();
  // A drop-down on column `colonne`, rows `premiere`..`derniere`, blanks allowed.
  // With `source_plage` ("Listes!$A$2:$A$9") the values come from that range,
  // else from `valeurs`. With an error title and message a value outside the
  // list is stopped with them; without, any value is accepted silently.
  struct ValidationListe {
    int premiere = 0, derniere = 0, colonne = 0;
    std::string source_plage;
    std::vector<std::string> valeurs;
    std::string titre_erreur, message_erreur;
  };
  void validation_liste(const ValidationListe& v);

 private:
  friend class Classeur;
  Feuille(Classeur& c, void* ws) : classeur_(c), ws_(ws) {}
  Classeur& classeur_;
  void* ws_;
};

class Classeur {
 public:
  Classeur();
  // Rows written in order, each sheet's rows flushed as the next one starts and
  // texts kept inline: a third faster for large exports, which must then write
  // every sheet top to bottom.
  explicit Classeur(bool en_flux);
  ~Classeur();
  Classeur(const Classeur&) = delete;
  Classeur& operator=(const Classeur&) = delete;

  // A new sheet; the title is cut to 31 characters and the characters a sheet
  // title may not hold ([]:*?/\) become "-".
  Feuille& feuille(const std::string& titre);
  Style style(const DescriptionStyle& d);
  // Closes the workbook and returns the file's bytes; throws on failure.
  std::string octets();

 private:
  friend class Feuille;
  void* format(Style s) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The sheet title as written: cut to 31 characters (whole UTF-8 characters), forbidden ones replaced.
std::string titre_feuille(const std::string& titre);

// The HR exports' header row: solid 1A2B4C fill, white bold 10-point font, centred
// with wrapping, thin C8CDD6 border.
DescriptionStyle style_entete_rh();
// Their data cells: the same thin border.
DescriptionStyle style_cellule_rh();
// The example row of import templates: pale yellow fill, small italic ochre
// font, the same thin border.
DescriptionStyle style_exemple_rh();

// A new sheet with its header row (in `entete`, `hauteur` points high), its
// column widths, and that row frozen.
Feuille& feuille_avec_entetes(Classeur& c, const std::string& titre, const std::vector<std::string>& entetes,
                              const std::vector<double>& largeurs, Style entete, double hauteur);

inline constexpr const char* TYPE_MIME_XLSX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace solvenar::xlsx
