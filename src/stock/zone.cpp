/*
 * Presents the stock area to the application as a name and two functions, one for declarations and
 * one for the menu and routes. Building the zone runs neither of them; that is left to whoever
 * receives it. The same text keys tie the approval type, the number prefix and the circuit of a
 * document together, so a key has to change everywhere at once.
 */
#include "stock/zone.h"

#include "accounts/auth.h"
#include "approvals/approval_runtime.h"
#include "core/db.h"
#include "core/http.h"
#include "core/numerotation.h"
#include "core/valeurs_templates.h"
#include "stock/demandes_sortie_stock.h"
#include "stock/inventaires.h"
#include "stock/routes_ajustements_stock.h"
#include "stock/routes_demande_sortie_stock.h"
#include "stock/routes_inventaire.h"
#include "stock/routes_rapports_stocks.h"
#include "stock/routes_stocks_referentiels.h"
#include "stock/routes_transfert_stock.h"
#include "stock/stocks_records.h"
#include "stock/transferts_stock.h"

namespace solvenar {

namespace {
// The tables are appended to the caller's list as pointers, leaving what other areas put there in
// place. A new stock record type must be added here to join that list.
void declarer(std::vector<const db::Table*>& t) {
  t.insert(t.end(), {&ArticleCategorie::table(), &TypeMagasinReferentiel::table(), &UniteMesure::table(),
                     &Magasin::table(), &MagasinResponsableHistorique::table(), &Article::table(),
                     &ArticleMagasinSeuil::table(), &ArticleConversion::table(), &StockLot::table(),
                     &StockMouvement::table(), &DemandeSortieStock::table(),
                     &DemandeSortieStockLigne::table(), &TransfertStock::table(),
                     &TransfertStockLigne::table(), &Inventaire::table(), &InventaireLigne::table()});
  declarer_module(rangs::modules::stocks, "stocks", "Stocks (articles, magasins, mouvements)");
  declarer_type_document_approbation({"demande_sortie_stock", "demandes_sortie_stock", "soumis", "approuve",
                                      "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation(
      {"transfert_stock", "transferts_stock", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_type_document_approbation(
      {"inventaire", "inventaires", "soumis", "approuve", "decide_le", "decide_le", "cree_par_id"});
  declarer_prefixe_numero("demande_sortie_stock", "DS");
  declarer_circuit_document(circuit_demande_sortie_stock());
  // This key is the same text as TYPE_TRANSFERT_STOCK, which the transfer circuit uses both as its
  // type and as its numbering scope.
  declarer_prefixe_numero("transfert_stock", "TR");
  declarer_circuit_document(circuit_transfert_stock());
  declarer_prefixe_numero("inventaire", "INV");
  declarer_circuit_document(circuit_inventaire());
}

void installer(App& app) {
  // The group's key "stock" is also the one named by the stock dashboard's menu entry, which is
  // added from the supervision routes.
  declarer_groupe_menu({"stock", "Stocks", "archive", 66});
  enregistrer_routes_demande_sortie_stock(app);
  enregistrer_routes_transfert_stock(app);
  enregistrer_routes_inventaire(app);
  enregistrer_routes_ajustements_stock(app);
  enregistrer_routes_rapports_stocks(app);
  enregistrer_routes_stocks_referentiels(app);
  enregistrer_routes_gestionnaire_stocks_acces(app);
}
}  // namespace

Zone zone_stocks() {
  return {"stock", declarer, installer};
}

}  // namespace solvenar
