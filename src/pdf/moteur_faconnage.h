// A laid-out text as the drawing shows it (its runs of glyphs), and the plain one-line texts of a
// table's column shaped without pango's layout machinery. Inside the drawing side of the PDF
// layer only.
#pragma once

#include <cairo.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/mise_en_page.h"

namespace solvenar::pdf::moteur {

template <class T, void (*F)(T*)>
struct Liberer {
  void operator()(T* p) const {
    if (p) F(p);
  }
};
void unref_objet(void* p);
using Layout = std::unique_ptr<PangoLayout, Liberer<void, unref_objet>>;
using PoliceCairo =
    std::unique_ptr<cairo_scaled_font_t, Liberer<cairo_scaled_font_t, cairo_scaled_font_destroy>>;

// One run of a laid-out text as pango's cairo renderer would show it: its font, the colour of
// its span when it has one, its origin from the layout's top left, its glyphs from that origin,
// its text and the clusters that tie them, so that the file carries the same text.
struct Passage {
  PoliceCairo police;
  std::optional<Couleur> couleur;
  bool arriere = false;  // right to left
  double x = 0.0, y = 0.0;
  std::vector<cairo_glyph_t> glyphes;
  std::string texte;
  std::vector<cairo_text_cluster_t> grappes;
};

// A layout's runs, gathered once and drawn as often as the text comes back. `repli`: something
// only pango draws (an unknown glyph, a rule, an alpha), and the layout is shown by pango.
struct Faconne {
  std::vector<Passage> passages;
  bool repli = false;
};

// The plain texts of one style and width that pango would set on one line in one font: shaped
// by harfbuzz on pango's own font with what pango's layout would give it (script, language,
// features), and placed as the layout places its line. Most of a long table's cells are such
// texts, and pango's layout costs many times the shaping itself. Made from pango's layouts of a
// letter and a digit; anything else (a sign of another font or script, a mark, a control, a
// leading or trailing space, a text near its width) is left to pango. One thread at a time.
class FaconnageDirect {
 public:
  // None when the two layouts do not show a single run each, in the same font, at the same
  // baseline and height.
  static std::unique_ptr<FaconnageDirect> depuis(PangoLayout* lettre, PangoLayout* chiffre);
  ~FaconnageDirect();
  FaconnageDirect(const FaconnageDirect&) = delete;
  FaconnageDirect& operator=(const FaconnageDirect&) = delete;

  // The runs pango would give `texte` in `f`, or false when pango must lay it out.
  bool faconner(std::string_view texte, Faconne& f);
  // The height pango gives any such text.
  double hauteur() const { return hauteur_; }

 private:
  FaconnageDirect() = default;
  enum class Sorte : unsigned char { refuse, commun, lettre };
  Sorte sorte(gunichar c);

  PangoFont* police_ = nullptr;  // a reference of its own
  hb_font_t* hb_ = nullptr;      // the font's
  cairo_scaled_font_t* cairo_ = nullptr;
  hb_buffer_t* tampon_ = nullptr;
  hb_script_t script_lettre_ = HB_SCRIPT_INVALID, script_chiffre_ = HB_SCRIPT_INVALID;
  hb_language_t langue_lettre_ = nullptr, langue_chiffre_ = nullptr;
  std::vector<hb_feature_t> traits_;
  int largeur_ = 0;  // the layout's, in pango units
  PangoAlignment alignement_ = PANGO_ALIGN_LEFT;
  double ligne_de_base_ = 0.0, hauteur_ = 0.0;
  std::unordered_map<gunichar, Sorte> sortes_;
};

}  // namespace solvenar::pdf::moteur
