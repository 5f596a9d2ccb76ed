// Bringing an existing database up to the declared tables at every start: added
// columns, widened text columns, missing indexes. Each change is one DDL in a
// transaction of its own and prints one "[migration] " line.
#pragma once
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/db.h"

namespace solvenar::db {

struct TypeColonne {
  std::string nom;      // as the database reports it, upper case ("VARCHAR", "NUMERIC" ...)
  int longueur = 0;     // declared text length, 0 when none
};
std::map<std::string, TypeColonne> types_colonnes(Session& s, const std::string& table);

// Every declared column missing from an existing table is added with its type
// only; on PostgreSQL a shorter VARCHAR is widened (never narrowed).
void migrer_colonnes_manquantes(Session& s, const std::vector<const Table*>& tables, std::ostream& out);
// Every declared index missing from an existing table is created.
void creer_index_manquants(Session& s, const std::vector<const Table*>& tables, std::ostream& out);
// Whether a foreign key of `table` on `colonne` references `cible` (PostgreSQL).
bool cle_etrangere_existe(Session& s, const std::string& table, const std::string& colonne, const std::string& cible);

}  // namespace solvenar::db
