// Reading CSV text as spreadsheets write it: a separator of one character,
// fields optionally quoted with '"' (a doubled quote inside stands for one,
// separators and line breaks inside are kept), lines ended by LF or CRLF.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar::csv {

// An upload is untrusted: a text of separators alone would cost a field (tens
// of bytes) per byte. Beyond these the text is refused.
struct Limites {
  std::size_t lignes = 100000;
  std::size_t champs_par_ligne = 1024;
  std::size_t champs = 2000000;
};

// A text over the limits; what() names the row and column.
struct TexteTropGrand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The rows of the text; a last line without its line end still counts, an empty
// text gives no row. A quote left open runs to the end of the text.
std::vector<std::vector<std::string>> lire(std::string_view texte, char separateur,
                                           const Limites& limites = {});

// ';' when the text holds more semicolons than commas, otherwise ','.
char separateur_probable(std::string_view texte);

}  // namespace solvenar::csv
