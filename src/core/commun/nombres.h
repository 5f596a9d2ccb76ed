// Strict readers of numbers written as text (forms, query strings, the
// environment, stored values): the whole text must be the number, or there is
// none. Never "nan" nor "inf", never hexadecimal, never "+-".
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/commun/texte.h"

namespace solvenar {

struct FormeNombre {
  std::string_view blancs = BLANCS;  // accepted around the number
  bool plus = true;                  // a leading "+"
  bool moins = true;                 // a leading "-"
  bool borner = false;               // an integer too large reads as the largest of its sign, not as none
};

// Decimal digits with an optional fraction ("1.", ".5") and exponent ("2.5e3");
// the point only, never the comma.
std::optional<double> lire_reel(std::string_view texte, const FormeNombre& forme = {});
// Decimal digits only; none beyond the range of long long unless `borner`.
std::optional<long long> lire_entier(std::string_view texte, const FormeNombre& forme = {});

// Separators people put between thousands.
inline constexpr std::string_view SEPARATEURS_MILLIERS = " \u00A0\u202F";

// A number as typed in French for the readers above: `separateurs` dropped
// wherever they stand, the comma read as the decimal point.
std::string nombre_a_la_francaise(std::string_view texte,
                                  std::string_view separateurs = SEPARATEURS_MILLIERS);

}  // namespace solvenar

namespace solvenar {
// The short form of a number in messages and tables: at most six significant
// digits, no trailing zeros (2.0 -> "2", 2.5 -> "2.5", 1234567 -> "1.23457e+06").
std::string nombre_court(double v);

// A number with its decimals and no trailing zero, never in exponent form: 2.5 -> "2.5",
// 3.0 -> "3", 1e7 -> "10000000" (the shortest text that reads back as the value).
std::string nombre_decimal(double v);

// "nan", "inf" or "-inf" for a value that is no number: every formatter of
// amounts writes these for them, never a cast's undefined result.
std::optional<std::string> texte_non_fini(double v);

// A whole amount, its digits grouped by three (1234567 -> "1 234 567"): the
// value rounded half to even, any double taken in full (1e19, 1e308), no "-0".
std::string entier_groupe(double v, std::string_view separateur = " ");
}  // namespace solvenar
