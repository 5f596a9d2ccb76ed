// The employee tools at 5 000 employees, in process on SQLite: a net-pay
// simulation (goal < 20 ms), the personnel-file export (< 2 s), an import of
// the rows of a file into 1 000 then 5 000 employees (per row outside password hashing
// < 5 ms, flat as the base grows), the chart page and its JSON feed
// (< 300 ms each) and the indented PDF of the chart (< 5 s).
#include <unistd.h>

#include <filesystem>

#include "accounts/comptes_records.h"
#include "core/xlsx.h"
#include "harnais_bench.h"
#include "hr/employes_classeurs.h"
#include "hr/personnel_records.h"
#include "payroll/simulation_net.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// Employees in a tree ten wide, in five departments, with the protected values set.
void peupler(int jusqu_a) {
  db::Session s(db::principale());
  long long n = s.query<Employee>().count();
  for (long long i = n; i < jusqu_a; ++i) {
    Employee e;
    e.matricule = "B" + std::to_string(100000 + i);
    e.prenom_nom = "Agent " + std::to_string(i) + " Diarra";
    e.fonction = "Technicien";
    e.departement = std::string("Service ") + char('A' + i % 5);
    e.categorie = "Cat 2";
    e.date_embauche = std::chrono::year{2015} / 3 / 1;
    e.salaire_base_mensuel = 153750.0;
    e.email = "agent" + std::to_string(i) + "@exemple.ml";
    e.numero_compte_bancaire = "ML00 " + std::to_string(i);
    if (i > 0) e.superviseur_id = 1 + i / 10;
    s.insert(e);
  }
  s.commit();
}

std::string fichier_import(int lignes, int decalage) {
  xlsx::Classeur c;
  auto& f = c.feuille("Nouveaux employés");
  for (int i = 0; i < 31; ++i) f.texte(0, i, COLONNES_IMPORT_EMPLOYES[i].entete);
  for (int r = 1; r <= lignes; ++r) {
    f.texte(r, 1, "Import " + std::to_string(decalage + r) + " Keita");
    f.texte(r, 2, "Assistant");
    f.texte(r, 3, "Service B");
    f.texte(r, 5, "15/01/2024");
    f.texte(r, 6, "01/01/1990");
    f.texte(r, 7, "M");
    f.texte(r, 10, r % 3 ? "Cat 2" : "cat 2");
    f.nombre(r, 13, r % 4);
    f.texte(r, 21, "import" + std::to_string(r) + "@exemple.ml");
    f.texte(r, 30, "Oui");
  }
  return c.octets();
}

// Import time per row minus the password hashing, timed on 20 hashes, both in
// this thread's CPU time (the wall clock of a shared machine drowns the difference). Each new
// account's temporary password is hashed with Argon2 (a tenth of a second or
// more, by design), so the file holds LIGNES_IMPORT rows rather than 1 000:
// the rest of a row's work reads nothing per row, so its cost does not depend
// on the file's length.
constexpr int LIGNES_IMPORT = 200;
void importer(int base) {
  std::string octets = fichier_import(LIGNES_IMPORT, base);
  double hachage = chronometrer(1, [] {
                     User u;
                     for (int i = 0; i < 20; ++i) u.set_password("mot-de-passe-temporaire");
                   }).second * LIGNES_IMPORT / 20.0;
  double a = cpu_ms();
  {
    db::Session s(db::principale());
    auto r = _importer_employes_depuis_excel(s, octets);
    if (r.crees.size() != static_cast<std::size_t>(LIGNES_IMPORT)) std::fprintf(stderr, "import: %zu created\n", r.crees.size());
    s.rollback();
  }
  double tout = cpu_ms() - a;
  // The hash varies by a tenth from one call to the next: the remainder is shown
  // as measured, with the whole row's cost beside it (flat when the base grows).
  double par_ligne = (tout - hachage) / LIGNES_IMPORT;
  std::printf("%-40s whole %6.1f ms a row, hashing alone %6.1f ms, remainder %6.2f ms  goal < 5 ms  %s\n",
              ("import of " + std::to_string(LIGNES_IMPORT) + " rows into " + std::to_string(base)).c_str(),
              tout / LIGNES_IMPORT, hachage / LIGNES_IMPORT, par_ligne, par_ligne < 5 ? "ok" : "OVER");
  std::fflush(stdout);
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-outils-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);

  peupler(1000);
  importer(1000);
  peupler(5000);
  importer(5000);

  {
    db::Session s(db::principale());
    auto e = *s.find<Employee>(42);
    ligne_resultat("net simulation (250 000 FCFA)", chronometrer(20, [&] {
                     auto p = charger_parametres_simulation(s, e, aujourdhui());
                     _simuler_net_vise(p, e, 250000);
                   }),
                   20);
    ligne_resultat("export of 5 000 employees", chronometrer(3, [&] { _construire_export_employes_xlsx(s, true, true); }),
                   2000);
  }
  for (auto [chemin, but] : {std::pair{"/employes/organigramme", 300.0}, {"/organigramme/donnees.json", 300.0},
                             {"/organigramme/export.pdf", 5000.0}}) {
    auto m = mesurer(app, cookie, chemin, 3);
    ligne_resultat((std::string(chemin) + " (5 000)").c_str(), {m.mediane_ms, m.mediane_cpu_ms}, but);
  }
  fs::remove_all(dossier);
  std::fflush(stdout);
  std::_Exit(0);
}
