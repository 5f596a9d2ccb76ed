/*
 * Builds workbooks through libxlsxwriter in a temporary file and gives back the file's bytes. A
 * Classeur owns the library's workbook and hands out sheets, and styles that are indexes into its
 * list of formats. The Feuille methods turn a Style back into a library format, write, and pass
 * the status to verifier, which throws on an error. octets() closes the workbook and reads the
 * file, after which no sheet may be used; the destructor removes the file. A replacement for one
 * minizip function, at the top, lowers the compression level on the way.
 */
#include "core/xlsx.h"

#include <dlfcn.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <stdexcept>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"

// libxlsxwriter deflates every part of the file at zlib's default level, which
// it does not let us choose: on a sheet of ten thousand rows that is half the time
// of closing the workbook. Level 2 deflates such XML three times faster for a file
// about a fifth larger; what a reader sees is the same. The library is the only
// user of minizip in the process, and this is its one call opening a part of the
// archive: it comes here first and goes on to minizip's with that level.
extern "C" int zipOpenNewFileInZip4_64(void* fichier, const char* nom, const void* infos,
                                       const void* extra_local, unsigned taille_extra_local,
                                       const void* extra_global, unsigned taille_extra_global,
                                       const char* commentaire, int methode, int niveau, int brut,
                                       int bits_fenetre, int niveau_memoire, int strategie,
                                       const char* mot_de_passe, unsigned long crc, unsigned long version,
                                       unsigned long drapeaux, int zip64) {
  using Ouverture =
      int (*)(void*, const char*, const void*, const void*, unsigned, const void*, unsigned, const char*, int,
              int, int, int, int, int, const char*, unsigned long, unsigned long, unsigned long, int);
  // RTLD_NEXT looks for the symbol after this object in the search order, so it finds minizip's
  // function and not this one, which would call itself forever. The static makes the lookup happen
  // once.
  static const auto suivante = reinterpret_cast<Ouverture>(dlsym(RTLD_NEXT, "zipOpenNewFileInZip4_64"));
  constexpr int NIVEAU_PAR_DEFAUT = -1, NIVEAU_RAPIDE = 2;
  constexpr int ERREUR_INTERNE = -104;  // minizip's ZIP_INTERNALERROR
  // Without a next definition the part is reported as not opened, rather than calling a null
  // pointer.
  if (!suivante) return ERREUR_INTERNE;
  // Only the default level, -1, becomes 2; a level chosen explicitly passes unchanged, as do the
  // other arguments.
  return suivante(fichier, nom, infos, extra_local, taille_extra_local, extra_global, taille_extra_global,
                  commentaire, methode, niveau == NIVEAU_PAR_DEFAUT ? NIVEAU_RAPIDE : niveau, brut,
                  bits_fenetre, niveau_memoire, strategie, mot_de_passe, crc, version, drapeaux, zip64);
}

namespace solvenar::xlsx {

namespace fs = std::filesystem;

struct Classeur::Impl {
  fs::path fichier;
  lxw_workbook* wb = nullptr;
  std::list<Feuille> feuilles;  // stable addresses
  // Position in this list is the Style's indice. The formats belong to the workbook, which frees
  // them when it closes.
  std::vector<lxw_format*> formats;
  // Set before the library's close is called, so that the workbook is closed only once even when
  // closing fails.
  bool ferme = false;
};

namespace {
void verifier(lxw_error e, const char* quoi) {
  if (e != LXW_NO_ERROR) throw std::runtime_error(std::string("xlsx: ") + quoi + ": " + lxw_strerror(e));
}
}  // namespace

// "Paie 01/2024" becomes "Paie 01-2024". The forbidden characters are all ASCII, so replacing byte
// by byte cannot damage a multi-byte UTF-8 character. Two long titles that differ only after the
// 31st character end up the same.
std::string titre_feuille(const std::string& titre) {
  std::string r;
  for (char ch : titre) r += std::string_view("[]:*?/\\").find(ch) == std::string_view::npos ? ch : '-';
  return tronquer_caracteres(r, 31);
}

Classeur::Classeur() : Classeur(false) {}

Classeur::Classeur(bool en_flux) : impl_(std::make_unique<Impl>()) {
  // The process number separates processes sharing the temporary directory, and the counter
  // separates workbooks within one process. It is atomic because several threads may create
  // workbooks together.
  static std::atomic<unsigned> compteur{0};
  impl_->fichier = fs::temp_directory_path() /
                   ("solvenar-" + std::to_string(::getpid()) + "-" + std::to_string(++compteur) + ".xlsx");
  lxw_workbook_options options{};
  options.constant_memory = en_flux ? LXW_TRUE : LXW_FALSE;
  impl_->wb = workbook_new_opt(impl_->fichier.c_str(), &options);
  if (!impl_->wb) throw std::runtime_error("xlsx: workbook not created");
}

Classeur::~Classeur() {
  // A workbook dropped before octets() must still be closed, since closing is what frees the
  // library's memory; the file this writes is removed just below.
  if (!impl_->ferme && impl_->wb) workbook_close(impl_->wb);
  // The error_code form of remove does not throw on a filesystem error, which a destructor must
  // not let out.
  std::error_code ec;
  fs::remove(impl_->fichier, ec);
}

Feuille& Classeur::feuille(const std::string& titre) {
  std::string t = titre_feuille(titre);
  lxw_worksheet* ws = workbook_add_worksheet(impl_->wb, t.c_str());
  // The library refuses a name already used in the workbook, so two titles that become equal once
  // cut or cleaned make the second call throw.
  if (!ws) throw std::runtime_error("xlsx: sheet not added: " + t);
  // The sheet keeps a reference to this Classeur and a pointer into its workbook, so it must not
  // outlive either.
  impl_->feuilles.push_back(Feuille(*this, ws));
  return impl_->feuilles.back();
}

// Registers a new format at each call, even for an equal description, so create a style once and
// reuse it. Fields left unset keep the library's defaults. The Style means something only in this
// workbook: in another, the same index names another format or none.
Style Classeur::style(const DescriptionStyle& d) {
  lxw_format* f = workbook_add_format(impl_->wb);
  if (d.gras) format_set_bold(f);
  if (d.italique) format_set_italic(f);
  if (d.fond) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, *d.fond);
  }
  if (d.couleur_police) format_set_font_color(f, *d.couleur_police);
  if (d.taille) format_set_font_size(f, *d.taille);
  // Horizontal and vertical alignment are kept apart by the library, so the second call does not
  // undo the first. If gauche is set too, it replaces only the horizontal part.
  if (d.centre) {
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  }
  if (d.gauche) format_set_align(f, LXW_ALIGN_LEFT);
  if (d.retour_a_la_ligne) format_set_text_wrap(f);
  if (d.bordure_fine) {
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, *d.bordure_fine);
  }
  if (!d.format_nombre.empty()) format_set_num_format(f, d.format_nombre.c_str());
  impl_->formats.push_back(f);
  // The first style gets 0, the second 1; -1 stays free to mean no style.
  return Style{static_cast<int>(impl_->formats.size()) - 1};
}

// Can be called once: closing writes the file and frees the workbook with its sheets and formats.
// A second call throws.
std::string Classeur::octets() {
  if (impl_->ferme) throw std::logic_error("xlsx: workbook already closed");
  // Marked before the close because the library frees the workbook even when it reports an error;
  // if verifier throws, the destructor must not close it again.
  impl_->ferme = true;
  verifier(workbook_close(impl_->wb), "close");
  impl_->wb = nullptr;
  std::ifstream in(impl_->fichier, std::ios::binary);
  std::ostringstream tout;
  tout << in.rdbuf();
  return tout.str();
}

// No style gives a null format, which the library takes as the default one. An index beyond the
// list throws out_of_range. The return type is void* because the header does not include the
// library's types.
void* Classeur::format(Style s) const {
  return s.indice < 0 ? nullptr : impl_->formats.at(static_cast<std::size_t>(s.indice));
}

// Throws when the library refuses the cell, for instance a row beyond the sheet's limit or a text
// of more than 32767 characters.
void Feuille::texte(int ligne, int colonne, const std::string& valeur, Style style) {
  verifier(worksheet_write_string(static_cast<lxw_worksheet*>(ws_), ligne, colonne, valeur.c_str(),
                                  static_cast<lxw_format*>(classeur_.format(style))),
           "write_string");
}

// A value for which texte_non_fini returns a text is written as a text cell, so formulas over the
// column do not see a number there.
void Feuille::nombre(int ligne, int colonne, double valeur, Style style) {
  // The library would write "NAN" or "INF" into the sheet's XML, which no reader opens.
  if (auto t = texte_non_fini(valeur)) return texte(ligne, colonne, *t, style);
  verifier(worksheet_write_number(static_cast<lxw_worksheet*>(ws_), ligne, colonne, valeur,
                                  static_cast<lxw_format*>(classeur_.format(style))),
           "write_number");
}

void Feuille::vide(int ligne, int colonne, Style style) {
  verifier(worksheet_write_blank(static_cast<lxw_worksheet*>(ws_), ligne, colonne,
                                 static_cast<lxw_format*>(classeur_.format(style))),
           "write_blank");
}

void Feuille::texte_ou_vide(int ligne, int colonne, const std::string& valeur, Style style) {
  if (!valeur.empty())
    texte(ligne, colonne, valeur, style);
  else if (style.indice >= 0)
    vide(ligne, colonne, style);
}

// The column is given twice because the library takes a range, first to last.
void Feuille::largeur(int colonne, double largeur) {
  verifier(worksheet_set_column(static_cast<lxw_worksheet*>(ws_), colonne, colonne, largeur, nullptr),
           "set_column");
}

void Feuille::hauteur(int ligne, double points) {
  verifier(worksheet_set_row(static_cast<lxw_worksheet*>(ws_), ligne, points, nullptr), "set_row");
}

// The library returns no status here, so there is nothing to verify. figer(1, 0) keeps row 0 in
// view and no column.
void Feuille::figer(int ligne, int colonne) {
  worksheet_freeze_panes(static_cast<lxw_worksheet*>(ws_), ligne, colonne);
}

// The text goes into the top left cell and the others are written blank with the same format, so a
// border surrounds the whole range. The library refuses a range of a single cell, which throws.
void Feuille::fusionner(int ligne1, int colonne1, int ligne2, int colonne2, const std::string& texte,
                        Style style) {
  verifier(worksheet_merge_range(static_cast<lxw_worksheet*>(ws_), ligne1, colonne1, ligne2, colonne2,
                                 texte.c_str(), static_cast<lxw_format*>(classeur_.format(style))),
           "merge_range");
}

void Feuille::filtre(int ligne1, int colonne1, int ligne2, int colonne2) {
  verifier(worksheet_autofilter(static_cast<lxw_worksheet*>(ws_), ligne1, colonne1, ligne2, colonne2),
           "autofilter");
}

void Feuille::formule(int ligne, int colonne, const std::string& formule, double resultat, Style style) {
  if (!std::isfinite(resultat)) resultat = 0;  // a cached result only: the reader computes the formula again
  verifier(worksheet_write_formula_num(static_cast<lxw_worksheet*>(ws_), ligne, colonne, formule.c_str(),
                                       static_cast<lxw_format*>(classeur_.format(style)), resultat),
           "write_formula_num");
}

void Feuille::cacher() {
  worksheet_hide(static_cast<lxw_worksheet*>(ws_));
}

void Feuille::validation_liste(const ValidationListe& v) {
  // The library takes mutable strings it only reads: local copies keep ours const.
  std::string source = v.source_plage, titre = v.titre_erreur, message = v.message_erreur;
  std::vector<std::string> valeurs = v.valeurs;
  std::vector<char*> liste;
  // Holds only pointers into the local copies above, which must stay alive and unchanged until the
  // library call at the end. The braces zero the fields not set here.
  lxw_data_validation dv{};
  dv.validate = LXW_VALIDATION_TYPE_LIST;
  dv.ignore_blank = LXW_VALIDATION_ON;
  // A source range wins: valeurs is then ignored.
  if (!source.empty()) {
    dv.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
    dv.value_formula = source.data();
  } else {
    for (auto& x : valeurs) liste.push_back(x.data());
    // The library gets no count and stops at the null: {"Oui", "Non"} is passed as "Oui", "Non",
    // null. It refuses a list of more than 255 characters once joined, so longer ones need
    // source_plage.
    liste.push_back(nullptr);
    dv.value_list = liste.data();
  }
  // Either text is enough to have wrong values stopped; both must be empty to turn the error off.
  if (titre.empty() && message.empty()) {
    dv.show_error = LXW_VALIDATION_OFF;
  } else {
    dv.error_type = LXW_VALIDATION_ERROR_TYPE_STOP;
    dv.error_title = titre.data();
    dv.error_message = message.data();
  }
  verifier(worksheet_data_validation_range(static_cast<lxw_worksheet*>(ws_), v.premiere, v.colonne,
                                           v.derniere, v.colonne, &dv),
           "data_validation");
}

// Only a description: the caller registers it with style() on its own workbook, and may first
// change fields such as format_nombre.
DescriptionStyle style_entete_rh() {
  DescriptionStyle d;
  d.gras = true;
  d.fond = 0x1A2B4C;
  d.couleur_police = 0xFFFFFF;
  d.taille = 10;
  d.centre = true;
  d.retour_a_la_ligne = true;
  d.bordure_fine = 0xC8CDD6;
  return d;
}

DescriptionStyle style_cellule_rh() {
  DescriptionStyle d;
  d.bordure_fine = 0xC8CDD6;
  return d;
}

DescriptionStyle style_exemple_rh() {
  DescriptionStyle d;
  d.fond = 0xFFF6DE;
  d.italique = true;
  d.taille = 9;
  d.couleur_police = 0x8A6D00;
  d.bordure_fine = 0xC8CDD6;
  return d;
}

// Headings and widths are applied separately, so the two lists may differ in length. The sheet
// returned belongs to `c`, and data starts at row 1.
Feuille& feuille_avec_entetes(Classeur& c, const std::string& titre, const std::vector<std::string>& entetes,
                              const std::vector<double>& largeurs, Style entete, double hauteur) {
  auto& f = c.feuille(titre);
  for (std::size_t i = 0; i < entetes.size(); ++i) f.texte(0, static_cast<int>(i), entetes[i], entete);
  for (std::size_t i = 0; i < largeurs.size(); ++i) f.largeur(static_cast<int>(i), largeurs[i]);
  // Set before any cell of row 1 is written: in a workbook opened with en_flux, row 0 is flushed
  // at that point and its height could no longer change.
  f.hauteur(0, hauteur);
  f.figer(1, 0);
  return f;
}

}  // namespace solvenar::xlsx
