// Mission orders: the approvals page of an administrator with 5 000 submitted
// missions of employees without supervisor (goal < 200 ms), its statement count
// as missions grow (goal: flat); the travel-days workbook of 2 000 employees and
// 10 000 approved missions (goal < 2 s).
#include <cstdio>
#include <string>
#include <vector>

#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "missions/missions_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

std::vector<std::int64_t> ajouter_employes(int debut, int n) {
  db::Session s(db::principale());
  std::vector<Employee> employes(n);
  for (int i = 0; i < n; ++i) {
    employes[i].matricule = "E" + std::to_string(debut + i + 1);
    employes[i].prenom_nom = "Employé " + std::to_string(debut + i + 1) + " Traoré";
    employes[i].date_embauche = jour(2019, static_cast<unsigned>(1 + i % 12), 1);
    employes[i].departement = i % 3 ? std::optional<std::string>("Programmes") : std::nullopt;
  }
  s.insert_all(employes);
  s.commit();
  std::vector<std::int64_t> ids;
  for (auto& e : employes) ids.push_back(e.id);
  return ids;
}

// `n` missions in `statut`, spread over the employees, starting through the year.
void ajouter_missions(const std::vector<std::int64_t>& employes, int n, const std::string& statut) {
  db::Session s(db::principale());
  std::vector<MissionOrder> missions(n);
  for (int i = 0; i < n; ++i) {
    auto& m = missions[i];
    m.employee_id = employes[static_cast<std::size_t>(i) % employes.size()];
    m.destination = "Bamako → Ségou → Mopti";
    m.motif = "Supervision des agents de terrain";
    m.date_debut = jour(2026, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(1 + i % 20));
    m.date_fin = jour(2026, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(3 + i % 20));
    m.statut = statut;
    m.soumis_le = maintenant_utc();
    if (statut == "approuve") m.decide_le = maintenant_utc();
  }
  s.insert_all(missions);
  s.commit();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-missions-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  auto page = [&] {
    auto rq = requete("GET", "/missions/approbations", cookie);
    if (app.traiter(rq).status != 200) std::abort();
    return requetes_sql;
  };
  auto employes = ajouter_employes(0, 100);
  ajouter_missions(employes, 100, "soumis");
  page();  // the first request also fills the caches of settings and menus
  long long a_100 = page();
  ajouter_missions(employes, 4900, "soumis");
  page();  // the session's last-seen time, written once after the long seeding
  long long a_5000 = page();
  std::printf("%-46s %lld statements at 100 missions, %lld at 5 000  goal: flat  %s\n",
              "mission approvals statements", a_100, a_5000, a_100 == a_5000 ? "ok" : "OVER");
  ligne_resultat("/missions/approbations, 5 000 submitted", chronometrer(10, [&] { page(); }), 200);

  auto autres = ajouter_employes(100, 1900);
  employes.insert(employes.end(), autres.begin(), autres.end());
  ajouter_missions(employes, 10000, "approuve");
  auto classeur = [&] {
    auto rq = requete("GET", "/missions/rapports/jours-voyage.xlsx?annee=2026", cookie);
    if (app.traiter(rq).status != 200) std::abort();
  };
  classeur();
  ligne_resultat("jours-voyage.xlsx, 2 000 employees, 10 000 missions", chronometrer(5, classeur), 2000);
  fs::remove_all(dossier);
  return 0;
}
