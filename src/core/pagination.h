// List paging by the query arguments `page` and `taille`.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "core/db.h"
#include "core/http.h"

namespace solvenar {

struct Pagination {
  long long page = 1;
  long long taille = 50;
  long long total = 0;
  long long pages = 0;
  bool has_prev = false;
  bool has_next = false;
  long long prev_num = 0;
  long long next_num = 0;
  nlohmann::json vers_json() const;
};

// page: at least 1; taille: the default when absent or not a number, at most 200,
// 20 when below 1. A page past the end is empty, not an error.
Pagination calculer_pagination(const Params& args, long long total, long long taille_defaut = 50);

template <class T>
struct Page {
  std::vector<T> lignes;
  Pagination pagination;
};

template <class T>
Page<T> paginer(db::Requete<T> q, const Params& args, long long taille_defaut = 50) {
  Page<T> p;
  p.pagination = calculer_pagination(args, q.count(), taille_defaut);
  // Past the last page there is nothing to fetch (and a huge page number would
  // overflow the offset).
  if (p.pagination.page > p.pagination.pages) return p;
  p.lignes = q.limit(p.pagination.taille).offset((p.pagination.page - 1) * p.pagination.taille).all();
  return p;
}

}  // namespace solvenar
