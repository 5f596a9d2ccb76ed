// Thirty-two payslip archives of a 400-employee month asked at once, over the
// real HTTP server, while a monitor keeps asking /healthz and a signed-in page.
// Prints their p50/p99 (goals: /healthz p99 under 100 ms, the page under
// 300 ms), the archives served and turned away (503), and the memory before,
// at its peak and once the archives are done (goal: back near the start).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <httplib.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http_serveur_lie.h"
#include "mois_de_paie.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Read once at start-up. A value that is not a number gives 0 through atoi.
const int EMPLOYES = std::getenv("BENCH_EMPLOYES") ? std::atoi(std::getenv("BENCH_EMPLOYES")) : 400;
constexpr int ARCHIVES = 32;

// Takes its own copy because it sorts. The rank is cut down to a whole index and held to the last
// element: of 50 values, q = 0.99 gives 49.5, so index 49, the largest, and q = 0.5 gives index
// 25. An empty list gives 0.
double centile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-lourds-" + std::to_string(getpid()));
  App& app = demarrer_sans_requetes(dossier);
  std::int64_t periode = preparer_mois_de_paie(EMPLOYES);
  std::string cookie = config().session_cookie + "=" + administrateur(app);
  // A hundred candidates, 18600 to 18699, so that a port already in use does not stop the bench.
  std::vector<int> ports;
  for (int p = 18600; p < 18700; ++p) ports.push_back(p);
  auto serveur = lier_premier_port_libre(app, "127.0.0.1", ports);
  if (!serveur) {
    std::fprintf(stderr, "no free port\n");
    return 1;
  }
  const int port = serveur->port();
  // servir holds its thread while the server runs, hence a thread of its own. It is never joined:
  // the process ends through _Exit.
  std::thread ecoute([&] { serveur->servir(); });
  {  // the server answers before the load starts
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < 100 && !c.Get("/healthz"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const httplib::Headers entetes{{"Cookie", cookie}};
  {  // one archive first: what the rest is compared to, and the caches warm
    httplib::Client c("127.0.0.1", port);
    // Ten minutes of reading time, so that a slow archive is measured as slow rather than counted
    // as failed.
    c.set_read_timeout(600);
    auto a = Horloge::now();
    auto r = c.Get("/periodes/" + std::to_string(periode) + "/bulletins.zip", entetes);
    std::printf("one archive alone: %d, %zu bytes, %.0f ms\n", r ? r->status : -1, r ? r->body.size() : 0,
                ms(a, Horloge::now()));
  }
  // Hands the freed heap pages back to the system, so that what the first archive left behind does
  // not inflate the starting figure.
  malloc_trim(0);
  const auto [avant, pic_avant] = memoire_mo();

  std::atomic<bool> fini{false};
  // Each vector is filled by one monitor alone and read here only after that thread is joined, so
  // neither needs a lock.
  std::vector<double> sante, page;
  std::thread moniteur_sante([&] {
    httplib::Client c("127.0.0.1", port);
    while (!fini) {
      auto a = Horloge::now();
      auto r = c.Get("/healthz");
      // A failed request counts as 1e9 ms instead of being dropped, which pushes it to the top of
      // the percentiles.
      sante.push_back(r && r->status == 200 ? ms(a, Horloge::now()) : 1e9);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread moniteur_page([&] {
    httplib::Client c("127.0.0.1", port);
    while (!fini) {
      auto a = Horloge::now();
      auto r = c.Get("/employes", entetes);
      page.push_back(r && r->status == 200 ? ms(a, Horloge::now()) : 1e9);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::atomic<int> servies{0}, refusees{0}, autres{0};
  auto debut = Horloge::now();
  std::vector<std::thread> demandes;
  // One client per thread, so that the 32 requests travel on separate connections at the same
  // time. An answer that is neither 200 nor 503, or no answer at all, goes to `autres`.
  for (int i = 0; i < ARCHIVES; ++i)
    demandes.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(600);
      auto r = c.Get("/periodes/" + std::to_string(periode) + "/bulletins.zip", entetes);
      (r && r->status == 200 ? servies : r && r->status == 503 ? refusees : autres)++;
    });
  for (auto& t : demandes) t.join();
  const double duree = ms(debut, Horloge::now());
  // Raised only once every archive has been answered, so the monitors cover the whole load. Both
  // are joined before their samples are read.
  fini = true;
  moniteur_sante.join();
  moniteur_page.join();
  // A second for the server to let go of the last archives before memory is read again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto [apres, pic] = memoire_mo();

  std::printf(
      "%d archives of %d payslips asked at once: %d served, %d turned away (503), %d other, %.0f ms\n",
      ARCHIVES, EMPLOYES, servies.load(), refusees.load(), autres.load(), duree);
  std::printf("%-34s p50 %8.1f ms  p99 %8.1f ms  (%zu requests, goal p99 < 100 ms)\n", "/healthz meanwhile",
              centile(sante, 0.5), centile(sante, 0.99), sante.size());
  std::printf("%-34s p50 %8.1f ms  p99 %8.1f ms  (%zu requests, goal < 300 ms)\n", "signed-in page meanwhile",
              centile(page, 0.5), centile(page, 0.99), page.size());
  std::printf("memory: %.0f MB before, %.0f MB at the peak, %.0f MB after (goal: near the start)\n", avant,
              std::max(pic, pic_avant), apres);
  // _Exit does not flush the stdio buffers, so the results must be pushed out first.
  std::fflush(stdout);
  fs::remove_all(dossier);
  // Ends the process without running destructors: that of `ecoute`, still joinable, would call
  // std::terminate.
  std::_Exit(0);
}
