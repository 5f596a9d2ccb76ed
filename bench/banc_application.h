// The application served in process for the page benchmarks: a fresh data folder on SQLite,
// an administrator signed in through the sign-in form, requests built as the server builds them,
// and the wall and CPU time of each.
#pragma once
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "accounts/comptes_records.h"
#include "application.h"
#include "chemins.h"
#include "core/config.h"
#include "core/db.h"
#include "core/http.h"

namespace solvenar::banc {

namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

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
inline std::string connecter(App& app) {
  auto page = requete("GET", "/login", "");
  Response r = app.traiter(page);
  std::string cookie = cookie_de(r, "");
  std::smatch m;
  std::regex_search(r.body, m, std::regex("name=\"csrf-token\" content=\"([^\"]+)\""));
  auto post = requete("POST", "/login", cookie);
  post.form.add("csrf_token", m[1]);
  post.form.add("username", "banc");
  post.form.add("password", "banc-essai-2026");
  return cookie_de(app.traiter(post), cookie);
}

// The application on a fresh folder, never reaching the network, with the account "banc".
inline App& application(const fs::path& dossier) {
  fs::create_directories(dossier);
  fs::path ressources = fs::path(test::chemins::source()) / "resources";
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", "http://127.0.0.1:9/", 1);
  setenv("VELMAROSINE_DATA_DIR", dossier.c_str(), 1);
  setenv("VELMAROSINE_BASE_DIR", ressources.c_str(), 1);
  unsetenv("DATABASE_URL");
  App& app = creer_application();
  db::Session s(db::principale());
  User u;
  u.username = "banc";
  u.nom_complet = "Banc d'essai";
  u.role = "admin_validateur";
  u.doit_changer_mdp = false;
  u.set_password("banc-essai-2026");
  u.renouveler_jeton_session();
  s.insert(u);
  s.commit();
  return app;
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

// Median wall and CPU time of `f` over `fois` runs after one warm-up; the machine is shared, and
// the CPU time does not count the waits for a core.
template <class F>
std::pair<double, double> chronometrer(int fois, F&& f) {
  std::vector<double> t, cpu;
  for (int i = 0; i <= fois; ++i) {
    auto a = Horloge::now();
    double c = cpu_ms();
    f();
    double d = cpu_ms();
    auto b = Horloge::now();
    if (i > 0) {
      t.push_back(ms(a, b));
      cpu.push_back(d - c);
    }
  }
  return {mediane(t), mediane(cpu)};
}

}  // namespace solvenar::banc
