// The calendar arithmetic of the monthly timesheet: the days of a month, the
// weekly recap under the 40-hour rule, the reading of one typed cell and the
// working days after a date. Plain values: no records, no clock.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace solvenar::timesheet {

inline constexpr double HEURES_SEMAINE = 40.0;
inline constexpr double TOLERANCE_HEURES = 0.01;

// Every date of the month, in order.
std::vector<Date> _mois_jours(int annee, int mois);
bool est_weekend(Date d);

// Monday to Friday of one ISO week, cut to the month.
struct SemaineRecap {
  Date debut, fin;  // first and last weekday of the week inside the month
  double total = 0.0;
  bool complete = false;  // all five weekdays lie in the month
};
std::vector<SemaineRecap> _semaines_recap(const std::vector<Date>& jours, const std::map<Date, double>& total_par_jour);

// The complete weeks without an approved-leave weekday whose total is not 40 hours.
std::vector<SemaineRecap> semaines_hors_regle(const std::vector<SemaineRecap>& recap, const std::set<Date>& jours_conge);

// A typed cell, already trimmed: a comma reads as a point, empty is 0; one or two
// digits with up to two decimals, between 0 and 24. None when refused.
std::optional<double> lire_heures(std::string_view saisie);
// The cell as it is quoted in a refusal: trimmed, comma replaced.
std::string heures_normalisees(std::string_view saisie);

// The date reached by adding n working days (Monday to Friday; holidays count).
Date _jours_ouvrables_apres(Date date_ref, int n);

struct Mois {
  int annee, mois;
  bool operator==(const Mois&) const = default;
  auto operator<=>(const Mois&) const = default;
};
Mois mois_precedent(Mois m);
Mois mois_suivant(Mois m);

// "03/08": the day and month with two digits each.
std::string jour_mois(Date d);

}  // namespace solvenar::timesheet
