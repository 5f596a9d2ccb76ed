/*
 * Brings an existing prime_rules table to exact amounts and, on PostgreSQL, adds the foreign keys
 * that point to it. Both functions first read the live schema and return when nothing is left to
 * do, so they can run at each start. The conversion alters columns in place on PostgreSQL but
 * rebuilds the whole table on SQLite, and an error in it reaches the caller. The foreign keys are
 * added later, once their columns exist, and a failure there is only printed.
 */
#include "startup/evolution_schema.h"

#include <algorithm>

#include "core/db.h"
#include "core/db_evolution.h"
#include "core/db_schema.h"
#include "payroll/primes_prets_records.h"

namespace solvenar {

namespace {
// Shared by the check, the PostgreSQL change and the SQLite copy, so a column added here is
// handled by all three.
const char* const MONTANTS[] = {"montant_fixe", "plancher", "plafond"};

// Tells whether a column already has the exact form: text on SQLite, NUMERIC on PostgreSQL. Only
// the start of the name counts, so VARCHAR(40) passes and FLOAT does not. The comparison is
// case-sensitive and expects upper-case type names.
bool type_montant(db::Dialecte d, const std::string& type) {
  if (d == db::Dialecte::sqlite) return type.rfind("VARCHAR", 0) == 0 || type.rfind("TEXT", 0) == 0;
  return type.rfind("NUMERIC", 0) == 0;
}
}  // namespace

void _migrer_type_prime_rules_montants(db::Session& s, std::ostream& out) {
  if (!db::tables_existantes(s).count("prime_rules")) return;
  auto types = db::types_colonnes(s, "prime_rules");
  bool a_convertir = false;
  for (const char* c : MONTANTS)
    if (auto it = types.find(c); it != types.end() && !type_montant(s.dialecte(), it->second.nom))
      a_convertir = true;
  if (!a_convertir) return;

  if (s.dialecte() == db::Dialecte::postgresql) {
    // PostgreSQL changes a type in place, keeping the rows and the keys that point here.
    for (const char* c : MONTANTS)
      if (auto it = types.find(c); it != types.end() && !type_montant(s.dialecte(), it->second.nom)) {
        // The USING clause casts the stored values, rounding them to two decimals: 12.345 in a
        // numeric column of wider scale becomes 12.35.
        s.execute(std::string("ALTER TABLE prime_rules ALTER COLUMN \"") + c +
                  "\" TYPE NUMERIC(18, 2) USING \"" + c + "\"::numeric(18, 2)");
        // One commit per column: if the second change fails, the first is kept and the next start
        // takes up only the columns that remain.
        s.commit();
      }
  } else {
    // SQLite: a new table in the current form, every row copied with its amounts
    // read exactly, then put in the old one's place. References from other
    // tables name "prime_rules" and stay valid; the old table's indexes are made
    // again, and a column the declaration no longer has keeps its data.
    const db::Table& t = PrimeRule::table();
    // Declared columns that the old table lacks are left out of the copy, so in the new table they
    // take their default.
    std::vector<std::string> communes;
    for (auto& c : t.colonnes)
      if (types.count(c.nom)) communes.push_back(c.nom);
    std::vector<std::pair<std::string, std::string>> anciennes;  // name, declared type
    for (auto& l : s.lignes("SELECT name, type FROM pragma_table_info('prime_rules') ORDER BY cid")) {
      std::string nom = l[0].en_texte();
      if (!t.colonne(nom)) {
        anciennes.emplace_back(nom, l[1].en_texte());
        // Old columns join the copy list as well; the new table receives them through ADD COLUMN
        // before the rows go in.
        communes.push_back(nom);
      }
    }
    // Read before the old table is dropped, since SQLite drops its indexes with it. Those without
    // SQL text belong to constraints and come back with the table's own declaration.
    std::vector<std::string> index;
    for (auto& l :
         s.lignes("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'prime_rules' AND "
                  "sql IS NOT NULL"))
      index.push_back(l[0].en_texte());
    // The same list in the same order serves the SELECT and the INSERT, which is why cell i of a
    // row always belongs to communes[i].
    std::string cols;
    for (auto& c : communes) cols += (cols.empty() ? "" : ", ") + ("\"" + c + "\"");
    auto lignes = s.lignes("SELECT " + cols + " FROM prime_rules");
    // Outside any transaction, where SQLite honours it: dropping the old table
    // must not touch the rows that point at it.
    s.execute("PRAGMA foreign_keys=OFF");
    try {
      // A copy, so that the temporary name does not get into the shared declaration of PrimeRule.
      db::Table nouvelle = t;
      nouvelle.nom = "prime_rules__nouveau";
      s.execute(db::ddl_table(nouvelle, s.dialecte()));
      for (auto& [nom, type] : anciennes)
        s.execute("ALTER TABLE prime_rules__nouveau ADD COLUMN \"" + nom + "\" " + type);
      std::string marques;
      for (std::size_t i = 0; i < communes.size(); ++i) marques += i ? ", ?" : "?";
      for (auto& l : lignes) {
        std::vector<db::Param> p;
        for (std::size_t i = 0; i < communes.size(); ++i) {
          bool montant =
              std::find(std::begin(MONTANTS), std::end(MONTANTS), communes[i]) != std::end(MONTANTS);
          // NULL stays NULL rather than becoming 0. A floating-point cell is converted from its
          // number and any other from its text, and both are stored as text.
          if (montant && !l[i].est_nul())
            p.emplace_back(l[i].type == db::Cellule::reel ? dec(l[i].d).texte()
                                                          : dec(l[i].en_texte()).texte());
          else
            p.push_back(l[i]);
        }
        s.execute("INSERT INTO prime_rules__nouveau (" + cols + ") VALUES (" + marques + ")", p);
      }
      s.execute("DROP TABLE prime_rules");
      s.execute("ALTER TABLE prime_rules__nouveau RENAME TO prime_rules");
      for (auto& sql : index) s.execute(sql);
      s.commit();
    } catch (...) {
      s.rollback();
      s.execute("PRAGMA foreign_keys=ON");
      throw;
    }
    s.execute("PRAGMA foreign_keys=ON");
  }
  out << "[migration] prime_rules : montants convertis en MontantDecimal" << std::endl;
}

void _assurer_fk_prime_rules_sur_tables_preexistantes(db::Session& s, std::ostream& out) {
  // SQLite cannot add a foreign key to an existing table with ALTER TABLE.
  if (s.dialecte() != db::Dialecte::postgresql) return;
  auto tables = db::tables_existantes(s);
  if (!tables.count("prime_rules")) return;
  for (auto [table, colonne] :
       {std::pair{"payroll_periods", "prime_rule_id"}, {"lignes_bulletin_libres", "prime_rule_id"}}) {
    if (!tables.count(table) || !db::colonnes_existantes(s, table).count(colonne)) continue;
    if (db::cle_etrangere_existe(s, table, colonne, "prime_rules")) continue;
    std::string nom = std::string("fk_") + table + "_" + colonne;
    try {
      s.execute(std::string("ALTER TABLE \"") + table + "\" ADD CONSTRAINT " + nom + " FOREIGN KEY (\"" +
                colonne + "\") REFERENCES prime_rules (id)");
      s.commit();
      out << "[migration] contrainte " << nom << " ajoutee sur " << table << "." << colonne
          << " -> prime_rules.id" << std::endl;
    } catch (const std::exception& e) {
      // PostgreSQL refuses further statements in a failed transaction, so without this the second
      // table's constraint would fail as well. A row pointing to a missing rule is enough to make
      // the first one fail.
      s.rollback();
      out << "[migration] AVERTISSEMENT : contrainte " << nom << " non ajoutee (" << e.what()
          << ") - demarrage poursuivi" << std::endl;
    }
  }
}

}  // namespace solvenar
