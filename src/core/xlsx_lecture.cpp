/*
 * Turns the bytes of a zipped spreadsheet, or of a CSV text, into rows of typed cells. For a
 * workbook, control runs from the workbook part to the active sheet's relationship id, then to the
 * shared strings and the date styles, and last to the sheet's rows, because its cells point back
 * into those two tables. Archive hands out inflated parts, analyser turns them into XML trees, and
 * one CompteurTexte carries the text budget through both the shared strings and the cells. The
 * import helpers at the end work on the finished cells, whichever kind of file they came from.
 */
#include "core/xlsx_lecture.h"

#include <fmt/format.h>
#include <zip.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <set>

#include "core/commun/csv.h"
#include "core/commun/texte.h"

namespace solvenar::xlsx {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Owns the open libzip handle. The limits are held by reference and the archive reads straight
// from the caller's bytes, so both must outlive this object.
struct Archive {
  zip_t* z = nullptr;
  const LimitesLecture& limites;
  Archive(const std::string& octets, const LimitesLecture& l) : limites(l) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves ownership of the buffer with the caller: libzip neither copies nor frees it.
    zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &err);
    if (!src) throw ClasseurIllisible("not a zip archive");
    z = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!z) {
      // A successful open passes the source to the archive; after a failed one it still belongs to
      // us and must be freed here.
      zip_source_free(src);
      throw ClasseurIllisible("not a zip archive");
    }
    if (static_cast<std::size_t>(zip_get_num_entries(z, 0)) > limites.entrees) {
      zip_discard(z);  // a throwing constructor runs no destructor
      throw ClasseurIllisible("too many entries");
    }
  }
  ~Archive() {
    if (z) zip_discard(z);
  }
  // A copy would hold the same handle and discard it a second time.
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::size_t nombre() const { return static_cast<std::size_t>(zip_get_num_entries(z, 0)); }
  std::string nom(std::size_t i) const {
    const char* n = zip_get_name(z, i, 0);
    return n ? n : "";
  }

  // The declared size is checked before inflating, and the inflated stream is
  // cut at the cap whatever the header claims.
  std::string lire(std::size_t i) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0) throw ClasseurIllisible("unreadable entry");
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limites.taille_partie)
      throw ClasseurIllisible("part too large");
    // The entry is closed by the pointer's destructor, so the throws inside the loop below don't
    // leak it.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen_index(z, i, 0), zip_fclose);
    if (!f) throw ClasseurIllisible("unreadable entry");
    std::string r;
    char tampon[65536];
    for (;;) {
      zip_int64_t n = zip_fread(f.get(), tampon, sizeof tampon);
      if (n < 0) throw ClasseurIllisible("unreadable entry");
      if (n == 0) break;
      r.append(tampon, static_cast<std::size_t>(n));
      // Tested after each block, so the string passes the cap by at most one 64 KiB buffer before
      // the part is refused.
      if (r.size() > limites.taille_partie) throw ClasseurIllisible("part too large");
    }
    return r;
  }

  // An absent part gives nothing while an unreadable one throws, which lets the caller decide
  // which parts are optional: a workbook may lack shared strings or styles, but not its workbook
  // part.
  std::optional<std::string> lire(const std::string& nom_partie) const {
    zip_int64_t i = zip_name_locate(z, nom_partie.c_str(), 0);
    if (i < 0) return std::nullopt;
    return lire(static_cast<std::size_t>(i));
  }
};

// The tree keeps its own copy of the text, but nodes are mere handles into doc: doc must stay
// alive as long as any node taken from it is used.
void analyser(pugi::xml_document& doc, const std::string& xml) {
  // Doctype nodes kept so that a DTD can be refused rather than skipped.
  auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype);
  if (!res) throw ClasseurIllisible(std::string("malformed XML: ") + res.description());
  for (auto n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) throw ClasseurIllisible("DTD refused");
}

// Namespace prefixes vary between writers: elements are matched on their local name.
const char* local(const char* nom) {
  const char* deux_points = std::strchr(nom, ':');
  return deux_points ? deux_points + 1 : nom;
}
bool est(const pugi::xml_node& n, const char* nom) {
  return std::strcmp(local(n.name()), nom) == 0;
}
// First child element of that local name, or a null node. pugixml's null nodes answer every query
// with another null or an empty value, so calls can be chained, as in enfant(enfant(root,
// "numFmts"), "numFmt"), without a test at each level.
pugi::xml_node enfant(const pugi::xml_node& n, const char* nom) {
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && est(c, nom)) return c;
  return {};
}
// Matching on the local name is what finds "r:id" when asked for "id"; "sheetId" remains a
// different name.
pugi::xml_attribute attribut(const pugi::xml_node& n, const char* nom) {
  for (auto a = n.first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(local(a.name()), nom) == 0) return a;
  return {};
}

// The text read so far against its limit, and each text against the limit of one cell.
struct CompteurTexte {
  std::size_t reste;
  std::size_t caracteres_cellule;
  // A negative row means the text has no place in the sheet yet, as for shared strings. Positions
  // count from 0 inside and from 1 in messages.
  static std::string ou(int ligne, int colonne) {
    return ligne < 0 ? std::string() : fmt::format(" at row {}, column {}", ligne + 1, colonne + 1);
  }
  void compter(std::size_t n, int ligne = -1, int colonne = -1) {
    // Compared before subtracting: the counter is unsigned and would wrap round to a huge
    // allowance.
    if (n > reste) throw ClasseurIllisible("too much text" + ou(ligne, colonne));
    reste -= n;
  }
  void verifier_cellule(std::string_view t, int ligne = -1, int colonne = -1) const {
    // UTF-8: at most four bytes a character; the characters are counted only in between.
    if (t.size() <= caracteres_cellule) return;
    // With a limit of 32767, a text of up to 32767 bytes has already passed, and one above 131068
    // bytes must hold more than 32767 characters, so it is marked as over the limit without being
    // scanned.
    std::size_t n = t.size() > 4 * caracteres_cellule ? caracteres_cellule + 1 : 0;
    // Continuation bytes have the form 10xxxxxx; counting the others counts characters. "é" is C3
    // A9 and adds one.
    if (n == 0)
      for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    if (n > caracteres_cellule) throw ClasseurIllisible("text too long" + ou(ligne, colonne));
  }
};

// The text of a shared or inline string: its own text and its runs' joined,
// phonetic hints left out. A run holds text only: runs nested in runs (no
// writer makes them) are not walked, so no depth of nesting costs a stack.
std::string texte_riche(const pugi::xml_node& n, CompteurTexte& compteur, int ligne = -1, int colonne = -1) {
  std::string r;
  auto ajouter = [&](const pugi::xml_node& t) {
    std::string_view v = t.text().get();
    // Charged before the append, so the joined string can't grow past what is left of the budget.
    compteur.compter(v.size(), ligne, colonne);
    r += v;
  };
  for (auto c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (est(c, "t")) {
      ajouter(c);
    } else if (est(c, "r")) {
      for (auto t = c.first_child(); t; t = t.next_sibling())
        if (t.type() == pugi::node_element && est(t, "t")) ajouter(t);
    }
  }
  // The cell limit applies to the joined text: several runs, each short enough, may exceed it
  // together.
  compteur.verifier_cellule(r, ligne, colonne);
  return r;
}

// True when a number format code shows a date or a time: the first live date letter settles it.
// "yyyy-mm-dd" is a date at its first y, while in 0" days" the letters are quoted and the code
// stays a plain number.
bool format_de_date(const std::string& code) {
  // Quoted text, escaped characters and [Red]-style sections say nothing of the
  // value; [h] / [mm] elapsed times do.
  bool dans_guillemets = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (dans_guillemets) {
      if (c == '"') dans_guillemets = false;
      continue;
    }
    if (c == '"')
      dans_guillemets = true;
    else if (c == '\\' || c == '_' || c == '*')
      ++i;
    else if (c == '[') {
      auto fin = code.find(']', i);
      if (fin == std::string::npos) return false;
      std::string dedans = code.substr(i + 1, fin - i - 1);
      // Elapsed time is one letter repeated: "[hh]" passes, "[Red]" fails on its first letter.
      if (!dedans.empty() && std::string("hHmMsS").find(dedans[0]) != std::string::npos &&
          dedans.find_first_not_of(dedans[0]) == std::string::npos)
        return true;
      i = fin;
    } else if (std::string("dDmMyYhHsS").find(c) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Built-in formats are known by their id alone and need no formatCode in the styles part, so
// format_de_date can't recognise them.
bool format_integre_de_date(int id) {
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
}

std::optional<double> lire_nombre(const char* s) {
  char* fin = nullptr;
  double d = std::strtod(s, &fin);
  // No digits, or a value such as "1e999" that overflows to infinity, gives nothing; the sheet
  // reader turns that into a refusal.
  if (fin == s || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Turns a cell already read as a number into a date in place. The whole part of the serial counts
// days and the fraction is the time of day: 45306.75 gives 2024-01-15 and 64800 seconds, or
// 18:00:00.
void date_depuis_serie(CelluleLue& c, bool base_1904) {
  double jours = std::floor(c.nombre);
  long secondes = std::lround((c.nombre - jours) * 86400.0);
  // Rounding can reach a full day: a fraction of 0.999999 rounds to 86400 seconds and becomes
  // midnight of the next day, keeping secondes below 86400. This comes before the epoch is chosen,
  // since the carry may move the serial to 61.
  if (secondes >= 86400) {
    jours += 1;
    secondes -= 86400;
  }
  if (std::abs(jours) > 3000000) return;  // far outside any calendar a sheet shows: left a number
  sys_days origine;
  if (base_1904) origine = sys_days{std::chrono::year{1904} / 1 / 1};
  // The 1900 system counts a 29 February 1900 that never was: serials from 61 on are one day ahead.
  else if (jours >= 61)
    origine = sys_days{std::chrono::year{1899} / 12 / 30};
  else
    origine = sys_days{std::chrono::year{1899} / 12 / 31};
  c.type = CelluleLue::Type::date;
  c.date = Date{origine + days{static_cast<long>(jours)}};
  c.secondes = static_cast<int>(secondes);
}

// "2024-01-15" or "2024-01-15T08:30:00", as cells of type d hold them.
bool date_iso(CelluleLue& c, const std::string& v) {
  int a, m, j, h = 0, mi = 0, s = 0;
  int n = std::sscanf(v.c_str(), "%d-%d-%dT%d:%d:%d", &a, &m, &j, &h, &mi, &s);
  // sscanf leaves a, m and j unset when it matches fewer than three fields, so they are read only
  // once n shows they were filled. A date without a time matches three and keeps h, mi and s at 0.
  Date d{std::chrono::year{n >= 3 ? a : 0}, std::chrono::month(n >= 3 ? static_cast<unsigned>(m) : 0),
         std::chrono::day(n >= 3 ? static_cast<unsigned>(j) : 0)};
  if (n < 3 || !d.ok()) return false;
  c.type = CelluleLue::Type::date;
  c.date = d;
  c.secondes = h * 3600 + mi * 60 + s;
  return true;
}

std::string resoudre_cible(const std::string& cible) {
  // A target with a leading slash is counted from the package root, and entry names in the archive
  // carry no such slash.
  if (!cible.empty() && cible[0] == '/') return cible.substr(1);
  std::string r = "xl/" + cible;
  // "../worksheets/x.xml" style targets are resolved against xl/.
  for (std::size_t p; (p = r.find("/../")) != std::string::npos;) {
    auto debut = r.rfind('/', p == 0 ? 0 : p - 1);
    r.erase(debut == std::string::npos ? 0 : debut, p + 3 - (debut == std::string::npos ? 0 : debut));
  }
  return r;
}

}  // namespace

// Reads the letters as a base 26 number whose digits run from 1 to 26, then the row: "AA10" gives
// 1 * 26 + 1 = 27, returned as row 9, column 26. Lower case is accepted; "$" signs are not.
std::optional<std::pair<int, int>> position_reference(const std::string& reference) {
  std::size_t i = 0;
  long colonne = 0;
  while (i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i]))) {
    colonne = colonne * 26 + (std::toupper(static_cast<unsigned char>(reference[i])) - 'A' + 1);
    if (++i > 3) return std::nullopt;
  }
  // 16384 is column XFD, the last one of the xlsx grid, as 1048576 is its last row.
  if (i == 0 || i == reference.size() || colonne > 16384) return std::nullopt;
  long ligne = 0;
  for (std::size_t k = i; k < reference.size(); ++k) {
    // Stopping at seven digits, the length of 1048576, keeps the sum from overflowing.
    if (!std::isdigit(static_cast<unsigned char>(reference[k])) || k - i >= 7) return std::nullopt;
    ligne = ligne * 10 + (reference[k] - '0');
  }
  if (ligne < 1 || ligne > 1048576) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(ligne - 1), static_cast<int>(colonne - 1)};
}

std::string CelluleLue::comme_texte() const {
  switch (type) {
    case Type::vide:
      return "";
    case Type::texte:
    case Type::erreur:
      return texte.get();
    case Type::booleen:
      return booleen ? "TRUE" : "FALSE";
    case Type::nombre: {
      char b[64];
      // Writes the shortest digits that read back as the same double, whatever the locale. The
      // buffer is larger than any such result, so r.ec needs no test.
      auto r = std::to_chars(b, b + sizeof b, nombre);
      return std::string(b, r.ptr);
    }
    case Type::date: {
      // Relies on date being set whenever the type is date; both functions that set this type fill
      // date with it.
      std::string r = fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date->year()),
                                  static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
      // Midnight can't be told from a date without a time: both print the day alone.
      if (secondes)
        r += fmt::format(" {:02d}:{:02d}:{:02d}", secondes / 3600, secondes / 60 % 60, secondes % 60);
      return r;
    }
  }
  return "";
}

namespace {
// Three numbers around two separators: digits of the given counts, or nothing.
std::optional<Date> trois_nombres(std::string_view t, char sep, int ordre_annee_premier) {
  int n[3] = {0, 0, 0}, chiffres[3] = {0, 0, 0}, k = 0;
  for (char c : t) {
    if (c == sep) {
      // Leaves before k could index past the three slots.
      if (++k > 2) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      if (++chiffres[k] > 4) return std::nullopt;
      n[k] = n[k] * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  if (k != 2) return std::nullopt;
  int ia = ordre_annee_premier ? 0 : 2, im = 1, ij = ordre_annee_premier ? 2 : 0;
  if (chiffres[ia] != 4 || chiffres[im] < 1 || chiffres[im] > 2 || chiffres[ij] < 1 || chiffres[ij] > 2)
    return std::nullopt;
  Date d{std::chrono::year{n[ia]}, std::chrono::month(static_cast<unsigned>(n[im])),
         std::chrono::day(static_cast<unsigned>(n[ij]))};
  // Digits that fit the pattern may still name no day, such as 31/02/2024.
  return d.ok() ? std::optional<Date>(d) : std::nullopt;
}
}  // namespace

std::optional<Date> _parse_date_import(const CelluleLue& valeur) {
  if (valeur.type == CelluleLue::Type::date) return valeur.date;
  if (valeur.est_vide()) return std::nullopt;
  std::string t = rogner_unicode(valeur.comme_texte());
  // The two attempts can't both match, since each one refuses the other's separator. A plain
  // number has no separator, so it gives no date and is not taken for a serial.
  if (auto d = trois_nombres(t, '/', 0)) return d;
  return trois_nombres(t, '-', 1);
}

bool _oui(const CelluleLue& valeur) {
  // Going through the text lets a true boolean ("TRUE") and the number 1 ("1") count as a yes
  // beside typed words.
  std::string t = minuscules(rogner_unicode(valeur.comme_texte()));
  return t == "oui" || t == "yes" || t == "true" || t == "1" || t == "x";
}

const CelluleLue& FeuilleLue::cellule(const std::string& reference) const {
  // Static, so the reference returned for an absent cell stays valid. A reference to a stored cell
  // lasts only as long as the sheet and its rows are left unchanged.
  static const CelluleLue vide;
  auto p = position_reference(reference);
  if (!p || static_cast<std::size_t>(p->first) >= lignes.size()) return vide;
  const auto& l = lignes[static_cast<std::size_t>(p->first)];
  return static_cast<std::size_t>(p->second) < l.size() ? l[static_cast<std::size_t>(p->second)] : vide;
}

std::map<std::string, std::string> lire_parties(const std::string& octets, const LimitesLecture& limites) {
  Archive a(octets, limites);
  std::map<std::string, std::string> r;
  // If two entries share a name, the later one replaces the earlier.
  for (std::size_t i = 0; i < a.nombre(); ++i) r[a.nom(i)] = a.lire(i);
  return r;
}

FeuilleLue lire_feuille_active(const std::string& octets, const LimitesLecture& limites) {
  Archive a(octets, limites);

  pugi::xml_document classeur;
  auto xml_classeur = a.lire("xl/workbook.xml");
  if (!xml_classeur) throw ClasseurIllisible("no workbook part");
  analyser(classeur, *xml_classeur);
  auto racine = classeur.document_element();
  bool base_1904 = false;
  if (auto pr = enfant(racine, "workbookPr")) {
    std::string v = attribut(pr, "date1904").value();
    base_1904 = v == "1" || v == "true";
  }
  std::size_t actif = 0;
  if (auto vues = enfant(racine, "bookViews"))
    if (auto vue = enfant(vues, "workbookView")) actif = attribut(vue, "activeTab").as_uint(0);
  std::vector<pugi::xml_node> feuilles;
  for (auto s = enfant(racine, "sheets").first_child(); s; s = s.next_sibling())
    if (s.type() == pugi::node_element && est(s, "sheet")) feuilles.push_back(s);
  // Also reached when the workbook has no "sheets" element, since the loop over a null node does
  // nothing.
  if (feuilles.empty()) throw ClasseurIllisible("no sheet");
  // An activeTab past the end falls back to the first sheet instead of refusing the file.
  if (actif >= feuilles.size()) actif = 0;

  FeuilleLue f;
  f.titre = attribut(feuilles[actif], "name").value();
  std::string rid = attribut(feuilles[actif], "id").value();
  std::string chemin_feuille;
  // The sheet element names a relationship, not a path: its id is looked up here, and a target
  // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
  if (auto rels = a.lire("xl/_rels/workbook.xml.rels")) {
    pugi::xml_document d;
    analyser(d, *rels);
    for (auto r = d.document_element().first_child(); r; r = r.next_sibling())
      if (r.type() == pugi::node_element && rid == attribut(r, "Id").value())
        chemin_feuille = resoudre_cible(attribut(r, "Target").value());
  }
  if (chemin_feuille.empty()) throw ClasseurIllisible("sheet part not found");

  // The same counter serves the shared strings and then the sheet, so both draw on one budget.
  CompteurTexte compteur{limites.texte, limites.caracteres_cellule};
  // Cells name these strings by position, so an empty one must keep its slot too.
  std::vector<TexteCellule> partages;
  if (auto xml = a.lire("xl/sharedStrings.xml")) {
    pugi::xml_document d;
    analyser(d, *xml);
    for (auto si = d.document_element().first_child(); si; si = si.next_sibling())
      if (si.type() == pugi::node_element && est(si, "si")) partages.emplace_back(texte_riche(si, compteur));
  }

  std::vector<bool> style_date;  // by cellXfs index
  if (auto xml = a.lire("xl/styles.xml")) {
    pugi::xml_document d;
    analyser(d, *xml);
    // Collected before the cellXfs loop, which looks up its format ids here.
    std::set<int> formats_date;
    for (auto nf = enfant(enfant(d.document_element(), "numFmts"), "numFmt"); nf; nf = nf.next_sibling())
      if (nf.type() == pugi::node_element && format_de_date(attribut(nf, "formatCode").value()))
        formats_date.insert(attribut(nf, "numFmtId").as_int());
    for (auto xf = enfant(enfant(d.document_element(), "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
      if (xf.type() != pugi::node_element) continue;
      int id = attribut(xf, "numFmtId").as_int();
      // One entry per xf element, in order, because a cell's "s" attribute is an index into this
      // list.
      style_date.push_back(format_integre_de_date(id) || formats_date.count(id));
    }
  }

  auto xml_feuille = a.lire(chemin_feuille);
  if (!xml_feuille) throw ClasseurIllisible("sheet part missing");
  pugi::xml_document feuille;
  analyser(feuille, *xml_feuille);
  std::size_t cellules = 0;
  int ligne = -1;
  for (auto row = enfant(enfant(feuille.document_element(), "sheetData"), "row"); row;
       row = row.next_sibling()) {
    if (row.type() != pugi::node_element || !est(row, "row")) continue;
    auto r = attribut(row, "r");
    // A row without "r" follows the previous one; ligne starts at -1, so the first such row is row
    // 0.
    int numero = r ? r.as_int() - 1 : ligne + 1;
    // Strictly increasing rows keep f.lignes.size() equal to ligne + 1 after each row. The
    // unsigned subtraction and the resize below depend on it.
    if (numero <= ligne || numero < 0)
      throw ClasseurIllisible(fmt::format("rows out of order at row {}", numero + 1));
    // Refused before the resize, so a huge row number in a tiny file allocates nothing.
    if (numero >= limites.lignes) throw ClasseurIllisible(fmt::format("too many rows at row {}", numero + 1));
    ligne = numero;
    // Each row adds one to the count, skipped rows included: going from row 3 to row 10 adds 10 -
    // 3 = 7. The total is compared with its limit when the next cell arrives.
    cellules += static_cast<std::size_t>(ligne) + 1 - f.lignes.size();
    f.lignes.resize(static_cast<std::size_t>(ligne) + 1);
    auto& cellules_ligne = f.lignes.back();
    int colonne = -1;
    for (auto c = row.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || !est(c, "c")) continue;
      int col = colonne + 1;
      if (auto ref = attribut(c, "r")) {
        auto p = position_reference(ref.value());
        // A reference that names another row than the one holding it is refused.
        if (!p || p->first != ligne)
          throw ClasseurIllisible(
              fmt::format("bad reference at row {}, after column {}", ligne + 1, colonne + 1));
        col = p->second;
      }
      // Captures by reference, so the message shows the values at the time of the throw.
      auto ou = [&] { return fmt::format(" at row {}, column {}", ligne + 1, col + 1); };
      if (col <= colonne) throw ClasseurIllisible("cells out of order" + ou());
      if (col >= limites.colonnes) throw ClasseurIllisible("too many columns" + ou());
      // Gaps count as cells because the resize below creates them: a first cell in column D adds 3
      // - (-1) = 4.
      cellules += static_cast<std::size_t>(col - colonne);
      if (cellules > limites.cellules) throw ClasseurIllisible("too many cells" + ou());
      colonne = col;
      cellules_ligne.resize(static_cast<std::size_t>(col) + 1);
      // Stays valid for the rest of this cell, as the row is not resized again before the next
      // one.
      CelluleLue& cl = cellules_ligne.back();

      std::string type = attribut(c, "t").value();
      auto v = enfant(c, "v");
      // Without a "v" element this is an empty string, not a null pointer.
      const char* valeur = v.text().get();
      // Tested ahead of the empty-value case, since inline text sits in "is" and such a cell
      // normally has no "v".
      if (type == "inlineStr") {
        cl.type = CelluleLue::Type::texte;
        cl.texte = texte_riche(enfant(c, "is"), compteur, ligne, col);
      } else if (!v || !*valeur) {
        continue;  // a styled empty cell, or a formula never computed
      } else if (type == "s") {
        char* fin = nullptr;
        unsigned long i = std::strtoul(valeur, &fin, 10);
        // A negative index wraps round in strtoul to a very large number, and this bound refuses
        // it.
        if (fin == valeur || i >= partages.size()) throw ClasseurIllisible("bad shared string index" + ou());
        cl.type = CelluleLue::Type::texte;
        // Shares the string already loaded. It was charged to the budget when the table was read,
        // so nothing is counted here.
        cl.texte = partages[i];
      } else if (type == "str") {
        compteur.compter(std::strlen(valeur), ligne, col);
        compteur.verifier_cellule(valeur, ligne, col);
        cl.type = CelluleLue::Type::texte;
        cl.texte = valeur;
      } else if (type == "b") {
        cl.type = CelluleLue::Type::booleen;
        cl.booleen = std::string(valeur) == "1" || std::string(valeur) == "true";
      } else if (type == "e") {
        compteur.compter(std::strlen(valeur), ligne, col);
        cl.type = CelluleLue::Type::erreur;
        cl.texte = valeur;
      } else if (type == "d") {
        if (!date_iso(cl, valeur)) throw ClasseurIllisible("unreadable date" + ou());
      } else {
        // The default branch: a missing "t" means a number. The type is set first because
        // date_depuis_serie changes it to date, or leaves the number when the serial is out of
        // range.
        cl.type = CelluleLue::Type::nombre;
        auto n = lire_nombre(valeur);
        if (!n) throw ClasseurIllisible("unreadable number" + ou());
        cl.nombre = *n;
        unsigned s = attribut(c, "s").as_uint(0);
        if (s < style_date.size() && style_date[s]) date_depuis_serie(cl, base_1904);
      }
    }
  }
  return f;
}

std::vector<std::vector<CelluleLue>> lire_lignes_import(const std::string& nom_fichier,
                                                        const std::string& contenu,
                                                        const LimitesLecture& limites) {
  std::string nom = nom_fichier;
  for (auto& c : nom) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The length test comes first, as size() - 4 would wrap on a shorter name.
  if (nom.size() < 4 || nom.compare(nom.size() - 4, 4, ".csv") != 0)
    return lire_feuille_active(contenu, limites).lignes;
  std::string_view texte = contenu;
  // Left in place, the mark would stick to the first heading and keep it from matching its name.
  if (texte.substr(0, 3) == "\xEF\xBB\xBF") texte.remove_prefix(3);
  if (!utf8_valide(texte)) throw ClasseurIllisible("CSV: texte non UTF-8");
  std::vector<std::vector<std::string>> lignes;
  try {
    lignes = csv::lire(texte, csv::separateur_probable(texte));
  } catch (const std::exception& e) {
    // Parser errors become the same exception type as workbook errors, so callers have one to
    // catch.
    throw ClasseurIllisible(std::string("CSV: ") + e.what());
  }
  std::vector<std::vector<CelluleLue>> r;
  r.reserve(lignes.size());
  for (auto& ligne : lignes) {
    std::vector<CelluleLue> cellules;
    for (auto& champ : ligne) {
      CelluleLue c;
      // An empty field stays of type vide, like an empty sheet cell. The rest remain text, even
      // "1" or "15/01/2024", and _oui and _parse_date_import interpret them later.
      if (!champ.empty()) {
        c.type = CelluleLue::Type::texte;
        c.texte = champ;
      }
      cellules.push_back(std::move(c));
    }
    r.push_back(std::move(cellules));
  }
  return r;
}

}  // namespace solvenar::xlsx
