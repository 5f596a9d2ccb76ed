// Reading CSV text as spreadsheets write it: a separator of one character,
// fields optionally quoted with '"' (a doubled quote inside stands for one,
// separators and line breaks inside are kept), lines ended by LF or CRLF.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace solvenar::csv {

// The rows of the text; a last line without its line end still counts, an empty
// text gives no row. A quote left open runs to the end of the text.
std::vector<std::vector<std::string>> lire(std::string_view texte, char separateur);

// ';' when the text holds more semicolons than commas, otherwise ','.
char separateur_probable(std::string_view texte);

}  // namespace solvenar::csv
