/*
 * Checks that dates turn into French month labels and day-first text, and that ISO text gives a
 * date only when its form is exact and the day exists.
 */
#include <gtest/gtest.h>

#include "core/dates.h"

using namespace solvenar;
using namespace std::chrono;

TEST(LibelleMois, AbreviationEspaceEtDeuxChiffres) {
  struct Cas { Date d; const char* attendu; };
  // The years 2009 and 2000 show that the leading zero stays: 09 and 00.
  const Cas cas[] = {
      {2026y / January / 1d, "Janv. 26"},   {2026y / January / 31d, "Janv. 26"},
      {2026y / February / 14d, "Févr. 26"}, {2026y / August / 1d, "Août 26"},
      {2026y / August / 31d, "Août 26"},    {2030y / December / 25d, "Déc. 30"},
      {2009y / June / 3d, "Juin 09"},       {2000y / May / 3d, "Mai 00"},
  };
  for (const auto& c : cas) EXPECT_EQ(libelle_mois_fr(c.d), c.attendu) << date_iso(c.d);
}

TEST(DateIso, LitSeulementDesDatesValides) {
  EXPECT_EQ(lire_date_iso("2026-02-28"), Date{2026y / February / 28d});
  // Well formed, but 2026 is not a leap year.
  EXPECT_FALSE(lire_date_iso("2026-02-29"));
  EXPECT_FALSE(lire_date_iso("2026-2-28"));
  EXPECT_FALSE(lire_date_iso("2026-02-28x"));
  EXPECT_FALSE(lire_date_iso(""));
  EXPECT_EQ(date_fr(2026y / December / 14d), "14/12/2026");
}
