// The stock manager's pages end to end, on SQLite and PostgreSQL: opening
// stock and manual adjustments, and the three stock reports read from ledger
// rows, transfers and goods receipts seeded as records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/noyau_records.h"
#include "employes_test.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "simultane.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace stocks_http_test {

// Seeds stock records straight into the database, sends requests as clients logged in under
// different roles, then checks the pages returned and the rows left behind. The seeding session is
// committed before the first request, so that the server can see the records. Names carry a
// generated suffix, which lets the report tests pick their own lines out of pages that may list
// rows from other tests. Ledger rows are signed quantities for an article and warehouse pair, and
// the balances, alerts and gaps expected here are worked out from those signs. The parameterised
// tests run once per database, while the test with the platform switched off starts its own
// server.
Date decale(int jours) {
  return Date{std::chrono::sys_days{aujourdhui()} + std::chrono::days{jours}};
}

// The seeding helpers insert through the session the caller passes in and never commit, so a test
// can group its whole setup in one transaction. The reading helpers open a session of their own,
// to see what the server has committed.
class Stocks : public ServeurParBase<Stocks> {
 protected:
  // The counter is static and so shared by all tests in the process: with process id 41234 the
  // first calls give "234-1" and "234-2". Each call gives a new value, so a test that needs one
  // common mark for several records must keep the result in a variable.
  static std::string suffixe() {
    static int n = 0;
    return std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
  }
  // The code takes a fresh suffix of its own, different from any suffix the caller put in the
  // name. The id is read after the insert, which fills it in.
  std::int64_t magasin(db::Session& s, const std::string& nom, bool actif = true) {
    Magasin m;
    m.code = "M" + suffixe();
    m.nom = nom;
    m.actif = actif;
    s.insert(m);
    return m.id;
  }
  // The two limits are left null by default, which means the article has no alert threshold or
  // maximum of its own; the alert report then shows empty cells for them.
  std::int64_t article(db::Session& s, const std::string& designation,
                       std::optional<double> seuil = std::nullopt, std::optional<double> max = std::nullopt,
                       bool actif = true) {
    Article a;
    a.code = "A" + suffixe();
    a.designation = designation;
    a.seuil_alerte = seuil;
    a.stock_max = max;
    a.actif = actif;
    s.insert(a);
    return a.id;
  }
  // Writes one ledger row dated now. The sign of q is taken as given and not derived from the
  // type, so an outgoing movement has to be passed as a negative number. The document type and id
  // tie the row to a transfer or receipt; the reconciliation test relies on them.
  std::int64_t ligne(db::Session& s, std::int64_t article, std::int64_t magasin, const std::string& type,
                     double q, std::optional<double> cout = std::nullopt,
                     std::optional<Date> peremption = std::nullopt,
                     std::optional<std::string> reference = std::nullopt,
                     std::optional<std::int64_t> reference_id = std::nullopt) {
    StockMouvement m;
    m.article_id = article;
    m.magasin_id = magasin;
    m.type_mouvement = type;
    m.quantite_signee = q;
    m.date_mouvement = maintenant_utc();
    m.cout_unitaire = cout;
    m.date_peremption = peremption;
    m.reference_document_type = reference;
    m.reference_document_id = reference_id;
    s.insert(m);
    return m.id;
  }
  // Counts the rows themselves and not their sum, so that two openings, or rows that cancel out,
  // cannot pass for one row or none.
  long long lignes_paire(std::int64_t article, std::int64_t magasin) {
    db::Session s(serveur->base());
    return s.query<StockMouvement>().where("article_id = ? AND magasin_id = ?", {article, magasin}).count();
  }
  // Uses the record class's own balance method, in a new session, so that rows just posted through
  // a page are included.
  double solde(std::int64_t article, std::int64_t magasin) {
    db::Session s(serveur->base());
    return StockMouvement::solde(s, article, magasin);
  }
  // The rows of a report's table (its id), each row's cells joined by "|", escapes put back.
  static std::vector<std::string> rangees(const std::string& page, const std::string& table) {
    std::vector<std::string> r;
    // The search takes the attribute with both quotes, so a longer id starting with the same word
    // is not mistaken for it. A page without the table gives an empty list, which makes the
    // caller's comparison fail with a readable difference.
    auto debut = page.find("id=\"" + table + "\"");
    if (debut == std::string::npos) return r;
    // Both searches start at the table's id, so the bodies of tables placed earlier on the page
    // are skipped, and header rows outside the body are left out.
    auto corps = page.find("<tbody>", debut), fin = page.find("</tbody>", debut);
    std::string t = page.substr(corps, fin - corps);
    // The lazy groups stop at the first closing tag, so neighbouring rows or cells are not merged.
    // In this regex syntax the dot does not match a line break, so the content of a row must stand
    // on one line to be found.
    std::regex tr("<tr[^>]*>(.*?)</tr>"), td("<td[^>]*>(.*?)</td>"), balise("<[^>]*>");
    for (std::sregex_iterator it(t.begin(), t.end(), tr), f; it != f; ++it) {
      // The row's content is copied into a named string because the cell iterator keeps pointing
      // into the text it was given; a temporary would be gone before the loop reads it.
      std::string cellules, contenu = (*it)[1].str();
      // An empty cell after the first still adds its separator: 3.00, two empty cells and a date
      // read "3.00|||" followed by the date. Expected rows must therefore keep their empty
      // columns.
      for (std::sregex_iterator c(contenu.begin(), contenu.end(), td); c != f; ++c)
        cellules += (cellules.empty() ? "" : "|") + std::regex_replace(lisible((*c)[1].str()), balise, "");
      r.push_back(cellules);
    }
    return r;
  }
  // True when some row begins with the given text. Searching backwards from position 0 can only
  // match at the start, so columns after the given ones are free to hold anything.
  static bool contient_rangee(const std::vector<std::string>& r, const std::string& debut) {
    for (auto& x : r)
      if (x.rfind(debut, 0) == 0) return true;
    return false;
  }
};

// ---------------------------------------------------------------- adjustments

TEST_P(Stocks, AjustementsDansLOrdreDeLaPartieSansRienEcrireAvantLaFin) {
  // The steps build on each other and cannot be reordered: the pair's balance goes from 5 to 1,
  // then to -2, then to 0, and each later check counts on the rows already written.
  std::int64_t a, m, inactif;
  {
    db::Session s(serveur->base());
    m = magasin(s, "Magasin ajustements " + suffixe());
    a = article(s, "Ramette ajustements " + suffixe());
    inactif = article(s, "Article inactif " + suffixe(), std::nullopt, std::nullopt, false);
    s.commit();
  }
  Client gs = connecte("gestionnaire_stocks");
  const std::string page = "/mon-espace-stocks/ajustements";
  ASSERT_EQ(gs.get(page).status, 200);
  // Builds a complete form for the active article and the warehouse. A refusal case replaces one
  // field or passes one bad value, so the message it gets can be tied to that field.
  auto champs = [&](const std::string& action, const std::string& quantite,
                    const std::string& motif = "Inventaire") {
    return Champs{{"action", action},
                  {"article_id", std::to_string(a)},
                  {"magasin_id", std::to_string(m)},
                  {"quantite", quantite},
                  {"motif", motif}};
  };
  // Some cases fix the order of the checks. A blank reason sent with the quantity "x" must report
  // the reason, so it is tested before the quantity; an unknown action with otherwise good fields
  // is reported last. Text such as "nan" and "inf", which common number parsers accept, must be
  // refused as not numeric, and so must the finite 1e19.
  struct Cas {
    const char* nom;
    Champs champs;
    std::string message;
  } cas[] = {
      {"unknown article", avec(champs("ouverture", "5"), {{"article_id", "999999"}}),
       "Sélectionnez un article et un magasin valides."},
      {"warehouse not a number", avec(champs("ouverture", "5"), {{"magasin_id", "abc"}}),
       "Sélectionnez un article et un magasin valides."},
      {"reason blank, before the quantity", champs("ouverture", "x", "   "), "Le motif est obligatoire."},
      {"decimal comma", champs("ouverture", "2,5"), "La quantité doit être numérique."},
      {"nan", champs("ajustement", "nan"), "La quantité doit être numérique."},
      {"inf", champs("ajustement", "inf"), "La quantité doit être numérique."},
      {"beyond any stock", champs("ajustement", "1e19"), "La quantité doit être numérique."},
      {"empty reads 0", champs("ajustement", ""), "La quantité ne peut pas être nulle."},
      {"minus zero is zero", champs("ouverture", "-0"), "La quantité ne peut pas être nulle."},
      {"negative opening", champs("ouverture", "-4"), "Le solde initial (Opening Stock) doit être positif."},
      {"unknown action after the other checks", champs("autre", "4"), "Action invalide."},
  };
  // The refusals run while the pair has no rows yet. The single row counted after the first
  // accepted opening then confirms that none of them left one behind.
  for (const auto& c : cas) refuse_sans_rien_ecrire({c.nom, &gs, page, c.champs, c.message}, page);

  EXPECT_EQ(message(gs, gs.post(page, champs("ouverture", "5"))),
            attendu("success", "Solde initial enregistré."));
  {
    db::Session s(serveur->base());
    auto rows = s.query<StockMouvement>().where("article_id = ? AND magasin_id = ?", {a, m}).all();
    // Stops the test when the count is wrong, since the checks below index the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type_mouvement, "ouverture_stock");
    EXPECT_EQ(rows[0].quantite_signee, 5.0);
    EXPECT_EQ(rows[0].commentaire, "Inventaire");
    // The condition is true as soon as one of the three is set, so expecting false requires them
    // all to be null: a movement typed in by hand has no source document, lot or cost.
    EXPECT_FALSE(rows[0].reference_document_type || rows[0].lot_id || rows[0].cout_unitaire);
    auto art = *s.find<Article>(a);
    auto mag = *s.find<Magasin>(m);
    // The audit row is found by the article's code, not its numeric id. The code was generated for
    // this test, so the first match belongs to the opening just posted.
    auto audit =
        s.query<AuditLog>().where("action = ? AND entite_id = ?", {"ouverture_stock", art.code}).first();
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->entite, "article");
    EXPECT_EQ(audit->details, "magasin=" + mag.code + " quantite=5.0 motif=Inventaire");
  }
  EXPECT_EQ(message(gs, gs.post(page, champs("ouverture", "3"))),
            attendu(
                "danger", "Un solde initial ne peut être posé qu'une seule fois : « " + [&] {
                  // The names are read back from the database in a lambda called on the spot,
                  // because the generated suffixes are not known in advance and the message quotes
                  // both the article and the warehouse.
                  db::Session s(serveur->base());
                  return s.find<Article>(a)->designation + " » a déjà des mouvements dans « " +
                         s.find<Magasin>(m)->nom;
                }() + " ». Utilisez l'ajustement manuel."));
  // A manual adjustment may leave the balance negative; then the pair's rows sum to 0 and still
  // forbid an opening.
  EXPECT_EQ(message(gs, gs.post(page, champs("ajustement", "-4"))),
            attendu("success", "Ajustement enregistré."));
  // 5 from the opening less 4. The refused second opening of 3 must have added nothing, or the
  // balance would be 4.
  EXPECT_EQ(solde(a, m), 1.0);
  EXPECT_EQ(message(gs, gs.post(page, champs("ajustement", "-3"))),
            attendu("success", "Ajustement enregistré."));
  EXPECT_EQ(solde(a, m), -2.0);
  // The reply is not looked at here; the balance on the next line shows that the adjustment was
  // taken.
  gs.post(page, champs("ajustement", "2"));
  EXPECT_EQ(solde(a, m), 0.0);
  EXPECT_NE(message(gs, gs.post(page, champs("ouverture", "1"))).find("danger: Un solde initial"),
            std::string::npos);
  {
    db::Session s(serveur->base());
    // Three adjustments were posted under this action, so the newest is taken by descending id. It
    // is the one of 2, written with one decimal in the details.
    auto audit =
        s.query<AuditLog>().where("action = ?", {"ajustement_manuel_stock"}).order_by("id DESC").first();
    ASSERT_TRUE(audit);
    EXPECT_NE(audit->details.value_or("").find(" quantite=2.0 motif=Inventaire"), std::string::npos)
        << audit->details.value_or("");
  }
  // An inactive article still takes an opening; the page lists the active ones only.
  EXPECT_EQ(
      message(gs, gs.post(page, avec(champs("ouverture", "0.5"), {{"article_id", std::to_string(inactif)}}))),
      attendu("success", "Solde initial enregistré."));
  auto vue = gs.get(page);
  // Cuts the page down to the article list before looking for ids. Articles and warehouses are
  // numbered separately, so the same number could appear as an option of the warehouse list. The
  // closing quote in the searches keeps 1 from matching 12.
  auto choix = vue.body.substr(vue.body.find("name=\"article_id\""));
  choix = choix.substr(0, choix.find("</select>"));
  EXPECT_EQ(choix.find("<option value=\"" + std::to_string(inactif) + "\""), std::string::npos)
      << "not offered";
  EXPECT_NE(choix.find("<option value=\"" + std::to_string(a) + "\""), std::string::npos);
  EXPECT_NE(vue.body.find("id=\"historique-ajustements\""), std::string::npos);
  // This test wrote five accepted movements: the opening of 5, the adjustments -4, -3 and 2, and
  // the opening of 0.5. More rows are allowed, since other tests may have posted some.
  EXPECT_GE(rangees(vue.body, "historique-ajustements").size(), 5u);

  // Roles: the administrator posts too; super_view reads; the others go back.
  Client admin2 = connecte("admin_validateur");
  EXPECT_EQ(admin2.get(page).status, 200);
  Client sv = connecte("super_view");
  EXPECT_EQ(sv.get(page).status, 200);
  // A redirect alone would not prove the refusal, so the balance is read afterwards: it must still
  // be 0, where an accepted adjustment would have made it 1.
  auto refus = sv.post(page, champs("ajustement", "1"));
  EXPECT_EQ(refus.status, 302);
  EXPECT_EQ(solde(a, m), 0.0) << "the read-only account writes nothing";
  // This role is turned away even from reading the page, although it may open the stock reports.
  Client prep = connecte("preparateur");
  EXPECT_EQ(message(prep, prep.get(page)),
            attendu("danger", "Accès refusé : rôle insuffisant pour cette action."));
}

TEST_P(Stocks, DeuxSoldesInitiauxEnMemeTempsUneSeuleLigne) {
  // Four clients post an opening for the same pair at once. Whichever wins, exactly one row must
  // remain; a check for existing rows that is not protected against concurrent posts would let
  // several through.
  std::int64_t a, m;
  {
    db::Session s(serveur->base());
    m = magasin(s, "Magasin concurrent " + suffixe());
    a = article(s, "Article concurrent " + suffixe());
    s.commit();
  }
  std::vector<Client> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(connecte("gestionnaire_stocks"));
  // Logging in and loading the page happen one client after another, so that only the posts
  // overlap.
  for (auto& c : clients) c.get("/mon-espace-stocks/ajustements");
  // Each call uses the client of its own index, so no client is shared between simultaneous
  // requests. The quantities run from 10 to 13, and which of them is kept does not matter.
  simultanement(4, [&](int i) {
    clients[i].post("/mon-espace-stocks/ajustements", {{"action", "ouverture"},
                                                       {"article_id", std::to_string(a)},
                                                       {"magasin_id", std::to_string(m)},
                                                       {"quantite", std::to_string(10 + i)},
                                                       {"motif", "Ouverture"}});
  });
  EXPECT_EQ(lignes_paire(a, m), 1);
}

TEST(StocksPlateforme, AjustementsJoignablesPlateformeEteinteHorsListeDeconnecte) {
  // The platform is switched off through the server's environment, which is why this test starts
  // its own server and creates its account there, without the shared fixture.
  Serveur s({.env = {{"SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE", "false"}}});
  s.creer_compte("gs-eteint", "gestionnaire_stocks", "motdepasse-test-2026");
  Client gs(s);
  gs.connecter("gs-eteint", "motdepasse-test-2026");
  EXPECT_EQ(gs.get("/mon-espace-stocks/ajustements").status, 200) << "not a page of the platform";
  EXPECT_EQ(gs.get("/rapports/stocks/alertes").status, 404) << "the reports are";
  auto r = gs.get("/employes");
  // A page outside the role's reach leads to the logout address. The redirect is followed to its
  // end because the explanation is shown on the final page; escapes are undone first, as the
  // sentence contains an apostrophe.
  EXPECT_EQ(r.location(), "/logout");
  auto fin = gs.suivre(r);
  EXPECT_NE(lisible(fin.body).find(
                "Le module Stocks n'est pas actif actuellement — contactez votre administrateur."),
            std::string::npos);
}

// ---------------------------------------------------------------- reports

TEST_P(Stocks, RapportsLectureSeuleEtGardeDesRoles) {
  // Reading the reports is open to more roles than adjusting stock: the preparer, refused on the
  // adjustments page above, gets all three.
  for (const char* role :
       {"admin_validateur", "preparateur", "lecture_seule", "gestionnaire_stocks", "super_view"}) {
    Client c = connecte(role);
    for (const char* p :
         {"/rapports/stocks/peremption", "/rapports/stocks/alertes", "/rapports/stocks/reconciliation"})
      EXPECT_EQ(c.get(p).status, 200) << role << " " << p;
  }
  // A refusal here is a plain 403, while the adjustments page answers a refused post with a
  // redirect.
  for (const char* role : {"assistant_rh", "assistant_comptable", "assistant_logistique_achats"}) {
    Client c = connecte(role);
    for (const char* p :
         {"/rapports/stocks/peremption", "/rapports/stocks/alertes", "/rapports/stocks/reconciliation"})
      EXPECT_EQ(c.get(p).status, 403) << role << " " << p;
  }
}

TEST_P(Stocks, RapportDesAlertes) {
  const std::string x = suffixe();
  // Each article stands for one situation. The one called vide has a threshold of 10 but no ledger
  // row, and so must not appear, while zero went from 4 back to 0 and must be reported as out of
  // stock.
  std::int64_t m, inactif, vide, zero, sous, negatif, dormant, surcharge;
  {
    db::Session s(serveur->base());
    m = magasin(s, "Alertes " + x);
    inactif = magasin(s, "Alertes inactif " + x, false);
    vide = article(s, "Al-vide " + x, 10);
    zero = article(s, "Al-zero " + x, 10);
    // The threshold of 10 is set above the maximum of 3, so that a balance of 5 is under one and
    // over the other and the same line carries two alerts.
    sous = article(s, "Al-sous " + x, 10, 3);
    negatif = article(s, "Al-negatif " + x);
    dormant = article(s, "Al-dormant " + x);
    surcharge = article(s, "Al-surcharge " + x, 1);
    ligne(s, zero, m, "ouverture_stock", 4);
    ligne(s, zero, m, "sortie", -4);
    ligne(s, sous, m, "ouverture_stock", 5);
    ligne(s, negatif, m, "ajustement_manuel", -2);
    // The same negative balance is placed in the inactive warehouse. It would raise an alert if
    // such warehouses were not left out.
    ligne(s, negatif, inactif, "ajustement_manuel", -2);
    auto d = ligne(s, dormant, m, "ouverture_stock", 3);
    // The seeding helper dates rows now, so the movement is moved back 120 days by hand to make
    // the article dormant. It has no limits, which keeps other alerts off its line.
    s.execute("UPDATE stock_mouvements SET date_mouvement = ? WHERE id = ?",
              {maintenant_utc() - std::chrono::days{120}, d});
    ligne(s, surcharge, m, "ouverture_stock", 5);
    // The warehouse's own threshold must win over the article's. A balance of 5 is above the
    // article's 1 but below the 8 set here, so an alert appears only if the override is used.
    ArticleMagasinSeuil o;
    o.article_id = surcharge;
    o.magasin_id = m;
    o.seuil_alerte = 8;
    s.insert(o);
    s.commit();
  }
  Client gs = connecte("gestionnaire_stocks");
  auto r = rangees(gs.get("/rapports/stocks/alertes").body, "alertes");
  // Keeps the lines of this run and reduces each stretch of white space to one space. The alerts
  // share one cell and are followed by white space, hence the space at the end of each expected
  // line.
  std::vector<std::string> miennes;
  for (auto& l : r)
    if (l.find(x) != std::string::npos) miennes.push_back(std::regex_replace(l, std::regex("\\s+"), " "));
  const std::string jour = date_fr(aujourdhui());
  // The columns are designation, warehouse, balance, threshold, maximum, last movement and alerts.
  // Comparing the whole list checks the order and also that no further line of this run appears.
  EXPECT_EQ(miennes,
            (std::vector<std::string>{
                "Al-dormant " + x + "|Alertes " + x + "|3.00|||" + date_fr(decale(-120)) + "|dormant ",
                "Al-negatif " + x + "|Alertes " + x + "|-2.00|||" + jour + "|stock_negatif ",
                "Al-sous " + x + "|Alertes " + x + "|5.00|10.00|3.00|" + jour + "|sous_stock surstock ",
                "Al-surcharge " + x + "|Alertes " + x + "|5.00|8.00||" + jour + "|sous_stock ",
                "Al-zero " + x + "|Alertes " + x + "|0.00|10.00||" + jour + "|rupture ",
            }))
      << "by designation; no line for the pair without rows nor for the inactive warehouse";
  (void)vide;
}

TEST_P(Stocks, RapportDesPeremptions) {
  const std::string x = suffixe();
  std::int64_t m1, m2, couteux, sans_cout;
  {
    db::Session s(serveur->base());
    m1 = magasin(s, "Per-A " + x);
    m2 = magasin(s, "Per-B " + x);
    couteux = article(s, "Per-couteux " + x);
    sans_cout = article(s, "Per-sans-cout " + x);
    // The dates sit on the edges of the 90-day window: today and day 90 belong to it, day 91 does
    // not. The 7 units of day 91 still count in the average cost.
    ligne(s, couteux, m1, "entree", 10, 100, decale(0));
    ligne(s, couteux, m1, "entree", 30, 200, decale(90));
    ligne(s, couteux, m1, "entree", 7, 200, decale(91));
    // These two expired entries have no cost of their own and are inserted with the later expiry
    // first, so neither the valuation nor the order can come straight from the rows.
    ligne(s, couteux, m2, "entree", 4, std::nullopt, decale(-1));
    ligne(s, couteux, m2, "entree", 2, std::nullopt, decale(-3));
    // The outgoing row names no expiry date, so the report has to choose what it consumed. Taken
    // from the entry expired three days ago, it leaves 2 - 1 = 1 there and the 4 units of the
    // other entry untouched.
    ligne(s, couteux, m2, "sortie", -1);
    // This article has no costed entry anywhere, so no average exists and its cost and value are
    // shown as dashes.
    ligne(s, sans_cout, m1, "entree", 5, std::nullopt, decale(30));
    s.commit();
  }
  Client gs = connecte("gestionnaire_stocks");
  auto page = gs.get("/rapports/stocks/peremption").body;
  auto filtre = [&](const std::string& table) {
    std::vector<std::string> r;
    for (auto& l : rangees(page, table))
      if (l.find(x) != std::string::npos) r.push_back(l);
    return r;
  };
  // Average cost of the article over its costed entries in every warehouse: (10×100 + 37×200) / 47.
  const double cout = (10 * 100.0 + 37 * 200.0) / 47;
  auto q2 = [](double v) { return fmt::format("{:.2f}", v); };
  EXPECT_EQ(filtre("lignes-proches"),
            (std::vector<std::string>{
                "Per-couteux " + x + "|Per-A " + x + "|" + date_fr(decale(0)) + "|10.00|" + q2(cout) + "|" +
                    q2(10 * cout),
                "Per-sans-cout " + x + "|Per-A " + x + "|" + date_fr(decale(30)) + "|5.00|-|-",
                "Per-couteux " + x + "|Per-A " + x + "|" + date_fr(decale(90)) + "|30.00|" + q2(cout) + "|" +
                    q2(30 * cout),
            }))
      << "today and today + 90 in, today + 91 out, by expiry date";
  EXPECT_EQ(filtre("lignes-expirees"), (std::vector<std::string>{
                                           "Per-couteux " + x + "|Per-B " + x + "|" + date_fr(decale(-3)) +
                                               "|1.00|" + q2(cout) + "|" + q2(cout),
                                           "Per-couteux " + x + "|Per-B " + x + "|" + date_fr(decale(-1)) +
                                               "|4.00|" + q2(cout) + "|" + q2(4 * cout),
                                       }))
      << "the earliest expiry goes out first";
  // The quantity counts all units, 10 + 30 + 5 = 45, but the value covers the 40 that have a cost,
  // hence the mark for an incomplete total.
  EXPECT_EQ(filtre("totaux-proches"),
            (std::vector<std::string>{"Per-A " + x + "|45.00|" + q2(40 * cout) + " (incomplète)"}));
  // 1 + 4 = 5 units. No mark here: their entries had no cost, but the article's average applies to
  // them.
  EXPECT_EQ(filtre("totaux-expirees"), (std::vector<std::string>{"Per-B " + x + "|5.00|" + q2(5 * cout)}));
}

TEST_P(Stocks, RapportDeReconciliation) {
  const std::string x = suffixe();
  std::int64_t m, m2, a, b, c;
  // Numbers are kept in creation order, and the checks at the end pick documents by index, so
  // inserting a new one in the middle shifts the expected results.
  std::vector<std::string> transferts, receptions;
  {
    db::Session s(serveur->base());
    m = magasin(s, "Rec-A " + x);
    m2 = magasin(s, "Rec-B " + x);
    a = article(s, "Rec-a " + x);
    b = article(s, "Rec-b " + x);
    c = article(s, "Rec-c " + x);
    ligne(s, c, m, "ouverture_stock", 10);
    // Transfers: one balanced, one without its incoming row, one without rows, one cancelled.
    auto transfert = [&](const std::string& statut, std::int64_t article, double q) {
      TransfertStock t;
      t.numero = "TR-" + x + "-" + std::to_string(transferts.size());
      t.magasin_source_id = m;
      t.magasin_destination_id = m2;
      t.date_demande = aujourdhui();
      t.statut = statut;
      s.insert(t);
      TransfertStockLigne l;
      l.transfert_id = t.id;
      l.article_id = article;
      l.quantite = q;
      s.insert(l);
      transferts.push_back(t.numero);
      return t.id;
    };
    auto t1 = transfert("approuve", a, 5);
    // The empty braces pass no cost and no expiry date, to reach the document reference behind
    // them.
    ligne(s, a, m, "transfert_sortant", -5, {}, {}, "transfert_stock", t1);
    ligne(s, a, m2, "transfert_entrant", 5, {}, {}, "transfert_stock", t1);
    auto t2 = transfert("approuve", a, 5);
    ligne(s, a, m, "transfert_sortant", -5, {}, {}, "transfert_stock", t2);
    transfert("approuve", b, 3);
    // Without its status, this transfer would show a gap of 9 like the one above it.
    transfert("annule", b, 9);

    // Receipts: two lines of one article received 4 and 6 with rows +4 and +6 show no gap;
    // a line whose row is short shows one; direct delivery and cancelled receipts are never checked.
    Employee e;
    // The records are inserted parent first, from employee to request, supplier and order, since
    // each takes the id of one inserted before it.
    e.matricule = "R" + x;
    e.prenom_nom = "Rec " + x;
    e.date_embauche = aujourdhui();
    s.insert(e);
    DemandeAchat da;
    da.numero = "DA-" + x;
    da.demandeur_id = e.id;
    da.date_demande = aujourdhui();
    s.insert(da);
    DemandeAchatLigne dal;
    dal.demande_achat_id = da.id;
    dal.article_service = "x";
    s.insert(dal);
    Fournisseur f;
    f.nom = "Fournisseur " + x;
    s.insert(f);
    BonCommande bc;
    bc.numero = "BC-" + x;
    bc.demande_achat_id = da.id;
    bc.fournisseur_id = f.id;
    bc.date_commande = aujourdhui();
    s.insert(bc);
    // All order lines hang on the same request line and name the same warehouse; they differ in
    // article and destination. Even the direct delivery names a warehouse, so only its destination
    // can exclude it from the check.
    auto ligne_bc = [&](std::int64_t article, const std::string& destination) {
      BonCommandeLigne l;
      l.bon_commande_id = bc.id;
      l.demande_achat_ligne_id = dal.id;
      l.article_service = "x";
      l.quantite = 100;
      l.prix_unitaire = 1;
      l.montant = 100;
      l.destination = destination;
      l.article_id = article;
      l.magasin_id = m;
      s.insert(l);
      return l.id;
    };
    auto bca = ligne_bc(a, "magasin"), bcb = ligne_bc(b, "magasin"),
         direct = ligne_bc(c, "livraison_directe");
    // Writes the receipt and its lines only. Ledger rows are added separately, so the received and
    // recorded quantities can be made to differ.
    auto reception = [&](const std::string& statut, std::vector<std::pair<std::int64_t, double>> lignes) {
      Reception r;
      r.numero = "REC-" + x + "-" + std::to_string(receptions.size());
      r.bon_commande_id = bc.id;
      r.date_reception = aujourdhui();
      r.statut = statut;
      s.insert(r);
      for (auto [bcl, q] : lignes) {
        ReceptionLigne rl;
        rl.reception_id = r.id;
        rl.bon_commande_ligne_id = bcl;
        rl.quantite_recue = q;
        s.insert(rl);
      }
      receptions.push_back(r.numero);
      return r.id;
    };
    // The same order line is received twice, 4 and 6, against ledger rows of 4 and 6. Comparing
    // one line with the sum of 10 would report a false gap. The 2 delivered directly have no
    // ledger row and must stay out of the report.
    auto r1 = reception("approuve", {{bca, 4}, {bca, 6}, {direct, 2}});
    ligne(s, a, m, "entree", 4, 1, {}, "reception", r1);
    ligne(s, a, m, "entree", 6, 1, {}, "reception", r1);
    // 8 received but 5 recorded, so the gap is 5 - 8 = -3.
    auto r2 = reception("approuve", {{bcb, 8}});
    ligne(s, b, m, "entree", 5, 1, {}, "reception", r2);
    auto r3 = reception("annule", {{bcb, 8}});
    (void)r3;
    s.commit();
  }
  Client gs = connecte("gestionnaire_stocks");
  auto page = gs.get("/rapports/stocks/reconciliation").body;
  auto filtre = [&](const std::string& table) {
    std::vector<std::string> r;
    for (auto& l : rangees(page, table))
      if (l.find(x) != std::string::npos) r.push_back(l);
    return r;
  };
  // The second transfer shows -5.00, the sum of its single outgoing row, and the third 3.00, the
  // quantity of a line without rows. The balanced and cancelled ones must be absent, as the whole
  // list is compared.
  EXPECT_EQ(filtre("ecarts-transferts"), (std::vector<std::string>{transferts[1] + "|Rec-a " + x + "|-5.00",
                                                                   transferts[2] + "|Rec-b " + x + "|3.00"}));
  EXPECT_EQ(filtre("ecarts-receptions"), (std::vector<std::string>{receptions[1] + "|Rec-b " + x + "|-3.00"}))
      << "the lines of one article and warehouse against the sum of what they received";
  auto synthese = filtre("synthese");
  // The first figure adds openings and entries, the third and fourth are transfers in and out, and
  // the last is the balance. Here the opening of 10 is the pair's only movement.
  EXPECT_TRUE(contient_rangee(synthese, "Rec-c " + x + "|Rec-A " + x + "|10.00|0.00|0.00|0.00|0.00|10.00"))
      << ::testing::PrintToString(synthese);
  // Receipts of 4 + 6 = 10 stand in the first figure and the two outgoing transfers of 5 make -10,
  // which leaves 0.
  EXPECT_TRUE(contient_rangee(synthese, "Rec-a " + x + "|Rec-A " + x + "|10.00|0.00|0.00|-10.00|0.00|0.00"))
      << ::testing::PrintToString(synthese);
  EXPECT_TRUE(contient_rangee(synthese, "Rec-a " + x + "|Rec-B " + x + "|0.00|0.00|5.00|0.00|0.00|5.00"))
      << ::testing::PrintToString(synthese);
}

// Runs the parameterised tests once per database, with the database's name in the test name so
// that a failure shows where it happened.
INSTANTIATE_TEST_SUITE_P(Bases, Stocks, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace stocks_http_test
