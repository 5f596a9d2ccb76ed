/*
 * Reads employee rows with a single query, then filters, sorts, counts and ranks them in memory
 * without going back to the database. charger_lignes_employes supplies the rows that the other
 * functions take. filtrer_employes and contrats return pointers into the vector they receive, so
 * that vector must outlive their results and must not be resized while they are in use. The query
 * sets no order, so the functions that return a list sort it themselves.
 */
#include "hr/employes_liste.h"

#include <algorithm>
#include <set>

#include "accounts/comptes.h"
#include "core/db.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {
// The columns' declarations, found once for the thousands of rows read.
const db::Declaration& decl(const char* colonne) {
  // The result is dereferenced unchecked, so the name must be that of a column declared in
  // Employee's table.
  return Employee::table().colonne(colonne)->decl;
}
// Converts one cell by the column's own declaration, so that a value is read here under the same
// rules as that column's declaration sets.
template <class T>
void lire(T& v, const db::Cellule& c, const db::Declaration& d) {
  db::Conv<T>::depuis(v, c, d);
}
// The contract type without its default, so that a missing one stays missing.
void lire(std::optional<std::string>& v, const db::Cellule& c) {
  // Built on the first call and reused for the rows that follow.
  static const db::Declaration d = db::texte(10);
  db::Conv<std::optional<std::string>>::depuis(v, c, d);
}

bool chiffres(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A matricule of digits as a number that compares by value, whatever its length.
std::string cle_numerique(const std::string& s) {
  // Leading zeros go first, then the rest is padded to 20 characters so that text order equals
  // number order: "007" and "7" both become nineteen zeros and a 7, and "10" sorts after "9". A
  // matricule of zeros alone keeps a single "0". The min keeps the subtraction from wrapping round
  // when there are more than 20 digits.
  auto d = s.find_first_not_of('0');
  std::string sans = d == std::string::npos ? "0" : s.substr(d);
  return std::string(20 - std::min<std::size_t>(sans.size(), 20), '0') + sans;
}
}  // namespace

std::vector<LigneEmploye> charger_lignes_employes(db::Session& s, bool actifs_seulement) {
  // Cells are read by position below, so this column list, the names in colonnes and the indexes
  // of l and d must change together.
  std::string sql =
      "SELECT id, matricule, prenom_nom, fonction, departement, categorie, echelon, "
      "CAST(date_embauche AS TEXT), CAST(date_fin_contrat AS TEXT), "
      "actif, suspendu, motif_suspension, suspension_protegee, type_contrat, superviseur_id, "
      "premier_responsable_organisation FROM employees";
  std::vector<db::Param> p;
  if (actifs_seulement) {
    sql += " WHERE actif = ?";
    p.push_back(true);
  }
  // The empty name holds the place of type_contrat, which is read without the table's declaration;
  // its entry in d is a null pointer that must not be dereferenced.
  static const char* const colonnes[] = {"id",
                                         "matricule",
                                         "prenom_nom",
                                         "fonction",
                                         "departement",
                                         "categorie",
                                         "echelon",
                                         "date_embauche",
                                         "date_fin_contrat",
                                         "actif",
                                         "suspendu",
                                         "motif_suspension",
                                         "suspension_protegee",
                                         "",
                                         "superviseur_id",
                                         "premier_responsable_organisation"};
  std::vector<const db::Declaration*> d;
  for (const char* c : colonnes) d.push_back(*c ? &decl(c) : nullptr);
  std::vector<LigneEmploye> r;
  // The dates come as the text they are stored as, not as dates written back as text.
  for (auto& l : s.lignes(sql, p)) {
    LigneEmploye e;
    lire(e.id, l[0], *d[0]);
    lire(e.matricule, l[1], *d[1]);
    lire(e.prenom_nom, l[2], *d[2]);
    lire(e.fonction, l[3], *d[3]);
    lire(e.departement, l[4], *d[4]);
    lire(e.categorie, l[5], *d[5]);
    lire(e.echelon, l[6], *d[6]);
    lire(e.date_embauche, l[7], *d[7]);
    lire(e.date_fin_contrat, l[8], *d[8]);
    lire(e.actif, l[9], *d[9]);
    lire(e.suspendu, l[10], *d[10]);
    lire(e.motif_suspension, l[11], *d[11]);
    lire(e.suspension_protegee, l[12], *d[12]);
    lire(e.type_contrat, l[13]);
    lire(e.superviseur_id, l[14], *d[14]);
    lire(e.premier_responsable_organisation, l[15], *d[15]);
    r.push_back(std::move(e));
  }
  return r;
}

// Gives for one pair the order that filtrer_employes gives a whole list: "9", "10", "A1". Two
// spellings of the same number, such as "7" and "007", come before neither one another, which
// keeps this a valid ordering for a sort.
bool matricule_avant(const std::string& a, const std::string& b) {
  bool na = chiffres(a), nb = chiffres(b);
  if (na != nb) return na;
  if (na) return cle_numerique(a) < cle_numerique(b);
  return a < b;
}

std::vector<const LigneEmploye*> filtrer_employes(const std::vector<LigneEmploye>& lignes,
                                                  const FiltresEmployes& f) {
  // The search text goes through the same normalisation as the names and matricules, otherwise the
  // two could not match. If nothing is left of it after that, the search keeps every row.
  std::string q = f.q.empty() ? "" : _normaliser_login(f.q);
  std::vector<const LigneEmploye*> r;
  for (auto& e : lignes) {
    if (!f.q.empty() && !q.empty() && _normaliser_login(e.prenom_nom).find(q) == std::string::npos &&
        _normaliser_login(e.matricule).find(q) == std::string::npos)
      continue;
    if (!f.departement.empty() && e.departement.value_or("") != f.departement) continue;
    if (!f.categorie.empty() && e.categorie.value_or("") != f.categorie) continue;
    // A missing or empty contract type counts as "CDI" here, so that filter also finds the rows
    // without a type.
    if (!f.type_contrat.empty() &&
        (e.type_contrat && !e.type_contrat->empty() ? *e.type_contrat : "CDI") != f.type_contrat)
      continue;
    // Any other status text, the empty one included, filters nothing.
    if (f.statut == "actif" && !(e.actif && !e.suspendu)) continue;
    if (f.statut == "suspendu" && !(e.actif && e.suspendu)) continue;
    if (f.statut == "inactif" && e.actif) continue;
    r.push_back(&e);
  }
  // Each matricule's key made once: digits first by value, then the others as written.
  std::vector<std::pair<std::pair<bool, std::string>, const LigneEmploye*>> cles;
  cles.reserve(r.size());
  for (auto* e : r) {
    // The flag is negated because false sorts before true, which puts the matricules made of
    // digits first. An empty matricule is not numeric and goes with the others.
    const bool numerique = chiffres(e->matricule);
    cles.push_back({{!numerique, numerique ? cle_numerique(e->matricule) : e->matricule}, e});
  }
  // Stable, so rows with equal keys keep the order they had in lignes.
  std::stable_sort(cles.begin(), cles.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < cles.size(); ++i) r[i] = cles[i].second;
  return r;
}

int nb_actifs(const std::vector<LigneEmploye>& lignes) {
  return static_cast<int>(
      std::count_if(lignes.begin(), lignes.end(), [](auto& e) { return e.actif && !e.suspendu; }));
}

int nb_sans_superviseur(const std::vector<LigneEmploye>& lignes) {
  return static_cast<int>(std::count_if(lignes.begin(), lignes.end(), [](auto& e) {
    return e.actif && !e.suspendu && !e.superviseur_id && !e.premier_responsable_organisation;
  }));
}

std::map<std::int64_t, int> _rangs_anciennete(const std::vector<LigneEmploye>& lignes) {
  std::vector<const LigneEmploye*> ordre;
  for (auto& e : lignes) ordre.push_back(&e);
  // The id settles equal hire dates, so that the positions do not depend on the order of the rows.
  std::sort(ordre.begin(), ordre.end(), [](auto* a, auto* b) {
    return std::pair{a->date_embauche, a->id} < std::pair{b->date_embauche, b->id};
  });
  std::map<std::int64_t, int> r;
  for (std::size_t i = 0; i < ordre.size(); ++i) r[ordre[i]->id] = static_cast<int>(i) + 1;
  return r;
}

std::string statut_contrat(const std::optional<Date>& fin, Date aujourdhui) {
  // No end date means the contract never expires. A contract that ends today is not yet expired,
  // and both ends of the window count: on 1 March the horizon is 30 April, so an end on 30 April
  // gives "expirant" and one on 1 May "actif".
  if (!fin) return "actif";
  if (*fin < aujourdhui) return "expire";
  Date horizon{std::chrono::sys_days{aujourdhui} + std::chrono::days{HORIZON_CONTRAT_JOURS}};
  return *fin <= horizon ? "expirant" : "actif";
}

VueContrats contrats(const std::vector<LigneEmploye>& actifs, const FiltresContrats& f, Date aujourdhui) {
  VueContrats v;
  // The most pressing status comes first. It must hold every text statut_contrat can return, since
  // at() throws on an unknown one.
  static const std::map<std::string, int> rang = {{"expirant", 0}, {"expire", 1}, {"actif", 2}};
  for (auto& e : actifs) {
    LigneContrat l{&e, statut_contrat(e.date_fin_contrat, aujourdhui), 9999};
    if (e.date_fin_contrat)
      l.jours = static_cast<int>(
          (std::chrono::sys_days{*e.date_fin_contrat} - std::chrono::sys_days{aujourdhui}).count());
    // Counted before the filters below, so the totals stay the same whichever filter is chosen.
    if (l.statut == "actif")
      ++v.nb_actifs;
    else if (l.statut == "expirant")
      ++v.nb_expirant;
    else
      ++v.nb_expires;
    if (!f.type.empty() && e.type_contrat.value_or("") != f.type) continue;
    if (!f.departement.empty() && e.departement.value_or("") != f.departement) continue;
    if (!f.statut.empty() && l.statut != f.statut) continue;
    v.lignes.push_back(l);
  }
  // Within a status the fewest days come first: among expired contracts the days are negative, so
  // the one that ended longest ago leads. The 9999 puts contracts without an end date after those
  // ending sooner.
  std::stable_sort(v.lignes.begin(), v.lignes.end(), [](const LigneContrat& a, const LigneContrat& b) {
    return std::pair{rang.at(a.statut), a.jours} < std::pair{rang.at(b.statut), b.jours};
  });
  return v;
}

}  // namespace solvenar
