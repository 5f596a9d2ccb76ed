// CSV reading as spreadsheets write it, and the separator guess.
#include "core/commun/csv.h"

#include <gtest/gtest.h>

using namespace solvenar;

namespace test_csv {

using Lignes = std::vector<std::vector<std::string>>;

TEST(Csv, LectureDesChamps) {
  struct Cas {
    const char* nom;
    std::string texte;
    char sep;
    Lignes attendu;
  };
  // A line end closes a row and opens none after it, so a text gives the same rows with or without
  // its last one. A separator does open a field: a lone comma makes two empty ones.
  const Cas cas[] = {
      {"plain lines, last one without its end", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"CRLF line ends", "a;b\r\nc;d\r\n", ';', {{"a", "b"}, {"c", "d"}}},
      {"quoted separator, quote and line break", "\"x;y\";\"il a dit \"\"oui\"\"\";\"l1\nl2\"\n", ';',
       {{"x;y", "il a dit \"oui\"", "l1\nl2"}}},
      {"empty fields kept", "a,,c\n,\n", ',', {{"a", "", "c"}, {"", ""}}},
      {"a quote inside a field is text", "12\" pipe,b\n", ',', {{"12\" pipe", "b"}}},
      {"empty text", "", ',', {}},
      {"a blank line is one empty field", "a\n\nb\n", ',', {{"a"}, {""}, {"b"}}},
      {"a quote left open runs to the end", "\"abc,d\ne", ',', {{"abc,d\ne"}}},
  };
  for (auto& c : cas) EXPECT_EQ(csv::lire(c.texte, c.sep), c.attendu) << c.nom;
}

// A text of separators alone would cost a field per byte: the limits refuse it, naming where.
TEST(Csv, TexteTropGrandRefuse) {
  // In order: 3 rows, 4 columns, 10 cells in all. Three rows of four pass the first two limits but
  // make 12 cells, and the eleventh, row 3 column 3, is refused.
  const csv::Limites petites{3, 4, 10};
  struct Cas {
    std::string texte;
    const char* message;  // none: read
  } cas[] = {
      {"a,b,c,d\na,b,c,d\n", nullptr},
      {"a,b,c,d,e\n", "too many columns at row 1, column 5"},
      {"a\nb\nc\nd\n", "too many rows at row 4, column 1"},
      {",,,\n,,,\n,,,\n", "too many cells at row 3, column 3"},
      {std::string(100000, ','), "too many columns at row 1, column 5"},
  };
  for (auto& c : cas) {
    if (!c.message) {
      EXPECT_NO_THROW(csv::lire(c.texte, ',', petites)) << c.texte;
      continue;
    }
    try {
      csv::lire(c.texte, ',', petites);
      // Notes the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << c.message << " was read";
    } catch (const csv::TexteTropGrand& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Each line end closes a row holding one empty field, hence as many rows as bytes.
  EXPECT_EQ(csv::lire(std::string(5000, '\n'), ',').size(), 5000u) << "the default limits let a long file by";
}

TEST(Csv, SeparateurProbable) {
  // The comma in 1,5 is a decimal mark: one comma stands against four semicolons.
  EXPECT_EQ(csv::separateur_probable("a;b;c\n1,5;2;3"), ';');
  EXPECT_EQ(csv::separateur_probable("a,b;c"), ',') << "a tie keeps the comma";
  EXPECT_EQ(csv::separateur_probable("a,b,c\n\"x;y\",2,3"), ',');
  EXPECT_EQ(csv::separateur_probable(""), ',');
}

}  // namespace test_csv
