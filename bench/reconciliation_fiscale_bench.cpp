// The tax reconciliation dashboard over closed monthly periods of 10 000
// employees, in process on SQLite: its first visit (the five obligations of
// every period created) and a repeat visit (nothing written), against the goal
// of under 2 s each, with the SQL statements of each, which must not grow with
// the number of periods (1, 4 then 12 periods).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/chiffrement.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

constexpr int EMPLOYES = 10000;

void ajouter_employes() {
  db::Session s(db::principale());
  std::vector<Employee> employes(EMPLOYES);
  for (int i = 0; i < EMPLOYES; ++i) {
    employes[i].matricule = std::to_string(200000 + i);
    employes[i].prenom_nom = "Employé " + std::to_string(i);
    employes[i].date_embauche = std::chrono::year{2015} / 1 / 1;
  }
  s.insert_all(employes);
  s.commit();
}

// Closed months from January 2030 on, each with one line per employee.
void ajouter_periodes(int debut, int fin) {
  db::Session s(db::principale());
  auto jeton = [](double v) { return *chiffrement::encrypt_float(v); };
  for (int m = debut; m < fin; ++m) {
    PayrollPeriod p;
    p.date_debut = std::chrono::year{2030 + m / 12} / std::chrono::month{static_cast<unsigned>(m % 12 + 1)} / 1;
    p.date_fin = std::chrono::year_month_day_last(p.date_debut.year(), std::chrono::month_day_last{p.date_debut.month()});
    p.statut = "cloture";
    p.cree_le = maintenant_utc();
    s.insert(p);
    s.execute(
        "INSERT INTO payroll_lines (period_id, employee_id, jours_travailles, its_net, inps_salarial, inps_patronal, "
        "amo_salarial, amo_patronal, taxe_logement, cfe) SELECT ?, id, 30, ?, ?, ?, ?, ?, ?, ? FROM employees",
        {p.id, jeton(31250 + m), jeton(10800), jeton(49200), jeton(9180), jeton(10500), jeton(3000), jeton(10500)});
  }
  s.commit();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-fiscal-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  ajouter_employes();
  {
    // The day's first signed-in request runs the daily jobs: not part of the measure.
    auto rq = requete("GET", "/", cookie);
    app.traiter(rq);
  }

  auto visite = [&] {
    auto rq = requete("GET", "/fiscal-social/periodes", cookie);
    return app.traiter(rq);
  };
  std::printf("%-44s %10s %10s %6s %s\n", "step (periods)", "ms", "cpu ms", "SQL", "goal");
  int periodes = 0;
  for (int n : {1, 4, 12}) {
    ajouter_periodes(periodes, n);
    periodes = n;
    {
      db::Session s(db::principale());
      s.execute("DELETE FROM obligations_fiscales_sociales");
      s.commit();
    }
    auto ecrit = db::generation_des_ecritures();
    Response r;
    const Mesure premiere = une_fois([&] { r = visite(); });
    if (r.status != 200) {
      std::fprintf(stderr, "dashboard: status %d\n", r.status);
      return 1;
    }
    long long creees = 0;
    {
      db::Session s(db::principale());
      creees = s.query<ObligationFiscaleSociale>().count();
    }
    std::string quoi = "dashboard, first visit: " + std::to_string(creees) + " obligations";
    std::printf("%-44s %10.1f %10.1f %6lld < 2000 ms %s\n", (quoi + " (" + std::to_string(n) + ")").c_str(),
                premiere.mediane_ms, premiere.mediane_cpu_ms, premiere.sql,
                premiere.mediane_ms < 2000 && db::generation_des_ecritures() == ecrit + 1 ? "ok" : "OVER");
    ecrit = db::generation_des_ecritures();
    auto repetee = mesurer("repeat visit", 3, [&](int) { return visite(); });
    bool rien = db::generation_des_ecritures() == ecrit;
    std::printf("%-44s %10.1f %10.1f %6lld < 2000 ms %s%s\n",
                ("dashboard, repeat visit (" + std::to_string(n) + ")").c_str(), repetee.mediane_ms,
                repetee.mediane_cpu_ms, repetee.sql, repetee.mediane_ms < 2000 ? "ok" : "OVER",
                rien ? "" : " (wrote!)");
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);
}
