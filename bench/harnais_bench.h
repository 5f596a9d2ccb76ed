// What the in-process page benchmarks share: requests made by hand, the
// signed-in session, the statement count of each request, and timings (wall
// and this thread's CPU, the machine being shared).
#pragma once
#include <time.h>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "accounts/comptes_records.h"
#include "application.h"
#include "chemins.h"
#include "core/chiffrement.h"
#include "core/config.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "payroll/paie_records.h"

namespace solvenar::banc {

using Horloge = std::chrono::steady_clock;

// The SQL statements of the last request, set by an after-step of the bench.
inline long long requetes_sql = 0;

inline void compter_requetes(App& app) {
  app.installer(EtapeApres::perf_fin, [](Request& rq, Response&) {
    requetes_sql = rq.db_ouverte() ? rq.db().nombre_requetes() : 0;
  });
}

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

// The application in process on SQLite in a fresh data folder (or on the
// PostgreSQL database `base` names), never the network (the bank list refresh
// goes to a closed loopback port).
inline App& demarrer_sans_requetes(const std::filesystem::path& dossier, const std::string& base = "") {
  std::filesystem::create_directories(dossier);
  std::filesystem::path ressources = std::filesystem::path(test::chemins::source()) / "resources";
  setenv("BCEAO_PAYSAGE_BANCAIRE_URL", "http://127.0.0.1:9/", 1);
  setenv("VELMAROSINE_DATA_DIR", dossier.c_str(), 1);
  setenv("VELMAROSINE_BASE_DIR", ressources.c_str(), 1);
  if (base.empty())
    unsetenv("DATABASE_URL");
  else
    setenv("DATABASE_URL", base.c_str(), 1);
  return creer_application();
}

// Resident memory of this process, in MB: now (VmRSS) and its peak so far (VmHWM).
inline std::pair<double, double> memoire_mo() {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  double rss = 0, pic = 0;
  while (std::getline(f, ligne)) {
    if (ligne.rfind("VmRSS:", 0) == 0) rss = std::stod(ligne.substr(6)) / 1024;
    if (ligne.rfind("VmHWM:", 0) == 0) pic = std::stod(ligne.substr(6)) / 1024;
  }
  return {rss, pic};
}

// The same, with the statements of each request counted on its own database
// session (the request-timing step is free, timing being off; the N+1 warning stays).
inline App& demarrer(const std::filesystem::path& dossier, const std::string& base = "") {
  setenv("VELMAROSINE_TRACE_SQL", "1", 1);
  App& app = demarrer_sans_requetes(dossier, base);
  compter_requetes(app);
  return app;
}

// The form token a rendered page carries.
inline std::string jeton(const Response& r) {
  std::smatch m;
  std::regex_search(r.body, m, std::regex("name=\"csrf-token\" content=\"([^\"]+)\""));
  return m[1];
}

// A signed-in session cookie, through the sign-in form.
inline std::string connecter(App& app, const std::string& username, const std::string& mot_de_passe) {
  auto page = requete("GET", "/login", "");
  Response r = app.traiter(page);
  std::string cookie = cookie_de(r, "");
  auto post = requete("POST", "/login", cookie);
  post.form.add("csrf_token", jeton(r));
  post.form.add("username", username);
  post.form.add("password", mot_de_passe);
  return cookie_de(app.traiter(post), cookie);
}

// An account made for the bench, its password "banc-essai-2026", ready to sign in.
inline User utilisateur(const std::string& username, const std::string& role) {
  db::Session s(db::principale());
  User u;
  u.username = username;
  u.nom_complet = "Banc d'essai";
  u.role = role;
  u.doit_changer_mdp = false;
  u.set_password("banc-essai-2026");
  u.renouveler_jeton_session();
  s.insert(u);
  s.commit();
  return u;
}

// An administrator made for the bench, signed in: its session cookie.
inline std::string administrateur(App& app) {
  utilisateur("banc", "admin_validateur");
  return connecter(app, "banc", "banc-essai-2026");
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

// Median wall and CPU time of `f` over `fois` runs after one warm-up, for work
// that is not a request.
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

// One line of a bench's results: median wall and CPU time against its goal.
inline void ligne_resultat(const char* quoi, std::pair<double, double> t, double but) {
  std::printf("%-46s %9.1f ms (cpu %7.1f ms)  goal < %4.0f ms  %s\n", quoi, t.first, t.second, but,
              t.first < but ? "ok" : "OVER");
}

struct Mesure {
  double mediane_ms = 0, mediane_cpu_ms = 0;
  long long sql = 0;
  std::size_t octets = 0;
};

// One line of a bench's results for a measured request, its statements included (a
// template so that a braced pair still picks the line above).
template <std::same_as<Mesure> M>
void ligne_resultat(const char* quoi, const M& m, double but) {
  std::printf("%-46s %9.1f ms (cpu %7.1f ms)  goal < %4.0f ms  %s  %lld statements\n", quoi, m.mediane_ms,
              m.mediane_cpu_ms, but, m.mediane_ms < but ? "ok" : "OVER", m.sql);
}

// A single run of `f`, for work that cannot be repeated as it was (a first visit, a
// generation): wall and CPU time, and the statements of the request it made, if any.
template <class F>
Mesure une_fois(F&& f) {
  Mesure m;
  auto a = Horloge::now();
  double c = cpu_ms();
  f();
  m.mediane_cpu_ms = cpu_ms() - c;
  m.mediane_ms = ms(a, Horloge::now());
  m.sql = requetes_sql;
  return m;
}

// The run of median wall time among single runs, its other figures with it.
inline Mesure mediane(std::vector<Mesure> v) {
  std::sort(v.begin(), v.end(), [](const Mesure& a, const Mesure& b) { return a.mediane_ms < b.mediane_ms; });
  return v[v.size() / 2];
}

// Runs `faire` (which answers one request) fois + 1 times, the first to warm
// caches; a refused answer stops the bench.
template <class F>
Mesure mesurer(const std::string& libelle, int fois, F faire, int statut_attendu = 200) {
  std::vector<double> t, cpu;
  Mesure m;
  for (int i = 0; i < fois + 1; ++i) {
    auto a = Horloge::now();
    double c = cpu_ms();
    Response r = faire(i);
    double d = cpu_ms();
    auto b = Horloge::now();
    if (r.status != statut_attendu) {
      std::string vers;
      for (auto& [k, v] : r.headers)
        if (k == "Location") vers = v;
      std::fprintf(stderr, "%s: status %d %s\n", libelle.c_str(), r.status, vers.c_str());
      std::exit(1);
    }
    if (i > 0) {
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

// A page read `fois` times (after one warm-up) by the signed-in session `cookie`.
inline Mesure mesurer(App& app, const std::string& cookie, const std::string& chemin, int fois) {
  return mesurer(chemin, fois, [&](int) {
    auto rq = requete("GET", chemin, cookie);
    return app.traiter(rq);
  });
}

// One row of the table the benches print: "label (staff)", median, CPU, SQL, bytes.
inline void imprimer(const std::string& libelle, int n, const Mesure& m) {
  std::printf("%-34s %10.1f %10.1f %6lld %10zu\n", (libelle + " (" + std::to_string(n) + ")").c_str(),
              m.mediane_ms, m.mediane_cpu_ms, m.sql, m.octets);
}

inline Date jour(int a, unsigned m, unsigned d) {
  return std::chrono::year{a} / std::chrono::month{m} / std::chrono::day{d};
}

// January to November of `annee` closed, each active employee's line holding year-to-date
// amounts: what a December's computation reads of the earlier months.
inline void ajouter_mois_clos(int annee) {
  db::Session s(db::principale());
  auto jeton = [](double v) { return *chiffrement::encrypt_float(v); };
  const std::string brut = jeton(300000), imposable = jeton(250000), its = jeton(30000), zero = jeton(0),
                    masse = jeton(380000);
  for (unsigned m = 1; m <= 11; ++m) {
    PayrollPeriod p;
    p.date_debut = jour(annee, m, 1);
    p.date_fin = std::chrono::year_month_day_last(std::chrono::year{annee},
                                                  std::chrono::month_day_last{std::chrono::month{m}});
    p.statut = "cloture";
    p.cree_le = maintenant_utc();
    s.insert(p);
    s.execute(
        "INSERT INTO payroll_lines (period_id, employee_id, jours_travailles, brut_periode, "
        "salaire_brut_imposable, "
        "its_net, regularisation_its, masse_salariale, net_a_payer) SELECT ?, id, 30, ?, ?, ?, ?, ?, ? FROM "
        "employees "
        "WHERE actif = ?",
        {p.id, brut, imposable, its, zero, masse, brut, true});
  }
  s.commit();
}

}  // namespace solvenar::banc
