// The circuit every routed document of the platform goes through, written
// once: a document is drafted, edited while its statuses allow, submitted
// (its chain frozen as step instances), decided step by step, cancelled, and
// the person of its pending step is e-mailed. A document gives its parameters
// in a `CircuitDocument`; its own fields, lines and checks are hooks. Nothing
// here commits: the page commits once, after the operation.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "approvals/repartition_engine.h"
#include "approvals/workflow_records.h"
#include "core/compte.h"
#include "core/db.h"

namespace solvenar {

// The columns every routed document shares, read by the circuit from the
// document's table.
struct EnteteDocument {
  std::int64_t id = 0;
  std::string numero;
  std::string statut;
  int cycle = 1;
  std::optional<std::int64_t> proprietaire;  // the owner employee, if the document has one
  std::optional<std::int64_t> cree_par_id;
};

// What the engine is given to choose the rule.
struct MontantDimensions {
  double montant = 0.0;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> funder_id;
  std::optional<std::string> departement;
  std::optional<std::int64_t> activite_type_id;
};

// The fixed sentences of a document, in French (the translation keys), with
// its own noun and agreement. {numero} is replaced by the document's number.
struct PhrasesDocument {
  std::string creee;  // "Demande de sortie de stock enregistrée en brouillon."
  std::string verrouillee = "Cette demande est verrouillée (soumise ou traitée) : modification impossible.";
  std::string verrouillee_lignes = "Cette demande est verrouillée : impossible de modifier les articles.";
  std::string mise_a_jour = "Demande mise à jour.";
  std::string
      verrouillee_suppression;  // a line removed from a locked document; empty: as `verrouillee_lignes`
  std::string ligne_ajoutee = "Article ajouté.";
  std::string ligne_supprimee = "Article supprimé.";
  std::string deja_soumise = "Cette demande est déjà soumise ou traitée.";
  std::string sans_ligne = "Ajoutez au moins un article avant de soumettre la demande.";
  std::string soumise;  // "Demande de sortie de stock soumise pour approbation."
  std::string pas_en_attente = "Cette demande n'est pas en attente d'approbation.";
  std::string approuvee;  // "Demande de sortie de stock {numero} approuvée."
  std::string motif_rejet = "Indiquez le motif du rejet : le commentaire est obligatoire.";
  std::string rejetee;  // "Demande de sortie de stock {numero} rejetée et renvoyée pour correction."
  std::string deja_annulee = "Cette demande est déjà annulée.";
  std::string non_annulable = "Cette demande ne peut plus être annulée.";
  std::string annulee;  // "Demande de sortie de stock annulée."
  std::string pdf_brouillon = "Le document n'est disponible qu'une fois la demande soumise.";
  std::string decision_concurrente =
      "Ce document n'est plus en attente de décision : la décision n'a pas été enregistrée.";
};

// The e-mail to the person of the pending step; none when `sujet` is empty.
struct CourrielDocument {
  std::string sujet;   // "Sortie de stock à approuver — " (the number follows)
  std::string phrase;  // "La demande de sortie de stock " (the number and " attend votre décision." follow)
  std::string menu;    // "Stocks"
  // Said after the number (the activity's title in parentheses); empty: nothing.
  std::function<std::string(db::Session&, const EnteteDocument&)> precision;
};

// A decision refused by a document's own addition: its message (shown as a
// danger message and a redirect to the approvals page), or a 403 when empty.
struct RefusDecision {
  std::string message;
  // The message is shown on the next page and the request itself answers 403 (a conflict of
  // interest), instead of the redirect.
  bool interdit = false;
};

// The budget-holder phase of the documents that ask one approval per charged
// project (activities, purchase requests): after the step numbered 1, one row
// per project of the document's split, each decided by the project's budget
// holder; later steps wait for every row, and the document is approved when no
// step is pending and every row is approved. Left unset by the other documents.
struct PhaseBudgetHolder {
  // The document's current split by funder and project, in the bookkeeping currency.
  std::function<std::vector<PartProjet>(db::Session&, const EnteteDocument&)> repartition;
  // "Indiquez le motif du rejet : le commentaire est obligatoire (le responsable doit savoir quoi corriger)."
  std::string motif_rejet;
  // "Activité {numero} rejetée (projet {code}) et renvoyée pour correction."
  std::string rejetee;
};

struct CircuitDocument {
  // ---- identity
  std::string type_cle;      // engine key, audit entity, suffix of the audit codes
  std::string table;         // the document's table
  std::string scope_numero;  // scope of its numbers
  // (The year of its number is the creation page's: the current year, or the document's own start.)
  std::string colonne_proprietaire;  // the owner employee's column; empty: no owner
  // The owner read through another record (an advance's mission), as SQL over the document's
  // row, named d; used instead of the column when set.
  std::string expression_proprietaire;
  std::string colonne_createur = "cree_par_id";  // empty: the document records no creator
  std::string colonne_numero = "numero";         // empty: a document without number (loan requests)
  // Accounts that count as creators besides `cree_par_id` (those of a source document).
  std::function<std::vector<std::int64_t>(db::Session&, const EnteteDocument&)> autres_createurs;
  // Viewers of the document's own (participants, budget holders ...).
  std::function<bool(db::Session&, const EnteteDocument&, const CompteConnecte&)> autres_lecteurs;
  // The ids of the documents such a viewer finds in his own list, given his employee as the one
  // parameter ("SELECT activite_id FROM activite_participants WHERE employee_id = ?").
  std::string sql_documents_des_lecteurs;

  // ---- statuses
  std::vector<std::string> roles_supervision{"admin_validateur", "preparateur", "lecture_seule",
                                             "super_view"};
  // Roles that may view any document of the kind; empty: those of supervision (who list them all).
  std::vector<std::string> roles_lecture;
  // Roles that may edit, submit and cancel any document of the kind, besides its owner and creator.
  std::vector<std::string> roles_modification{"admin_validateur"};
  std::vector<std::string> statuts_modifiables{"brouillon", "rejete"};
  std::vector<std::string> statuts_soumettables{"brouillon", "rejete"};
  std::vector<std::string> statuts_annulables;  // empty: any status but `annule`
  std::vector<std::string> statuts_historique{"approuve", "rejete"};

  // ---- submission
  // Number of lines; unset: no line is required.
  std::function<long long(db::Session&, const EnteteDocument&)> nombre_lignes;
  // Refusals that leave no audit row (incomplete lines), run before the blocking checks.
  std::function<std::vector<std::string>(db::Session&, const EnteteDocument&)> controles_prealables;
  std::function<std::vector<std::string>(db::Session&, const EnteteDocument&)> controles_bloquants;
  bool auditer_refus_bloquants = true;  // a blocking refusal leaves its audit row
  std::function<std::vector<std::string>(db::Session&, const EnteteDocument&)> controles_forcables;
  std::string code_audit_force;  // "depassement_stock_demande_sortie_force"
  std::function<MontantDimensions(db::Session&, const EnteteDocument&)> montant_dimensions;
  // The forceable checks asked again by the final approval, on that moment's figures in its
  // transaction: they refuse it (ApprobationRefusee) unless the decider is an administrator, whose
  // approval goes on with the `code_audit_force` row.
  std::function<std::vector<std::string>(db::Session&, const EnteteDocument&)> controles_approbation_finale;

  // ---- decisions and their effects
  std::function<std::optional<RefusDecision>(db::Session&, const EnteteDocument&, const WorkflowStepInstance&,
                                             const CompteConnecte&, bool approbation)>
      additions_decision;
  // Any administrator may decide the current step, whatever its strategy
  // (after the self-approval guard): mission advances and loan requests.
  bool administrateur_decide_toujours = false;
  // The pending list holds a document only for its current step, not before
  // the account's turn (loan requests).
  bool en_attente_a_son_tour = false;
  // The additions refuse a decision only, never an entry of the pending list: the list holds every
  // step the account may decide, read in a fixed number of statements (purchase requests).
  bool additions_aux_decisions_seules = false;
  std::function<void(db::Session&, const EnteteDocument&, const CompteConnecte&)> effet_final;
  std::function<void(db::Session&, const EnteteDocument&, const CompteConnecte&)> annuler_effet_final;
  std::optional<PhaseBudgetHolder> phase_budget_holder;

  // ---- words
  PhrasesDocument phrases;
  CourrielDocument courriel;
};

// A final approval refused by the document's checks, or by a final effect that cannot apply any
// more (what it reserves was taken meanwhile): its messages, already in the page's language; the
// page rolls the decision back and the step stays pending.
struct ApprobationRefusee : std::runtime_error {
  std::vector<std::string> messages;
  explicit ApprobationRefusee(std::vector<std::string> m)
      : std::runtime_error(m.empty() ? std::string() : m.front()), messages(std::move(m)) {}
};

// ---------------------------------------------------------------- reading
std::optional<EnteteDocument> lire_entete(db::Session& s, const CircuitDocument& c, std::int64_t id);
// The headers of many documents in one statement, by id; missing ones are left out.
std::vector<EnteteDocument> lire_entetes(db::Session& s, const CircuitDocument& c,
                                         const std::vector<std::int64_t>& ids);
std::string audit_code(std::string_view action, const CircuitDocument& c);  // "creation_" + type key

// ---------------------------------------------------------------- rights
bool est_createur(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                  const CompteConnecte& compte);
bool peut_modifier(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                   const CompteConnecte* compte);
// The engine's right with the owner, then the document's own additions.
std::optional<RefusDecision> refus_decision(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                                            const WorkflowStepInstance& etape, const CompteConnecte* compte,
                                            bool approbation);
bool peut_voir(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
               const CompteConnecte* compte);
bool statut_parmi(const std::string& statut, const std::vector<std::string>& statuts);
// A step after the first that must wait for the budget holders of the document's cycle.
bool attend_budget_holders(db::Session& s, const CircuitDocument& c, const WorkflowStepInstance& etape);
// The current step: none unless the document is `soumis`.
std::optional<WorkflowStepInstance> etape_courante_document(db::Session& s, const CircuitDocument& c,
                                                            const EnteteDocument& d);
std::vector<WorkflowStepInstance> etapes_du_cycle(db::Session& s, const CircuitDocument& c,
                                                  const EnteteDocument& d);

// ---------------------------------------------------------------- lists
// The 50 newest documents the account sees in its own list, newest first.
std::vector<std::int64_t> documents_propres(db::Session& s, const CircuitDocument& c,
                                            const CompteConnecte& compte);
// Documents of which the account may decide a pending step of the current
// cycle, each once, by id. The rights are read once per supervisor or role,
// not once per document.
std::vector<std::int64_t> documents_en_attente(db::Session& s, const CircuitDocument& c,
                                               const CompteConnecte& compte);
// At most 30 documents among the history statuses, latest decision first.
std::vector<std::int64_t> documents_historique(db::Session& s, const CircuitDocument& c,
                                               const CompteConnecte& compte);

// ---------------------------------------------------------------- operations
// The steps of every routed document, full member or reduced form: the chain
// frozen for a cycle, and a decision that closes the document's cycle when it
// leaves nothing pending. A decision raises DecisionConcurrente when someone
// decided the step (or the document) meanwhile.
void geler_chaine(db::Session& s, const std::string& type_cle, std::int64_t document_id, int cycle,
                  const MontantDimensions& m);
// True when the document is now approved. `phase_complete`, when given, must
// also hold for the last step to approve the document.
bool approuver_etape_document(db::Session& s, WorkflowStepInstance& etape, const CompteConnecte& compte,
                              const std::string& commentaire,
                              const std::function<bool()>& phase_complete = {});
// The comment is required (std::invalid_argument otherwise).
void rejeter_etape_document(db::Session& s, WorkflowStepInstance& etape, const CompteConnecte& compte,
                            const std::string& commentaire);

enum class IssueSoumission { soumise, deja_soumise, sans_ligne, incomplete, bloquee, a_forcer };
struct Soumission {
  IssueSoumission issue;
  std::vector<std::string> messages;  // of the blocking or forceable checks
};
// Runs the checks, then (when nothing stops it) opens the cycle, freezes the
// chain and moves the document to `soumis` with its audit rows. A blocking
// refusal adds its audit row: the caller commits it.
Soumission soumettre_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                              const CompteConnecte& compte);

// Approves the step; true when the document is now approved (its final effect
// applied). Raises DecisionConcurrente when someone decided meanwhile.
bool approuver_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                        WorkflowStepInstance& etape, const CompteConnecte& compte,
                        const std::string& commentaire);
void rejeter_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                      WorkflowStepInstance& etape, const CompteConnecte& compte,
                      const std::string& commentaire);

// A budget-holder row of the document's current cycle, after the step numbered 1. The approval
// returns true when the document is now approved (its final effect applied); the rejection
// rejects the document. Both raise DecisionConcurrente when the row (or the document) was
// decided meanwhile, the rejection std::invalid_argument on a blank comment.
bool approuver_budget_holder_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                                      BudgetHolderApproval& ligne, const CompteConnecte& compte,
                                      const std::string& commentaire);
void rejeter_budget_holder_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                                    BudgetHolderApproval& ligne, const CompteConnecte& compte,
                                    const std::string& commentaire);
// The project's code as the messages and audit rows name it (its id when the project is gone).
std::string code_projet(db::Session& s, std::int64_t project_id);

// An edit of a submitted document with a budget-holder phase, before its commit: `avant` is the
// split taken before the change. True when a step or row was reopened, added or deleted (the
// page then notifies the pending step after its commit). Nothing for other documents or statuses.
bool reouvrir_apres_edition(db::Session& s, const CircuitDocument& c, const EnteteDocument& d,
                            const std::vector<PartProjet>& avant);

enum class IssueAnnulation { annulee, deja_annulee, non_annulable };
// Reverses the final effect of an approved document, then cancels it. Raises
// DecisionConcurrente when the status changed meanwhile.
// `details` of the audit row: the number when empty.
IssueAnnulation annuler_document(db::Session& s, const CircuitDocument& c, EnteteDocument& d,
                                 const CompteConnecte& compte, const std::string& details = "");

// Sends the pending-step e-mail; every failure is swallowed (call it after the commit).
void notifier_etape_en_attente(db::Session& s, const CircuitDocument& c, std::int64_t document_id);

// ---------------------------------------------------------------- registry
// Each member declares its circuit once; the pending counter of every page
// reads them all.
void declarer_circuit_document(const CircuitDocument& c);
const CircuitDocument* circuit_document(std::string_view type_cle);

}  // namespace solvenar
