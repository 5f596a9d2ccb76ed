// Reading uploaded workbooks (the imports), over libzip and pugixml. An upload
// is untrusted: the number of entries, each part's inflated size, the rows, the
// columns, the cells and the text read are capped, and a part carrying a DTD is
// refused. Every refusal is ClasseurIllisible (its text names the row and
// column where one applies), which the imports turn into their unreadable-file
// message.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace solvenar::xlsx {

struct ClasseurIllisible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reader's memory stays a small multiple of these (the XML tree of the
// largest part dominates: about ten times its size).
struct LimitesLecture {
  std::size_t entrees = 2000;                     // entries in the archive
  std::size_t taille_partie = 16u * 1024 * 1024;  // inflated bytes of one part
  int lignes = 100000;                            // last row number of the sheet
  int colonnes = 1024;                            // width of a row (A to AMJ)
  std::size_t cellules = 2000000;                 // cells of the grid, gaps included
  std::size_t texte = 32u * 1024 * 1024;          // bytes of text, each shared string counted once
  std::size_t caracteres_cellule = 32767;         // characters of one text, as a spreadsheet holds at most
};

// A cell's text. The cells naming one shared string hold that one string, not
// a copy each: a large string named by thousands of cells costs its size once.
class TexteCellule {
 public:
  TexteCellule() = default;
  TexteCellule(std::string t) : t_(std::make_shared<const std::string>(std::move(t))) {}
  TexteCellule(const char* t) : TexteCellule(std::string(t)) {}
  const std::string& get() const { return t_ ? *t_ : vide(); }
  operator const std::string&() const { return get(); }
  bool empty() const { return get().empty(); }
  std::size_t size() const { return get().size(); }
  friend bool operator==(const TexteCellule& a, std::string_view b) { return a.get() == b; }
  friend std::ostream& operator<<(std::ostream& o, const TexteCellule& t) { return o << t.get(); }

 private:
  static const std::string& vide() {
    static const std::string v;
    return v;
  }
  std::shared_ptr<const std::string> t_;
};

struct CelluleLue {
  enum class Type { vide, texte, nombre, booleen, date, erreur };
  Type type = Type::vide;
  TexteCellule texte;  // text cells and errors ("#DIV/0!")
  double nombre = 0;   // numbers; for dates, the serial as stored
  bool booleen = false;
  // Date-styled numbers, in the workbook's own epoch (1900 or 1904).
  std::optional<Date> date;
  int secondes = 0;  // time of day of a date-time

  bool est_vide() const { return type == Type::vide; }
  // The value as text: a whole number without ".0" ("70001", "2.5"), a boolean
  // "TRUE"/"FALSE", a date as YYYY-MM-DD, a date-time "YYYY-MM-DD HH:MM:SS".
  std::string comme_texte() const;
};

struct FeuilleLue {
  std::string titre;
  // Row 1 first; rows and cells between the ones stored come back empty, so
  // lignes[r][c] is row r + 1, column c (0 = A). Each row is as long as its
  // last stored cell.
  std::vector<std::vector<CelluleLue>> lignes;
  const CelluleLue& cellule(const std::string& reference) const;  // "B3"; empty when absent
};

// The sheet that was active when the file was saved, with cached formula values.
FeuilleLue lire_feuille_active(const std::string& octets, const LimitesLecture& limites = {});

// Every entry of the archive, by name, within the same limits.
std::map<std::string, std::string> lire_parties(const std::string& octets,
                                                const LimitesLecture& limites = {});

// The cell readers the imports share. A date: none for an empty cell; the day
// of a date or date-time; otherwise the text, trimmed, read as DD/MM/YYYY, else
// as YYYY-MM-DD (day and month on one or two digits); none when neither fits.
std::optional<Date> _parse_date_import(const CelluleLue& valeur);
// A yes: the text, trimmed and in lower case, is "oui", "yes", "true", "1" or "x".
bool _oui(const CelluleLue& valeur);

// The rows of an uploaded import file, heading first: a name ending in ".csv"
// (any case) is read as UTF-8 text without its byte-order mark, separated by
// ";" or "," whichever is more frequent; any other as the active sheet of a
// workbook. Every unreadable file throws ClasseurIllisible.
std::vector<std::vector<CelluleLue>> lire_lignes_import(const std::string& nom_fichier,
                                                        const std::string& contenu,
                                                        const LimitesLecture& limites = {});

// "B3" -> row 2, column 1 (both from 0); nothing for a malformed reference.
std::optional<std::pair<int, int>> position_reference(const std::string& reference);

}  // namespace solvenar::xlsx
