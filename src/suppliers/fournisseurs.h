// The supplier register's rules that read or write records: the search of the
// list, the supplier form, the guarded deletion, the automatic deactivation on
// expired contracts, and the bank-account versions decided on the approval
// circuit (a reduced member: proposed and submitted at once, no edit, no
// cancellation, no PDF, no e-mail). Nothing here commits unless it says so.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/audit.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "suppliers/fournisseur_contrat_engine.h"
#include "suppliers/fournisseurs_records.h"

namespace solvenar {

inline constexpr const char* DOCUMENT_TYPE_COMPTE_FOURNISSEUR = "fournisseur_compte_bancaire";
// The upload sub-folders.
inline constexpr const char* DOSSIER_FOURNISSEUR_REACTIVATIONS = "fournisseur_reactivations";
inline constexpr const char* DOSSIER_FOURNISSEUR_AGREMENTS = "fournisseur_agrements";
inline constexpr const char* DOSSIER_FOURNISSEUR_CONTRATS = "fournisseur_contrats";
// Days during which the latest approved bank change is pointed out.
inline constexpr int SEUIL_ALERTE_COMPTE_RECENT_JOURS = 30;

const ChampsSuivis& CHAMPS_AUDIT_MODIFICATION_FOURNISSEUR();

// The label of a supplier form field, for the refusals that name it.
std::string libelle_champ_fournisseur(const std::string& champ);

// Reads the supplier form onto `f` (code, status and active flag untouched):
// texts trimmed (empty = null), ids of existing rows, whole days, every value
// within its column. The first refusal, its message in French.
std::optional<RefusChamp> lire_formulaire_fournisseur(db::Session& s, const Formulaire& form, Fournisseur& f);

// Suppliers whose legal name, trade name, code or trade register number holds
// `q` whatever the case (Unicode folding, so accented capitals meet their small
// letters; "%" and "_" are plain characters), in the status when it is one of
// STATUTS_FOURNISSEUR; by legal name.
std::vector<Fournisseur> rechercher_fournisseurs(db::Session& s, const std::string& q,
                                                 const std::string& statut);

// Inserts the new supplier under the next free code; a code taken at the same
// moment by another creation is drawn again. Adds the audit row; commits.
void creer_fournisseur_avec_code(db::Session& s, Fournisseur& f);

// The contract as the rules read it.
fournisseur_contrat::Contrat contrat_engine(const FournisseurContrat& c);

// Deactivates each active supplier of `fournisseurs` whose contracts entered as
// active have all ended on `jour`, when the organisation's switch is on: one
// audit row and one commit per supplier, the list updated in place. The
// contracts of every listed supplier are read in one statement.
void verifier_expiration_et_desactiver(db::Session& s, std::vector<Fournisseur>& fournisseurs, Date jour);

// What forbids deleting the supplier, in order; the last, beyond the six
// references, is its reactivation history (its rows need their supplier).
std::vector<std::string> _fournisseur_blocages_suppression(db::Session& s, const Fournisseur& f);

// ---------------------------------------------------------------- bank-account versions
// The descriptor of the versions on the circuit.
CircuitDocument circuit_compte_fournisseur();

// The supplier's approved principal version, other than `exclure_id`.
std::optional<FournisseurCompteBancaire> _compte_principal_actuel(
    db::Session& s, std::int64_t fournisseur_id, std::optional<std::int64_t> exclure_id = {});
// The approved version of the latest decision when it is at most 30 days old.
std::optional<FournisseurCompteBancaire> _alerte_compte_recent(db::Session& s, std::int64_t fournisseur_id,
                                                               Horodatage maintenant);
// The version's current step, none unless it is submitted.
std::optional<WorkflowStepInstance> etape_courante_compte(db::Session& s, const FournisseurCompteBancaire& c);
// Whether the account may decide the current step now: never its creator, nor
// anyone who already decided a step of this version.
bool _peut_decider_compte(db::Session& s, const FournisseurCompteBancaire& c, const CompteConnecte* compte);
// The versions the account may decide now, each once.
std::vector<FournisseurCompteBancaire> comptes_a_decider(db::Session& s, const CompteConnecte& compte);

// The last four characters behind bullets ("•••• 4321"); empty for an empty value.
std::string masquer_fin(const std::string& valeur);

}  // namespace solvenar
