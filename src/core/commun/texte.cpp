#include "core/commun/texte.h"

#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <array>
#include <cstdlib>

namespace solvenar {

namespace {

const uint8_t* octets(std::string_view s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The character starting at `p`, and its length; a byte that is not UTF-8
// reads as U+FFFD, one byte long.
int caractere(const uint8_t* p, const uint8_t* fin, ucs4_t& c) {
  int l = u8_mbtouc(&c, p, static_cast<std::size_t>(fin - p));
  return l > 0 ? l : 1;
}

void ajouter(std::string& r, ucs4_t c) {
  uint8_t tampon[6];
  int l = u8_uctomb(tampon, c, sizeof tampon);
  if (l > 0) r.append(reinterpret_cast<const char*>(tampon), static_cast<std::size_t>(l));
}

enum class Casse { basse, haute, repliee };

// The whole text through libunistring's full mapping.
std::string casse_complete(std::string_view s, Casse k) {
  std::size_t n = 0;
  uint8_t* u = k == Casse::repliee ? u8_casefold(octets(s), s.size(), nullptr, nullptr, nullptr, &n)
               : k == Casse::haute ? u8_toupper(octets(s), s.size(), nullptr, nullptr, nullptr, &n)
                                   : u8_tolower(octets(s), s.size(), nullptr, nullptr, nullptr, &n);
  if (!u) {
    // Out of memory only: the ASCII letters at least.
    std::string r(s);
    for (char& c : r) {
      if (k == Casse::haute && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (k != Casse::haute && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
  }
  std::string r(reinterpret_cast<char*>(u), n);
  std::free(u);
  return r;
}

// Each character of one or two bytes (U+0000 to U+07FF: the Latin letters with their accents
// among them) as the full mapping gives it, made once. Without a language that mapping depends
// on nothing around a character, but for the capital sigma in lower case (final or not).
constexpr char32_t PREMIER_HORS_TABLE = 0x800, SIGMA = 0x3A3;
struct TableCasse {
  std::array<std::string, PREMIER_HORS_TABLE> basse, haute, repliee;
  const std::array<std::string, PREMIER_HORS_TABLE>& de(Casse k) const {
    return k == Casse::basse ? basse : k == Casse::haute ? haute : repliee;
  }
};
const TableCasse& table_casse() {
  static const TableCasse t = [] {
    TableCasse r;
    for (char32_t c = 0; c < PREMIER_HORS_TABLE; ++c) {
      std::string un;
      ajouter(un, c);
      r.basse[c] = casse_complete(un, Casse::basse);
      r.haute[c] = casse_complete(un, Casse::haute);
      r.repliee[c] = casse_complete(un, Casse::repliee);
    }
    return r;
  }();
  return t;
}

// Names and labels are mostly of such characters: mapped one by one from the table, the
// same result as the full mapping at a fraction of its cost when thousands are sorted. Any
// other character, a byte that is not UTF-8 or a sigma sends the whole text the long way.
std::string casse(std::string_view s, Casse k) {
  const auto& table = table_casse().de(k);
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      r += table[c];
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && continuation(static_cast<unsigned char>(s[i + 1]))) {
      const char32_t u = (static_cast<char32_t>(c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      if (u != SIGMA || k == Casse::haute) {
        r += table[u];
        i += 2;
        continue;
      }
    }
    return casse_complete(s, k);
  }
  return r;
}

}  // namespace

std::string rogner(std::string_view texte, std::string_view blancs) {
  auto d = texte.find_first_not_of(blancs);
  if (d == std::string_view::npos) return "";
  return std::string(texte.substr(d, texte.find_last_not_of(blancs) - d + 1));
}

std::optional<std::string> rogne_ou_rien(std::string_view texte, std::size_t max) {
  std::string v = rogner(texte);
  if (v.empty()) return std::nullopt;
  return max ? tronquer_caracteres(v, max) : v;
}

std::string joindre(const std::vector<std::string>& elements, std::string_view sep) {
  std::string r;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) r += sep;
    r += elements[i];
  }
  return r;
}

bool est_espace_unicode(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || uc_is_property_white_space(static_cast<ucs4_t>(c));
}

std::string rogner_unicode(std::string_view texte) {
  const uint8_t* p = octets(texte);
  const uint8_t* fin = p + texte.size();
  std::string r;
  std::size_t garde = 0;  // length of r up to its last character that is not a blank
  while (p < fin) {
    ucs4_t c;
    p += caractere(p, fin, c);
    if (r.empty() && est_espace_unicode(c)) continue;
    ajouter(r, c);
    if (!est_espace_unicode(c)) garde = r.size();
  }
  r.resize(garde);
  return r;
}

std::string cle_de_libelle(std::string_view libelle) {
  std::string r;
  // Each byte of a character outside a-z, 0-9 and "_" gives "_": the runs collapse anyway.
  for (char c : minuscules(libelle)) {
    bool garde = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (garde && c != '_') {
      r.push_back(c);
    } else if (!r.empty() && r.back() != '_') {
      r.push_back('_');
    }
  }
  if (!r.empty() && r.back() == '_') r.pop_back();
  return r;
}

std::string minuscules(std::string_view texte) {
  return casse(texte, Casse::basse);
}

std::string majuscules(std::string_view texte) {
  return casse(texte, Casse::haute);
}

std::string casse_repliee(std::string_view texte) {
  return casse(texte, Casse::repliee);
}

std::string sans_caracteres(std::string_view texte, std::string_view ensemble) {
  std::u32string retires;
  for (const uint8_t *p = octets(ensemble), *fin = p + ensemble.size(); p < fin;) {
    ucs4_t c;
    p += caractere(p, fin, c);
    retires.push_back(c);
  }
  std::string r;
  r.reserve(texte.size());
  for (const uint8_t *p = octets(texte), *fin = p + texte.size(); p < fin;) {
    ucs4_t c;
    int l = u8_mbtoucr(&c, p, static_cast<std::size_t>(fin - p));
    if (l <= 0) {  // not UTF-8: kept as it is
      r.push_back(static_cast<char>(*p++));
      continue;
    }
    if (retires.find(c) == std::u32string::npos)
      r.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(l));
    p += l;
  }
  return r;
}

std::size_t nombre_caracteres(std::string_view texte) {
  std::size_t n = 0;
  for (unsigned char c : texte) n += !continuation(c);
  return n;
}

bool utf8_valide(std::string_view texte) {
  return u8_check(octets(texte), texte.size()) == nullptr;
}

bool texte_recevable(std::string_view texte, std::string_view permis) {
  if (u8_check(octets(texte), texte.size()) != nullptr) return false;
  const uint8_t* p = octets(texte);
  const uint8_t* fin = p + texte.size();
  while (p < fin) {
    ucs4_t c;
    p += caractere(p, fin, c);
    bool controle = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (controle && (c >= 0x80 || permis.find(static_cast<char>(c)) == std::string_view::npos)) return false;
  }
  return true;
}

std::string tronquer_caracteres(std::string_view texte, std::size_t n) {
  std::size_t compte = 0;
  for (std::size_t i = 0; i < texte.size(); ++i)
    if (!continuation(static_cast<unsigned char>(texte[i])) && compte++ == n)
      return std::string(texte.substr(0, i));
  return std::string(texte);
}

}  // namespace solvenar

namespace solvenar {
std::string nom_de_fichier_sans_reserves(std::string_view nom) {
  std::string r;
  bool dans_suite = false;
  for (std::size_t i = 0; i < nom.size(); ++i) {
    const auto c = static_cast<unsigned char>(nom[i]);
    std::size_t n = 0;  // bytes of a reserved character here
    if (c < 0x20 || c == 0x7F ||
        std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      n = 1;
    else if (c == 0xC2 && i + 1 < nom.size() && static_cast<unsigned char>(nom[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(nom[i + 1]) <= 0x9F)
      n = 2;  // C1 controls
    if (n) {
      if (!dans_suite) r += '_';
      dans_suite = true;
      i += n - 1;
      continue;
    }
    dans_suite = false;
    r += static_cast<char>(c);
  }
  return r;
}

std::string echapper_html(std::string_view texte) {
  std::string r;
  r.reserve(texte.size());
  for (char c : texte) {
    switch (c) {
      case '&':
        r += "&amp;";
        break;
      case '<':
        r += "&lt;";
        break;
      case '>':
        r += "&gt;";
        break;
      case '"':
        r += "&quot;";
        break;
      case '\'':
        r += "&#39;";
        break;
      default:
        r += c;
    }
  }
  return r;
}
}  // namespace solvenar
