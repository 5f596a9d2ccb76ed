// Stock transfers between two warehouses: their place in the approval circuit
// (the stock check of the source at submission, the two ledger rows per line
// of the final approval and their reversal on cancelling) and the one-step
// logistics follow-up after approval.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/db.h"
#include "stock/stocks_records.h"

namespace solvenar {

inline constexpr const char* TYPE_TRANSFERT_STOCK = "transfert_stock";

// Declared once by the stock area.
CircuitDocument circuit_transfert_stock();

// The shortages of the transfer's lines in its source warehouse: the lines of
// one article together against its balance, those of one lot against the
// lot's, one message each at its first line.
std::vector<std::string> manques_transfert(db::Session& s, const TransfertStock& t);

// The ledger rows of an approved transfer (an outgoing row in the source and
// an incoming one in the destination per line, in line order), and their
// reversal on cancelling. The approval also starts the logistics follow-up.
void transferer_stock(db::Session& s, std::int64_t transfert_id, std::int64_t auteur_id);
void annuler_transfert_stock(db::Session& s, std::int64_t transfert_id, std::int64_t auteur_id);

}  // namespace solvenar
