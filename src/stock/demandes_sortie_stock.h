// Stock issue requests: their place in the approval circuit (the stock check
// at submission, the ledger rows of the final approval and of a cancellation),
// the reading of a new line and the figures their pages show.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/circuit_document.h"
#include "core/db.h"
#include "stock/stocks_records.h"

namespace solvenar {

inline constexpr const char* TYPE_DEMANDE_SORTIE_STOCK = "demande_sortie_stock";

// Declared once by the stock area.
CircuitDocument circuit_demande_sortie_stock();

// The shortages of the request's lines in its warehouse: the lines of one
// article are checked by their total, one message per article (and likewise
// per lot), in the order of the lines.
std::vector<std::string> manques_stock(db::Session& s, const DemandeSortieStock& d);

// A line as posted: the article, the quantity (a point as separator, empty
// reads 0) and, for a lot-managed article, the lot. The refusal is the
// message in French (a translation key).
struct LigneLue {
  std::optional<std::string> refus;
  DemandeSortieStockLigne ligne;
  std::string designation;
};
LigneLue lire_ligne_sortie(db::Session& s, std::int64_t demande_id, std::string_view article_id,
                           std::string_view quantite, std::string_view lot_id);

// The ledger rows of an approved request, and their reversal on cancelling.
void sortir_stock(db::Session& s, std::int64_t demande_id, std::int64_t auteur_id);
void rentrer_stock(db::Session& s, std::int64_t demande_id, std::int64_t auteur_id);

}  // namespace solvenar
