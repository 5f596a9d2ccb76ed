// 10 000 records of a 40-column table with 20 encrypted columns: inserted in one
// transaction, then read back, on SQLite (goal: the round trip under 1 s).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/chiffrement.h"
#include "core/db.h"
#include "core/db_schema.h"

using namespace solvenar;

// Measures a bulk insert and a full read of a wide, half-encrypted table. The column list is
// written once as a macro taking another macro, and is expanded both for the record's fields and
// for its table description, so the two cannot drift apart. The main function then creates that
// table in a temporary database, times the writes up to the commit, and times the ordered read
// separately. A new column belongs in this list; the insert loop needs a change only if the column
// should carry a value.
#define BENCH_FICHE(COL)                                                                     \
  COL(std::int64_t, id, db::pk())                                                            \
  COL(std::string, matricule, db::texte(20).non_nul().index())                               \
  COL(std::string, nom, db::texte(100))  COL(std::string, prenom, db::texte(100))            \
  COL(std::string, departement, db::texte(100)) COL(std::string, poste, db::texte(100))      \
  COL(std::string, categorie, db::texte(50)) COL(std::string, statut, db::texte(20))         \
  COL(bool, actif, db::booleen().defaut(true)) COL(int, enfants, db::entier())               \
  COL(double, taux, db::flottant()) COL(std::optional<Date>, date_embauche, db::date())      \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())                             \
  COL(std::string, c14, db::texte(50)) COL(std::string, c15, db::texte(50))                  \
  COL(std::string, c16, db::texte(50)) COL(std::string, c17, db::texte(50))                  \
  COL(int, c18, db::entier()) COL(int, c19, db::entier()) COL(double, c20, db::flottant())   \
  COL(FloatChiffre, salaire_base, db::chiffre()) COL(FloatChiffre, brut, db::chiffre())      \
  COL(FloatChiffre, net, db::chiffre()) COL(FloatChiffre, inps, db::chiffre())               \
  COL(FloatChiffre, amo, db::chiffre()) COL(FloatChiffre, its, db::chiffre())                \
  COL(FloatChiffre, transport, db::chiffre()) COL(FloatChiffre, caisse, db::chiffre())       \
  COL(FloatChiffre, logement, db::chiffre()) COL(FloatChiffre, prime, db::chiffre())         \
  COL(FloatChiffre, avance, db::chiffre()) COL(FloatChiffre, pret, db::chiffre())            \
  COL(FloatChiffre, cfe, db::chiffre()) COL(FloatChiffre, tl, db::chiffre())                 \
  COL(TexteChiffre, iban, db::chiffre()) COL(TexteChiffre, numero_compte, db::chiffre())     \
  COL(TexteChiffre, banque, db::chiffre()) COL(TexteChiffre, inps_numero, db::chiffre())     \
  COL(TexteChiffre, email, db::chiffre()) COL(TexteChiffre, telephone, db::chiffre())
struct BenchFiche {
  SOLVENAR_COLONNES(BenchFiche, BENCH_FICHE)
};
SOLVENAR_TABLE(BenchFiche, "bench_fiches", BENCH_FICHE)

int main() {
  // Set before the first insert, because the encrypted columns need a key, and kept for the read,
  // which has to use the same one.
  chiffrement::definir_cle(chiffrement::generer_cle());
  // The process id keeps simultaneous runs in separate folders.
  auto dossier = std::filesystem::temp_directory_path() / ("solvenar-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dossier);
  {
    // Declared inside a block so that the session and then the database are closed before the
    // folder is removed.
    db::Base base((dossier / "bench.db").string());
    // Replaces the whole registry, so the next step creates this table alone. It has to precede
    // that call.
    db::registre() = {&BenchFiche::table()};
    db::Session s(base);
    db::creer_tables_manquantes(s, db::registre());
    std::printf("columns: %zu\n", BenchFiche::table().colonnes.size());

    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
      BenchFiche f;
      f.matricule = "M" + std::to_string(i);
      f.nom = "Traoré";
      f.prenom = "Awa";
      f.departement = "Programmes";
      f.salaire_base = 250000.0 + i;
      // For i = 0 the gross is 250 000 × 1.2 = 300 000 and the net 300 000 × 0.8 = 240 000.
      f.brut = f.salaire_base * 1.2;
      f.net = f.brut * 0.8;
      f.inps = 9000.0;
      f.amo = 3060.0;
      f.its = 12000.0;
      // With the assignments around it, this gives a value to all 20 encrypted columns, 14 amounts
      // and 6 texts.
      f.transport = f.caisse = f.logement = f.prime = f.avance = f.pret = f.cfe = f.tl = 1000.0;
      f.iban = "ML13 A0012 3456 7890 1234 5678 90";
      f.numero_compte = f.banque = f.inps_numero = f.email = f.telephone = "valeur sensible";
      s.insert(f);
    }
    // Inside the timed span, so the insert figure includes the cost of the commit.
    s.commit();
    auto t1 = std::chrono::steady_clock::now();
    auto toutes = s.query<BenchFiche>().order_by("id").all();
    auto t2 = std::chrono::steady_clock::now();
    double somme = 0;
    // Runs after t2, so it adds nothing to the read time. The net is 0.96 of the base salary,
    // which makes the expected checksum 0.96 × 2 549 995 000 = 2447995200.
    for (auto& f : toutes) somme += f.net;
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("insert 10000 records: %.0f ms\nread back %zu records: %.0f ms\nround trip: %.0f ms (checksum %.0f)\n",
                ms(t0, t1), toutes.size(), ms(t1, t2), ms(t0, t2), somme);
  }
  std::filesystem::remove_all(dossier);
}
