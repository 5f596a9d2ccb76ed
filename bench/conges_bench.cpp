// Leave pages served by the application in process on SQLite, each against its
// goal: the leave calendar of 500 employees (under 150 ms), the approvals page of
// an administrator with 1 000 pending requests (under 300 ms), and the days-taken
// workbook of 2 000 employees and 20 000 approved requests (under 1 s).
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/db.h"
#include "harnais_bench.h"
#include "hr/personnel_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

void ajouter_employes(int jusqu_a) {
  static const char* departements[] = {"Administration", "Finance", "Programme", "Logistique", "Opérations"};
  db::Session s(db::principale());
  long long deja = s.query<Employee>().count();
  for (long long i = deja; i < jusqu_a; ++i) {
    Employee e;
    e.matricule = std::to_string(i + 1);
    e.prenom_nom = "Employé " + std::to_string(i + 1) + " Diarra";
    e.departement = departements[i % 5];
    e.date_embauche = Date{std::chrono::year{2015}, std::chrono::month{1}, std::chrono::day{5}};
    if (i > 0) e.superviseur_id = 1 + (i / 10);
    s.insert(e);
  }
  s.commit();
}

// `n` requests of `statut` spread over the employees and the months of 2027,
// of the accruing type for the pending ones (the page then reads balances).
void ajouter_demandes(int n, const std::string& statut, int employes) {
  db::Session s(db::principale());
  auto types = s.lignes("SELECT id, code FROM leave_types ORDER BY ordre");
  std::int64_t cp = 0;
  for (auto& t : types)
    if (t[1].en_texte() == "CP") cp = t[0].en_entier();
  for (int i = 0; i < n; ++i) {
    const unsigned mois = 1 + static_cast<unsigned>(i % 12), jour = 1 + static_cast<unsigned>((i / 12) % 20);
    const Date debut{std::chrono::year{2027}, std::chrono::month{mois}, std::chrono::day{jour}};
    const Date fin{std::chrono::year{2027}, std::chrono::month{mois}, std::chrono::day{jour + 4}};
    std::int64_t type =
        statut == "soumis" ? cp : types[static_cast<std::size_t>(i) % types.size()][0].en_entier();
    s.execute(
        "INSERT INTO leave_requests (employee_id, leave_type_id, date_debut, date_fin, jours_ouvres, statut, "
        "soumis_le) VALUES (?, ?, ?, ?, 3, ?, CURRENT_TIMESTAMP)",
        {static_cast<long long>(1 + i % employes), type, debut, fin, statut});
  }
  s.commit();
}

void ligne(const char* page, int n, const Mesure& m, double but_ms) {
  std::printf("%-34s %6d %10.1f %10.1f %6lld %10zu   goal < %.0f ms: %s\n", page, n, m.mediane_ms,
              m.mediane_cpu_ms, m.sql, m.octets, but_ms, m.mediane_ms < but_ms ? "met" : "MISSED");
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-conges-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  std::printf("%-34s %6s %10s %10s %6s %10s\n", "page", "n", "median ms", "cpu ms", "SQL", "bytes");

  ajouter_employes(500);
  ajouter_demandes(3000, "approuve", 500);
  ligne("calendar (employees)", 500, mesurer(app, cookie, "/conges/calendrier?annee=2027&mois=3", 15), 150);

  ajouter_employes(2000);
  ajouter_demandes(17000, "approuve", 2000);
  ajouter_demandes(1000, "soumis", 2000);
  ligne("approvals page (pending)", 1000, mesurer(app, cookie, "/conges/approbations", 15), 300);
  ligne("days-taken workbook (employees)", 2000,
        mesurer(app, cookie, "/conges/rapports/pris.xlsx?annee=2027", 7), 1000);
  ligne("balances workbook (employees)", 2000,
        mesurer(app, cookie, "/conges/rapports/soldes.xlsx?annee=2027&mois=3", 7), 1000);
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);
}
