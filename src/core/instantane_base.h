// Whether the database still holds what was read from it a moment ago, for a page
// keeping a costly read in memory.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/db.h"

namespace solvenar::db {

// A marker of what the database holds: on PostgreSQL the snapshot a statement
// would now see (the last transaction begun and those still running), on SQLite
// the session's connection with its count of others' commits and this process's
// own. The same text read twice means no commit came in between, from this
// process or any other, so what was read after the first is still what the
// database holds; read it before what it guards. None inside a transaction
// holding writes of its own.
std::optional<std::string> instantane_base(Session& s);

// Costly reads kept by key while the database's marker is unchanged; where there
// is none to compare (a session that wrote) each call reads again. A few keys at
// most: past `max`, every kept read is dropped.
template <class Cle, class T>
class GardeInstantane {
 public:
  explicit GardeInstantane(std::size_t max = 16) : max_(max) {}

  template <class Lire>
  std::shared_ptr<const T> obtenir(Session& s, const Cle& cle, Lire&& lire) {
    // Read before the data: a commit landing meanwhile leaves a marker no later read finds.
    const auto etat = instantane_base(s);
    if (!etat) return std::make_shared<const T>(lire());
    {
      std::lock_guard g(verrou_);
      auto it = gardes_.find(cle);
      if (it != gardes_.end() && it->second.first == *etat) return it->second.second;
    }
    auto v = std::make_shared<const T>(lire());
    std::lock_guard g(verrou_);
    if (gardes_.size() >= max_ && !gardes_.count(cle)) gardes_.clear();
    gardes_[cle] = {*etat, v};
    return v;
  }

 private:
  std::size_t max_;
  std::mutex verrou_;
  std::map<Cle, std::pair<std::string, std::shared_ptr<const T>>> gardes_;
};

}  // namespace solvenar::db
