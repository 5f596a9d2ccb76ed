// Reading uploaded workbooks (the imports), over libzip and pugixml. An upload
// is untrusted: the number of entries, each part's inflated size and the rows
// are capped, and a part carrying a DTD is refused. Every refusal is
// ClasseurIllisible, which the imports turn into their unreadable-file message.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dates.h"

namespace solvenar::xlsx {

struct ClasseurIllisible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct LimitesLecture {
  std::size_t entrees = 2000;                     // entries in the archive
  std::size_t taille_partie = 64u * 1024 * 1024;  // inflated bytes of one part
  int lignes = 100000;                            // last row number of the sheet
  std::size_t cellules = 5000000;                 // cells of the grid, gaps included
};

struct CelluleLue {
  enum class Type { vide, texte, nombre, booleen, date, erreur };
  Type type = Type::vide;
  std::string texte;  // text cells and errors ("#DIV/0!")
  double nombre = 0;  // numbers; for dates, the serial as stored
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

// "B3" -> row 2, column 1 (both from 0); nothing for a malformed reference.
std::optional<std::pair<int, int>> position_reference(const std::string& reference);

}  // namespace solvenar::xlsx
