/*
 * Runs the budget approvals that sit beside the approval steps: one row per project charged by a
 * document, to be decided by that project's budget holder or an administrator. Approving step 1
 * creates the rows through apres_approbation_etape, and later steps wait until all of them are
 * approved. Step and budget decisions both lead to approbation_finale_si_complete, which closes
 * the document when neither side has anything left. An edit goes through
 * reouvrir_apres_modification, which reopens what the change affects. The decision functions do
 * not check the right to decide; budget_holder_peut_decider must be asked first.
 */
#include "approvals/budget_holder_workflow.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "core/commun/texte.h"
#include "core/dates.h"

namespace solvenar {

namespace {

constexpr const char* EN_ATTENTE = "en_attente";
constexpr const char* APPROUVE = "approuve";

std::string q(std::string_view nom) {
  return "\"" + std::string(nom) + "\"";
}

// For callers that cannot go on without the type: an unknown key throws here, where the plain
// lookup returns null.
const TypeDocumentApprobation& type_connu(std::string_view document_type) {
  const auto* type = type_document_approbation(document_type);
  if (!type) throw std::invalid_argument("Type de document inconnu : " + std::string(document_type));
  return *type;
}

std::optional<std::int64_t> entier_lu(db::Session& s, const std::string& sql,
                                      const std::vector<db::Param>& p) {
  auto v = s.scalaire(sql, p);
  if (!v || v->est_nul()) return std::nullopt;
  return v->en_entier();
}

// One cycle only, in id order, which also settles ties in the sort of resume_budget_holders.
std::vector<BudgetHolderApproval> lignes_du_cycle(db::Session& s, const std::string& document_type,
                                                  std::int64_t document_id, int cycle) {
  return s.query<BudgetHolderApproval>()
      .where("document_type = ? AND document_id = ? AND cycle = ?", {document_type, document_id, cycle})
      .order_by("id")
      .all();
}

// The part must have a project, since the id is dereferenced unchecked. Callers pass parts that
// went through repartition_par_projet_seul, which drops those without one. The status is left at
// the record's default.
BudgetHolderApproval nouvelle_ligne(const std::string& document_type, std::int64_t document_id, int cycle,
                                    const PartProjet& p) {
  BudgetHolderApproval b;
  b.document_type = document_type;
  b.document_id = document_id;
  b.cycle = cycle;
  b.project_id = *p.project_id;
  b.funder_id = p.funder_id;
  b.montant = p.montant;
  return b;
}

bool est_admin(const CompteConnecte& c) {
  return c.role == "admin_validateur";
}

// Writes the decision only if the row is still pending.
void decider(db::Session& s, BudgetHolderApproval& instance, const CompteConnecte& compte, const char* statut,
             const std::optional<std::string>& commentaire) {
  Horodatage maintenant = maintenant_utc();
  long long n = s.execute(
      "UPDATE budget_holder_approvals SET statut = ?, decide_par_id = ?, commentaire = ?, decide_le = ? "
      "WHERE id = ? AND statut = ?",
      {statut, compte.id, commentaire, maintenant, instance.id, EN_ATTENTE});
  if (n != 1) throw DecisionConcurrente(MESSAGE_BUDGET_HOLDER_DEJA_DECIDE);
  instance.statut = statut;
  instance.decide_par_id = compte.id;
  instance.commentaire = commentaire;
  instance.decide_le = maintenant;
}

// Amounts are sums of doubles, so an exact comparison would see changes that are only rounding:
// 0.1 + 0.2 and 0.3 count as equal here.
bool montants_differents(double a, double b) {
  return std::fabs(a - b) > 1e-6;
}

}  // namespace

// Merges the parts of each project into one, in order of first appearance, because a holder
// decides once per project. Parts (project 7, funder 1, 100), (9, 2, 50) and (7, 3, 40) give (7,
// funder 1, 140) and (9, 2, 50): amounts add up, references are joined, and the first funder is
// kept.
std::vector<PartProjet> repartition_par_projet_seul(const std::vector<PartProjet>& repartition) {
  std::vector<PartProjet> plie;
  std::map<std::int64_t, std::size_t> rang;
  for (const auto& p : repartition) {
    if (!p.project_id) continue;
    // Stores the index the part will have if it is new. An index stays valid when the vector
    // reallocates; a pointer would not.
    auto [it, nouveau] = rang.emplace(*p.project_id, plie.size());
    if (nouveau) {
      plie.push_back(p);
    } else {
      auto& deja = plie[it->second];
      deja.montant += p.montant;
      deja.references.insert(deja.references.end(), p.references.begin(), p.references.end());
    }
  }
  return plie;
}

// Can be called again without harm: if the cycle already has rows they are returned untouched and
// `repartition` is ignored. Approving step 1 again after a reopening therefore keeps the budget
// decisions already made.
std::vector<BudgetHolderApproval> materialiser_budget_holders(db::Session& s,
                                                              const std::string& document_type,
                                                              std::int64_t document_id, int cycle,
                                                              const std::vector<PartProjet>& repartition) {
  auto existantes = lignes_du_cycle(s, document_type, document_id, cycle);
  if (!existantes.empty()) return existantes;
  std::vector<BudgetHolderApproval> ajoutees;
  for (const auto& p : repartition_par_projet_seul(repartition))
    ajoutees.push_back(nouvelle_ligne(document_type, document_id, cycle, p));
  if (!ajoutees.empty()) s.insert_all(ajoutees);
  return ajoutees;
}

// Loads the rows first, then their projects and funders with one query for each kind, instead of
// one per row.
ResumeBudgetHolders resume_budget_holders(db::Session& s, const std::string& document_type,
                                          std::int64_t document_id, int cycle) {
  ResumeBudgetHolders r;
  auto lignes = lignes_du_cycle(s, document_type, document_id, cycle);
  std::set<std::int64_t> projets, bailleurs;
  for (auto& l : lignes) {
    projets.insert(l.project_id);
    if (l.funder_id) bailleurs.insert(*l.funder_id);
  }
  auto charger = [&]<class T>(const std::set<std::int64_t>& ids) {
    std::map<std::int64_t, T> par_id;
    // An empty set would produce "IN ()", which is not standard SQL.
    if (ids.empty()) return par_id;
    std::string marques;
    std::vector<db::Param> p;
    for (auto id : ids) {
      // One placeholder per id, in step with the parameters: three ids give "?, ?, ?".
      marques += marques.empty() ? "?" : ", ?";
      p.emplace_back(id);
    }
    for (auto& x : s.query<T>().where("id IN (" + marques + ")", p).all()) par_id.emplace(x.id, x);
    return par_id;
  };
  // The type cannot be deduced from the argument, so the lambda's call operator is named with it
  // explicitly.
  auto par_projet = charger.template operator()<TimesheetProjectCode>(projets);
  auto par_bailleur = charger.template operator()<TimesheetProject>(bailleurs);
  int approuves = 0;
  for (auto& l : lignes) {
    LigneBudgetHolder x{l, std::nullopt, std::nullopt};
    // A project that no longer exists leaves the field empty; the row is still listed.
    if (auto it = par_projet.find(l.project_id); it != par_projet.end()) x.projet = it->second;
    if (l.funder_id)
      if (auto it = par_bailleur.find(*l.funder_id); it != par_bailleur.end()) x.bailleur = it->second;
    approuves += l.statut == APPROUVE;
    r.lignes.push_back(std::move(x));
  }
  // By project code; a row whose project is gone comes last, by id.
  std::stable_sort(r.lignes.begin(), r.lignes.end(),
                   [](const LigneBudgetHolder& a, const LigneBudgetHolder& b) {
                     if (a.projet.has_value() != b.projet.has_value()) return a.projet.has_value();
                     return a.projet && a.projet->code < b.projet->code;
                   });
  // Tested first, because with no rows the next test would compare 0 with 0 and announce a
  // complete approval.
  if (lignes.empty())
    r.statut = "Aucune approbation budgétaire requise";
  else if (approuves == static_cast<int>(lignes.size()))
    r.statut = "Approbation budgétaire complète";
  else
    r.statut = "Approbation budgétaire partielle, " + std::to_string(approuves) + " projet(s) sur " +
               std::to_string(lignes.size()) + " approuvé(s)";
  return r;
}

// True when the cycle has no rows, so a document that charges no project is not held up. A
// rejected row counts as not approved.
bool tous_approuves(db::Session& s, const std::string& document_type, std::int64_t document_id, int cycle) {
  return s.query<BudgetHolderApproval>()
             .where("document_type = ? AND document_id = ? AND cycle = ? AND statut <> ?",
                    {document_type, document_id, cycle, APPROUVE})
             .count() == 0;
}

// The refusals for the owner and the creator come before the administrator's right, so an
// administrator cannot decide their own document either.
bool budget_holder_peut_decider(db::Session& s, const BudgetHolderApproval& instance,
                                const CompteConnecte* compte,
                                std::optional<std::int64_t> proprietaire_employee_id) {
  if (!compte) return false;
  if (compte->employee_id && proprietaire_employee_id && *compte->employee_id == *proprietaire_employee_id)
    return false;
  // The account that created the document never decides it, as for its steps.
  if (const auto* type = type_document_approbation(instance.document_type);
      type && !type->colonne_createur.empty()) {
    auto createur =
        entier_lu(s, "SELECT " + q(type->colonne_createur) + " FROM " + q(type->table) + " WHERE id = ?",
                  {instance.document_id});
    if (createur && *createur == compte->id) return false;
  }
  if (est_admin(*compte)) return true;
  if (!compte->employee_id) return false;
  // Read from the project at the time of the question, so a change of holder applies to rows
  // already pending. With no holder, only an administrator can decide.
  auto titulaire = entier_lu(s, "SELECT budget_holder_id FROM timesheet_project_codes WHERE id = ?",
                             {instance.project_id});
  return titulaire && *titulaire == *compte->employee_id;
}

void approuver_budget_holder(db::Session& s, BudgetHolderApproval& instance, const CompteConnecte& compte,
                             const std::optional<std::string>& commentaire) {
  decider(s, instance, compte, APPROUVE, commentaire);
}

void rejeter_budget_holder(db::Session& s, BudgetHolderApproval& instance, const CompteConnecte& compte,
                           const std::string& commentaire) {
  // A comment made only of blanks is refused, but an accepted one is stored as typed, not trimmed.
  if (rogner_unicode(commentaire).empty())
    throw std::invalid_argument("Un commentaire est obligatoire pour rejeter.");
  decider(s, instance, compte, "rejete", commentaire);
}

// Only an approved row goes back to pending. For any other status the update matches nothing, and
// the object is left alone.
void reouvrir_budget_holder(db::Session& s, BudgetHolderApproval& instance) {
  long long n = s.execute(
      "UPDATE budget_holder_approvals SET statut = ?, decide_par_id = NULL, commentaire = NULL, decide_le = "
      "NULL "
      "WHERE id = ? AND statut = ?",
      {EN_ATTENTE, instance.id, APPROUVE});
  if (n == 0) return;
  instance.statut = EN_ATTENTE;
  instance.decide_par_id.reset();
  instance.commentaire.reset();
  instance.decide_le.reset();
}

// The lock excludes others only if they build the same key, such as "document:<type>:42" for
// document 42, so the key is made in this one place.
void verrouiller_document(db::Session& s, std::string_view document_type, std::int64_t document_id) {
  s.verrou_transaction("document:" + std::string(document_type) + ":" + std::to_string(document_id));
}

void apres_approbation_etape(db::Session& s, const WorkflowStepInstance& etape,
                             const std::vector<PartProjet>& repartition) {
  // Later steps create nothing: the rows date from the first approval.
  if (etape.ordre == 1)
    materialiser_budget_holders(s, etape.document_type, etape.document_id, etape.cycle, repartition);
}

// True when the step must wait. Step 1 never does, since its own approval is what creates the
// rows.
bool etape_attend_budget_holders(db::Session& s, const WorkflowStepInstance& etape) {
  return etape.ordre > 1 && !tous_approuves(s, etape.document_type, etape.document_id, etape.cycle);
}

// Meant to be called after any approval, of a step or of a budget row: it returns false while
// something is still missing, and true for the call that closes the document.
bool approbation_finale_si_complete(db::Session& s, const std::string& document_type,
                                    std::int64_t document_id, int cycle) {
  const auto& type = type_connu(document_type);
  // Taken before the reads below. If the last step and the last budget row were approved at the
  // same moment, each transaction could see the other's still pending, and neither would close the
  // document.
  verrouiller_document(s, document_type, document_id);
  if (etape_courante(s, document_type, document_id, cycle)) return false;
  if (!tous_approuves(s, document_type, document_id, cycle)) return false;
  // A document that has already left its pending status gives a quiet false here, instead of the
  // exception clore_cycle_document would throw.
  auto statut = s.scalaire("SELECT statut FROM " + q(type.table) + " WHERE id = ?", {document_id});
  if (!statut || statut->est_nul() || statut->en_texte() != type.statut_en_attente) return false;
  clore_cycle_document(s, document_type, document_id, true);
  return true;
}

// Compares the split before and after an edit, project by project. From {7: 100, 9: 50} to {7:
// 120, 8: 30}, row 7 takes the new amount and is reopened if approved, row 8 is added, and row 9
// is deleted if still pending. The result tells whether an approved row was reopened or a row
// added or removed. Step 1 is reopened in every case and does not affect the result.
bool reouvrir_apres_modification(db::Session& s, const std::string& document_type, std::int64_t document_id,
                                 int cycle, const std::vector<PartProjet>& avant,
                                 const std::vector<PartProjet>& apres) {
  for (auto& e : s.query<WorkflowStepInstance>()
                     .where("document_type = ? AND document_id = ? AND cycle = ? AND ordre = 1",
                            {document_type, document_id, cycle})
                     .all())
    reouvrir_etape(s, e);

  auto lignes = lignes_du_cycle(s, document_type, document_id, cycle);
  if (lignes.empty()) return false;
  std::map<std::int64_t, BudgetHolderApproval*> par_projet;
  // Pointers into `lignes`, valid because that vector is not resized afterwards. Changes made
  // through them are seen by the last loop.
  for (auto& l : lignes) par_projet[l.project_id] = &l;
  std::map<std::int64_t, PartProjet> parts_avant;
  for (auto& p : repartition_par_projet_seul(avant)) parts_avant.emplace(*p.project_id, p);

  bool change = false;
  std::set<std::int64_t> presents;
  std::vector<BudgetHolderApproval> nouvelles;
  for (const auto& p : repartition_par_projet_seul(apres)) {
    presents.insert(*p.project_id);
    auto a = parts_avant.find(*p.project_id);
    // A project counts as changed if it is new, has another funder, or has another amount.
    // Unchanged projects keep their decision.
    bool differe = a == parts_avant.end() || a->second.funder_id != p.funder_id ||
                   montants_differents(a->second.montant, p.montant);
    if (!differe) continue;
    auto l = par_projet.find(*p.project_id);
    if (l == par_projet.end()) {
      nouvelles.push_back(nouvelle_ligne(document_type, document_id, cycle, p));
      change = true;
      continue;
    }
    BudgetHolderApproval& b = *l->second;
    s.execute("UPDATE budget_holder_approvals SET montant = ?, funder_id = ? WHERE id = ?",
              {p.montant, p.funder_id, b.id});
    b.montant = p.montant;
    b.funder_id = p.funder_id;
    // Must be read before the reopening, which overwrites the status. A row that was already
    // pending gets its new amount without counting as a change.
    bool approuvee = b.statut == APPROUVE;
    reouvrir_budget_holder(s, b);
    change = change || approuvee;
  }
  if (!nouvelles.empty()) s.insert_all(nouvelles);
  for (auto& l : lignes) {
    // For projects no longer charged, only pending rows go; a row already decided stays as a
    // record.
    if (presents.count(l.project_id) || l.statut != EN_ATTENTE) continue;
    // The DELETE stands on the left of || so that it runs even when `change` is already true.
    change = s.execute("DELETE FROM budget_holder_approvals WHERE id = ? AND statut = ?",
                       {l.id, EN_ATTENTE}) > 0 ||
             change;
  }
  return change;
}

// Looks at the rows of every cycle and whatever their status, so a holder concerned by an earlier
// cycle can still see the document.
bool peut_voir_par_budget_holder(db::Session& s, const std::string& document_type, std::int64_t document_id,
                                 const CompteConnecte* compte,
                                 std::optional<std::int64_t> proprietaire_employee_id) {
  if (!compte) return false;
  for (auto& l : s.query<BudgetHolderApproval>()
                     .where("document_type = ? AND document_id = ?", {document_type, document_id})
                     .all())
    if (budget_holder_peut_decider(s, l, compte, proprietaire_employee_id)) return true;
  return false;
}

// Applies the owner, creator and holder conditions inside one statement, rather than asking
// budget_holder_peut_decider for each row. Each condition is appended together with its parameter,
// so that the values stay in the order of the placeholders. DISTINCT lists a document once even if
// several of its rows wait for the same person.
std::vector<std::int64_t> documents_en_attente_budget_holder(db::Session& s, std::string_view document_type,
                                                             std::string_view colonne_proprietaire,
                                                             const CompteConnecte& compte) {
  const auto& type = type_connu(document_type);
  std::string sql = "SELECT DISTINCT d.id FROM budget_holder_approvals b JOIN " + q(type.table) +
                    " d ON d.id = b.document_id AND b.cycle = d.workflow_cycle_actuel "
                    "WHERE b.document_type = ? AND b.statut = ? AND d.statut = ?";
  std::vector<db::Param> p{std::string(document_type), std::string(EN_ATTENTE),
                           std::string(type.statut_en_attente)};
  if (compte.employee_id) {
    sql += " AND d." + q(colonne_proprietaire) + " <> ?";
    p.emplace_back(*compte.employee_id);
  }
  if (!type.colonne_createur.empty()) {
    // The NULL test is needed because NULL <> ? is not true in SQL, which would hide documents
    // with no recorded creator.
    sql += " AND (d." + q(type.colonne_createur) + " IS NULL OR d." + q(type.colonne_createur) + " <> ?)";
    p.emplace_back(compte.id);
  }
  if (!est_admin(compte)) {
    // Without an employee the account can hold no project, so the query is not run.
    if (!compte.employee_id) return {};
    sql += " AND b.project_id IN (SELECT id FROM timesheet_project_codes WHERE budget_holder_id = ?)";
    p.emplace_back(*compte.employee_id);
  }
  sql += " ORDER BY d.id";
  std::vector<std::int64_t> ids;
  for (auto& l : s.lignes(sql, p)) ids.push_back(l[0].en_entier());
  return ids;
}

// Gathers what a detail page needs: the rows, who may decide them, each part's share, and whether
// this account's step is held up.
DetailBudgetHolders detail_budget_holders(db::Session& s, const std::string& document_type,
                                          std::int64_t document_id, int cycle,
                                          const std::vector<PartProjet>& repartition,
                                          const CompteConnecte* compte,
                                          std::optional<std::int64_t> proprietaire_employee_id) {
  DetailBudgetHolders d;
  d.resume = resume_budget_holders(s, document_type, document_id, cycle);
  bool complet = true;
  for (auto& l : d.resume.lignes) {
    const auto& b = l.approbation;
    d.par_projet[b.project_id] = b;
    complet = complet && b.statut == APPROUVE;
    // Only pending rows get an entry, so a missing id means the row is already decided.
    if (b.statut == EN_ATTENTE)
      d.peut_decider[b.id] = budget_holder_peut_decider(s, b, compte, proprietaire_employee_id);
  }
  double total = 0;
  for (auto& p : repartition) total += p.montant;
  // Shares in percent of the whole: amounts 30 and 90 give 25 and 75. A zero total gives 0 instead
  // of a division by zero. These are the parts as received, not merged by project.
  for (auto& p : repartition) d.recap_par_projet.push_back({p, total == 0 ? 0.0 : p.montant / total * 100.0});
  // Set only while budget approvals are missing and the current step comes after the first: it
  // tells the account that the step is theirs to decide but must wait.
  if (!complet) {
    if (auto etape = etape_courante(s, document_type, document_id, cycle); etape && etape->ordre > 1)
      d.attente_budget_holder_avant_etape =
          utilisateur_peut_decider(s, *etape, compte, proprietaire_employee_id);
  }
  return d;
}

}  // namespace solvenar
