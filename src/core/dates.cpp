/*
 * Reads the clock and converts calendar dates to and from text. The formatters do not check their
 * argument, whereas lire_date_iso returns a date only if it exists in the calendar.
 */
#include "core/dates.h"

#include <fmt/format.h>

#include <ctime>

namespace solvenar {

using namespace std::chrono;

Date aujourdhui() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own structure, not one shared between threads. Its years count
  // from 1900 and its months from 0.
  localtime_r(&t, &tm);
  return Date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
              day{static_cast<unsigned>(tm.tm_mday)}};
}

Date aujourdhui_utc() { return Date{floor<days>(system_clock::now())}; }

Horodatage maintenant_utc() { return floor<microseconds>(system_clock::now()); }

std::string libelle_mois_fr(Date d) {
  static constexpr const char* abreviations[] = {"Janv.", "Févr.", "Mars", "Avr.",  "Mai",  "Juin",
                                                 "Juil.", "Août",  "Sept.", "Oct.", "Nov.", "Déc."};
  int an = static_cast<int>(d.year());
  // Stays within 0..99 for negative years too: 2026 gives 26, and -1 gives 99.
  int deux = ((an % 100) + 100) % 100;
  // The month indexes the table, so it must be within 1..12.
  return fmt::format("{} {:02d}", abreviations[static_cast<unsigned>(d.month()) - 1], deux);
}

std::string date_iso(Date d) {
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::string date_fr(Date d) {
  return fmt::format("{:02d}/{:02d}/{:04d}", static_cast<unsigned>(d.day()),
                     static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
}

std::string date_fr(Horodatage h) {
  // floor goes to the earlier day even before 1970, where truncation would give the next one.
  return date_fr(Date{std::chrono::floor<std::chrono::days>(h)});
}

std::string mois_annee(Date d, char sep) {
  return fmt::format("{:02d}{}{:04d}", static_cast<unsigned>(d.month()), sep, static_cast<int>(d.year()));
}

std::optional<Date> lire_date_iso(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto nombre = [&](std::size_t debut, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = debut; i < debut + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int a = nombre(0, 4), m = nombre(5, 2), j = nombre(8, 2);
  if (a < 0 || m < 0 || j < 0) return std::nullopt;
  Date d{year{a}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(j)}};
  // Knows month lengths and leap years: 2024-02-29 passes, 2026-02-29 does not.
  if (!d.ok()) return std::nullopt;
  return d;
}

}  // namespace solvenar
