#include "core/pagination.h"

#include "core/commun/nombres.h"

namespace solvenar {

namespace {
// An integer as a query argument writes it: blanks around and a "+" allowed;
// too large a number counts as the largest, so it stays a page past the end.
std::optional<long long> entier(const std::string* s) {
  if (!s) return std::nullopt;
  return lire_entier(*s, {.borner = true});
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
