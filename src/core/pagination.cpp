#include "core/pagination.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

namespace solvenar {

namespace {
// An integer as a query argument writes it: blanks around and a "+" allowed;
// too large a number counts as the largest, so it stays a page past the end.
std::optional<long long> entier(const std::string* s) {
  if (!s) return std::nullopt;
  std::string_view t(*s);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
  long long v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ptr != t.data() + t.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range)
    return t.front() == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}
}  // namespace

Pagination calculer_pagination(const Params& args, long long total, long long taille_defaut) {
  Pagination p;
  p.page = std::max(1LL, entier(args.find("page")).value_or(1));
  p.taille = entier(args.find("taille")).value_or(taille_defaut);
  if (p.taille > 200) p.taille = 200;
  if (p.taille < 1) p.taille = 20;
  p.total = total;
  p.pages = (total + p.taille - 1) / p.taille;
  p.has_prev = p.page > 1;
  p.has_next = p.page < p.pages;
  p.prev_num = p.has_prev ? p.page - 1 : 0;
  p.next_num = p.has_next ? p.page + 1 : 0;
  return p;
}

nlohmann::json Pagination::vers_json() const {
  return {{"page", page},         {"taille", taille},     {"total", total},
          {"pages", pages},       {"has_prev", has_prev}, {"has_next", has_next},
          {"prev_num", prev_num}, {"next_num", next_num}};
}

}  // namespace solvenar
