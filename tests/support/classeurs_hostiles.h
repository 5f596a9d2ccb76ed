// Small workbooks built to hurt a reader: each a few kilobytes on the wire,
// each asking for far more when read naively (deep recursion, a large string
// copied into every cell naming it, rows as wide as the format allows).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/zip_ecriture.h"

namespace solvenar::test {

// A workbook of one sheet (its <sheetData> content) and its shared strings
// (the <si> elements), the parts written by hand.
inline std::string classeur_de_parties(const std::string& lignes, const std::string& partages = "") {
  std::vector<zip::Entree> e = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"F\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + lignes +
           "</sheetData></worksheet>"}};
  if (!partages.empty()) e.push_back({"xl/sharedStrings.xml", "<sst>" + partages + "</sst>"});
  return zip::archive(e);
}

// Rich text runs nested `profondeur` deep in one shared string, named by A1.
inline std::string classeur_runs_imbriques(int profondeur) {
  std::string si = "<si>";
  for (int i = 0; i < profondeur; ++i) si += "<r>";
  si += "<t>x</t>";
  for (int i = 0; i < profondeur; ++i) si += "</r>";
  si += "</si>";
  return classeur_de_parties("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", si);
}

// One shared string of `octets` bytes named by `cellules` cells (rows of 20).
inline std::string classeur_grande_chaine_partagee(std::size_t octets, int cellules) {
  std::string lignes;
  for (int i = 0; i < cellules; i += 20) {
    lignes += "<row r=\"" + std::to_string(i / 20 + 1) + "\">";
    for (int k = 0; k < 20 && i + k < cellules; ++k) lignes += "<c t=\"s\"><v>0</v></c>";
    lignes += "</row>";
  }
  return classeur_de_parties(lignes, "<si><t>" + std::string(octets, 'a') + "</t></si>");
}

// `lignes` rows, each with one cell at the last column of the format (XFD).
inline std::string classeur_colonne_xfd(int lignes) {
  std::string x;
  for (int i = 1; i <= lignes; ++i) {
    const std::string r = std::to_string(i);
    x += "<row r=\"" + r + "\"><c r=\"XFD" + r + "\"><v>1</v></c></row>";
  }
  return classeur_de_parties(x);
}

}  // namespace solvenar::test
