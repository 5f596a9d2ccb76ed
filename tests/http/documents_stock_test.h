// What the page tests of the routed stock documents share: ledger rows seeded
// as records, balances, the rows a document wrote and its audit rows.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "employes_test.h"
#include "stock/stocks_records.h"

namespace solvenar::test {

template <class Suite>
class DocumentsStock : public ServeurParBase<Suite> {
 protected:
  void mouvement(std::int64_t article, std::int64_t magasin, double q, std::optional<std::int64_t> lot = {},
                 const std::string& type = "ouverture_stock") {
    db::Session s(this->serveur->base());
    StockMouvement m;
    m.article_id = article;
    m.magasin_id = magasin;
    m.type_mouvement = type;
    m.quantite_signee = q;
    m.lot_id = lot;
    s.insert(m);
    s.commit();
  }
  double solde(std::int64_t article, std::int64_t magasin) {
    db::Session s(this->serveur->base());
    return StockMouvement::solde(s, article, magasin);
  }
  // The ledger rows a document wrote under a reference type, in their order.
  std::vector<StockMouvement> mouvements(std::int64_t id, const std::string& reference) {
    db::Session s(this->serveur->base());
    return s.query<StockMouvement>()
        .where("reference_document_id = ? AND reference_document_type = ?", {id, reference})
        .order_by("id")
        .all();
  }
  // The latest audit row of an action on a document, and their count.
  std::optional<AuditLog> audit(const std::string& action, std::int64_t id) {
    db::Session s(this->serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, std::to_string(id)})
        .order_by("id DESC")
        .first();
  }
  long long audits(const std::string& action, std::int64_t id) {
    db::Session s(this->serveur->base());
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, std::to_string(id)}).count();
  }
};

}  // namespace solvenar::test
