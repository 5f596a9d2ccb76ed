// The optional SQL statement count and request timing of the request chain.
#include "core/mesures.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/commun/nombres.h"
#include "core/config.h"
#include "core/db.h"
#include "core/http.h"
#include "core/log.h"

namespace solvenar {

namespace {
using Horloge = std::chrono::steady_clock;

// Measurements of one request, fed by the database before and after each statement. Counting and
// timing are switched on separately, so either can run without the other.
struct MesuresRequete : db::Observateur {
  bool compter = false;
  bool chronometrer = false;
  long long nb_sql = 0;
  // timing record
  long long nb_sql_perf = 0;
  double duree_sql_ms = 0;
  std::vector<std::pair<double, std::string>> lentes;
  Horloge::time_point debut;
  bool journalise = false;
  std::vector<Horloge::time_point> pile;
  long long seuil_sql_ms = 500;

  void avant(std::string_view) override {
    if (compter) ++nb_sql;
    if (chronometrer) pile.push_back(Horloge::now());
  }
  void apres(std::string_view sql) override {
    // The last start time belongs to the statement now ending, as nested ones finish first. The
    // stack is empty if timing began while a statement was running.
    if (!chronometrer || pile.empty()) return;
    double ms = std::chrono::duration<double, std::milli>(Horloge::now() - pile.back()).count();
    pile.pop_back();
    ++nb_sql_perf;
    duree_sql_ms += ms;
    if (ms >= static_cast<double>(seuil_sql_ms)) {
      std::string texte;
      bool blanc = false;
      // Folds each run of white space into one space and drops it at both ends, so a statement
      // laid out on several lines fits one log line. The 300-byte cut comes after, and so counts
      // useful text.
      for (char ch : sql) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
          blanc = true;
          continue;
        }
        if (blanc && !texte.empty()) texte.push_back(' ');
        blanc = false;
        texte.push_back(ch);
      }
      if (texte.size() > 300) texte.resize(300);
      lentes.emplace_back(std::round(ms * 10) / 10, texte);
    }
  }
};

struct Seuils {
  long long sql_ms = 500;
  long long route_ms = 0;
};
Seuils seuils_perf;
// Keeps a second init_perf_metrics call from registering the steps again.
bool perf_installee = false;

MesuresRequete& mesures(Request& rq) {
  // Created by whichever installed step comes first, so the count and the timing share one object
  // per request.
  auto& p = rq.ext<std::shared_ptr<MesuresRequete>>();
  if (!p) p = std::make_shared<MesuresRequete>();
  return *p;
}

void journaliser_perf(Request& rq, const std::string& statut) {
  auto* p = rq.find_ext<std::shared_ptr<MesuresRequete>>();
  if (!p || !*p || !(*p)->chronometrer || (*p)->journalise) return;
  MesuresRequete& m = **p;
  // Set before the threshold test, so a request too fast to log also counts as handled and the end
  // hook does not look at it again.
  m.journalise = true;
  double total = std::chrono::duration<double, std::milli>(Horloge::now() - m.debut).count();
  // Below the route threshold nothing is written, not even the slow statements: with 200, a
  // request of 150 ms stays silent. The default of 0 logs every timed request.
  if (total < static_cast<double>(seuils_perf.route_ms)) return;
  auto l = journal::logger("solvenar.perf");
  l->warn("PERF {} {} -> {} | total={:.1f}ms | sql={} requete(s) en {:.1f}ms", rq.method, rq.path, statut,
          total, m.nb_sql_perf, m.duree_sql_ms);
  for (auto& [ms, texte] : m.lentes) l->warn("PERF SQL-LENTE {:.1f}ms | {}", ms, texte);
}
}  // namespace

// Null when no step has created measurements for this request.
db::Observateur* observateur_requete(Request& rq) {
  auto* p = rq.find_ext<std::shared_ptr<MesuresRequete>>();
  return p && *p ? p->get() : nullptr;
}

bool perf_actif() {
  return perf_demandee();
}

// An unset or empty variable gives the default silently, an unreadable one gives it with a
// warning, and a negative number becomes 0.
long long _entier_env(const char* nom, long long defaut) {
  auto v = env_non_vide(nom);
  if (!v) return defaut;
  auto n = lire_entier(*v);
  if (!n) {
    journal::logger("solvenar.perf")
        ->warn("PERF {}='{}' ignoree (entier attendu), defaut {} retenu.", nom, *v, defaut);
    return defaut;
  }
  return *n < 0 ? 0 : *n;
}

void installer_compte_sql(App& app) {
  if (!config().trace_sql) return;
  app.installer(etapes::perf_debut, [](Request& rq) -> std::optional<Response> {
    mesures(rq).compter = true;
    return std::nullopt;
  });
  app.installer(EtapeApres::alerter_n_plus_un, [](Request& rq, Response&) {
    // Looks up without creating. 50 statements pass silently; the 51st brings the warning.
    auto* p = rq.find_ext<std::shared_ptr<MesuresRequete>>();
    if (p && *p && (*p)->nb_sql > 50)
      journal::app().warn("Route {} : {} requêtes SQL (N+1 probable)", rq.path, (*p)->nb_sql);
  });
}

void init_perf_metrics(App& app) {
  if (!perf_actif() || perf_installee) return;
  perf_installee = true;
  seuils_perf.sql_ms = _entier_env("VELMAROSINE_PERF_SLOW_MS", 500);
  seuils_perf.route_ms = _entier_env("VELMAROSINE_PERF_MIN_MS", 0);
  journal::logger("solvenar.perf")
      ->warn(
          "PERF instrumentation active (seuil SQL {} ms, seuil route {} ms) - a n'utiliser qu'en "
          "preproduction.",
          seuils_perf.sql_ms, seuils_perf.route_ms);
  // Same setting as installer_compte_sql tests, so writing it into the shared object does not
  // switch off the count, whichever step runs first.
  bool compter = config().trace_sql;
  app.installer(etapes::perf_debut, [compter](Request& rq) -> std::optional<Response> {
    MesuresRequete& m = mesures(rq);
    m.compter = compter;
    m.chronometrer = true;
    m.seuil_sql_ms = seuils_perf.sql_ms;
    m.debut = Horloge::now();
    return std::nullopt;
  });
  app.installer(EtapeApres::perf_fin,
                [](Request& rq, Response& r) { journaliser_perf(rq, std::to_string(r.status)); });
  // Covers requests that end in an exception; if perf_fin has already handled the request, the
  // journalise flag prevents a second line.
  app.a_la_fin([](Request& rq, bool exception) {
    if (exception) journaliser_perf(rq, "exception");
  });
}

}  // namespace solvenar
