// The small shared helpers: trimming, case, character counts and cuts, and the
// strict number readers, each with what its callers accept and refuse.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"

using namespace solvenar;

namespace {

// Runs each helper over a table of inputs and expected results, printing the input when a case
// fails. Two families need to be kept apart: rogner and cle_de_libelle look at single bytes, while
// rogner_unicode, the case functions, sans_caracteres and the counting functions work on whole
// UTF-8 characters. The number readers share the template verifier and take a FormeNombre that
// sets which signs and blanks are allowed. Refusal is an empty optional and not an exception.
const std::string NBSP = "\u00A0", NNBSP = "\u202F";

// A character below U+0800 in UTF-8.
std::string u8_de(char32_t c) {
  // Below 0x80 the character is its own single byte.
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // The upper five bits go in the first byte and the lower six in the second: U+00E9 gives 0xC0 |
  // 3 = 0xC3, then 0x80 | 0x29 = 0xA9. From 0x800 on, five bits are no longer enough.
  return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

TEST(Texte, Rogner) {
  struct Cas {
    std::string texte, blancs, attendu;
  };
  const std::string tous(BLANCS);
  // The second argument is the set of bytes to cut, from both ends only: the blank inside "a b"
  // stays.
  const Cas cas[] = {
      {"  a b \t", tous, "a b"},
      {"\v\f\r\n a\n", tous, "a"},
      {" \t\n", tous, ""},
      {"", tous, ""},
      {NBSP + "a" + NBSP, tous, NBSP + "a" + NBSP},  // bytes only: the no-break space stays
      {"\va\f", " \t\r\n", "\va\f"},                 // a caller's narrower set
      {"xxaxx", "x", "a"},
  };
  for (auto& c : cas) EXPECT_EQ(rogner(c.texte, c.blancs), c.attendu) << c.texte;
}

TEST(Texte, CleDeLibelle) {
  struct Cas {
    std::string libelle, cle;
  };
  // A run of separators becomes a single underscore, and none is left at either end. Different
  // labels can therefore share a key, and a label made of signs alone gives an empty one, which
  // the caller must expect.
  const Cas cas[] = {
      {"Prime de panier", "prime_de_panier"},
      {"  Heures sup. 50 % ", "heures_sup_50"},
      {"__a__b__", "a_b"},
      {"Été", "t"},  // every byte of an accented letter is a separator
      {"% / %", ""},
      {"", ""},
  };
  for (auto& c : cas) EXPECT_EQ(cle_de_libelle(c.libelle), c.cle) << c.libelle;
}

TEST(Texte, RognerUnicode) {
  // Besides trimming, this repairs the text: a byte that is not valid UTF-8 becomes U+FFFD. The
  // result can thus be longer than the input, as "\xC3" grows from one byte to three.
  const std::pair<std::string, std::string> cas[] = {
      {NBSP + " R\u00E9ception" + NNBSP + "\u3000", "R\u00E9ception"},
      {"\x1C\x1F a b\u2028", "a b"},
      {"a\u200Bb", "a\u200Bb"},  // a zero-width space is no blank
      {"\xC3", "\uFFFD"},        // a lone lead byte
      {" a\x80 ", "a\uFFFD"},    // a stray continuation byte
      {"\u0085\u00A0", ""},
  };
  for (auto& [texte, attendu] : cas) EXPECT_EQ(rogner_unicode(texte), attendu) << texte;
}

TEST(Texte, Casse) {
  EXPECT_EQ(minuscules("\u00C9T\u00C9 \u00C0 B\u00C2LE"), "\u00E9t\u00E9 \u00E0 b\u00E2le");
  // One character can become two, so neither the byte length nor the character count survives a
  // change of case.
  EXPECT_EQ(majuscules("stra\u00DFe \u00E9"), "STRASSE \u00C9");
  EXPECT_EQ(minuscules("ABC\xC3"), "abc\uFFFD");
  EXPECT_EQ(minuscules(""), "");
  // Characters of one or two bytes take a shorter road than the others: it must end where the
  // full mapping does (a character of three bytes sends the same text through the full mapping).
  std::string courts;
  // Covers the one- and two-byte characters except NUL. The capital sigma is left out because its
  // lower case depends on its neighbours: it takes one form at the end of a word and another
  // before a letter.
  for (char32_t c = 1; c < 0x800; ++c)
    if (c != 0x3A3) courts += u8_de(c);
  for (auto* f : {&minuscules, &majuscules, &casse_repliee}) {
    // The same text goes through twice, the second time with a euro sign at its end; converting
    // that sign separately and appending it makes the two results comparable.
    std::string court = (*f)(courts), complet = (*f)(courts + "\u20AC");
    EXPECT_EQ(court + (*f)("\u20AC"), complet);
  }
  // The capital sigma's lower case depends on what follows it.
  EXPECT_EQ(minuscules("\u039F\u0394\u039F\u03A3 \u03A3\u0391"), "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1");
  EXPECT_EQ(minuscules("A\u00C9\xC3"), "a\u00E9\uFFFD") << "a byte that is not UTF-8";
  EXPECT_EQ(minuscules("Ama KONATE-Diallo 2"), "ama konate-diallo 2");
  EXPECT_EQ(majuscules("Ama Konate"), "AMA KONATE");
}

TEST(Texte, SansCaracteres) {
  EXPECT_EQ(sans_caracteres("1 234" + NBSP + "567" + NNBSP + "8", " \u00A0\u202F"), "12345678");
  EXPECT_EQ(sans_caracteres("a-b_c\u00E9", "-_"), "abc\u00E9");
  // In UTF-8 the accented letter is C3 A9. Removing byte by byte would also take the lone C3 that
  // follows, which has to stay.
  EXPECT_EQ(sans_caracteres("\u00E9\xC3", "\u00E9"), "\xC3") << "what is not UTF-8 stays";
  EXPECT_EQ(sans_caracteres("\u00C2\u00A0", "\u00A0"), "\u00C2") << "whole characters, not bytes";
}

TEST(Texte, CaracteresComptesEtCoupes) {
  struct Cas {
    std::string texte;
    std::size_t n;
    std::string coupe;
  };
  const std::string e = "\u00E9", euro = "\u20AC", note = "\U0001D11E";
  // n counts characters, so the four-byte note is kept whole for n = 1, and an n beyond the end
  // returns the full text. The last literal is split after \x80 because b is a hexadecimal digit
  // and would otherwise be read as part of the escape.
  const Cas cas[] = {
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"", 0, ""},
      {e + e + e, 2, e + e},
      {"a" + euro + "b", 2, "a" + euro},
      {note + "x", 1, note},
      {"ab", 0, ""},
      {"a\x80"
       "b",
       1, "a\x80"},  // a stray byte stays with the character before it
  };
  for (auto& c : cas) {
    std::string coupe = tronquer_caracteres(c.texte, c.n);
    EXPECT_EQ(coupe, c.coupe) << c.texte << " / " << c.n;
    // At most n and not exactly n, since a text shorter than the limit comes back uncut.
    EXPECT_LE(nombre_caracteres(coupe), c.n) << c.texte;
  }
  // 2 + 3 + 4 + 1 = 10 bytes, but four characters.
  EXPECT_EQ(nombre_caracteres(e + euro + note + "a"), 4u);
}

// One case of a reader: the text, the form it is read in, the number or none.
template <class T>
struct CasNombre {
  std::string texte;
  FormeNombre forme;
  // Empty when the reader must refuse the text. The comparison is between optionals, so a refusal
  // is never confused with a value of 0.
  std::optional<T> attendu;
};

// T must be given explicitly, as a braced list does not let the compiler deduce it; lire is any
// callable that takes the text and its form.
template <class T, class Lire>
void verifier(const std::vector<CasNombre<T>>& cas, Lire lire) {
  for (auto& c : cas) EXPECT_EQ(lire(c.texte, c.forme), c.attendu) << "\"" << c.texte << "\"";
}

// With no option set, surrounding blanks and one leading sign are accepted, and a number out of
// range is refused.
const FormeNombre defaut;

TEST(Texte, TexteRecevable) {
  using namespace std::string_literals;
  struct Cas {
    std::string texte;
    bool recevable;
  };
  // The s suffix keeps all three bytes of "a\0b"; a plain literal would end at the NUL and be
  // accepted as "a".
  const Cas cas[] = {
      {"", true},
      {"Awa Traoré — 12 €", true},
      {"ligne 1\r\nligne 2\tfin", true},
      {"\xF0\x9F\x98\x80", true},  // four bytes
      {"Bad\xFFName", false},      // not UTF-8
      {"\xC3", false},             // cut short
      {"\xC0\xAF", false},         // overlong "/"
      {"\xED\xA0\x80", false},     // surrogate
      {"a\0b"s, false},            // NUL
      {"a\x1B[31m", false},        // escape
      {"a\x7F", false},            // DEL
      {"a\xC2\x85", false},        // C1 next line
  };
  for (auto& c : cas) EXPECT_EQ(texte_recevable(c.texte), c.recevable) << c.texte;
  // The second argument lists the control characters to let through. Left out, it allows tab and
  // line ends; empty, it refuses even a tab.
  EXPECT_FALSE(texte_recevable("a\tb", "")) << "nothing allowed on one line";
}

TEST(Nombres, LireReel) {
  // sans_blancs empties the set of blanks to trim, so a leading space makes the whole text
  // invalid; sans_plus refuses an explicit plus sign.
  const FormeNombre sans_blancs{.blancs = ""}, sans_plus{.plus = false};
  // The whole text must be one decimal number: a leftover character, a second sign, hexadecimal or
  // a named value such as nan is refused. 1e400 exceeds a double and is refused too, not turned
  // into infinity. A decimal comma is not accepted here; nombre_a_la_francaise is what rewrites it
  // as a point.
  verifier<double>({{"12.5", defaut, 12.5},
                    {" \t-3\n", defaut, -3},
                    {"+4", defaut, 4},
                    {"1.", defaut, 1},
                    {".5", defaut, 0.5},
                    {"2.5e3", defaut, 2500},
                    {"1E-2", defaut, 0.01},
                    {"", defaut, std::nullopt},
                    {"   ", defaut, std::nullopt},
                    {"+", defaut, std::nullopt},
                    {"+-5", defaut, std::nullopt},
                    {"--5", defaut, std::nullopt},
                    {"1,5", defaut, std::nullopt},
                    {"1 000", defaut, std::nullopt},
                    {"12x", defaut, std::nullopt},
                    {"0x10", defaut, std::nullopt},
                    {"nan", defaut, std::nullopt},
                    {"-inf", defaut, std::nullopt},
                    {"infinity", defaut, std::nullopt},
                    {"1e400", defaut, std::nullopt},
                    {" 4", sans_blancs, std::nullopt},
                    {"+4", sans_plus, std::nullopt}},
                   [](std::string_view t, const FormeNombre& f) { return lire_reel(t, f); });
}

TEST(Nombres, LireEntier) {
  constexpr long long MAX = std::numeric_limits<long long>::max(),
                      MIN = std::numeric_limits<long long>::min();
  // With borner, a number out of range is clamped to the nearest limit, so twenty nines give MAX,
  // but it excuses no wrong character: "9x" is still refused. naturel rejects the sign itself and
  // not the value, hence no "-0".
  const FormeNombre borne{.borner = true}, naturel{.plus = false, .moins = false};
  verifier<long long>({{"42", defaut, 42},
                       {" -7 ", defaut, -7},
                       {"+7", defaut, 7},
                       {"007", defaut, 7},
                       {"+-7", defaut, std::nullopt},
                       {"-", defaut, std::nullopt},
                       {"4.0", defaut, std::nullopt},
                       {"1e3", defaut, std::nullopt},
                       {"12 3", defaut, std::nullopt},
                       {"99999999999999999999", defaut, std::nullopt},
                       {"99999999999999999999", borne, MAX},
                       {"-99999999999999999999", borne, MIN},
                       {"+99999999999999999999", borne, MAX},
                       {"9x", borne, std::nullopt},
                       {"5", naturel, 5},
                       {"-0", naturel, std::nullopt},
                       {"+5", naturel, std::nullopt}},
                      [](std::string_view t, const FormeNombre& f) { return lire_entier(t, f); });
}

TEST(Nombres, NombreALaFrancaise) {
  // Only rewrites: plain and no-break spaces are dropped and the comma becomes a point. It does
  // not check for a number, so the text still has to go through a reader.
  const std::pair<std::string, std::string> cas[] = {
      {"1 234,50", "1234.50"},
      {"1" + NBSP + "234" + NNBSP + "567", "1234567"},
      {" - 12,5 ", "-12.5"},
      {"1\t000", "1\t000"},  // a tab is no separator unless the caller says so
  };
  for (auto& [texte, attendu] : cas) EXPECT_EQ(nombre_a_la_francaise(texte), attendu) << texte;
  // A second argument replaces the default separators; here the tab is dropped like the space.
  EXPECT_EQ(nombre_a_la_francaise("1\t000", " \t"), "1000");
}

TEST(Nombres, NombreCourt) {
  // Six significant digits, without trailing zeros. From seven digits on the value is rounded and
  // takes an exponent, so this text suits display and cannot be read back as the exact amount.
  const std::pair<double, const char*> cas[] = {
      {2.0, "2"},         {2.5, "2.5"},          {0.0, "0"},           {-3.0, "-3"},
      {10.25, "10.25"},   {1.0 / 3, "0.333333"}, {123456.0, "123456"}, {1234567.0, "1.23457e+06"},
      {52.125, "52.125"},
  };
  for (auto& [v, attendu] : cas) EXPECT_EQ(nombre_court(v), attendu) << v;
}

}  // namespace
