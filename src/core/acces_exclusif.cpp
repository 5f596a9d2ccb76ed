/*
 * Requests share one process-wide lock as readers, counted under a mutex, and an exclusive
 * operation waits for that count to reach zero. A per-thread depth makes only the outermost
 * AccesPartage touch the lock. avec_acces_exclusif therefore gives up its caller's share first, or
 * it would wait for itself.
 */
#include "core/acces_exclusif.h"

#include <condition_variable>
#include <mutex>

namespace solvenar {

namespace {

// Writer-preferring: a waiting exclusive operation stops new requests from
// starting, so a steady flow of requests cannot hold it off for ever.
struct Verrou {
  std::mutex m;
  std::condition_variable cv;
  int lecteurs = 0;
  int en_attente = 0;
  bool exclusif = false;

  void partager() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return !exclusif && en_attente == 0; });
    ++lecteurs;
  }
  void rendre_partage() {
    std::lock_guard l(m);
    if (--lecteurs == 0) cv.notify_all();
  }
  void prendre_seul() {
    std::unique_lock l(m);
    ++en_attente;
    cv.wait(l, [&] { return !exclusif && lecteurs == 0; });
    --en_attente;
    exclusif = true;
  }
  void rendre_seul() {
    std::lock_guard l(m);
    exclusif = false;
    cv.notify_all();
  }
};

Verrou& verrou() {
  static Verrou v;
  return v;
}

thread_local int profondeur = 0;

}  // namespace

AccesPartage::AccesPartage() {
  if (profondeur++ == 0) verrou().partager();
}

AccesPartage::~AccesPartage() {
  if (--profondeur == 0) verrou().rendre_partage();
}

void avec_acces_exclusif(const std::function<void()>& f) {
  int tenu = profondeur;
  if (tenu > 0) verrou().rendre_partage();
  profondeur = 0;
  verrou().prendre_seul();
  struct Retour {
    int tenu;
    // Runs even when f throws. The exclusive hold is released before the share is retaken, since
    // partager would otherwise wait for ever.
    ~Retour() {
      verrou().rendre_seul();
      profondeur = tenu;
      if (tenu > 0) verrou().partager();
    }
  } retour{tenu};
  f();
}

}  // namespace solvenar
