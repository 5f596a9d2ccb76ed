// The employee list of 1 000 then 5 000 employees, served by the application in
// process on SQLite: the page time (goal: under 150 ms at 5 000) and the number
// of SQL statements of the request, which must not grow with the list. Also the
// contracts view, one employee's dossier page, and the responsibility-allowance
// check, which decrypts every active employee's amount in code.
#include <unistd.h>

#include <filesystem>

#include "harnais_bench.h"
#include "core/config.h"
#include "core/db.h"
#include "core/http.h"
#include "hr/employes_regles.h"
#include "hr/personnel_records.h"

using namespace solvenar;
namespace fs = std::filesystem;
using namespace solvenar::banc;

namespace {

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
    if (i % 7 == 0)
      e.date_fin_contrat = Date{std::chrono::year{2027}, std::chrono::month{6}, std::chrono::day{30}};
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

Mesure afficher(App& app, const std::string& cookie, const std::string& libelle, const std::string& chemin,
                int n) {
  auto m = mesurer(app, cookie, chemin, 15);
  imprimer(libelle, n, m);
  return m;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-employes-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);

  std::printf("%-34s %10s %10s %6s %10s\n", "page", "median ms", "cpu ms", "SQL", "bytes");
  long long sql_1000 = 0;
  for (int n : {1000, 5000}) {
    ajouter_employes(n);
    auto liste = afficher(app, cookie, "/employes", "/employes", n);
    afficher(app, cookie, "  search + filters", "/employes?q=traore&statut=actif&departement=Finance", n);
    afficher(app, cookie, "/employes/contrats", "/employes/contrats", n);
    afficher(app, cookie, "/employes/2/modifier", "/employes/2/modifier", n);
    if (n == 1000)
      sql_1000 = liste.sql;
    else
      std::printf("SQL statements of the list: %lld at 1 000, %lld at 5 000 (%s)\n", sql_1000, liste.sql,
                  sql_1000 == liste.sql ? "flat" : "GROWS");
    db::Session s(db::principale());
    auto a = Horloge::now();
    auto refus = _valider_indemnite_responsabilite(s, 60000, std::nullopt);
    auto b = Horloge::now();
    std::printf("%-34s %10.1f %10s\n", ("allowance check (" + std::to_string(n) + ")").c_str(), ms(a, b),
                refus ? "refused" : "passed");
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);  // the application object and its server threads live until the process ends
}
