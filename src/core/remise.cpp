/*
 * Keeps records in a process-wide map, keyed by the visitor's handle and a kind, from their
 * deposit until they are collected. Both entry points work out the handle first, then take the
 * mutex and drop expired records before touching the map, so an expired record is not handed out.
 */
#include "core/remise.h"

#include <chrono>
#include <map>
#include <mutex>

#include "core/compte.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/http.h"

namespace solvenar {

namespace {
struct Depot {
  nlohmann::json contenu;
  std::chrono::steady_clock::time_point depose;
};
std::mutex verrou;
std::map<std::pair<std::string, std::string>, Depot> depots;

// The signed-in account names its records, else a random handle in the session;
// the records themselves stay here.
std::string poignee(Request& rq, bool creer) {
  // The prefix keeps account keys apart from the hexadecimal random handles in the same map.
  if (const CompteConnecte* c = compte_connecte(rq)) return "compte:" + std::to_string(c->id);
  std::string p = rq.session.get_string("_poignee");
  if (p.empty() && creer) {
    p = crypto::hex(crypto::octets_aleatoires(16));
    rq.session.set("_poignee", p);
  }
  return p;
}

void purger(std::chrono::steady_clock::time_point maintenant) {
  // A time-out of zero or less counts as one minute.
  auto duree = std::chrono::minutes(std::max<long long>(1, config().session_timeout_minutes));
  for (auto it = depots.begin(); it != depots.end();)
    it = maintenant - it->second.depose > duree ? depots.erase(it) : std::next(it);
}
}  // namespace

void deposer_remise(Request& rq, const std::string& genre, nlohmann::json contenu) {
  std::string p = poignee(rq, true);
  auto maintenant = std::chrono::steady_clock::now();
  std::lock_guard l(verrou);
  purger(maintenant);
  depots[{p, genre}] = Depot{std::move(contenu), maintenant};
}

std::optional<nlohmann::json> retirer_remise(Request& rq, const std::string& genre) {
  // Collecting creates no handle: an anonymous visitor without one has deposited nothing.
  std::string p = poignee(rq, false);
  if (p.empty()) return std::nullopt;
  std::lock_guard l(verrou);
  purger(std::chrono::steady_clock::now());
  auto it = depots.find({p, genre});
  if (it == depots.end()) return std::nullopt;
  // Moved out first, since erasing destroys the stored record.
  nlohmann::json c = std::move(it->second.contenu);
  depots.erase(it);
  return c;
}

}  // namespace solvenar
