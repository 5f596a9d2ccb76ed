// Business dates are plain calendar dates; time stamps are naive UTC.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace solvenar {

using Date = std::chrono::year_month_day;
using Horodatage = std::chrono::sys_time<std::chrono::microseconds>;  // naive UTC

Date aujourdhui();         // the server's local date
Date aujourdhui_utc();     // the UTC date
Horodatage maintenant_utc();

// "Janv. 26" for any day of January 2026.
std::string libelle_mois_fr(Date d);

std::string date_iso(Date d);                          // 2026-12-14
std::string date_fr(Date d);                           // 14/12/2026
std::string date_fr(Horodatage h);                     // the time stamp's UTC day, as above
std::string mois_annee(Date d, char sep = '-');        // 12-2026, or 12/2026 with '/'
std::optional<Date> lire_date_iso(std::string_view s);  // YYYY-MM-DD, valid dates only

}  // namespace solvenar

namespace solvenar {
// Weekday abbreviations of the calendars, Monday first.
inline constexpr const char* JOURS_FR_ABBR[7] = {"Lun", "Mar", "Mer", "Jeu", "Ven", "Sam", "Dim"};
}  // namespace solvenar
