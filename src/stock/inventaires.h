// Physical inventories: their place in the approval circuit (the submission
// controls on counts, justifications and second-person confirmations, never
// forceable; the adjustments of the final approval and their reversal on
// cancelling).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "approvals/circuit_document.h"
#include "core/db.h"
#include "stock/stocks_records.h"

namespace solvenar {

inline constexpr const char* TYPE_INVENTAIRE = "inventaire";

// Declared once by the stock area.
CircuitDocument circuit_inventaire();

// The first line that stops the submission, in line order, as its message
// (French key already filled); none when every line is ready.
std::optional<std::string> refus_soumission_inventaire(db::Session& s, std::int64_t inventaire_id);

// The final approval: each line's theoretical quantity is read again from the
// ledger and stored, and the gap to the count is written as one adjustment
// per line with a gap, so that the warehouse then holds what was counted.
void ajuster_inventaire(db::Session& s, std::int64_t inventaire_id, std::int64_t auteur_id);
// The opposite adjustments of an approved inventory, from its stored quantities.
void contre_passer_inventaire(db::Session& s, std::int64_t inventaire_id, std::int64_t auteur_id);

}  // namespace solvenar
