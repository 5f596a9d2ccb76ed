// Stock issue approvals: the approvals page of an administrator with 2 000
// submitted requests, each waiting at its supervisor's step with the
// administrator's step after it (goal < 200 ms), and its statement count as
// requests grow (goal: flat).
#include <cstdio>
#include <string>
#include <vector>

#include "approvals/workflow_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

std::int64_t magasin_id = 0;
std::int64_t superviseur_id = 0;

void preparer() {
  db::Session s(db::principale());
  Magasin m;
  m.code = "M001";
  m.nom = "Magasin central";
  s.insert(m);
  magasin_id = m.id;
  Employee chef;
  chef.matricule = "0001";
  chef.prenom_nom = "Chef Magasin";
  chef.date_embauche = jour(2018, 1, 1);
  s.insert(chef);
  superviseur_id = chef.id;
  s.commit();
}

// `n` more submitted requests, one per new employee, each with its two pending steps.
void ajouter_demandes(int debut, int n) {
  db::Session s(db::principale());
  std::vector<Employee> employes(n);
  for (int i = 0; i < n; ++i) {
    employes[i].matricule = "E" + std::to_string(debut + i + 1);
    employes[i].prenom_nom = "Employé " + std::to_string(debut + i + 1) + " Coulibaly";
    employes[i].date_embauche = jour(2019, 1 + i % 12, 1);
    employes[i].superviseur_id = superviseur_id;
  }
  s.insert_all(employes);
  std::vector<DemandeSortieStock> demandes(n);
  for (int i = 0; i < n; ++i) {
    auto& d = demandes[i];
    d.numero = "DS-2026-" + std::to_string(100000 + debut + i);
    d.demandeur_id = employes[i].id;
    d.magasin_id = magasin_id;
    d.date_demande = jour(2026, 3, 1 + i % 28);
    d.motif = "Fournitures de bureau";
    d.statut = "soumis";
    d.soumis_le = maintenant_utc();
  }
  s.insert_all(demandes);
  std::vector<WorkflowStepInstance> etapes;
  for (auto& d : demandes)
    for (int ordre : {1, 2}) {
      WorkflowStepInstance e;
      e.document_type = "demande_sortie_stock";
      e.document_id = d.id;
      e.cycle = 1;
      e.ordre = ordre;
      e.libelle_etape = ordre == 1 ? "Superviseur" : "Administrateur";
      e.strategie = ordre == 1 ? "superviseur_direct" : "admin_validateur";
      e.statut = "en_attente";
      etapes.push_back(e);
    }
  s.insert_all(etapes);
  s.commit();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-sorties-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  preparer();
  auto page = [&] {
    auto rq = requete("GET", "/sorties-stock/approbations", cookie);
    if (app.traiter(rq).status != 200) std::abort();
    return requetes_sql;
  };
  ajouter_demandes(0, 100);
  page();  // the first request also fills the caches of settings and menus
  long long a_100 = page();
  ajouter_demandes(100, 1900);
  page();  // the session's last-seen time, written once after the long seeding
  long long a_2000 = page();
  std::printf("%-46s %lld statements at 100 requests, %lld at 2 000  goal: flat  %s\n",
              "stock issue approvals statements", a_100, a_2000, a_100 == a_2000 ? "ok" : "OVER");
  ligne_resultat("/sorties-stock/approbations, 2 000 submitted", chronometrer(10, [&] { page(); }), 200);
  fs::remove_all(dossier);
  return 0;
}
