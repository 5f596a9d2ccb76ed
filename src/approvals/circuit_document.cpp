/*
 * Carries a document of a declared type from submission to its decision or cancellation, with the
 * rights and lists the pages need. A type is first declared; callers then read a document's
 * header, test the account's right, and hand the header to the function that changes the state.
 * Those functions write through the caller's session and, where they receive the header, bring its
 * status up to date in memory so that later hooks see the new state. Approvals record the step
 * first and then test whether the whole document is finished, because budget-holder rows may still
 * hold it back. The code issues no commit itself, so a thrown exception leaves the rollback to the
 * caller.
 */
#include "approvals/circuit_document.h"

#include <algorithm>
#include <set>

#include "accounts/comptes.h"
#include "accounts/comptes_records.h"
#include "approvals/approval_runtime.h"
#include "approvals/budget_holder_workflow.h"
#include "approvals/decision_memorisee.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/email.h"
#include "core/log.h"
#include "core/noyau_records.h"
#include "core/numerotation.h"

namespace solvenar {

namespace {

// Built on the first call, so a declaration made while other static objects are being initialised
// still finds a constructed vector.
std::vector<CircuitDocument>& circuits() {
  static std::vector<CircuitDocument> c;
  return c;
}

// The name is inserted as it is, so it has to be a table or column name from a declaration, not a
// value from a request.
std::string q(std::string_view nom) {
  return "\"" + std::string(nom) + "\"";
}

// Keeps a NULL column distinct from a real number, so that a missing owner or creator does not
// turn into an id.
std::optional<std::int64_t> entier_ou_rien(const db::Cellule& c) {
  if (c.est_nul()) return std::nullopt;
  return c.en_entier();
}

// Tells whether the type has the notion of an owner at all; a given document of such a type may
// still have none.
bool a_proprietaire(const CircuitDocument& c) {
  return !c.colonne_proprietaire.empty() || !c.expression_proprietaire.empty();
}

// The owner employee of the document's row, always named d, as SQL.
std::string proprietaire_sql(const CircuitDocument& c, const std::string& ligne) {
  // The expression wins over the column. It ignores `ligne` and is wrapped in parentheses so that
  // it stays one operand when " = ?" follows it.
  if (!c.expression_proprietaire.empty()) return "(" + c.expression_proprietaire + ")";
  return c.colonne_proprietaire.empty() ? "NULL" : ligne + "." + q(c.colonne_proprietaire);
}

std::string createur_sql(const CircuitDocument& c, const std::string& ligne) {
  // NULL keeps the column's place in the SELECT lists, which are read by position.
  return c.colonne_createur.empty() ? "NULL" : ligne + "." + q(c.colonne_createur);
}

// "?, ?, ?" and the statuses as parameters.
std::string marques(const std::vector<std::string>& valeurs, std::vector<db::Param>& params) {
  // The values are appended to `params` in the order of their marks, so this has to be called
  // before the parameters of any later condition are added.
  std::string r;
  for (const auto& v : valeurs) {
    r += r.empty() ? "?" : ", ?";
    params.emplace_back(v);
  }
  return r;
}

// Reads the first column of each row, so the queries passed here select the id first.
std::vector<std::int64_t> ids(const std::vector<std::vector<db::Cellule>>& lignes) {
  std::vector<std::int64_t> r;
  r.reserve(lignes.size());
  for (const auto& l : lignes) r.push_back(l[0].en_entier());
  return r;
}

}  // namespace

// A second declaration of the same key replaces the first in place, so pointers already handed out
// then show the new content.
void declarer_circuit_document(const CircuitDocument& c) {
  for (auto& x : circuits())
    if (x.type_cle == c.type_cle) {
      x = c;
      return;
    }
  circuits().push_back(c);
}

// The pointer refers to an element of the shared vector; declaring a further type may move the
// elements and invalidate it. Null when the key is unknown.
const CircuitDocument* circuit_document(std::string_view type_cle) {
  for (const auto& c : circuits())
    if (c.type_cle == type_cle) return &c;
  return nullptr;
}

// The action carries its own final underscore: "rejet_" and the type's key give one audit code per
// action and type.
std::string audit_code(std::string_view action, const CircuitDocument& c) {
  return std::string(action) + c.type_cle;
}

namespace {
// The shared columns of the document's rows, the condition given over d.
std::vector<EnteteDocument> lire_entetes_ou(db::Session& s, const CircuitDocument& c,
                                            const std::string& condition, std::vector<db::Param> params) {
  std::vector<EnteteDocument> r;
  // The cells are read by position below, so the order of this SELECT and the indexes 0 to 5 must
  // change together. `condition` becomes part of the SQL text; its values travel in `params`.
  for (auto& l : s.lignes(
           "SELECT d.id, " + (c.colonne_numero.empty() ? std::string("''") : "d." + q(c.colonne_numero)) +
               ", d.statut, d.workflow_cycle_actuel, " + proprietaire_sql(c, "d") + ", " +
               createur_sql(c, "d") + " FROM " + q(c.table) + " d WHERE " + condition + " ORDER BY d.id",
           params)) {
    EnteteDocument d;
    d.id = l[0].en_entier();
    d.numero = l[1].en_texte();
    d.statut = l[2].en_texte();
    // A row whose cycle is NULL counts as being in its first cycle.
    d.cycle = l[3].est_nul() ? 1 : static_cast<int>(l[3].en_entier());
    d.proprietaire = entier_ou_rien(l[4]);
    d.cree_par_id = entier_ou_rien(l[5]);
    r.push_back(std::move(d));
  }
  return r;
}
}  // namespace

// No value when the id matches no row; callers have to test it before use.
std::optional<EnteteDocument> lire_entete(db::Session& s, const CircuitDocument& c, std::int64_t id) {
  auto l = lire_entetes_ou(s, c, "d.id = ?", {id});
  if (l.empty()) return std::nullopt;
  return l.front();
}

std::vector<EnteteDocument> lire_entetes(db::Session& s, const CircuitDocument& c,
                                         const std::vector<std::int64_t>& ids) {
  // An empty list is answered without a query. Otherwise the result follows the id order of the
  // SQL, not the order of `ids`, and an id without a row simply has no entry.
  if (ids.empty()) return {};
  std::vector<db::Param> params;
  std::string condition = db::parmi(s.base().dialecte(), "d.id", ids, params);
  return lire_entetes_ou(s, c, condition, std::move(params));
}

// Used for roles as well as statuses. An empty list matches nothing, so a role list left empty
// grants nothing.
bool statut_parmi(const std::string& statut, const std::vector<std::string>& statuts) {
  return std::find(statuts.begin(), statuts.end(), statut) != statuts.end();
}

bool est_createur(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                  const CompteConnecte& compte) {
  // The stored creator is compared first, which spares the call to `autres_createurs` when it
  // already answers.
  if (d.cree_par_id && *d.cree_par_id == compte.id) return true;
  if (!c.autres_createurs) return false;
  auto autres = c.autres_createurs(s, d);
  return std::find(autres.begin(), autres.end(), compte.id) != autres.end();
}

namespace {
// Both employee ids must be present: an account without an employee does not own a document
// without an owner.
bool est_proprietaire(const EnteteDocument& d, const CompteConnecte& compte) {
  return d.proprietaire && compte.employee_id && *d.proprietaire == *compte.employee_id;
}
}  // namespace

// Only the person and the role are examined. The document's status plays no part, so a caller for
// whom it matters has to test it separately.
bool peut_modifier(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                   const CompteConnecte* compte) {
  if (!compte) return false;
  return est_proprietaire(d, *compte) || statut_parmi(compte->role, c.roles_modification) ||
         est_createur(s, c, d, *compte);
}

// An empty result means the account may decide; a value is a refusal. The engine's right comes
// first, then the administrator's exception, then the creator rule, and the type's own additions
// are asked last, once the others have passed.
std::optional<RefusDecision> refus_decision(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                                            const WorkflowStepInstance& etape, const CompteConnecte* compte,
                                            bool approbation) {
  if (!compte) return RefusDecision{};
  if (!utilisateur_peut_decider(s, etape, compte, d.proprietaire)) {
    // An administrator who owns or created the document gets no benefit from the exception below.
    bool soi = est_proprietaire(d, *compte) || (d.cree_par_id && *d.cree_par_id == compte->id);
    auto courante = c.administrateur_decide_toujours && compte->role == "admin_validateur" && !soi
                        ? etape_courante(s, c.type_cle, d.id, d.cycle)
                        : std::nullopt;
    // The exception covers the current step alone: if that is step 2, an administrator refused by
    // the engine on step 3 stays refused there.
    if (!courante || courante->id != etape.id) return RefusDecision{};
  }
  // A document without owner never lets its creator decide, whatever the engine says.
  if (!a_proprietaire(c) && est_createur(s, c, d, *compte)) return RefusDecision{};
  if (c.additions_decision) return c.additions_decision(s, d, etape, *compte, approbation);
  return std::nullopt;
}

// The type is tested first, so documents without the phase never wait and cost no query.
bool attend_budget_holders(db::Session& s, const CircuitDocument& c, const WorkflowStepInstance& etape) {
  return c.phase_budget_holder && etape_attend_budget_holders(s, etape);
}

bool peut_voir(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
               const CompteConnecte* compte) {
  if (!compte) return false;
  // An empty `roles_lecture` falls back to the supervision roles. These tests come before the loop
  // over the steps because they are cheaper.
  if (est_proprietaire(d, *compte) ||
      statut_parmi(compte->role, c.roles_lecture.empty() ? c.roles_supervision : c.roles_lecture) ||
      statut_parmi(compte->role, c.roles_modification) || est_createur(s, c, d, *compte))
    return true;
  if (c.autres_lecteurs && c.autres_lecteurs(s, d, *compte)) return true;
  // Steps of all cycles are tried, not just the current one, and one that the account could
  // approve is enough to open the document.
  for (auto& i : s.query<WorkflowStepInstance>()
                     .where("document_type = ? AND document_id = ?", {c.type_cle, d.id})
                     .order_by("cycle, ordre")
                     .all())
    if (!refus_decision(s, c, d, i, compte, true)) return true;
  return c.phase_budget_holder && peut_voir_par_budget_holder(s, c.type_cle, d.id, compte, d.proprietaire);
}

std::optional<WorkflowStepInstance> etape_courante_document(db::Session& s, const CircuitDocument& c,
                                                            const EnteteDocument& d) {
  // Steps may still be pending on a document that is no longer submitted, for example after a
  // cancellation, which changes only the document's row here; they must not be offered for
  // decision.
  if (d.statut != "soumis") return std::nullopt;
  return etape_courante(s, c.type_cle, d.id, d.cycle);
}

// The id settles the order between steps that share the same `ordre`, so the display is stable.
std::vector<WorkflowStepInstance> etapes_du_cycle(db::Session& s, const CircuitDocument& c,
                                                  const EnteteDocument& d) {
  return s.query<WorkflowStepInstance>()
      .where("document_type = ? AND document_id = ? AND cycle = ?", {c.type_cle, d.id, d.cycle})
      .order_by("ordre, id")
      .all();
}

std::vector<std::int64_t> documents_propres(db::Session& s, const CircuitDocument& c,
                                            const CompteConnecte& compte) {
  std::string sql = "SELECT d.id FROM " + q(c.table) + " d";
  std::vector<db::Param> params;
  // Supervision roles skip the conditions and get the latest 50 documents of the type. Other
  // accounts need at least one link to the document.
  if (!statut_parmi(compte.role, c.roles_supervision)) {
    std::vector<std::string> conditions;
    if (!c.colonne_createur.empty()) {
      conditions.push_back(createur_sql(c, "d") + " = ?");
      params.emplace_back(compte.id);
    }
    if (a_proprietaire(c) && compte.employee_id) {
      conditions.push_back(proprietaire_sql(c, "d") + " = ?");
      params.emplace_back(*compte.employee_id);
    }
    // The declared subquery must contain exactly one mark, bound to the employee id, or the
    // parameters no longer line up with the marks.
    if (!c.sql_documents_des_lecteurs.empty() && compte.employee_id) {
      conditions.push_back("d.id IN (" + c.sql_documents_des_lecteurs + ")");
      params.emplace_back(*compte.employee_id);
    }
    // Without this return, an account with no usable condition would run the query with no WHERE
    // clause and see everyone's documents.
    if (conditions.empty()) return {};
    sql += " WHERE " + joindre(conditions, " OR ");
  }
  return ids(s.lignes(sql + " ORDER BY d.id DESC LIMIT 50", params));
}

namespace {
// A type known to the approval engine may name its own waiting status; the others use "soumis".
std::string statut_en_attente(const CircuitDocument& c) {
  const auto* type = type_document_approbation(c.type_cle);
  return type ? std::string(type->statut_en_attente) : std::string("soumis");
}
}  // namespace

std::vector<std::int64_t> documents_en_attente(db::Session& s, const CircuitDocument& c,
                                               const CompteConnecte& compte) {
  // One statement for every pending step of the current cycles, with what the
  // decision right needs of each document; the rights are then read once per
  // supervisor, role or fixed account.
  std::string proprietaire = proprietaire_sql(c, "d");
  // The join on the cycle drops steps of earlier cycles, while the LEFT JOIN keeps documents whose
  // owner is missing. The owner's SQL appears twice and must hold no mark, since exactly three
  // parameters are bound.
  auto lignes = s.lignes(
      "SELECT i.id, i.document_id, i.ordre, i.strategie, i.approval_role_id, i.utilisateur_fixe_id, " +
          proprietaire + ", " + createur_sql(c, "d") +
          ", e.superviseur_id FROM workflow_step_instances i JOIN " + q(c.table) +
          " d ON d.id = i.document_id AND d.workflow_cycle_actuel = i.cycle LEFT JOIN employees e ON e.id "
          "= " +
          proprietaire +
          " WHERE i.document_type = ? AND i.statut = ? AND d.statut = ? ORDER BY i.document_id, i.ordre",
      {c.type_cle, std::string("en_attente"), statut_en_attente(c)});
  MemoDecision memo;
  std::set<std::int64_t> vus;
  std::optional<std::int64_t> precedent;
  std::vector<std::int64_t> r;
  for (const auto& l : lignes) {
    std::int64_t document_id = l[1].en_entier();
    bool courante = precedent != document_id;  // the lowest pending `ordre` comes first
    // Set before any `continue`, so a later step does not pass for the current one when the first
    // was refused. For rows (document 7, ordre 2), (7, 3), (8, 2), `courante` is true, false,
    // true.
    precedent = document_id;
    // A document already kept needs no further step. With `en_attente_a_son_tour`, steps behind
    // the lowest pending one do not count.
    if (vus.count(document_id) || (c.en_attente_a_son_tour && !courante)) continue;
    // Filled from the selected columns only; the remaining fields keep their defaults, so this
    // object serves the rights test and must not be saved.
    WorkflowStepInstance i;
    i.id = l[0].en_entier();
    i.document_type = c.type_cle;
    i.document_id = document_id;
    i.ordre = static_cast<int>(l[2].en_entier());
    i.strategie = l[3].en_texte();
    i.approval_role_id = entier_ou_rien(l[4]);
    i.utilisateur_fixe_id = entier_ou_rien(l[5]);
    FaitsDecision faits;
    if (a_proprietaire(c)) faits.proprietaire = entier_ou_rien(l[6]);
    faits.createur = entier_ou_rien(l[7]);
    faits.superviseur_proprietaire = entier_ou_rien(l[8]);
    bool permis = utilisateur_peut_decider(s, i, compte, faits, memo);
    // The same administrator exception as in `refus_decision`, worked out from the row already
    // read instead of another query for the current step.
    if (!permis && courante && c.administrateur_decide_toujours && compte.role == "admin_validateur")
      permis = !(compte.employee_id && faits.proprietaire && *compte.employee_id == *faits.proprietaire) &&
               !(faits.createur && *faits.createur == compte.id);
    if (!permis) continue;
    if (!a_proprietaire(c) && faits.createur && *faits.createur == compte.id) continue;
    // Types with extra rules get the full test here, at the price of rereading the header for each
    // candidate that has passed so far. `additions_aux_decisions_seules` skips that test for the
    // list.
    if (!c.additions_aux_decisions_seules &&
        (c.phase_budget_holder || c.additions_decision || c.autres_createurs)) {
      auto d = lire_entete(s, c, document_id);
      if (!d || refus_decision(s, c, *d, i, &compte, true)) continue;
    }
    vus.insert(document_id);
    r.push_back(document_id);
  }
  if (c.phase_budget_holder)
    for (auto id : documents_en_attente_budget_holder(s, c.type_cle, c.colonne_proprietaire, compte))
      if (vus.insert(id).second) r.push_back(id);
  return r;
}

std::vector<std::int64_t> documents_historique(db::Session& s, const CircuitDocument& c,
                                               const CompteConnecte& compte) {
  std::vector<db::Param> params;
  std::string sql =
      "SELECT id FROM " + q(c.table) + " WHERE statut IN (" + marques(c.statuts_historique, params) + ")";
  // Administrators see all documents in the historical statuses; other accounts see those where
  // they decided a step, in whatever cycle.
  if (compte.role != "admin_validateur") {
    sql +=
        " AND id IN (SELECT document_id FROM workflow_step_instances WHERE document_type = ? AND "
        "decide_par_id = ?)";
    params.emplace_back(c.type_cle);
    params.emplace_back(compte.id);
  }
  return ids(s.lignes(sql + " ORDER BY decide_le DESC, id DESC LIMIT 30", params));
}

Soumission soumettre_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                              const CompteConnecte& compte) {
  // The checks run from plain refusals to those that can be overridden, and the document's row is
  // not written until all have passed.
  if (!statut_parmi(d.statut, c.statuts_soumettables)) return {IssueSoumission::deja_soumise, {}};
  if (c.nombre_lignes && c.nombre_lignes(s, d) == 0) return {IssueSoumission::sans_ligne, {}};
  if (c.controles_prealables)
    if (auto messages = c.controles_prealables(s, d); !messages.empty())
      return {IssueSoumission::incomplete, messages};
  if (c.controles_bloquants) {
    auto messages = c.controles_bloquants(s, d);
    if (!messages.empty()) {
      // The refusal is recorded only for types that ask for it; the messages go back to the caller
      // in either case.
      if (c.auditer_refus_bloquants)
        log_action(s, audit_code("refus_periode_projet_", c), c.type_cle, std::to_string(d.id),
                   joindre(messages, " | "));
      return {IssueSoumission::bloquee, messages};
    }
  }
  if (c.controles_forcables) {
    auto messages = c.controles_forcables(s, d);
    if (!messages.empty()) {
      // Other accounts get the messages back with `a_forcer`. An administrator goes on, and the
      // messages overridden are kept in the audit.
      if (compte.role != "admin_validateur") return {IssueSoumission::a_forcer, messages};
      log_action(s, c.code_audit_force, c.type_cle, std::to_string(d.id), joindre(messages, " | "));
    }
  }
  // Resubmitting after a rejection opens a new cycle: rejected in cycle 1, the document restarts
  // in cycle 2 and the steps of cycle 1 remain as history. Any other submittable status keeps its
  // cycle.
  int cycle = d.statut == "rejete" ? d.cycle + 1 : d.cycle;
  // Only from the status just read: of two submissions at once, one freezes a chain.
  std::vector<db::Param> params{std::string("soumis"), maintenant_utc(), cycle, d.id, d.statut};
  if (s.execute(
          "UPDATE " + q(c.table) +
              " SET statut = ?, soumis_le = ?, decide_le = NULL, workflow_cycle_actuel = ? WHERE id = ? "
              "AND statut = ?",
          params) != 1)
    return {IssueSoumission::deja_soumise, {}};
  // The header is updated before the chain is frozen, because the steps are created for `d.cycle`
  // and `montant_dimensions` receives this header.
  d.statut = "soumis";
  d.cycle = cycle;
  geler_chaine(s, c.type_cle, d.id, d.cycle,
               c.montant_dimensions ? c.montant_dimensions(s, d) : MontantDimensions{});
  log_action(s, audit_code("soumission_", c), c.type_cle, std::to_string(d.id), d.numero);
  return {IssueSoumission::soumise, {}};
}

// Takes the type's key rather than its declaration, and passes the amount and dimensions on to the
// engine, which creates the steps.
void geler_chaine(db::Session& s, const std::string& type_cle, std::int64_t document_id, int cycle,
                  const MontantDimensions& m) {
  materialiser_etapes(s, type_cle, document_id, cycle, m.montant, m.project_id, m.funder_id, m.departement,
                      m.activite_type_id);
}

// True only when this approval closes the cycle. `phase_complete` is asked only after the last
// step; if it answers false, the step stays approved and the document stays open. A comment made
// of blanks is passed on as none.
bool approuver_etape_document(db::Session& s, WorkflowStepInstance& etape, const CompteConnecte& compte,
                              const std::string& commentaire, const std::function<bool()>& phase_complete) {
  std::string texte = rogner(commentaire);
  bool derniere = approuver_etape(s, etape, compte, texte.empty() ? std::nullopt : std::optional(texte));
  if (!derniere || (phase_complete && !phase_complete())) return false;
  clore_cycle_document(s, etape.document_type, etape.document_id, true);
  return true;
}

// One rejected step closes the cycle as refused, even if other steps are still pending.
void rejeter_etape_document(db::Session& s, WorkflowStepInstance& etape, const CompteConnecte& compte,
                            const std::string& commentaire) {
  rejeter_etape(s, etape, compte, rogner(commentaire));
  clore_cycle_document(s, etape.document_type, etape.document_id, false);
}

bool approuver_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                        WorkflowStepInstance& etape, const CompteConnecte& compte,
                        const std::string& commentaire) {
  bool finale = false;
  if (c.phase_budget_holder) {
    // The step is recorded, the step numbered 1 opens the phase, then the final test runs under
    // the document's lock, as after each budget-holder approval.
    std::string texte = rogner(commentaire);
    approuver_etape(s, etape, compte, texte.empty() ? std::nullopt : std::optional(texte));
    // Must come before the final test. With a single step and no rows yet, "every row is approved"
    // would hold for an empty set and the document would be approved without its budget holders.
    apres_approbation_etape(s, etape, c.phase_budget_holder->repartition(s, d));
    finale = approbation_finale_si_complete(s, c.type_cle, d.id, d.cycle);
  } else {
    finale = approuver_etape_document(s, etape, compte, commentaire);
  }
  if (finale) {
    if (c.controles_approbation_finale)
      if (auto messages = c.controles_approbation_finale(s, d); !messages.empty()) {
        // The step and the closing are already written at this point, so the caller has to roll
        // back when this is thrown. An administrator passes instead, with the messages audited.
        if (compte.role != "admin_validateur") throw ApprobationRefusee(std::move(messages));
        log_action(s, c.code_audit_force, c.type_cle, std::to_string(d.id), joindre(messages, " | "));
      }
    // Set first so that `effet_final` receives a header that already reads as approved.
    d.statut = "approuve";
    if (c.effet_final) c.effet_final(s, d, compte);
  }
  log_action(s, audit_code("approbation_", c), c.type_cle, std::to_string(d.id),
             etape.libelle_etape.value_or(""));
  return finale;
}

// A project that is missing or has no code is shown by its id, for example "42", so the audit text
// is not left blank.
std::string code_projet(db::Session& s, std::int64_t project_id) {
  auto code = s.scalaire("SELECT code FROM timesheet_project_codes WHERE id = ?", {project_id});
  if (!code || code->est_nul()) return std::to_string(project_id);
  return code->en_texte();
}

bool approuver_budget_holder_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                                      BudgetHolderApproval& ligne, const CompteConnecte& compte,
                                      const std::string& commentaire) {
  std::string texte = rogner(commentaire);
  approuver_budget_holder(s, ligne, compte, texte.empty() ? std::nullopt : std::optional(texte));
  // With every step approved and two projects charged, the first row's approval gives false here
  // and the second gives true. The final effect therefore also has to be applied on this path, not
  // just after a step.
  bool finale = approbation_finale_si_complete(s, c.type_cle, d.id, d.cycle);
  if (finale) {
    d.statut = "approuve";
    if (c.effet_final) c.effet_final(s, d, compte);
  }
  log_action(s, audit_code("approbation_budget_holder_", c), c.type_cle, std::to_string(d.id),
             code_projet(s, ligne.project_id));
  return finale;
}

void rejeter_budget_holder_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                                    BudgetHolderApproval& ligne, const CompteConnecte& compte,
                                    const std::string& commentaire) {
  std::string texte = rogner(commentaire);
  // Throws on a blank comment or a row already decided, before the document is touched. Past this
  // point, one refused project rejects the whole document.
  rejeter_budget_holder(s, ligne, compte, texte);
  clore_cycle_document(s, c.type_cle, d.id, false);
  d.statut = "rejete";
  log_action(s, audit_code("rejet_budget_holder_", c), c.type_cle, std::to_string(d.id),
             code_projet(s, ligne.project_id) + " : " + texte);
}

// `avant` has to be taken before the edit, and the edit already written to the session, since the
// new split is computed here for comparison.
bool reouvrir_apres_edition(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                            const std::vector<PartProjet>& avant) {
  if (!c.phase_budget_holder || d.statut != "soumis") return false;
  // Read before the call below, which puts an approved first step back to pending; read
  // afterwards, it would no longer show that the step had been reopened.
  bool premiere_approuvee =
      s.query<WorkflowStepInstance>()
          .where("document_type = ? AND document_id = ? AND cycle = ? AND ordre = 1 AND statut = ?",
                 {c.type_cle, d.id, d.cycle, std::string("approuve")})
          .count() > 0;
  bool change = reouvrir_apres_modification(s, c.type_cle, d.id, d.cycle, avant,
                                            c.phase_budget_holder->repartition(s, d));
  return change || premiere_approuvee;
}

void rejeter_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                      WorkflowStepInstance& etape, const CompteConnecte& compte,
                      const std::string& commentaire) {
  // Closes the cycle in the database; the header in memory is then aligned by hand, as the step
  // function does not receive it.
  rejeter_etape_document(s, etape, compte, commentaire);
  d.statut = "rejete";
  log_action(s, audit_code("rejet_", c), c.type_cle, std::to_string(d.id), etape.libelle_etape.value_or(""));
}

IssueAnnulation annuler_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                                 const CompteConnecte& compte, const std::string& details) {
  if (d.statut == "annule") return IssueAnnulation::deja_annulee;
  // An empty list of cancellable statuses places no limit, so any status other than "annule" can
  // be cancelled.
  if (!c.statuts_annulables.empty() && !statut_parmi(d.statut, c.statuts_annulables))
    return IssueAnnulation::non_annulable;
  // Only from the status just read: an approval at the same moment must not
  // leave an approved document cancelled without its reversal.
  if (s.execute("UPDATE " + q(c.table) + " SET statut = ? WHERE id = ? AND statut = ?",
                {std::string("annule"), d.id, d.statut}) != 1)
    throw DecisionConcurrente(c.phrases.decision_concurrente);
  // `d.statut` still holds the earlier status here. Overwriting it first would skip the reversal
  // of an approved document's effect.
  if (d.statut == "approuve" && c.annuler_effet_final) c.annuler_effet_final(s, d, compte);
  d.statut = "annule";
  log_action(s, audit_code("annulation_", c), c.type_cle, std::to_string(d.id),
             details.empty() ? d.numero : details);
  return IssueAnnulation::annulee;
}

namespace {

// No account id, or an id without a row, gives no address rather than an error.
std::optional<std::string> courriel_compte(db::Session& s, std::optional<std::int64_t> user_id) {
  if (!user_id) return std::nullopt;
  auto u = s.find<User>(*user_id);
  if (!u) return std::nullopt;
  return _email_utilisateur(s, *u);
}

// The address of the person of the step, by its strategy; none for an
// administrator step (the role names several accounts).
std::optional<std::string> destinataire(db::Session& s, const EnteteDocument& d,
                                        const WorkflowStepInstance& e) {
  if (e.strategie == "superviseur_direct") {
    // Supervisor and role holder are looked up at sending time, so the message goes to whoever
    // holds the position now.
    if (!d.proprietaire) return std::nullopt;
    auto l = s.lignes("SELECT superviseur_id FROM employees WHERE id = ?", {*d.proprietaire});
    if (l.empty() || l[0][0].est_nul()) return std::nullopt;
    return _email_employe(s, l[0][0].en_entier());
  }
  if (e.strategie == "approval_role" && e.approval_role_id) {
    auto l = s.lignes("SELECT user_id FROM approval_roles WHERE id = ?", {*e.approval_role_id});
    if (l.empty() || l[0][0].est_nul()) return std::nullopt;
    return courriel_compte(s, l[0][0].en_entier());
  }
  if (e.strategie == "utilisateur_fixe") return courriel_compte(s, e.utilisateur_fixe_id);
  return std::nullopt;
}

}  // namespace

void notifier_etape_en_attente(db::Session& s, const CircuitDocument& c, std::int64_t document_id) {
  // An empty subject turns the notice off for the type.
  if (c.courriel.sujet.empty()) return;
  try {
    auto d = lire_entete(s, c, document_id);
    if (!d) return;
    // Gives nothing once the document is no longer submitted, so a decision that closed it sends
    // no notice.
    auto etape = etape_courante_document(s, c, *d);
    if (!etape) return;
    auto adresse = destinataire(s, *d, *etape);
    if (!adresse || adresse->empty()) return;
    Organisation org = Organisation::get(s);
    if (!_email_pret(org)) return;
    std::string precision = c.courriel.precision ? c.courriel.precision(s, *d) : "";
    // The number is joined directly to the subject and the phrase, so the declared texts must
    // bring their own spacing, as must `precision`.
    _envoyer_email_simple(org, *adresse, c.courriel.sujet + d->numero,
                          "Bonjour,\n\n" + c.courriel.phrase + d->numero + precision +
                              " attend votre décision.\n\nConnectez-vous à Solvenar (onglet " +
                              c.courriel.menu + " > Approbations) pour l'examiner.\n\nSolvenar");
  } catch (const std::exception& ex) {
    // The failure is logged and not passed on, so a mail problem does not make the caller's
    // operation fail.
    journal::app().warn("Avis d'étape en attente non envoyé ({} {}) : {}", c.type_cle, document_id,
                        ex.what());
  }
}

}  // namespace solvenar
