// Table definitions turned into DDL for each database, and what exists already.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar::db {

std::string type_sql(const Declaration& s, Dialecte d);
// " DEFAULT ..." of a column created with its table (the database's side of the
// declared default, for rows inserted by plain SQL); empty when none applies.
std::string clause_defaut(const Declaration& s, Dialecte d);
// CREATE TABLE with its columns, key, unique columns, named constraints and,
// unless left out, its foreign keys.
std::string ddl_table(const Table& t, Dialecte d, const std::set<std::string>& fk_differees = {});
std::string ddl_index(const Table& t, const IndexDeclare& i);

// The table's storage parameters on PostgreSQL, each "name=value"; none on
// SQLite. PostgreSQL moves the values of a row over 2 kB out of line, each one
// then read and written as a row of its own: a table whose rows carry dozens of
// encrypted values (each a token of a hundred bytes) keeps them in the row up to
// a page ("toast_tuple_target=8160"). A declared page fill gives "fillfactor=n".
std::vector<std::string> options_stockage(const Table& t, Dialecte d);

// Tables in an order where every referenced table comes first (cycles broken).
std::vector<const Table*> ordre_dependances(const std::vector<const Table*>& tables);

std::set<std::string> tables_existantes(Session& s);
std::set<std::string> colonnes_existantes(Session& s, const std::string& table);
std::set<std::string> index_existants(Session& s);

// Creates the missing tables (each in its own committed transaction) and their
// indexes; returns the names created.
std::vector<std::string> creer_tables_manquantes(Session& s, const std::vector<const Table*>& tables);

}  // namespace solvenar::db
