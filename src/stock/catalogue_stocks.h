// The stock catalogue's rules: the history that locks an article, its deletion
// with what hangs on it, the thresholds as typed, and the article import with
// its template workbook.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audit.h"
#include "core/db.h"
#include "stock/stocks_records.h"

namespace solvenar {

inline constexpr std::array<const char*, 7> COLONNES_IMPORT_ARTICLES = {
    "Code Article (optionnel)", "Description",           "Code Catégorie (optionnel)",
    "Unité (optionnel)",        "Stock Min (optionnel)", "Stock Max (optionnel)",
    "Actif (Oui/Non)"};

// The audited fields of a warehouse, with their labels.
const ChampsSuivis& champs_audit_modification_magasin();

// Any ledger row, issue, transfer, inventory, purchase-request or purchase-order line naming it.
bool article_a_historique(db::Session& s, std::int64_t article_id);
// The article and what exists only for it: its thresholds per warehouse and its conversions.
void supprimer_article(db::Session& s, const Article& a);

// A threshold or a maximum as typed: empty is none; otherwise a number with a
// point. The outer none: not a number.
std::optional<std::optional<double>> lire_seuil(std::string_view texte);

// The template workbook's bytes; `t` translates the validation's alert texts.
std::string modele_import_articles(db::Session& s, const std::function<std::string(std::string_view)>& t);

struct ResultatImport {
  int importes = 0;
  std::vector<std::string> avertissements, erreurs;  // in row order
};
// Adds the articles of the active sheet to the session (nothing committed).
// Throws xlsx::ClasseurIllisible for a file that cannot be read.
ResultatImport importer_articles(db::Session& s, const std::string& octets);

}  // namespace solvenar
