// Appraisals and training, in process on SQLite, each against its goal: the
// analysis of a 5 000-line review workbook (under 2 s), opening a cycle for
// 5 000 employees (under 2 s), and an administrator's pending training and
// review lists among 10 000 requests of each (under 5 ms).
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/db.h"
#include "core/xlsx.h"
#include "harnais_bench.h"
#include "hr/formations.h"
#include "hr/import_performance.h"
#include "hr/performance_cycles.h"
#include "hr/personnel_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

constexpr int EMPLOYES = 5000;

// Employees 1..n, ten per supervisor, one in a hundred without one.
void ajouter_employes(int n) {
  db::Session s(db::principale());
  std::vector<Employee> v;
  for (int i = 0; i < n; ++i) {
    Employee e;
    // These numbers run from 70001 to 75000 for 5 000 employees, and classeur() writes the same
    // range, so changing one side means changing the other.
    e.matricule = std::to_string(70001 + i);
    e.prenom_nom = "Employé " + std::to_string(i + 1) + " Traoré";
    e.departement = i % 2 ? "Finances" : "Programme";
    e.date_embauche = Date{std::chrono::year{2018}, std::chrono::month{3}, std::chrono::day{1}};
    v.push_back(std::move(e));
  }
  s.insert_all(v);
  // Integer division groups the ids by ten: 2 to 10 report to 1, 11 to 20 report to 2. Id 1 is
  // excluded because the formula would make it its own supervisor. The formula assumes ids that
  // start at 1 without gaps, as in a base that was empty before the insert.
  s.execute("UPDATE employees SET superviseur_id = 1 + (id - 1) / 10 WHERE id > 1 AND id % 100 <> 0");
  s.commit();
}

std::string classeur(int lignes) {
  xlsx::Classeur c;
  auto& f = c.feuille("Évaluations");
  xlsx::DescriptionStyle d;
  d.format_nombre = "dd/mm/yyyy";
  auto date = c.style(d);
  // The headers come from the import's own column list, and the cells below must keep that order:
  // number, date, then three texts.
  for (int i = 0; i < 5; ++i) f.texte(0, i, COLONNES_IMPORT_PERFORMANCE[static_cast<std::size_t>(i)]);
  for (int l = 1; l <= lignes; ++l) {
    f.nombre(l, 0, 70001 + (l % EMPLOYES));
    if (l % 2)
      f.nombre(l, 1, 46174 + l % 30, date);
    else
      f.texte(l, 1, "0" + std::to_string(1 + l % 9) + "/06/2026");
    f.texte(l, 2, "Chef de service");
    f.texte(l, 3, "Très satisfaisant");
    f.texte(l, 4, "Objectifs atteints, à confirmer au prochain semestre.");
  }
  return c.octets();
}

// Fills both tables in one transaction, with statuses taken in rotation so that the pending lists
// have rows to keep and rows to leave out.
void ajouter_demandes_et_reviews(int n) {
  static const char* statuts_f[] = {"brouillon", "soumis", "approuve_superviseur", "approuve_responsable_formation",
                                    "approuve", "rejete", "annule"};
  static const char* statuts_r[] = {"brouillon", "soumis", "valide_manager"};
  db::Session s(db::principale());
  std::vector<TrainingRequest> demandes;
  std::vector<EmployeePerformanceReview> reviews;
  for (int i = 0; i < n; ++i) {
    TrainingRequest d;
    // Relies on employee ids 1 to 5000 being present. With n = 10 000 each employee gets two
    // requests, i and i + 5000, whose statuses differ because 5000 is not a multiple of 7.
    d.employee_id = 1 + i % EMPLOYES;
    d.intitule = "Formation " + std::to_string(i);
    d.statut = statuts_f[i % 7];
    d.soumis_le = maintenant_utc();
    demandes.push_back(std::move(d));
    EmployeePerformanceReview r;
    r.employee_id = 1 + i % EMPLOYES;
    r.date_entretien = Date{std::chrono::year{2025}, std::chrono::month{12}, std::chrono::day{31}};
    r.statut = statuts_r[i % 3];
    r.soumis_le = maintenant_utc();
    reviews.push_back(std::move(r));
  }
  s.insert_all(demandes);
  s.insert_all(reviews);
  s.commit();
}

}  // namespace

int main() {
  // The process id in the name keeps two simultaneous runs out of each other's directory.
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-performance-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  ajouter_employes(EMPLOYES);

  // The workbook is built once here, outside the timing, which covers reading its bytes and
  // analysing them.
  const std::string octets = classeur(5000);
  {
    db::Session s(db::principale());
    ligne_resultat("review workbook analysis (5 000 lines)", chronometrer(5, [&] {
                     auto a = _analyser_import_performance(s, _lire_lignes_fichier("evaluations.xlsx", octets),
                                                           [](std::string_view t) { return std::string(t); });
                     // A wrong count is reported on stderr without stopping, so the time is still
                     // printed beside the warning.
                     if (a.nb_ok != 5000) std::fprintf(stderr, "unexpected analysis: %d ok\n", a.nb_ok);
                   }),
                   2000);
  }

  // Cycles to open, one per measured request (and the warm-up).
  std::vector<std::int64_t> cycles;
  {
    db::Session s(db::principale());
    for (int i = 0; i < 4; ++i) {
      PerformanceCycle c;
      c.libelle = "Campagne " + std::to_string(i);
      c.type_cycle = "annuel";
      c.date_debut = Date{std::chrono::year{2026}, std::chrono::month{1}, std::chrono::day{5}};
      c.date_limite = Date{std::chrono::year{2026}, std::chrono::month{2}, std::chrono::day{27}};
      s.insert(c);
      // The id is read after the insert, which fills it in.
      cycles.push_back(c.id);
    }
    s.commit();
  }
  // The page is fetched first because the POST below sends the form token found in it, together
  // with the cookie as this response left it.
  auto page = requete("GET", "/performance/cycles", cookie);
  Response rendue = app.traiter(page);
  cookie = cookie_de(rendue, cookie);
  const std::string token = jeton(rendue);
  // Each call opens a different cycle through its index, so the number of cycles created above
  // must cover the three measured runs plus the warm-up.
  auto m = mesurer("open", 3, [&](int i) {
    auto rq = requete("POST", "/performance/cycles/" + std::to_string(cycles[static_cast<std::size_t>(i)]) + "/ouvrir", cookie);
    rq.form.add("csrf_token", token);
    return app.traiter(rq);
  }, 302);
  ligne_resultat("opening a cycle (5 000 employees)", {m.mediane_ms, m.mediane_cpu_ms}, 2000);
  {
    db::Session s(db::principale());
    std::printf("  (%lld reviews generated by the last opening)\n",
                s.query<EmployeePerformanceReview>().where("cycle_id = ?", {cycles.back()}).count());
  }

  // Added after the openings, so that these rows do not weigh on the cycle measure.
  ajouter_demandes_et_reviews(10000);
  {
    db::Session s(db::principale());
    // The account is built by hand and the list functions are called directly, which leaves
    // routing and page rendering out of these times.
    const CompteConnecte admin{1, "banc", "Banc", "admin_validateur", 1, false};
    std::size_t n = 0;
    ligne_resultat("admin's pending trainings (10 000 requests)",
                   chronometrer(50, [&] { n = _formations_en_attente_pour(s, &admin).size(); }), 5);
    std::printf("  (%zu pending)\n", n);
    ligne_resultat("admin's pending reviews (10 000 reviews)",
                   chronometrer(50, [&] { n = _reviews_en_attente_pour(s, &admin).size(); }), 5);
    std::printf("  (%zu pending)\n", n);
    // Both counts run inside one timed call, so the 5 ms goal applies to the pair.
    ligne_resultat("pending counts of every page (both)", chronometrer(50, [&] {
                     n = static_cast<std::size_t>(compter_formations_en_attente(s, &admin) +
                                                  compter_reviews_en_attente(s, &admin));
                   }),
                   5);
  }
  fs::remove_all(dossier);
  // std::_Exit neither flushes the standard streams nor runs static destructors, so buffered
  // results would be lost without this call.
  std::fflush(stdout);
  std::_Exit(0);
}
