// Small text helpers every layer shares, engines included: no database, no
// HTTP. Texts are UTF-8.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar {

// The blanks of isspace() in the "C" locale.
inline constexpr std::string_view BLANCS = " \t\n\v\f\r";

// Without any of `blancs` (bytes) at either end.
std::string rogner(std::string_view texte, std::string_view blancs = BLANCS);
// An optional field as typed: rogner()'s result, cut to `max` characters when
// `max` is not 0; none when nothing is left.
std::optional<std::string> rogne_ou_rien(std::string_view texte, std::size_t max = 0);
// The elements with `sep` between each two.
std::string joindre(const std::vector<std::string>& elements, std::string_view sep);

// Unicode white space and the ASCII separators U+001C..U+001F: what a person
// reads as a blank (Python's str.isspace()).
bool est_espace_unicode(char32_t c);
// Without such white space at either end. The result is valid UTF-8: a byte
// that is not, reads as U+FFFD, as in the case mappings.
std::string rogner_unicode(std::string_view texte);

// Full Unicode case mappings ("ß" gives "SS"); a byte that is not UTF-8 gives U+FFFD.
std::string minuscules(std::string_view texte);
std::string majuscules(std::string_view texte);
// Full Unicode case folding, for comparing texts whatever their case ("Straße" and "STRASSE" meet).
std::string casse_repliee(std::string_view texte);

// The text without any character of `ensemble` (itself UTF-8, so
// "\u00A0" names the no-break space); bytes that are not UTF-8 are kept.
std::string sans_caracteres(std::string_view texte, std::string_view ensemble);

// Valid UTF-8 (no overlong form, no surrogate), whatever characters it holds.
bool utf8_valide(std::string_view texte);
// Valid UTF-8 (no overlong form, no surrogate) holding no control character
// (C0, DEL, C1) but those of `permis`: what a person can have typed.
bool texte_recevable(std::string_view texte, std::string_view permis = "\t\n\r");

// Length in characters, as people count them: each byte that does not continue
// a UTF-8 sequence starts one.
std::size_t nombre_caracteres(std::string_view texte);
// The first `n` characters, counted as above: never cuts inside a character.
std::string tronquer_caracteres(std::string_view texte, std::size_t n);

}  // namespace solvenar

namespace solvenar {
// A name fit for a downloaded file: each run of \ / : * ? " < > | or control
// characters becomes one "_".
std::string nom_de_fichier_sans_reserves(std::string_view nom);
// A key made from a label: lower case, each run of other characters than a-z
// and 0-9 one "_", none at either end; empty when nothing is left.
std::string cle_de_libelle(std::string_view libelle);
// & < > " ' as entities, for HTML and for Pango markup alike.
std::string echapper_html(std::string_view texte);
}  // namespace solvenar
