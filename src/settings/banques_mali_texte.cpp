// Reading the central bank's page: decoding, HTML to text, the Mali section.
#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commun/texte.h"
#include "settings/banques_mali.h"

namespace solvenar {
namespace {

// Windows-1252 at 0x80-0x9F; 0 marks the five bytes it leaves undefined.
constexpr std::array<char32_t, 32> CP1252_80_9F = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A code point that UTF-8 cannot carry, such as a surrogate, makes u8_uctomb return a negative
// count, and then nothing is appended. The six-byte buffer is more than the four bytes a character
// can take.
void ajouter_utf8(std::string& r, char32_t c) {
  uint8_t tampon[6];
  int n = u8_uctomb(tampon, static_cast<ucs4_t>(c), sizeof tampon);
  if (n > 0) r.append(reinterpret_cast<char*>(tampon), static_cast<std::size_t>(n));
}

// Outside 0x80-0x9F a byte is its own code point. Inside, the table decides: 0x80 reads index 0
// and gives U+20AC, while 0x81 reads a 0 and fails the whole body.
std::optional<std::string> decoder_cp1252(const std::string& corps) {
  std::string r;
  // One eighth more, because accented letters grow to two bytes; it is only an estimate and the
  // string can still grow.
  r.reserve(corps.size() + corps.size() / 8);
  for (unsigned char b : corps) {
    char32_t c = b;
    if (b >= 0x80 && b <= 0x9F) {
      c = CP1252_80_9F[b - 0x80];
      if (!c) return std::nullopt;
    }
    ajouter_utf8(r, c);
  }
  return r;
}

// Strict: any invalid sequence, or a name iconv does not know, is a failure.
std::optional<std::string> decoder_iconv(const std::string& corps, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Closes the descriptor on every way out, including the failures inside the loop.
  std::unique_ptr<void, int (*)(iconv_t)> garde(cd, iconv_close);
  std::string r;
  std::vector<char> sortie(4096);
  // iconv's signature wants a non-const pointer, but it only moves the pointer and leaves the
  // bytes alone.
  char* entree = const_cast<char*>(corps.data());
  std::size_t reste = corps.size();
  while (true) {
    char* out = sortie.data();
    std::size_t place = sortie.size();
    // iconv advances `entree` and lowers `reste` itself, so the next turn resumes where this one
    // stopped. An empty body passes a null input, which merely resets the conversion state and
    // ends the loop at once.
    std::size_t n = iconv(cd, reste ? &entree : nullptr, &reste, &out, &place);
    r.append(sortie.data(), static_cast<std::size_t>(out - sortie.data()));
    if (n != static_cast<std::size_t>(-1)) {
      if (reste == 0) break;
      continue;
    }
    // The output block was full. Its content is already appended to `r`, so the next turn starts
    // again with the whole block free. This test must come after the append, or up to 4096 bytes
    // would be lost.
    if (errno == E2BIG) continue;
    return std::nullopt;  // EILSEQ or EINVAL (truncated sequence)
  }
  // What iconv produced must itself be clean UTF-8.
  if (u8_check(reinterpret_cast<const uint8_t*>(r.data()), r.size())) return std::nullopt;
  return r;
}

std::string utf8_avec_remplacement(const std::string& corps) {
  std::string r;
  const auto* p = reinterpret_cast<const uint8_t*>(corps.data());
  const uint8_t* fin = p + corps.size();
  while (p < fin) {
    ucs4_t c;
    int n = u8_mbtouc(&c, p, static_cast<std::size_t>(fin - p));  // U+FFFD for an invalid sequence
    ajouter_utf8(r, c);
    // Moving by at least one byte guarantees that the loop ends, whatever the input.
    p += n > 0 ? n : 1;
  }
  return r;
}

// ---------------------------------------------------------------- HTML to text
// The page is read as text, tag by tag, rather than as a document: a parser
// would move misplaced tags (a list item in the head, say) and change the lines.
char minuscule(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `s` is folded, and only for ASCII letters: the prefix must be given in lower case or it
// cannot match.
bool commence_par(std::string_view s, std::string_view prefixe) {
  if (s.size() < prefixe.size()) return false;
  for (std::size_t i = 0; i < prefixe.size(); ++i)
    if (minuscule(s[i]) != prefixe[i]) return false;
  return true;
}

// The result is a position in `s` itself, not relative to `depuis`. The bound is written as an
// addition because `s.size() - motif.size()` would wrap around on a text shorter than the pattern.
std::size_t chercher_sans_casse(std::string_view s, std::string_view motif, std::size_t depuis) {
  for (std::size_t i = depuis; i + motif.size() <= s.size(); ++i)
    if (commence_par(s.substr(i), motif)) return i;
  return std::string_view::npos;
}

// What a tag becomes, from the text after its "<". The tests are on the start
// of that text, so "link" counts as a list item and "pre" or "track" break the line.
const char* remplacement_balise(std::string_view interieur) {
  if (commence_par(interieur, "li")) return "\n- ";
  if (commence_par(interieur, "br") || commence_par(interieur, "p") || commence_par(interieur, "div") ||
      commence_par(interieur, "tr"))
    return "\n";
  // The digit is required so that "head", "html" or "hr" do not pass for headings.
  if (interieur.size() >= 2 && minuscule(interieur[0]) == 'h' && interieur[1] >= '1' && interieur[1] <= '6')
    return "\n";
  // Closing tags end here too, since their text starts with "/": "</li>" and "</p>" give a space,
  // and only the opening tag breaks the line.
  return " ";
}

// A script or style element, from its opening tag to the end of its closing tag.
std::size_t fin_element_brut(std::string_view html, std::size_t i) {
  for (std::string_view nom : {"script", "style"}) {
    if (!commence_par(html.substr(i + 1), nom)) continue;
    std::size_t apres = i + 1 + nom.size();
    // A letter or digit right after the name means a longer tag name, which is not a raw element.
    if (apres < html.size() && std::isalnum(static_cast<unsigned char>(html[apres]))) continue;
    std::size_t fermeture = chercher_sans_casse(html, std::string("</") + std::string(nom), apres);
    if (fermeture == std::string_view::npos) return std::string_view::npos;
    std::size_t fin = html.find('>', fermeture);
    return fin == std::string_view::npos ? std::string_view::npos : fin + 1;
  }
  // The same value stands for "not a raw element" and "never closed"; in both cases the caller
  // goes on to treat the "<" as an ordinary tag.
  return std::string_view::npos;
}

std::string sans_balises(std::string_view html) {
  std::string r;
  r.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      r += html[i++];
      continue;
    }
    // Tested before ordinary tags, because a comment may contain ">" and would otherwise end too
    // early. A comment that is never closed swallows the rest of the page.
    if (html.substr(i, 4) == "<!--") {
      std::size_t fin = html.find("-->", i + 4);
      r += ' ';
      i = fin == std::string_view::npos ? html.size() : fin + 3;
      continue;
    }
    if (std::size_t fin = fin_element_brut(html, i); fin != std::string_view::npos) {
      r += ' ';
      i = fin;
      continue;
    }
    std::size_t fin = html.find('>', i + 1);
    if (fin == std::string_view::npos || fin == i + 1) {  // not a tag: a plain "<"
      r += html[i++];
      continue;
    }
    r += remplacement_balise(html.substr(i + 1, fin - i - 1));
    i = fin + 1;
  }
  return r;
}

// Numeric references to 0x80-0x9F name Windows-1252 characters, as browsers read them.
void ajouter_reference_numerique(std::string& r, unsigned long c) {
  // Example: 146 is 0x92, index 18, and gives U+2019. An undefined slot such as 0x81 skips this
  // branch and is kept as the control character it names.
  if (c >= 0x80 && c <= 0x9F && CP1252_80_9F[c - 0x80])
    ajouter_utf8(r, CP1252_80_9F[c - 0x80]);
  else if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    ajouter_utf8(r, 0xFFFD);
  else
    ajouter_utf8(r, static_cast<char32_t>(c));
}

// One pass from left to right, and decoded text is not read again: "&amp;lt;" becomes "&lt;", not
// "<".
std::string references_decodees(std::string_view texte) {
  std::string r;
  r.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size();) {
    if (texte[i] != '&') {
      r += texte[i++];
      continue;
    }
    std::size_t pv = texte.find(';', i + 1);
    // The limit keeps a lone "&" from pairing with a semicolon far away in the text.
    if (pv != std::string_view::npos && pv - i <= 40) {
      std::string nom(texte.substr(i + 1, pv - i - 1));
      if (nom.size() > 1 && nom[0] == '#') {
        bool hexa = nom[1] == 'x' || nom[1] == 'X';
        std::string chiffres = nom.substr(hexa ? 2 : 1);
        // Eight digits at most, in base 10 or 16, fit in 32 bits, so std::stoul cannot overflow
        // and throw. Values too large for Unicode are replaced afterwards.
        if (!chiffres.empty() && chiffres.size() <= 8 &&
            std::all_of(chiffres.begin(), chiffres.end(),
                        [&](unsigned char c) { return hexa ? std::isxdigit(c) : std::isdigit(c); })) {
          ajouter_reference_numerique(r, std::stoul(chiffres, nullptr, hexa ? 16 : 10));
          i = pv + 1;
          continue;
        }
      } else if (const htmlEntityDesc* e = htmlEntityLookup(reinterpret_cast<const xmlChar*>(nom.c_str()))) {
        ajouter_utf8(r, static_cast<char32_t>(e->value));
        i = pv + 1;
        continue;
      }
    }
    // Anything not recognised keeps its "&" as it stands, and reading resumes at the next
    // character.
    r += texte[i++];
  }
  return r;
}

// ---------------------------------------------------------------- Mali section
// Line boundaries as str.splitlines() knows them.
bool fin_de_ligne(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

std::u32string en_u32(std::string_view s) {
  std::size_t n = 0;
  uint32_t* u = u8_to_u32(reinterpret_cast<const uint8_t*>(s.data()), s.size(), nullptr, &n);
  // u8_to_u32 returns null on invalid UTF-8. The repaired copy is valid, so the second call does
  // not come back here for that reason.
  if (!u) return en_u32(utf8_avec_remplacement(std::string(s)));
  std::u32string r(reinterpret_cast<char32_t*>(u), n);
  // The library allocates the array with malloc; it is released once copied into `r`.
  std::free(u);
  return r;
}

std::string en_utf8(std::u32string_view s) {
  std::string r;
  for (char32_t c : s) ajouter_utf8(r, c);
  return r;
}

// Simple case mapping: one character for one, so positions in the copy are
// positions in the text.
std::u32string majuscules(std::u32string_view s) {
  std::u32string r(s);
  for (char32_t& c : r) c = static_cast<char32_t>(uc_toupper(static_cast<ucs4_t>(c)));
  return r;
}

std::size_t rechercher_dernier(const std::u32string& texte, std::u32string_view motif) {
  return texte.rfind(motif);
}

// The position and length of the first "MOT1 MOT2 ..." at or after `depuis` in
// the upper-case text, any run of white space between the words.
constexpr char32_t E_OU_E_AIGU = 1;  // matches E or É
// `pos` stays npos when nothing matched. `longueur` counts the white space really met, so `pos +
// longueur` is the first character after the phrase.
struct Trouve {
  std::size_t pos = std::u32string::npos;
  std::size_t longueur = 0;
};
// Tries each start position in turn. With LISTE, DES, BANQUES, the text "LISTE  DES\nBANQUES"
// matches at 0 with length 5+2+3+1+7 = 18. The ends are not checked for word boundaries, so the
// phrase may begin or finish inside a longer word.
Trouve rechercher_mots(const std::u32string& texte, const std::vector<std::u32string>& mots,
                       std::size_t depuis) {
  auto mot_ici = [&](std::size_t i, const std::u32string& mot) {
    if (i + mot.size() > texte.size()) return false;
    for (std::size_t k = 0; k < mot.size(); ++k) {
      char32_t attendu = mot[k], c = texte[i + k];
      if (attendu == E_OU_E_AIGU ? (c != U'E' && c != U'\u00C9') : c != attendu) return false;
    }
    return true;
  };
  for (std::size_t i = depuis; i < texte.size(); ++i) {
    std::size_t j = i;
    bool ok = true;
    for (std::size_t m = 0; m < mots.size() && ok; ++m) {
      if (m > 0) {
        std::size_t debut_espace = j;
        while (j < texte.size() && est_espace_unicode(texte[j])) ++j;
        // At least one white-space character is needed between two words.
        if (j == debut_espace) ok = false;
      }
      if (ok && mot_ici(j, mots[m]))
        j += mots[m].size();
      else
        ok = false;
    }
    if (ok) return {i, j - i};
  }
  return {};
}

// Compared with whole words of the upper-cased line, so entries must be in capitals, and an
// accented word needs an entry for each spelling the page may use.
const std::set<std::u32string> MOTS_IGNORES = {
    U"AGRÉMENT",   U"DÉCEMBRE",    U"PRÉCÉDENTE",   U"FIN",       U"DONT",       U"LISTE",
    U"NEANT",      U"AUTRES",      U"NOUVEL",       U"UNIQUE",    U"FILIALE",    U"AGREMENT",
    U"DECEMBRE",   U"FILIALES",    U"RADIATION",    U"SITUATION", U"PRECEDENTE", U"RADIATIONS",
    U"SUCCURSALE", U"SUCCURSALES", U"MODIFICATIONS"};

// The result is a view into the caller's characters, which must outlive it; it is empty when
// everything is removed.
std::u32string_view rogner(std::u32string_view s, auto&& a_retirer) {
  while (!s.empty() && a_retirer(s.front())) s.remove_prefix(1);
  while (!s.empty() && a_retirer(s.back())) s.remove_suffix(1);
  return s;
}

// Meant for upper-cased text. An apostrophe belongs to the word, so "L'AGRÉMENT" is one word and
// does not match the entry "AGRÉMENT".
bool lettre_du_mot(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDD) || c == U'\'' || c == U'\u2019';
}
bool lettre(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF);
}
bool majuscule(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}

// The candidate of one line of the bank block, or none.
std::optional<std::u32string> candidat(std::u32string_view ligne) {
  // Removes the "- " that list items received, along with bullets typed in the page; the second
  // trim takes other white space, such as a no-break space.
  ligne = rogner(
      ligne, [](char32_t c) { return c == U' ' || c == U'\t' || c == U'-' || c == U'\u2022' || c == U'*'; });
  ligne = rogner(ligne, est_espace_unicode);
  // The size test comes first, so `front()` is never called on an empty line. A name of four
  // characters or fewer is dropped.
  if (ligne.size() < 5 || uc_is_digit(static_cast<ucs4_t>(ligne.front()))) return std::nullopt;

  std::u32string haut = majuscules(ligne);
  bool un_mot = false, que_des_ignores = true;
  for (std::size_t i = 0; i < haut.size();) {
    if (!lettre_du_mot(haut[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < haut.size() && lettre_du_mot(haut[j])) ++j;
    un_mot = true;
    // One word outside the list is enough to keep the line: "AUTRES FILIALES" is dropped here,
    // "LISTE DES FILIALES" is not, because of "DES".
    if (!MOTS_IGNORES.count(haut.substr(i, j - i))) que_des_ignores = false;
    i = j;
  }
  if (!un_mot || que_des_ignores) return std::nullopt;

  std::size_t lettres = 0, capitales = 0;
  for (char32_t c : ligne) {
    if (!lettre(c)) continue;
    ++lettres;
    if (majuscule(c)) ++capitales;
  }
  // At least four letters in five must be capitals, computed without division. "BANQUE ATLANTIQUE
  // Mali" has 17 of 20: 85 >= 80, kept. "BANQUE du Mali" has 7 of 12: 35 < 48, dropped.
  if (lettres == 0 || capitales * 5 < lettres * 4) return std::nullopt;

  std::u32string r;
  bool blanc = false;
  for (char32_t c : ligne) {
    if (est_espace_unicode(c)) {
      blanc = true;
      continue;
    }
    // A run of white space is written as one space, and only once a visible character follows, so
    // none is left at the end.
    if (blanc && !r.empty()) r += U' ';
    blanc = false;
    r += c;
  }
  auto fin = rogner(std::u32string_view(r), [](char32_t c) {
    return c == U' ' || c == U'.' || c == U',' || c == U';' || c == U':' || c == U'-';
  });
  // `fin` points into the local `r`, hence the copy. It cannot be empty, since the line holds at
  // least one letter.
  return std::u32string(fin);
}

}  // namespace

std::string decoder_page_banques(const std::string& corps,
                                 const std::optional<std::string>& charset_annonce) {
  // A wrong or unknown announced name is not fatal: the strict conversion fails and the next
  // decodings are tried.
  if (charset_annonce && !charset_annonce->empty())
    if (auto r = decoder_iconv(corps, *charset_annonce)) return *r;
  // u8_check returns null when the text is valid. This must precede Windows-1252, which accepts
  // nearly any bytes and would turn the two bytes of "É" (C3 89) into "Ã‰".
  if (!u8_check(reinterpret_cast<const uint8_t*>(corps.data()), corps.size())) return corps;
  if (auto r = decoder_cp1252(corps)) return *r;
  return utf8_avec_remplacement(corps);
}

std::string _extraire_texte_html(std::string_view html_brut) {
  // Tags go first, references second: in the other order an escaped "&lt;li&gt;" in the text would
  // be taken for a real tag.
  std::string texte = references_decodees(sans_balises(html_brut));
  // Runs of spaces and tabs become one space; line breaks stay.
  std::string r;
  r.reserve(texte.size());
  for (char c : texte) {
    if (c == ' ' || c == '\t') {
      if (!r.empty() && r.back() == ' ') continue;
      r += ' ';
    } else {
      r += c;
    }
  }
  return r;
}

std::vector<std::string> _extraire_banques_mali(std::string_view texte_page) {
  std::u32string texte = en_u32(texte_page);
  std::u32string haut = majuscules(texte);

  std::u32string guinee = U"GUINEE-BISSAU";
  // The last mention is used, so earlier ones, in a menu for instance, do not count. The accented
  // spelling is tried only when the plain one appears nowhere.
  std::size_t debut = rechercher_dernier(haut, guinee);
  if (debut == std::u32string::npos) {
    guinee = U"GUIN\u00C9E-BISSAU";
    debut = rechercher_dernier(haut, guinee);
  }
  if (debut == std::u32string::npos) return {};
  // The section is bounded by its neighbours on the page, and the word MALI itself is not looked
  // for. Another order of countries on the page would therefore change what is read.
  std::size_t fin = haut.find(U"NIGER", debut + guinee.size());
  if (fin == std::u32string::npos) return {};

  // Positions are searched in the section only.
  std::u32string section_haut = haut.substr(0, fin);
  // The section is cut at its end but not at its start, so positions found in it are valid in
  // `texte` as well.
  Trouve liste = rechercher_mots(section_haut, {U"LISTE", U"DES", U"BANQUES"}, debut);
  if (liste.pos == std::u32string::npos) return {};
  std::size_t bloc_debut = liste.pos + liste.longueur;
  Trouve suivante = rechercher_mots(
      section_haut, {U"LISTE", U"DES", E_OU_E_AIGU + std::u32string(U"TABLISSEMENTS"), U"FINANCIERS"},
      bloc_debut);
  // Without a list of financial institutions, the bank block runs to the end of the section.
  std::size_t bloc_fin = suivante.pos == std::u32string::npos ? fin : suivante.pos;

  std::vector<std::string> candidats;
  // Taken from `texte`, not from the upper-case copy, so names keep the page's own capitals and
  // small letters.
  std::u32string_view bloc(texte.data() + bloc_debut, bloc_fin - bloc_debut);
  std::size_t i = 0;
  // "<=" lets an empty block or last line through; `candidat` rejects it as too short. At the end
  // of the block `i` becomes size + 1, which stops the loop.
  while (i <= bloc.size()) {
    std::size_t j = i;
    while (j < bloc.size() && !fin_de_ligne(bloc[j])) ++j;
    if (auto c = candidat(bloc.substr(i, j - i))) candidats.push_back(en_utf8(*c));
    // Counts "\r\n" as a single line break.
    if (j < bloc.size() && bloc[j] == U'\r' && j + 1 < bloc.size() && bloc[j + 1] == U'\n') ++j;
    i = j + 1;
  }
  return candidats;
}

}  // namespace solvenar
