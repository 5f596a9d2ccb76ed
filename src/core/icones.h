// Inline SVG: the interface's line icons and small trend lines (sparklines).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace solvenar {

// The icon frame around the named drawing; empty for an unknown name.
std::string render_icon(const std::string& nom, int taille = 18);

// Oldest value first; absent values are dropped; fewer than two values draw nothing.
std::string render_sparkline(const std::vector<std::optional<double>>& valeurs, double largeur = 108,
                             double hauteur = 30);

}  // namespace solvenar
