// The timesheet's calendar rules as tables of cases: the weekly recap and which
// weeks break the 40-hour rule, the reading of a typed cell, working days after a date.
#include "leave/timesheet_engine.h"

#include <gtest/gtest.h>

using namespace solvenar;
using namespace solvenar::timesheet;
using namespace std::chrono;

namespace test_timesheet_engine {

// Checks the timesheet rules on plain values, with no database. The week tests follow one path:
// _mois_jours lists the days of a month, heures gives them hours, _semaines_recap groups them into
// weeks, and semaines_hors_regle keeps the weeks that break the rule. The other tests call the
// cell reader, the working-day count and the month steps on their own.
Date d(int a, unsigned m, unsigned j) { return Date{year{a}, month{m}, day{j}}; }

// Every weekday of the month at `h` hours, then the given days changed.
std::map<Date, double> heures(int a, unsigned m, double h, std::map<Date, double> autres = {}) {
  std::map<Date, double> r;
  for (Date x : _mois_jours(a, static_cast<int>(m)))
    if (!est_weekend(x)) r[x] = h;
  // Applied last so that a changed day replaces its h hours. A value of 0 keeps the day in the
  // map, and a weekend day can be added this way.
  for (auto& [k, v] : autres) r[k] = v;
  return r;
}

TEST(TimesheetEngine, SemainesDuMois) {
  struct Cas {
    const char* nom;
    int annee;
    unsigned mois;
    // Weeks are cut at the month's edges, and complete is true when all five days from Monday to
    // Friday fall in the month.
    std::vector<std::tuple<Date, Date, bool>> semaines;  // first and last weekday, complete
  };
  const Cas cas[] = {
      // July 2026 starts on a Wednesday and ends on a Friday.
      {"début un mercredi",
       2026,
       7,
       {{d(2026, 7, 1), d(2026, 7, 3), false},
        {d(2026, 7, 6), d(2026, 7, 10), true},
        {d(2026, 7, 13), d(2026, 7, 17), true},
        {d(2026, 7, 20), d(2026, 7, 24), true},
        {d(2026, 7, 27), d(2026, 7, 31), true}}},
      // September 2026 ends on a Wednesday.
      {"fin un mercredi",
       2026,
       9,
       {{d(2026, 9, 1), d(2026, 9, 4), false},
        {d(2026, 9, 7), d(2026, 9, 11), true},
        {d(2026, 9, 14), d(2026, 9, 18), true},
        {d(2026, 9, 21), d(2026, 9, 25), true},
        {d(2026, 9, 28), d(2026, 9, 30), false}}},
      // February 2027 runs from a Monday to a Sunday: four complete weeks only.
      {"lundi au dimanche",
       2027,
       2,
       {{d(2027, 2, 1), d(2027, 2, 5), true},
        {d(2027, 2, 8), d(2027, 2, 12), true},
        {d(2027, 2, 15), d(2027, 2, 19), true},
        {d(2027, 2, 22), d(2027, 2, 26), true}}},
      // January 2027 starts on a Friday: ISO week 53 of 2026, one day in the month.
      {"semaine ISO de l'année précédente",
       2027,
       1,
       {{d(2027, 1, 1), d(2027, 1, 1), false},
        {d(2027, 1, 4), d(2027, 1, 8), true},
        {d(2027, 1, 11), d(2027, 1, 15), true},
        {d(2027, 1, 18), d(2027, 1, 22), true},
        {d(2027, 1, 25), d(2027, 1, 29), true}}},
  };
  for (auto& c : cas) {
    auto recap = _semaines_recap(_mois_jours(c.annee, static_cast<int>(c.mois)), heures(c.annee, c.mois, 8.0));
    // A mismatch must stop the test here, since the loop below indexes c.semaines up to recap's
    // size.
    ASSERT_EQ(recap.size(), c.semaines.size()) << c.nom;
    for (std::size_t i = 0; i < recap.size(); ++i) {
      auto [debut, fin, complete] = c.semaines[i];
      EXPECT_EQ(recap[i].debut, debut) << c.nom << " #" << i;
      EXPECT_EQ(recap[i].fin, fin) << c.nom << " #" << i;
      EXPECT_EQ(recap[i].complete, complete) << c.nom << " #" << i;
      // Both ends count, hence the 1: from 1 to 3 July is 2 + 1 = 3 days, so 24 hours, and a
      // complete week gives 40.
      const int nb = static_cast<int>((sys_days{fin} - sys_days{debut}).count()) + 1;
      EXPECT_DOUBLE_EQ(recap[i].total, 8.0 * nb) << c.nom << " #" << i;
    }
  }
}

TEST(TimesheetEngine, RegleDesQuaranteHeures) {
  // July 2026: 6-10 is the first complete week.
  struct Cas {
    const char* nom;
    std::map<Date, double> changes;
    std::set<Date> conges;
    bool premiere_semaine_hors_regle;
  };
  // The total may miss 40 neither way beyond a small tolerance: 38.5 and 40.5 break the rule,
  // 40.005 does not. An empty complete week breaks it too. 11 July is a Saturday, so leave on that
  // day does not excuse a week of 32 hours.
  const Cas cas[] = {
      {"7,5 + 8,5 + 8 + 8 + 8", {{d(2026, 7, 6), 7.5}, {d(2026, 7, 7), 8.5}}, {}, false},
      {"38,5 heures", {{d(2026, 7, 6), 6.5}}, {}, true},
      {"40,5 heures", {{d(2026, 7, 6), 8.5}}, {}, true},
      {"écart dans la tolérance", {{d(2026, 7, 6), 8.005}}, {}, false},
      {"semaine vide", {{d(2026, 7, 6), 0}, {d(2026, 7, 7), 0}, {d(2026, 7, 8), 0}, {d(2026, 7, 9), 0}, {d(2026, 7, 10), 0}}, {}, true},
      {"un jour de congé libère la semaine",
       {{d(2026, 7, 6), 10}, {d(2026, 7, 7), 10}, {d(2026, 7, 8), 10}, {d(2026, 7, 9), 10}, {d(2026, 7, 10), 0}},
       {d(2026, 7, 10)},
       false},
      {"congé un samedi ne libère rien", {{d(2026, 7, 6), 0}}, {d(2026, 7, 11)}, true},
  };
  for (auto& c : cas) {
    const auto jours = _mois_jours(2026, 7);
    auto ecarts = semaines_hors_regle(_semaines_recap(jours, heures(2026, 7, 8.0, c.changes)), c.conges);
    const bool hors = !ecarts.empty() && ecarts.front().debut == d(2026, 7, 6);
    EXPECT_EQ(hors, c.premiere_semaine_hors_regle) << c.nom;
    for (auto& w : ecarts) EXPECT_EQ(w.debut, d(2026, 7, 6)) << c.nom << ": only the changed week fails";
  }
  // The incomplete first week (1-3 July) is free whatever it holds.
  auto ecarts = semaines_hors_regle(_semaines_recap(_mois_jours(2026, 7), heures(2026, 7, 8.0, {{d(2026, 7, 1), 0}})), {});
  // With 1 July at 0 that week holds only 16 hours, and the four others hold 40 each.
  EXPECT_TRUE(ecarts.empty());
}

TEST(TimesheetEngine, LectureDUneCellule) {
  struct Cas {
    const char* saisie;
    std::optional<double> heures;
  };
  // A cell needs a digit before the comma or dot and one or two decimals after it, and may not
  // pass 24. Empty reads as 0, while a refused text gives nullopt, so a typing error stays
  // distinct from no hours.
  const Cas cas[] = {{"", 0.0},       {"7,5", 7.5},          {"7.25", 7.25},       {"24", 24.0},
                     {"0", 0.0},      {"00.5", 0.5},         {"7.255", std::nullopt}, {"100", std::nullopt},
                     {"-1", std::nullopt}, {"8h", std::nullopt}, {"24.5", std::nullopt}, {"24,01", std::nullopt},
                     {".5", std::nullopt}, {"7,", std::nullopt}, {"7,5,0", std::nullopt}, {"1e1", std::nullopt}};
  for (auto& c : cas) EXPECT_EQ(lire_heures(c.saisie), c.heures) << c.saisie;
  // Only the comma changes here: the third decimal stays, and lire_heures is what refuses it.
  EXPECT_EQ(heures_normalisees("7,255"), "7.255");
}

TEST(TimesheetEngine, JoursOuvrablesApres) {
  struct Cas {
    const char* nom;
    Date depart;
    int n;
    Date attendu;
  };
  // Counting starts the day after and skips weekends: from Friday 31 July, 3 days are Monday 3,
  // Tuesday 4 and Wednesday 5 August. With 0 days the date comes back as it is, even Saturday 18
  // July.
  const Cas cas[] = {
      {"fin de mois un vendredi, 3 jours", d(2026, 7, 31), 3, d(2026, 8, 5)},
      {"fin de mois un samedi, 3 jours", d(2026, 10, 31), 3, d(2026, 11, 4)},
      {"soumis un jeudi, 2 jours", d(2026, 7, 16), 2, d(2026, 7, 20)},
      {"fin de mois un mercredi, 3 jours", d(2026, 9, 30), 3, d(2026, 10, 5)},
      {"zéro jour", d(2026, 7, 18), 0, d(2026, 7, 18)},
  };
  for (auto& c : cas) EXPECT_EQ(_jours_ouvrables_apres(c.depart, c.n), c.attendu) << c.nom;
  // Stepping back from January or on from December must carry the year as well.
  EXPECT_EQ(mois_precedent({2026, 1}), (Mois{2025, 12}));
  EXPECT_EQ(mois_suivant({2026, 12}), (Mois{2027, 1}));
}

}  // namespace test_timesheet_engine
