// The purchase tracking pages on SQLite and PostgreSQL over orders, receipts and invoices seeded
// as records: the lists' status filter, the board's verdicts and counts with the detail of one
// order looked up by number (whatever its status), the order report's filters and labels, and
// its workbook read back with the export's audit row.
#include <gtest/gtest.h>

#include <regex>

#include "employes_test.h"
#include "funding/financement_records.h"
#include "lecture_xlsx.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace suivi_achats_http_test {

// Seeds complete purchase chains and checks how the server presents them in lists, on the
// comparison board, in the order report and in its workbook. Each chain is written by one helper
// in one committed session, which returns the order's id and number; the tests then look for these
// in the pages. Other orders may be present, so the page checks look for particular orders and not
// for whole lists. The payment tolerance belongs to the organisation and is shared by the tests,
// so the board test sets it before use and clears it afterwards.
Date jour(const std::string& iso) {
  return *lire_date_iso(iso);
}

class SuiviAchats : public ServeurParBase<SuiviAchats> {
 protected:
  // Describes an order to seed; the defaults give an approved one without lines or invoices. The
  // tests fill it with designated initialisers, which must follow the order of declaration, so
  // moving a field breaks those calls.
  struct Semis {
    std::string statut = "approuve";
    std::vector<std::pair<double, double>> lignes;  // (amount, value received), price 1 000
    int receptions_approuvees = 0;
    std::vector<std::pair<double, std::string>> factures;  // (amount, status)
    // Sets the order's own flag for complete receipt and is not derived from the received values,
    // so a test can make the two differ.
    bool complet = false;
    std::optional<std::int64_t> projet;
    std::string date = "2026-03-15";
  };
  struct Seme {
    std::int64_t id = 0;
    std::string numero;
  };
  // Inserts parents before children because each record takes the id of an earlier one, and
  // commits before returning, so that the next request sees the order. The static counter gives
  // each call its own code, also across tests.
  Seme seme(const Semis& x) {
    static int n = 0;
    const std::string code = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    db::Session s(serveur->base());
    Employee e;
    e.matricule = "SA" + code;
    e.prenom_nom = "Demandeur " + code;
    e.date_embauche = jour("2020-01-01");
    s.insert(e);
    Fournisseur f;
    f.code = "FS" + code;
    f.nom = "Fournisseur " + code;
    s.insert(f);
    DemandeAchat da;
    da.numero = "DA-S-" + code;
    da.demandeur_id = e.id;
    da.project_id = x.projet;
    da.statut = "approuve";
    s.insert(da);
    BonCommande bc;
    bc.numero = "BC-S-" + code;
    bc.demande_achat_id = da.id;
    bc.fournisseur_id = f.id;
    bc.statut = x.statut;
    bc.receptionne_complet = x.complet;
    bc.date_commande = jour(x.date);
    s.insert(bc);
    int k = 0;
    // Each order line gets its own request line, numbered from 1. The workbook test reads these
    // values back as "Article 1" and "CC-1".
    for (auto [montant, recu] : x.lignes) {
      DemandeAchatLigne dl;
      dl.demande_achat_id = da.id;
      dl.article_service = "Article " + std::to_string(++k);
      dl.code_budgetaire = "CC-" + std::to_string(k);
      s.insert(dl);
      BonCommandeLigne l;
      l.bon_commande_id = bc.id;
      l.demande_achat_ligne_id = dl.id;
      l.article_service = dl.article_service;
      l.prix_unitaire = 1000;
      // Quantities follow from the fixed price of 1000: an amount of 60000 with 59989 received
      // becomes 60 ordered and 59.989 received.
      l.quantite = montant / 1000;
      l.montant = montant;
      l.quantite_recue = recu / 1000;
      s.insert(l);
    }
    // One receipt more than asked is created, and the last is a draft. A board that counted drafts
    // would show 3 where the test with two approved receipts expects 2.
    for (int i = 0; i < x.receptions_approuvees + 1; ++i) {
      Reception r;
      r.numero = "BR-S-" + code + "-" + std::to_string(i);
      r.bon_commande_id = bc.id;
      r.statut = i < x.receptions_approuvees ? "approuve" : "brouillon";
      s.insert(r);
    }
    int j = 0;
    // Invoices are attached to the order as a whole, not to its lines, so the board can compare
    // them only with order totals.
    for (auto [montant, statut] : x.factures) {
      Facture fa;
      fa.numero = "FAC-S-" + code + "-" + std::to_string(++j);
      fa.numero_facture_fournisseur = "INV-" + code + "-" + std::to_string(j);
      fa.bon_commande_id = bc.id;
      fa.date_facture = jour("2026-04-01");
      fa.montant = montant;
      fa.statut = statut;
      s.insert(fa);
    }
    s.commit();
    return {bc.id, bc.numero};
  }
  // The verdict the board shows for an order; empty when the order is not on it.
  static std::string verdict(const std::string& page, std::int64_t id) {
    std::smatch m;
    if (!std::regex_search(page, m,
                           std::regex("data-id=\"" + std::to_string(id) + "\" data-statut=\"([a-z_]+)\"")))
      return "";
    return m[1];
  }
  static bool contient(const std::string& page, const std::string& texte) {
    return page.find(texte) != std::string::npos;
  }
};

TEST_P(SuiviAchats, TableauDeTriangulation) {
  // Starts from no tolerance, whatever was stored before, so that a difference of 1 % counts as a
  // gap.
  executer("UPDATE organisation SET tolerance_triangulation_paiement_pourcentage = NULL WHERE id = 1");
  auto attente = seme({.lignes = {{100000, 0}}});
  auto recu = seme({.lignes = {{100000, 100000}}, .receptions_approuvees = 1});
  auto facture = seme({.lignes = {{100000, 0}}, .factures = {{5000, "enregistree"}}});
  // 101000 invoiced against 100000 received is a gap of 1.0 %. If the cancelled 50000 were
  // counted, it would be 51 %.
  auto ecart = seme({.lignes = {{100000, 100000}},
                     .receptions_approuvees = 2,
                     .factures = {{101000, "enregistree"}, {50000, "annulee"}}});
  // Received and invoiced agree at 99989, so the verdict is conform although 11 of the 100000
  // ordered is missing. The verdict and the mark for a partial receipt are separate results.
  auto partiel = seme({.lignes = {{60000, 59989}, {40000, 40000}},
                       .receptions_approuvees = 1,
                       .factures = {{99989, "enregistree"}}});
  // Only 0.005 of the order's value is missing, which must be treated as a rounding remainder and
  // not as a partial receipt. No approved receipt is seeded, so the received value has to come
  // from the order line.
  auto presque = seme({.lignes = {{100000, 99999.995}}, .factures = {{99999.995, "enregistree"}}});
  auto brouillon = seme({.statut = "brouillon", .lignes = {{1000, 0}}});
  auto cloture = seme({.statut = "cloture", .lignes = {{1000, 1000}}});

  auto page = admin->get("/achats/triangulation").body;
  EXPECT_EQ(verdict(page, attente.id), "en_attente");
  EXPECT_EQ(verdict(page, recu.id), "recu_non_facture");
  EXPECT_EQ(verdict(page, facture.id), "facture_non_recu");
  EXPECT_EQ(verdict(page, ecart.id), "ecart") << "a cancelled invoice does not count";
  EXPECT_EQ(verdict(page, partiel.id), "conforme");
  EXPECT_EQ(verdict(page, presque.id), "conforme");
  EXPECT_EQ(verdict(page, brouillon.id), "") << "only approved orders are on the board";
  EXPECT_EQ(verdict(page, cloture.id), "");
  // Both orders have the same date, so the one inserted later must come first. The verdicts
  // checked above already prove that both are on the page.
  EXPECT_LT(page.find("data-id=\"" + std::to_string(presque.id) + "\""),
            page.find("data-id=\"" + std::to_string(attente.id) + "\""))
      << "newest first";
  // The row's figures: an ecart of 1.0 %, two approved receipts, one counted invoice, a partial receipt.
  std::regex ligne_ecart("data-id=\"" + std::to_string(ecart.id) + "\".*?</tr>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, ligne_ecart));
  EXPECT_TRUE(
      contient(m[0], "<td class=\"nombre\">2</td><td class=\"nombre\">1</td><td class=\"nombre\">1.0</td>"))
      << m[0];
  ASSERT_TRUE(
      std::regex_search(page, m, std::regex("data-id=\"" + std::to_string(partiel.id) + "\".*?</tr>")));
  EXPECT_TRUE(contient(m[0], "partiel"));
  ASSERT_TRUE(
      std::regex_search(page, m, std::regex("data-id=\"" + std::to_string(presque.id) + "\".*?</tr>")));
  EXPECT_FALSE(contient(m[0], "partiel")) << "99 999.995 of 100 000 is fully received";
  // With a tolerance of 1 %, 101 000 invoiced for 100 000 received is conform.
  executer("UPDATE organisation SET tolerance_triangulation_paiement_pourcentage = 1 WHERE id = 1");
  // The gap equals the tolerance exactly, so this also fixes that the limit itself is accepted.
  EXPECT_EQ(verdict(admin->get("/achats/triangulation").body, ecart.id), "conforme");
  // Clears the shared setting again, so that later tests do not inherit the 1 %.
  executer("UPDATE organisation SET tolerance_triangulation_paiement_pourcentage = NULL WHERE id = 1");

  // A draft looked up by number shows its detail, cancelled invoice included; an unknown number
  // gives the not-found detail above the full board.
  auto detail = admin->get("/achats/triangulation?bc=" + brouillon.numero).body;
  EXPECT_TRUE(contient(detail, "id=\"detail-lignes\""));
  // The encoded spaces around the number must be trimmed before the lookup, or the order would not
  // be found.
  auto detail_ecart = admin->get("/achats/triangulation?bc=%20" + ecart.numero + "%20").body;
  EXPECT_TRUE(contient(detail_ecart, "annulee")) << "the detail lists every invoice";
  auto inconnu = admin->get("/achats/triangulation?bc=BC-INCONNU").body;
  EXPECT_TRUE(contient(inconnu, "Aucun bon de commande ne porte ce numéro."));
  EXPECT_EQ(verdict(inconnu, attente.id), "en_attente");
}

TEST_P(SuiviAchats, ListesFiltreesParStatut) {
  auto approuve = seme({.lignes = {{1000, 0}}});
  auto rejete = seme({.statut = "rejete", .lignes = {{1000, 0}}});
  auto a_dans = [&](const std::string& page, std::int64_t id) {
    return contient(page, "data-id=\"" + std::to_string(id) + "\"");
  };
  // No filter, a status this list does not filter on and a nonsense value must all give the full
  // list, so both orders appear. The page size of 200 keeps the seeded orders from being pushed to
  // a further page.
  for (const char* tous : {"", "?statut=cloture", "?statut=n'importe"}) {
    auto page = admin
                    ->get(std::string("/bons-commande") + tous + (std::string(tous).empty() ? "?" : "&") +
                          "taille=200")
                    .body;
    EXPECT_TRUE(a_dans(page, approuve.id)) << tous;
    EXPECT_TRUE(a_dans(page, rejete.id)) << tous;
  }
  // The positive check alone would also pass if the filter were ignored; the absence of the
  // approved order shows that it works.
  auto filtree = admin->get("/bons-commande?statut=rejete&taille=200").body;
  EXPECT_TRUE(a_dans(filtree, rejete.id));
  EXPECT_FALSE(a_dans(filtree, approuve.id));
  EXPECT_EQ(admin->get("/receptions?statut=approuve").status, 200);
  // A page that is not a number and a negative size must not cause an error.
  auto factures = admin->get("/factures?statut=annulee&page=abc&taille=-5");
  EXPECT_EQ(factures.status, 200);
  // The restricted roles never reach them.
  Client salarie = connecte("employe_timesheet");
  // The workbook's address is included because a download reached directly needs the same guard as
  // the page that links to it.
  for (const char* chemin : {"/bons-commande", "/receptions", "/factures", "/achats/triangulation",
                             "/bons-commande/rapport", "/bons-commande/rapport/export.xlsx"}) {
    auto r = salarie.get(chemin);
    EXPECT_EQ(r.status, 302) << chemin;
  }
}

TEST_P(SuiviAchats, RapportEtClasseur) {
  const std::string suffixe = std::to_string(::getpid() % 1000) + nom_base(GetParam());
  std::int64_t projet = 0;
  {
    db::Session s(serveur->base());
    TimesheetProjectCode p;
    p.code = "PRJ-" + suffixe;
    p.nom = "Projet rapport";
    s.insert(p);
    s.commit();
    projet = p.id;
  }
  // The year 2031 separates these orders from those seeded with the default date in 2026. The
  // amount 1500.555 has a third decimal to show the rounding in the workbook.
  auto ouvert = seme({.lignes = {{1500.555, 0}, {2000, 0}}, .projet = projet, .date = "2031-02-10"});
  // This order and the next have the same status but differ in the flag for complete receipt: with
  // it the label is "Fermé", without it "Cloture".
  auto ferme = seme({.statut = "cloture",
                     .lignes = {{3000, 3000}},
                     .complet = true,
                     .projet = projet,
                     .date = "2031-02-20"});
  auto cloture = seme({.statut = "cloture", .lignes = {{4000, 0}}, .projet = projet, .date = "2031-03-01"});

  auto rapport = [&](const std::string& args) { return admin->get("/bons-commande/rapport" + args).body; };
  auto page = rapport("?annee=2031&mois=2&projet=" + std::to_string(projet));
  EXPECT_TRUE(contient(page, ouvert.numero));
  EXPECT_TRUE(contient(page, ferme.numero));
  EXPECT_FALSE(contient(page, cloture.numero)) << "March is out";
  EXPECT_TRUE(contient(page, "<td>Ouvert</td>"));
  EXPECT_TRUE(contient(page, "<td>Fermé</td>"));
  EXPECT_TRUE(contient(rapport("?annee=2031&projet=" + std::to_string(projet)), "<td>Cloture</td>"));
  // No project is given here, so the status filter alone must separate the three orders of that
  // year.
  auto ouverts = rapport("?statut=ouvert&annee=2031");
  EXPECT_TRUE(contient(ouverts, ouvert.numero));
  EXPECT_FALSE(contient(ouverts, ferme.numero));
  EXPECT_FALSE(contient(ouverts, cloture.numero)) << "a closed order leaves the open report";
  auto fermes = rapport("?statut=ferme&annee=2031");
  EXPECT_TRUE(contient(fermes, ferme.numero));
  EXPECT_FALSE(contient(fermes, ouvert.numero));
  // All orders seeded here have numbers starting with this prefix, so its absence shows that none
  // is listed.
  EXPECT_FALSE(contient(rapport("?projet=99999999"), "BC-S-")) << "an unknown project matches no line";
  // Filters that cannot be read as whole numbers must still give a page, not an error.
  EXPECT_EQ(admin->get("/bons-commande/rapport?annee=abc&mois=1.5&projet=x").status, 200);

  // The workbook of the February rows, read back.
  auto r = admin->get("/bons-commande/rapport/export.xlsx?statut=ouvert&annee=2031&mois=2&projet=" +
                      std::to_string(projet));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Rapport_bons_commande.xlsx"), std::string::npos);
  auto x = lire_xlsx(r.body);
  EXPECT_EQ(x.titre_feuille, "Bons de commande");
  const char* entetes[] = {"Numéro BC", "Description", "Quantité", "Montant", "Code centre",
                           "Bailleur",  "Projet",      "DRL",      "Statut"};
  const double largeurs[] = {16, 40, 10, 14, 14, 14, 14, 14, 12};
  for (int i = 0; i < 9; ++i) {
    // Turns the index into a cell name, from A1 for 0 to I1 for 8. The widths read back are
    // numbered from 1, hence the shift by one below.
    std::string ref = std::string(1, static_cast<char>('A' + i)) + "1";
    EXPECT_EQ(x.valeur(ref), std::optional<std::string>(entetes[i]));
    EXPECT_NEAR(x.largeurs[i + 1], largeurs[i] + 0.71, 0.01);  // the width Excel stores, padding included
  }
  auto style = x.description_style(x.cellules.at("A1").style);
  EXPECT_TRUE(contient(style, "1A2B4C")) << style;
  EXPECT_TRUE(contient(style, "FFFFFF")) << style;
  EXPECT_EQ(x.valeur("A2"), std::optional<std::string>(ouvert.numero));
  EXPECT_EQ(x.valeur("B2"), std::optional<std::string>("Article 1"));
  // The amount 1500.555 reaches the sheet rounded to two decimals.
  EXPECT_EQ(x.valeur("D2"), std::optional<std::string>("1500.56"));
  EXPECT_EQ(x.valeur("E2"), std::optional<std::string>("CC-1"));
  // The cost centre must be stored as text, so that a spreadsheet does not treat a code as a
  // number.
  EXPECT_TRUE(x.cellules.at("E2").texte);
  EXPECT_EQ(x.valeur("G2"), std::optional<std::string>("PRJ-" + suffixe));
  EXPECT_EQ(x.valeur("I3"), std::optional<std::string>("Ouvert"));
  // Row 4 must be empty, which proves that neither the fully received order nor the one from March
  // was exported.
  EXPECT_FALSE(x.valeur("A4"));
  {
    db::Session s(serveur->base());
    // Earlier exports may have left rows under the same action, so the newest is taken. The count
    // in it is of report lines, 2 here, and not of orders.
    auto a = s.query<AuditLog>()
                 .where("action = ?", {std::string("export_rapport_bons_commande_xlsx")})
                 .order_by("id DESC")
                 .first();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->details, std::optional<std::string>("statut=ouvert ; 2 ligne(s)"));
    EXPECT_EQ(a->entite_id, "*");
  }
  // An empty report: the heading row only, "tous" in the audit row.
  auto vide = lire_xlsx(admin->get("/bons-commande/rapport/export.xlsx?projet=99999999").body);
  // A filter that matches nothing still gives a valid workbook with its heading row, and the
  // export is still recorded, with 0 lines.
  EXPECT_EQ(vide.valeur("A1"), std::optional<std::string>("Numéro BC"));
  EXPECT_FALSE(vide.valeur("A2"));
  db::Session s(serveur->base());
  auto a = s.query<AuditLog>()
               .where("action = ?", {std::string("export_rapport_bons_commande_xlsx")})
               .order_by("id DESC")
               .first();
  EXPECT_EQ(a->details, std::optional<std::string>("statut=tous ; 0 ligne(s)"));
}

// Runs each test on both databases and puts the database's name in the test name.
INSTANTIATE_TEST_SUITE_P(Bases, SuiviAchats, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace suivi_achats_http_test
