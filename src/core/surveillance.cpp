/*
 * Keeps a counter that a detached thread raises as inotify reports changes, so callers compare one
 * number instead of looking at files. The first successful call opens the descriptor and starts
 * the thread; later ones add watches to the same descriptor.
 */
#include "core/surveillance.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace solvenar {

namespace {
std::atomic<std::uint64_t> generation{0};
std::atomic<bool> active{false};
std::mutex verrou;
int fd = -1;

void boucle() {
  alignas(inotify_event) char tampon[4096];
  while (true) {
    // Blocks until something changes. The events themselves are not examined: one read may bring
    // several, and they raise the counter once.
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      active = false;  // callers fall back to checking files
      return;
    }
    generation.fetch_add(1, std::memory_order_release);
  }
}
}  // namespace

void surveiller_dossiers(const std::vector<std::filesystem::path>& dossiers) {
  std::lock_guard l(verrou);
  if (fd < 0) {
    fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return;
    // Starts at 1 because 0 tells callers that nothing is watched.
    generation = 1;
    std::thread(boucle).detach();
    active = true;
  }
  const auto masque = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
  for (auto& d : dossiers) {
    inotify_add_watch(fd, d.c_str(), masque);
    // Each area keeps its templates in a folder of its own.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(d, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) inotify_add_watch(fd, it->path().c_str(), masque);
  }
}

std::uint64_t generation_ressources() {
  return active ? generation.load(std::memory_order_acquire) : 0;
}

bool surveillance_active() {
  return active;
}

}  // namespace solvenar
