// Reads a workbook back for the tests: the parts of the file as text, the cells
// of one sheet (shared strings resolved), and the few layout facts the exports
// promise (sheet title and visibility, frozen pane, column widths, row heights,
// validation lists, a cell's style).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace solvenar::test {

struct CelluleLue {
  std::string valeur;  // text, or the number as stored
  bool texte = false;  // a string cell (shared or inline), not a number nor a formula
  bool formule = false;
  int style = 0;  // index into cellXfs
};

struct ClasseurLu {
  std::map<std::string, std::string> parties;  // "xl/worksheets/sheet1.xml" -> XML
  std::string titre_feuille;                   // of the sheet read
  std::map<std::string, CelluleLue> cellules;  // "A1" -> cell of the sheet read
  std::string volet_fige;                      // topLeftCell of the frozen pane, "" when none
  std::map<int, double> largeurs;              // column (1-based) -> width as given to the writer
  std::map<int, double> hauteurs;              // row (1-based) -> height in points, when set
  std::vector<std::string> titres_feuilles;    // every sheet, in order
  bool cachee = false;                         // the sheet is hidden
  struct Validation {
    std::string cellules;  // "H3:H1000"
    std::string type;      // "list"
    bool vides_admis = false;
    std::string source;  // "Listes!$A$2:$A$3"
  };
  std::vector<Validation> validations;
  // The cellXfs entry of a style index, with its font, fill and border resolved as XML.
  std::string description_style(int style) const;
  std::optional<std::string> valeur(const std::string& ref) const;
};

// Sheet `feuille` (from 1) of the workbook; throws std::runtime_error when the
// bytes are not a readable workbook or hold no such sheet.
ClasseurLu lire_xlsx(const std::string& octets, int feuille = 1);

}  // namespace solvenar::test
