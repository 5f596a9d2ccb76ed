#include "core/commun/nombres.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace solvenar {

namespace {

// The text without its blanks, its sign checked against the form: from_chars
// takes "-" and never "+", so a "+" is taken off here (and "+-" refused).
std::optional<std::string_view> sans_signe_plus(std::string_view texte, const FormeNombre& forme) {
  auto d = texte.find_first_not_of(forme.blancs);
  if (d == std::string_view::npos) return std::nullopt;
  texte = texte.substr(d, texte.find_last_not_of(forme.blancs) - d + 1);
  if (texte.front() == '+') {
    if (!forme.plus) return std::nullopt;
    texte.remove_prefix(1);
    if (texte.empty() || texte.front() == '-') return std::nullopt;
  } else if (texte.front() == '-' && !forme.moins) {
    return std::nullopt;
  }
  return texte;
}

}  // namespace

std::optional<double> lire_reel(std::string_view texte, const FormeNombre& forme) {
  auto t = sans_signe_plus(texte, forme);
  if (!t) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(t->data(), t->data() + t->size(), v);
  // from_chars also takes "nan" and "inf": no amount is ever one.
  if (r.ec != std::errc{} || r.ptr != t->data() + t->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> lire_entier(std::string_view texte, const FormeNombre& forme) {
  auto t = sans_signe_plus(texte, forme);
  if (!t) return std::nullopt;
  long long v = 0;
  auto r = std::from_chars(t->data(), t->data() + t->size(), v);
  if (r.ptr != t->data() + t->size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range && forme.borner)
    return t->front() == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

std::string nombre_a_la_francaise(std::string_view texte, std::string_view separateurs) {
  std::string r = sans_caracteres(texte, separateurs);
  for (char& c : r)
    if (c == ',') c = '.';
  return r;
}

}  // namespace solvenar

namespace solvenar {
std::string nombre_court(double v) {
  // As "%.6g" writes it, without the formatting machinery of printf: tables of
  // thousands of numbers measure their widths with it.
  char tampon[32];
  return std::string(tampon,
                     std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::general, 6).ptr);
}

std::optional<std::string> texte_non_fini(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return std::nullopt;
}

std::string nombre_decimal(double v) {
  if (auto t = texte_non_fini(v)) return *t;
  if (v == 0) v = 0;  // no "-0"
  char tampon[400];
  auto fin = std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::fixed).ptr;
  return std::string(tampon, fin);
}

std::string entier_groupe(double v, std::string_view separateur) {
  if (auto t = texte_non_fini(v)) return *t;
  double r = std::nearbyint(v);
  if (r == 0) r = 0;  // no "-0" for -0.4
  char tampon[400];   // the largest double has 309 digits
  auto fin = std::to_chars(tampon, tampon + sizeof tampon, std::fabs(r), std::chars_format::fixed, 0).ptr;
  std::string_view chiffres(tampon, static_cast<std::size_t>(fin - tampon));
  std::string s = r < 0 ? "-" : "";
  for (std::size_t i = 0; i < chiffres.size(); ++i) {
    if (i > 0 && (chiffres.size() - i) % 3 == 0) s += separateur;
    s += chiffres[i];
  }
  return s;
}
}  // namespace solvenar
