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

TEST(Csv, SeparateurProbable) {
  EXPECT_EQ(csv::separateur_probable("a;b;c\n1,5;2;3"), ';');
  EXPECT_EQ(csv::separateur_probable("a,b;c"), ',') << "a tie keeps the comma";
  EXPECT_EQ(csv::separateur_probable("a,b,c\n\"x;y\",2,3"), ',');
  EXPECT_EQ(csv::separateur_probable(""), ',');
}

}  // namespace test_csv
