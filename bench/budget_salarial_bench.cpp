// Salary budget: a version of 1 000 positions (half held by employees, each
// year-1 cost split 60/40 between two funders), its projections alone and its
// dashboard page over 12 months (goal < 1 s each), the same over 60 months,
// and the time of the export workbook of both (no goal of its own).
#include <cstdio>
#include <string>
#include <vector>

#include "funding/financement_records.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll_outputs/budget_salarial.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Builds a complete salary budget directly in the database, for one year and then for five, and
// times it at two levels: the projection function called alone, then the dashboard and export
// served by the application. The version is inserted first, then its positions, then their
// allocations, because each level needs the id of the one above. Employees and funders come from
// `main`, which must commit them beforehand. The returned version carries the id that the page
// addresses are built from.
BudgetSalarialVersion version_de(int annees, const std::vector<std::int64_t>& employes,
                                 std::int64_t bailleur_a, std::int64_t bailleur_b) {
  db::Session s(db::principale());
  BudgetSalarialVersion v;
  v.nom = "Budget " + std::to_string(annees * 12) + " mois";
  v.date_debut = jour(2027, 7, 1);
  v.duree_annees = annees;
  v.cree_le = maintenant_utc();
  s.insert(v);
  std::vector<BudgetPosteLigne> postes(1000);
  for (int i = 0; i < 1000; ++i) {
    auto& p = postes[i];
    p.version_id = v.id;
    p.intitule_poste = "Poste " + std::to_string(1000 + i);
    p.departement = "Département " + std::to_string(i % 12);
    p.categorie = "Cat " + std::to_string(1 + i % 4);
    p.echelon = "E" + std::to_string(i % 9);
    p.type_contrat = i % 3 == 0 ? "CDD" : "CDI";
    p.date_debut_ligne = jour(2027, 7, 1 + i % 28);
    // Every fifth position ends in 2028, on the 15th of a month: position 5 stops on 15 June,
    // inside the twelve-month budget, and position 10 on 15 November, after it.
    if (i % 5 == 0) p.date_fin_ligne = jour(2028, 1 + i % 12, 15);
    p.salaire_base_mensuel = 150000 + 100.0 * i;
    p.avantage_nature_mensuel = i % 2 ? 25000 : 0;
    p.indemnite_responsabilite = i % 7 ? 0 : 40000;
    p.methode_provision = i % 4 ? "progressive" : "charge_totale_annee_sortie";
    // The first positions take the employees in order and the rest stay vacant; with 500
    // employees, position 499 is held and position 500 is not.
    if (i < static_cast<int>(employes.size())) {
      p.employee_id = employes[i];
      p.statut_poste = "occupe";
    } else {
      p.statut_poste = "vacant";
    }
  }
  s.insert_all(postes);
  std::vector<BudgetAllocationLigne> allocations;
  for (auto& p : postes)
    for (auto [bailleur, pct] : {std::pair{bailleur_a, 60.0}, std::pair{bailleur_b, 40.0}}) {
      BudgetAllocationLigne a;
      a.poste_ligne_id = p.id;
      // Only year 1 is allocated, even in the five-year version, so both versions have 1 000 * 2 =
      // 2 000 allocation rows.
      a.annee_index = 1;
      a.funder_id = bailleur;
      a.pourcentage = pct;
      allocations.push_back(a);
    }
  s.insert_all(allocations);
  std::vector<HypotheseAugmentation> hypotheses;
  for (int a = 1; a <= annees; ++a) {
    HypotheseAugmentation h;
    h.version_id = v.id;
    h.annee_index = a;
    h.taux = 0.03;
    hypotheses.push_back(h);
    // `push_back` stored a copy, so changing `h` leaves the 3 % rate without a dimension intact
    // and adds a 5 % one for a single department. Five years give ten rows.
    h.dimension = "departement";
    h.valeur_dimension = "Département 3";
    h.taux = 0.05;
    hypotheses.push_back(h);
  }
  s.insert_all(hypotheses);
  s.commit();
  return v;
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-budget-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::vector<std::int64_t> employes;
  std::int64_t bailleur_a = 0, bailleur_b = 0;
  {
    // The inner block ends this session before the application serves its first page.
    db::Session s(db::principale());
    std::vector<Employee> e(500);
    for (int i = 0; i < 500; ++i) {
      e[i].matricule = "B" + std::to_string(i + 1);
      e[i].prenom_nom = "Employé " + std::to_string(i + 1) + " Diarra";
      e[i].date_embauche = jour(2010 + i % 15, 1 + i % 12, 1);
      e[i].solde_conges_jours = i % 30;
    }
    s.insert_all(e);
    for (auto& x : e) employes.push_back(x.id);
    TimesheetProject a, b;
    a.code = "FA";
    a.nom = "Bailleur A";
    b.code = "FB";
    b.nom = "Bailleur B";
    s.insert(a);
    s.insert(b);
    bailleur_a = a.id;
    bailleur_b = b.id;
    s.commit();
  }
  std::string cookie = administrateur(app);
  for (int annees : {1, 5}) {
    auto v = version_de(annees, employes, bailleur_a, bailleur_b);
    const std::string mois = std::to_string(annees * 12) + " months";
    ligne_resultat(("_projections_tous_postes, 1 000 x " + mois).c_str(),
                   chronometrer(5,
                                [&] {
                                  // A new session for each run keeps the rows loaded by one run
                                  // from serving the next, and its opening counts in the time.
                                  db::Session s(db::principale());
                                  _projections_tous_postes(s, v);
                                }),
                   1000);
    auto m = mesurer(app, cookie, "/budget-salarial/" + std::to_string(v.id) + "/dashboard", 5);
    ligne_resultat(("dashboard page, 1 000 x " + mois).c_str(), {m.mediane_ms, m.mediane_cpu_ms}, 1000);
    std::printf("%-46s %lld statements\n", "  dashboard statements", m.sql);
    auto x = mesurer(app, cookie, "/budget-salarial/" + std::to_string(v.id) + "/export.xlsx", 3);
    std::printf("%-46s %9.1f ms (cpu %7.1f ms)  %zu bytes, %lld statements\n",
                ("export workbook, 1 000 x " + mois).c_str(), x.mediane_ms, x.mediane_cpu_ms, x.octets,
                x.sql);
  }
  fs::remove_all(dossier);
  // `_Exit` runs no destructors or exit handlers and need not flush stdio, so the folder is
  // removed and the output flushed before it.
  std::fflush(stdout);
  std::_Exit(0);
}
