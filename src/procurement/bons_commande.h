// Purchase orders in the approval circuit: their descriptor (owner taken from the request, the
// forceable check of the quantities left on the request, the conflict of interest of whoever
// evaluated the retained supplier, the commitments and the verification token of the final
// approval and their reversal on cancelling), the budget snapshot per budget line, the reference
// price of the price-history alert, and the number of a new order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/compte.h"
#include "core/db.h"
#include "funding/financement_records.h"
#include "procurement/bon_commande_engine.h"
#include "procurement/commandes_receptions_records.h"

namespace solvenar {

inline constexpr const char* TYPE_BON_COMMANDE = "bon_commande";

// Declared once by the procurement area.
CircuitDocument circuit_bon_commande();

// The order's number for a creation in `annee`: "PO-{pays}-{annee}-{sequence:06d}" (or the
// organisation's template) with a country code, "BC-{annee}-0001" without; one counter.
std::string generer_numero_bc(db::Session& s, int annee);

// The budget snapshot of one budget line (DRL) of an order.
struct SnapshotDrl {
  TimesheetBudgetLine drl;
  DisponibiliteBudget disponibilite;
};
// The order's lines grouped by their DRL, in the order each DRL first occurs; lines without a
// DRL are left out. An approved order's own commitment is taken out of the committed amount.
std::vector<SnapshotDrl> snapshot_budget_bc(db::Session& s, const BonCommande& bc,
                                            const std::vector<BonCommandeLigne>& lignes);

// The submission's quantity check, one French message per line whose request line has too
// little left to order (each line alone against what approved orders ordered).
std::vector<std::string> verifier_disponibilite_lignes_bc(db::Session& s, std::int64_t bc_id);

// The last purchase price of an article: the unit price of the most recent line of a submitted
// or approved order dated within the 180 days before `jour` (both ends included).
struct PrixReference {
  double prix = 0;
  Date date_commande;
};
std::optional<PrixReference> prix_reference(db::Session& s, std::int64_t article_id, Date jour);

// The view and modify rights of the order for an account (those of the circuit).
bool peut_voir_bc(db::Session& s, const BonCommande& bc, const CompteConnecte* compte);
bool peut_modifier_bc(db::Session& s, const BonCommande& bc, const CompteConnecte* compte);

}  // namespace solvenar
