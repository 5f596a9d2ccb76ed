/*
 * Builds two kinds of inline SVG as strings: named icons and small trend lines. The icon drawings
 * are copied once from an extern table into a map, where two are renamed and three added by hand,
 * and render_icon wraps the one it finds in a frame. The trend line keeps no state: it scales the
 * values present to the box and ends with a dot. Both use currentColor, so they take the
 * surrounding text colour.
 */
#include "core/icones.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace solvenar {
namespace icones {
extern const std::pair<const char*, const char*> DESSINS_FEATHER[];
extern const int NOMBRE_DESSINS_FEATHER;
}  // namespace icones

namespace {
const std::unordered_map<std::string, std::string>& dessins() {
  // Filled once, on first use; concurrent first calls wait for the lambda to finish, and the map
  // is only read afterwards.
  static const std::unordered_map<std::string, std::string> d = [] {
    std::unordered_map<std::string, std::string> m;
    for (int i = 0; i < icones::NOMBRE_DESSINS_FEATHER; ++i)
      m[icones::DESSINS_FEATHER[i].first] = icones::DESSINS_FEATHER[i].second;
    // Copy before erasing: the other order would leave the new names with empty drawings. Once
    // erased, "bar-chart-2" is an unknown name to render_icon.
    m["dashboard"] = m["bar-chart-2"];
    m["dollar"] = m["dollar-sign"];
    m.erase("bar-chart-2");
    m.erase("dollar-sign");
    // Drawn here in the same stroke style, the set having none.
    m["landmark"] =
        "<polygon points=\"12 2 21 7 3 7 12 2\"></polygon><line x1=\"5\" y1=\"11\" x2=\"5\" y2=\"18\"></line>"
        "<line x1=\"10\" y1=\"11\" x2=\"10\" y2=\"18\"></line><line x1=\"14\" y1=\"11\" x2=\"14\" y2=\"18\"></line>"
        "<line x1=\"19\" y1=\"11\" x2=\"19\" y2=\"18\"></line><line x1=\"2\" y1=\"22\" x2=\"22\" y2=\"22\"></line>";
    m["wallet"] =
        "<rect x=\"2\" y=\"5\" width=\"20\" height=\"15\" rx=\"2\" ry=\"2\"></rect>"
        "<path d=\"M16 11h6v5h-6a2.5 2.5 0 0 1 0-5z\"></path><line x1=\"16.5\" y1=\"13.5\" x2=\"16.51\" y2=\"13.5\"></line>";
    m["calculator"] =
        "<rect x=\"4\" y=\"2\" width=\"16\" height=\"20\" rx=\"2\" ry=\"2\"></rect>"
        "<rect x=\"8\" y=\"6\" width=\"8\" height=\"4\"></rect><line x1=\"8\" y1=\"14\" x2=\"8.01\" y2=\"14\"></line>"
        "<line x1=\"12\" y1=\"14\" x2=\"12.01\" y2=\"14\"></line><line x1=\"16\" y1=\"14\" x2=\"16.01\" y2=\"14\"></line>"
        "<line x1=\"8\" y1=\"18\" x2=\"8.01\" y2=\"18\"></line><line x1=\"12\" y1=\"18\" x2=\"12.01\" y2=\"18\"></line>"
        "<line x1=\"16\" y1=\"18\" x2=\"16.01\" y2=\"18\"></line>";
    return m;
  }();
  return d;
}

// One decimal, rounded to nearest.
std::string un(double v) {
  // 0.25 becomes 2.5, rounds to 3 and gives "0.3"; -0.04 rounds to a negative zero, which the next
  // line replaces.
  double r = std::round(v * 10) / 10;
  if (r == 0) r = 0;  // no "-0.0"
  return fmt::format("{:.1f}", r);
}
}  // namespace

std::string render_icon(const std::string& nom, int taille) {
  auto it = dessins().find(nom);
  if (it == dessins().end()) return "";
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"icon\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 24 24\" "
      "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
      "aria-hidden=\"true\">{1}</svg>",
      taille, it->second);
}

std::string render_sparkline(const std::vector<std::optional<double>>& valeurs, double largeur, double hauteur) {
  std::vector<double> v;
  for (auto& x : valeurs)
    if (x) v.push_back(*x);
  if (v.size() < 2) return "";
  double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  double etendue = hi - lo;
  // Equal values would otherwise divide zero by zero; with 1 they all sit on the low line, y = 27
  // for a height of 30.
  if (etendue == 0) etendue = 1;
  double pas = largeur / static_cast<double>(v.size() - 1);
  std::string points;
  // Kept outside the loop because the closing dot is drawn at the last point.
  double dx = 0, dy = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    dx = static_cast<double>(i) * pas;
    // SVG y grows downwards, so the lowest value lies near the bottom, with 3 units left free at
    // each edge. In the default 108 by 30 box, the values 10, 20, 15 give "0.0,27.0 54.0,3.0
    // 108.0,15.0".
    dy = hauteur - 3 - (v[i] - lo) / etendue * (hauteur - 6);
    points += (i ? " " : "") + un(dx) + "," + un(dy);
  }
  auto nombre = [](double d) { return d == std::floor(d) ? fmt::format("{}", static_cast<long long>(d)) : fmt::format("{}", d); };
  return fmt::format(
      "<svg class=\"sparkline\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" preserveAspectRatio=\"none\" "
      "aria-hidden=\"true\"><polyline points=\"{2}\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"></polyline><circle cx=\"{3}\" cy=\"{4}\" r=\"2.5\" "
      "fill=\"currentColor\"></circle></svg>",
      nombre(largeur), nombre(hauteur), points, un(dx), un(dy));
}

}  // namespace solvenar
