/*
 * Queries and edits departments, banks, grades and grid columns through the session handed in,
 * looking at employee rows to see which names are in use. Employees hold their department and bank
 * as text rather than as an id, so a department's new name has to be carried into their rows, and
 * a bank is matched through a normalised key. The write functions share one order: checks first,
 * then row changes, then log_action, so an early return comes before any write.
 */
#include "hr/listes_rh.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/chiffrement.h"
#include "core/commun/texte.h"
#include "core/formulaire.h"
#include "core/listes_reference.h"
#include "hr/banques.h"

namespace solvenar {

namespace {
// The status of a closed pay period: its payslips are archives.
constexpr const char* STATUT_PERIODE_CLOTUREE = "cloture";
}  // namespace

// `colonne` becomes part of the SQL text as a quoted identifier, because a placeholder can only
// stand for a value; it must name a column of employees.
std::set<std::string> valeurs_employes(db::Session& s, const std::string& colonne) {
  std::set<std::string> r;
  for (auto& l :
       s.lignes("SELECT DISTINCT \"" + colonne + "\" FROM employees WHERE \"" + colonne + "\" IS NOT NULL")) {
    // DISTINCT compares the stored text, so "Paie" and " Paie" arrive as two rows; trimming makes
    // them one entry of the set.
    std::string v = rogner(l[0].en_texte());
    if (!v.empty()) r.insert(v);
  }
  return r;
}

// nom_banque is stored encrypted, so SQL cannot compare the names: they are decrypted and
// normalised here.
BanquesEmployes banques_employes(db::Session& s) {
  BanquesEmployes r;
  std::string clair;
  for (auto& l : s.lignes("SELECT nom_banque FROM employees WHERE nom_banque IS NOT NULL")) {
    // A value that does not decrypt adds neither a name nor a key, and the loop goes on with the
    // next employee.
    if (!chiffrement::dechiffrer(l[0].en_texte(), clair)) continue;
    std::string nom = rogner(clair);
    if (nom.empty()) continue;
    r.noms.insert(nom);
    r.cles.insert(_normaliser_nom_banque(nom));
  }
  return r;
}

bool code_banque_valide(const std::string& code) {
  static const std::regex motif(R"(^([0-9]{5}|[A-Z]\s?[0-9]{4}\s?[A-Z])$)");
  return std::regex_match(code, motif);
}

std::set<std::string> departements_avec_archive(db::Session& s) {
  std::set<std::string> r;
  for (auto& l : s.lignes("SELECT DISTINCT e.departement FROM payroll_lines pl "
                          "JOIN payroll_periods pp ON pp.id = pl.period_id "
                          "JOIN employees e ON e.id = pl.employee_id "
                          "WHERE pp.statut = ? AND e.departement IS NOT NULL",
                          {STATUT_PERIODE_CLOTUREE}))
    r.insert(l[0].en_texte());
  return r;
}

// Only `nom` is trimmed here, the set being trimmed already. Case and accents still count, and a
// blank name is never found.
bool nom_tenu_par_employe(db::Session& s, const std::string& colonne, const std::string& nom) {
  return valeurs_employes(s, colonne).count(rogner(nom)) > 0;
}

RenommageDepartement renommer_departement(db::Session& s, Department& d, const std::string& nom) {
  RenommageDepartement r;
  // The id test leaves the department's own row out, so keeping the same name is not refused as
  // taken.
  if (s.query<Department>().where("nom = ? AND id <> ?", {nom, d.id}).count()) {
    r.refus = RenommageDepartement::nom_pris;
    return r;
  }
  // Tested with the old name, still in `d`: closed payslips reach their department through the
  // employee, so a rename would change what those archives show.
  if (departements_avec_archive(s).count(d.nom)) {
    r.refus = RenommageDepartement::archive;
    return r;
  }
  // Kept before it is overwritten: the employee update and the audit text both need the old name.
  r.ancien = d.nom;
  d.nom = nom;
  s.update(d);
  // Every employee, active or not, in one statement.
  s.execute("UPDATE employees SET departement = ? WHERE departement = ?", {nom, r.ancien});
  log_action(s, "renommage_departement", "department", r.ancien + " -> " + nom);
  return r;
}

// ---------------------------------------------------------------- banks

std::vector<Bank> banques_par_code(db::Session& s) {
  auto banques = s.query<Bank>().all();
  std::stable_sort(banques.begin(), banques.end(), [](const Bank& a, const Bank& b) {
    // A null code and a blank one both become "", so such banks sort together by name.
    std::string ca = rogner(a.code.value_or("")), cb = rogner(b.code.value_or(""));
    // True when just one of the two has a code; that one goes first.
    if (ca.empty() != cb.empty()) return !ca.empty();
    if (!ca.empty() && ca != cb) return ca < cb;
    return a.nom < b.nom;
  });
  return banques;
}

std::optional<Bank> banque_equivalente(db::Session& s, const std::string& nom) {
  std::string cle = _normaliser_nom_banque(nom);
  for (auto& b : s.query<Bank>().all())
    if (_normaliser_nom_banque(b.nom) == cle) return b;
  return std::nullopt;
}

bool ajouter_banque(db::Session& s, const std::string& nom, std::string& existant) {
  if (auto b = banque_equivalente(s, nom)) {
    existant = b->nom;
    return false;
  }
  Bank b;
  b.nom = nom;
  s.insert(b);
  log_action(s, "creation_banque", "bank", nom);
  return true;
}

// `b` changes only once the code has passed, so a refusal leaves the caller's object as it was. An
// empty code is stored as null.
bool maj_code_banque(db::Session& s, Bank& b, const std::string& code) {
  if (!code.empty() && !code_banque_valide(code)) return false;
  b.code = code.empty() ? std::nullopt : std::optional<std::string>(code);
  s.update(b);
  log_action(s, "modification_banque", "bank", b.nom,
             "code=" + (code.empty() ? std::string("(vide)") : code));
  return true;
}

bool banque_tenue_par_employe(db::Session& s, const Bank& b) {
  // Names as employees typed them may differ in case, accents or spaces.
  return banques_employes(s).cles.count(_normaliser_nom_banque(b.nom)) > 0;
}

// ---------------------------------------------------------------- salary grid

bool ajouter_categorie(db::Session& s, CategoryGrade& g) {
  if (s.query<CategoryGrade>().where("libelle = ?", {g.libelle}).count()) return false;
  // Rank and extra columns are set here whatever `g` held; "{}" is an empty JSON object.
  g.ordre = listes::ordre_suivant(s, "category_grades");
  g.colonnes_supplementaires = "{}";
  s.insert(g);
  log_action(s, "creation_categorie", "category_grade", g.libelle);
  return true;
}

bool ajouter_colonne_grille(db::Session& s, const std::string& libelle) {
  std::string cle = cle_de_libelle(libelle);
  // A label that yields no key falls back to "colonne"; a second such label is then refused, the
  // key being taken.
  if (cle.empty()) cle = "colonne";
  // Cut before the duplicate test, so that the test sees the key as it will be stored: two long
  // labels alike up to the limit count as the same column.
  cle = tronquer_caracteres(cle, *longueur_colonne<GradeCustomColumn>("cle"));
  if (s.query<GradeCustomColumn>().where("cle = ?", {cle}).count()) return false;
  GradeCustomColumn c;
  c.cle = cle;
  c.libelle = libelle;
  c.ordre = listes::ordre_suivant(s, "grade_custom_columns");
  s.insert(c);
  log_action(s, "creation_colonne_grille", "grade_custom_column", libelle);
  return true;
}

std::optional<std::string> enregistrer_grille(db::Session& s, std::vector<CategoryGrade>& grades) {
  std::set<std::string> vus;
  for (auto& g : grades)
    if (!vus.insert(g.libelle).second) return g.libelle;
  // Labels may be exchanged between grades: free them all before writing, so
  // that no row trips the unique label while the others still hold theirs.
  for (auto& g : grades)
    s.execute("UPDATE category_grades SET libelle = ? WHERE id = ?", {"~" + std::to_string(g.id), g.id});
  // If grades 1 "A" and 2 "B" swap labels, the rows hold "~1" and "~2" by now, so writing "B" to
  // grade 1 meets no other "B". The id keeps the temporary labels distinct.
  for (auto& g : grades) s.update(g);
  log_action(s, "maj_grille_salaire", "category_grade", "toutes les catégories",
             std::to_string(grades.size()) + " catégorie(s) enregistrée(s)");
  return std::nullopt;
}

}  // namespace solvenar
