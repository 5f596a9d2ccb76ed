/*
 * Turns table declarations into SQL for SQLite or PostgreSQL, and reads the catalogue to learn
 * what is already there. creer_tables_manquantes ties the pieces together: it sorts the tables by
 * reference, builds each missing one with ddl_table and ddl_index, and commits it before the next.
 * On PostgreSQL, keys caught in a cycle are left out of CREATE TABLE and added by ALTER TABLE at
 * the end. The column types and storage options come from the same functions the migration uses,
 * so a new table and a migrated one agree.
 */
#include "core/db_schema.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace solvenar::db {

namespace {
std::string q(std::string_view n) {
  return "\"" + std::string(n) + "\"";
}
}  // namespace

// Maps a declared kind to its column type. The migration also calls this for added and widened
// columns, so a change here reaches existing databases as well.
std::string type_sql(const Declaration& s, Dialecte d) {
  bool pg = d == Dialecte::postgresql;
  switch (s.genre) {
    case Genre::entier:
      // On SQLite the key must be spelled exactly INTEGER: with PRIMARY KEY, that makes it the
      // rowid, which SQLite numbers by itself.
      return (pg && s.pk_) ? "SERIAL" : "INTEGER";
    case Genre::texte:
      return "VARCHAR(" + std::to_string(s.longueur) + ")";
    case Genre::texte_long:
      return "TEXT";
    case Genre::flottant:
      return "FLOAT";
    case Genre::booleen:
      return "BOOLEAN";
    case Genre::date:
      return "DATE";
    case Genre::horodatage:
      return pg ? "TIMESTAMP WITHOUT TIME ZONE" : "DATETIME";
    // SQLite would give a column typed JSON numeric affinity: keep it text.
    case Genre::json:
      return pg ? "JSON" : "TEXT";
    case Genre::chiffre:
      return "TEXT";
    case Genre::montant:
      // SQLite has no exact decimal type and would keep a NUMERIC value as a float; as text, an
      // amount keeps its digits.
      return pg ? "NUMERIC(18, 2)" : "VARCHAR(40)";
  }
  return "TEXT";
}

std::string clause_defaut(const Declaration& s, Dialecte d) {
  bool pg = d == Dialecte::postgresql;
  const Defaut& v = s.defaut_;
  // An encrypted value is a token the database cannot make.
  if (s.pk_ || s.genre == Genre::chiffre) return "";
  // A boolean column may be declared with 0 or 1. PostgreSQL refuses an integer default on a
  // BOOLEAN, so it is handled as a boolean: 1 becomes true there and stays 1 on SQLite.
  Defaut::Type type = s.genre == Genre::booleen && v.type == Defaut::entier ? Defaut::booleen : v.type;
  switch (type) {
    case Defaut::aucun:
      return "";
    case Defaut::entier:
      return " DEFAULT " + std::to_string(v.i);
    case Defaut::reel:
      // repr_float writes the shortest digits that read back as the same double, so 0.1 stays 0.1.
      return " DEFAULT " + repr_float(v.d);
    case Defaut::booleen:
      return std::string(" DEFAULT ") + (pg ? (v.i ? "true" : "false") : (v.i ? "1" : "0"));
    case Defaut::texte: {
      std::string t = "'";
      // A quote inside the text is doubled, as SQL requires: l'an becomes 'l''an'.
      for (const char* c = v.s; *c; ++c) t += *c == '\'' ? std::string("''") : std::string(1, *c);
      return " DEFAULT " + t + "'";
    }
    case Defaut::maintenant:
      // Both sides give UTC: now() is converted explicitly, and SQLite's CURRENT_TIMESTAMP is
      // already UTC.
      return pg ? " DEFAULT (now() AT TIME ZONE 'utc')" : " DEFAULT CURRENT_TIMESTAMP";
    case Defaut::aujourdhui:
      // SQLite's CURRENT_DATE is the UTC day, so the local day needs date() with 'localtime'. An
      // expression used as a default must stand in parentheses there.
      return pg ? " DEFAULT CURRENT_DATE" : " DEFAULT (date('now', 'localtime'))";
  }
  return "";
}

// Columns come first, then the table-level clauses, all gathered in one list so that the commas
// can be placed in a single pass. Names in fk_differees are columns whose foreign key the caller
// adds later.
std::string ddl_table(const Table& t, Dialecte d, const std::set<std::string>& fk_differees) {
  std::vector<std::string> lignes;
  for (auto& c : t.colonnes) {
    std::string l = q(c.nom) + " " + type_sql(c.decl, d);
    if (c.decl.non_nul_ || c.decl.pk_) l += " NOT NULL";
    l += clause_defaut(c.decl, d);
    lignes.push_back(l);
  }
  lignes.push_back("PRIMARY KEY (" + q(t.colonne_pk().nom) + ")");
  // The primary key is already unique, and a column that also asks for an index gets no UNIQUE
  // clause here.
  for (auto& c : t.colonnes)
    if (c.decl.unique_ && !c.decl.index_ && !c.decl.pk_) lignes.push_back("UNIQUE (" + q(c.nom) + ")");
  for (auto& k : t.contraintes) {
    if (k.type == Contrainte::unique) {
      std::string cols;
      for (auto& c : k.colonnes) cols += (cols.empty() ? "" : ", ") + q(c);
      lignes.push_back("CONSTRAINT " + k.nom + " UNIQUE (" + cols + ")");
    } else {
      lignes.push_back("CONSTRAINT " + k.nom + " CHECK (" + k.expression + ")");
    }
  }
  // A key is written when it points to the table itself or to a declared table; a reference to an
  // unknown name is dropped. The target column is "id" in each case.
  for (auto& c : t.colonnes)
    if (c.decl.fk_ && !fk_differees.count(c.nom) && (c.decl.fk_ == t.nom || table_par_nom(c.decl.fk_)))
      lignes.push_back("FOREIGN KEY(" + q(c.nom) + ") REFERENCES " + q(c.decl.fk_) + " (\"id\")");
  std::string r = "CREATE TABLE " + q(t.nom) + " (\n";
  for (std::size_t i = 0; i < lignes.size(); ++i)
    r += "\t" + lignes[i] + (i + 1 < lignes.size() ? ",\n" : "\n");
  std::string options;
  // SQLite gets no options, so the WITH clause, which it would not parse, is left out.
  for (auto& o : options_stockage(t, d)) options += (options.empty() ? "" : ", ") + o;
  return r + ")" + (options.empty() ? "" : " WITH (" + options + ")");
}

// Each string must match the form PostgreSQL stores, without spaces, because the migration
// compares it whole; another spelling would repeat the ALTER TABLE at each start.
std::vector<std::string> options_stockage(const Table& t, Dialecte d) {
  constexpr std::size_t COLONNES_CHIFFREES_LARGES = 24;
  std::vector<std::string> r;
  if (d != Dialecte::postgresql) return r;
  const auto n = std::count_if(t.colonnes.begin(), t.colonnes.end(),
                               [](const Colonne& c) { return c.decl.genre == Genre::chiffre; });
  if (static_cast<std::size_t>(n) >= COLONNES_CHIFFREES_LARGES) r.push_back("toast_tuple_target=8160");
  // 100 is PostgreSQL's own default for tables, so it isn't written.
  if (t.remplissage_pg < 100) r.push_back("fillfactor=" + std::to_string(t.remplissage_pg));
  return r;
}

std::string ddl_index(const Table& t, const IndexDeclare& i) {
  std::string cols;
  for (auto& c : i.colonnes) cols += (cols.empty() ? "" : ", ") + q(c);
  return std::string("CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX " + q(i.nom) + " ON " + q(t.nom) +
         " (" + cols + ")";
}

// Depth-first walk that appends a table after the ones it references: if A refers to B, visiting A
// appends B, then A. References to itself or to tables outside the list are ignored, and a name
// given twice is kept once.
std::vector<const Table*> ordre_dependances(const std::vector<const Table*>& tables) {
  std::map<std::string, const Table*> par_nom;
  for (auto* t : tables) par_nom[t->nom] = t;
  std::vector<const Table*> ordre;
  std::map<std::string, int> etat;  // 0 unseen, 1 in progress, 2 done
  std::function<void(const Table*)> visiter = [&](const Table* t) {
    // The reference stays valid while the recursion inserts other names, because std::map doesn't
    // move its elements.
    int& e = etat[t->nom];
    if (e) return;  // done, or a cycle: the caller defers that key
    e = 1;
    for (auto& c : t->colonnes)
      if (c.decl.fk_ && c.decl.fk_ != t->nom)
        if (auto it = par_nom.find(c.decl.fk_); it != par_nom.end()) visiter(it->second);
    e = 2;
    ordre.push_back(t);
  };
  for (auto* t : tables) visiter(t);
  return ordre;
}

// current_schema() is where an unqualified CREATE TABLE puts its table, so the reading matches
// what the DDL here touches.
std::set<std::string> tables_existantes(Session& s) {
  std::set<std::string> r;
  auto lignes =
      s.dialecte() == Dialecte::sqlite
          ? s.lignes("SELECT name FROM sqlite_master WHERE type = 'table'")
          : s.lignes(
                "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()");
  for (auto& l : lignes) r.insert(l[0].en_texte());
  return r;
}

std::set<std::string> colonnes_existantes(Session& s, const std::string& table) {
  std::set<std::string> r;
  if (s.dialecte() == Dialecte::sqlite) {
    for (auto& l : s.lignes("SELECT name FROM pragma_table_info(?)", {table})) r.insert(l[0].en_texte());
  } else {
    for (auto& l :
         s.lignes("SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                  "AND table_name = ?",
                  {table}))
      r.insert(l[0].en_texte());
  }
  return r;
}

std::set<std::string> index_existants(Session& s) {
  std::set<std::string> r;
  auto lignes = s.dialecte() == Dialecte::sqlite
                    ? s.lignes("SELECT name FROM sqlite_master WHERE type = 'index'")
                    : s.lignes("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()");
  for (auto& l : lignes) r.insert(l[0].en_texte());
  return r;
}

std::vector<std::string> creer_tables_manquantes(Session& s, const std::vector<const Table*>& tables) {
  std::vector<std::string> creees;
  auto existantes = tables_existantes(s);
  // Starts with the tables already there and grows as each is created; a reference to a name not
  // yet in it can't go into CREATE TABLE.
  std::set<std::string> pretes = existantes;
  std::vector<std::pair<const Table*, std::string>> fk_a_ajouter;
  for (const Table* t : ordre_dependances(tables)) {
    if (existantes.count(t->nom)) continue;
    // PostgreSQL checks a reference at creation: a key to a table created later
    // (a cycle) is added once every table exists.
    std::set<std::string> differees;
    // SQLite accepts a reference to a table that doesn't exist yet, so its keys stay inline. That
    // matters because it can't add a foreign key to an existing table.
    if (s.dialecte() == Dialecte::postgresql)
      for (auto& c : t->colonnes)
        if (c.decl.fk_ && c.decl.fk_ != t->nom && !pretes.count(c.decl.fk_) && table_par_nom(c.decl.fk_)) {
          differees.insert(c.nom);
          fk_a_ajouter.emplace_back(t, c.nom);
        }
    s.execute(ddl_table(*t, s.dialecte(), differees));
    for (auto& i : t->index()) s.execute(ddl_index(*t, i));
    // One commit covers the table and its indexes, so a table isn't committed ahead of them. A
    // later run skips existing tables here.
    s.commit();
    pretes.insert(t->nom);
    creees.push_back(t->nom);
  }
  // For A and B referring to each other, the first one created had its key left out; both exist by
  // now. The target of a deferred key has to be in `tables` or already in the database.
  for (auto& [t, col] : fk_a_ajouter) {
    s.execute("ALTER TABLE " + q(t->nom) + " ADD FOREIGN KEY(" + q(col) + ") REFERENCES " +
              q(t->colonne(col)->decl.fk_) + " (\"id\")");
    s.commit();
  }
  return creees;
}

}  // namespace solvenar::db
