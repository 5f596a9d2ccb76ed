// The figures of the administrative dashboards, on SQLite and PostgreSQL, from records written
// directly: each section's values at their edges (windows, years, statuses, thresholds), and a
// statement count that does not grow with the data.
#include <gtest/gtest.h>

#include <chrono>

#include "approvals/workflow_records.h"
#include "core/noyau_records.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "plateforme_fixture.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "stock/stocks_records.h"
#include "supervision/tableaux_de_bord.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

// A fixed moment: 10 June 2026 locally, 12:00:00.250000 UTC.
const InstantTableau T{Date{year{2026}, June, day{10}},
                       Horodatage{sys_days{Date{year{2026}, June, day{10}}} + hours{12} + milliseconds{250}}};

// Counts from the fixed date T and not from the clock, so results do not depend on the day of the
// run. Negative values lie in the past.
Date jour_relatif(int jours) {
  return Date{sys_days{T.aujourdhui} + days{jours}};
}

class TableauxDeBord : public test::BasePlateforme {
 protected:
  // A row with only its required columns, then set as the test needs.
  template <class R, class F>
  std::int64_t ligne(db::Session& s, F regler) {
    // The minimal insert fills the required columns and creates the parents the row needs. The row
    // is then read back in full, so the update changes what regler sets and writes the other
    // columns back as they were.
    auto id = test::ligne_minimale(s, R::table().nom);
    auto x = *s.find<R>(id);
    regler(x);
    s.update(x);
    return id;
  }
  std::int64_t activite(db::Session& s, const std::string& statut) {
    return ligne<Activite>(s, [&](Activite& a) { a.statut = statut; });
  }
  // Written whole: a minimal row would bring a parent activity of its own into the counts.
  void budget(db::Session& s, std::int64_t activite, double montant, double consomme) {
    ActiviteBudgetLigne l;
    l.activite_id = activite;
    l.nature_depense_id = test::ligne_minimale(s, "natures_depense");
    l.description = "Ligne";
    // All three amounts are equal, so the expected totals hold whichever of them a section adds
    // up.
    l.cout_unitaire = l.montant = l.montant_monnaie_locale = montant;
    l.montant_consomme = consomme;
    s.insert(l);
  }
  std::int64_t mission(db::Session& s, const std::string& statut, int debut, const std::string& destination) {
    return ligne<MissionOrder>(s, [&](MissionOrder& m) {
      m.statut = statut;
      m.date_debut = jour_relatif(debut);
      // A mission lasts three days past its start, so one that began yesterday is still running at
      // T. Leaving it out of the upcoming list therefore tests the start date and not the end.
      m.date_fin = jour_relatif(debut + 3);
      m.destination = destination;
    });
  }
  std::int64_t bon_commande(db::Session& s, const std::string& statut, Date date,
                            std::initializer_list<double> lignes) {
    auto id = ligne<BonCommande>(s, [&](BonCommande& b) {
      b.statut = statut;
      b.date_commande = date;
    });
    // One unit per line makes the price and the amount the same, so an order's total is the sum of
    // the figures passed in.
    for (double m : lignes) {
      BonCommandeLigne l;
      l.bon_commande_id = id;
      // Each order line gets a purchase request line of its own, whose parent request then shows
      // up in the request counts.
      l.demande_achat_ligne_id = test::ligne_minimale(s, "demande_achat_lignes");
      l.article_service = "Article";
      l.quantite = 1;
      l.prix_unitaire = l.montant = m;
      s.insert(l);
    }
    return id;
  }
  void etape(db::Session& s, const std::string& type, std::int64_t document, const std::string& statut,
             int cycle = 1) {
    // Steps point to their document by type and number, so the same number can stand for documents
    // of different types.
    ligne<WorkflowStepInstance>(s, [&](WorkflowStepInstance& e) {
      e.document_type = type;
      e.document_id = document;
      e.statut = statut;
      e.cycle = cycle;
    });
  }
  std::int64_t article(db::Session& s, const std::string& nom, std::optional<double> seuil,
                       bool actif = true) {
    return ligne<Article>(s, [&](Article& a) {
      a.designation = nom;
      a.seuil_alerte = seuil;
      a.actif = actif;
    });
  }
  std::int64_t magasin(db::Session& s, const std::string& nom, bool actif = true) {
    return ligne<Magasin>(s, [&](Magasin& m) {
      m.nom = nom;
      m.actif = actif;
    });
  }
  // The default time is T itself, inside the recent window; a test passes another one just to
  // probe the window's edge.
  void mouvement(db::Session& s, std::int64_t article, std::int64_t magasin, double q,
                 Horodatage quand = T.maintenant) {
    StockMouvement m;
    m.article_id = article;
    m.magasin_id = magasin;
    m.type_mouvement = "ajustement";
    m.quantite_signee = q;
    m.date_mouvement = quand;
    s.insert(m);
  }
  // Action, time and details vary from test to test; the user and the entity are fixed because the
  // checks do not look at them.
  void audit(db::Session& s, const std::string& action, Horodatage quand, const std::string& details = "") {
    AuditLog a;
    a.horodatage = quand;
    a.username = "admin";
    a.action = action;
    a.entite = "facture";
    a.entite_id = "1";
    a.details = details;
    s.insert(a);
  }
};

TEST_P(TableauxDeBord, CompteParStatutNeDonneQueLesStatutsPresents) {
  db::Session s(*base);
  // An empty table gives an empty map, so a status without records is absent and not listed with
  // 0.
  EXPECT_TRUE(_compte_par_statut(s, Activite::table()).empty());
  for (const char* st : {"approuve", "brouillon", "approuve", "rejete"}) activite(s, st);
  EXPECT_EQ(_compte_par_statut(s, Activite::table()),
            (ComptesParStatut{{"approuve", 2}, {"brouillon", 1}, {"rejete", 1}}));
}

TEST_P(TableauxDeBord, ActivitesEtMissions) {
  db::Session s(*base);
  auto a1 = activite(s, "approuve"), a2 = activite(s, "approuve"), brouillon = activite(s, "brouillon");
  budget(s, a1, 1000, 300);
  budget(s, a1, 500, 0);
  budget(s, a2, 200, 1700);  // more consumed than budgeted
  budget(s, brouillon, 9999, 9999);
  // Missions: the approved ones starting today or later, earliest first, at most 10.
  mission(s, "approuve", -1, "Hier");
  mission(s, "soumis", 2, "Soumise");
  auto aujourdhui = mission(s, "approuve", 0, "Aujourd'hui");
  // Inserted from the farthest to the nearest, so the id order is the reverse of the date order
  // and a list left unsorted would fail.
  for (int i = 12; i >= 1; --i) mission(s, "approuve", 10 + i, "Plus tard " + std::to_string(i));
  auto r = _dashboard_activites_missions(s, T);
  EXPECT_EQ(r.activites_par_statut, (ComptesParStatut{{"approuve", 2}, {"brouillon", 1}}));
  // Today's mission, yesterday's and the twelve later ones make 14: the status counts ignore the
  // dates that limit the upcoming list.
  EXPECT_EQ(r.missions_par_statut, (ComptesParStatut{{"approuve", 14}, {"soumis", 1}}));
  // Approved activities alone: 1000 + 500 + 200 = 1700 budgeted and 300 + 0 + 1700 = 2000
  // consumed. The available amount is the plain difference, -300, and is not held at 0. The
  // draft's 9999 would show in any of the three.
  EXPECT_DOUBLE_EQ(r.budget_total, 1700);
  EXPECT_DOUBLE_EQ(r.budget_engage, 2000);
  EXPECT_DOUBLE_EQ(r.budget_disponible, -300);
  // Thirteen approved missions start today or later; the limit keeps today's and the nearest nine,
  // so numbers 10 to 12 drop out. The check is fatal because the lines below index the list.
  ASSERT_EQ(r.missions_a_venir.size(), 10u);
  EXPECT_EQ(r.missions_a_venir[0].id, aujourdhui);
  EXPECT_EQ(r.missions_a_venir[0].date_debut, T.aujourdhui);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(r.missions_a_venir[i].destination, "Plus tard " + std::to_string(i));
}

TEST_P(TableauxDeBord, AchatsEngagementDeLAnneeEtEtapesEnAttente) {
  db::Session s(*base);
  bon_commande(s, "approuve", Date{year{2026}, January, day{1}}, {100, 250.5});
  bon_commande(s, "approuve", Date{year{2026}, December, day{31}}, {49.5});
  bon_commande(s, "approuve", Date{year{2025}, December, day{31}}, {1000});  // last year
  bon_commande(s, "approuve", Date{year{2027}, January, day{1}}, {1000});    // next year
  bon_commande(s, "cloture", jour_relatif(0), {1000});
  bon_commande(s, "annule", jour_relatif(0), {1000});
  auto soumis = bon_commande(s, "soumis", jour_relatif(0), {1000});
  // A rejected request whose later step stayed pending still counts; a document with two pending
  // steps (two cycles) counts twice; decided steps and other types do not count.
  auto rejetee = ligne<DemandeAchat>(s, [](DemandeAchat& d) { d.statut = "rejete"; });
  etape(s, "demande_achat", rejetee, "rejete");
  etape(s, "demande_achat", rejetee, "en_attente");
  auto autre = ligne<DemandeAchat>(s, [](DemandeAchat& d) { d.statut = "soumis"; });
  etape(s, "demande_achat", autre, "en_attente", 1);
  etape(s, "demande_achat", autre, "en_attente", 2);
  etape(s, "demande_achat", autre, "approuve");
  etape(s, "bon_commande", soumis, "en_attente");
  // Carries the purchase order's number under another type, so a count that matched on the number
  // alone would find one step too many.
  etape(s, "demande_paiement", soumis, "en_attente");
  auto r = _dashboard_achats(s, T);
  // 100 + 250.5 + 49.5 = 400: both the first and the last day of the year belong to it. Orders
  // that are closed, cancelled or merely submitted add nothing.
  EXPECT_DOUBLE_EQ(r.montant_engage_annee, 400);
  // One pending step on the rejected request plus two on the other make 3; the count is of steps,
  // not of documents.
  EXPECT_EQ(r.en_attente_demandes, 3);
  EXPECT_EQ(r.en_attente_bc, 1);
  // Unlike the committed amount, these counts have no year limit, so the approved orders of 2025
  // and 2027 are among the 4.
  EXPECT_EQ(r.bc_par_statut,
            (ComptesParStatut{{"annule", 1}, {"approuve", 4}, {"cloture", 1}, {"soumis", 1}}));
  // The minimal rows of the order lines' parents add requests of the default status.
  EXPECT_EQ(r.demandes_par_statut.at("rejete"), 1);
  EXPECT_EQ(r.demandes_par_statut.at("soumis"), 1);
}

TEST_P(TableauxDeBord, StocksSousLeSeuilParPaire) {
  db::Session s(*base);
  auto m1 = magasin(s, "Magasin A"), m2 = magasin(s, "Magasin B");
  // The inactive warehouse is neither counted nor checked against thresholds, yet its movements
  // still enter the recent count.
  auto ferme = magasin(s, "Magasin fermé", false);
  // Threshold 5, 8 units in the first warehouse only: listed once, for the second, at 0.
  auto cinq = article(s, "Cahier", 5);
  mouvement(s, cinq, m1, 10);
  mouvement(s, cinq, m1, -2);
  // No threshold: never listed, whatever its balance.
  auto sans = article(s, "Stylo", std::nullopt);
  mouvement(s, sans, m1, -4);
  // Threshold 0: only a negative balance is below it.
  auto zero = article(s, "Agrafe", 0);
  mouvement(s, zero, m2, -1.5);
  // Balances rounded before the comparison: 0.7 + 0.1 meets a threshold of 0.8; 0.79 does not.
  auto fin = article(s, "Encre", 0.8);
  mouvement(s, fin, m1, 0.7);
  mouvement(s, fin, m1, 0.1);
  mouvement(s, fin, m2, 0.79);
  // An inactive article is neither counted nor listed.
  auto inactif = article(s, "Ancien", 100, false);
  mouvement(s, inactif, m1, 1);
  // Movements of the last 30 days: the window includes its start.
  mouvement(s, cinq, ferme, 1, T.maintenant - days{30});
  mouvement(s, cinq, ferme, -1, T.maintenant - days{30} - microseconds{1});
  auto r = _dashboard_stocks(s, T);
  // Four active articles; the threshold plays no part here, so the one without any is counted too.
  EXPECT_EQ(r.nb_articles, 4);
  EXPECT_EQ(r.nb_magasins, 2);
  std::vector<std::tuple<std::string, std::string, double>> vus;
  for (const auto& l : r.articles_sous_seuil) vus.emplace_back(l.article, l.magasin, l.solde);
  // The sequence is compared as well: by article name, although the articles were created in
  // another order. The closed warehouse holds a zero balance of "Cahier", below its threshold of
  // 5, and still must not appear.
  EXPECT_EQ(vus,
            (std::vector<std::tuple<std::string, std::string, double>>{
                {"Agrafe", "Magasin B", -1.5}, {"Cahier", "Magasin B", 0}, {"Encre", "Magasin B", 0.79}}));
  // 2 for "Cahier", 1 for "Stylo", 1 for "Agrafe", 3 for "Encre", 1 for the inactive article and 1
  // at the window's start in the closed warehouse make 9. The movement one microsecond earlier is
  // out.
  EXPECT_EQ(r.mouvements_recents, 9);
}

TEST_P(TableauxDeBord, PaiementsCouvertureEtAnnee) {
  db::Session s(*base);
  auto facture = [&](double montant, double engage, const std::string& statut) {
    return ligne<Facture>(s, [&](Facture& f) {
      f.montant = montant;
      f.montant_engage = engage;
      f.statut = statut;
    });
  };
  facture(1000, 1000, "enregistree");  // covered
  auto f400 = facture(1000, 400, "enregistree");
  facture(250, 0, "enregistree");
  facture(5000, 0, "annulee");
  facture(100, 150, "enregistree");  // more committed than invoiced: nothing left
  auto employe = test::ligne_minimale(s, "employees");
  int n = 0;
  // The payments all hang on one invoice, and the counter gives each its own number. They are
  // inserted directly, so the invoice's committed amount stays at the 400 set above.
  auto paiement = [&](double montant, const std::string& statut, std::optional<Horodatage> paye) {
    DemandePaiement d;
    d.numero = "DP-T-" + std::to_string(++n);
    d.facture_id = f400;
    d.demandeur_id = employe;
    d.montant_demande = montant;
    d.statut = statut;
    d.paye_le = paye;
    s.insert(d);
  };
  // Midnight on 1 January opens the year and belongs to it; the payment one microsecond before
  // belongs to the previous year.
  const Horodatage debut_annee{sys_days{Date{year{2026}, January, day{1}}}};
  paiement(300, "payee", debut_annee);
  paiement(200, "payee", T.maintenant);
  paiement(7000, "payee", debut_annee - microseconds{1});  // last year
  // It has a payment time within the year but not the status "payee", so the total must go by
  // both.
  paiement(8000, "approuvee", T.maintenant);
  etape(s, "demande_paiement", 1, "en_attente");
  etape(s, "demande_paiement", 1, "en_attente", 2);
  etape(s, "demande_paiement", 1, "approuve");
  auto r = _dashboard_paiements(s, T);
  EXPECT_EQ(r.nb_factures_non_couvertes, 2);
  // 600 left on the second invoice and 250 on the third. The cancelled one is ignored, and the one
  // committed 50 beyond its amount counts as 0 instead of lowering the sum.
  EXPECT_DOUBLE_EQ(r.montant_restant_a_demander, 850);
  // The two pending steps belong to the same document in two cycles and count separately; the
  // approved one does not count.
  EXPECT_EQ(r.en_attente_paiement, 2);
  EXPECT_DOUBLE_EQ(r.total_paye_annee, 500);
}

TEST_P(TableauxDeBord, AuditContournementsEtRejets) {
  db::Session s(*base);
  // Each row states whether its action must count as an override or as a rejection; the loop adds
  // up these flags to get the expected totals.
  struct Cas {
    const char* action;
    int jours;
    bool contournement, rejet;
  };
  // Overrides end in "_force" within 90 days, rejections start with "rejet_" within 30. In an SQL
  // LIKE pattern an underscore matches any character, which "renforce" and "rejetxdemande" would
  // reveal. SQLite's LIKE also ignores ASCII case by default while PostgreSQL's does not, hence
  // the upper-case row.
  const Cas cas[] = {
      {"doublon_facture_force", 91, false, false},
      {"doublon_facture_force", 89, true, false},
      {"depassement_budget_bon_commande_force", 90, true, false},  // the window's start itself
      {"depassement_budget_bon_commande_justifie", 1, false, false},
      {"renforce", 1, false, false},  // ends in "force" without the underscore
      {"DOUBLON_FACTURE_FORCE", 1, false, false},
      {"rejet_demande_achat", 29, false, true},
      {"rejet_conge", 30, false, true},
      {"rejet_timesheet", 31, false, false},
      {"annulation_rejet_x", 1, false, false},
      {"rejetxdemande", 1, false, false},
  };
  long long contournements = 0, rejets = 0;
  for (const auto& c : cas) {
    // The action is also stored as the details, so the listed entry can be checked for carrying
    // that column through.
    audit(s, c.action, T.maintenant - days{c.jours}, c.action);
    contournements += c.contournement;
    rejets += c.rejet;
  }
  auto r = _dashboard_audit_conformite(s, T);
  EXPECT_EQ(r.nb_contournements_90j, contournements);
  EXPECT_EQ(r.nb_rejets_30j, rejets);
  ASSERT_EQ(r.contournements.size(), 2u);
  EXPECT_EQ(r.contournements[0].horodatage, T.maintenant - days{89}) << "newest first";
  EXPECT_EQ(r.contournements[1].action, "depassement_budget_bon_commande_force");
  EXPECT_EQ(r.contournements[1].details, "depassement_budget_bon_commande_force");
  // At most 20 listed; all of them counted.
  for (int i = 0; i < 25; ++i) audit(s, "depassement_stock_transfert_force", T.maintenant - hours{i + 1});
  r = _dashboard_audit_conformite(s, T);
  EXPECT_EQ(r.nb_contournements_90j, contournements + 25);
  ASSERT_EQ(r.contournements.size(), 20u);
  EXPECT_EQ(r.contournements.front().horodatage, T.maintenant - hours{1});
  // The newest twenty are kept, from 1 hour old to 20; those of 21 to 25 hours appear in the count
  // alone.
  EXPECT_EQ(r.contournements.back().horodatage, T.maintenant - hours{20});
}

// The page reads a fixed number of statements, whatever the number of records.
TEST_P(TableauxDeBord, NombreDInstructionsIndependantDesDonnees) {
  db::Session s(*base);
  // Runs the five sections and returns the difference in the session's statement counter, so
  // statements spent on inserting data are left out.
  auto toutes = [&] {
    long long avant = s.nombre_requetes();
    _dashboard_activites_missions(s, T);
    _dashboard_achats(s, T);
    _dashboard_stocks(s, T);
    _dashboard_paiements(s, T);
    _dashboard_audit_conformite(s, T);
    return s.nombre_requetes() - avant;
  };
  // Each round feeds all five sections with rows that reach their results: a balance of 1 under a
  // threshold of 3 is listed, and both audit actions match their filters. A query issued per
  // listed row would therefore show.
  auto ajouter = [&](int n) {
    for (int i = 0; i < n; ++i) {
      budget(s, activite(s, "approuve"), 10, 1);
      mission(s, "approuve", i, "Ville");
      bon_commande(s, "approuve", T.aujourdhui, {5, 6});
      auto a = article(s, "Article " + std::to_string(i), 3);
      auto m = magasin(s, "Magasin " + std::to_string(i));
      mouvement(s, a, m, 1);
      audit(s, "doublon_facture_force", T.maintenant - hours{i});
      audit(s, "rejet_conge", T.maintenant - hours{i});
    }
  };
  // The first measure is taken with one record of each kind and not on empty tables, so that both
  // measures go through sections that have something to return.
  ajouter(1);
  long long petit = toutes();
  ajouter(12);
  // Now there are 13 rounds of data instead of 1. The comparison is with the earlier figure and
  // not with a fixed number, so a section may gain a statement as long as its count does not
  // follow the data.
  EXPECT_EQ(toutes(), petit);
}

// Runs the whole suite on both databases; the function turns the dialect into the name shown for
// each run.
INSTANTIATE_TEST_SUITE_P(Bases, TableauxDeBord, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         [](const auto& i) { return i.param == Dialecte::sqlite ? "sqlite" : "postgresql"; });

}  // namespace
