// What the reference lists of hr read and write: departments, banks,
// mobile-money operators, cost centres, nationalities, the salary grid and its
// custom columns, and which of them employees hold. A write adds its rows and
// its audit row to the session and never commits; a refusal writes nothing.
// The pages (routes_listes_rh) check the typed fields and turn refusals into
// messages.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/audit.h"
#include "core/db.h"
#include "hr/personnel_records.h"

namespace solvenar {

// The trimmed, non-empty values of a text column of the employees.
std::set<std::string> valeurs_employes(db::Session& s, const std::string& colonne);
// The bank names employees hold (trimmed, non-empty) and their normalised
// keys, each employee's name decrypted once.
struct BanquesEmployes {
  std::set<std::string> noms, cles;
};
BanquesEmployes banques_employes(db::Session& s);

// Five digits (interbank code, 01601) or letter, four digits, letter with
// optional single blanks between (central bank approval, D 0045 C); upper case expected.
bool code_banque_valide(const std::string& code);

// Departments some closed payslip refers to through an employee now in them.
std::set<std::string> departements_avec_archive(db::Session& s);

// ---------------------------------------------------------------- lists of names
// Department, mobile-money operator, cost centre, nationality: false when the
// exact name is already in the list.
template <class T>
bool ajouter_nom_liste(db::Session& s, const std::string& nom, const char* action, const char* entite) {
  if (s.query<T>().where("nom = ?", {nom}).count()) return false;
  T x;
  x.nom = nom;
  s.insert(x);
  log_action(s, action, entite, nom);
  return true;
}

// Whether an employee holds the name in the column (names compared trimmed).
bool nom_tenu_par_employe(db::Session& s, const std::string& colonne, const std::string& nom);

struct RenommageDepartement {
  enum Refus { aucun, nom_pris, archive };
  Refus refus = aucun;
  std::string ancien;
};
// The new name on the department and on every employee in it, active or not.
RenommageDepartement renommer_departement(db::Session& s, Department& d, const std::string& nom);

// ---------------------------------------------------------------- banks
// Those with a code first, by code, then by name.
std::vector<Bank> banques_par_code(db::Session& s);
// The bank whose name has the same key (case, accents, hyphens aside), none for a new name.
std::optional<Bank> banque_equivalente(db::Session& s, const std::string& nom);
// False, with `existant` set, when an equivalent bank is already listed.
bool ajouter_banque(db::Session& s, const std::string& nom, std::string& existant);
// `code` upper case, empty to clear it; false when it is not a valid bank code.
bool maj_code_banque(db::Session& s, Bank& b, const std::string& code);
// Whether an employee holds the bank under a name of the same key.
bool banque_tenue_par_employe(db::Session& s, const Bank& b);

// ---------------------------------------------------------------- salary grid
// False when a grade already has the label; takes the next rank.
bool ajouter_categorie(db::Session& s, CategoryGrade& g);
// The key of a new custom column from its label; false when a column already has it.
bool ajouter_colonne_grille(db::Session& s, const std::string& libelle);
// The grades as edited on the page; the label a second grade also has when two
// share one (nothing written), else none.
std::optional<std::string> enregistrer_grille(db::Session& s, std::vector<CategoryGrade>& grades);

}  // namespace solvenar
