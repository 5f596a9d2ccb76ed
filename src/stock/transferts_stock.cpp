/*
 * Turns a transfer's stored lines into stock needs or signed ledger movements, and hands these
 * operations to the document circuit as callbacks. The lines are read again from the database on
 * each call, so the shortage check, the approval effect and the cancellation each work on the
 * lines as stored at that moment. Cancelling adds opposite movements instead of deleting the first
 * ones, which keeps the history and brings each warehouse back by the same quantities. Neither
 * writing function looks at the transfer's status or at earlier movements: the caller must run the
 * approval effect once, and the cancellation once after it.
 */
#include "stock/transferts_stock.h"

#include "core/dates.h"
#include "stock/demandes_sortie_stock.h"

namespace solvenar {

namespace {
// Sorting by id gives a stable order, on which both the order of the shortage messages and that of
// the ledger rows depend.
std::vector<TransfertStockLigne> lignes_de(db::Session& s, std::int64_t transfert_id) {
  return s.query<TransfertStockLigne>().where("transfert_id = ?", {transfert_id}).order_by("id").all();
}

// The caller gives `q` already signed: negative takes stock out, positive brings it in. The line's
// lot is copied, so both sides of a transfer stay on the same lot. The document id is the
// transfer's in all cases, so only `reference` tells approval rows from cancellation rows.
StockMouvement mouvement(const TransfertStockLigne& l, std::int64_t magasin_id, const char* type, double q,
                         const char* reference, std::int64_t auteur_id, Horodatage quand) {
  StockMouvement m;
  m.article_id = l.article_id;
  m.magasin_id = magasin_id;
  m.type_mouvement = type;
  m.quantite_signee = q;
  m.date_mouvement = quand;
  m.reference_document_type = reference;
  m.reference_document_id = l.transfert_id;
  m.lot_id = l.lot_id;
  m.cree_par_id = auteur_id;
  return m;
}
}  // namespace

std::vector<std::string> manques_transfert(db::Session& s, const TransfertStock& t) {
  std::vector<BesoinStock> besoins;
  for (const auto& l : lignes_de(s, t.id)) besoins.push_back({l.article_id, l.quantite, l.lot_id});
  return manques_lignes(s, t.magasin_source_id, besoins,
                        {"Stock insuffisant pour « {article} » dans le magasin source : {demande} demandés, "
                         "{disponible} disponibles.",
                         "Lot « {lot} » insuffisant pour « {article} » dans le magasin source : {demande} "
                         "demandés, {disponible} disponibles dans ce lot."});
}

void transferer_stock(db::Session& s, std::int64_t transfert_id, std::int64_t auteur_id) {
  auto t = s.find<TransfertStock>(transfert_id);
  if (!t) return;
  // Read once before the loop, so that all the movements of this approval carry the same time.
  auto quand = maintenant_utc();
  std::vector<StockMouvement> mouvements;
  for (const auto& l : lignes_de(s, transfert_id)) {
    // A line of 5 gives -5 in the source here and +5 in the destination just below, so the total
    // over both warehouses does not change.
    mouvements.push_back(mouvement(l, t->magasin_source_id, "transfert_sortant", -l.quantite,
                                   TYPE_TRANSFERT_STOCK, auteur_id, quand));
    mouvements.push_back(mouvement(l, t->magasin_destination_id, "transfert_entrant", l.quantite,
                                   TYPE_TRANSFERT_STOCK, auteur_id, quand));
  }
  s.insert_all(mouvements);
  // The follow-up starts at the first entry of the list, so reordering
  // SOUS_STATUTS_LOGISTIQUE_TRANSFERT would change the starting state of newly approved transfers.
  s.execute("UPDATE transferts_stock SET sous_statut_logistique = ? WHERE id = ?",
            {std::string(SOUS_STATUTS_LOGISTIQUE_TRANSFERT[0]), transfert_id});
}

void annuler_transfert_stock(db::Session& s, std::int64_t transfert_id, std::int64_t auteur_id) {
  auto t = s.find<TransfertStock>(transfert_id);
  if (!t) return;
  auto quand = maintenant_utc();
  std::vector<StockMouvement> mouvements;
  for (const auto& l : lignes_de(s, transfert_id)) {
    // For a line of 5, the source gets +5 and the destination -5, which cancels the -5 and +5 of
    // the approval. The plain "entree" and "sortie" types and the separate reference keep these
    // rows distinct from those of a real transfer.
    auto retour = mouvement(l, t->magasin_source_id, "entree", l.quantite, "transfert_stock_annulation",
                            auteur_id, quand);
    retour.commentaire = "Annulation d'un transfert déjà approuvé (retour au magasin source)";
    auto retrait = mouvement(l, t->magasin_destination_id, "sortie", -l.quantite,
                             "transfert_stock_annulation", auteur_id, quand);
    retrait.commentaire = "Annulation d'un transfert déjà approuvé (retrait du magasin destination)";
    mouvements.push_back(std::move(retour));
    mouvements.push_back(std::move(retrait));
  }
  s.insert_all(mouvements);
}

// The callbacks capture nothing: each receives the session and the document header, and uses only
// the header's id to reach the transfer.
CircuitDocument circuit_transfert_stock() {
  CircuitDocument c;
  c.type_cle = TYPE_TRANSFERT_STOCK;
  c.table = "transferts_stock";
  c.scope_numero = TYPE_TRANSFERT_STOCK;
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<TransfertStockLigne>().where("transfert_id = ?", {d.id}).count();
  };
  // A transfer that cannot be found gives an empty list, which reads the same as having no
  // shortage.
  c.controles_forcables = [](db::Session& s, const EnteteDocument& d) {
    auto t = s.find<TransfertStock>(d.id);
    return t ? manques_transfert(s, *t) : std::vector<std::string>{};
  };
  // The code ends in "_force", the ending by which _dashboard_audit_conformite picks out audit
  // actions. A code with another ending would not match there.
  c.code_audit_force = "depassement_stock_transfert_force";
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    transferer_stock(s, d.id, compte.id);
  };
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    annuler_transfert_stock(s, d.id, compte.id);
  };
  auto& p = c.phrases;
  p.creee = "Transfert de stock enregistré en brouillon.";
  p.verrouillee = "Ce transfert est verrouillé (soumis ou traité) : modification impossible.";
  p.verrouillee_lignes = "Ce transfert est verrouillé : impossible de modifier les articles.";
  p.mise_a_jour = "Transfert mis à jour.";
  p.deja_soumise = "Ce transfert est déjà soumis ou traité.";
  p.sans_ligne = "Ajoutez au moins un article avant de soumettre le transfert.";
  p.soumise = "Transfert de stock soumis pour approbation.";
  p.pas_en_attente = "Ce transfert n'est pas en attente d'approbation.";
  p.approuvee = "Transfert de stock {numero} approuvé.";
  p.rejetee = "Transfert de stock {numero} rejeté et renvoyé pour correction.";
  p.deja_annulee = "Ce transfert est déjà annulé.";
  p.annulee = "Transfert de stock annulé.";
  p.pdf_brouillon = "Le document n'est disponible qu'une fois le transfert soumis.";
  c.courriel = {"Transfert de stock à approuver — ", "Le transfert de stock ", "Stocks", {}};
  return c;
}

}  // namespace solvenar
