/*
 * Builds three stock reports by loading grouped ledger rows into maps, then crossing active
 * articles with active warehouses in memory and looking each pair up. Most pairs that have no
 * ledger row are simply passed over. The rules on lots, costs, thresholds and gaps come from the
 * stock engine; this code gathers their inputs, sorts the results into lists and rounds the sums.
 * Nothing is written to the database, and no state is kept between calls.
 */
#include "stock/rapports_stocks.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "stock/stock_engine.h"

namespace solvenar {

namespace {

struct Nom {
  std::int64_t id;
  std::string nom;
};

// Active articles by designation, active warehouses by name.
std::vector<Nom> articles_actifs(db::Session& s) {
  std::vector<Nom> r;
  for (auto& l :
       s.lignes("SELECT id, designation FROM articles WHERE actif = ? ORDER BY designation, id", {true}))
    r.push_back({l[0].en_entier(), l[1].en_texte()});
  return r;
}
std::vector<Nom> magasins_actifs(db::Session& s) {
  std::vector<Nom> r;
  for (auto& l : s.lignes("SELECT id, nom FROM magasins WHERE actif = ? ORDER BY nom, id", {true}))
    r.push_back({l[0].en_entier(), l[1].en_texte()});
  return r;
}

using Paire = std::pair<std::int64_t, std::int64_t>;  // article, warehouse

// Keeps the first ten characters, so a timestamp such as 2024-03-05 14:20:00 is read as 5 March
// 2024 and its time is dropped. NULL gives no date.
std::optional<Date> jour_de(const db::Cellule& c) {
  if (c.est_nul()) return std::nullopt;
  std::string t = c.en_texte();
  return lire_date_iso(t.substr(0, 10));
}

// Keeps NULL apart from zero: an entry without a cost is not an entry that cost nothing, and an
// unset threshold is not a threshold of 0.
std::optional<double> reel_ou_rien(const db::Cellule& c) {
  if (c.est_nul()) return std::nullopt;
  return c.en_reel();
}

}  // namespace

// Entries are kept row by row because each may carry its own expiry date, while the other
// movements matter only through their sum. Each pair's rows go to lots_peremption_restants, and
// what remains of each dated lot is sorted into expired, close or neither.
RapportPeremption rapport_peremption(db::Session& s, Date aujourdhui) {
  auto articles = articles_actifs(s);
  auto magasins = magasins_actifs(s);
  // Entry rows of every warehouse (the cost is the article's across them), in the order written.
  std::map<Paire, std::vector<LigneGrandLivre>> entrees;
  // The same entries are grouped a second time by article alone, for the average cost.
  std::map<std::int64_t, std::vector<LigneGrandLivre>> entrees_article;
  long long rang = 0;
  for (auto& l :
       s.lignes("SELECT article_id, magasin_id, quantite_signee, cout_unitaire, date_peremption "
                "FROM stock_mouvements WHERE type_mouvement = 'entree' ORDER BY date_mouvement, id")) {
    // A rank takes the place of the real timestamp: rows numbered 1, 2, 3 in query order keep a
    // strict order even when several share one date_mouvement.
    LigneGrandLivre x{"entree", l[2].en_reel(), reel_ou_rien(l[3]), jour_de(l[4]),
                      Horodatage{std::chrono::microseconds{++rang}}};
    // This copy must come before the next line, which moves x away.
    entrees_article[l[0].en_entier()].push_back(x);
    entrees[{l[0].en_entier(), l[1].en_entier()}].push_back(std::move(x));
  }
  // What the other rows add to each pair's balance.
  std::map<Paire, double> autres;
  for (auto& l : s.lignes("SELECT article_id, magasin_id, SUM(quantite_signee) FROM stock_mouvements "
                          "WHERE type_mouvement <> 'entree' GROUP BY article_id, magasin_id"))
    autres[{l[0].en_entier(), l[1].en_entier()}] = l[2].en_reel();

  RapportPeremption r;
  // With 1 January 2025 as today, the horizon falls on 1 April 2025, 90 days later.
  const Date horizon{std::chrono::sys_days{aujourdhui} + std::chrono::days{SEUIL_PROCHE_PEREMPTION_JOURS}};
  for (const auto& a : articles) {
    auto ea = entrees_article.find(a.id);
    if (ea == entrees_article.end()) continue;  // no entry: nothing dated
    // Computed once per article, from entries in inactive warehouses too, as the entry query does
    // not filter on them.
    auto cout = cout_unitaire_moyen_pondere(ea->second);
    for (const auto& m : magasins) {
      auto it = entrees.find({a.id, m.id});
      if (it == entrees.end()) continue;
      // A copy, so the row added below does not end up in the map.
      auto lignes = it->second;
      // Everything that is not an entry joins as one net undated row: 6 issued and 1 added by
      // adjustment arrive as a single -5. Opening stock falls in this sum too, since its type is
      // not 'entree'.
      if (auto o = autres.find({a.id, m.id}); o != autres.end())
        lignes.push_back({"", o->second, {}, {}, {}});
      for (const auto& e : lots_peremption_restants(lignes)) {
        if (e.restant <= 0) continue;
        // Reading the date without a test relies on lots_peremption_restants returning dated
        // entries only.
        Date d = *e.entree.date_peremption;
        LignePeremption x{a.nom, m.nom, d, e.restant, cout, std::nullopt};
        // Without a known cost the value stays empty instead of becoming zero, which later marks
        // the warehouse total as incomplete.
        if (cout) x.valeur = e.restant * *cout;
        // A lot dated today is still close to expiry, not expired. The horizon day itself is
        // included, and a lot dated after it appears in neither list.
        if (d < aujourdhui)
          r.lignes_expirees.push_back(std::move(x));
        else if (d <= horizon)
          r.lignes_proches.push_back(std::move(x));
      }
    }
  }
  // Runs once per list. The stable sort puts the earliest dates first and leaves lots of the same
  // date in the article and warehouse order built above.
  auto totaliser = [](std::vector<LignePeremption>& lignes, std::vector<TotalPeremption>& totaux) {
    std::stable_sort(lignes.begin(), lignes.end(), [](const LignePeremption& a, const LignePeremption& b) {
      return a.date_peremption < b.date_peremption;
    });
    std::map<std::string, TotalPeremption> par_magasin;
    for (const auto& l : lignes) {
      auto& t = par_magasin[l.magasin];
      t.magasin = l.magasin;
      // Rounding at each addition keeps floating-point residue from building up in the total.
      t.quantite = arrondi_quantite(t.quantite + l.quantite);
      // Lines of 100 and of unknown value give a total of 100 with valeur_incomplete set, so the
      // reader knows that the sum is a partial one.
      if (l.valeur)
        t.valeur += *l.valeur;
      else
        t.valeur_incomplete = true;
    }
    for (auto& [nom, t] : par_magasin) totaux.push_back(std::move(t));
  };
  totaliser(r.lignes_proches, r.totaux_proches);
  totaliser(r.lignes_expirees, r.totaux_expirees);
  return r;
}

// Thresholds, overrides and balances are each loaded whole before the loops, so the crossing of
// articles and warehouses runs no query of its own.
std::vector<LigneAlerte> rapport_alertes(db::Session& s, Date aujourdhui) {
  auto articles = articles_actifs(s);
  auto magasins = magasins_actifs(s);
  std::map<std::int64_t, SeuilsStock> propres;
  for (auto& l : s.lignes("SELECT id, seuil_alerte, stock_max FROM articles WHERE actif = ?", {true}))
    propres[l[0].en_entier()] = {reel_ou_rien(l[1]), reel_ou_rien(l[2])};
  std::map<Paire, SeuilsStock> surcharges;
  for (auto& l :
       s.lignes("SELECT article_id, magasin_id, seuil_alerte, stock_max FROM article_magasin_seuils"))
    surcharges[{l[0].en_entier(), l[1].en_entier()}] = {reel_ou_rien(l[2]), reel_ou_rien(l[3])};
  struct Cumul {
    double solde;
    std::optional<Date> dernier;
  };
  std::map<Paire, Cumul> cumuls;
  // The balance is rounded before it meets a threshold, since a sum such as 0.1 + 0.2 is not
  // exactly 0.3 in floating point. MAX gives the day of the pair's latest movement, whatever its
  // type.
  for (auto& l : s.lignes("SELECT article_id, magasin_id, SUM(quantite_signee), MAX(date_mouvement) "
                          "FROM stock_mouvements GROUP BY article_id, magasin_id"))
    cumuls[{l[0].en_entier(), l[1].en_entier()}] = {arrondi_quantite(l[2].en_reel()), jour_de(l[3])};

  std::vector<LigneAlerte> r;
  for (const auto& a : articles)
    for (const auto& m : magasins) {
      auto c = cumuls.find({a.id, m.id});
      if (c == cumuls.end()) continue;  // a pair without rows raises nothing
      const SeuilsStock& p = propres[a.id];
      // Without an override row both fields of o stay empty, and seuils_effectifs receives only
      // the article's own thresholds. An override row may also set just one of the two.
      SeuilsStock o;
      if (auto it = surcharges.find({a.id, m.id}); it != surcharges.end()) o = it->second;
      auto seuils = seuils_effectifs(p.seuil_alerte, p.stock_max, o.seuil_alerte, o.stock_max);
      auto codes = alertes_stock(c->second.solde, seuils.seuil_alerte, seuils.stock_max, c->second.dernier,
                                 aujourdhui);
      // A pair that raises no code leaves no line, so the report lists only what needs attention.
      if (codes.empty()) continue;
      r.push_back({a.nom, m.nom, c->second.solde, seuils.seuil_alerte, seuils.stock_max, c->second.dernier,
                   std::move(codes)});
    }
  return r;
}

// Compares documents with the ledger in both halves: for transfers what left against what arrived,
// for receipts what was posted against what was received. Only approved documents are compared.
// The synthesis then sums the ledger by movement type.
RapportReconciliation rapport_reconciliation(db::Session& s) {
  RapportReconciliation r;
  // Inactive articles are read as well, because an approved document may still name one. Only the
  // synthesis below is limited to active articles.
  std::map<std::int64_t, std::string> designations;
  for (auto& l : s.lignes("SELECT id, designation FROM articles"))
    designations[l[0].en_entier()] = l[1].en_texte();

  // Transfers: the outgoing and incoming rows of each approved transfer, by article (several
  // lines of one article are judged together).
  struct Flux {
    double somme = 0;
    long long nombre = 0;
  };
  // Keyed by transfer, article and direction, the direction being the movement type as stored.
  std::map<std::tuple<std::int64_t, std::int64_t, std::string>, Flux> flux;
  for (auto& l : s.lignes("SELECT m.reference_document_id, m.article_id, m.type_mouvement, "
                          "SUM(m.quantite_signee), COUNT(*) FROM stock_mouvements m "
                          "JOIN transferts_stock t ON t.id = m.reference_document_id "
                          "WHERE m.reference_document_type = 'transfert_stock' AND t.statut = 'approuve' "
                          "AND m.type_mouvement IN ('transfert_sortant', 'transfert_entrant') "
                          "GROUP BY m.reference_document_id, m.article_id, m.type_mouvement"))
    flux[{l[0].en_entier(), l[1].en_entier(), l[2].en_texte()}] = {l[3].en_reel(), l[4].en_entier()};
  for (auto& l : s.lignes("SELECT t.id, t.numero, l.article_id, l.quantite FROM transferts_stock t "
                          "JOIN transfert_stock_lignes l ON l.transfert_id = t.id "
                          "WHERE t.statut = 'approuve' ORDER BY t.id, l.id")) {
    std::int64_t id = l[0].en_entier(), article = l[2].en_entier();
    // Looking up a missing key creates a sum and a count of zero, which is how a direction without
    // rows is recognised below.
    Flux sortant = flux[{id, article, "transfert_sortant"}],
         entrant = flux[{id, article, "transfert_entrant"}];
    double ecart = ecart_transfert(sortant.somme, entrant.somme);
    // A zero gap is not enough: with no rows on either side the sums also agree, at zero. The
    // counts catch that case.
    if (ecart == 0 && sortant.nombre > 0 && entrant.nombre > 0) continue;
    // When the sums agree but a side has no rows, the line's own quantity is reported instead: an
    // approved transfer of 12 that never reached the ledger shows 12, not 0.
    r.ecarts_transferts.push_back({l[1].en_texte(), designations[article],
                                   ecart != 0 ? ecart : (l[3].est_nul() ? 0.0 : l[3].en_reel())});
  }

  // Receipts: per receipt, article and warehouse, the rows against the sum of the lines received.
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, double> lignes_grand_livre;
  for (auto& l :
       s.lignes("SELECT m.reference_document_id, m.article_id, m.magasin_id, SUM(m.quantite_signee) "
                "FROM stock_mouvements m JOIN receptions r ON r.id = m.reference_document_id "
                "WHERE m.reference_document_type = 'reception' AND r.statut = 'approuve' "
                "GROUP BY m.reference_document_id, m.article_id, m.magasin_id"))
    lignes_grand_livre[{l[0].en_entier(), l[1].en_entier(), l[2].en_entier()}] = l[3].en_reel();
  struct Recu {
    std::string numero;
    double quantite = 0;
  };
  // Remembers the order in which keys first appear, as the map would sort them by article within a
  // receipt.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> ordre;
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, Recu> recus;
  // Only order lines bound for a warehouse, with both article and warehouse known, are compared
  // with the ledger.
  for (auto& l : s.lignes("SELECT r.id, r.numero, b.article_id, b.magasin_id, rl.quantite_recue "
                          "FROM receptions r JOIN reception_lignes rl ON rl.reception_id = r.id "
                          "JOIN bon_commande_lignes b ON b.id = rl.bon_commande_ligne_id "
                          "WHERE r.statut = 'approuve' AND b.destination = 'magasin' "
                          "AND b.article_id IS NOT NULL AND b.magasin_id IS NOT NULL ORDER BY r.id, rl.id")) {
    std::tuple<std::int64_t, std::int64_t, std::int64_t> cle{l[0].en_entier(), l[2].en_entier(),
                                                             l[3].en_entier()};
    // The first line of a key creates it at zero, and each line then adds its quantity: two lines
    // of 4 and 6 for the same article and warehouse make 10. A NULL quantity adds nothing.
    auto [it, nouveau] = recus.try_emplace(cle, Recu{l[1].en_texte(), 0});
    if (nouveau) ordre.push_back(cle);
    it->second.quantite += l[4].est_nul() ? 0.0 : l[4].en_reel();
  }
  for (const auto& cle : ordre) {
    // Starts at zero so that a receipt without ledger rows is compared as nothing posted, not
    // skipped.
    double grand_livre = 0;
    if (auto it = lignes_grand_livre.find(cle); it != lignes_grand_livre.end()) grand_livre = it->second;
    double ecart = ecart_reception_bon_commande(grand_livre, recus[cle].quantite);
    if (ecart != 0) r.ecarts_receptions.push_back({recus[cle].numero, designations[std::get<1>(cle)], ecart});
  }

  // Synthesis of the active pairs that have rows.
  std::map<Paire, LigneSynthese> sommes;
  for (auto& l : s.lignes("SELECT article_id, magasin_id, type_mouvement, SUM(quantite_signee) "
                          "FROM stock_mouvements GROUP BY article_id, magasin_id, type_mouvement")) {
    auto& x = sommes[{l[0].en_entier(), l[1].en_entier()}];
    std::string type = l[2].en_texte();
    double q = l[3].en_reel();
    if (type == "entree" || type == "ouverture_stock")
      x.entrees += q;
    else if (type == "sortie")
      x.sorties += q;
    else if (type == "transfert_entrant")
      x.transferts_entrants += q;
    else if (type == "transfert_sortant")
      x.transferts_sortants += q;
    else if (type == "ajustement_inventaire" || type == "ajustement_manuel")
      x.ajustements += q;
    // Outside the branches on purpose of the sum: a movement type that none of them names still
    // counts in the balance, which stays the full ledger sum even if the columns do not add up to
    // it.
    x.solde += q;
  }
  auto articles = articles_actifs(s);
  auto magasins = magasins_actifs(s);
  for (const auto& a : articles)
    for (const auto& m : magasins) {
      auto it = sommes.find({a.id, m.id});
      if (it == sommes.end()) continue;
      LigneSynthese x = it->second;
      x.article = a.nom;
      x.magasin = m.nom;
      // Rounded once, after the summing, so the additions above work on unrounded figures.
      for (double* v :
           {&x.entrees, &x.sorties, &x.transferts_entrants, &x.transferts_sortants, &x.ajustements, &x.solde})
        *v = arrondi_quantite(*v);
      r.synthese.push_back(std::move(x));
    }
  return r;
}

}  // namespace solvenar
