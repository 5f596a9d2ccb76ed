// A December pay period for 100, 1 000 and 10 000 employees, in process on
// SQLite, with the eleven earlier months of the year stored: the time and the
// SQL statements of the month's creation (every line computed and stored),
// of recompute-all, and of the detail page's values (first and last page).
// Goals at 10 000: creation and recompute-all under 5 s each, the detail page
// under 200 ms; the statements read in bulk, never one per employee.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "harnais_bench.h"
#include "core/chiffrement.h"
#include "core/db.h"
#include "core/http.h"
#include "hr/personnel_records.h"
#include "payroll/periodes_paie.h"
#include "payroll/routes_payroll.h"

using namespace solvenar;
namespace fs = std::filesystem;
using banc::Horloge;
using banc::ms;

namespace {

// Employees of the grid, varied: transport, family, a contractual gross now and then.
void ajouter_employes(int debut, int n) {
  db::Session s(db::principale());
  const double grille[] = {142774, 153750, 175050, 204350, 336850, 402650, 570500, 707600};
  for (int i = debut; i < debut + n; ++i) {
    Employee e;
    e.matricule = std::to_string(100000 + i);
    e.prenom_nom = "Employé " + std::to_string(i);
    e.date_embauche = banc::jour(2005 + i % 20, 1 + i % 12, 1);
    e.salaire_base_mensuel = grille[i % 8];
    e.eligible_transport = i % 3 != 0;
    e.situation_matrimoniale = i % 2 ? "Marié" : "Célibataire";
    e.nombre_enfants_a_charge = i % 5;
    if (i % 7 == 0) e.salaire_brut_contractuel = grille[i % 8] * 1.5;
    s.insert(e);
  }
  s.commit();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-periodes-" + std::to_string(getpid()));
  banc::demarrer_sans_requetes(dossier);

  std::printf("%-28s %8s %12s %8s\n", "step", "employees", "ms", "SQL");
  int deja = 0, annee = 2040;
  for (int n : {100, 1000, 10000}) {
    {
      db::Session s(db::principale());
      s.execute("UPDATE employees SET actif = ?", {false});
      s.commit();
    }
    ajouter_employes(deja, n);
    deja += n;
    banc::ajouter_mois_clos(++annee);
    auto afficher = [&](const char* etape, Horloge::time_point a, Horloge::time_point b, long long sql) {
      std::printf("%-28s %8d %12.1f %8lld\n", etape, n, ms(a, b), sql);
    };

    db::Session s(db::principale());
    auto a = Horloge::now();
    auto r = creer_periode_mensuelle(s, std::to_string(annee) + "-12", "");
    auto b = Horloge::now();
    afficher("creation (December)", a, b, s.nombre_requetes());
    if (r.n != n) std::printf("  lines: %d, expected %d\n", r.n, n);

    db::Session s2(db::principale());
    a = Horloge::now();
    auto rr = recalculer_periode(s2, *r.periode);
    b = Horloge::now();
    afficher("recompute all", a, b, s2.nombre_requetes());
    (void)rr;

    for (const char* page : {"1", "last"}) {
      db::Session s3(db::principale());
      Params args;
      args.add("page", page == std::string("last") ? std::to_string((n + 49) / 50) : page);
      a = Horloge::now();
      auto vue = vue_period_detail(s3, *r.periode, args);
      b = Horloge::now();
      afficher(page == std::string("last") ? "detail page (last)" : "detail page (first)", a, b, s3.nombre_requetes());
      if (vue["lines"].empty()) std::printf("  no line on the page\n");
    }
    db::Session s4(db::principale());
    s4.execute("UPDATE payroll_periods SET statut = 'cloture'");
    s4.commit();
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);
}
