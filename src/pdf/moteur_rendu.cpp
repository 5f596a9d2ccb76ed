// Drawing of a document: cairo's PDF surface written into memory, pango for the text.
#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/commun/parallele.h"
#include "core/stockage.h"
#include "pdf/mise_en_page.h"
#include "pdf/moteur_faconnage.h"
#include "pdf/moteur_jointure.h"
#include "pdf/rendu_pango.h"

namespace solvenar::pdf {
namespace {
// Set on a thread while it draws into a document's PDF surface.
thread_local int ecriture_pdf = 0;
struct EcriturePdf {
  EcriturePdf() { ++ecriture_pdf; }
  ~EcriturePdf() { --ecriture_pdf; }
  EcriturePdf(const EcriturePdf&) = delete;
  EcriturePdf& operator=(const EcriturePdf&) = delete;
};
}  // namespace
}  // namespace solvenar::pdf

// cairo deflates each page's content stream at zlib's default level, which it does not let us
// choose: on a table of thousands of rows that is a fifth of writing the pages. Level 2 deflates
// them twice as fast for a file about a tenth larger; the streams, once inflated, are the same
// bytes. Only a call made on a thread while this layer writes a document is changed: any other
// deflate of the process (archives, workbooks) goes on to zlib as it was asked.
extern "C" int deflateInit_(z_streamp flux, int niveau, const char* version, int taille) {
  using Ouverture = int (*)(z_streamp, int, const char*, int);
  static const auto suivante = reinterpret_cast<Ouverture>(dlsym(RTLD_NEXT, "deflateInit_"));
  constexpr int NIVEAU_PDF = 2;
  if (!suivante) return Z_VERSION_ERROR;
  if (solvenar::pdf::ecriture_pdf > 0 && niveau == Z_DEFAULT_COMPRESSION) niveau = NIVEAU_PDF;
  return suivante(flux, niveau, version, taille);
}

namespace solvenar::pdf {

Couleur Couleur::hex(std::string_view t) {
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    throw std::invalid_argument("couleur illisible : " + std::string(t));
  }
  auto canal = [&](std::size_t i) { return std::stoi(std::string(t.substr(i, 2)), nullptr, 16) / 255.0; };
  return {canal(0), canal(2), canal(4)};
}

namespace {

// Liberation Sans first; DejaVu Sans, named second, sets the signs Liberation lacks (✓, ⚠, ●).
constexpr const char* FAMILLE = "Liberation Sans, DejaVu Sans";
constexpr std::array<const char*, 4> FICHIERS_POLICE{"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
                                                     "LiberationSans-Italic.ttf",
                                                     "LiberationSans-BoldItalic.ttf"};
constexpr std::array<const char*, 2> FICHIERS_SIGNES{"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

std::filesystem::path dossier_polices() {
  if (const char* d = std::getenv("SOLVENAR_POLICES_PDF"); d && *d) return d;
  return "/usr/share/fonts/truetype/liberation";
}

std::filesystem::path dossier_signes() {
  if (const char* d = std::getenv("SOLVENAR_POLICES_SIGNES_PDF"); d && *d) return d;
  return "/usr/share/fonts/truetype/dejavu";
}

// The font maps, holding only the Liberation Sans and DejaVu Sans files: a missing file stops the
// build instead of printing in another font. A map serves one document at a time (pango's maps are
// not shared between threads at once); as many idle ones as a batch of documents has threads are
// kept for the next documents, their fonts and glyphs loaded already (a new map for each document
// costs more than drawing it), the others freed. Each idle map is kept with the folders it was
// made from, so that a change of the fonts' folders takes effect for the next document.
struct DossiersPolices {
  std::filesystem::path polices = dossier_polices();
  std::filesystem::path signes = dossier_signes();
  bool operator==(const DossiersPolices&) const = default;
};

PangoFontMap* nouvelle_carte_polices(const DossiersPolices& dossiers) {
  FcConfig* config = FcConfigCreate();
  auto ajouter = [config](const std::filesystem::path& dossier, const auto& fichiers) {
    for (const char* f : fichiers) {
      auto chemin = (dossier / f).string();
      if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(chemin.c_str()))) {
        FcConfigDestroy(config);
        throw std::runtime_error("police PDF introuvable : " + chemin);
      }
    }
  };
  ajouter(dossiers.polices, FICHIERS_POLICE);
  ajouter(dossiers.signes, FICHIERS_SIGNES);
  PangoFontMap* carte = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!carte) {
    FcConfigDestroy(config);
    throw std::runtime_error("pango sans FreeType");
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(carte), config);
  FcConfigDestroy(config);  // the font map keeps its own reference
  return carte;
}

using moteur::FaconnageDirect;
using moteur::Faconne;
using moteur::Layout;
using moteur::Liberer;
using moteur::Passage;
using moteur::PoliceCairo;
using moteur::unref_objet;
using Rendeur = std::unique_ptr<PangoRenderer, Liberer<void, unref_objet>>;
using Surface = std::unique_ptr<cairo_surface_t, Liberer<cairo_surface_t, cairo_surface_destroy>>;
using Contexte = std::unique_ptr<cairo_t, Liberer<cairo_t, cairo_destroy>>;

Layout layout_pango(PangoContext* ctx, const Paragraphe& p, double largeur,
                    PangoWrapMode coupure = PANGO_WRAP_WORD_CHAR) {
  Layout l(pango_layout_new(ctx));
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, FAMILLE);
  pango_font_description_set_absolute_size(fd, p.style.taille_pt * PANGO_SCALE);
  pango_font_description_set_weight(fd, p.style.gras ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(l.get(), fd);
  pango_font_description_free(fd);
  pango_layout_set_width(l.get(), static_cast<int>(std::max(1.0, largeur) * PANGO_SCALE));
  pango_layout_set_wrap(l.get(), coupure);
  pango_layout_set_alignment(l.get(), p.style.alignement == Alignement::centre   ? PANGO_ALIGN_CENTER
                                      : p.style.alignement == Alignement::droite ? PANGO_ALIGN_RIGHT
                                                                                 : PANGO_ALIGN_LEFT);
  PangoAttrList* attrs = nullptr;
  if (p.markup.find_first_of("<&") == std::string::npos) {
    // Plain text, the most of a table's cells: nothing for the markup parser to do.
    attrs = pango_attr_list_new();
    pango_layout_set_text(l.get(), p.markup.c_str(), static_cast<int>(p.markup.size()));
  } else {
    char* texte = nullptr;
    GError* err = nullptr;
    if (!pango_parse_markup(p.markup.c_str(), -1, 0, &attrs, &texte, nullptr, &err)) {
      std::string m = err ? err->message : "markup";
      if (err) g_error_free(err);
      throw std::runtime_error("texte PDF mal formé : " + m);
    }
    pango_layout_set_text(l.get(), texte, -1);
    g_free(texte);
  }
  pango_attr_list_insert(
      attrs, pango_attr_line_height_new_absolute(static_cast<int>(p.style.interligne_pt * PANGO_SCALE)));
  pango_layout_set_attributes(l.get(), attrs);
  pango_attr_list_unref(attrs);
  return l;
}

// A laid-out text and, once drawn, its runs. A text shaped without a layout has its runs and its
// height only.
struct MiseEnForme {
  Layout layout;
  std::optional<Faconne> faconne;
  double hauteur_sans_layout = 0.0;
};

// A text context's shaping without a layout, one for each style and width met, set up from
// pango's own layouts of a letter and a digit in them (none when pango must lay them out): a
// column whose rows change style does not set one up again at each change. Kept with its font
// map for the next documents drawn with it, whose text contexts are set up alike: payslip after
// payslip meets the same styles and widths.
class Directs {
 public:
  std::size_t taille() const { return par_reglages_.size(); }
  FaconnageDirect* pour(PangoContext* ctx, const Paragraphe& par, double largeur) {
    const StyleParagraphe& st = par.style;
    auto [it, nouveau] = par_reglages_.try_emplace(
        Reglages{st.taille_pt, st.interligne_pt, largeur, st.gras, static_cast<int>(st.alignement)});
    if (nouveau) {
      Layout lettre = layout_pango(ctx, Paragraphe{"a", st}, largeur);
      Layout chiffre = layout_pango(ctx, Paragraphe{"0", st}, largeur);
      it->second = FaconnageDirect::depuis(lettre.get(), chiffre.get());
    }
    return it->second.get();
  }

 private:
  // What a paragraph's layout depends on: its colour is drawn, not laid out.
  using Reglages = std::tuple<double, double, double, bool, int>;
  std::map<Reglages, std::unique_ptr<FaconnageDirect>> par_reglages_;
};

// The texts the last documents drawn with a font map laid out, for the next ones, each under its
// text, style, width and wrapping: a payslip shows the labels, headings and notes of the one
// before at the same sizes and widths. A text is kept while one of the last three renderings
// with the map used it, so that the attempts of a one-page document at several scales find
// theirs; past TEXTES_GARDES texts (a long report), none is kept.
struct TexteGarde {
  MiseEnForme mef;
  std::uint64_t rendu = 0;  // the last rendering that used it
};
class TextesGardes {
 public:
  static constexpr std::size_t TEXTES_GARDES = 2048;
  static constexpr std::uint64_t RENDUS = 3;

  // A rendering begins: its number, with which it marks the texts it uses.
  std::uint64_t debuter() { return ++rendus_; }
  std::unordered_map<std::string, TexteGarde>& textes() { return textes_; }
  // A rendering is over: the texts no recent one used go. After a failure none is kept: a text
  // may have been left half gathered.
  void finir(bool echec) {
    if (echec || textes_.size() > TEXTES_GARDES) {
      textes_.clear();
      return;
    }
    std::erase_if(textes_, [this](const auto& t) { return t.second.rendu + RENDUS <= rendus_; });
  }

 private:
  std::unordered_map<std::string, TexteGarde> textes_;
  std::uint64_t rendus_ = 0;
};

// What the documents drawn with a font map set up and the next ones reuse.
struct Acquis {
  Directs directs;
  TextesGardes textes;
};

struct CarteLibre {
  DossiersPolices dossiers;
  PangoFontMap* carte;
  std::unique_ptr<Acquis> acquis;
};
constexpr std::size_t CARTES_LIBRES_GARDEES = 8;
// Documents of many column widths would make a map's shapings grow without end: past this many,
// the next document starts them again.
constexpr std::size_t DIRECTS_GARDES = 256;
std::mutex verrou_cartes;
std::vector<CarteLibre> cartes_libres;

class CartePolices {
 public:
  CartePolices() {
    {
      std::lock_guard l(verrou_cartes);
      for (auto it = cartes_libres.rbegin(); it != cartes_libres.rend(); ++it) {
        if (it->dossiers == dossiers_) {
          carte_ = it->carte;
          acquis_ = std::move(it->acquis);
          cartes_libres.erase(std::next(it).base());
          break;
        }
      }
    }
    if (!carte_) carte_ = nouvelle_carte_polices(dossiers_);
    if (!acquis_) acquis_ = std::make_unique<Acquis>();
    if (acquis_->directs.taille() > DIRECTS_GARDES) acquis_->directs = Directs();
  }
  ~CartePolices() {
    {
      std::lock_guard l(verrou_cartes);
      if (cartes_libres.size() < CARTES_LIBRES_GARDEES) {
        cartes_libres.push_back({dossiers_, carte_, std::move(acquis_)});
        return;
      }
    }
    acquis_.reset();
    g_object_unref(carte_);
  }
  CartePolices(const CartePolices&) = delete;
  CartePolices& operator=(const CartePolices&) = delete;
  PangoFontMap* get() const { return carte_; }
  // The shapings without a layout and the laid-out texts of this map's documents (one thread at a
  // time, as the map).
  Acquis& acquis() const { return *acquis_; }

 private:
  DossiersPolices dossiers_;
  PangoFontMap* carte_ = nullptr;
  std::unique_ptr<Acquis> acquis_;
};

// A renderer that draws nothing: pango walks the layout's lines and runs as it does to draw
// them and hands each run, at the place it would draw it, to `releveur_glyphes`.
struct Releveur {
  PangoRenderer parent;
  Faconne* faconne;
};
struct ReleveurClass {
  PangoRendererClass parent_class;
};

void releveur_glyphes(PangoRenderer* r, const char* texte, PangoGlyphItem* gi, int x, int y) {
  Faconne& f = *reinterpret_cast<Releveur*>(r)->faconne;
  if (f.repli) return;
  PangoFont* police = gi->item->analysis.font;
  cairo_scaled_font_t* sf = police ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(police)) : nullptr;
  if (!sf || cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS ||
      pango_renderer_get_alpha(r, PANGO_RENDER_PART_FOREGROUND)) {
    f.repli = true;
    return;
  }
  Passage p;
  p.police.reset(cairo_scaled_font_reference(sf));
  if (const PangoColor* c = pango_renderer_get_color(r, PANGO_RENDER_PART_FOREGROUND))
    p.couleur = Couleur{c->red / 65535., c->green / 65535., c->blue / 65535.};
  p.arriere = (gi->item->analysis.level & 1) != 0;
  p.x = static_cast<double>(x) / PANGO_SCALE;
  p.y = static_cast<double>(y) / PANGO_SCALE;
  const PangoGlyphString* gs = gi->glyphs;
  int position = 0;
  for (int i = 0; i < gs->num_glyphs; ++i) {
    const PangoGlyphInfo& g = gs->glyphs[i];
    if (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
      f.repli = true;
      return;
    }
    if (g.glyph != PANGO_GLYPH_EMPTY)
      p.glyphes.push_back({g.glyph, static_cast<double>(position + g.geometry.x_offset) / PANGO_SCALE,
                           static_cast<double>(g.geometry.y_offset) / PANGO_SCALE});
    position += g.geometry.width;
  }
  p.texte.assign(texte + gi->item->offset, static_cast<std::size_t>(gi->item->length));
  PangoGlyphItemIter it;
  if (pango_glyph_item_iter_init_start(&it, gi, texte)) {
    do {
      int n = p.arriere ? it.start_glyph - it.end_glyph : it.end_glyph - it.start_glyph;
      for (int i = std::min(it.start_glyph, it.end_glyph + 1); i < std::max(it.start_glyph + 1, it.end_glyph);
           ++i)
        if (gs->glyphs[i].glyph == PANGO_GLYPH_EMPTY) --n;
      p.grappes.push_back({it.end_index - it.start_index, n});
    } while (pango_glyph_item_iter_next_cluster(&it));
  }
  f.passages.push_back(std::move(p));
}

void releveur_repli(PangoRenderer* r) {
  reinterpret_cast<Releveur*>(r)->faconne->repli = true;
}

G_DEFINE_TYPE(Releveur, releveur, PANGO_TYPE_RENDERER)

void releveur_init(Releveur*) {}

void releveur_class_init(ReleveurClass* classe) {
  PangoRendererClass* c = PANGO_RENDERER_CLASS(classe);
  c->draw_glyph_item = releveur_glyphes;
  c->draw_glyphs = [](PangoRenderer* r, PangoFont*, PangoGlyphString*, int, int) { releveur_repli(r); };
  c->draw_rectangle = [](PangoRenderer* r, PangoRenderPart, int, int, int, int) { releveur_repli(r); };
  c->draw_error_underline = [](PangoRenderer* r, int, int, int, int) { releveur_repli(r); };
  c->draw_shape = [](PangoRenderer* r, PangoAttrShape*, int, int) { releveur_repli(r); };
  c->draw_trapezoid = [](PangoRenderer* r, PangoRenderPart, double, double, double, double, double, double) {
    releveur_repli(r);
  };
  c->draw_glyph = [](PangoRenderer* r, PangoFont*, PangoGlyph, double, double) { releveur_repli(r); };
}

double pt(double mm) {
  return mm * PT_PAR_MM;
}

void couleur(cairo_t* cr, const Couleur& c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// The path of a rectangle with rounded corners; the radius never exceeds half a side.
void rectangle_arrondi(cairo_t* cr, double x, double y, double l, double h, double rayon) {
  double r = std::clamp(rayon, 0.0, std::min(l, h) / 2);
  if (r <= 0.0) {
    cairo_rectangle(cr, x, y, l, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + l - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + l - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A decoded image as a cairo surface (premultiplied ARGB).
bool est_jpeg(const std::string& octets) {
  return octets.size() > 3 && octets.compare(0, 3, "\xff\xd8\xff") == 0;
}

// A decoded picture and its size in pixels (a JPEG's surface is a single pixel: see below).
struct ImageDecodee {
  Surface surface;
  int largeur = 0, hauteur = 0;
};

ImageDecodee decoder_image(const Image& img) {
  std::string octets;
  if (const auto* b = std::get_if<std::string>(&img.source)) {
    octets = *b;
  } else {
    const auto& chemin = std::get<std::filesystem::path>(img.source);
    std::ifstream f(chemin, std::ios::binary);
    if (!f) throw std::runtime_error("image illisible : " + chemin.string());
    octets.assign(std::istreambuf_iterator<char>(f), {});
  }
  int l = 0, h = 0, n = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(octets.data()), static_cast<int>(octets.size()),
                             &l, &h, &n) ||
      static_cast<long long>(l) * h > PIXELS_MAX_IMAGE)
    throw std::runtime_error("image non décodable");
  if (est_jpeg(octets)) {
    // The PDF carries the JPEG as it is (its mime data): its pixels are never needed here, and
    // no picture is compressed again at its full size. The surface that carries it is a single
    // pixel, stretched to the picture's size where it is painted: the file is the same (the
    // JPEG keeps its own size, the page draws it in the same place), and cairo, which copies a
    // painted surface whole when it is freed, copies one pixel instead of the whole picture.
    Surface s(cairo_image_surface_create(n == 1 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_RGB24, 1, 1));
    auto* copie = new std::string(std::move(octets));
    cairo_surface_set_mime_data(
        s.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(copie->data()), copie->size(),
        [](void* p) { delete static_cast<std::string*>(p); }, copie);
    return {std::move(s), l, h};
  }
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(octets.data()),
                                            static_cast<int>(octets.size()), &l, &h, &n, 4);
  if (!px) throw std::runtime_error("image non décodable");
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, l, h));
  cairo_surface_flush(s.get());
  unsigned char* dst = cairo_image_surface_get_data(s.get());
  int pas = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y) {
    auto* ligne = reinterpret_cast<std::uint32_t*>(dst + y * pas);
    for (int x = 0; x < l; ++x) {
      const unsigned char* p = px + 4 * (y * l + x);
      unsigned a = p[3];
      auto pm = [a](unsigned v) { return (v * a + 127) / 255; };
      ligne[x] = (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
    }
  }
  stbi_image_free(px);
  cairo_surface_mark_dirty(s.get());
  return {std::move(s), l, h};
}

using ContexteTexte = std::unique_ptr<PangoContext, Liberer<void, unref_objet>>;

// The text context of a document drawn on `cr` (a PDF surface's): its measures and fonts.
ContexteTexte contexte_texte(PangoFontMap* carte, cairo_t* cr) {
  ContexteTexte ctx(pango_font_map_create_context(carte));
  pango_cairo_context_set_resolution(ctx.get(), 72.0);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(ctx.get(), fo);
  cairo_font_options_destroy(fo);
  pango_context_set_round_glyph_positions(ctx.get(), FALSE);
  pango_cairo_update_context(cr, ctx.get());
  return ctx;
}

std::runtime_error erreur_pdf(cairo_status_t st) {
  return std::runtime_error(std::string("PDF : ") + cairo_status_to_string(st));
}

cairo_status_t ecrire(void* tampon, const unsigned char* data, unsigned int n) {
  static_cast<std::string*>(tampon)->append(reinterpret_cast<const char*>(data), n);
  return CAIRO_STATUS_SUCCESS;
}

// The pages of a long document after its first ones, written by several threads. cairo writes
// a page on the thread that draws it, and its writing (replaying the page, printing its numbers,
// deflating) is most of a long table's time: each page is drawn on a recording, and the
// recordings go in turn to a few writers, each with a PDF surface of its own, the document's
// own surface the first. The files are joined once all are written.
class PagesPartagees {
 public:
  static constexpr int ECRIVAINS = 4;  // fixed: a document's bytes do not depend on the machine

  PagesPartagees(cairo_t* principal, double largeur, double hauteur)
      : largeur_(largeur), hauteur_(hauteur), ecrivains_(ECRIVAINS) {
    ecrivains_[0].cr = principal;
    for (std::size_t k = 1; k < ecrivains_.size(); ++k) {
      auto& e = ecrivains_[k];
      e.surface.reset(cairo_pdf_surface_create_for_stream(ecrire, &e.sortie, largeur, hauteur));
      e.propre.reset(cairo_create(e.surface.get()));
      e.cr = e.propre.get();
    }
    try {
      for (auto& e : ecrivains_) e.fil = std::thread([this, &e] { ecrire_pages(e); });
    } catch (...) {
      arreter();
      throw;
    }
  }
  ~PagesPartagees() { arreter(); }
  PagesPartagees(const PagesPartagees&) = delete;
  PagesPartagees& operator=(const PagesPartagees&) = delete;

  // A fresh page to draw on.
  Surface nouvelle_page() const {
    cairo_rectangle_t r{0, 0, largeur_, hauteur_};
    return Surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &r));
  }

  // The page drawn, handed to its writer; waits while too many are pending.
  void confier(Surface page) {
    std::unique_lock g(verrou_);
    place_.wait(g, [&] { return en_attente_ < 2 * ecrivains_.size() || erreur_; });
    if (erreur_) std::rethrow_exception(erreur_);
    ecrivains_[suivant_].pages.push_back(std::move(page));
    ++ecrivains_[suivant_].recues;
    suivant_ = (suivant_ + 1) % ecrivains_.size();
    ++en_attente_;
    pret_.notify_all();
  }

  // Every page written: the files of the other writers that were given pages, finished, in
  // their order (a surface finished without a page would add a blank one).
  std::vector<std::string> terminer() {
    arreter();
    if (erreur_) std::rethrow_exception(erreur_);
    std::vector<std::string> r;
    for (std::size_t k = 1; k < ecrivains_.size() && ecrivains_[k].recues > 0; ++k) {
      auto& e = ecrivains_[k];
      e.propre.reset();
      cairo_surface_finish(e.surface.get());
      if (auto st = cairo_surface_status(e.surface.get()); st != CAIRO_STATUS_SUCCESS) throw erreur_pdf(st);
      r.push_back(std::move(e.sortie));
    }
    return r;
  }

 private:
  struct Ecrivain {
    std::string sortie;  // first: its surface writes into it until the surface is destroyed
    Surface surface;     // none for the document's own
    Contexte propre;
    cairo_t* cr = nullptr;
    std::deque<Surface> pages;
    std::size_t recues = 0;
    std::thread fil;
  };

  void ecrire_pages(Ecrivain& e) {
    EcriturePdf ecriture;
    for (;;) {
      Surface page;
      {
        std::unique_lock g(verrou_);
        pret_.wait(g, [&] { return !e.pages.empty() || fini_; });
        if (e.pages.empty()) return;
        page = std::move(e.pages.front());
        e.pages.pop_front();
      }
      cairo_set_source_surface(e.cr, page.get(), 0, 0);
      cairo_paint(e.cr);
      cairo_show_page(e.cr);
      const cairo_status_t st = cairo_status(e.cr);
      page.reset();
      std::lock_guard g(verrou_);
      if (st != CAIRO_STATUS_SUCCESS && !erreur_) erreur_ = std::make_exception_ptr(erreur_pdf(st));
      --en_attente_;
      place_.notify_all();
    }
  }

  void arreter() {
    {
      std::lock_guard g(verrou_);
      fini_ = true;
      pret_.notify_all();
    }
    for (auto& e : ecrivains_)
      if (e.fil.joinable()) e.fil.join();
  }

  double largeur_, hauteur_;
  std::vector<Ecrivain> ecrivains_;
  std::mutex verrou_;
  std::condition_variable pret_, place_;
  std::size_t suivant_ = 0, en_attente_ = 0;
  bool fini_ = false;
  std::exception_ptr erreur_;
};

class Rendu {
 public:
  // `acquis`: what the font map's last documents set up. Their laid-out texts serve this one and
  // it keeps its own for the next, unless each text is shown by pango's renderer: the texts are
  // then laid out afresh and not kept.
  Rendu(const Document& d, cairo_t* cr, PangoContext* ctx, Acquis& acquis, bool textes_par_pango,
        bool partager)
      : d_(d),
        gardes_(textes_par_pango ? nullptr : &acquis.textes),
        cache_(gardes_ ? gardes_->textes() : propres_),
        rendu_(gardes_ ? gardes_->debuter() : 0),
        directs_(acquis.directs),
        cr_(cr),
        cr_principal_(cr),
        ctx_(ctx),
        releveur_(static_cast<PangoRenderer*>(g_object_new(releveur_get_type(), nullptr))),
        textes_par_pango_(textes_par_pango),
        partage_permis_(partager) {
    haut_ = pt(d.marge_haut_mm);
    bas_ = pt(d.hauteur_mm - d.marge_bas_mm);
    gauche_ = pt(d.marge_gauche_mm);
    largeur_ = pt(d.largeur_mm - d.marge_gauche_mm - d.marge_droite_mm);
    y_ = haut_;
  }
  ~Rendu() {
    if (gardes_) gardes_->finir(std::uncaught_exceptions() > 0);
  }
  Rendu(const Rendu&) = delete;
  Rendu& operator=(const Rendu&) = delete;

  // One pass over the blocks: drawn, or only laid out to count the pages they take. The
  // paragraphs laid out by a first pass serve the next.
  int tout(bool dessiner) {
    if (!dessiner) mesure_faite_ = true;
    dessine_ = dessiner;
    pages_ = 1;
    y_ = haut_;
    for (const auto& b : d_.blocs) {
      std::visit([this](const auto& x) { bloc(x); }, b);
    }
    return pages_;
  }

  // Past this many pages, the pages that follow are shared between writers.
  static constexpr int PAGES_AVANT_PARTAGE = 24;

  // The last page shown. With the pages shared, the files of the writers after the first, whose
  // pages follow the document's own first pages in turn, the document's surface first.
  std::vector<std::string> finir() {
    montrer_textes();
    if (!partage_) {
      cairo_show_page(cr_);
      return {};
    }
    cr_page_.reset();
    partage_->confier(std::move(page_));
    cr_ = cr_principal_;
    auto r = partage_->terminer();
    partage_.reset();
    return r;
  }

 private:
  // A paragraph of a stacked cell is measured, then measured again and drawn as the tables
  // around it are laid out: its layout is made once for a text, style and width, and kept for
  // the next documents when the font map keeps texts.
  MiseEnForme* mise_en_forme_partagee(const Paragraphe& p, double largeur,
                                      PangoWrapMode coupure = PANGO_WRAP_WORD_CHAR) {
    std::string cle = cle_mise_en_forme(p, largeur, coupure);
    auto it = cache_.find(cle);
    if (it == cache_.end()) {
      TexteGarde t;
      if (coupure != PANGO_WRAP_WORD_CHAR || !sans_layout(p, largeur, t.mef))
        t.mef.layout = mise_en_forme(p, largeur, coupure);
      it = cache_.emplace(std::move(cle), std::move(t)).first;
    }
    it->second.rendu = rendu_;
    return &it->second.mef;
  }

  static std::string cle_mise_en_forme(const Paragraphe& p, double largeur, PangoWrapMode coupure) {
    // The measures as their bytes: a table of thousands of cells would spend its time printing them.
    std::string cle;
    cle.reserve(3 * sizeof(double) + 3 + p.markup.size());
    for (double d : {p.style.taille_pt, p.style.interligne_pt, largeur})
      cle.append(reinterpret_cast<const char*>(&d), sizeof d);
    cle.push_back(static_cast<char>(p.style.gras));
    cle.push_back(static_cast<char>(p.style.alignement));
    cle.push_back(static_cast<char>(coupure));
    cle += p.markup;
    return cle;
  }

  // A column heading is never cut inside a word: it wraps between words, and a word wider
  // than its column makes the heading's type smaller until the word fits.
  MiseEnForme* mise_en_forme_entete(const Paragraphe& p, double largeur) {
    constexpr double TAILLE_MIN_PT = 4.5;
    Paragraphe q = p;
    MiseEnForme* l = mise_en_forme_partagee(q, largeur, PANGO_WRAP_WORD);
    for (int essai = 0; essai < 12 && q.style.taille_pt > TAILLE_MIN_PT; ++essai) {
      PangoRectangle logique;
      pango_layout_get_extents(l->layout.get(), nullptr, &logique);
      const double occupe = static_cast<double>(logique.width) / PANGO_SCALE;
      if (occupe <= largeur + 0.01) break;
      // Widths follow the size nearly in proportion; a little under, for the rounding of glyphs.
      q.style.taille_pt = std::max(TAILLE_MIN_PT, q.style.taille_pt * std::min(0.97, largeur / occupe));
      q.style.interligne_pt = p.style.interligne_pt * q.style.taille_pt / p.style.taille_pt;
      l = mise_en_forme_partagee(q, largeur, PANGO_WRAP_WORD);
    }
    return l;
  }

  Layout mise_en_forme(const Paragraphe& p, double largeur, PangoWrapMode coupure = PANGO_WRAP_WORD_CHAR) {
    return layout_pango(ctx_, p, largeur, coupure);
  }

  static double hauteur(PangoLayout* l) {
    PangoRectangle logique;
    pango_layout_get_extents(l, nullptr, &logique);
    return static_cast<double>(logique.height) / PANGO_SCALE;
  }
  static double hauteur(const MiseEnForme* m) {
    return m->layout ? hauteur(m->layout.get()) : m->hauteur_sans_layout;
  }

  static Faconne faconner(PangoRenderer* releveur, PangoLayout* l) {
    Faconne f;
    reinterpret_cast<Releveur*>(releveur)->faconne = &f;
    pango_renderer_draw_layout(releveur, l, 0, 0);
    return f;
  }

  // Texts drawn one after the other, nothing between them, in the same font and colour: shown in
  // one operation rather than one a cell, which was most of the work of a long table's pages.
  // The glyphs are those pango would show, at the places it would show them, in the same order:
  // the file places them as it did.
  struct Groupe {
    PoliceCairo police;  // its own reference: the texts it gathered may be freed before it is shown
    Couleur couleur;
    bool arriere = false;
    std::vector<cairo_glyph_t> glyphes;
    std::string texte;
    std::vector<cairo_text_cluster_t> grappes;
  };
  std::vector<Groupe> groupes_;  // kept from one row to the next, the first `en_attente_` in use
  std::size_t en_attente_ = 0;

  void ajouter_texte(MiseEnForme& m, const Paragraphe& p, double x, double y) {
    if (!dessine_) return;
    if (!m.faconne && !textes_par_pango_) m.faconne = faconner(releveur_.get(), m.layout.get());
    if (textes_par_pango_ || m.faconne->repli) {
      montrer_textes();
      dessiner_texte(m.layout.get(), p, x, y);
      return;
    }
    cairo_move_to(cr_, x, y);
    double x0 = 0.0, y0 = 0.0;  // the current point as cairo keeps it, where pango starts from
    cairo_get_current_point(cr_, &x0, &y0);
    for (const Passage& ps : m.faconne->passages) {
      const Couleur c = ps.couleur.value_or(p.style.couleur);
      const Groupe* dernier = en_attente_ ? &groupes_[en_attente_ - 1] : nullptr;
      if (!dernier || dernier->police.get() != ps.police.get() || dernier->arriere != ps.arriere ||
          dernier->couleur.r != c.r || dernier->couleur.g != c.g || dernier->couleur.b != c.b) {
        if (en_attente_ == groupes_.size()) groupes_.emplace_back();
        Groupe& g = groupes_[en_attente_++];
        if (g.police.get() != ps.police.get()) g.police.reset(cairo_scaled_font_reference(ps.police.get()));
        g.couleur = c;
        g.arriere = ps.arriere;
      }
      Groupe& g = groupes_[en_attente_ - 1];
      const double bx = x0 + ps.x, by = y0 + ps.y;
      for (const auto& gl : ps.glyphes) g.glyphes.push_back({gl.index, bx + gl.x, by + gl.y});
      g.texte += ps.texte;
      g.grappes.insert(g.grappes.end(), ps.grappes.begin(), ps.grappes.end());
    }
  }

  // Before anything else is drawn.
  void montrer_textes() {
    if (en_attente_ == 0) return;
    cairo_save(cr_);
    for (std::size_t k = 0; k < en_attente_; ++k) {
      Groupe& g = groupes_[k];
      couleur(cr_, g.couleur);
      cairo_set_scaled_font(cr_, g.police.get());
      cairo_show_text_glyphs(cr_, g.texte.data(), static_cast<int>(g.texte.size()), g.glyphes.data(),
                             static_cast<int>(g.glyphes.size()), g.grappes.data(),
                             static_cast<int>(g.grappes.size()),
                             g.arriere ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t{});
      g.glyphes.clear();
      g.texte.clear();
      g.grappes.clear();
    }
    cairo_restore(cr_);
    en_attente_ = 0;
  }

  void dessiner_texte(MiseEnForme& m, const Paragraphe& p, double x, double y) {
    ajouter_texte(m, p, x, y);
    montrer_textes();
  }

  void dessiner_texte(PangoLayout* l, const Paragraphe& p, double x, double y) {
    if (!dessine_) return;
    cairo_save(cr_);
    couleur(cr_, p.style.couleur);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
    cairo_restore(cr_);
  }

  void page_suivante() {
    ++pages_;
    if (dessine_) {
      montrer_textes();
      if (partage_) {
        cr_page_.reset();
        partage_->confier(std::move(page_));
        ouvrir_page();
      } else {
        cairo_show_page(cr_);
        if (partage_permis_ && pages_ > PAGES_AVANT_PARTAGE) {
          partage_ = std::make_unique<PagesPartagees>(cr_principal_, pt(d_.largeur_mm), pt(d_.hauteur_mm));
          ouvrir_page();
        }
      }
    }
    y_ = haut_;
  }

  void ouvrir_page() {
    page_ = partage_->nouvelle_page();
    cr_page_.reset(cairo_create(page_.get()));
    cr_ = cr_page_.get();
  }

  bool en_haut() const { return y_ <= haut_ + 0.01; }

  void bloc(const Paragraphe& p) {
    MiseEnForme* l = mise_en_forme_partagee(p, largeur_);
    double h = hauteur(l);
    if (y_ + h > bas_ && !en_haut()) page_suivante();
    dessiner_texte(*l, p, gauche_, y_);
    y_ += h;
  }

  void bloc(const Espace& e) {
    // Past the bottom, the next block opens the next page.
    y_ += pt(e.mm);
  }

  void dessiner_image(const Image& img, double x, double y) {
    if (!dessine_) return;
    auto [s, largeur, hauteur] = decoder_image(img);
    double l = largeur, h = hauteur;
    double cote = pt(img.cote_mm), haut = pt(img.hauteur());
    double f = std::min(cote / l, haut / h);
    cairo_save(cr_);
    if (img.circulaire) {
      cairo_new_path(cr_);
      cairo_arc(cr_, x + cote / 2, y + cote / 2, cote / 2, 0, 2 * M_PI);
      cairo_clip(cr_);
    }
    cairo_translate(cr_, x + (cote - l * f) / 2, y + (haut - h * f) / 2);
    if (cairo_image_surface_get_width(s.get()) == largeur &&
        cairo_image_surface_get_height(s.get()) == hauteur)
      cairo_scale(cr_, f, f);
    else
      cairo_scale(cr_, f * l, f * h);  // a JPEG's single pixel stands for the whole picture
    cairo_set_source_surface(cr_, s.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  void peindre(const std::optional<Couleur>& fond, const std::optional<Trait>& contour) {
    if (fond) {
      couleur(cr_, *fond);
      contour ? cairo_fill_preserve(cr_) : cairo_fill(cr_);
    }
    if (contour) {
      couleur(cr_, contour->couleur);
      cairo_set_line_width(cr_, contour->epaisseur_pt);
      cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
  }

  void forme(const Disque& f) {
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, f.cx, f.cy, f.rayon, 0, 2 * M_PI);
    peindre(f.fond, f.contour);
  }
  void forme(const Rectangle& f) {
    rectangle_arrondi(cr_, f.x, f.y, f.largeur, f.hauteur, f.rayon);
    peindre(f.fond, f.contour);
  }
  void forme(const Segment& f) {
    cairo_move_to(cr_, f.x1, f.y1);
    cairo_line_to(cr_, f.x2, f.y2);
    peindre(std::nullopt, f.trait);
  }
  void forme(const Secteur& f) {
    // Twelve o'clock clockwise, in cairo's angles (three o'clock, y downwards).
    double a0 = (f.debut_deg - 90.0) * M_PI / 180.0;
    double a1 = (f.debut_deg + f.etendue_deg - 90.0) * M_PI / 180.0;
    cairo_move_to(cr_, f.cx, f.cy);
    cairo_arc(cr_, f.cx, f.cy, f.rayon, a0, a1);
    cairo_close_path(cr_);
    peindre(f.fond, f.contour);
  }
  void forme(const Portrait& f) {
    Image img;
    img.source = f.octets;
    img.cote_mm = 2 * f.rayon / PT_PAR_MM;
    img.circulaire = true;
    dessiner_image(img, f.cx - f.rayon, f.cy - f.rayon);
  }
  void forme(const Glyphe& f) {
    Paragraphe p{"", StyleParagraphe{f.taille_pt, f.taille_pt * 1.2, f.couleur, Alignement::gauche, f.gras}};
    auto l = mise_en_forme(p, 10000.0);
    pango_layout_set_width(l.get(), -1);
    pango_layout_set_text(l.get(), f.texte.c_str(), -1);
    PangoRectangle logique;
    pango_layout_get_extents(l.get(), nullptr, &logique);
    double largeur = static_cast<double>(logique.width) / PANGO_SCALE;
    double base = static_cast<double>(pango_layout_get_baseline(l.get())) / PANGO_SCALE;
    dessiner_texte(l.get(), p, f.cx - largeur / 2, f.y_base - base);
  }

  void dessiner(const Dessin& d, double x, double y) {
    if (!dessine_) return;
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    for (const auto& f : d.formes) {
      cairo_save(cr_);
      std::visit([this](const auto& v) { forme(v); }, f);
      cairo_restore(cr_);
    }
    cairo_restore(cr_);
  }

  void bloc(const Dessin& d) {
    if (y_ + d.hauteur_pt > bas_ && !en_haut()) page_suivante();
    dessiner(d, gauche_, y_);
    y_ += d.hauteur_pt;
  }

  void bloc(const Image& img) {
    double h = pt(img.hauteur());
    if (y_ + h > bas_ && !en_haut()) page_suivante();
    dessiner_image(img, gauche_, y_);
    y_ += h;
  }

  // A text laid out by another thread: its runs and its height.
  struct TexteAvance {
    MiseEnForme* texte = nullptr;  // none: the drawing thread lays it out
    double hauteur = 0.0;
  };

  struct LignePreparee {
    std::vector<MiseEnForme*> textes;  // one per cell, null for an image or an empty cell
    std::vector<double> contenus;      // height of each cell's content, measured once
    double hauteur = 0.0;
  };

  static double marge_haut(const Tableau& t, const LigneTableau& r, const Cellule& c) {
    return c.marges.haut_pt.value_or(r.marge_haut_pt.value_or(t.marge_haut_pt));
  }
  static double marge_bas(const Tableau& t, const Cellule& c) {
    return c.marges.bas_pt.value_or(t.marge_bas_pt);
  }
  static double marge_gauche(const Tableau& t, const Cellule& c) {
    return c.marges.gauche_pt.value_or(t.marge_gauche_pt);
  }
  static double marge_droite(const Tableau& t, const Cellule& c) {
    return c.marges.droite_pt.value_or(t.marge_droite_pt);
  }

  double hauteur_tableau(const Tableau& t) {
    double h = 0.0;
    const int n_entete = std::clamp(t.lignes_entete, 0, static_cast<int>(t.lignes.size()));
    for (std::size_t i = 0; i < t.lignes.size(); ++i)
      h += preparer(t, t.lignes[i], static_cast<int>(i) < n_entete).hauteur;
    return h;
  }

  // A table of a pile wider than the cell is brought to the cell's width, its columns in
  // proportion; none when it fits.
  static std::optional<Tableau> ramene(const Tableau& t, double largeur) {
    double total = 0.0;
    for (double l : t.largeurs_mm) total += pt(l);
    if (total <= largeur + 0.01 || total <= 0.0) return std::nullopt;
    Tableau r = t;
    for (double& l : r.largeurs_mm) l *= largeur / total;
    return r;
  }

  double hauteur_pile(const Pile& p, double largeur) {
    double h = 0.0;
    for (const auto& b : p.blocs) {
      if (const auto* par = std::get_if<Paragraphe>(&b)) h += hauteur(mise_en_forme_partagee(*par, largeur));
      if (const auto* e = std::get_if<Espace>(&b)) h += pt(e->mm);
      if (const auto* t = std::get_if<Tableau>(&b)) {
        auto r = ramene(*t, largeur);
        h += hauteur_tableau(r ? *r : *t);
      }
      if (const auto* img = std::get_if<Image>(&b)) h += pt(img->hauteur());
      if (const auto* ds = std::get_if<Dessin>(&b)) h += ds->hauteur_pt;
    }
    return h;
  }

  // A pile is drawn with the page flow narrowed to the cell, without page breaks.
  void dessiner_pile(const Pile& p, double x, double y, double largeur) {
    auto sauve = std::tuple{gauche_, largeur_, y_, bas_, haut_};
    const bool sauve_pile = std::exchange(dans_pile_, true);
    gauche_ = x;
    largeur_ = largeur;
    y_ = y;
    haut_ = y;
    bas_ = std::numeric_limits<double>::max();
    for (const auto& b : p.blocs) {
      if (const auto* t = std::get_if<Tableau>(&b)) {
        if (auto r = ramene(*t, largeur)) {
          bloc(*r);
          continue;
        }
      }
      std::visit([this](const auto& v) { bloc(v); }, b);
    }
    std::tie(gauche_, largeur_, y_, bas_, haut_) = sauve;
    dans_pile_ = sauve_pile;
  }

  double hauteur_contenu(const Cellule& c, const MiseEnForme* texte, double largeur) {
    if (texte) return hauteur(texte);
    if (const auto* img = std::get_if<Image>(&c.contenu)) return pt(img->hauteur());
    if (const auto* ds = std::get_if<Dessin>(&c.contenu)) return ds->hauteur_pt;
    if (const auto* pile = std::get_if<std::shared_ptr<const Pile>>(&c.contenu))
      return hauteur_pile(**pile, largeur);
    return 0.0;
  }

  // A layout a column reuses from one row to the next for its plain texts, set up for one style
  // and width.
  struct MiseEnFormeColonne {
    MiseEnForme mef;
    StyleParagraphe style;
    double largeur = 0.0;
    std::string texte;
    bool convient(const Paragraphe& p, double l) const {
      return mef.layout && largeur == l && style.taille_pt == p.style.taille_pt &&
             style.interligne_pt == p.style.interligne_pt && style.gras == p.style.gras &&
             style.alignement == p.style.alignement;
    }
  };

  // A plain text's runs and height shaped without a layout into `m`, or false.
  static bool sans_layout(Directs& directs, PangoContext* ctx, const Paragraphe& p, double largeur,
                          MiseEnForme& m) {
    if (p.markup.find_first_of("<&") != std::string::npos) return false;
    FaconnageDirect* d = directs.pour(ctx, p, largeur);
    Faconne f;
    if (!d || !d->faconner(p.markup, f)) return false;
    m.layout.reset();
    m.faconne = std::move(f);
    m.hauteur_sans_layout = d->hauteur();
    return true;
  }
  bool sans_layout(const Paragraphe& p, double largeur, MiseEnForme& m) {
    return !textes_par_pango_ && sans_layout(directs_, ctx_, p, largeur, m);
  }

  // What a table drawn row by row keeps: a layout a column, and the texts each column has shown
  // (views of the document's own strings).
  struct AuFil {
    std::vector<MiseEnFormeColonne> colonnes;
    std::vector<std::unordered_set<std::string_view>> vus;
    std::vector<MiseEnForme> sans_layout;  // a column's last text shaped so, until its row is drawn
  };

  // A body cell's plain text laid out in its column's layout the first time the table shows it;
  // none for markup or a text seen before, which take the shared layouts: a text that comes back
  // (a dash, a common amount) is laid out once, a text of its own is not kept.
  MiseEnForme* mise_en_forme_colonne(const Paragraphe& p, double largeur, AuFil& af, std::size_t i) {
    if (sans_layout(p, largeur, af.sans_layout[i])) return &af.sans_layout[i];
    if (p.markup.find_first_of("<&") != std::string::npos || !af.vus[i].insert(p.markup).second)
      return nullptr;
    MiseEnFormeColonne& col = af.colonnes[i];
    if (!col.convient(p, largeur)) {
      col.mef.layout = mise_en_forme(p, largeur);
      col.mef.faconne.reset();
      col.style = p.style;
      col.largeur = largeur;
      col.texte = p.markup;
    } else if (col.texte != p.markup) {
      pango_layout_set_text(col.mef.layout.get(), p.markup.c_str(), static_cast<int>(p.markup.size()));
      col.mef.faconne.reset();
      col.texte = p.markup;
    }
    return &col.mef;
  }

  // A long table's rows ahead of the one being drawn are laid out on other threads, each with a
  // font map and a text context of its own set as the document's, while this one draws: the
  // runs they gather name cairo's same fonts (cairo keeps one face a font file and one scaled
  // font for the same face, size and options), so the file is the one a single thread gives.
  // A text with markup, or one only pango draws, is left to the drawing thread, which also lays
  // out itself the rows no other thread has taken, so that it never waits for one not started.
  static constexpr std::size_t LIGNES_PAR_PAQUET = 32;
  static constexpr std::size_t PAQUETS_EN_AVANCE = 64;  // bounds the texts kept ahead
  static constexpr std::size_t LIGNES_POUR_AVANCER = 512;
  static constexpr std::size_t FILS_EN_AVANCE = 3;

  struct Paquet {
    std::vector<std::vector<TexteAvance>> lignes;  // a row's cells
    std::deque<MiseEnForme> propres;               // the texts met the first time, freed with it
  };

  // One thread's tools: its font map, its context, a layout a column, the texts met again.
  struct Atelier {
    CartePolices carte;
    Surface surface{cairo_pdf_surface_create_for_stream(nullptr, nullptr, 1, 1)};
    Contexte cr{cairo_create(surface.get())};
    ContexteTexte ctx = contexte_texte(carte.get(), cr.get());
    Rendeur releveur{static_cast<PangoRenderer*>(g_object_new(releveur_get_type(), nullptr))};
    std::vector<MiseEnFormeColonne> colonnes;
    std::vector<std::unordered_set<std::string_view>> vus;
    std::unordered_map<std::string, std::pair<MiseEnForme, double>> revus;
    Directs& directs = carte.acquis().directs;
  };

  class Avance {
   public:
    Avance(const Tableau& t, std::size_t debut)
        : t_(t),
          debut_(debut),
          etats_((t.lignes.size() - debut + LIGNES_PAR_PAQUET - 1) / LIGNES_PAR_PAQUET),
          paquets_(etats_.size()) {}

    std::size_t debut() const { return debut_; }

    // Row `i`'s texts laid out ahead, or none when the drawing thread lays them out.
    const std::vector<TexteAvance>* ligne(std::size_t i) {
      const std::size_t c = (i - debut_) / LIGNES_PAR_PAQUET, k = (i - debut_) % LIGNES_PAR_PAQUET;
      if (c != courant_) {
        {
          std::lock_guard l(verrou_);
          courant_ = c;
        }
        signal_.notify_all();
        // The rows before are drawn: their glyphs are in the pending groups or the page.
        if (c > 0) paquets_[c - 1] = Paquet{};
      }
      int e = LIBRE;
      if (etats_[c].compare_exchange_strong(e, AU_DESSIN) || e == AU_DESSIN) return nullptr;
      if (e == EN_COURS) {
        std::unique_lock l(verrou_);
        signal_.wait(l, [&] { return etats_[c].load() == PRET; });
      }
      const Paquet& p = paquets_[c];
      return k < p.lignes.size() ? &p.lignes[k] : nullptr;
    }

    void arreter() {
      {
        std::lock_guard l(verrou_);
        arret_ = true;
      }
      signal_.notify_all();
    }

    void travailler() {
      {
        std::lock_guard l(verrou_);
        if (arret_) return;
      }
      std::unique_ptr<Atelier> a;
      try {
        a = std::make_unique<Atelier>();
      } catch (...) {
        return;  // the drawing thread does the rows
      }
      a->colonnes.resize(t_.largeurs_mm.size());
      a->vus.resize(t_.largeurs_mm.size());
      for (std::size_t c = prochain_++; c < etats_.size(); c = prochain_++) {
        {
          std::unique_lock l(verrou_);
          signal_.wait(l, [&] { return arret_ || c <= courant_ + PAQUETS_EN_AVANCE; });
          if (arret_) break;
        }
        int e = LIBRE;
        if (!etats_[c].compare_exchange_strong(e, EN_COURS)) continue;
        try {
          faire(*a, c);
        } catch (...) {
          paquets_[c] = Paquet{};
        }
        {
          std::lock_guard l(verrou_);
          etats_[c] = PRET;
        }
        signal_.notify_all();
      }
      std::lock_guard l(verrou_);
      ateliers_.push_back(std::move(a));  // the texts met again stay until the table is drawn
    }

   private:
    enum : int { LIBRE, EN_COURS, PRET, AU_DESSIN };

    void faire(Atelier& a, std::size_t c) {
      Paquet& p = paquets_[c];
      const std::size_t i0 = debut_ + c * LIGNES_PAR_PAQUET;
      const std::size_t i1 = std::min(t_.lignes.size(), i0 + LIGNES_PAR_PAQUET);
      p.lignes.resize(i1 - i0);
      for (std::size_t i = i0; i < i1; ++i) {
        const LigneTableau& r = t_.lignes[i];
        auto& textes = p.lignes[i - i0];
        textes.resize(std::min(r.cellules.size(), t_.largeurs_mm.size()));
        for (std::size_t k = 0; k < textes.size(); ++k) {
          const Cellule& cel = r.cellules[k];
          const auto* par = std::get_if<Paragraphe>(&cel.contenu);
          if (!par || par->markup.find_first_of("<&") != std::string::npos) continue;
          const double largeur = pt(t_.largeurs_mm[k]) - marge_gauche(t_, cel) - marge_droite(t_, cel);
          if (MiseEnForme m; sans_layout(a.directs, a.ctx.get(), *par, largeur, m)) {
            p.propres.push_back(std::move(m));
            textes[k] = {&p.propres.back(), p.propres.back().hauteur_sans_layout};
            continue;
          }
          textes[k] =
              a.vus[k].insert(par->markup).second ? premiere(a, p, *par, largeur, k) : revu(a, *par, largeur);
        }
      }
    }

    // A text the thread meets for the first time, in its column's layout, kept with the rows.
    static TexteAvance premiere(Atelier& a, Paquet& p, const Paragraphe& par, double largeur, std::size_t k) {
      MiseEnFormeColonne& col = a.colonnes[k];
      if (!col.convient(par, largeur)) {
        col.mef.layout = layout_pango(a.ctx.get(), par, largeur);
        col.style = par.style;
        col.largeur = largeur;
      } else {
        pango_layout_set_text(col.mef.layout.get(), par.markup.c_str(), static_cast<int>(par.markup.size()));
      }
      Faconne f = faconner(a.releveur.get(), col.mef.layout.get());
      if (f.repli) return {};
      const double h = hauteur(col.mef.layout.get());
      p.propres.push_back(MiseEnForme{nullptr, std::move(f)});
      return {&p.propres.back(), h};
    }

    // A text met again: laid out once for the table.
    static TexteAvance revu(Atelier& a, const Paragraphe& par, double largeur) {
      std::string cle = cle_mise_en_forme(par, largeur, PANGO_WRAP_WORD_CHAR);
      auto it = a.revus.find(cle);
      if (it == a.revus.end()) {
        Layout l = layout_pango(a.ctx.get(), par, largeur);
        Faconne f = faconner(a.releveur.get(), l.get());
        const double h = hauteur(l.get());
        it = a.revus.emplace(std::move(cle), std::pair{MiseEnForme{nullptr, std::move(f)}, h}).first;
      }
      if (it->second.first.faconne->repli) return {};
      return {&it->second.first, it->second.second};
    }

    const Tableau& t_;
    const std::size_t debut_;
    std::vector<std::atomic<int>> etats_;
    std::vector<Paquet> paquets_;
    std::atomic<std::size_t> prochain_{0};
    std::size_t courant_ = 0;  // the chunk being drawn
    bool arret_ = false;
    std::mutex verrou_;
    std::condition_variable signal_;
    std::vector<std::unique_ptr<Atelier>> ateliers_;
  };

  // `au_fil`: a body row laid out as it is drawn, the texts of its own in layouts reused by the
  // next rows, rather than kept to the document's end.
  // `avances`: the row's texts laid out ahead by another thread, where it could.
  LignePreparee preparer(const Tableau& t, const LigneTableau& r, bool entete, AuFil* au_fil = nullptr,
                         const std::vector<TexteAvance>* avances = nullptr) {
    LignePreparee lp;
    for (std::size_t i = 0; i < r.cellules.size() && i < t.largeurs_mm.size(); ++i) {
      const auto& c = r.cellules[i];
      double largeur = pt(t.largeurs_mm[i]) - marge_gauche(t, c) - marge_droite(t, c);
      if (avances && i < avances->size() && (*avances)[i].texte) {
        lp.textes.push_back((*avances)[i].texte);
        lp.contenus.push_back((*avances)[i].hauteur);
        lp.hauteur = std::max(lp.hauteur, marge_haut(t, r, c) + lp.contenus.back() + marge_bas(t, c));
        continue;
      }
      if (const auto* p = std::get_if<Paragraphe>(&c.contenu)) {
        MiseEnForme* l = nullptr;
        if (entete)
          l = mise_en_forme_entete(*p, largeur);
        else if (au_fil)
          l = mise_en_forme_colonne(*p, largeur, *au_fil, i);
        lp.textes.push_back(l ? l : mise_en_forme_partagee(*p, largeur));
      } else {
        lp.textes.push_back(nullptr);
      }
      lp.contenus.push_back(hauteur_contenu(c, lp.textes.back(), largeur));
      double h = marge_haut(t, r, c) + lp.contenus.back() + marge_bas(t, c);
      lp.hauteur = std::max(lp.hauteur, h);
    }
    return lp;
  }

  // A grid no rule of a row or cell lies over, every row with a cell per column.
  static bool grille_simple(const Tableau& t) {
    for (const auto& r : t.lignes) {
      if (r.regle_gauche || r.regle_dessous || r.cellules.size() < t.largeurs_mm.size()) return false;
      for (const auto& c : r.cellules)
        if (c.ligne_dessus) return false;
    }
    return true;
  }

  // The lines of the cells' rectangles over rows drawn one under the other from hauts[0] to `bas`;
  // square ends cover the corners as the rectangles' joins did.
  void tracer_grille_page(const Tableau& t, double x0, const std::vector<double>& hauts, double bas) {
    cairo_save(cr_);
    couleur(cr_, t.couleur_grille);
    cairo_set_line_width(cr_, t.epaisseur_grille_pt);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    cairo_new_path(cr_);
    double x = x0;
    for (std::size_t i = 0; i <= t.largeurs_mm.size(); ++i) {
      cairo_move_to(cr_, x, hauts.front());
      cairo_line_to(cr_, x, bas);
      if (i < t.largeurs_mm.size()) x += pt(t.largeurs_mm[i]);
    }
    for (double y : hauts) {
      cairo_move_to(cr_, x0, y);
      cairo_line_to(cr_, x, y);
    }
    cairo_move_to(cr_, x0, bas);
    cairo_line_to(cr_, x, bas);
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  void dessiner_ligne(const Tableau& t, const LigneTableau& r, LignePreparee& lp, double x0) {
    if (!dessine_) {
      y_ += lp.hauteur;
      return;
    }
    double x = x0;
    double total = 0.0;
    for (std::size_t i = 0; i < r.cellules.size() && i < t.largeurs_mm.size(); ++i)
      total += pt(t.largeurs_mm[i]);
    bool fond_arrondi = r.fond && r.rayon_fond_pt > 0.0;
    if (fond_arrondi) {
      montrer_textes();
      cairo_save(cr_);
      couleur(cr_, *r.fond);
      rectangle_arrondi(cr_, x0, y_, total, lp.hauteur, r.rayon_fond_pt);
      cairo_fill(cr_);
      cairo_restore(cr_);
    }
    for (std::size_t i = 0; i < r.cellules.size() && i < t.largeurs_mm.size(); ++i) {
      const auto& c = r.cellules[i];
      double l = pt(t.largeurs_mm[i]);
      double mh = marge_haut(t, r, c), mb = marge_bas(t, c), mg = marge_gauche(t, c);
      double largeur = l - mg - marge_droite(t, c);
      if (auto fond = c.fond ? c.fond : (fond_arrondi ? std::nullopt : r.fond)) {
        montrer_textes();
        cairo_save(cr_);
        couleur(cr_, *fond);
        cairo_rectangle(cr_, x, y_, l, lp.hauteur);
        cairo_fill(cr_);
        cairo_restore(cr_);
      }
      double h_contenu = lp.contenus[i];
      double place = lp.hauteur - mh - mb;
      double y = y_ + mh + (t.centrer_verticalement ? (place - h_contenu) / 2 : 0.0);
      if (const auto* p = std::get_if<Paragraphe>(&c.contenu)) {
        ajouter_texte(*lp.textes[i], *p, x + mg, y);
      } else if (const auto* img = std::get_if<Image>(&c.contenu)) {
        montrer_textes();
        dessiner_image(*img, x + mg, y);
      } else if (const auto* ds = std::get_if<Dessin>(&c.contenu)) {
        montrer_textes();
        dessiner(*ds, x + mg, y);
      } else if (const auto* pile = std::get_if<std::shared_ptr<const Pile>>(&c.contenu)) {
        montrer_textes();
        dessiner_pile(**pile, x + mg, y, largeur);
      }
      if (t.grille && !grille_par_page_) {
        montrer_textes();
        cairo_save(cr_);
        couleur(cr_, t.couleur_grille);
        cairo_set_line_width(cr_, t.epaisseur_grille_pt);
        cairo_rectangle(cr_, x, y_, l, lp.hauteur);
        cairo_stroke(cr_);
        cairo_restore(cr_);
      }
      if (c.ligne_dessus) {
        montrer_textes();
        cairo_save(cr_);
        couleur(cr_, *c.ligne_dessus);
        cairo_set_line_width(cr_, 0.5);
        cairo_move_to(cr_, x, y_);
        cairo_line_to(cr_, x + l, y_);
        cairo_stroke(cr_);
        cairo_restore(cr_);
      }
      x += l;
    }
    // The texts of the next rows join this row's until something else is drawn.
    if (r.regle_gauche || r.regle_dessous) montrer_textes();
    if (r.regle_gauche) {
      cairo_save(cr_);
      couleur(cr_, *r.regle_gauche);
      cairo_rectangle(cr_, x0, y_, t.epaisseur_regle_gauche_pt, lp.hauteur);
      cairo_fill(cr_);
      cairo_restore(cr_);
    }
    if (r.regle_dessous) {
      cairo_save(cr_);
      couleur(cr_, r.regle_dessous->couleur);
      cairo_set_line_width(cr_, r.regle_dessous->epaisseur_pt);
      cairo_move_to(cr_, x0, y_ + lp.hauteur);
      cairo_line_to(cr_, x0 + total, y_ + lp.hauteur);
      cairo_stroke(cr_);
      cairo_restore(cr_);
    }
    y_ += lp.hauteur;
  }

  void bloc(const Tableau& t) {
    double total = 0.0;
    for (double l : t.largeurs_mm) total += pt(l);
    double x0 = gauche_ + (largeur_ - total) / 2;
    int n_entete = std::clamp(t.lignes_entete, 0, static_cast<int>(t.lignes.size()));
    bool cadre = t.fond_cadre || t.bordure_cadre;
    // Drawn in a single pass, a table of the page's flow lays out each body row when it comes to
    // be drawn, in layouts its columns reuse: a long table no longer keeps a layout a cell, each
    // made and freed once, until the document's end. A frame needs the whole height first, and a
    // measuring pass or a pile's measure has laid the rows out already.
    const bool au_fil = dessine_ && !mesure_faite_ && !cadre && !dans_pile_;
    AuFil etat;
    etat.colonnes.resize(au_fil ? t.largeurs_mm.size() : 0);
    etat.vus.resize(etat.colonnes.size());
    etat.sans_layout.resize(etat.colonnes.size());
    std::optional<Avance> avance;
    if (au_fil && !textes_par_pango_ &&
        t.lignes.size() >= static_cast<std::size_t>(n_entete) + LIGNES_POUR_AVANCER)
      avance.emplace(t, static_cast<std::size_t>(n_entete));
    std::vector<LignePreparee> preparees(t.lignes.size());
    std::vector<char> pretes(t.lignes.size(), 0);
    auto preparee = [&](std::size_t i) -> LignePreparee& {
      if (!pretes[i]) {
        const bool entete = static_cast<int>(i) < n_entete;
        const auto* avances = avance && i >= avance->debut() ? avance->ligne(i) : nullptr;
        preparees[i] = preparer(t, t.lignes[i], entete, au_fil && !entete ? &etat : nullptr, avances);
        pretes[i] = 1;
      }
      return preparees[i];
    };
    double h_entete = 0.0;
    for (int i = 0; i < n_entete; ++i) h_entete += preparee(static_cast<std::size_t>(i)).hauteur;
    double h_total = 0.0;
    if (!au_fil)
      for (std::size_t i = 0; i < t.lignes.size(); ++i) h_total += preparee(i).hauteur;
    if (cadre) {
      if (y_ + h_total > bas_ && !en_haut()) page_suivante();
      if (t.fond_cadre && dessine_) {
        cairo_save(cr_);
        couleur(cr_, *t.fond_cadre);
        rectangle_arrondi(cr_, x0, y_, total, h_total, t.rayon_pt);
        cairo_fill(cr_);
        cairo_restore(cr_);
      }
    }
    double y_cadre = y_;
    // A plain grid is stroked once a page, over the rows drawn on it, rather than a rectangle a
    // cell: the same lines, each stroked after the fills beside it, in a small part of the work
    // and of the file for a long table.
    const bool par_page = t.grille && !cadre && grille_simple(t);
    const bool sauve_par_page = std::exchange(grille_par_page_, par_page);
    std::vector<double> hauts;  // top of each row drawn on the current page
    auto ligne = [&](std::size_t k) {
      hauts.push_back(y_);
      dessiner_ligne(t, t.lignes[k], preparee(k), x0);
    };
    auto tracer_grille = [&] {
      montrer_textes();
      if (par_page && dessine_ && !hauts.empty()) tracer_grille_page(t, x0, hauts, y_);
      hauts.clear();
    };
    auto lignes = [&] {
      for (std::size_t i = 0; i < t.lignes.size(); ++i) {
        if (cadre) {  // whole, under its frame
          dessiner_ligne(t, t.lignes[i], preparee(i), x0);
          continue;
        }
        bool entete = static_cast<int>(i) < n_entete;
        // The header rows travel with the first body row.
        double besoin = preparee(i).hauteur;
        if (i == 0 && n_entete > 0 && n_entete < static_cast<int>(t.lignes.size())) {
          besoin = h_entete + preparee(static_cast<std::size_t>(n_entete)).hauteur;
        }
        if (y_ + besoin > bas_ && !en_haut()) {
          tracer_grille();
          page_suivante();
          if (!entete) {
            for (int k = 0; k < n_entete; ++k) ligne(static_cast<std::size_t>(k));
          }
        }
        ligne(i);
      }
    };
    if (avance) {
      // Any thread may draw: cairo and the document's text context are used by one at a time.
      en_parallele(1 + FILS_EN_AVANCE, 1, [&](std::size_t k) {
        if (k > 0) return avance->travailler();
        EcriturePdf ecriture;  // the pages may be written on this thread
        try {
          lignes();
        } catch (...) {
          avance->arreter();
          throw;
        }
        avance->arreter();
      });
    } else {
      lignes();
    }
    tracer_grille();
    grille_par_page_ = sauve_par_page;
    if (t.bordure_cadre && dessine_) {
      cairo_save(cr_);
      couleur(cr_, *t.bordure_cadre);
      cairo_set_line_width(cr_, t.epaisseur_bordure_pt);
      rectangle_arrondi(cr_, x0, y_cadre, total, h_total, t.rayon_pt);
      cairo_stroke(cr_);
      cairo_restore(cr_);
    }
  }

  const Document& d_;
  std::unordered_map<std::string, TexteGarde> propres_;  // the texts when none are kept
  TextesGardes* gardes_;
  std::unordered_map<std::string, TexteGarde>& cache_;  // the kept texts, or this document's own
  std::uint64_t rendu_;
  Directs& directs_;  // its font map's
  cairo_t* cr_;       // the page being drawn: the document's own, or a recording once pages are shared
  cairo_t* cr_principal_;
  PangoContext* ctx_;
  Rendeur releveur_;       // the renderer that gathers a layout's runs
  bool textes_par_pango_;  // each text shown by pango's renderer instead
  double haut_, bas_, gauche_, largeur_, y_;
  bool dessine_ = true;
  bool grille_par_page_ = false;  // the table being drawn strokes its grid a page at a time
  bool mesure_faite_ = false;     // a pass laid the document out before this one draws it
  bool dans_pile_ = false;        // drawing the blocks of a cell's pile
  int pages_ = 1;
  bool partage_permis_;
  std::unique_ptr<PagesPartagees> partage_;
  Surface page_;
  Contexte cr_page_;
};

}  // namespace

namespace {

// The file of a document drawn in one pass, or nothing when a first pass, laid out without
// drawing, finds it longer than `pages_max` pages (0: no limit, no first pass). Both passes share
// one surface and one text context, so that they measure alike and the second reuses the
// paragraphs the first laid out.
std::optional<std::string> produire(const Document& d, int pages_max, bool textes_par_pango = false,
                                    bool partager = true) {
  EcriturePdf ecriture;
  CartePolices carte_pretee;  // outlives the text context made from it
  PangoFontMap* carte = carte_pretee.get();
  std::string sortie;
  std::vector<std::string> autres;
  {
    Surface surface(cairo_pdf_surface_create_for_stream(ecrire, &sortie, pt(d.largeur_mm), pt(d.hauteur_mm)));
    if (!d.titre.empty())
      cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, d.titre.c_str());
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Solvenar");
    Contexte cr(cairo_create(surface.get()));
    ContexteTexte ctx = contexte_texte(carte, cr.get());
    Rendu rendu(d, cr.get(), ctx.get(), carte_pretee.acquis(), textes_par_pango, partager);
    if (pages_max > 0 && rendu.tout(false) > pages_max) return std::nullopt;
    rendu.tout(true);
    autres = rendu.finir();
    cairo_surface_finish(surface.get());
    if (auto st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS) throw erreur_pdf(st);
  }
  if (autres.empty()) return sortie;
  std::vector<const std::string*> fichiers{&sortie};
  for (const auto& a : autres) fichiers.push_back(&a);
  try {
    return moteur::joindre(fichiers, Rendu::PAGES_AVANT_PARTAGE);
  } catch (const std::runtime_error&) {
    // Files of a form the joining does not know (a later cairo): the document drawn again, whole
    // on its own surface.
    return produire(d, pages_max, textes_par_pango, false);
  }
}

}  // namespace

std::string rendre(const Document& d) {
  return *produire(d, 0);
}

std::optional<std::string> rendre_si_tient(const Document& d, int pages_max) {
  return produire(d, std::max(pages_max, 1));
}

std::string rendre_textes_par_pango(const Document& d) {
  return *produire(d, 0, true);
}

std::string rendre_d_un_seul_tenant(const Document& d) {
  return *produire(d, 0, false, false);
}

}  // namespace solvenar::pdf
