/*
 * Finds the records that prevent an employee's deletion, then carries the deletion out.
 * blocages_suppression checks the listed tables first, then searches the table registry for other
 * foreign keys to employees. supprimer_employe does not repeat that check, so callers must run it
 * first and go on only if it returns nothing. It does not commit or touch the stored files either:
 * it returns their names to the caller.
 */
#include "hr/employes_suppression.h"

#include <set>

#include "accounts/comptes_records.h"
#include "core/db.h"
#include "core/i18n.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {
// One kind of record: a table, the columns in it that may name the employee, and the text shown if
// any of them does.
struct Blocage {
  const char* table;
  std::vector<const char*> colonnes;
  const char* texte;
};

// The kinds the page names, in its order; the first ones are the history a pay
// or leave record keeps, the last ones other areas' records about the person.
const std::vector<Blocage>& BLOCAGES() {
  // The texts are kept untranslated and go through t() at each use, so the list can be built once.
  static const std::vector<Blocage> b = {
      {"payroll_lines", {"employee_id"}, "des lignes de bulletin de paie"},
      {"loans", {"employee_id"}, "un prêt/avance"},
      {"timesheets", {"employee_id"}, "des timesheets"},
      {"employee_suspensions", {"employee_id"}, "un historique de suspension"},
      {"employees", {"superviseur_id"}, "des employés dont il/elle est le superviseur"},
      {"leave_requests", {"employee_id"}, "des demandes de congé"},
      {"leave_accruals", {"employee_id"}, "un historique de solde de congé"},
      {"leave_delegations",
       {"superviseur_id", "delegue_id"},
       "une délégation de congés (superviseur ou délégué)"},
      {"mission_orders", {"employee_id"}, "des ordres de mission"},
      {"employee_performance_reviews", {"employee_id"}, "des évaluations de performance"},
      {"employee_trainings", {"employee_id"}, "un historique de formation"},
      {"employee_provisions_mensuelles", {"employee_id"}, "des provisions mensuelles"},
      {"training_requests", {"employee_id"}, "des demandes de formation"},
  };
  return b;
}

// Rows that go with the employee, or that the deletion unlinks itself.
const std::set<std::pair<std::string, std::string>>& EMPORTES() {
  // These pairs are never reported as blocking. Add one only if the deletion also removes or
  // unlinks its rows, otherwise they would be left pointing to a deleted employee.
  static const std::set<std::pair<std::string, std::string>> e = {
      {"employee_documents", "employee_id"},
      {"employee_dependent_children", "employee_id"},
      {"lignes_bulletin_recurrentes", "employee_id"},
      {"leave_balances", "employee_id"},
      {"periodes_emploi", "employee_id"},
      {"users", "employee_id"}};
  return e;
}

// Table and column names cannot be bound as parameters, so they are quoted into the text; they
// come from the lists above and the registry. Only the id is bound.
bool existe(db::Session& s, const std::string& table, const std::string& colonne, std::int64_t id) {
  auto n = s.scalaire("SELECT COUNT(*) FROM \"" + table + "\" WHERE \"" + colonne + "\" = ?", {id});
  return n && n->en_entier() > 0;
}
}  // namespace

std::vector<std::string> blocages_suppression(db::Session& s, std::int64_t employee_id) {
  std::vector<std::string> r;
  // A copy that grows as columns are checked, so that the registry search skips what has already
  // been handled.
  std::set<std::pair<std::string, std::string>> vus = EMPORTES();
  for (auto& b : BLOCAGES()) {
    bool bloque = false;
    for (auto* c : b.colonnes) {
      // Marked before the test and even once the kind is known to block; otherwise a second
      // column, such as delegue_id, would be reported again below under the general text.
      vus.emplace(b.table, c);
      bloque = bloque || existe(s, b.table, c, employee_id);
    }
    if (bloque) r.push_back(t(b.texte));
  }
  // Any other table naming employees: never leave a record pointing to nobody.
  for (const db::Table* table : db::registre()) {
    for (auto& c : table->colonnes) {
      // A null fk_ means the column is no foreign key and must be ruled out before the string is
      // built.
      if (!c.decl.fk_ || std::string(c.decl.fk_) != "employees" || vus.count({table->nom, c.nom})) continue;
      vus.emplace(table->nom, c.nom);
      if (existe(s, table->nom, c.nom, employee_id))
        r.push_back(remplir(t("des enregistrements liés (table {table})"), {{"table", table->nom}}));
    }
  }
  return r;
}

SuppressionEmploye supprimer_employe(db::Session& s, const Employee& e) {
  SuppressionEmploye r;
  // The stored name is noted before the row is removed, since nothing else would lead to the file
  // afterwards.
  for (auto& d : s.enfants<EmployeeDocument>("employee_id", e.id)) {
    r.fichiers.emplace_back("employe_documents", d.chemin_stockage);
    s.remove(d);
  }
  if (e.photo_filename && !e.photo_filename->empty())
    r.fichiers.emplace_back("employe_photos", *e.photo_filename);
  s.execute("DELETE FROM employee_dependent_children WHERE employee_id = ?", {e.id});
  s.execute("DELETE FROM lignes_bulletin_recurrentes WHERE employee_id = ?", {e.id});
  s.execute("DELETE FROM leave_balances WHERE employee_id = ?", {e.id});
  // The account is kept without its employee, so the link must be cut before the employee's row
  // goes.
  if (auto u = s.query<User>().where("employee_id = ?", {e.id}).first()) {
    u->employee_id.reset();
    u->actif = false;
    u->renouveler_jeton_session();  // its open sessions end
    s.update(*u);
    r.compte_desactive = u->username;
  }
  // Last, once the rows handled above no longer refer to the employee.
  s.remove(e);
  return r;
}

}  // namespace solvenar
