// Goods receipts against an approved purchase order: their place in the approval circuit
// (the checklist and over-receipt checks at submission, the order's received quantities and
// the ledger's incoming rows at final approval, their reversal on cancelling) and the rights
// that read the purchase request behind the order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/compte.h"
#include "core/db.h"
#include "procurement/commandes_receptions_records.h"

namespace solvenar {

inline constexpr const char* TYPE_RECEPTION = "reception";

// Declared once by the procurement area.
CircuitDocument circuit_reception();

// The requester (employee) of the purchase request behind the order; none when the order is gone.
std::optional<std::int64_t> demandeur_bon_commande(db::Session& s, const BonCommande& bc);
// Creating a receipt on the order: its requester, the creator of its request or of the order,
// an administrator or a stock manager.
bool peut_creer_reception(db::Session& s, const BonCommande& bc, const CompteConnecte* compte);

// What the receipt declares per line, in line order, with the order line it receives.
struct LigneRecue {
  ReceptionLigne ligne;
  std::optional<BonCommandeLigne> commande;
};
std::vector<LigneRecue> lignes_recues(db::Session& s, std::int64_t reception_id);

// The first line whose checklist stops the submission, as its message; none when all pass.
std::optional<std::string> refus_checklist(db::Session& s, std::int64_t reception_id);
// The over-receipt messages of the receipt's lines, each line on its own against what approved
// receipts brought so far.
std::vector<std::string> depassements_reception(db::Session& s, std::int64_t reception_id);

// The final approval's effects: each order line's received quantity, one incoming ledger row per
// warehouse line (its lot found or created), then the order marked fully received once every line
// is. The cancellation of an approved receipt takes the quantities back (never below 0), writes
// the outgoing rows and clears the order's mark once a line is short again.
void receptionner(db::Session& s, std::int64_t reception_id, std::int64_t auteur_id);
void annuler_receptionner(db::Session& s, std::int64_t reception_id, std::int64_t auteur_id);

}  // namespace solvenar
