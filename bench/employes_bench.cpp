// The employee list of 1 000 then 5 000 employees, served by the application in
// process on SQLite: the page time (goal: under 150 ms at 5 000) and the number
// of SQL statements of the request, which must not grow with the list. Also the
// contracts view, one employee's dossier page, and the responsibility-allowance
// check, which decrypts every active employee's amount in code.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "application.h"
#include "core/db.h"
#include "core/http.h"
#include "hr/employes_regles.h"
#include "model/noyau.h"
#include "model/personnel.h"

using namespace solvenar;
namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

namespace {

long long requetes_sql = 0;

Request requete(const std::string& methode, const std::string& chemin, const std::string& cookie) {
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
  if (!cookie.empty()) rq.cookies["session"] = cookie;
  return rq;
}

std::string cookie_de(const Response& r, const std::string& avant) {
  for (auto& [k, v] : r.headers)
    if (k == "Set-Cookie" && v.rfind("session=", 0) == 0) return v.substr(8, v.find(';') - 8);
  return avant;
}

// A signed-in administrator's session cookie, through the sign-in form.
std::string connecter(App& app) {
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

void ajouter_employes(int jusqu_a) {
  static const char* departements[] = {"Administration", "Finance", "Programme", "Logistique", "Opérations"};
  db::Session s(db::principale());
  long long deja = s.query<Employee>().count();
  for (long long i = deja; i < jusqu_a; ++i) {
    Employee e;
    e.matricule = std::to_string(i + 1);
    e.prenom_nom = "Employé " + std::to_string(i + 1) + " Traoré";
    e.fonction = "Chargé de programme";
    e.departement = departements[i % 5];
    e.categorie = "Cat 2";
    e.date_embauche = Date{std::chrono::year{2010 + int(i % 15)}, std::chrono::month{unsigned(1 + i % 12)},
                           std::chrono::day{unsigned(1 + i % 28)}};
    if (i % 7 == 0) e.date_fin_contrat = Date{std::chrono::year{2027}, std::chrono::month{6}, std::chrono::day{30}};
    e.salaire_base_mensuel = 153750.0;
    e.salaire_brut_contractuel = 250000.0 + static_cast<double>(i);
    e.indemnite_responsabilite = i < 2 ? 60000.0 : 0.0;
    e.email = "employe" + std::to_string(i) + "@exemple.ml";
    e.nom_banque = "Banque de Développement du Mali";
    e.numero_compte_bancaire = "ML13 A0012 3456 7890 " + std::to_string(i);
    e.numero_inps = "INPS-" + std::to_string(i);
    e.suspendu = i % 50 == 0;
    if (i > 0) e.superviseur_id = 1 + (i / 10);
    s.insert(e);
  }
  s.commit();
}

double ms(Horloge::time_point a, Horloge::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Mesure {
  double mediane_ms = 0;
  long long sql = 0;
  std::size_t octets = 0;
};

Mesure mesurer(App& app, const std::string& cookie, const std::string& chemin, int fois) {
  std::vector<double> t;
  Mesure m;
  for (int i = 0; i < fois + 1; ++i) {
    auto rq = requete("GET", chemin, cookie);
    auto a = Horloge::now();
    Response r = app.traiter(rq);
    auto b = Horloge::now();
    if (r.status != 200) {
      std::fprintf(stderr, "%s: status %d\n", chemin.c_str(), r.status);
      std::exit(1);
    }
    if (i > 0) t.push_back(ms(a, b));  // the first one warms the template cache
    m.sql = requetes_sql;
    m.octets = r.body.size();
  }
  std::sort(t.begin(), t.end());
  m.mediane_ms = t[t.size() / 2];
  return m;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-employes-" + std::to_string(getpid()));
  fs::create_directories(dossier);
  fs::path ressources = fs::path(__FILE__).parent_path().parent_path() / "resources";
  setenv("VELMAROSINE_DATA_DIR", dossier.c_str(), 1);
  setenv("VELMAROSINE_BASE_DIR", ressources.c_str(), 1);
  unsetenv("DATABASE_URL");
  App& app = creer_application();
  // The statements of each request, counted on its own database session.
  app.installer(EtapeApres::alerter_n_plus_un, [](Request& rq, Response&) {
    requetes_sql = rq.db_ouverte() ? rq.db().nombre_requetes() : 0;
  });
  {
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
  }
  std::string cookie = connecter(app);

  std::printf("%-34s %10s %10s %12s\n", "page", "median ms", "SQL", "bytes");
  long long sql_1000 = 0;
  for (int n : {1000, 5000}) {
    ajouter_employes(n);
    auto liste = mesurer(app, cookie, "/employes", 15);
    std::printf("%-34s %10.1f %10lld %12zu\n", ("/employes (" + std::to_string(n) + ")").c_str(), liste.mediane_ms,
                liste.sql, liste.octets);
    auto recherche = mesurer(app, cookie, "/employes?q=traore&statut=actif&departement=Finance", 15);
    std::printf("%-34s %10.1f %10lld %12zu\n", ("  search + filters (" + std::to_string(n) + ")").c_str(),
                recherche.mediane_ms, recherche.sql, recherche.octets);
    auto contrats = mesurer(app, cookie, "/employes/contrats", 15);
    std::printf("%-34s %10.1f %10lld %12zu\n", ("/employes/contrats (" + std::to_string(n) + ")").c_str(),
                contrats.mediane_ms, contrats.sql, contrats.octets);
    auto fiche = mesurer(app, cookie, "/employes/2/modifier", 15);
    std::printf("%-34s %10.1f %10lld %12zu\n", ("/employes/2/modifier (" + std::to_string(n) + ")").c_str(),
                fiche.mediane_ms, fiche.sql, fiche.octets);
    if (n == 1000) sql_1000 = liste.sql;
    else
      std::printf("SQL statements of the list: %lld at 1 000, %lld at 5 000 (%s)\n", sql_1000, liste.sql,
                  sql_1000 == liste.sql ? "flat" : "GROWS");
    db::Session s(db::principale());
    auto a = Horloge::now();
    auto refus = _valider_indemnite_responsabilite(s, 60000, std::nullopt);
    auto b = Horloge::now();
    std::printf("%-34s %10.1f %10s %12s\n", ("allowance check (" + std::to_string(n) + ")").c_str(), ms(a, b),
                refus ? "refused" : "passed", "");
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);  // the application object and its server threads live until the process ends
}
