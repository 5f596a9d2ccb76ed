/*
 * Finds who an appraisal cycle covers, creates the missing draft reviews, and decides who may see,
 * decide on or be asked about a review. Generation reads the scope and inserts only what is
 * absent, leaving the commit to the caller. The right to see a review extends the right to decide
 * on it. The pending list and its count share one SQL filter, so they select the same reviews.
 */
#include "hr/performance_cycles.h"

#include <set>

#include "accounts/auth.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {

bool a_role(const CompteConnecte* c, std::initializer_list<const char*> roles) {
  if (!c) return false;
  for (const char* r : roles)
    if (c->role == r) return true;
  return false;
}

// The submitted reviews waiting for `c`, as a filter and its parameters; none
// when the account neither manages anyone nor is an administrator.
std::optional<std::pair<std::string, std::vector<db::Param>>> filtre_en_attente(const CompteConnecte* c) {
  if (!c) return std::nullopt;
  const bool admin = c->role == "admin_validateur";
  // Past this point at least one of the two conditions below is added, so the bracket is never
  // left empty.
  if (!c->employee_id && !admin) return std::nullopt;
  // The bracket matters: AND binds tighter than OR, so without it the administrator's part would
  // also match reviews that are not submitted.
  std::string f = "statut = 'soumis' AND (";
  std::vector<db::Param> p;
  if (c->employee_id) {
    auto geres = employes_geres_sous_requete(c);
    f += "employee_id IN (" + geres.sql + ")";
    // The subquery holds the filter's only placeholders; a new one must add its parameter at the
    // matching position.
    p = geres.params;
  }
  if (admin) {
    if (c->employee_id) f += " OR ";
    f += "employee_id IN (SELECT id FROM employees WHERE superviseur_id IS NULL)";
  }
  f += ")";
  return std::make_pair(f, p);
}

}  // namespace

std::vector<EmployeCycle> _perimetre_employes_cycle(db::Session& s, const PerformanceCycle& cycle) {
  std::string sql = "SELECT id, prenom_nom, matricule, departement FROM employees WHERE actif = ?";
  std::vector<db::Param> p = {true};
  // An empty department counts as none, so the cycle then covers all active employees.
  if (cycle.departement && !cycle.departement->empty()) {
    sql += " AND departement = ?";
    p.push_back(*cycle.departement);
  }
  // The id settles equal names and keeps the order stable.
  sql += " ORDER BY prenom_nom, id";
  std::vector<EmployeCycle> r;
  for (auto& l : s.lignes(sql, p)) {
    EmployeCycle e;
    e.id = l[0].en_entier();
    e.prenom_nom = l[1].en_texte();
    e.matricule = l[2].est_nul() ? "" : l[2].en_texte();
    if (!l[3].est_nul()) e.departement = l[3].en_texte();
    r.push_back(std::move(e));
  }
  return r;
}

int _generer_evaluations_cycle(db::Session& s, const PerformanceCycle& cycle, std::optional<std::int64_t> auteur) {
  // Employees already reviewed in this cycle are skipped, so a second run adds only newcomers:
  // with 10 in scope and 8 reviews present, it returns 2.
  std::set<std::int64_t> deja;
  for (auto& l : s.lignes("SELECT employee_id FROM employee_performance_reviews WHERE cycle_id = ?", {cycle.id}))
    deja.insert(l[0].en_entier());
  std::vector<EmployeePerformanceReview> nouvelles;
  for (auto& e : _perimetre_employes_cycle(s, cycle)) {
    if (deja.count(e.id)) continue;
    EmployeePerformanceReview r;
    r.employee_id = e.id;
    r.date_entretien = cycle.date_limite;
    r.cycle_id = cycle.id;
    r.statut = "brouillon";
    r.cree_par_id = auteur;
    r.cree_le = maintenant_utc();
    nouvelles.push_back(std::move(r));
  }
  if (!nouvelles.empty()) s.insert_all(nouvelles);
  return static_cast<int>(nouvelles.size());
}

bool _peut_valider_review(db::Session& s, const EmployeePerformanceReview& review, const CompteConnecte* c) {
  if (!c) return false;
  // Tested before any role, so even an administrator cannot decide on his own review. The review's
  // status is not looked at here.
  if (c->employee_id && *c->employee_id == review.employee_id) return false;
  auto sup = s.scalaire("SELECT superviseur_id FROM employees WHERE id = ?", {review.employee_id});
  // No result at all refuses, unlike a null supervisor, which hands the decision to the
  // administrators.
  if (!sup) return false;
  if (sup->est_nul()) return c->role == "admin_validateur";
  return superviseur_ou_delegue(s, sup->en_entier(), c);
}

bool _utilisateur_peut_voir_review(db::Session& s, const EmployeePerformanceReview& review,
                                   const CompteConnecte* c) {
  if (!c) return false;
  if (c->employee_id && *c->employee_id == review.employee_id) return true;
  // These roles may see without gaining the right to decide, and are answered before any query.
  if (a_role(c, {"admin_validateur", "preparateur", "lecture_seule", "super_view"})) return true;
  return _peut_valider_review(s, review, c);
}

std::vector<EmployeePerformanceReview> _reviews_en_attente_pour(db::Session& s, const CompteConnecte* c) {
  auto f = filtre_en_attente(c);
  if (!f) return {};
  // The id orders reviews submitted at the same moment.
  return s.query<EmployeePerformanceReview>().where(f->first, f->second).order_by("soumis_le, id").all();
}

int compter_reviews_en_attente(db::Session& s, const CompteConnecte* c) {
  auto f = filtre_en_attente(c);
  if (!f) return 0;
  auto n = s.scalaire("SELECT COUNT(*) FROM employee_performance_reviews WHERE " + f->first, f->second);
  return n ? static_cast<int>(n->en_entier()) : 0;
}

}  // namespace solvenar
