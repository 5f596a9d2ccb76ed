/*
 * Picks the facts a test needs out of a workbook's XML with regular expressions instead of an XML
 * parser. lire_xlsx() unpacks the parts, lists the shared strings first because cells name them by
 * index, then collects the cells and layout of one sheet. elements() cuts out whole elements, from
 * which attribut() and texte_de() take decoded values. The raw parts stay in the result, and
 * description_style() goes back to them when asked about a style.
 */
#include "lecture_xlsx.h"

#include "core/xlsx_lecture.h"

#include <regex>
#include <stdexcept>
#include <vector>

namespace solvenar::test {

namespace {

std::string decoder_xml(std::string s) {
  const std::pair<const char*, const char*> entites[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  // The ampersand must stay last: decoded first, an escaped "&amp;lt;" would become "&lt;" and
  // then a bare less-than sign. Moving p past each replacement keeps decoded text from being
  // decoded again.
  for (auto& [e, c] : entites)
    for (std::size_t p = 0; (p = s.find(e, p)) != std::string::npos; p += std::string(c).size())
      s.replace(p, std::string(e).size(), c);
  return s;
}

// The name must be followed by a blank, a slash or the closing bracket, so asking for "c" does not
// return "col". A match stops at the first closing tag of that name, so this suits only elements
// that do not nest in themselves.
std::vector<std::string> elements(const std::string& xml, const std::string& balise) {
  std::vector<std::string> r;
  std::regex re("<" + balise + "(?:\\s[^>]*?)?(?:/>|>[\\s\\S]*?</" + balise + ">)");
  for (std::sregex_iterator it(xml.begin(), xml.end(), re), fin; it != fin; ++it) r.push_back(it->str());
  return r;
}

// Looks only in the opening tag, so a child's attribute is not mistaken for the element's own. The
// blank required before the name keeps "s" from matching the end of a longer name. A missing
// attribute and an empty one both give "".
std::string attribut(const std::string& element, const std::string& nom) {
  std::smatch m;
  std::regex re("\\s" + nom + "=\"([^\"]*)\"");
  std::string tete = element.substr(0, element.find('>'));
  return std::regex_search(tete, m, re) ? decoder_xml(m[1].str()) : "";
}

// Rich text is split over several t elements; their contents are joined in order, then decoded
// once.
std::string texte_de(const std::string& element) {
  std::string r;
  std::regex re("<t(?:\\s[^>]*)?>([\\s\\S]*?)</t>");
  for (std::sregex_iterator it(element.begin(), element.end(), re), fin; it != fin; ++it) r += (*it)[1].str();
  return decoder_xml(r);
}

}  // namespace

std::optional<std::string> ClasseurLu::valeur(const std::string& ref) const {
  auto it = cellules.find(ref);
  // No value means the sheet has no such cell; a cell that is there but empty, for example only
  // styled, gives "".
  if (it == cellules.end()) return std::nullopt;
  return it->second.valeur;
}

std::string ClasseurLu::description_style(int style) const {
  auto it = parties.find("xl/styles.xml");
  if (it == parties.end()) return "";
  const std::string& xml = it->second;
  auto bloc = [&](const std::string& balise) {
    auto b = elements(xml, balise);
    return b.empty() ? std::string() : b.front();
  };
  auto xfs = elements(bloc("cellXfs"), "xf");
  // The negative case is tested first, as the cast would turn it into a huge index.
  if (style < 0 || static_cast<std::size_t>(style) >= xfs.size()) return "";
  const std::string& xf = xfs[static_cast<std::size_t>(style)];
  // An xf without the id attribute falls back to entry 0; an id past the end of the list adds
  // nothing to the description.
  auto nieme = [&](const std::string& conteneur, const std::string& balise, const std::string& id) {
    auto l = elements(bloc(conteneur), balise);
    std::size_t i = id.empty() ? 0 : std::stoul(id);
    return i < l.size() ? l[i] : std::string();
  };
  return xf + nieme("fonts", "font", attribut(xf, "fontId")) +
         nieme("fills", "fill", attribut(xf, "fillId")) +
         nieme("borders", "border", attribut(xf, "borderId"));
}

ClasseurLu lire_xlsx(const std::string& octets, int feuille) {
  ClasseurLu c;
  c.parties = xlsx::lire_parties(octets);
  std::vector<std::string> partages;
  // One entry is kept for each si element, even an empty one, because the position in this list is
  // the index that cells use.
  if (auto it = c.parties.find("xl/sharedStrings.xml"); it != c.parties.end())
    for (auto& si : elements(it->second, "si")) partages.push_back(texte_de(si));
  auto wb = c.parties.find("xl/workbook.xml");
  if (wb == c.parties.end()) throw std::runtime_error("no workbook part");
  auto feuilles = elements(wb->second, "sheet");
  for (auto& f : feuilles) c.titres_feuilles.push_back(attribut(f, "name"));
  // The title comes from the sheet's position and the cells from the part's number: 2 reads
  // feuilles[1] and sheet2.xml. The two agree only when the parts are numbered in the order of the
  // sheets.
  if (static_cast<std::size_t>(feuille) <= feuilles.size() && feuille >= 1) {
    c.titre_feuille = attribut(feuilles[static_cast<std::size_t>(feuille) - 1], "name");
    c.cachee = !attribut(feuilles[static_cast<std::size_t>(feuille) - 1], "state").empty();
  }
  auto ws = c.parties.find("xl/worksheets/sheet" + std::to_string(feuille) + ".xml");
  if (ws == c.parties.end()) throw std::runtime_error("no such sheet");
  for (auto& el : elements(ws->second, "c")) {
    CelluleLue cl;
    std::string type = attribut(el, "t");
    std::string s = attribut(el, "s");
    cl.style = s.empty() ? 0 : std::stoi(s);
    cl.formule = el.find("<f") != std::string::npos;
    std::smatch m;
    std::string v =
        std::regex_search(el, m, std::regex("<v>([\\s\\S]*?)</v>")) ? decoder_xml(m[1].str()) : "";
    // Here v is an index, not the text: "0" stands for the first shared string.
    if (type == "s") {
      cl.texte = true;
      cl.valeur = partages.at(std::stoul(v));
    } else if (type == "inlineStr" || type == "str") {
      // Type "str" is the text result of a formula, so it keeps its value but does not count as a
      // string cell.
      cl.texte = type == "inlineStr";
      cl.valeur = type == "inlineStr" ? texte_de(el) : v;
    } else {
      cl.valeur = v;
    }
    c.cellules[attribut(el, "r")] = cl;
  }
  // Only rows that carry a height get an entry, so a row missing from the map has none of its own.
  for (auto& r : elements(ws->second, "row"))
    if (auto ht = attribut(r, "ht"); !ht.empty()) c.hauteurs[std::stoi(attribut(r, "r"))] = std::stod(ht);
  for (auto& p : elements(ws->second, "pane"))
    if (attribut(p, "state") == "frozen") c.volet_fige = attribut(p, "topLeftCell");
  for (auto& dv : elements(ws->second, "dataValidation")) {
    std::smatch m;
    std::regex_search(dv, m, std::regex("<formula1>([\\s\\S]*?)</formula1>"));
    // A rule without a first formula leaves m empty, hence the size check before the group is
    // read.
    c.validations.push_back({attribut(dv, "sqref"), attribut(dv, "type"), attribut(dv, "allowBlank") == "1",
                             decoder_xml(m.size() > 1 ? m[1].str() : "")});
  }
  for (auto& col : elements(ws->second, "col")) {
    // One col element can cover a span: min 2 and max 4 give columns 2, 3 and 4 the same width.
    int min = std::stoi(attribut(col, "min")), max = std::stoi(attribut(col, "max"));
    double w = std::stod(attribut(col, "width"));
    // The writer stores the width with the font's padding added (12 -> 12.7109375).
    for (int i = min; i <= max; ++i) c.largeurs[i] = w;
  }
  return c;
}

}  // namespace solvenar::test
