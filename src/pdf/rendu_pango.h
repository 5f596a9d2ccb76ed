// A document drawn as the layer drew it before, for the tests: with each of its texts shown by
// pango's own cairo renderer, or whole on one surface.
#pragma once

#include <string>

#include "pdf/mise_en_page.h"

namespace solvenar::pdf {

// Each text shown by pango's own cairo renderer, one call a laid-out text, as before the layer
// showed the glyphs itself: the file `rendre` must give, byte for byte.
std::string rendre_textes_par_pango(const Document& document);

// A long document drawn whole on one surface by one thread, its pages not shared between writers
// and joined: what `rendre`'s file must show, page for page. For the tests.
std::string rendre_d_un_seul_tenant(const Document& document);

}  // namespace solvenar::pdf
