/*
 * Makes databases and rows for tests that run over the whole model, working from the table
 * descriptions so that a new column needs no code here. ligne_minimale() inserts a row with only
 * its required columns, creating the rows it points at first, while remplir() gives an object a
 * value in every column but the key. Both draw on one process-wide counter to keep rows apart. The
 * remaining functions compare objects, expect a write to be refused, and check that tables and
 * indexes exist.
 */
#include "plateforme_fixture.h"

#include <atomic>
#include <chrono>

#include "application.h"
#include "core/chiffrement.h"
#include "core/db_schema.h"

namespace solvenar::test {

using namespace std::chrono;

void BasePlateforme::SetUp() {
  cle_de_test();
  base = nouvelle_base(GetParam());
  // GTEST_SKIP returns from SetUp here, so the null base is not dereferenced below.
  if (!base) GTEST_SKIP() << "PostgreSQL absent";
  db::Session s(*base);
  db::creer_tables_manquantes(s, tables_du_modele());
}

namespace {
std::atomic<int> compteur{0};

// Turns a declared default into a value to bind, since the INSERT names every required column. A
// boolean default is held in the integer field; with no default the cell is left empty.
db::Cellule valeur_defaut(const db::Defaut& d) {
  switch (d.type) {
    case db::Defaut::entier:
      return db::Cellule(d.i);
    case db::Defaut::reel:
      return db::Cellule(d.d);
    case db::Defaut::texte:
      return db::Cellule(d.s);
    case db::Defaut::booleen:
      return db::Cellule(d.i != 0);
    case db::Defaut::maintenant:
      return db::Cellule(maintenant_utc());
    case db::Defaut::aujourdhui:
      return db::Cellule(aujourdhui());
    case db::Defaut::aucun:
      break;
  }
  return {};
}

// `n` characters: a number telling rows apart, then accented letters.
std::string texte_de(int n, int numero) {
  std::string debut = std::to_string(numero);
  // When the number is too long its last digits are kept, as they change from one row to the next:
  // 1234 in 2 characters gives "34". Otherwise 42 in 5 characters gives "42aéa", which is 6 bytes
  // in UTF-8, so a length counted in bytes shows up.
  if (static_cast<int>(debut.size()) >= n) return debut.substr(debut.size() - n);
  std::string r = debut;
  for (int i = static_cast<int>(debut.size()); i < n; ++i) r += (i % 2 ? "é" : "a");
  return r;
}

// Inserts the row and returns its key. profondeur counts the foreign keys followed so far, and the
// limit of 8 ends the recursion when tables point at each other in a circle.
std::int64_t ligne_minimale_(db::Session& s, const std::string& table, int profondeur) {
  const db::Table* t = db::table_par_nom(table);
  // A table absent from the model gets no row; the caller receives the key 1.
  if (!t) return 1;
  std::string cols, vals;
  std::vector<db::Param> params;
  // One date for every date column of the row, so that an end is never before
  // its start, and another for each row, so that rows unique by their dates
  // (periods) can be made more than once.
  Date jour{sys_days{2026y / January / 1d} + days{++compteur % 3000}};
  for (std::size_t i = 0; i < t->colonnes.size(); ++i) {
    const auto& c = t->colonnes[i];
    // The key is left to the database, and nullable columns are left out of the INSERT.
    if (i == t->pk || !c.decl.non_nul_) continue;
    db::Cellule v;
    // The foreign key is tested before the default, so the reference leads to a row just made. At
    // depth 8 the column is filled like an ordinary one instead.
    if (c.decl.fk_ && profondeur < 8) {
      v = db::Cellule(static_cast<long long>(ligne_minimale_(s, c.decl.fk_, profondeur + 1)));
    } else if (c.decl.defaut_.type != db::Defaut::aucun) {
      v = valeur_defaut(c.decl.defaut_);
    } else {
      int n = ++compteur;
      switch (c.decl.genre) {
        case db::Genre::texte:
          // Capped at 12 characters to keep rows short, and less when the column is narrower.
          v = db::Cellule(texte_de(std::min(c.decl.longueur, 12), n));
          break;
        case db::Genre::texte_long:
          v = db::Cellule("texte " + std::to_string(n));
          break;
        case db::Genre::flottant:
          v = db::Cellule(1.0);
          break;
        case db::Genre::booleen:
          v = db::Cellule(false);
          break;
        case db::Genre::date:
          v = db::Cellule(jour);
          break;
        case db::Genre::horodatage:
          v = db::Cellule(maintenant_utc());
          break;
        case db::Genre::json:
          v = db::Cellule("{}");
          break;
        case db::Genre::chiffre:
          v = db::Cellule(chiffrement::chiffrer("1.0"));
          break;
        case db::Genre::montant:
          v = db::Cellule("0");
          break;
        case db::Genre::entier:
          v = db::Cellule(n);
          break;
      }
    }
    cols += (cols.empty() ? "\"" : ", \"") + std::string(c.nom) + "\"";
    vals += vals.empty() ? "?" : ", ?";
    params.push_back(v);
  }
  // A table with no required column besides its key has an empty column list, which SQL does not
  // accept in parentheses, hence DEFAULT VALUES.
  std::string sql =
      "INSERT INTO \"" + t->nom + "\"" +
      (cols.empty() ? std::string(" DEFAULT VALUES") : " (" + cols + ") VALUES (" + vals + ")") +
      " RETURNING \"" + t->colonne_pk().nom + "\"";
  return s.lignes(sql, params).at(0).at(0).en_entier();
}
}  // namespace

std::int64_t ligne_minimale(db::Session& s, std::string_view table) {
  return ligne_minimale_(s, std::string(table), 0);
}

// Fills the object in memory through the column descriptions; only the rows its foreign keys need
// are inserted, through s. Nullable columns are filled too, and values vary with the column's
// position k so that two swapped columns can be noticed. objet must be of the type that t
// describes.
void remplir(db::Session& s, const db::Table& t, void* objet) {
  int numero = ++compteur;
  for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
    const auto& c = t.colonnes[i];
    if (i == t.pk) continue;
    int k = static_cast<int>(i);
    db::Cellule v;
    if (c.decl.fk_) {
      v = db::Cellule(static_cast<long long>(ligne_minimale(s, c.decl.fk_)));
    } else {
      switch (c.decl.genre) {
        case db::Genre::entier:
          v = db::Cellule(1000 + k);
          break;
        case db::Genre::texte:
          // Uses the full declared length, to try the column's limit. The number joins row and
          // column: row 7, column 3 gives 703, so in 5 characters "703éa".
          v = db::Cellule(texte_de(c.decl.longueur, numero * 100 + k));
          break;
        case db::Genre::texte_long:
          v = db::Cellule("Ligne « " + std::to_string(numero) + " »\nsuite accentuée " + std::to_string(k));
          break;
        case db::Genre::flottant:
          v = db::Cellule(1234.5 + k + 0.1);
          break;
        case db::Genre::booleen:
          // The opposite of a true default, and true otherwise, so a value lost and replaced by
          // the default is noticed.
          v = db::Cellule(!(c.decl.defaut_.type == db::Defaut::booleen && c.decl.defaut_.i != 0));
          break;
        // Increasing with the column's position, so that every end date
        // declared after its start date passes its check.
        case db::Genre::date:
          v = db::Cellule(Date{sys_days{2026y / January / 1d} + days{k}});
          break;
        case db::Genre::horodatage:
          // The microseconds are not zero, so that a loss of precision shows in a comparison.
          v = db::Cellule(Horodatage{sys_days{2026y / February / 3d} + seconds{k} + microseconds{123456}});
          break;
        case db::Genre::json:
          v = db::Cellule("{\"rang\": " + std::to_string(k) + "}");
          break;
        case db::Genre::chiffre:
          v = db::Cellule(chiffrement::chiffrer("1234567.5"));
          break;
        case db::Genre::montant:
          v = db::Cellule("1234.56");
          break;
      }
    }
    c.lire(objet, v, c.decl);
  }
}

// Returns names rather than a yes or no, so that a failed test tells which columns changed; an
// empty list means equal. Both objects must be of the type that t describes.
std::vector<std::string> colonnes_differentes(const db::Table& t, const void* a, const void* b) {
  std::vector<std::string> r;
  for (const auto& c : t.colonnes)
    if (!db::valeurs_egales(c.valeur(a), c.valeur(b))) r.push_back(c.nom);
  return r;
}

void attendre_refus(db::Session& s, const std::function<void()>& ecrire, db::ErreurBase::Genre genre,
                    const std::string& cas) {
  // The commit belongs inside the try because a deferred constraint is checked only then. After a
  // refusal or an unexpected success, the rollback ends the transaction so that the session can
  // serve the next case. An exception of another type passes through to the test.
  try {
    ecrire();
    s.commit();
    ADD_FAILURE() << cas << ": accepted";
  } catch (const db::ErreurBase& e) {
    EXPECT_EQ(e.genre, genre) << cas << ": " << e.what();
  }
  s.rollback();
}

void verifier_schema(db::Session& s, const std::vector<std::string>& tables,
                     const std::vector<std::string>& index) {
  auto existantes = db::tables_existantes(s);
  // EXPECT rather than ASSERT lets one run list every missing name. Tables and indexes beyond
  // those asked for are not reported.
  for (auto& t : tables) EXPECT_TRUE(existantes.count(t)) << "table " << t;
  auto ix = db::index_existants(s);
  for (auto& i : index) EXPECT_TRUE(ix.count(i)) << "index " << i;
}

}  // namespace solvenar::test
