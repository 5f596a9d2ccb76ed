// The three stock reports, read from the ledger at each request: stock close to
// expiry and expired (valued at the weighted average cost), the alerts per
// article and warehouse, and the reconciliation of the ledger with approved
// transfers and goods receipts. Only active articles and warehouses are
// reported, articles by designation and warehouses by name. Each report reads
// the ledger in a fixed number of statements, whatever the number of pairs.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/db.h"

namespace solvenar {

inline constexpr int SEUIL_PROCHE_PEREMPTION_JOURS = 90;

struct LignePeremption {
  std::string article, magasin;
  Date date_peremption;
  double quantite = 0;
  std::optional<double> cout_unitaire, valeur;
};
struct TotalPeremption {
  std::string magasin;
  double quantite = 0, valeur = 0;
  bool valeur_incomplete = false;
};
struct RapportPeremption {
  std::vector<LignePeremption> lignes_proches, lignes_expirees;
  std::vector<TotalPeremption> totaux_proches, totaux_expirees;
};
RapportPeremption rapport_peremption(db::Session& s, Date aujourdhui);

struct LigneAlerte {
  std::string article, magasin;
  double solde = 0;
  std::optional<double> seuil_alerte, stock_max;
  std::optional<Date> dernier_mouvement_le;
  std::vector<std::string> codes;
};
std::vector<LigneAlerte> rapport_alertes(db::Session& s, Date aujourdhui);

struct EcartDocument {
  std::string document, article;  // the document's number, the article's designation
  double ecart = 0;
};
struct LigneSynthese {
  std::string article, magasin;
  double entrees = 0, sorties = 0, transferts_entrants = 0, transferts_sortants = 0, ajustements = 0,
         solde = 0;
};
struct RapportReconciliation {
  std::vector<EcartDocument> ecarts_transferts, ecarts_receptions;
  std::vector<LigneSynthese> synthese;
};
RapportReconciliation rapport_reconciliation(db::Session& s);

}  // namespace solvenar
