// The administrative dashboards end to end, on SQLite and PostgreSQL: who opens which page (403s,
// the stock manager's barrier), what each page shows of records written directly, and that
// showing them writes nothing.
#include <gtest/gtest.h>

#include "core/noyau_records.h"
#include "employes_test.h"
#include "missions/missions_records.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace tableaux_de_bord_pages_test {

// Requests the supervision and stock dashboards as different roles and compares statuses,
// redirects, menu links and displayed sections. Records are inserted directly and committed before
// the pages are read, and a database snapshot taken between two visits shows whether a page wrote
// something. The parameterised tests run on both databases, while the last test starts its own
// server with the dashboards switched off.
const std::string SUPERVISION = "/tableaux-de-bord";
const std::string STOCKS = "/mon-espace-stocks/tableau-de-bord";

class TableauxDeBordPages : public ServeurParBase<TableauxDeBordPages> {};

// Markup of the page, as written (`contient` looks for an escaped text).
bool balise(const Reponse& r, const std::string& marque) {
  // The text is compared with the raw body, so quotes and attribute order must be exactly those of
  // the page.
  return r.body.find(marque) != std::string::npos;
}

TEST_P(TableauxDeBordPages, ChaqueRoleSurLesDeuxPages) {
  struct Cas {
    const char* role;
    int supervision, stocks;
  };
  // The two read-only style roles, lecture_seule and super_view, open both pages, while the last
  // two roles get a plain 403 on each rather than a redirect.
  const Cas cas[] = {{"admin_validateur", 200, 200}, {"preparateur", 200, 200},
                     {"lecture_seule", 200, 200},    {"super_view", 200, 200},
                     {"assistant_rh", 403, 403},     {"assistant_logistique_achats", 403, 403}};
  for (const auto& c : cas) {
    Client client = connecte(c.role);
    EXPECT_EQ(client.get(SUPERVISION).status, c.supervision) << c.role;
    EXPECT_EQ(client.get(STOCKS).status, c.stocks) << c.role;
  }
  // The stock manager: its own page, and the barrier of its confinement before the supervision page.
  Client gs = connecte("gestionnaire_stocks");
  auto page = gs.get(STOCKS);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(balise(page, "id=\"chiffres-stocks\""));
  EXPECT_FALSE(balise(page, "id=\"chiffres-achats\"")) << "the stock section only";
  auto refus = gs.get(SUPERVISION);
  // This role is redirected instead of receiving a 403; the explanation only appears once the
  // redirect is followed with the same client.
  EXPECT_EQ(refus.location(), "/mes-sorties-stock");
  EXPECT_TRUE(contient(gs.suivre(refus), "Ce compte n'a accès qu'à l'espace Stocks."));
  // Nobody signed in: the sign-in page.
  Client anonyme(*serveur);
  // The location is decoded before the comparison because the requested path travels as a query
  // value, to be reopened after sign-in.
  for (const auto& chemin : {SUPERVISION, STOCKS})
    EXPECT_EQ(url_decode(anonyme.get(chemin).location(), false), "/login?next=" + chemin);
}

TEST_P(TableauxDeBordPages, LesMenusMenentAuxPagesPermises) {
  // Both quotes belong to the searched text, so a link to a longer path under the same address
  // would not count.
  const std::string lien_supervision = "href=\"" + SUPERVISION + "\"",
                    lien_stocks = "href=\"" + STOCKS + "\"";
  auto accueil = admin->get("/");
  EXPECT_TRUE(balise(accueil, lien_supervision));
  EXPECT_TRUE(balise(accueil, lien_stocks));
  Client rh = connecte("assistant_rh");
  auto page = rh.get("/");
  EXPECT_FALSE(balise(page, lien_supervision));
  EXPECT_FALSE(balise(page, lien_stocks));
  Client gs = connecte("gestionnaire_stocks");
  // The menu is read on the page where the barrier sends this role.
  auto sorties = gs.get("/mes-sorties-stock");
  EXPECT_TRUE(balise(sorties, lien_stocks));
  EXPECT_FALSE(balise(sorties, lien_supervision));
}

TEST_P(TableauxDeBordPages, LesSectionsMontrentLesEnregistrements) {
  const std::string article = unique("Cartouche"), magasin = unique("Magasin Nord"),
                    destination = unique("Kayes"), details = unique("BC forcé");
  {
    // The block closes the session before the pages are requested. Article and store are inserted
    // before the movement, and the employee before the mission, because the later records store
    // their ids.
    db::Session s(serveur->base());
    Magasin m;
    m.code = "MN" + std::to_string(::getpid() % 1000);
    m.nom = magasin;
    s.insert(m);
    Article a;
    a.code = "CT" + std::to_string(::getpid() % 1000);
    a.designation = article;
    // The single movement leaves 2.5 in stock, below this threshold of 5; the page must show them
    // as 2.50 and 5.00.
    a.seuil_alerte = 5;
    s.insert(a);
    StockMouvement mv;
    mv.article_id = a.id;
    mv.magasin_id = m.id;
    mv.type_mouvement = "ajustement";
    mv.quantite_signee = 2.5;
    mv.date_mouvement = maintenant_utc();
    s.insert(mv);
    Employee e;
    e.matricule = "TB" + std::to_string(::getpid() % 1000);
    e.prenom_nom = unique("Awa Mission");
    e.date_embauche = Date{std::chrono::year{2020}, std::chrono::January, std::chrono::day{1}};
    s.insert(e);
    MissionOrder mo;
    mo.employee_id = e.id;
    mo.destination = destination;
    mo.motif = "Supervision";
    // Starting and ending today makes the approved mission current whatever day the test runs.
    mo.date_debut = aujourdhui();
    mo.date_fin = aujourdhui();
    mo.statut = "approuve";
    s.insert(mo);
    AuditLog l;
    l.horodatage = maintenant_utc();
    l.username = "rh";
    l.action = "depassement_budget_bon_commande_force";
    l.entite = "bon_commande";
    l.entite_id = "7";
    l.details = details;
    s.insert(l);
    s.commit();
  }
  admin->get(SUPERVISION);  // the session's first visit of the page may refresh its own row
  // The snapshot comes after the warm-up visit and is compared after both dashboards have been
  // shown, so it covers the stock page too.
  auto avant = contenu_base(serveur->base());
  auto page = admin->get(SUPERVISION);
  ASSERT_EQ(page.status, 200);
  for (const std::string& texte : std::vector<std::string>{article, magasin, "2.50", "5.00", destination,
                                                           details, "depassement_budget_bon_commande_force"})
    EXPECT_TRUE(contient(page, texte)) << texte;
  for (const char* section :
       {"chiffres-activites", "chiffres-achats", "chiffres-stocks", "chiffres-paiements", "chiffres-audit"})
    EXPECT_TRUE(balise(page, std::string("id=\"") + section + "\"")) << section;
  auto stocks = admin->get(STOCKS);
  EXPECT_TRUE(contient(stocks, article));
  // The mission appears on the supervision page only, which shows that the stock page leaves out
  // other sections.
  EXPECT_FALSE(contient(stocks, destination));
  EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{})
      << "showing the figures writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Bases, TableauxDeBordPages, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

TEST(TableauxDeBordPlateforme, DesactiveeLesDeuxPagesRepondent404) {
  // The setting is given to a server of its own, so the servers used by the parameterised tests
  // keep theirs. That server needs its own account.
  Serveur s({.env = {{"SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE", "false"}}});
  s.creer_compte("chef", "admin_validateur", "motdepasse-chef-2026");
  Client c(s);
  // The sign-in must succeed first, so that the 404s below are answers to a signed-in
  // administrator.
  ASSERT_EQ(c.connecter("chef", "motdepasse-chef-2026").status, 302);
  EXPECT_EQ(c.get(SUPERVISION).status, 404);
  EXPECT_EQ(c.get(STOCKS).status, 404);
  EXPECT_FALSE(c.get("/").body.find("href=\"" + SUPERVISION + "\"") != std::string::npos)
      << "nor in the menu";
}

}  // namespace tableaux_de_bord_pages_test
