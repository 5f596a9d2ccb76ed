// Stock records on both databases.
#include "stock/stocks_records.h"

#include <gtest/gtest.h>

#include "plateforme_fixture.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

// Each test runs once per database dialect. The helpers insert through the caller's session and do
// not commit, so a test that needs its rows to outlast a rollback must commit them itself.
class Stocks : public test::BasePlateforme {
 protected:
  // The record is returned after the insert, so the caller's copy carries the id that other rows
  // refer to.
  Magasin magasin(db::Session& s, const std::string& code) {
    Magasin m;
    m.code = code;
    m.nom = "Magasin " + code;
    s.insert(m);
    return m;
  }
  Article article(db::Session& s, const std::string& code) {
    Article a;
    a.code = code;
    a.designation = "Article " + code;
    s.insert(a);
    return a;
  }
  // Writes the row as given, with no check that the sign of q suits the type. This lets tests
  // build any ledger, but callers must pass outgoing quantities as negative.
  void mouvement(db::Session& s, std::int64_t article, std::int64_t magasin, const char* type, double q,
                 std::optional<std::int64_t> lot = std::nullopt) {
    StockMouvement m;
    m.article_id = article;
    m.magasin_id = magasin;
    m.type_mouvement = type;
    m.quantite_signee = q;
    m.lot_id = lot;
    s.insert(m);
  }
};

TEST_P(Stocks, TablesEtIndex) {
  db::Session s(*base);
  // The first list names the tables and the second the indexes, among them those on the status
  // columns and on the movement lookups by pair and by batch.
  test::verifier_schema(
      s,
      {"article_categories", "types_magasin", "unites_mesure", "magasins", "magasin_responsable_historique",
       "articles", "article_magasin_seuils", "article_conversions", "stock_lots", "stock_mouvements",
       "demandes_sortie_stock", "demande_sortie_stock_lignes", "transferts_stock", "transfert_stock_lignes",
       "inventaires", "inventaire_lignes"},
      {"ix_demandes_sortie_stock_statut", "ix_transferts_stock_statut", "ix_inventaires_statut",
       "ix_stock_mouvements_paire_type", "ix_stock_mouvements_lot_magasin"});
}

TEST_P(Stocks, ChaqueClasseFaitLAllerRetour) {
  // One call for each of the sixteen tables named in the schema test, parents before the records
  // that depend on them.
  test::aller_retour<ArticleCategorie>(*base);
  test::aller_retour<TypeMagasinReferentiel>(*base);
  test::aller_retour<UniteMesure>(*base);
  test::aller_retour<Magasin>(*base);
  test::aller_retour<MagasinResponsableHistorique>(*base);
  test::aller_retour<Article>(*base);
  test::aller_retour<ArticleMagasinSeuil>(*base);
  test::aller_retour<ArticleConversion>(*base);
  test::aller_retour<StockLot>(*base);
  test::aller_retour<StockMouvement>(*base);
  test::aller_retour<DemandeSortieStock>(*base);
  test::aller_retour<DemandeSortieStockLigne>(*base);
  test::aller_retour<TransfertStock>(*base);
  test::aller_retour<TransfertStockLigne>(*base);
  test::aller_retour<Inventaire>(*base);
  test::aller_retour<InventaireLigne>(*base);
}

TEST_P(Stocks, ContraintesNommeesEtUnicites) {
  db::Session s(*base);
  auto m1 = magasin(s, "M001"), m2 = magasin(s, "M002");
  auto a1 = article(s, "ART-0001"), a2 = article(s, "ART-0002");
  StockLot lot;
  lot.article_id = a1.id;
  lot.numero_lot = "L-2026-01";
  s.insert(lot);
  StockLot meme_numero = lot;
  // With the id back at 0 the copy is inserted as a new row; keeping it would clash on the primary
  // key before the rule under test came into play.
  meme_numero.id = 0;
  meme_numero.article_id = a2.id;
  s.insert(meme_numero);  // the same number for another article
  ArticleMagasinSeuil seuil;
  seuil.article_id = a1.id;
  seuil.magasin_id = m1.id;
  s.insert(seuil);
  UniteMesure carton;
  carton.code = "CTN";
  carton.libelle = "Carton";
  s.insert(carton);
  ArticleConversion conv;
  conv.article_id = a1.id;
  conv.unite_id = carton.id;
  conv.facteur_vers_unite_base = 50;
  s.insert(conv);
  // After a failed statement PostgreSQL refuses further work until a rollback, so the rows that
  // the cases copy or point to are committed first and cannot be undone with a refused write.
  s.commit();

  using G = db::ErreurBase;
  // nom serves as the failure message, and genre is the kind of refusal expected, since the two
  // databases word their errors differently.
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
    G::Genre genre;
  };
  const Cas cas[] = {
      {"ck_transfert_magasins_distincts",
       [&] {
         TransfertStock t;
         t.numero = "TR-2026-0001";
         // Source and destination are the same warehouse, which breaks a check constraint; that is
         // neither a uniqueness nor a foreign key error, hence the kind autre.
         t.magasin_source_id = t.magasin_destination_id = m1.id;
         s.insert(t);
       },
       G::autre},
      {"uq_stock_lot_article_numero",
       [&] {
         auto d = lot;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"uq_article_magasin_seuil",
       [&] {
         auto d = seuil;
         d.id = 0;
         // Another maximum for the same article and warehouse: the refusal depends on the pair,
         // not on the values the row carries.
         d.stock_max = 10;
         s.insert(d);
       },
       G::unicite},
      {"uq_article_conversion_unite",
       [&] {
         auto d = conv;
         d.id = 0;
         // Likewise, a different factor does not allow a second conversion for the same article
         // and unit.
         d.facteur_vers_unite_base = 12;
         s.insert(d);
       },
       G::unicite},
      {"magasins.code", [&] { magasin(s, "M001"); }, G::unicite},
      {"articles.code", [&] { article(s, "ART-0001"); }, G::unicite},
      {"unites_mesure.code",
       [&] {
         auto d = carton;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"a movement names an existing store", [&] { mouvement(s, a1.id, 999999, "entree", 1); },
       G::cle_etrangere},
  };
  for (const auto& k : cas) test::attendre_refus(s, k.ecrire, k.genre, k.nom);

  // The counterpart of the first case: two distinct warehouses are accepted, and the session still
  // works after the series of refusals.
  TransfertStock t;
  t.numero = "TR-2026-0002";
  t.magasin_source_id = m1.id;
  t.magasin_destination_id = m2.id;
  EXPECT_NO_THROW(s.insert(t));
  s.commit();
}

TEST_P(Stocks, CodeDeReferenceEntierSurChaqueBase) {
  db::Session s(*base);
  auto m = magasin(s, "M001");
  auto a = article(s, "ART-0001");
  StockMouvement e;
  e.article_id = a.id;
  e.magasin_id = m.id;
  e.type_mouvement = "entree";
  e.quantite_signee = 3;
  // This code is 31 characters long. PostgreSQL enforces a declared column length while SQLite
  // does not, so a column that is too short would show on one of the two databases alone.
  e.reference_document_type = "demande_sortie_stock_annulation";
  e.reference_document_id = 42;
  e.commentaire = "Annulation d'une sortie de stock déjà approuvée";
  s.insert(e);
  s.commit();
  auto lu = s.find<StockMouvement>(e.id);
  EXPECT_EQ(lu->reference_document_type->size(), 31u);
  EXPECT_EQ(lu->reference_document_type, e.reference_document_type);
  // The test sets no date, so this compares the one the record received by itself with the one
  // read back, including its fraction of a second.
  EXPECT_EQ(lu->date_mouvement, e.date_mouvement);
}

TEST_P(Stocks, SoldesDuGrandLivre) {
  db::Session s(*base);
  auto m1 = magasin(s, "M001"), m2 = magasin(s, "M002");
  auto a = article(s, "ART-0001"), b = article(s, "ART-0002");
  StockLot l1, l2;
  l1.article_id = l2.article_id = a.id;
  l1.numero_lot = "L1";
  l2.numero_lot = "L2";
  s.insert(l1);
  s.insert(l2);
  // A pair with no movement has a balance of 0, not a missing value, and it still accepts an
  // opening balance.
  EXPECT_EQ(StockMouvement::solde(s, a.id, m1.id), 0.0);
  EXPECT_TRUE(StockMouvement::ouverture_permise(s, a.id, m1.id));

  mouvement(s, a.id, m1.id, "entree", 100, l1.id);
  mouvement(s, a.id, m1.id, "entree", 40, l2.id);
  mouvement(s, a.id, m1.id, "sortie", -25, l1.id);
  // A transfer is two rows for the same batch, one negative in the source warehouse and one
  // positive in the destination, so the 30 units leave M001's balance and enter M002's.
  mouvement(s, a.id, m1.id, "transfert_sortant", -30, l1.id);
  mouvement(s, a.id, m2.id, "transfert_entrant", 30, l1.id);
  mouvement(s, a.id, m1.id, "ajustement_inventaire", -2.5);  // inventories carry no batch
  mouvement(s, b.id, m1.id, "ouverture_stock", 7);
  // Undoing the issue adds a row of opposite sign.
  mouvement(s, a.id, m1.id, "entree", 25, l1.id);

  // 100 + 40 - 25 - 30 - 2.5 + 25 = 107.5. The 7 units of the other article in the same warehouse
  // must stay out.
  EXPECT_EQ(StockMouvement::solde(s, a.id, m1.id), 107.5);
  EXPECT_EQ(StockMouvement::solde(s, a.id, m2.id), 30.0);
  EXPECT_EQ(StockMouvement::solde(s, b.id, m1.id), 7.0);
  // 100 - 25 - 30 + 25 = 70 for the first batch. With the 40 of the second that makes 110, not
  // 107.5: the inventory adjustment names no batch, so batch balances need not add up to the
  // article's.
  EXPECT_EQ(StockMouvement::solde_lot(s, l1.id, m1.id), 70.0);
  EXPECT_EQ(StockMouvement::solde_lot(s, l1.id, m2.id), 30.0);
  EXPECT_EQ(StockMouvement::solde_lot(s, l2.id, m1.id), 40.0);

  // An opening balance only where the article has never moved.
  EXPECT_FALSE(StockMouvement::ouverture_permise(s, a.id, m1.id));
  EXPECT_FALSE(StockMouvement::ouverture_permise(s, b.id, m1.id));
  // The second article has moved in M001 but not in M002, so the rule is applied to the pair and
  // not to the article alone.
  EXPECT_TRUE(StockMouvement::ouverture_permise(s, b.id, m2.id));
}

TEST_P(Stocks, SeuilsEffectifsParMagasin) {
  db::Session s(*base);
  auto m1 = magasin(s, "M001"), m2 = magasin(s, "M002"), m3 = magasin(s, "M003");
  auto a = article(s, "ART-0001");
  a.seuil_alerte = 10;
  a.stock_max = 200;
  s.update(a);
  ArticleMagasinSeuil max_seul, les_deux;
  max_seul.article_id = les_deux.article_id = a.id;
  max_seul.magasin_id = m2.id;
  // The threshold is left empty here, so M002 must take the article's 10 and replace just the
  // maximum.
  max_seul.stock_max = 50;
  les_deux.magasin_id = m3.id;
  // A threshold of 0 is a value like any other: it must override the article's 10 and not pass for
  // an absent one.
  les_deux.seuil_alerte = 0;
  les_deux.stock_max = 80;
  s.insert(max_seul);
  s.insert(les_deux);

  struct Cas {
    std::int64_t magasin;
    std::optional<double> alerte, max;
  };
  const Cas cas[] = {{m1.id, 10, 200}, {m2.id, 10, 50}, {m3.id, 0, 80}};
  for (const auto& c : cas) {
    // M001 has no row of its own and gets both figures from the article, M002 mixes the two
    // sources, and M003 takes both from its override.
    auto e = a.seuils_effectifs(s, c.magasin);
    EXPECT_EQ(e.seuil_alerte, c.alerte) << c.magasin;
    EXPECT_EQ(e.stock_max, c.max) << c.magasin;
  }
  Article sans = article(s, "ART-0002");
  EXPECT_FALSE(sans.seuils_effectifs(s, m1.id).seuil_alerte) << "no threshold, never 0";
}

TEST_P(Stocks, CodesProposes) {
  db::Session s(*base);
  // With an empty table the numbering starts at 1, padded to three digits for a warehouse and four
  // for an article.
  EXPECT_EQ(Magasin::prochain_code(s), "M001");
  EXPECT_EQ(Article::prochain_code(s), "ART-0001");
  // Codes count when the prefix is followed by digits alone, and they are compared as numbers: M12
  // beats M007 and gives M013. "MAG-99", "M0x9" and the lower-case "m500" are passed over.
  for (const char* c : {"M007", "M12", "MAG-99", "M0x9", "m500"}) magasin(s, c);
  // 41 is the highest number here, since "ART-12" counts as 12, "ARTICLE-9000" has another prefix
  // and "ART-" has no digits.
  for (const char* c : {"ART-0041", "ART-12", "ARTICLE-9000", "ART-"}) article(s, c);
  EXPECT_EQ(Magasin::prochain_code(s), "M013");
  EXPECT_EQ(Article::prochain_code(s), "ART-0042");
  magasin(s, "M999");
  // The padding is a minimum width, so the number after 999 takes a fourth digit instead of being
  // cut or starting again.
  EXPECT_EQ(Magasin::prochain_code(s), "M1000");
}

TEST_P(Stocks, HistoriqueDesResponsables) {
  db::Session s(*base);
  auto m = magasin(s, "M001");
  // The history rows need real employees to point to; what is kept here are the ids of three
  // minimal rows.
  auto e1 = test::ligne_minimale(s, "employees"), e2 = test::ligne_minimale(s, "employees"),
       e3 = test::ligne_minimale(s, "employees");
  // A manager in post since January.
  MagasinResponsableHistorique ancien;
  // This row is written directly, without touching the warehouse's own manager field, so the first
  // change has to find and close it through the history.
  ancien.magasin_id = m.id;
  ancien.employee_id = e1;
  ancien.date_debut = Date{2026y / January / 5d};
  s.insert(ancien);
  // Changed twice today.
  m.changer_responsable(s, e2, std::string("Mutation"), std::nullopt);
  // The second change closes the row opened by the first on the same day, which leaves a period
  // that starts and ends on one date and is kept all the same.
  m.changer_responsable(s, e3, std::nullopt, std::nullopt);
  s.commit();
  Date jour = aujourdhui();
  // The last two rows start on the same date, so the id has to break the tie for the latest
  // manager to come first.
  auto h = s.enfants<MagasinResponsableHistorique>("magasin_id", m.id, "date_debut DESC, id DESC");
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].employee_id, e3);
  EXPECT_FALSE(h[0].date_fin) << "one open row, for the last manager";
  EXPECT_EQ(h[1].employee_id, e2);
  EXPECT_EQ(h[1].date_debut, jour);
  EXPECT_EQ(h[1].date_fin, jour);
  EXPECT_EQ(h[1].motif, "Mutation");
  EXPECT_EQ(h[2].date_fin, jour);
  // The warehouse also holds its current manager; the value is read back from the database to
  // check that it follows the open history row.
  EXPECT_EQ(s.find<Magasin>(m.id)->responsable_id, e3);

  // Left without a manager: the open row closes and none is added.
  m.changer_responsable(s, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(s.query<MagasinResponsableHistorique>().where("date_fin IS NULL").count(), 0);
  // Closing changes the existing row and deletes nothing, so the three periods remain.
  EXPECT_EQ(s.query<MagasinResponsableHistorique>().count(), 3);
  EXPECT_FALSE(s.find<Magasin>(m.id)->responsable_id);
}

TEST_P(Stocks, SuiviLogistiqueDuTransfert) {
  TransfertStock t;
  EXPECT_FALSE(t.avancer_sous_statut()) << "not approved";
  t.statut = "approuve";
  EXPECT_FALSE(t.avancer_sous_statut()) << "the final approval starts the follow-up";
  // Follow-up needs both an approved transfer and a starting state; the call moves an existing
  // state forward but does not create the first one.
  t.sous_statut_logistique = "prepare";
  std::vector<std::string> suite;
  while (t.avancer_sous_statut()) suite.push_back(*t.sous_statut_logistique);
  // Each successful call moves one state, and the loop ends because the call returns false at
  // "cloture". "prepare" is missing from the list since states are recorded after the move.
  EXPECT_EQ(suite, (std::vector<std::string>{"expedie", "en_transit", "recu", "cloture"}));
  EXPECT_EQ(t.sous_statut_logistique, "cloture");
  t.statut = "annule";
  // "expedie" would have a next state, so the refusal here comes from the cancelled status alone.
  t.sous_statut_logistique = "expedie";
  EXPECT_FALSE(t.avancer_sous_statut());
}

TEST_P(Stocks, ComptageDInventaire) {
  InventaireLigne l;
  // The line is first used in memory, without a database. Until something is counted its gap is
  // absent, which is not the same as a gap of 0.
  l.quantite_theorique = 20;
  EXPECT_FALSE(l.ecart());
  EXPECT_FALSE(l.prete()) << "not counted";
  l.compter(20);
  EXPECT_EQ(l.ecart(), 0.0);
  EXPECT_TRUE(l.prete()) << "no gap, nothing to justify";
  l.compter(17);
  // The gap is counted minus theoretical: 17 - 20 = -3. A line with a gap is ready once it has
  // both a justification and a confirmation.
  EXPECT_EQ(l.ecart(), -3.0);
  EXPECT_FALSE(l.prete());
  l.justification_ecart = "Casse constatée";
  EXPECT_FALSE(l.prete()) << "not confirmed yet";
  l.verifie_par_id = 5;
  l.verifie_le = maintenant_utc();
  EXPECT_TRUE(l.prete());
  // A recount clears the confirmation of the previous number.
  l.compter(18);
  EXPECT_FALSE(l.verifie_par_id);
  EXPECT_FALSE(l.verifie_le);
  // 18 still differs from 20, so the line needs a new confirmation even though the former number
  // had been accepted.
  EXPECT_FALSE(l.prete());

  db::Session s(*base);
  Inventaire inv;
  inv.numero = "INV-2026-0001";
  // The warehouse is inserted within the assignment because the inventory needs its id before its
  // own insert.
  inv.magasin_id = magasin(s, "M001").id;
  s.insert(inv);
  EXPECT_TRUE(inv.pret_a_soumettre(s)) << "no line";
  auto a = article(s, "ART-0001");
  InventaireLigne juste;
  juste.inventaire_id = inv.id;
  juste.article_id = a.id;
  juste.quantite_theorique = 5;
  juste.compter(5);
  s.insert(juste);
  EXPECT_TRUE(inv.pret_a_soumettre(s));
  l.inventaire_id = inv.id;
  l.article_id = article(s, "ART-0002").id;
  // This is the line from above, with its gap of -2 unconfirmed. One such line holds back the
  // whole inventory, although the other is ready.
  s.insert(l);
  EXPECT_FALSE(inv.pret_a_soumettre(s));
}

TEST_P(Stocks, LotsEtConversionsSupprimesAvecLArticle) {
  db::Session s(*base);
  auto a = article(s, "ART-0001"), garde = article(s, "ART-0002");
  UniteMesure u;
  u.code = "CTN";
  u.libelle = "Carton";
  s.insert(u);
  // Both articles get the same batch number and the same unit, so the counts below show that the
  // removal goes by article and not by these shared values.
  for (auto id : {a.id, garde.id}) {
    StockLot l;
    l.article_id = id;
    l.numero_lot = "L1";
    s.insert(l);
    ArticleConversion c;
    c.article_id = id;
    c.unite_id = u.id;
    c.facteur_vers_unite_base = 24;
    s.insert(c);
  }
  s.commit();
  // The article is removed without first deleting its batch or its conversion; what remains must
  // be the single pair belonging to the article that was kept.
  s.remove(a);
  s.commit();
  EXPECT_EQ(s.query<StockLot>().count(), 1);
  EXPECT_EQ(s.query<ArticleConversion>().count(), 1);
  // The unit is shared by several articles, so it must outlive the conversions that used it.
  EXPECT_TRUE(s.find<UniteMesure>(u.id));
}

// Adding a dialect to this list runs all the tests above on it; the last argument gives each run a
// readable name.
INSTANTIATE_TEST_SUITE_P(Bases, Stocks, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
