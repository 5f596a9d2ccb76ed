// Plain one-line texts shaped by harfbuzz as pango's layout would shape and place them.
#include "pdf/moteur_faconnage.h"

#include <algorithm>

namespace solvenar::pdf::moteur {

// Turns one line of plain text into placed glyphs with a single harfbuzz call. `depuis` reads two
// sample layouts through `analyse` and copies what their lines share into the object. `faconner`
// then classes each character with `sorte`, shapes the text in the object's one buffer, checks the
// clusters and places the line with `decalage`. Each refusal returns before the caller's `Faconne`
// is written, so the text can still go to a layout. Calls change the buffer and the character
// cache, so one object cannot serve two threads at once.
void unref_objet(void* p) {
  g_object_unref(p);
}

namespace {

struct Analyse {
  // Borrowed from the layout: `depuis` takes its own reference before keeping it.
  PangoFont* police = nullptr;
  hb_script_t script = HB_SCRIPT_INVALID;
  hb_language_t langue = nullptr;
  int ligne_de_base = 0, hauteur = 0;
};

// The single run of a one-line layout, as pango analysed it.
std::optional<Analyse> analyse(PangoLayout* l) {
  if (pango_layout_get_line_count(l) != 1) return std::nullopt;
  PangoLayoutLine* ligne = pango_layout_get_line_readonly(l, 0);
  // An empty line has no run; a second run means the font, script or another property changes
  // within the line.
  if (!ligne || !ligne->runs || ligne->runs->next) return std::nullopt;
  const PangoItem* item = static_cast<PangoGlyphItem*>(ligne->runs->data)->item;
  // An odd bidi level is right to left.
  if (!item->analysis.font || (item->analysis.level & 1)) return std::nullopt;
  Analyse a;
  a.police = item->analysis.font;
  // The ISO 15924 tag is the bridge between GLib's script enumeration and harfbuzz's.
  a.script = hb_script_from_iso15924_tag(
      g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(item->analysis.script)));
  a.langue = hb_language_from_string(pango_language_to_string(item->analysis.language), -1);
  a.ligne_de_base = pango_layout_get_baseline(l);
  PangoRectangle logique;
  // The logical rectangle, as the ink one would vary with the letters shown.
  pango_layout_get_extents(l, nullptr, &logique);
  a.hauteur = logique.height;
  return a;
}

// Where pango's layout puts a line of `ligne` units in a width of `largeur`.
int decalage(PangoAlignment alignement, int largeur, int ligne) {
  if (alignement == PANGO_ALIGN_RIGHT) return largeur - ligne;
  if (alignement == PANGO_ALIGN_CENTER) {
    int x = (largeur - ligne) / 2;
    // Or-ing tests both widths for whole units at once, and only then is the centre rounded: 10240
    // and 5120 give 2560, rounded to 3072, while 10240 and 5121 stay at 2559.
    if (((largeur | ligne) & (PANGO_SCALE - 1)) == 0) x = PANGO_UNITS_ROUND(x);
    return x;
  }
  return 0;
}

}  // namespace

std::unique_ptr<FaconnageDirect> FaconnageDirect::depuis(PangoLayout* lettre, PangoLayout* chiffre) {
  auto a = analyse(lettre), b = analyse(chiffre);
  // One font, baseline and height must hold for letters and digits alike. `decalage` needs a set
  // width (pango's unset one is -1) and knows neither justification nor indent.
  if (!a || !b || a->police != b->police || a->ligne_de_base != b->ligne_de_base ||
      a->hauteur != b->hauteur || pango_layout_get_width(lettre) != pango_layout_get_width(chiffre) ||
      pango_layout_get_alignment(lettre) != pango_layout_get_alignment(chiffre) ||
      pango_layout_get_width(lettre) <= 0 || pango_layout_get_justify(lettre) ||
      pango_layout_get_indent(lettre))
    return nullptr;
  cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(a->police));
  hb_font_t* hb = pango_font_get_hb_font(a->police);
  if (!sf || cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS || !hb) return nullptr;
  std::unique_ptr<FaconnageDirect> d(new FaconnageDirect);
  // This reference also keeps `hb_` and `cairo_` alive: both belong to the font, so the destructor
  // does not release them.
  d->police_ = PANGO_FONT(g_object_ref(a->police));
  d->hb_ = hb;
  d->cairo_ = sf;
  d->tampon_ = hb_buffer_create();
  d->script_lettre_ = a->script;
  d->script_chiffre_ = b->script;
  d->langue_lettre_ = a->langue;
  d->langue_chiffre_ = b->langue;
  hb_feature_t traits[32];
  guint n = 0;
  pango_font_get_features(a->police, traits, G_N_ELEMENTS(traits), &n);
  d->traits_.assign(traits, traits + n);
  d->largeur_ = pango_layout_get_width(lettre);
  d->alignement_ = pango_layout_get_alignment(lettre);
  // Baseline and height become doubles here, while `largeur_` stays in pango units for the integer
  // arithmetic of `faconner`.
  d->ligne_de_base_ = static_cast<double>(a->ligne_de_base) / PANGO_SCALE;
  d->hauteur_ = static_cast<double>(a->hauteur) / PANGO_SCALE;
  return d;
}

FaconnageDirect::~FaconnageDirect() {
  if (tampon_) hb_buffer_destroy(tampon_);
  if (police_) g_object_unref(police_);
}

// What pango would make of a character in this font, in the run of a left-to-right Latin line:
// Latin letters, digits, punctuation, spaces and currency signs the font has are set with
// nothing of their own to do (the letters making the run Latin); anything else is refused.
FaconnageDirect::Sorte FaconnageDirect::sorte(gunichar c) {
  // Tested before the cache, which therefore never exceeds the 751 characters let through here.
  if (!(c < 0x250 || (c >= 0x2000 && c < 0x2070) || (c >= 0x20a0 && c < 0x20d0) || c == 0x2212) ||
      c == 0x203c || c == 0x2049)
    return Sorte::refuse;
  // Entered as refused first, so the early returns below leave a remembered refusal.
  auto [it, nouveau] = sortes_.try_emplace(c, Sorte::refuse);
  if (!nouveau) return it->second;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
      return Sorte::refuse;
    default:
      break;
  }
  const GUnicodeScript s = g_unichar_get_script(c);
  hb_codepoint_t g = 0;
  if ((s == G_UNICODE_SCRIPT_LATIN || s == G_UNICODE_SCRIPT_COMMON) && pango_font_has_char(police_, c) &&
      hb_font_get_nominal_glyph(hb_, c, &g))
    it->second = s == G_UNICODE_SCRIPT_LATIN ? Sorte::lettre : Sorte::commun;
  return it->second;
}

bool FaconnageDirect::faconner(std::string_view texte, Faconne& f) {
  // Validation comes first because the GLib steps below decode without checking; a zero byte
  // inside the text fails it too.
  if (texte.empty() || !g_utf8_validate(texte.data(), static_cast<gssize>(texte.size()), nullptr))
    return false;
  bool lettre = false;
  const char* fin = texte.data() + texte.size();
  for (const char* p = texte.data(); p < fin; p = g_utf8_next_char(p)) {
    const Sorte so = sorte(g_utf8_get_char(p));
    if (so == Sorte::refuse) return false;
    lettre = lettre || so == Sorte::lettre;
  }
  // A line's leading or trailing space is where pango's breaking and measuring have rules of
  // their own.
  if (g_unichar_isspace(g_utf8_get_char(texte.data())) ||
      g_unichar_isspace(g_utf8_get_char(g_utf8_find_prev_char(texte.data(), fin))))
    return false;

  hb_buffer_clear_contents(tampon_);
  hb_buffer_set_direction(tampon_, HB_DIRECTION_LTR);
  // One letter decides for the whole text: "12 kg" takes the letter's script and language, "12,50"
  // the digit's.
  hb_buffer_set_script(tampon_, lettre ? script_lettre_ : script_chiffre_);
  hb_buffer_set_language(tampon_, lettre ? langue_lettre_ : langue_chiffre_);
  // Clusters then never decrease from left to right, which the grouping loop below relies on.
  hb_buffer_set_cluster_level(tampon_, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_buffer_set_flags(tampon_, static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
  hb_buffer_set_invisible_glyph(tampon_, PANGO_GLYPH_EMPTY);
  hb_buffer_add_utf8(tampon_, texte.data(), static_cast<int>(texte.size()), 0,
                     static_cast<int>(texte.size()));
  hb_shape(hb_, tampon_, traits_.data(), static_cast<unsigned>(traits_.size()));
  unsigned n = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(tampon_, &n);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(tampon_, &n);
  if (n == 0) return false;

  Passage ps;
  ps.glyphes.reserve(n);
  int position = 0;
  for (unsigned i = 0; i < n; ++i) {
    // With no step backwards, `position` ends as the line's width. A first advance of 6144 puts
    // the next glyph at 6.0, before its own offset; y is negated because harfbuzz counts upwards
    // and cairo downwards.
    if (positions[i].x_advance < 0) return false;
    if (infos[i].codepoint != PANGO_GLYPH_EMPTY)
      ps.glyphes.push_back({infos[i].codepoint,
                            static_cast<double>(position + positions[i].x_offset) / PANGO_SCALE,
                            static_cast<double>(-positions[i].y_offset) / PANGO_SCALE});
    position += positions[i].x_advance;
  }
  // A text that would not fit with room to spare is left to pango's breaking.
  if (position + PANGO_SCALE > largeur_) return false;
  // Cairo needs the clusters to cover the text exactly, from byte 0 to its end.
  if (infos[0].cluster != 0) return false;
  // Glyphs of equal cluster form one group, its byte length running to the next cluster or the
  // text's end: "été" starts at bytes 0, 2 and 3 of 5, giving lengths 2, 1 and 2.
  for (unsigned i = 0; i < n;) {
    unsigned j = i + 1;
    while (j < n && infos[j].cluster == infos[i].cluster) ++j;
    const unsigned fin_grappe = j < n ? infos[j].cluster : static_cast<unsigned>(texte.size());
    if (fin_grappe <= infos[i].cluster) return false;
    int glyphes = 0;
    // Empty glyphs were not stored above, so counting them would put the groups out of step with
    // `glyphes`.
    for (unsigned k = i; k < j; ++k) glyphes += infos[k].codepoint != PANGO_GLYPH_EMPTY;
    ps.grappes.push_back({static_cast<int>(fin_grappe - infos[i].cluster), glyphes});
    i = j;
  }
  // The run holds its own reference and can outlive this object.
  ps.police.reset(cairo_scaled_font_reference(cairo_));
  ps.x = static_cast<double>(decalage(alignement_, largeur_, position)) / PANGO_SCALE;
  ps.y = ligne_de_base_;
  ps.texte.assign(texte);
  // Nothing can be refused any more, so earlier runs are replaced only now.
  f.passages.clear();
  f.repli = false;
  f.passages.push_back(std::move(ps));
  return true;
}

}  // namespace solvenar::pdf::moteur
