/*
 * Binds the stock record types to their tables, with their keys, checks, indexes and child
 * relations, and implements their methods. A balance is worked out at each call: SQL fetches the
 * signed quantities of a pair or batch, and the stock engine sums and rounds them. Changing a
 * store's manager writes through the session at once, whereas advancing a transfer or counting an
 * inventory line alters only the object in memory, which the caller must then save.
 */
#include "stock/stocks_records.h"

#include <algorithm>

#include "core/codes_sequentiels.h"

namespace solvenar {

// The three reference lists share one column macro, so a column added there appears in all three
// tables.
SOLVENAR_TABLE(ArticleCategorie, "article_categories", SOLVENAR_REFERENTIEL_STOCK)
SOLVENAR_TABLE(TypeMagasinReferentiel, "types_magasin", SOLVENAR_REFERENTIEL_STOCK)
SOLVENAR_TABLE(UniteMesure, "unites_mesure", SOLVENAR_REFERENTIEL_STOCK)
SOLVENAR_TABLE(Magasin, "magasins", SOLVENAR_MAGASIN,
               db::relation("historique_responsables", "magasin_responsable_historique", "magasin_id", false,
                            "date_debut DESC, id DESC"))
SOLVENAR_TABLE(MagasinResponsableHistorique, "magasin_responsable_historique",
               SOLVENAR_MAGASIN_RESPONSABLE_HISTORIQUE)
SOLVENAR_TABLE(Article, "articles", SOLVENAR_ARTICLE,
               db::relation("lots", "stock_lots", "article_id", db::supprime_avec_parent),
               db::relation("conversions", "article_conversions", "article_id", db::supprime_avec_parent))
SOLVENAR_TABLE(ArticleMagasinSeuil, "article_magasin_seuils", SOLVENAR_ARTICLE_MAGASIN_SEUIL,
               db::contrainte_unique("uq_article_magasin_seuil", {"article_id", "magasin_id"}))
SOLVENAR_TABLE(ArticleConversion, "article_conversions", SOLVENAR_ARTICLE_CONVERSION,
               db::contrainte_unique("uq_article_conversion_unite", {"article_id", "unite_id"}))
SOLVENAR_TABLE(StockLot, "stock_lots", SOLVENAR_STOCK_LOT,
               db::contrainte_unique("uq_stock_lot_article_numero", {"article_id", "numero_lot"}))
// Every balance reads the rows of one pair, or of one lot in one warehouse. The reports
// sum each pair by kind of row and read its last date: the pair index carries those
// columns so that they scan it alone, in pair order, without visiting the table.
SOLVENAR_TABLE(StockMouvement, "stock_mouvements", SOLVENAR_STOCK_MOUVEMENT,
               db::IndexDeclare{
                   "ix_stock_mouvements_paire_type",
                   {"article_id", "magasin_id", "type_mouvement", "quantite_signee", "date_mouvement"}},
               db::IndexDeclare{"ix_stock_mouvements_lot_magasin", {"lot_id", "magasin_id"}})
SOLVENAR_TABLE(DemandeSortieStock, "demandes_sortie_stock", SOLVENAR_DEMANDE_SORTIE_STOCK,
               db::relation("lignes", "demande_sortie_stock_lignes", "demande_id"))
SOLVENAR_TABLE(DemandeSortieStockLigne, "demande_sortie_stock_lignes", SOLVENAR_DEMANDE_SORTIE_STOCK_LIGNE)
SOLVENAR_TABLE(TransfertStock, "transferts_stock", SOLVENAR_TRANSFERT_STOCK,
               db::contrainte_check("ck_transfert_magasins_distincts",
                                    "magasin_source_id != magasin_destination_id"),
               db::relation("lignes", "transfert_stock_lignes", "transfert_id"))
SOLVENAR_TABLE(TransfertStockLigne, "transfert_stock_lignes", SOLVENAR_TRANSFERT_STOCK_LIGNE,
               db::IndexDeclare{"ix_transfert_stock_lignes_transfert_id", {"transfert_id"}})
SOLVENAR_TABLE(Inventaire, "inventaires", SOLVENAR_INVENTAIRE,
               db::relation("lignes", "inventaire_lignes", "inventaire_id"))
SOLVENAR_TABLE(InventaireLigne, "inventaire_lignes", SOLVENAR_INVENTAIRE_LIGNE,
               db::IndexDeclare{"ix_inventaire_lignes_inventaire_id", {"inventaire_id"}})

std::string Magasin::prochain_code(db::Session& s) {
  return code_suivant(s, "magasins", "M", 3);
}

// The store must already have its id, which the history rows refer to. Nothing compares the new
// manager with the current one: passing the same employee closes the open row and starts another.
void Magasin::changer_responsable(db::Session& s, std::optional<std::int64_t> nouveau,
                                  const std::optional<std::string>& motif,
                                  std::optional<std::int64_t> auteur_id) {
  // Read once, so that the closed row ends on the very day the new one starts, even if midnight
  // passes in between. Two changes on one day leave a row that starts and ends that day.
  Date jour = aujourdhui();
  // Closes every open row rather than just one, so that the row inserted below is the only open
  // one for the store.
  for (auto& ouvert :
       s.query<MagasinResponsableHistorique>().where("magasin_id = ? AND date_fin IS NULL", {id}).all()) {
    ouvert.date_fin = jour;
    s.update(ouvert);
  }
  if (nouveau) {
    MagasinResponsableHistorique h;
    h.magasin_id = id;
    h.employee_id = nouveau;
    h.date_debut = jour;
    h.motif = motif;
    h.cree_par_id = auteur_id;
    s.insert(h);
  }
  responsable_id = nouveau;
  s.update(*this);
}

std::string Article::prochain_code(db::Session& s) {
  return code_suivant(s, "articles", "ART-", 4);
}

// first() is enough because the unique key on article and store allows one override row at most.
// Without a row, both overrides are none and the article's own values apply.
SeuilsStock Article::seuils_effectifs(db::Session& s, std::int64_t magasin_id) const {
  auto o =
      s.query<ArticleMagasinSeuil>().where("article_id = ? AND magasin_id = ?", {id, magasin_id}).first();
  // The solvenar:: prefix is required: inside this method the plain name finds the member, which
  // hides the engine's function.
  return solvenar::seuils_effectifs(seuil_alerte, stock_max, o ? o->seuil_alerte : std::nullopt,
                                    o ? o->stock_max : std::nullopt);
}

namespace {
// Fills in the quantity alone, from the first column; a and b bind to the two placeholders in
// order. These rows suit sums only: with an empty movement type, lots_peremption_restants would
// find no entry among them.
std::vector<LigneGrandLivre> quantites(db::Session& s, const char* sql, std::int64_t a, std::int64_t b) {
  std::vector<LigneGrandLivre> r;
  for (auto& l : s.lignes(sql, {a, b})) r.push_back({"", l[0].en_reel(), {}, {}, {}});
  return r;
}
}  // namespace

// A pair without any movement has a balance of 0, the sum of an empty list.
double StockMouvement::solde(db::Session& s, std::int64_t article_id, std::int64_t magasin_id) {
  return solde_stock(
      quantites(s, "SELECT quantite_signee FROM stock_mouvements WHERE article_id = ? AND magasin_id = ?",
                article_id, magasin_id));
}

// The article needs no filter here, since a batch belongs to a single article.
double StockMouvement::solde_lot(db::Session& s, std::int64_t lot_id, std::int64_t magasin_id) {
  return solvenar::solde_lot(
      quantites(s, "SELECT quantite_signee FROM stock_mouvements WHERE lot_id = ? AND magasin_id = ?", lot_id,
                magasin_id));
}

std::vector<LigneGrandLivre> StockMouvement::lignes_paire(db::Session& s, std::int64_t article_id,
                                                          std::int64_t magasin_id) {
  std::vector<LigneGrandLivre> r;
  // Ordering by id makes the result repeatable and settles ties in lots_peremption_restants, whose
  // stable sort keeps this order when expiry and movement dates are equal.
  for (auto& m : s.query<StockMouvement>()
                     .where("article_id = ? AND magasin_id = ?", {article_id, magasin_id})
                     .order_by("id")
                     .all())
    r.push_back({m.type_mouvement, m.quantite_signee, m.cout_unitaire, m.date_peremption, m.date_mouvement});
  return r;
}

// Counts rows instead of testing the balance: an entry of 5 undone by a row of -5 leaves 0 in
// stock, yet an opening stays refused.
bool StockMouvement::ouverture_permise(db::Session& s, std::int64_t article_id, std::int64_t magasin_id) {
  return s.query<StockMouvement>()
             .where("article_id = ? AND magasin_id = ?", {article_id, magasin_id})
             .count() == 0;
}

bool TransfertStock::avancer_sous_statut() {
  // The presence test must come before the search, which dereferences the optional.
  if (statut != "approuve" || !sous_statut_logistique) return false;
  auto it = std::find_if(SOUS_STATUTS_LOGISTIQUE_TRANSFERT.begin(), SOUS_STATUTS_LOGISTIQUE_TRANSFERT.end(),
                         [&](const char* x) { return *sous_statut_logistique == x; });
  // The first test catches a status outside the list and must precede it + 1, which is not valid
  // on end(). The second catches "cloture", which has no successor.
  if (it == SOUS_STATUTS_LOGISTIQUE_TRANSFERT.end() || it + 1 == SOUS_STATUTS_LOGISTIQUE_TRANSFERT.end())
    return false;
  // The order of the array is the workflow itself: "expedie" becomes "en_transit". Inserting or
  // moving a value there changes the steps.
  sous_statut_logistique = *(it + 1);
  return true;
}

bool Inventaire::pret_a_soumettre(db::Session& s) const {
  auto lignes = s.enfants<InventaireLigne>("inventaire_id", id);
  // Lines are read afresh from the database, so counts not yet saved are not seen. An inventory
  // without lines passes, as all_of is true on an empty list.
  return std::all_of(lignes.begin(), lignes.end(), [](const InventaireLigne& l) { return l.prete(); });
}

std::optional<double> InventaireLigne::ecart() const {
  // The engine would read a missing count as 0: for a theoretical 8, an uncounted line would show
  // -8 instead of no gap. A count of 0 does give -8.
  if (!quantite_comptee) return std::nullopt;
  return ecart_inventaire(quantite_comptee, quantite_theorique);
}

void InventaireLigne::compter(double quantite) {
  quantite_comptee = quantite;
  // Cleared even when the same number is entered again. The justification text is kept, so a line
  // with a gap needs only a new confirmation.
  verifie_par_id.reset();
  verifie_le.reset();
}

bool InventaireLigne::prete() const {
  auto e = ecart();
  if (!e) return false;
  // The exact comparison works because the gap is already rounded to six decimals. A line without
  // a gap needs neither justification nor confirmation.
  if (*e == 0) return true;
  // A justification made only of spaces, tabs or line breaks counts as absent.
  bool justifiee =
      justification_ecart && justification_ecart->find_first_not_of(" \t\r\n") != std::string::npos;
  // Confirmation rests on the user id alone; verifie_le is not consulted.
  return justifiee && verifie_par_id.has_value();
}

}  // namespace solvenar
