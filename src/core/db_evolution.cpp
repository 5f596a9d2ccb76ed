/*
 * Compares the declared tables with what the database catalogue reports and issues the DDL that
 * closes the gap. Both passes skip a table that doesn't exist yet, so creer_tables_manquantes has
 * to run first for new tables to be covered. The column pass reads each table's columns through
 * types_colonnes, then adds, widens or sets storage options; the index pass works from a set of
 * index names. Changes go through ddl(), which commits at once, so a failure part way keeps the
 * earlier changes and a later start resumes from the catalogue.
 */
#include "core/db_evolution.h"

#include <algorithm>
#include <cctype>

#include "core/db_schema.h"

namespace solvenar::db {

namespace {
std::string q(std::string_view n) {
  return "\"" + std::string(n) + "\"";
}

// The lambda takes unsigned char because std::toupper is undefined for a negative char, which
// accented bytes can be.
std::string majuscules(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

void ddl(Session& s, const std::string& sql) {
  s.execute(sql);
  s.commit();
}
}  // namespace

// Keyed by column name; an unknown table gives an empty map.
std::map<std::string, TypeColonne> types_colonnes(Session& s, const std::string& table) {
  std::map<std::string, TypeColonne> r;
  if (s.dialecte() == Dialecte::sqlite) {
    for (auto& l : s.lignes("SELECT name, type FROM pragma_table_info(?)", {table})) {
      std::string type = majuscules(l[1].en_texte());
      TypeColonne t;
      auto p = std::find(type.begin(), type.end(), '(');
      t.nom.assign(type.begin(), p);
      // SQLite returns the type as it was declared, so "VARCHAR(40)" becomes VARCHAR and 40. atoi
      // stops at the first non-digit: "NUMERIC(18, 2)" gives 18.
      if (p != type.end()) t.longueur = std::atoi(&*p + 1);
      r[l[0].en_texte()] = t;
    }
  } else {
    for (auto& l :
         s.lignes("SELECT column_name, data_type, character_maximum_length FROM information_schema.columns "
                  "WHERE table_schema = current_schema() AND table_name = ?",
                  {table})) {
      TypeColonne t;
      t.nom = majuscules(l[1].en_texte());
      // PostgreSQL's long name is folded to the one type_sql writes, which the widening test below
      // compares with.
      if (t.nom == "CHARACTER VARYING") t.nom = "VARCHAR";
      t.longueur = l[2].est_nul() ? 0 : static_cast<int>(l[2].en_entier());
      r[l[0].en_texte()] = t;
    }
  }
  return r;
}

void migrer_colonnes_manquantes(Session& s, const std::vector<const Table*>& tables, std::ostream& out) {
  auto existantes = tables_existantes(s);
  for (const Table* t : ordre_dependances(tables)) {
    if (!existantes.count(t->nom)) continue;
    auto presentes = types_colonnes(s, t->nom);
    for (const auto& c : t->colonnes) {
      auto it = presentes.find(c.nom);
      // The type only: older rows hold NULL, which readers take as the default.
      std::string type = type_sql(c.decl, s.dialecte());
      // SERIAL would also create a sequence and number the existing rows; an added column gets the
      // plain integer type.
      if (type == "SERIAL") type = "INTEGER";
      if (it == presentes.end()) {
        ddl(s, "ALTER TABLE " + q(t->nom) + " ADD COLUMN " + q(c.nom) + " " + type);
        out << "[migration] colonne ajoutee : " << t->nom << "." << c.nom << " (" << type << ")" << std::endl;
        continue;
      }
      // SQLite doesn't enforce a VARCHAR length, so nothing needs widening there. A stored 40
      // against a declared 80 is altered, while a stored 120 is left alone. Length 0 means no
      // limit and is skipped too.
      if (s.dialecte() == Dialecte::postgresql && c.decl.genre == Genre::texte &&
          it->second.nom == "VARCHAR" && it->second.longueur > 0 && it->second.longueur < c.decl.longueur) {
        ddl(s, "ALTER TABLE " + q(t->nom) + " ALTER COLUMN " + q(c.nom) + " TYPE " + type);
        out << "[migration] colonne elargie : " << t->nom << "." << c.nom << " -> " << type << std::endl;
      }
    }
    // Rows written from now on follow the setting; older ones stay as stored.
    for (const std::string& option : options_stockage(*t, s.dialecte())) {
      // reloptions holds "name=value" strings and is null on a table with no options. The whole
      // string is compared, so fillfactor=90 stored against fillfactor=80 declared counts 0 and is
      // set again.
      auto n = s.scalaire(
          "SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
          "WHERE n.nspname = current_schema() AND c.relname = ? AND ? = ANY(COALESCE(c.reloptions, '{}'))",
          {t->nom, option});
      if (n && n->en_entier() == 0) {
        ddl(s, "ALTER TABLE " + q(t->nom) + " SET (" + option + ")");
        out << "[migration] stockage : " << t->nom << " (" << option << ")" << std::endl;
      }
    }
  }
}

void creer_index_manquants(Session& s, const std::vector<const Table*>& tables, std::ostream& out) {
  auto existantes = tables_existantes(s);
  auto index = index_existants(s);
  for (const Table* t : ordre_dependances(tables)) {
    if (!existantes.count(t->nom)) continue;
    for (const auto& i : t->index()) {
      // An index is matched by name alone: changing its columns under the same name doesn't
      // rebuild it.
      if (index.count(i.nom)) continue;
      ddl(s, ddl_index(*t, i));
      index.insert(i.nom);
      std::string cols;
      for (auto& c : i.colonnes) cols += (cols.empty() ? "" : ", ") + c;
      out << "[migration] index cree : " << i.nom << " sur " << t->nom << " (" << cols << ")" << std::endl;
    }
  }
}

bool cle_etrangere_existe(Session& s, const std::string& table, const std::string& colonne,
                          const std::string& cible) {
  auto n = s.scalaire(
      "SELECT COUNT(*) FROM information_schema.table_constraints tc "
      "JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name "
      "AND tc.table_schema = kcu.table_schema "
      "JOIN information_schema.constraint_column_usage ccu ON tc.constraint_name = ccu.constraint_name "
      "AND tc.table_schema = ccu.table_schema "
      "WHERE tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = current_schema() AND tc.table_name = ? "
      "AND kcu.column_name = ? AND ccu.table_name = ?",
      {table, colonne, cible});
  // The joins can return several rows for one key, hence a test for more than zero.
  return n && n->en_entier() > 0;
}

}  // namespace solvenar::db
