// Stock: catalogue references, stores and their managers, articles with
// per-store thresholds and unit conversions, batches, the movement ledger, and
// the issue requests, transfers and inventories routed through the approval
// engine. Stock levels are never stored: the ledger is the only source.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/cycle_approbation.h"
#include "core/db.h"
#include "stock/stock_engine.h"

namespace solvenar {

inline constexpr std::array<const char*, 2> DESTINATIONS_ARTICLE = {"magasin", "livraison_directe"};
inline constexpr std::array<const char*, 7> TYPES_MOUVEMENT_STOCK = {
    "entree",          "sortie",           "transfert_sortant", "transfert_entrant", "ajustement_inventaire",
    "ouverture_stock", "ajustement_manuel"};
inline constexpr std::array<const char*, 5> SOUS_STATUTS_LOGISTIQUE_TRANSFERT = {
    "prepare", "expedie", "en_transit", "recu", "cloture"};

// ---------------------------------------------------------------- reference lists
#define SOLVENAR_REFERENTIEL_STOCK(COL)                    \
  COL(std::int64_t, id, db::pk())                          \
  COL(std::string, code, db::texte(20).non_nul().unique()) \
  COL(std::string, libelle, db::texte(100).non_nul())      \
  COL(bool, actif, db::booleen().defaut(true))             \
  COL(int, ordre, db::entier().defaut(0))
struct ArticleCategorie {
  SOLVENAR_COLONNES(ArticleCategorie, SOLVENAR_REFERENTIEL_STOCK)
};
struct TypeMagasinReferentiel {
  SOLVENAR_COLONNES(TypeMagasinReferentiel, SOLVENAR_REFERENTIEL_STOCK)
};
struct UniteMesure {
  SOLVENAR_COLONNES(UniteMesure, SOLVENAR_REFERENTIEL_STOCK)
};

// ---------------------------------------------------------------- stores
#define SOLVENAR_MAGASIN(COL)                                                \
  COL(std::int64_t, id, db::pk())                                            \
  COL(std::string, code, db::texte(20).non_nul().unique())                   \
  COL(std::string, nom, db::texte(150).non_nul())                            \
  COL(std::optional<std::int64_t>, responsable_id, db::fk("employees"))      \
  COL(bool, actif, db::booleen().defaut(true))                               \
  COL(std::optional<std::int64_t>, type_magasin_id, db::fk("types_magasin")) \
  COL(std::optional<std::string>, adresse, db::texte(255))                   \
  COL(std::optional<std::string>, quartier, db::texte(100))                  \
  COL(std::optional<std::string>, ville, db::texte(100))                     \
  COL(std::optional<std::string>, region, db::texte(100))                    \
  COL(std::optional<std::string>, pays, db::texte(100))                      \
  COL(std::optional<std::string>, gps_coordonnees, db::texte(50))            \
  COL(std::optional<std::string>, equipe, db::texte(100))
struct Magasin {
  SOLVENAR_COLONNES(Magasin, SOLVENAR_MAGASIN)

  // The code of a new store when none is typed: "M" and the next number on
  // three digits ("M001").
  static std::string prochain_code(db::Session& s);
  // A change of manager: the open history row, if any, ends today; a new open
  // row starting today is added for the new manager (none when the store is
  // left without one); the store takes the new manager. Saves the store.
  void changer_responsable(db::Session& s, std::optional<std::int64_t> nouveau,
                           const std::optional<std::string>& motif, std::optional<std::int64_t> auteur_id);
};

#define SOLVENAR_MAGASIN_RESPONSABLE_HISTORIQUE(COL)                 \
  COL(std::int64_t, id, db::pk())                                    \
  COL(std::int64_t, magasin_id, db::fk("magasins").non_nul())        \
  COL(std::optional<std::int64_t>, employee_id, db::fk("employees")) \
  COL(Date, date_debut, db::date().non_nul())                        \
  COL(std::optional<Date>, date_fin, db::date())                     \
  COL(std::optional<std::string>, motif, db::texte(255))             \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))     \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
// One period during which an employee managed a store (a history).
struct MagasinResponsableHistorique {
  SOLVENAR_COLONNES(MagasinResponsableHistorique, SOLVENAR_MAGASIN_RESPONSABLE_HISTORIQUE)
};

// ---------------------------------------------------------------- articles
#define SOLVENAR_ARTICLE(COL)                                                         \
  COL(std::int64_t, id, db::pk())                                                     \
  COL(std::string, code, db::texte(30).non_nul().unique())                            \
  COL(std::string, designation, db::texte(200).non_nul())                             \
  COL(std::optional<std::int64_t>, categorie_id, db::fk("article_categories"))        \
  COL(std::optional<std::string>, unite_mesure, db::texte(20))                        \
  COL(std::optional<std::int64_t>, unite_mesure_id, db::fk("unites_mesure"))          \
  COL(std::string, destination_par_defaut, db::texte(20).non_nul().defaut("magasin")) \
  COL(std::optional<double>, seuil_alerte, db::flottant())                            \
  COL(std::optional<double>, stock_max, db::flottant())                               \
  COL(bool, actif, db::booleen().defaut(true))                                        \
  COL(bool, gestion_par_lot, db::booleen().defaut(false))
struct Article {
  SOLVENAR_COLONNES(Article, SOLVENAR_ARTICLE)

  // The code of a new article when none is typed: "ART-" and the next number
  // on four digits ("ART-0001").
  static std::string prochain_code(db::Session& s);
  // Thresholds in one store, field by field: the store's override when it is
  // set, else the article's own.
  SeuilsStock seuils_effectifs(db::Session& s, std::int64_t magasin_id) const;
};

#define SOLVENAR_ARTICLE_MAGASIN_SEUIL(COL)                   \
  COL(std::int64_t, id, db::pk())                             \
  COL(std::int64_t, article_id, db::fk("articles").non_nul()) \
  COL(std::int64_t, magasin_id, db::fk("magasins").non_nul()) \
  COL(std::optional<double>, seuil_alerte, db::flottant())    \
  COL(std::optional<double>, stock_max, db::flottant())
struct ArticleMagasinSeuil {
  SOLVENAR_COLONNES(ArticleMagasinSeuil, SOLVENAR_ARTICLE_MAGASIN_SEUIL)
};

#define SOLVENAR_ARTICLE_CONVERSION(COL)                         \
  COL(std::int64_t, id, db::pk())                                \
  COL(std::int64_t, article_id, db::fk("articles").non_nul())    \
  COL(std::int64_t, unite_id, db::fk("unites_mesure").non_nul()) \
  COL(double, facteur_vers_unite_base, db::flottant().non_nul())
struct ArticleConversion {
  SOLVENAR_COLONNES(ArticleConversion, SOLVENAR_ARTICLE_CONVERSION)
};

#define SOLVENAR_STOCK_LOT(COL)                                  \
  COL(std::int64_t, id, db::pk())                                \
  COL(std::int64_t, article_id, db::fk("articles").non_nul())    \
  COL(std::string, numero_lot, db::texte(50).non_nul())          \
  COL(std::optional<Date>, date_peremption, db::date())          \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users")) \
  COL(Horodatage, cree_le, db::horodatage().defaut_maintenant())
// A physical batch; its quantity per store comes from the ledger.
struct StockLot {
  SOLVENAR_COLONNES(StockLot, SOLVENAR_STOCK_LOT)
};

// ---------------------------------------------------------------- ledger
#define SOLVENAR_STOCK_MOUVEMENT(COL)                                             \
  COL(std::int64_t, id, db::pk())                                                 \
  COL(std::int64_t, article_id, db::fk("articles").non_nul())                     \
  COL(std::int64_t, magasin_id, db::fk("magasins").non_nul())                     \
  COL(std::string, type_mouvement, db::texte(30).non_nul())                       \
  COL(double, quantite_signee, db::flottant().non_nul())                          \
  COL(Horodatage, date_mouvement, db::horodatage().non_nul().defaut_maintenant()) \
  COL(std::optional<std::string>, reference_document_type, db::texte(31))         \
  COL(std::optional<std::int64_t>, reference_document_id, db::entier())           \
  COL(std::optional<std::string>, commentaire, db::texte_long())                  \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))                  \
  COL(std::optional<double>, cout_unitaire, db::flottant())                       \
  COL(std::optional<Date>, date_peremption, db::date())                           \
  COL(std::optional<std::int64_t>, lot_id, db::fk("stock_lots"))
// One movement of the ledger (a history: undoing adds rows of opposite sign).
struct StockMouvement {
  SOLVENAR_COLONNES(StockMouvement, SOLVENAR_STOCK_MOUVEMENT)

  // Balance of an article in a store, and of a batch in a store: the sum of
  // their movements there, read row by row so that an approval can check it
  // again inside its own transaction.
  static double solde(db::Session& s, std::int64_t article_id, std::int64_t magasin_id);
  static double solde_lot(db::Session& s, std::int64_t lot_id, std::int64_t magasin_id);
  // The rows of a pair as the engine reads them, in the order they were written.
  static std::vector<LigneGrandLivre> lignes_paire(db::Session& s, std::int64_t article_id,
                                                   std::int64_t magasin_id);
  // An opening balance is allowed only while the article has no movement at
  // all in the store.
  static bool ouverture_permise(db::Session& s, std::int64_t article_id, std::int64_t magasin_id);
};

// ---------------------------------------------------------------- stock issues
#define SOLVENAR_DEMANDE_SORTIE_STOCK(COL)                          \
  COL(std::int64_t, id, db::pk())                                   \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                     \
  COL(std::int64_t, demandeur_id, db::fk("employees").non_nul())    \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))    \
  COL(std::int64_t, magasin_id, db::fk("magasins").non_nul())       \
  COL(Date, date_demande, db::date().non_nul().defaut_aujourdhui()) \
  COL(std::optional<std::string>, motif, db::texte_long())          \
  SOLVENAR_CYCLE_APPROBATION(COL)
struct DemandeSortieStock {
  SOLVENAR_COLONNES(DemandeSortieStock, SOLVENAR_DEMANDE_SORTIE_STOCK)
};

#define SOLVENAR_DEMANDE_SORTIE_STOCK_LIGNE(COL)                           \
  COL(std::int64_t, id, db::pk())                                          \
  COL(std::int64_t, demande_id, db::fk("demandes_sortie_stock").non_nul()) \
  COL(std::int64_t, article_id, db::fk("articles").non_nul())              \
  COL(double, quantite, db::flottant().non_nul())                          \
  COL(std::optional<std::int64_t>, lot_id, db::fk("stock_lots"))
struct DemandeSortieStockLigne {
  SOLVENAR_COLONNES(DemandeSortieStockLigne, SOLVENAR_DEMANDE_SORTIE_STOCK_LIGNE)
};

// ---------------------------------------------------------------- transfers
#define SOLVENAR_TRANSFERT_STOCK(COL)                                     \
  COL(std::int64_t, id, db::pk())                                         \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                           \
  COL(std::int64_t, magasin_source_id, db::fk("magasins").non_nul())      \
  COL(std::int64_t, magasin_destination_id, db::fk("magasins").non_nul()) \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))          \
  COL(Date, date_demande, db::date().non_nul().defaut_aujourdhui())       \
  COL(std::optional<std::string>, motif, db::texte_long())                \
  SOLVENAR_CYCLE_APPROBATION(COL)                                         \
  COL(std::optional<std::string>, sous_statut_logistique, db::texte(20))
struct TransfertStock {
  SOLVENAR_COLONNES(TransfertStock, SOLVENAR_TRANSFERT_STOCK)

  // Moves the logistics follow-up one step forward; false when the transfer
  // is not approved, the follow-up has not started (the final approval starts
  // it at "prepare") or it is already closed. Not saved.
  bool avancer_sous_statut();
};

#define SOLVENAR_TRANSFERT_STOCK_LIGNE(COL)                             \
  COL(std::int64_t, id, db::pk())                                       \
  COL(std::int64_t, transfert_id, db::fk("transferts_stock").non_nul()) \
  COL(std::int64_t, article_id, db::fk("articles").non_nul())           \
  COL(double, quantite, db::flottant().non_nul())                       \
  COL(std::optional<std::int64_t>, lot_id, db::fk("stock_lots"))
struct TransfertStockLigne {
  SOLVENAR_COLONNES(TransfertStockLigne, SOLVENAR_TRANSFERT_STOCK_LIGNE)
};

// ---------------------------------------------------------------- inventories
#define SOLVENAR_INVENTAIRE(COL)                                       \
  COL(std::int64_t, id, db::pk())                                      \
  SOLVENAR_NUMERO_DOCUMENT(COL)                                        \
  COL(std::int64_t, magasin_id, db::fk("magasins").non_nul())          \
  COL(std::optional<std::int64_t>, cree_par_id, db::fk("users"))       \
  COL(Date, date_inventaire, db::date().non_nul().defaut_aujourdhui()) \
  COL(std::optional<std::string>, commentaire, db::texte_long())       \
  SOLVENAR_CYCLE_APPROBATION(COL)
struct Inventaire {
  SOLVENAR_COLONNES(Inventaire, SOLVENAR_INVENTAIRE)

  // Every line counted, and every line with a gap justified and confirmed.
  bool pret_a_soumettre(db::Session& s) const;
};

#define SOLVENAR_INVENTAIRE_LIGNE(COL)                                   \
  COL(std::int64_t, id, db::pk())                                        \
  COL(std::int64_t, inventaire_id, db::fk("inventaires").non_nul())      \
  COL(std::int64_t, article_id, db::fk("articles").non_nul())            \
  COL(double, quantite_theorique, db::flottant().non_nul())              \
  COL(std::optional<double>, quantite_comptee, db::flottant())           \
  COL(std::optional<std::string>, justification_ecart, db::texte_long()) \
  COL(std::optional<std::int64_t>, verifie_par_id, db::fk("users"))      \
  COL(std::optional<Horodatage>, verifie_le, db::horodatage())
struct InventaireLigne {
  SOLVENAR_COLONNES(InventaireLigne, SOLVENAR_INVENTAIRE_LIGNE)

  // Count minus theoretical quantity (positive: surplus); none until counted.
  std::optional<double> ecart() const;
  // A new count: the confirmation of the previous number goes with it.
  void compter(double quantite);
  // Counted, and when there is a gap, justified and confirmed.
  bool prete() const;
};

}  // namespace solvenar
