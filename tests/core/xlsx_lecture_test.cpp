// The upload reader: workbooks from an independent writer (openpyxl), from our
// own writer, and hand-built parts for what neither writes (shared strings with
// runs, cached formula values, odd targets), then the hostile archives.
#include "core/xlsx_lecture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "chemins.h"
#include "classeurs_hostiles.h"
#include "core/xlsx.h"

using namespace solvenar;
using xlsx::CelluleLue;

namespace test_xlsx_lecture {

// Runs a shell command and returns its standard output. A popen stream goes one way only, so any
// input is first written to a temporary file and redirected; with no input the command has no
// redirection.
std::string executer(const std::string& cmd, const std::string& entree = "") {
  std::string fichier;
  if (!entree.empty()) {
    char m[] = "/tmp/solvenar-parties-XXXXXX";
    int fd = mkstemp(m);
    FILE* f = fdopen(fd, "w");
    fwrite(entree.data(), 1, entree.size(), f);
    // Closing flushes the buffered bytes and releases the descriptor, which must happen before the
    // command opens the file.
    fclose(f);
    fichier = m;
  }
  std::string sortie;
  FILE* p = popen((cmd + (fichier.empty() ? "" : " < " + fichier)).c_str(), "r");
  if (p) {
    std::array<char, 65536> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p)) sortie.append(buf.data(), n);
    // Waits for the command to end, so the input file can be removed afterwards.
    pclose(p);
  }
  if (!fichier.empty()) std::remove(fichier.c_str());
  return sortie;
}

// Asks the Python script for a workbook; the first word of args selects the kind, such as
// "openpyxl", "parts" or "bomb". An empty result is recorded as a failure without stopping, since
// the fatal assertions cannot be used in a function that returns a value.
std::string classeur(const std::string& args, const std::string& entree = "") {
  auto octets = executer("/usr/bin/python3 " + test::chemins::source() + "/tests/core/classeurs_essai.py " + args, entree);
  EXPECT_FALSE(octets.empty()) << "python3-openpyxl is needed";
  return octets;
}

// A minimal workbook of hand-written parts around one sheet.
std::string a_la_main(const std::string& feuille, const std::string& partages = "",
                      const std::string& styles = "", const std::string& pr_classeur = "") {
  // Maps part names to their XML. The sheet is reached only through rId7, whose target
  // "worksheets/../worksheets/feuille.xml" has to be normalised relative to xl/, and its elements
  // carry an x: prefix, so the reader cannot match raw tag names.
  nlohmann::json p = {
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           pr_classeur + "<sheets><sheet name=\"F\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId7\" Target=\"worksheets/../worksheets/feuille.xml\"/></Relationships>"},
      {"xl/worksheets/feuille.xml",
       "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>" +
           feuille + "</x:sheetData></x:worksheet>"}};
  // Optional parts are added only when given, so a default workbook has neither shared strings nor
  // styles.
  if (!partages.empty()) p["xl/sharedStrings.xml"] = "<sst>" + partages + "</sst>";
  if (!styles.empty()) p["xl/styles.xml"] = "<styleSheet>" + styles + "</styleSheet>";
  return classeur("parts", p.dump());
}

TEST(LectureXlsx, ClasseurOpenpyxlFeuilleActiveNonPremiere) {
  auto f = xlsx::lire_feuille_active(classeur("openpyxl actif_second"));
  EXPECT_EQ(f.titre, "Données");
  EXPECT_EQ(f.cellule("A1").type, CelluleLue::Type::texte);
  EXPECT_EQ(f.cellule("A1").texte, "Awa Traoré") << "inline string";
  EXPECT_EQ(f.cellule("B1").comme_texte(), "70001") << "a whole number reads without .0";
  EXPECT_EQ(f.cellule("C1").nombre, 2.5);
  EXPECT_EQ(f.cellule("D1").type, CelluleLue::Type::booleen);
  EXPECT_TRUE(f.cellule("D1").booleen);
  // A date at midnight reads without a time, unlike the next cell.
  EXPECT_EQ(f.cellule("E1").comme_texte(), "2024-01-15");
  EXPECT_EQ(f.cellule("F1").comme_texte(), "2024-01-15 08:30:00");
  EXPECT_TRUE(f.cellule("G1").est_vide()) << "a formula never computed has no value";
  // A row's index is its number less one, which holds only because the gaps between rows are
  // filled.
  ASSERT_EQ(f.lignes.size(), 4u) << "rows 2 and 3 padded";
  EXPECT_TRUE(f.lignes[1].empty());
  // A row is as long as its last cell, not as wide as the sheet: row 4 stops at C, and the empty
  // rows have no cells.
  ASSERT_EQ(f.lignes[3].size(), 3u) << "A4 and B4 padded before C4";
  EXPECT_TRUE(f.lignes[3][0].est_vide());
  EXPECT_EQ(f.lignes[3][2].texte, "après un trou");
}

TEST(LectureXlsx, Dates1900Et1904) {
  auto f = xlsx::lire_feuille_active(classeur("openpyxl 1904"));
  // The two date systems are 1462 days apart: this day is serial 45306 counted from 1900 and 43844
  // counted from 1904.
  EXPECT_EQ(f.cellule("A1").comme_texte(), "2024-01-15") << "serial counted from 1904";
  EXPECT_EQ(f.cellule("A2").comme_texte(), "1") << "a number without date style stays a number";

  // Serial 59 is 28 February 1900 and 61 is 1 March: the 29 February 1900 the
  // 1900 system counts does not shift the dates on either side.
  const std::string styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"#,##0&quot; jours&quot;\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"[Red]0.00\"/><numFmt numFmtId=\"167\" "
      "formatCode=\"[h]:mm\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
      "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/></cellXfs>";
  struct Cas {
    const char* cellule;
    const char* attendu;
  };
  // The s attribute is a position in cellXfs, not a format number: 1 is built-in date format 14, 2
  // is dd/mm/yyyy, 3 to 5 are the quoted text, the colour and the elapsed hours, and 9 is past the
  // six entries. The fraction of a serial is the time of day, so 45306.5 is noon.
  const Cas cas[] = {
      {"<c r=\"A1\" s=\"1\"><v>59</v></c>", "1900-02-28"},
      {"<c r=\"A1\" s=\"1\"><v>61</v></c>", "1900-03-01"},
      {"<c r=\"A1\" s=\"2\"><v>45306.5</v></c>", "2024-01-15 12:00:00"},
      {"<c r=\"A1\" s=\"3\"><v>45306</v></c>", "45306"},  // "jours" is quoted text, not a day
      {"<c r=\"A1\" s=\"4\"><v>45306</v></c>", "45306"},  // [Red] is a colour, not a day
      {"<c r=\"A1\" s=\"5\"><v>1.5</v></c>", "1900-01-01 12:00:00"},
      {"<c r=\"A1\" s=\"9\"><v>45306</v></c>", "45306"},  // unknown style: a number
      {"<c r=\"A1\" t=\"d\"><v>2024-01-15T08:30:00</v></c>", "2024-01-15 08:30:00"},
  };
  for (const auto& c : cas) {
    auto lu = xlsx::lire_feuille_active(a_la_main(std::string("<row r=\"1\">") + c.cellule + "</row>", "", styles));
    EXPECT_EQ(lu.cellule("A1").comme_texte(), c.attendu) << c.cellule;
  }
  // The flag is spelled "true" here, and serial 0 is the first day of the 1904 system itself.
  auto mac = xlsx::lire_feuille_active(a_la_main("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>", "",
                                                 styles, "<workbookPr date1904=\"true\"/>"));
  EXPECT_EQ(mac.cellule("A1").comme_texte(), "1904-01-01");
}

TEST(LectureXlsx, ChainesPartageesFormulesEtReferences) {
  // Shared strings are named by a zero-based index, so B2 takes the second one. Cells and rows
  // without a reference continue from the one before: the cell after B2 is C2, and the row after 2
  // is 3.
  auto f = xlsx::lire_feuille_active(a_la_main(
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c><c t=\"str\"><f>UPPER(B2)</f><v>MARIÉ</v></c>"
      "<c r=\"E2\"><f>1+1</f><v>2</v></c><c r=\"F2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
      "<c r=\"G2\" t=\"b\"><v>0</v></c></row><row><c r=\"A3\" t=\"s\"><v>0</v></c></row>",
      "<si><t>Bamako</t></si><si><r><t>Ma</t></r><r><rPr/><t>rié</t></r><rPh><t>ふりがな</t></rPh></si>"));
  EXPECT_EQ(f.titre, "F");
  EXPECT_EQ(f.cellule("B2").texte, "Marié") << "runs joined, phonetic hint left out";
  EXPECT_EQ(f.cellule("C2").texte, "MARIÉ") << "a cell without reference follows the previous one";
  // D2 is absent from the file and only fills the gap before E2.
  EXPECT_TRUE(f.cellule("D2").est_vide());
  EXPECT_EQ(f.cellule("E2").nombre, 2) << "cached value of a formula";
  EXPECT_EQ(f.cellule("F2").type, CelluleLue::Type::erreur);
  EXPECT_EQ(f.cellule("G2").comme_texte(), "FALSE");
  EXPECT_EQ(f.cellule("A3").texte, "Bamako") << "a row without number follows the previous one";
  // Asking for a cell outside the sheet, or with text that is no reference, gives an empty cell
  // and does not throw.
  EXPECT_TRUE(f.cellule("Z99").est_vide());
  EXPECT_TRUE(f.cellule("pas une référence").est_vide());
}

// What costs a naive reader gigabytes or its stack costs this one its limits at most.
TEST(LectureXlsx, ClasseursHostilesBornes) {
  // Runs nested far deeper than any stack would follow: read, their text left out.
  auto imbriques = xlsx::lire_feuille_active(test::classeur_runs_imbriques(200000));
  EXPECT_TRUE(imbriques.cellule("A1").texte.empty());
  // The cell keeps its text type although nothing of its content was kept.
  EXPECT_EQ(imbriques.cellule("A1").type, CelluleLue::Type::texte);

  // One 30 000-character string named by 20 000 cells: held once, counted once against the text limit.
  xlsx::LimitesLecture limites;
  // 65 536 is room for the 30 000-character string twice but not three times, so counting it for
  // each cell would fail at the third of 20 000.
  limites.texte = 64 * 1024;
  auto partagee = xlsx::lire_feuille_active(test::classeur_grande_chaine_partagee(30000, 20000), limites);
  // 20 000 cells laid out as 1000 rows of 20 columns, which makes T1000 the last one.
  ASSERT_EQ(partagee.lignes.size(), 1000u);
  const auto& premiere = partagee.cellule("A1").texte.get();
  EXPECT_EQ(premiere.size(), 30000u);
  // Comparing addresses, not contents, is what proves there is a single copy.
  EXPECT_EQ(&partagee.cellule("T1000").texte.get(), &premiere) << "the cells share the string";

  // A text longer than a spreadsheet cell holds is refused.
  EXPECT_THROW(xlsx::lire_feuille_active(test::classeur_grande_chaine_partagee(40000, 1)),
               xlsx::ClasseurIllisible);

  // A row reaching column XFD is refused at the default limits, naming where.
  try {
    xlsx::lire_feuille_active(test::classeur_colonne_xfd(1));
    ADD_FAILURE() << "a cell at XFD1 was read";
  } catch (const xlsx::ClasseurIllisible& e) {
    // Messages count rows and columns from 1, as a spreadsheet user does; XFD is 24 x 676 + 6 x 26
    // + 4 = 16384.
    EXPECT_STREQ(e.what(), "too many columns at row 1, column 16384");
  }
}

// The writer takes a zero-based row then column, so (0, 2) comes back as C1 and (2, 1) as B3. Text
// that starts with an equals sign must return as text, not as a formula.
TEST(LectureXlsx, RelitCeQueNotreEcrivainProduit) {
  xlsx::Classeur c;
  auto& fe = c.feuille("Employés");
  fe.texte(0, 0, "=HYPERLINK(\"x\")");
  fe.texte(0, 2, "Sikasso");
  fe.nombre(2, 1, 1500000);
  auto f = xlsx::lire_feuille_active(c.octets());
  EXPECT_EQ(f.titre, "Employés");
  EXPECT_EQ(f.cellule("A1").texte, "=HYPERLINK(\"x\")");
  EXPECT_EQ(f.cellule("C1").texte, "Sikasso");
  EXPECT_EQ(f.cellule("B3").comme_texte(), "1500000");
}

TEST(LectureXlsx, PositionReference) {
  using P = std::optional<std::pair<int, int>>;
  // The result is a zero-based row and column, in that order: AE is 26 + 5 = 31, hence 30.
  EXPECT_EQ(xlsx::position_reference("A1"), (P{{0, 0}}));
  EXPECT_EQ(xlsx::position_reference("AE3"), (P{{2, 30}}));
  EXPECT_EQ(xlsx::position_reference("XFD1048576"), (P{{1048575, 16383}}));
  // The near misses include row 0, one column and one row past the sheet's last cell, XFD1048576,
  // and letters after the digits.
  for (const char* faux : {"", "A", "1", "A0", "XFE1", "A1048577", "A1B", "ABCD1"})
    EXPECT_EQ(xlsx::position_reference(faux), std::nullopt) << faux;
}

// Gives every limit a small value and checks that each broken or oversized workbook is refused
// with the message meant for it.
TEST(LectureXlsx, ArchivesRefusees) {
  xlsx::LimitesLecture petites;
  petites.taille_partie = 1024 * 1024;
  petites.lignes = 100;
  petites.cellules = 1000;
  // Kept above the cell limit so that a row reaching AMK, column 1025, breaks the limit of 1000
  // cells first, padding included, and not the column limit.
  petites.colonnes = 2000;
  petites.texte = 1000;
  // Lower than the total of 1000 so that the two limits can be told apart: one text of 900 breaks
  // this one, while two of 600 pass it and break the total at the second cell.
  petites.caracteres_cellule = 800;
  petites.entrees = 5;
  const std::string ligne_a1 = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  // One entry more than the limit of 5.
  nlohmann::json six_entrees;
  for (int i = 0; i < 6; ++i) six_entrees["x" + std::to_string(i)] = "y";
  struct Cas {
    const char* nom;  // the refusal's reason
    std::string octets;
  };
  // The bomb inflates to 2 MiB against a part limit of 1 MiB. The shared string index 3 is asked
  // of a workbook that has no shared strings at all.
  const Cas cas[] = {
      {"not a zip archive", "PK\x03\x04 pas une archive"},
      {"part too large", classeur("bomb 2097152")},
      {"too many entries", classeur("parts", six_entrees.dump())},
      {"no workbook part", classeur("parts", R"({"xl/worksheets/sheet1.xml": "<worksheet/>"})")},
      {"DTD refused", classeur("parts", nlohmann::json{{"xl/workbook.xml",
                                                "<!DOCTYPE workbook [<!ENTITY e \"rire\">]><workbook>"
                                                "<sheets><sheet name=\"&e;\"/></sheets></workbook>"}}
                                    .dump())},
      {"too many rows", a_la_main("<row r=\"101\"><c r=\"A101\"><v>1</v></c></row>")},
      {"too many cells at row 1, column 1025", a_la_main("<row r=\"1\"><c r=\"AMK1\"><v>1</v></c></row>")},
      {"too many columns at row 1, column 16384", test::classeur_colonne_xfd(3)},
      {"too much text", test::classeur_de_parties("", "<si><t>" + std::string(1001, 'a') + "</t></si>")},
      {"too much text at row 2, column 3",
       test::classeur_de_parties("<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>" + std::string(1001, 'a') +
                                 "</t></is></c></row>")},
      {"text too long at row 1, column 1",
       test::classeur_de_parties("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>" + std::string(900, 'a') +
                                 "</v></c></row>")},
      {"too much text at row 1, column 2",
       test::classeur_de_parties("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>" + std::string(600, 'a') +
                                 "</v></c><c r=\"B1\" t=\"str\"><v>" + std::string(600, 'a') +
                                 "</v></c></row>")},
      {"rows out of order", a_la_main("<row r=\"3\"/><row r=\"2\"/>")},
      {"bad reference", a_la_main("<row r=\"1\"><c r=\"A2\"><v>1</v></c></row>")},
      {"bad shared string index", a_la_main("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>")},
      {"unreadable number at row 1, column 1", a_la_main("<row r=\"1\"><c r=\"A1\"><v>douze</v></c></row>")},
      {"malformed XML", a_la_main("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")},
  };
  // Each case is refused for its own reason, not by an earlier check.
  for (const auto& c : cas) {
    try {
      xlsx::lire_feuille_active(c.octets, petites);
      ADD_FAILURE() << c.nom << " was read";
    } catch (const xlsx::ClasseurIllisible& e) {
      // Looks for the reason inside the message, so a case may leave out the position that the
      // message also gives.
      EXPECT_NE(std::string(e.what()).find(c.nom), std::string::npos) << c.nom << " / " << e.what();
    }
  }
  EXPECT_NO_THROW(xlsx::lire_feuille_active(a_la_main(ligne_a1), petites)) << "the same limits let a small file by";
  // The part limit already applies when the parts are unpacked, before any sheet is looked at.
  EXPECT_THROW(xlsx::lire_parties(classeur("bomb 2097152"), petites), xlsx::ClasseurIllisible);
  // The limit must therefore count the bytes actually produced, not trust the size the archive
  // declares.
  EXPECT_THROW(xlsx::lire_feuille_active(classeur("liar 2097152"), petites), xlsx::ClasseurIllisible)
      << "headers understating the inflated size";
}

}  // namespace test_xlsx_lecture

namespace test_xlsx_lecture {

CelluleLue texte(const std::string& t) { return {CelluleLue::Type::texte, t}; }

TEST(LectureXlsx, DatesEtOuiDesImports) {
  CelluleLue date_heure{CelluleLue::Type::date};
  date_heure.date = Date{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{15}};
  // 8:30 in seconds, 8 x 3600 + 30 x 60; the import keeps the day and drops the time.
  date_heure.secondes = 30600;
  CelluleLue nombre{CelluleLue::Type::nombre};
  nombre.nombre = 45306;
  struct Cas {
    CelluleLue cellule;
    const char* attendu;  // "" for none
  };
  // Text must be day/month/four-digit year or the ISO form, with outer spaces ignored and single
  // digits allowed in the first. A time is accepted in a true date cell but not in text, and an
  // impossible day such as 31 February gives none instead of rolling over.
  const Cas cas[] = {
      {texte("15/01/2024"), "2024-01-15"},
      {texte("  5/1/2024 "), "2024-01-05"},
      {texte("2024-01-15"), "2024-01-15"},
      {date_heure, "2024-01-15"},
      {texte("15-01-2024"), ""},
      {texte("31/02/2024"), ""},
      {texte("15/01/24"), ""},
      {texte("2024-01-15 08:30"), ""},
      {texte("15/01/2024/1"), ""},
      {nombre, ""},  // a serial without date style is no date
      {CelluleLue{}, ""},
  };
  for (const auto& c : cas) {
    auto d = xlsx::_parse_date_import(c.cellule);
    EXPECT_EQ(d ? date_iso(*d) : "", c.attendu) << c.cellule.comme_texte();
  }

  CelluleLue un{CelluleLue::Type::nombre};
  un.nombre = 1;
  CelluleLue vrai{CelluleLue::Type::booleen};
  vrai.booleen = true;
  // Case and outer spaces do not count, and a numeric 1 or a true boolean is also a yes.
  for (const auto& oui : {texte("OUI"), texte(" x "), texte("Yes"), texte("true"), un, vrai})
    EXPECT_TRUE(xlsx::_oui(oui)) << oui.comme_texte();
  CelluleLue zero{CelluleLue::Type::nombre};
  // The whole word has to match, so neither the prefix "o" nor the longer "ouii" counts. An empty
  // cell is a no.
  for (const auto& non : {texte("Non"), texte("0"), texte(""), texte("o"), texte("ouii"), zero, CelluleLue{}})
    EXPECT_FALSE(xlsx::_oui(non)) << non.comme_texte();
}

}  // namespace test_xlsx_lecture
