/*
 * Turns the stored approval rules into pending step rows for a document, then answers who may
 * decide the current step and records the outcome. A submission goes through materialiser_etapes.
 * A decision then goes from etape_courante to utilisateur_peut_decider, to approuver_etape or
 * rejeter_etape, and finally to clore_cycle_document once approuver_etape returns true. The
 * functions that write do not check the right to decide, so the caller must ask first. Table and
 * column names come from the registry of document types, which must be filled before any of this
 * runs.
 */
#include "approvals/approval_runtime.h"

#include <algorithm>
#include <cctype>

#include "accounts/auth.h"
#include "approvals/decision_memorisee.h"

namespace solvenar {

namespace {
// The registry is built on the first call, so a declaration made during static initialisation
// finds it ready whatever the order of the translation units.
std::vector<TypeDocumentApprobation>& types_declares() {
  static std::vector<TypeDocumentApprobation> t;
  return t;
}
}  // namespace

// Refuses a key already present, because the lookup returns the first match and a second entry
// would never be reached. The descriptor holds string_views, so the text behind them must live as
// long as the registry; string literals do.
void declarer_type_document_approbation(const TypeDocumentApprobation& type) {
  for (auto& t : types_declares())
    if (t.cle == type.cle)
      throw std::logic_error("type de document déclaré deux fois : " + std::string(type.cle));
  types_declares().push_back(type);
}

const std::vector<TypeDocumentApprobation>& TYPES_DOCUMENT_APPROBATION() {
  return types_declares();
}

// Linear search on the exact key. The pointer leads into the registry's vector, so a later
// declaration that makes the vector grow invalidates it.
const TypeDocumentApprobation* type_document_approbation(std::string_view cle) {
  for (const auto& t : TYPES_DOCUMENT_APPROBATION())
    if (t.cle == cle) return &t;
  return nullptr;
}

namespace {

// Quotes an SQL identifier. Table and column names cannot be bound to a ?, so they go into the
// statement text, while values still travel as parameters.
std::string q(std::string_view nom) {
  return "\"" + std::string(nom) + "\"";
}

// The value of a nullable id column of one row; none for a missing row or NULL.
std::optional<std::int64_t> id_lu(db::Session& s, const std::string& sql, std::int64_t id) {
  auto v = s.scalaire(sql, {id});
  if (!v || v->est_nul()) return std::nullopt;
  return v->en_entier();
}

// None for an unknown type or a type without a creator column; the creator check is then skipped,
// not failed.
std::optional<std::int64_t> createur_document(db::Session& s, const WorkflowStepInstance& instance) {
  const auto* type = type_document_approbation(instance.document_type);
  if (!type || type->colonne_createur.empty()) return std::nullopt;
  return id_lu(s, "SELECT " + q(type->colonne_createur) + " FROM " + q(type->table) + " WHERE id = ?",
               instance.document_id);
}

// Everything a strategy may need, bundled so that all of them share one signature and fit in the
// table below. It holds only references and must not outlive the call that builds it.
struct Decideur {
  db::Session& s;
  const WorkflowStepInstance& instance;
  const CompteConnecte& compte;
  const FaitsDecision& faits;
  MemoDecision& memo;
};

bool est_admin(const CompteConnecte& c) {
  return c.role == "admin_validateur";
}

// Runs calcul only when the id is not in the map yet, and keeps false as well as true. With two
// steps on role 7, the first queries the database and the second reads the map. The account is not
// part of the key, so one memo must serve one account only. If calcul throws, nothing is stored
// and the next call tries again.
template <class F>
bool memorise(std::map<std::int64_t, bool>& memo, std::int64_t cle, F calcul) {
  auto it = memo.find(cle);
  if (it == memo.end()) it = memo.emplace(cle, calcul()).first;
  return it->second;
}

// The owner's supervisor; without owner or supervisor, any administrator.
bool decide_superviseur_direct(const Decideur& d) {
  // The supervisor is taken from the facts, not read here. A caller that leaves it unset for a
  // step with this strategy hands the step to the administrators.
  const auto& superviseur = d.faits.superviseur_proprietaire;
  if (!superviseur) return est_admin(d.compte);
  return memorise(d.memo.superviseurs, *superviseur,
                  [&] { return superviseur_ou_delegue(d.s, superviseur, &d.compte); });
}

// The role's holder at the moment of the decision, or the holder's delegate.
bool decide_approval_role(const Decideur& d) {
  if (!d.instance.approval_role_id) return false;
  return memorise(d.memo.roles, *d.instance.approval_role_id, [&] {
    auto titulaire =
        id_lu(d.s, "SELECT user_id FROM approval_roles WHERE id = ?", *d.instance.approval_role_id);
    // A role nobody holds can be decided by nobody: there is no fallback to administrators here,
    // unlike the supervisor strategy.
    if (!titulaire) return false;
    return *titulaire == d.compte.id || _delegue_actif_pour(d.s, titulaire, &d.compte);
  });
}

// The named account or its delegate. A step with no account set is refused to everyone,
// administrators included.
bool decide_utilisateur_fixe(const Decideur& d) {
  const auto& fixe = d.instance.utilisateur_fixe_id;
  if (!fixe) return false;
  return memorise(d.memo.fixes, *fixe,
                  [&] { return *fixe == d.compte.id || _delegue_actif_pour(d.s, fixe, &d.compte); });
}

bool decide_admin_validateur(const Decideur& d) {
  return est_admin(d.compte);
}

// Links the strategy name stored on a step to the function that applies it.
struct Strategie {
  std::string_view nom;
  bool (*decide)(const Decideur&);
};
// The names must equal the text stored in `strategie`, since a step whose name is not found here
// can be decided by nobody. A new strategy needs its entry here and a larger array size.
constexpr std::array<Strategie, 4> STRATEGIES{{
    {"superviseur_direct", decide_superviseur_direct},
    {"approval_role", decide_approval_role},
    {"utilisateur_fixe", decide_utilisateur_fixe},
    {"admin_validateur", decide_admin_validateur},
}};

// True for an empty text too, as all_of holds on an empty range. The unsigned char parameter
// matters: isspace has undefined behaviour on the negative values a plain char can take for
// accented letters.
bool blanc(const std::string& texte) {
  return std::all_of(texte.begin(), texte.end(), [](unsigned char c) { return std::isspace(c); });
}

// Copies the selection criteria only. `etapes` stays empty, and materialiser_etapes loads the
// steps for the winning rule alone.
RegleApprobation regle_du_moteur(const WorkflowApprovalRule& r) {
  RegleApprobation m;
  m.id = r.id;
  m.montant_min = r.montant_min;
  m.montant_max = r.montant_max;
  m.project_id = r.project_id;
  m.funder_id = r.funder_id;
  m.departement = r.departement;
  m.activite_type_id = r.activite_type_id;
  m.ordre_priorite = r.ordre_priorite;
  m.actif = r.actif;
  return m;
}

// The best active rule of a type for the document, chosen while the rows are
// read: a type may have many rules, and only the best one so far is kept. The
// engine's order is total, so keeping the better of each pair gives its choice.
std::optional<RegleApprobation> meilleure_regle_stockee(db::Session& s, const std::string& document_type,
                                                        double montant,
                                                        std::optional<std::int64_t> project_id,
                                                        std::optional<std::int64_t> funder_id,
                                                        const std::optional<std::string>& departement,
                                                        std::optional<std::int64_t> activite_type_id) {
  const db::Table& t = WorkflowApprovalRule::table();
  // Holds the best rule so far, then the one just read. With A, B and C where B beats A and C does
  // not match: A stays alone, B is moved to the front, then C is cut off and B is returned.
  std::vector<RegleApprobation> paire;
  paire.reserve(2);
  s.selectionner(t, " WHERE document_type = ? AND actif = ?", {document_type, true},
                 [&](const std::vector<db::Cellule>& cellules) {
                   WorkflowApprovalRule r;
                   // Cells are matched to the table's columns by position.
                   for (std::size_t i = 0; i < t.colonnes.size(); ++i)
                     t.colonnes[i].lire(&r, cellules[i], t.colonnes[i].decl);
                   paire.push_back(regle_du_moteur(r));
                   const RegleApprobation* m =
                       meilleure_regle(paire, montant, project_id, funder_id, departement, activite_type_id);
                   // No match means the pair held only the new rule: a kept rule has already
                   // matched these same criteria and would match again.
                   if (!m) {
                     paire.clear();
                     return;
                   }
                   // When the newcomer wins it takes the front place, and the resize then drops
                   // the moved-from or losing element at the back.
                   if (m != &paire.front()) paire.front() = std::move(paire.back());
                   paire.resize(1);
                 });
  if (paire.empty()) return std::nullopt;
  return std::move(paire.front());
}

// The fields common to a rule's steps and to the fallback step. The status written here is the one
// etape_courante and decider look for.
WorkflowStepInstance nouvelle_instance(const std::string& document_type, std::int64_t document_id,
                                       int cycle) {
  WorkflowStepInstance i;
  i.document_type = document_type;
  i.document_id = document_id;
  i.cycle = cycle;
  i.statut = "en_attente";
  return i;
}

}  // namespace

// Picks the rule, loads its steps, and inserts one pending row per step. The strategy, role and
// account are copied onto each row, so later checks read the row and not the rule.
std::vector<WorkflowStepInstance> materialiser_etapes(db::Session& s, const std::string& document_type,
                                                      std::int64_t document_id, int cycle, double montant,
                                                      std::optional<std::int64_t> project_id,
                                                      std::optional<std::int64_t> funder_id,
                                                      const std::optional<std::string>& departement,
                                                      std::optional<std::int64_t> activite_type_id) {
  std::vector<EtapeRegle> etapes;
  std::optional<std::int64_t> rule_id;
  if (auto choisie = meilleure_regle_stockee(s, document_type, montant, project_id, funder_id, departement,
                                             activite_type_id)) {
    RegleApprobation& regle = *choisie;
    for (const auto& e : s.enfants<WorkflowApprovalRuleStep>("rule_id", regle.id, "ordre"))
      regle.etapes.push_back(
          {e.id, e.ordre, e.libelle_etape, e.strategie, e.approval_role_id, e.utilisateur_fixe_id});
    etapes = construire_etapes(regle);
    rule_id = regle.id;
  }

  std::vector<WorkflowStepInstance> instances;
  // Also reached when a rule was chosen but has no steps; rule_id is then left unset on the
  // fallback step.
  if (etapes.empty()) {
    // No rule, or an active rule left without steps: someone must still be able to decide.
    auto i = nouvelle_instance(document_type, document_id, cycle);
    i.ordre = 1;
    i.libelle_etape = std::string(LIBELLE_ETAPE_SANS_REGLE);
    i.strategie = std::string(STRATEGIE_ETAPE_SANS_REGLE);
    s.insert(i);
    instances.push_back(std::move(i));
    return instances;
  }
  for (const auto& e : etapes) {
    auto i = nouvelle_instance(document_type, document_id, cycle);
    i.ordre = e.ordre;
    i.libelle_etape = e.libelle_etape;
    i.strategie = e.strategie;
    i.approval_role_id = e.approval_role_id;
    i.utilisateur_fixe_id = e.utilisateur_fixe_id;
    i.rule_id = rule_id;
    s.insert(i);
    instances.push_back(std::move(i));
  }
  return instances;
}

// Looks at pending rows only. With step 1 approved and steps 2 and 3 pending it returns step 2; if
// step 1 is reopened, it returns step 1 again.
std::optional<WorkflowStepInstance> etape_courante(db::Session& s, const std::string& document_type,
                                                   std::int64_t document_id, int cycle) {
  return s.query<WorkflowStepInstance>()
      .where("document_type = ? AND document_id = ? AND cycle = ? AND statut = ?",
             {document_type, document_id, cycle, "en_attente"})
      .order_by("ordre")
      .first();
}

// Gathers the facts for a single question and uses a fresh memo. The other overload lets a caller
// checking many steps for one account share the memo between them.
bool utilisateur_peut_decider(db::Session& s, const WorkflowStepInstance& instance,
                              const CompteConnecte* compte,
                              std::optional<std::int64_t> proprietaire_employee_id) {
  if (!compte) return false;
  // Initialised by position: owner, owner's supervisor, creator.
  FaitsDecision faits{proprietaire_employee_id, std::nullopt, createur_document(s, instance)};
  // Only the direct supervisor strategy reads this fact, so the query is spared for the others.
  if (proprietaire_employee_id && instance.strategie == "superviseur_direct")
    faits.superviseur_proprietaire =
        id_lu(s, "SELECT superviseur_id FROM employees WHERE id = ?", *proprietaire_employee_id);
  MemoDecision memo;
  return utilisateur_peut_decider(s, instance, *compte, faits, memo);
}

bool utilisateur_peut_decider(db::Session& s, const WorkflowStepInstance& instance,
                              const CompteConnecte& compte, const FaitsDecision& faits, MemoDecision& memo) {
  // The two refusals compare different ids: the owner is an employee, the creator is an account. A
  // missing id on either side skips that refusal. Both must stay ahead of the loop, or a strategy
  // could accept the person's own document.
  if (compte.employee_id && faits.proprietaire && *compte.employee_id == *faits.proprietaire) return false;
  if (faits.createur && *faits.createur == compte.id) return false;
  for (const auto& strategie : STRATEGIES)
    if (strategie.nom == instance.strategie)
      return strategie.decide(Decideur{s, instance, compte, faits, memo});
  return false;
}

// Matches the decider whatever the status, so a rejection counts as well as an approval.
bool meme_decideur_etape_precedente(db::Session& s, const std::string& document_type,
                                    std::int64_t document_id, int cycle, std::int64_t user_id) {
  return s.query<WorkflowStepInstance>()
             .where("document_type = ? AND document_id = ? AND cycle = ? AND decide_par_id = ?",
                    {document_type, document_id, cycle, user_id})
             .count() > 0;
}

namespace {

// Writes the decision only if the step is still pending.
void decider(db::Session& s, WorkflowStepInstance& instance, const CompteConnecte& compte, const char* statut,
             const std::optional<std::string>& commentaire) {
  // Read once, so that the row and the object in memory carry the same time.
  Horodatage maintenant = maintenant_utc();
  long long n = s.execute(
      "UPDATE workflow_step_instances SET statut = ?, decide_par_id = ?, commentaire = ?, decide_le = ? "
      "WHERE id = ? AND statut = ?",
      {statut, compte.id, commentaire, maintenant, instance.id, "en_attente"});
  // Thrown before the object is touched, so a refused decision leaves the caller's instance as it
  // was.
  if (n != 1)
    throw DecisionConcurrente("Cette étape a déjà été décidée : la décision n'a pas été enregistrée.");
  instance.statut = statut;
  instance.decide_par_id = compte.id;
  instance.commentaire = commentaire;
  instance.decide_le = maintenant;
}

}  // namespace

// The search for a pending step comes after the update, so it no longer finds the step just
// approved. In a chain of two, approving step 1 returns false and approving step 2 returns true.
bool approuver_etape(db::Session& s, WorkflowStepInstance& instance, const CompteConnecte& compte,
                     const std::optional<std::string>& commentaire) {
  decider(s, instance, compte, "approuve", commentaire);
  return !etape_courante(s, instance.document_type, instance.document_id, instance.cycle);
}

void rejeter_etape(db::Session& s, WorkflowStepInstance& instance, const CompteConnecte& compte,
                   const std::string& commentaire) {
  if (blanc(commentaire)) throw std::invalid_argument("Un commentaire est obligatoire pour rejeter.");
  decider(s, instance, compte, "rejete", commentaire);
}

void reouvrir_etape(db::Session& s, WorkflowStepInstance& instance) {
  long long n = s.execute(
      "UPDATE workflow_step_instances SET statut = ?, decide_par_id = NULL, commentaire = NULL, decide_le = "
      "NULL "
      "WHERE id = ? AND statut = ?",
      {"en_attente", instance.id, "approuve"});
  // Nothing changed in the table, so the object keeps its values too.
  if (n == 0) return;
  instance.statut = "en_attente";
  instance.decide_par_id.reset();
  instance.commentaire.reset();
  instance.decide_le.reset();
}

// Goes from the account to its employee, because superviseur_ou_delegue works on employee ids. An
// account linked to no employee gives false.
bool _delegue_actif_pour(db::Session& s, std::optional<std::int64_t> titulaire_user_id,
                         const CompteConnecte* compte) {
  if (!titulaire_user_id || !compte) return false;
  auto employe = id_lu(s, "SELECT employee_id FROM users WHERE id = ?", *titulaire_user_id);
  if (!employe) return false;
  return superviseur_ou_delegue(s, employe, compte);
}

// The statement grows with the type: the date column is added only when the type names one for
// this outcome. Parameters are bound by position, so each must be appended in the order of its ?:
// new status, time if any, id, pending status.
void clore_cycle_document(db::Session& s, std::string_view document_type, std::int64_t document_id,
                          bool approuve) {
  const auto* type = type_document_approbation(document_type);
  if (!type) throw std::invalid_argument("Type de document inconnu : " + std::string(document_type));
  std::string_view colonne = approuve ? type->colonne_date_approbation : type->colonne_date_rejet;
  // The approved status varies by type, whereas the rejected one is the same text for all.
  std::string statut(approuve ? type->statut_approuve : "rejete");
  std::string sql = "UPDATE " + q(type->table) + " SET statut = ?";
  std::vector<db::Param> params{statut};
  if (!colonne.empty()) {
    sql += ", " + q(colonne) + " = ?";
    params.emplace_back(maintenant_utc());
  }
  sql += " WHERE id = ? AND statut = ?";
  params.emplace_back(document_id);
  params.emplace_back(std::string(type->statut_en_attente));
  if (s.execute(sql, params) != 1)
    throw DecisionConcurrente(
        "Ce document n'est plus en attente de décision : la décision n'a pas été enregistrée.");
}

}  // namespace solvenar
