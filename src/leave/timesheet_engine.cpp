/*
 * Turns a month into dates, weeks and hours by calculation alone. The dates from _mois_jours go to
 * _semaines_recap with the totals per day, and the resulting weeks go to semaines_hors_regle,
 * which keeps those breaking the weekly rule. Typed text takes a separate path: heures_normalisees
 * replaces the comma before lire_heures checks and converts it.
 */
#include "leave/timesheet_engine.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace solvenar::timesheet {

using namespace std::chrono;

std::vector<Date> _mois_jours(int annee, int mois) {
  std::vector<Date> r;
  const year_month_day_last dernier{year{annee} / month{static_cast<unsigned>(mois)} / last};
  for (unsigned j = 1; j <= static_cast<unsigned>(dernier.day()); ++j)
    r.push_back(year{annee} / month{static_cast<unsigned>(mois)} / day{j});
  return r;
}

bool est_weekend(Date d) {
  const weekday w{sys_days{d}};
  return w == Saturday || w == Sunday;
}

std::vector<SemaineRecap> _semaines_recap(const std::vector<Date>& jours, const std::map<Date, double>& total_par_jour) {
  std::vector<SemaineRecap> r;
  std::optional<sys_days> lundi_courant;
  int nb_jours = 0;
  for (Date d : jours) {
    if (est_weekend(d)) continue;
    const sys_days sd{d};
    // Weekday subtraction gives 0 to 6 days, so Thursday 1 August 2024 goes back 3 days to Monday
    // 29 July, even though that lies outside the month.
    const sys_days lundi = sd - (weekday{sd} - Monday);  // ISO week = its Monday
    if (!lundi_courant || *lundi_courant != lundi) {
      // A week is closed only when the next one starts, so the last week needs the same test after
      // the loop. The dates must be in ascending order.
      if (!r.empty()) r.back().complete = nb_jours == 5;
      r.push_back({d, d, 0.0, false});
      lundi_courant = lundi;
      nb_jours = 0;
    }
    r.back().fin = d;
    ++nb_jours;
    if (auto it = total_par_jour.find(d); it != total_par_jour.end()) r.back().total += it->second;
  }
  if (!r.empty()) r.back().complete = nb_jours == 5;
  return r;
}

std::vector<SemaineRecap> semaines_hors_regle(const std::vector<SemaineRecap>& recap, const std::set<Date>& jours_conge) {
  std::vector<SemaineRecap> r;
  for (auto& s : recap) {
    if (!s.complete) continue;
    bool conge = false;
    for (sys_days d{s.debut}; d <= sys_days{s.fin}; d += days{1}) conge = conge || jours_conge.count(Date{d});
    if (conge) continue;
    if (std::fabs(s.total - HEURES_SEMAINE) > TOLERANCE_HEURES) r.push_back(s);
  }
  return r;
}

std::string heures_normalisees(std::string_view saisie) {
  std::string v(saisie);
  for (char& c : v)
    if (c == ',') c = '.';
  return v;
}

std::optional<double> lire_heures(std::string_view saisie) {
  const std::string v = heures_normalisees(saisie);
  if (v.empty()) return 0.0;
  static const std::regex PATTERN_HEURE_VALIDE(R"(^\d{1,2}(\.\d{1,2})?$)");
  if (!std::regex_match(v, PATTERN_HEURE_VALIDE)) return std::nullopt;
  const double h = std::stod(v);
  // The pattern admits up to 99.99, so "24.5" gets this far and is refused here.
  if (h < 0.0 || h > 24.0) return std::nullopt;
  return h;
}

Date _jours_ouvrables_apres(Date date_ref, int n) {
  sys_days d{date_ref};
  // Weekend days are passed without being counted: Friday plus 1 gives Monday. With n at 0 or
  // below, the date comes back unchanged.
  for (int k = 0; k < n;) {
    d += days{1};
    if (!est_weekend(Date{d})) ++k;
  }
  return Date{d};
}

Mois mois_precedent(Mois m) { return m.mois == 1 ? Mois{m.annee - 1, 12} : Mois{m.annee, m.mois - 1}; }
Mois mois_suivant(Mois m) { return m.mois == 12 ? Mois{m.annee + 1, 1} : Mois{m.annee, m.mois + 1}; }

std::string jour_mois(Date d) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u/%02u", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()));
  return b;
}

}  // namespace solvenar::timesheet
