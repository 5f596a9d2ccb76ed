/*
 * Turns the lines of a stock issue request into shortage messages, ledger movements and picker
 * data, and plugs these into the approval circuit. A posted line is first validated without
 * looking at the balance; the circuit's check later compares the request's totals with the ledger.
 * Final approval writes negative movements and cancellation writes positive ones, through the same
 * writer. Stock is not kept as a counter here: balances come from the signed movements, so a
 * correction is an added row and not an edit.
 */
#include "stock/demandes_sortie_stock.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/commun/nombres.h"
#include "core/i18n.h"

namespace solvenar {

namespace {

std::vector<DemandeSortieStockLigne> lignes_de(db::Session& s, std::int64_t demande_id) {
  return s.enfants<DemandeSortieStockLigne>("demande_id", demande_id);
}

// The question mark keeps a message printable when the article row cannot be found.
std::string designation(db::Session& s, std::int64_t article_id) {
  auto a = s.find<Article>(article_id);
  return a ? a->designation : "?";
}

}  // namespace

// The first pass adds up the needs, the second compares them. Totals matter because lines can pass
// singly and fail together: with a balance of 10, lines of 6 and 5 each fit, but their total of 11
// does not.
std::vector<std::string> manques_lignes(db::Session& s, std::int64_t magasin_id,
                                        const std::vector<BesoinStock>& lignes,
                                        const PhrasesManque& phrases) {
  std::map<std::int64_t, double> par_article, par_lot;
  for (const auto& l : lignes) {
    par_article[l.article_id] += l.quantite;
    if (l.lot_id) par_lot[*l.lot_id] += l.quantite;
  }
  std::vector<std::string> messages;
  for (const auto& l : lignes) {
    if (auto it = par_article.find(l.article_id); it != par_article.end()) {
      // Copied before the erase, which invalidates the iterator. Later lines of the same article
      // then find no entry and skip both the balance query and the message.
      double demande = it->second;
      par_article.erase(it);  // one message per article, at its first line
      double disponible = StockMouvement::solde(s, l.article_id, magasin_id);
      if (!quantite_disponible(disponible, demande))
        messages.push_back(remplir(phrases.article, {{"article", designation(s, l.article_id)},
                                                     {"demande", quantite_2d(demande)},
                                                     {"disponible", quantite_2d(disponible)}}));
    }
    // The lot is checked even when the article as a whole is sufficient: with 4 in one lot and 6
    // in another, asking for 5 from the first passes the article check and fails this one. A line
    // can therefore yield two messages, article first.
    if (!l.lot_id) continue;
    if (auto it = par_lot.find(*l.lot_id); it != par_lot.end()) {
      double demande = it->second;
      par_lot.erase(it);
      double disponible = StockMouvement::solde_lot(s, *l.lot_id, magasin_id);
      if (!quantite_disponible(disponible, demande)) {
        auto lot = s.find<StockLot>(*l.lot_id);
        messages.push_back(remplir(phrases.lot, {{"lot", lot ? lot->numero_lot : "?"},
                                                 {"article", designation(s, l.article_id)},
                                                 {"demande", quantite_2d(demande)},
                                                 {"disponible", quantite_2d(disponible)}}));
      }
    }
  }
  return messages;
}

// Reads the stored lines, so a line must be saved before it counts in this check.
std::vector<std::string> manques_stock(db::Session& s, const DemandeSortieStock& d) {
  std::vector<BesoinStock> besoins;
  for (const auto& l : lignes_de(s, d.id)) besoins.push_back({l.article_id, l.quantite, l.lot_id});
  return manques_lignes(
      s, d.magasin_id, besoins,
      {"Stock insuffisant pour « {article} » : {demande} demandés, {disponible} disponibles.",
       "Lot « {lot} » insuffisant pour « {article} » : {demande} demandés, {disponible} disponibles dans ce "
       "lot."});
}

// Checks run in the order article, quantity, lot, and the first failure returns with its message
// in refus. The line is built but not inserted, and ligne is meant to be used only when refus is
// empty.
LigneLue lire_ligne_sortie(db::Session& s, std::int64_t demande_id, std::string_view article_id,
                           std::string_view quantite, std::string_view lot_id) {
  LigneLue r;
  auto id_article = lire_entier(rogner(article_id));
  auto article = id_article ? s.find<Article>(*id_article) : std::nullopt;
  if (!article) {
    r.refus = "Sélectionnez un article valide.";
    return r;
  }
  auto q = lire_quantite(quantite);
  if (!q) {
    r.refus = "La quantité doit être numérique.";
    return r;
  }
  // Also catches a quantity field left empty, which reads as 0 and so passes the numeric test.
  if (*q <= 0) {
    r.refus = "La quantité doit être positive.";
    return r;
  }
  r.ligne.demande_id = demande_id;
  r.ligne.article_id = article->id;
  r.ligne.quantite = *q;
  // For an article not managed by lot, a posted lot id is ignored and lot_id stays empty.
  if (article->gestion_par_lot) {
    auto id_lot = lire_entier(rogner(lot_id));
    auto lot = id_lot ? s.find<StockLot>(*id_lot) : std::nullopt;
    // The lot must belong to the chosen article; an existing lot of another article would take
    // stock from the wrong balance.
    if (!lot || lot->article_id != article->id) {
      r.refus = "Cet article est géré par lot : sélectionnez un lot valide.";
      return r;
    }
    r.ligne.lot_id = lot->id;
  }
  r.designation = article->designation;
  return r;
}

namespace {
// Writes one movement per line, in either direction. An unknown request writes nothing and reports
// nothing. Repeated calls add further rows, so the caller must apply each direction once.
void ecrire_mouvements(db::Session& s, std::int64_t demande_id, std::int64_t auteur_id, bool retour) {
  auto d = s.find<DemandeSortieStock>(demande_id);
  if (!d) return;
  std::vector<StockMouvement> mouvements;
  for (const auto& l : lignes_de(s, demande_id)) {
    StockMouvement m;
    m.article_id = l.article_id;
    m.magasin_id = d->magasin_id;
    m.type_mouvement = retour ? "entree" : "sortie";
    // The sign carries the direction: a line of 4 is written as -4 on approval and +4 on
    // cancellation, which brings the balance back to where it was.
    m.quantite_signee = retour ? l.quantite : -l.quantite;
    m.date_mouvement = maintenant_utc();
    m.reference_document_type = retour ? "demande_sortie_stock_annulation" : "demande_sortie_stock";
    m.reference_document_id = demande_id;
    // Keeping the lot on both movements makes the lot's balance follow the article's.
    m.lot_id = l.lot_id;
    m.cree_par_id = auteur_id;
    if (retour) m.commentaire = "Annulation d'une sortie de stock déjà approuvée";
    mouvements.push_back(std::move(m));
  }
  s.insert_all(mouvements);
}
}  // namespace

void sortir_stock(db::Session& s, std::int64_t demande_id, std::int64_t auteur_id) {
  ecrire_mouvements(s, demande_id, auteur_id, false);
}

void rentrer_stock(db::Session& s, std::int64_t demande_id, std::int64_t auteur_id) {
  ecrire_mouvements(s, demande_id, auteur_id, true);
}

// The inner join on movements leaves out lots that never moved in this warehouse. The warehouse is
// bound first because its placeholder, in the join, precedes the one in the WHERE clause.
std::string lots_disponibles_json(db::Session& s, std::int64_t magasin_id) {
  nlohmann::json lots = nlohmann::json::array();
  for (auto& l : s.lignes("SELECT t.id, t.article_id, t.numero_lot, t.date_peremption, "
                          "SUM(m.quantite_signee) FROM stock_lots t "
                          "JOIN articles a ON a.id = t.article_id JOIN stock_mouvements m ON m.lot_id = t.id "
                          "AND m.magasin_id = ? "
                          "WHERE a.gestion_par_lot = ? GROUP BY t.id, t.article_id, t.numero_lot, "
                          "t.date_peremption ORDER BY t.id",
                          {magasin_id, true})) {
    // Rounded before the test, because sums of doubles leave residues: 0.1 + 0.2 - 0.3 is slightly
    // above 0 and would list an exhausted lot.
    double disponible = arrondi_quantite(l[4].en_reel());
    if (disponible <= 0) continue;
    lots.push_back({{"id", l[0].en_entier()},
                    {"article_id", l[1].en_entier()},
                    {"numero_lot", l[2].en_texte()},
                    {"date_peremption", l[3].est_nul() ? nlohmann::json(nullptr)
                                                       : nlohmann::json(l[3].en_texte().substr(0, 10))},
                    {"disponible", disponible}});
  }
  return lots.dump();
}

namespace {
// The query must have exactly one placeholder, bound to true, and return the id and then the
// label. The label goes out as nom whatever its column is called.
nlohmann::json options(db::Session& s, const std::string& sql) {
  nlohmann::json r = nlohmann::json::array();
  for (auto& l : s.lignes(sql, {true})) r.push_back({{"id", l[0].en_entier()}, {"nom", l[1].en_texte()}});
  return r;
}
}  // namespace

nlohmann::json magasins_actifs(db::Session& s) {
  return options(s, "SELECT id, nom FROM magasins WHERE actif = ? ORDER BY nom, id");
}

nlohmann::json articles_actifs(db::Session& s) {
  return options(s, "SELECT id, designation FROM articles WHERE actif = ? ORDER BY designation, id");
}

// The callbacks capture nothing: they receive the session and the document header at each call and
// reload what they need.
CircuitDocument circuit_demande_sortie_stock() {
  CircuitDocument c;
  c.type_cle = TYPE_DEMANDE_SORTIE_STOCK;
  c.table = "demandes_sortie_stock";
  c.scope_numero = TYPE_DEMANDE_SORTIE_STOCK;
  c.colonne_proprietaire = "demandeur_id";
  // Approved requests can be cancelled too, which is why annuler_effet_final has to put the stock
  // back.
  c.statuts_annulables = {"brouillon", "soumis", "rejete", "approuve"};
  c.nombre_lignes = [](db::Session& s, const EnteteDocument& d) {
    return s.query<DemandeSortieStockLigne>().where("demande_id = ?", {d.id}).count();
  };
  // Shortages are returned as a list of messages, empty when there is none or when the request no
  // longer exists. They are registered as forceable, unlike the inventory's controls.
  c.controles_forcables = [](db::Session& s, const EnteteDocument& d) {
    auto demande = s.find<DemandeSortieStock>(d.id);
    return demande ? manques_stock(s, *demande) : std::vector<std::string>{};
  };
  c.code_audit_force = "depassement_stock_demande_sortie_force";
  c.effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    sortir_stock(s, d.id, compte.id);
  };
  c.annuler_effet_final = [](db::Session& s, const EnteteDocument& d, const CompteConnecte& compte) {
    rentrer_stock(s, d.id, compte.id);
  };
  auto& p = c.phrases;
  p.creee = "Demande de sortie de stock enregistrée en brouillon.";
  p.soumise = "Demande de sortie de stock soumise pour approbation.";
  p.approuvee = "Demande de sortie de stock {numero} approuvée.";
  p.rejetee = "Demande de sortie de stock {numero} rejetée et renvoyée pour correction.";
  p.annulee = "Demande de sortie de stock annulée.";
  c.courriel = {"Sortie de stock à approuver — ", "La demande de sortie de stock ", "Stocks", {}};
  return c;
}

}  // namespace solvenar
