// The database side of the configurable approval circuits: at submission the
// chosen chain is frozen as step instances of the document's cycle; then the
// current step, who may decide it, the decisions and the reopening of a step.
// Everything is added to the caller's transaction; nothing here commits.
//
// A decision is written only while its step is still pending (a conditional
// update that must change exactly one row), and so is the document's move to
// its final status (`clore_cycle_document`): of two people deciding the same
// step at once, the second gets DecisionConcurrente and the final effect of
// the document is applied once.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_engine.h"
#include "approvals/workflow_records.h"
#include "core/compte.h"
#include "core/db.h"

namespace solvenar {

// One kind of document routed through the engine: its table and the statuses
// its cycle moves through.
struct TypeDocumentApprobation {
  std::string_view cle;
  std::string_view table;
  std::string_view statut_en_attente;  // "soumis"; loan requests wait in "demande"
  std::string_view statut_approuve;    // "approuve"; "En cours" for loans, "cloture" for reconciliations
  std::string_view colonne_date_approbation;  // "decide_le"; "cloture_le" for reconciliations
  std::string_view colonne_date_rejet;        // empty: the document keeps no decision time on rejection
  std::string_view colonne_createur;          // the account that created (or submitted) it; empty: none
};

// Each area declares the documents it routes (fourteen in all), in the order of
// the type keys.
void declarer_type_document_approbation(const TypeDocumentApprobation& type);
const std::vector<TypeDocumentApprobation>& TYPES_DOCUMENT_APPROBATION();
// Null for a key that names no routed document (a rule with such a key is never used).
const TypeDocumentApprobation* type_document_approbation(std::string_view cle);

// A decision on a step (or a document) that someone else has decided meanwhile.
struct DecisionConcurrente : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Adds the step instances of the document's new cycle, in order, and returns
// them: the steps of the best active rule of the type, or the single
// administrator step when no rule matches or the chosen rule has no step.
std::vector<WorkflowStepInstance> materialiser_etapes(
    db::Session& s, const std::string& document_type, std::int64_t document_id, int cycle, double montant,
    std::optional<std::int64_t> project_id = std::nullopt,
    std::optional<std::int64_t> funder_id = std::nullopt,
    const std::optional<std::string>& departement = std::nullopt,
    std::optional<std::int64_t> activite_type_id = std::nullopt);

// The pending instance of the cycle with the lowest `ordre`, or none.
std::optional<WorkflowStepInstance> etape_courante(db::Session& s, const std::string& document_type,
                                                   std::int64_t document_id, int cycle);

// Whether the account may decide the instance. Self-approval is refused first,
// whatever the strategy and even for administrators: the account's employee is
// the owner, or the account created the document. Then the step's strategy.
bool utilisateur_peut_decider(db::Session& s, const WorkflowStepInstance& instance,
                              const CompteConnecte* compte,
                              std::optional<std::int64_t> proprietaire_employee_id);

// Whether the account already decided a step of this document and cycle (a
// reopened step has lost its decider and no longer counts).
bool meme_decideur_etape_precedente(db::Session& s, const std::string& document_type,
                                    std::int64_t document_id, int cycle, std::int64_t user_id);

// Approves the pending instance; true when no pending step is left in the
// cycle, and the caller then closes the document's cycle. Raises
// DecisionConcurrente when the instance is no longer pending.
bool approuver_etape(db::Session& s, WorkflowStepInstance& instance, const CompteConnecte& compte,
                     const std::optional<std::string>& commentaire = std::nullopt);

// Rejects the pending instance with its comment kept as typed. Raises
// std::invalid_argument "Un commentaire est obligatoire pour rejeter." on an
// empty or blank comment, DecisionConcurrente when no longer pending.
void rejeter_etape(db::Session& s, WorkflowStepInstance& instance, const CompteConnecte& compte,
                   const std::string& commentaire);

// Puts an approved instance back to pending, its decision cleared; a pending
// or rejected instance is left as it is.
void reouvrir_etape(db::Session& s, WorkflowStepInstance& instance);

// Whether `compte` is the active leave delegate of the account `titulaire_user_id`.
bool _delegue_actif_pour(db::Session& s, std::optional<std::int64_t> titulaire_user_id,
                         const CompteConnecte* compte);

// Moves the document from its pending status to its final one (approved or
// rejected) with the decision time, only if it is still pending; raises
// DecisionConcurrente otherwise, std::invalid_argument for an unknown type.
void clore_cycle_document(db::Session& s, std::string_view document_type, std::int64_t document_id,
                          bool approuve);

}  // namespace solvenar
