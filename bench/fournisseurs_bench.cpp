// The supplier register: the list of 10 000 suppliers with 20 000 contracts,
// the automatic switch-off on and nothing to switch off (goal < 300 ms, its
// statement count flat as suppliers grow); the analysis and the confirmation
// of a 5 000-row import workbook (goal < 3 s each).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/noyau_records.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "harnais_bench.h"
#include "suppliers/fournisseurs_import.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::banc;
namespace fs = std::filesystem;

namespace {

// `n` more suppliers, each with two active contracts that end well after today.
void ajouter_fournisseurs(int debut, int n) {
  db::Session s(db::principale());
  std::vector<Fournisseur> f(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& x = f[static_cast<std::size_t>(i)];
    x.code = "F" + std::to_string(10000 + debut + i);
    x.nom = "Fournisseur " + std::to_string(debut + i) + " SARL";
    x.ville = "Bamako";
    x.numero_rccm = "RC-" + std::to_string(debut + i);
  }
  s.insert_all(f);
  std::vector<FournisseurContrat> c;
  for (auto& x : f)
    for (int k = 0; k < 2; ++k) {
      FournisseurContrat ct;
      ct.fournisseur_id = x.id;
      ct.date_debut = jour(2025, 1, 1);
      ct.date_fin = jour(2099, 12, 31);
      ct.etat_administratif = "actif";
      c.push_back(ct);
    }
  s.insert_all(c);
  s.commit();
}

std::string classeur(int lignes) {
  xlsx::Classeur c;
  auto& f = c.feuille("Fournisseurs");
  for (int i = 0; i < 14; ++i) f.texte(0, i, COLONNES_IMPORT_FOURNISSEURS[static_cast<std::size_t>(i)]);
  for (int r = 1; r <= lignes; ++r) {
    // One row in ten matches a stored supplier by its register number.
    f.texte(r, 0, "Import " + std::to_string(r) + " SARL");
    f.texte(r, 1, "Commerce " + std::to_string(r));
    f.texte(r, 4, "Contact " + std::to_string(r));
    f.texte(r, 5, "+223 70 00 00 00");
    f.texte(r, 8, "Bamako");
    f.texte(r, 11, r % 10 == 0 ? "RC-" + std::to_string(r) : "IMP-" + std::to_string(r));
    f.texte(r, 13, r % 7 == 0 ? "Inactif" : "Actif");
  }
  return c.octets();
}

}  // namespace

int main() {
  fs::path dossier = fs::temp_directory_path() / ("solvenar-bench-fournisseurs-" + std::to_string(getpid()));
  App& app = demarrer(dossier);
  std::string cookie = administrateur(app);
  {
    db::Session s(db::principale());
    s.execute("UPDATE organisation SET desactivation_auto_fournisseur_contrat_expire = ?", {true});
    s.commit();
  }
  auto page = [&] {
    auto rq = requete("GET", "/fournisseurs", cookie);
    if (app.traiter(rq).status != 200) std::abort();
    return requetes_sql;
  };
  ajouter_fournisseurs(0, 1000);
  page();  // the first request of the day runs its once-a-day work
  long long a_1000 = page();
  ajouter_fournisseurs(1000, 9000);
  page();
  long long a_10000 = page();
  std::printf("%-46s %lld statements at 1 000 suppliers, %lld at 10 000  goal: flat  %s\n",
              "supplier list statements", a_1000, a_10000, a_1000 == a_10000 ? "ok" : "OVER");
  ligne_resultat("/fournisseurs, 10 000 suppliers, 20 000 contracts", chronometrer(5, [&] { page(); }), 300);

  const std::string octets = classeur(5000);
  AnalyseImportFournisseurs a;
  auto traduire = [](std::string_view t) { return std::string(t); };
  ligne_resultat("import analysis, 5 000 rows",
                 chronometrer(3,
                              [&] {
                                db::Session s(db::principale());
                                a = _analyser_import_fournisseurs(
                                    s, xlsx::lire_lignes_import("f.xlsx", octets), traduire);
                              }),
                 3000);
  std::printf("%-46s %d ok, %d conflicts, %d errors\n", "import analysis outcome", a.nb_ok, a.nb_conflits,
              a.nb_erreurs);
  FournisseurImportBatch lot;
  lot.nom_fichier = "f.xlsx";
  lot.donnees_json = a.lignes.dump();
  std::set<std::string> remplacer;
  for (const auto& l : a.lignes)
    if (l.value("statut_ligne", "") == "conflit") remplacer.insert(std::to_string(l.value("ligne", 0)));
  // Each run writes into a transaction it then rolls back, so that every run creates the same suppliers.
  ligne_resultat("import confirmation, 5 000 rows",
                 chronometrer(3,
                              [&] {
                                db::Session s(db::principale());
                                auto r = _ecrire_import_fournisseurs(s, lot, remplacer);
                                if (r.crees + r.mis_a_jour == 0) std::abort();
                                s.rollback();
                              }),
                 3000);
  fs::remove_all(dossier);
  return 0;
}
