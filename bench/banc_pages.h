// What the page benchmarks share: requests built and served by the application
// in process, a signed-in session, and the median wall and CPU time of a page
// with its SQL statement count.
#pragma once
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "application.h"
#include "chemins.h"
#include "core/config.h"
#include "core/http.h"

namespace solvenar::banc {

using Horloge = std::chrono::steady_clock;

// The statements of the last request, set by the application's perf_fin step.
inline long long requetes_sql = 0;

inline Request requete(const std::string& methode, const std::string& chemin, const std::string& cookie) {
  Request rq;
  rq.method = methode;
  auto q = chemin.find('?');
  rq.path = chemin.substr(0, q);
  if (q != std::string::npos) {
    rq.query_string = chemin.substr(q + 1);
    rq.args = parse_urlencoded(rq.query_string);
  }
  rq.client_ip = "127.0.0.1";
  rq.headers.emplace_back("Host", "127.0.0.1:5000");
  if (!cookie.empty()) rq.cookies[config().session_cookie] = cookie;
  return rq;
}

inline std::string cookie_de(const Response& r, const std::string& avant) {
  for (auto& [k, v] : r.headers)
    if (k == "Set-Cookie" && v.rfind(config().session_cookie + "=", 0) == 0) {
      auto debut = config().session_cookie.size() + 1;
      return v.substr(debut, v.find(';') - debut);
    }
  return avant;
}

// A signed-in administrator's session cookie, through the sign-in form.
inline std::string connecter(App& app, const std::string& username = "banc",
                             const std::string& mot_de_passe = "banc-essai-2026") {
  auto page = requete("GET", "/login", "");
  Response r = app.traiter(page);
  std::string cookie = cookie_de(r, "");
  std::smatch m;
  std::regex_search(r.body, m, std::regex("name=\"csrf-token\" content=\"([^\"]+)\""));
  auto post = requete("POST", "/login", cookie);
  post.form.add("csrf_token", m[1]);
  post.form.add("username", username);
  post.form.add("password", mot_de_passe);
  return cookie_de(app.traiter(post), cookie);
}

inline double ms(Horloge::time_point a, Horloge::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline double mediane(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall time, and the time this thread spent on the CPU: the machine is shared,
// and the second does not count the waits for a core.
struct Mesure {
  double mediane_ms = 0, mediane_cpu_ms = 0;
  long long sql = 0;
  std::size_t octets = 0;
};

inline Mesure mesurer(App& app, const std::string& cookie, const std::string& chemin, int fois) {
  std::vector<double> t, cpu;
  Mesure m;
  for (int i = 0; i < fois + 1; ++i) {
    auto rq = requete("GET", chemin, cookie);
    auto a = Horloge::now();
    double c = cpu_ms();
    Response r = app.traiter(rq);
    double d = cpu_ms();
    auto b = Horloge::now();
    if (r.status != 200) {
      std::string vers;
      for (auto& [k, v] : r.headers)
        if (k == "Location") vers = v;
      std::fprintf(stderr, "%s: status %d %s\n", chemin.c_str(), r.status, vers.c_str());
      std::exit(1);
    }
    if (i > 0) {  // the first one warms the template cache
      t.push_back(ms(a, b));
      cpu.push_back(d - c);
    }
    m.sql = requetes_sql;
    m.octets = r.body.size();
  }
  m.mediane_ms = mediane(t);
  m.mediane_cpu_ms = mediane(cpu);
  return m;
}


// The application in process on a fresh SQLite folder of its own (returned in
// `dossier`, to remove at the end), statements counted per request.
inline App& application_de_banc(const std::string& nom, std::filesystem::path& dossier) {
  dossier = std::filesystem::temp_directory_path() / ("solvenar-bench-" + nom + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  const std::filesystem::path ressources = std::filesystem::path(test::chemins::source()) / "resources";
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", "http://127.0.0.1:9/", 1);
  setenv("VELMAROSINE_DATA_DIR", dossier.c_str(), 1);
  setenv("VELMAROSINE_BASE_DIR", ressources.c_str(), 1);
  unsetenv("DATABASE_URL");
  setenv("VELMAROSINE_TRACE_SQL", "1", 1);
  App& app = creer_application();
  app.installer(EtapeApres::perf_fin, [](Request& rq, Response&) {
    requetes_sql = rq.db_ouverte() ? rq.db().nombre_requetes() : 0;
  });
  return app;
}

}  // namespace solvenar::banc
