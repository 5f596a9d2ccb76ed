// Several SELECTs whose rows are wanted together (the record layer's read side).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/commun/parallele.h"
#include "core/db.h"

namespace solvenar::db {

// Beyond this many ids, a read takes every row and leaves the others aside in
// code: picking them costs more (and on PostgreSQL a kept plan with a stale
// estimate of the table scanned it once for each id of a long list).
inline constexpr std::size_t LECTURE_COMPLETE_AU_DELA = 2000;

struct Lecture {
  std::string sql;
  std::vector<Param> params;
};

// The rows of each statement, in their order. On PostgreSQL with no write
// pending on the session, each statement after the first runs at the same time on
// a connection of its own (the server reads and sends them side by side; each
// sees committed data, as it would on the session); otherwise they run in turn
// on the session.
// Each counts as one statement of the session.
std::vector<std::vector<std::vector<Cellule>>> lignes_ensemble(Session& s,
                                                               const std::vector<Lecture>& lectures);

// `t` with only the columns named, in that order: part of a record read through
// its own column readers. An unknown name is a std::logic_error.
Table colonnes_de(const Table& t, std::initializer_list<const char*> noms);

// One row read into `r` through `t`'s column readers, cell k into column k.
template <class R>
void lire_fiche(const Table& t, const std::vector<Cellule>& rang, R& r) {
  for (std::size_t k = 0; k < t.colonnes.size(); ++k) t.colonnes[k].lire(&r, rang[k], t.colonnes[k].decl);
}

// The records of `rangs`, read with `t`'s columns (the first one the id), keyed by
// their id. Decoded on the machine's cores, each straight into its place in the
// map: a record with encrypted columns costs more to decode than to read, and ten
// thousand made in one fresh block, then moved, cost more still.
template <class R>
std::map<std::int64_t, R> fiches_par_id(const Table& t, const std::vector<std::vector<Cellule>>& rangs) {
  std::map<std::int64_t, R> r;
  std::vector<R*> fiches;
  fiches.reserve(rangs.size());
  for (auto& rang : rangs) fiches.push_back(&r[rang[0].en_entier()]);
  en_parallele(rangs.size(), 1000, [&](std::size_t i) { lire_fiche(t, rangs[i], *fiches[i]); });
  return r;
}

}  // namespace solvenar::db
