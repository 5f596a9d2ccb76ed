/*
 * Limits how many heavy requests run at the same time, with counters shared by the whole process
 * under one mutex. travail_lourd wraps a handler, which first takes a place through
 * prendre_place_lourde and either runs, waits its turn or is answered 503. The place is an object
 * whose destructor lowers the counters and wakes the waiting threads.
 */
#include "core/travaux_lourds.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/compte.h"
#include "core/i18n.h"

namespace solvenar {

namespace {
std::mutex verrou;
std::condition_variable liberee;
std::size_t en_cours = 0, en_attente = 0;
// Holds only accounts with running work: an entry is erased when its count falls to 0, so the map
// does not grow with every account seen.
std::map<std::int64_t, std::size_t> par_compte;

// Called with verrou held. It uses find, not [], so that asking leaves no empty entry behind.
bool place_libre(std::int64_t compte, const BornesTravauxLourds& b) {
  auto it = par_compte.find(compte);
  return en_cours < b.en_tout && (it == par_compte.end() || it->second < b.par_compte);
}
}  // namespace

// With 12 processors 6 run at once; hardware_concurrency may return 0 when unknown, and max then
// gives 2.
BornesTravauxLourds bornes_travaux_lourds() {
  return {std::max<std::size_t>(2, std::thread::hardware_concurrency() / 2), 2, 8};
}

std::size_t travaux_lourds_en_attente() {
  std::lock_guard l(verrou);
  return en_attente;
}

PlaceTravailLourd::~PlaceTravailLourd() {
  if (!active_) return;
  // Decided under the lock but used after it, so that trimming does not hold up threads asking for
  // a place.
  bool derniere = false;
  {
    std::lock_guard l(verrou);
    --en_cours;
    if (--par_compte[compte_] == 0) par_compte.erase(compte_);
    derniere = en_cours == 0 && en_attente == 0;
  }
  // All are woken, since a single one might belong to an account still at its own limit.
  liberee.notify_all();
  // The allocator keeps what heavy works freed in its per-thread pools; when
  // the last one ends, that memory goes back to the system.
  if (derniere) malloc_trim(0);
}

std::optional<PlaceTravailLourd> prendre_place_lourde(std::int64_t compte, const BornesTravauxLourds& b) {
  std::unique_lock l(verrou);
  if (!place_libre(compte, b)) {
    if (en_attente >= b.en_attente) return std::nullopt;
    ++en_attente;
    liberee.wait(l, [&] { return place_libre(compte, b); });
    --en_attente;
  }
  ++en_cours;
  ++par_compte[compte];
  return PlaceTravailLourd(compte);
}

Endpoint travail_lourd(Endpoint ep) {
  Handler suivant = ep.handler;
  ep.handler = [suivant](Request& rq) -> Response {
    const CompteConnecte* c = compte_connecte(rq);
    // Anonymous requests share account 0 and so its limit of two. The place is kept until suivant
    // returns or throws.
    auto place = prendre_place_lourde(c ? c->id : 0, bornes_travaux_lourds());
    if (!place) {
      Response r = texte(
          rq.t("Serveur occupé par d'autres documents en préparation : réessayez dans un moment."), 503);
      r.headers.emplace_back("Retry-After", "10");
      return r;
    }
    return suivant(rq);
  };
  return ep;
}

}  // namespace solvenar
