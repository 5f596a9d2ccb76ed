// Stock issue requests: their place in the approval circuit (the stock check
// at submission, the ledger rows of the final approval and of a cancellation),
// the reading of a new line and the figures their pages show.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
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

// What a line of a stock document takes from a warehouse.
struct BesoinStock {
  std::int64_t article_id = 0;
  double quantite = 0;
  std::optional<std::int64_t> lot_id;
};
// The sentences of a shortage (French keys) with {article}, {demande}, {disponible} and {lot}.
struct PhrasesManque {
  std::string article;
  std::string lot;
};
// The shortages of lines in a warehouse: the lines of one article are checked
// by their total against its balance, one message per article at its first
// line, and likewise per lot against the lot's balance, in the order of the lines.
std::vector<std::string> manques_lignes(db::Session& s, std::int64_t magasin_id,
                                        const std::vector<BesoinStock>& lignes, const PhrasesManque& phrases);

// The shortages of the request's lines in its warehouse: the lines of one
// article are checked by their total, one message per article (and likewise
// per lot), in the order of the lines.
std::vector<std::string> manques_stock(db::Session& s, const DemandeSortieStock& d);

// The lot picker of a warehouse, as JSON text: every lot of a lot-managed
// article whose balance there is above 0, with its id, article_id,
// numero_lot, date_peremption (ISO text or null) and disponible.
std::string lots_disponibles_json(db::Session& s, std::int64_t magasin_id);
// The choices of a stock form: the active warehouses by name and the active
// articles by designation, each as {id, nom}.
nlohmann::json magasins_actifs(db::Session& s);
nlohmann::json articles_actifs(db::Session& s);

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
