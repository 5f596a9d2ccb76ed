// Values read from the database that every page of a signed-in account needs and
// that seldom change: kept until the next commit of this process, and two seconds
// at most, for a change made by another program.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "core/db.h"

namespace solvenar::db {

template <class Cle, class Valeur>
class GardeJusquAuCommit {
 public:
  // The value kept for `cle`, else what `lire()` gives: kept, unless a commit came
  // while it was being read.
  template <class Lire>
  Valeur obtenir(const Cle& cle, Lire&& lire) {
    const auto maintenant = std::chrono::steady_clock::now();
    const std::uint64_t generation = generation_des_ecritures();
    {
      std::lock_guard l(verrou_);
      if (generation_ != generation) {
        valeurs_.clear();
        generation_ = generation;
      }
      if (auto it = valeurs_.find(cle); it != valeurs_.end() && maintenant - it->second.first < DUREE)
        return it->second.second;
    }
    Valeur v = lire();
    std::lock_guard l(verrou_);
    if (generation_ == generation) valeurs_[cle] = {maintenant, v};
    return v;
  }

 private:
  static constexpr auto DUREE = std::chrono::seconds(2);
  std::mutex verrou_;
  std::uint64_t generation_ = 0;
  std::map<Cle, std::pair<std::chrono::steady_clock::time_point, Valeur>> valeurs_;
};

}  // namespace solvenar::db
