// A document drawn with each of its texts shown by pango's own cairo renderer, one call a laid-out
// text, as the layer drew them before it showed the glyphs itself: the file `rendre` must give,
// byte for byte. For the tests.
#pragma once

#include <string>

#include "pdf/mise_en_page.h"

namespace solvenar::pdf {

std::string rendre_textes_par_pango(const Document& document);

}  // namespace solvenar::pdf
