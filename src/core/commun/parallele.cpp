/*
 * Threads draw indexes from one shared atomic counter, so one that finishes early takes more items
 * instead of waiting on a fixed share.
 */
#include "core/commun/parallele.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace solvenar {

void en_parallele(std::size_t n, std::size_t par_fil, const std::function<void(std::size_t)>& f) {
  const std::size_t paquet = std::max<std::size_t>(par_fil, 1);
  // 10 items by 4 give (10 + 3) / 4 = 3 threads at most; the floor of 1 covers a
  // hardware_concurrency of 0.
  const std::size_t fils_voulus = std::clamp<std::size_t>(
      std::min<std::size_t>(std::thread::hardware_concurrency(), (n + paquet - 1) / paquet), 1, 8);
  std::atomic<std::size_t> suivant{0};
  std::exception_ptr erreur;
  std::mutex verrou;
  auto travail = [&] {
    for (std::size_t i = suivant++; i < n; i = suivant++) {
      try {
        f(i);
      } catch (...) {
        std::lock_guard g(verrou);
        if (!erreur) erreur = std::current_exception();
        // Ends the other threads' loops at their next draw; calls already running finish.
        suivant = n;
      }
    }
  };
  std::vector<std::thread> fils;
  for (std::size_t k = 1; k < fils_voulus; ++k) fils.emplace_back(travail);
  travail();
  for (auto& t : fils) t.join();
  if (erreur) std::rethrow_exception(erreur);
}

}  // namespace solvenar
