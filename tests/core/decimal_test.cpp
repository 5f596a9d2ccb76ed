/*
 * Table-driven checks of decimal amounts: lenient reading, strict form entry, rounding by
 * currency, splitting a total, arithmetic and the text of floats. Results are mostly compared
 * through texte(), because == ignores trailing zeros and would miss a wrong number of decimals.
 */
#include <gtest/gtest.h>

#include "core/decimal.h"

using namespace solvenar;

// dec() turns unreadable text into 0, so its caller cannot tell "abc" from "0"; lire_montant()
// returns an empty optional instead.
TEST(Dec, LectureSouple) {
  struct Cas {
    const char* entree;
    const char* attendu;
  };
  // Plain, no-break and narrow no-break spaces are dropped and a comma acts as the decimal point.
  // The whole text must parse: "12abc" gives 0, not 12.
  const Cas cas[] = {
      {"1 234,50", "1234.50"}, {"1\u00a0234,5", "1234.5"}, {"1\u202f500", "1500"}, {"abc", "0"},
      {"", "0"},               {"1e3", "1000"},            {"-2.5", "-2.5"},       {"+7", "7"},
      {"NaN", "0"},            {"Infinity", "0"},          {"1.2.3", "0"},         {"12abc", "0"},
      {".5", "0.5"},           {"5.", "5"},                {"1.5e-2", "0.015"},
  };
  for (const auto& c : cas) EXPECT_EQ(dec(c.entree).texte(), c.attendu) << c.entree;
  EXPECT_EQ(dec(0.1).texte(), "0.1") << "a float goes through its shortest text";
  EXPECT_EQ(dec(1500.0).texte(), "1500.0");
  EXPECT_FALSE(lire_montant("12 000 FCFA")) << "forms refuse text that is not a number";
  EXPECT_EQ(lire_montant("12 000")->texte(), "12000");
}

TEST(Dec, SaisieStricteDesFormulaires) {
  EXPECT_EQ(montant_saisi("1 234,50", "Montant fixe")->texte(), "1234.50");
  EXPECT_EQ(montant_saisi("\u00a0750\u202f000 ", "Plafond")->texte(), "750000");
  EXPECT_FALSE(montant_saisi("", "Plafond")) << "left blank: no value";
  EXPECT_FALSE(montant_saisi("  ", "Plafond"));
  // "1e999" has the form of a number but is refused as well.
  for (const char* mauvais : {"12 000 FCFA", "abc", "NaN", "Infinity", "1.2.3", "1e999"}) {
    try {
      montant_saisi(mauvais, "Montant fixe");
      // Without this line, an entry accepted by mistake would let the loop pass silently.
      ADD_FAILURE() << mauvais << " accepted";
    } catch (const MontantInvalide& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Montant invalide pour « Montant fixe » : « ") + mauvais +
                                           " » n'est pas un nombre.");
    }
  }
}

TEST(Arrondir, DemiSuperieurParDevise) {
  struct Cas {
    const char* montant;
    const char* devise;
    const char* attendu;
  };
  // Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
  const Cas cas[] = {{"2.5", "XOF", "3"},      {"-2.5", "XOF", "-3"},   {"3.5", "XOF", "4"},
                     {"2.4999", "XOF", "2"},   {"10", "usd", "10.00"},  {"1.005", "EUR", "1.01"},
                     {"2.5", "", "3"},         {"1.2345", "FCFA", "1.23"}, {"0.5", "GNF", "1"}};
  for (const auto& c : cas) EXPECT_EQ(arrondir(dec(c.montant), c.devise).texte(), c.attendu) << c.montant << c.devise;
  // The nearest double lies just below 1.005, so rounding its binary value would give 1.00.
  EXPECT_EQ(arrondir(dec(1.005), "EUR").texte(), "1.01") << "the float 1.005 is read as its text";
}

TEST(Repartir, LeResteVaALaDerniereLigne) {
  auto texte = [](const std::vector<Decimal>& v) {
    std::string r;
    for (auto& d : v) r += d.texte() + " ";
    return r;
  };
  // Each share is rounded, then the last takes what is left: 100 - 33 - 33 = 34.
  EXPECT_EQ(texte(repartir(dec("100"), {1, 1, 1})), "33 33 34 ");
  // Weights adding up to zero give zero shares, so here the sum is not the total.
  EXPECT_EQ(texte(repartir(dec("100"), {0, 0})), "0 0 ");
  EXPECT_EQ(texte(repartir(dec("100"), {})), "");
  EXPECT_EQ(texte(repartir(dec("100.01"), {1, 2}, "EUR")), "33.34 66.67 ");
  // The first two shares round to 333300, leaving 333401; rounding the last one by itself would
  // give 333400 and lose a unit.
  auto parts = repartir(dec("1000001"), {dec("0.3333"), dec("0.3333"), dec("0.3334")});
  Decimal somme(0);
  for (auto& p : parts) somme += p;
  EXPECT_EQ(somme, dec("1000001"));
}

TEST(Decimal, ArithmetiqueExacte) {
  EXPECT_EQ((dec("0.1") + dec("0.2")).texte(), "0.3");
  EXPECT_EQ((dec("1500.5") + dec("0.50")).texte(), "1501.00");
  // Quotients that do not end are rounded to 28 significant digits.
  EXPECT_EQ((dec("100") / dec("3")).texte(), "33.33333333333333333333333333");
  EXPECT_EQ((dec("1") / dec("4")).texte(), "0.25");
  EXPECT_EQ((dec("2") / dec("3")).texte(), "0.6666666666666666666666666667");
  EXPECT_EQ(dec("1500.50"), dec("1500.5"));
  EXPECT_LT(dec("9"), dec("10"));
  EXPECT_THROW(dec("1") / dec("0"), std::domain_error);
}

TEST(ReprFloat, FormeCourteAvecDecimale) {
  struct Cas {
    double v;
    const char* attendu;
  };
  // 1e15 is still written out while 1e16 takes an exponent, and negative zero keeps its sign.
  const Cas cas[] = {{1500, "1500.0"},  {0.1, "0.1"},       {1e16, "1e+16"},     {1.5e-7, "1.5e-07"},
                     {0.0001, "0.0001"}, {-0.0, "-0.0"},    {1e15, "1000000000000000.0"},
                     {123456789012345.6, "123456789012345.6"}, {0.1 + 0.2, "0.30000000000000004"}, {0, "0.0"}};
  for (const auto& c : cas) EXPECT_EQ(repr_float(c.v), c.attendu);
}
