// The reference lists with 1 000 then 5 000 employees whose bank names are
// encrypted, served in process on SQLite: the banks section and a bank delete
// (each decrypts every employee's bank name once; goal: under 200 ms at 5 000),
// a department rename carried to every employee (goal: under 300 ms at 5 000),
// and the number of SQL statements of each, which must not grow with the staff.
#include <unistd.h>

#include <filesystem>

#include "harnais_bench.h"
#include "hr/personnel_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

const char* BANQUES[] = {"Banque de Développement du Mali", "Ecobank Mali", "Orabank Mali", "BICIM", "Coris Bank"};

void ajouter_employes(int jusqu_a) {
  db::Session s(db::principale());
  long long deja = s.query<Employee>().count();
  for (long long i = deja; i < jusqu_a; ++i) {
    Employee e;
    e.matricule = std::to_string(i + 1);
    e.prenom_nom = "Employé " + std::to_string(i + 1);
    e.departement = "Programme";
    e.date_embauche = Date{std::chrono::year{2015}, std::chrono::month{1}, std::chrono::day{1}};
    e.nom_banque = BANQUES[i % 5];
    e.numero_compte_bancaire = "ML13 A0012 " + std::to_string(i);
    s.insert(e);
  }
  s.commit();
}

std::int64_t banque_libre(int n) {
  db::Session s(db::principale());
  Bank b;
  b.nom = "Banque sans client " + std::to_string(n);
  s.insert(b);
  s.commit();
  return b.id;
}

std::int64_t departement(const std::string& nom) {
  db::Session s(db::principale());
  if (auto d = s.query<Department>().where("nom = ?", {nom}).first()) return d->id;
  Department d;
  d.nom = nom;
  s.insert(d);
  s.commit();
  return d.id;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-listes-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  auto page = requete("GET", "/listes", cookie);
  Response vue = app.traiter(page);
  cookie = cookie_de(vue, cookie);  // the session now holds the form token's secret
  std::string csrf = jeton(vue);
  auto poster = [&](const std::string& chemin, std::vector<std::pair<std::string, std::string>> champs) {
    auto rq = requete("POST", chemin, cookie);
    rq.form.add("csrf_token", csrf);
    for (auto& [k, v] : champs) rq.form.add(k, v);
    return app.traiter(rq);
  };

  std::printf("%-34s %10s %10s %6s %10s\n", "request", "median ms", "cpu ms", "SQL", "bytes");
  std::int64_t dep = departement("Programme");
  long long sql[3][2] = {};
  int k = 0;
  for (int n : {1000, 5000}) {
    ajouter_employes(n);
    auto section = mesurer("section 2", 10, [&](int) {
      auto rq = requete("GET", "/listes?section=2", cookie);
      return app.traiter(rq);
    });
    imprimer("/listes?section=2", n, section);
    std::vector<std::int64_t> banques;
    for (int i = 0; i < 11; ++i) banques.push_back(banque_libre(n * 100 + i));
    auto suppression = mesurer("bank delete", 10, [&](int i) {
      return poster("/listes/banque/" + std::to_string(banques[i]) + "/supprimer", {});
    }, 302);
    imprimer("bank delete", n, suppression);
    auto renommage = mesurer("department rename", 9, [&](int i) {
      return poster("/listes/departement/" + std::to_string(dep) + "/modifier",
                    {{"nom", i % 2 == 0 ? "Programmes" : "Programme"}});
    }, 302);
    imprimer("department rename (all staff)", n, renommage);
    sql[0][k] = section.sql;
    sql[1][k] = suppression.sql;
    sql[2][k] = renommage.sql;
    ++k;
  }
  const char* noms[] = {"section 2", "bank delete", "department rename"};
  for (int i = 0; i < 3; ++i)
    std::printf("SQL statements of %s: %lld at 1 000, %lld at 5 000 (%s)\n", noms[i], sql[i][0], sql[i][1],
                sql[i][0] == sql[i][1] ? "flat" : "GROWS");
  {
    db::Session s(db::principale());
    auto n = s.query<Employee>().where("departement = ?", {std::string("Programme")}).count();
    std::printf("employees carried by the last rename: %lld of %lld\n", n, s.query<Employee>().count());
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);  // the application object and its server threads live until the process ends
}
