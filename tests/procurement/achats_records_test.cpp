// Purchase request and evaluation records on both databases.
#include "procurement/achats_records.h"

#include <gtest/gtest.h>

#include "funding/financement_records.h"
#include "plateforme_fixture.h"

using namespace solvenar;
using db::Dialecte;

namespace {

// Each TEST_P below runs once per dialect. The helpers insert a valid row with the parents it
// needs and return the record with its id filled in, so a test can link rows straight away. None
// of them commits: a test that needs its rows to outlive a refused write has to commit first.
class Achats : public test::BasePlateforme {
 protected:
  // Funder and project stay empty unless given, so a line's fallback to the request header shows
  // up only in tests that ask for it.
  DemandeAchat demande(db::Session& s, std::optional<std::int64_t> funder = std::nullopt,
                       std::optional<std::int64_t> projet = std::nullopt) {
    DemandeAchat d;
    d.numero = "DA-2026-" + std::to_string(++n_);
    d.demandeur_id = test::ligne_minimale(s, "employees");
    d.funder_id = funder;
    d.project_id = projet;
    s.insert(d);
    return d;
  }
  // Both amounts are quantity times price, so 2 at 500 gives 1000 in each. A test about foreign
  // currency sets the local amount itself afterwards.
  DemandeAchatLigne ligne(db::Session& s, std::int64_t demande_id, double quantite, double prix) {
    DemandeAchatLigne l;
    l.demande_achat_id = demande_id;
    l.article_service = "Ramettes de papier";
    l.quantite = quantite;
    l.prix_estime = prix;
    l.budget_estime = quantite * prix;
    l.montant_monnaie_locale = quantite * prix;
    s.insert(l);
    return l;
  }
  // Each call creates its own request, because a request accepts only one analysis. With no grid
  // the analysis is scored with the criteria's default weights.
  AnalyseOffre analyse(db::Session& s, std::optional<std::int64_t> grille = std::nullopt) {
    AnalyseOffre a;
    a.numero = "ANA-2026-" + std::to_string(++n_);
    a.demande_achat_id = demande(s).id;
    a.grille_id = grille;
    s.insert(a);
    return a;
  }
  // A supplier row is requested on each call: an analysis refuses two offers from the same
  // supplier, and the scoring test puts three offers on one analysis.
  OffreFournisseur offre(db::Session& s, std::int64_t analyse_id, double montant) {
    OffreFournisseur o;
    o.analyse_id = analyse_id;
    o.fournisseur_id = test::ligne_minimale(s, "fournisseurs");
    o.montant_propose = montant;
    s.insert(o);
    return o;
  }
  // The label is unique in the table, so a test can use a given label only once.
  CritereEvaluation critere(db::Session& s, const std::string& libelle, double poids) {
    CritereEvaluation c;
    c.libelle = libelle;
    c.poids_defaut = poids;
    s.insert(c);
    return c;
  }
  // Shared by requests and analyses, so numbers are unique within a test but not consecutive per
  // type: a first analyse() takes ANA-2026-1 and its request DA-2026-2. GoogleTest builds a new
  // fixture for each test, which restarts the count.
  int n_ = 0;
};

TEST_P(Achats, TablesEtIndex) {
  db::Session s(*base);
  // The first list holds tables and the second indexes; a rename in the schema has to be carried
  // over here too.
  test::verifier_schema(
      s,
      {"demandes_achat", "demande_achat_lignes", "demande_achat_ligne_imputations",
       "demande_achat_pieces_jointes", "criteres_evaluation", "grilles_evaluation",
       "grille_evaluation_criteres", "analyses_offres", "offres_fournisseur", "notes_critere_offre"},
      {"ix_demandes_achat_statut", "ix_analyses_offres_statut", "ix_demande_achat_lignes_demande_achat_id"});
}

TEST_P(Achats, ChaqueClasseFaitLAllerRetour) {
  test::aller_retour<DemandeAchat>(*base);
  test::aller_retour<DemandeAchatLigne>(*base);
  test::aller_retour<DemandeAchatLigneImputation>(*base);
  test::aller_retour<DemandeAchatPieceJointe>(*base);
  test::aller_retour<CritereEvaluation>(*base);
  test::aller_retour<GrilleEvaluation>(*base);
  test::aller_retour<GrilleEvaluationCritere>(*base);
  test::aller_retour<AnalyseOffre>(*base);
  test::aller_retour<OffreFournisseur>(*base);
  test::aller_retour<NoteCritereOffre>(*base);
}

TEST_P(Achats, DateDuJourEtPrioriteParDefaut) {
  db::Session s(*base);
  // The helper sets none of the four fields checked below, so the values read back are the
  // defaults.
  auto d = demande(s);
  s.commit();
  auto lu = s.find<DemandeAchat>(d.id);
  EXPECT_EQ(lu->date_demande, aujourdhui());
  EXPECT_EQ(lu->priorite, "Normale");
  EXPECT_EQ(lu->statut, "brouillon");
  EXPECT_EQ(lu->workflow_cycle_actuel, 1);

  struct Cas {
    const char* saisie;
    std::optional<std::string> precedente;
    const char* attendue;
  };
  // An entry is kept only when it matches a known priority exactly, case included. Otherwise the
  // previous value stays, and without one the result is Normale: "urgente" gives Normale, while
  // "Critique" over "Haute" gives Haute.
  const Cas cas[] = {
      {"Urgente", std::nullopt, "Urgente"},
      {"urgente", std::nullopt, "Normale"},
      {"", std::nullopt, "Normale"},
      {"Critique", std::string("Haute"), "Haute"},
      {"Basse", std::string("Haute"), "Basse"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(DemandeAchat::priorite_saisie(c.saisie, c.precedente), c.attendue) << c.saisie;
}

// One valid row is stored per table, then each case copies a valid row and breaks a single rule,
// so the refusal can come only from the constraint named in the case.
TEST_P(Achats, ContraintesNommeesEtUnicites) {
  db::Session s(*base);
  auto a = analyse(s);
  auto o = offre(s, a.id, 1000);
  auto c = critere(s, "Prix", 40);
  NoteCritereOffre n;
  n.offre_id = o.id;
  n.critere_id = c.id;
  n.note = 7;
  n.poids_applique = 40;
  s.insert(n);
  GrilleEvaluation g;
  g.nom = "Fournitures";
  s.insert(g);
  GrilleEvaluationCritere gc;
  gc.grille_id = g.id;
  gc.critere_id = c.id;
  gc.poids = 100;
  s.insert(gc);
  // A failed statement makes a PostgreSQL transaction unusable until it is rolled back. Committing
  // here keeps the valid rows in place for every case that follows.
  s.commit();

  using G = db::ErreurBase;
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
    G::Genre genre;
  };
  const Cas cas[] = {
      {"one analysis per request",
       [&] {
         auto d = a;
         // An id of 0 makes the copy a new row. The number changes as well, which leaves the
         // shared request as the only duplicate.
         d.id = 0;
         d.numero = "ANA-AUTRE";
         s.insert(d);
       },
       G::unicite},
      {"uq_offre_analyse_fournisseur",
       [&] {
         auto d = o;
         d.id = 0;
         // A different amount shows that the price plays no part in the key: analysis and supplier
         // alone decide.
         d.montant_propose = 900;
         s.insert(d);
       },
       G::unicite},
      {"uq_note_offre_critere",
       [&] {
         auto d = n;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"uq_grille_critere",
       [&] {
         auto d = gc;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"criteres_evaluation.libelle", [&] { critere(s, "Prix", 10); }, G::unicite},
      {"grilles_evaluation.nom",
       [&] {
         auto d = g;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"demandes_achat.numero",
       [&] {
         // The analysis carries only the id of its request, so the full row is fetched before it
         // is copied with the same number.
         auto d = *s.find<DemandeAchat>(a.demande_achat_id);
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"an offer names an existing supplier",
       [&] {
         auto d = o;
         d.id = 0;
         // No supplier has this id. It also makes the analysis and supplier pair new, so the
         // foreign key is what fails and not the unique constraint.
         d.fournisseur_id = 999999;
         s.insert(d);
       },
       G::cle_etrangere},
  };
  for (const auto& k : cas) test::attendre_refus(s, k.ecrire, k.genre, k.nom);

  // The same supplier may offer in another analysis.
  auto autre = analyse(s);
  auto d = o;
  d.id = 0;
  d.analyse_id = autre.id;
  EXPECT_NO_THROW(s.insert(d));
  s.commit();
}

TEST_P(Achats, SuppressionsEnCascade) {
  db::Session s(*base);
  // Analysis -> offers -> scores.
  auto a = analyse(s);
  auto garde = analyse(s);
  auto c = critere(s, "Qualité", 1);
  // Two offers go to the analysis that will be removed and one to the analysis that stays, each
  // with one score. The counts of 1 below therefore prove both that the cascade ran and that it
  // stopped at the right parent.
  for (auto id : {a.id, a.id, garde.id}) {
    auto o = offre(s, id, 100);
    ASSERT_TRUE(NoteCritereOffre::noter(s, o.id, c.id, 5));
  }
  // Grid -> its criteria.
  GrilleEvaluation g;
  g.nom = "Travaux";
  s.insert(g);
  GrilleEvaluationCritere gc;
  gc.grille_id = g.id;
  gc.critere_id = c.id;
  gc.poids = 100;
  s.insert(gc);
  // Request line -> its splits.
  auto d = demande(s);
  auto l = ligne(s, d.id, 1, 1000);
  for (double p : {60.0, 40.0}) {
    DemandeAchatLigneImputation i;
    i.demande_achat_ligne_id = l.id;
    i.pourcentage = p;
    s.insert(i);
  }
  s.commit();

  // Only parents are removed here; the offers, scores, grid criteria and splits have to follow by
  // cascade.
  s.remove(a);
  s.remove(g);
  s.remove(l);
  s.commit();
  EXPECT_EQ(s.query<OffreFournisseur>().count(), 1);
  EXPECT_EQ(s.query<NoteCritereOffre>().count(), 1);
  EXPECT_EQ(s.query<GrilleEvaluationCritere>().count(), 0);
  EXPECT_TRUE(s.find<CritereEvaluation>(c.id)) << "the criterion itself stays";
  EXPECT_EQ(s.query<DemandeAchatLigneImputation>().count(), 0);
  EXPECT_TRUE(s.find<DemandeAchat>(d.id));
}

TEST_P(Achats, ChargesEffectivesDUneLigne) {
  db::Session s(*base);
  // TimesheetProject rows serve as funders and TimesheetProjectCode rows as projects: their ids go
  // into funder_id and project_id.
  TimesheetProject f1, f2;
  f1.code = "F1";
  f2.code = "F2";
  f1.nom = f2.nom = "Bailleur";
  s.insert(f1);
  s.insert(f2);
  TimesheetProjectCode p1;
  p1.code = "P1";
  p1.nom = "Projet";
  s.insert(p1);
  auto d = demande(s, f1.id, p1.id);

  // Without splits: one charge at 100 %, header funder and project standing in
  // for empty ones, the line's own budget line only.
  auto l = ligne(s, d.id, 2, 500);
  // Set in memory only and never saved at this point, so the charge is built from the fields of
  // the object. The line's funder F2 wins over F1 from the header, while the empty project falls
  // back to P1.
  l.funder_id = f2.id;
  auto charges = l.charges_effectives(s);
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].funder_id, f2.id);
  EXPECT_EQ(charges[0].project_id, p1.id);
  EXPECT_FALSE(charges[0].budget_line_id);
  EXPECT_EQ(charges[0].pourcentage, 100.0);
  EXPECT_EQ(charges[0].montant, 1000.0);

  // Split 60/40 on 1000: shares of 600 and 400, nothing taken from the line or
  // the header; after the quantity doubles they read 1200 and 800.
  DemandeAchatLigneImputation i60, i40;
  // The checks by index below expect the 60 % share first, which is also the order of insertion.
  i60.demande_achat_ligne_id = i40.demande_achat_ligne_id = l.id;
  i60.pourcentage = 60;
  i40.pourcentage = 40;
  i40.funder_id = f1.id;
  s.insert(i60);
  s.insert(i40);
  charges = l.charges_effectives(s);
  ASSERT_EQ(charges.size(), 2u);
  EXPECT_EQ(charges[0].montant, 600.0);
  EXPECT_EQ(charges[1].montant, 400.0);
  EXPECT_FALSE(charges[0].funder_id) << "an empty field of a share stays empty";
  EXPECT_FALSE(charges[0].project_id);
  EXPECT_EQ(charges[1].funder_id, f1.id);
  l.quantite = 4;
  // The estimate is not recomputed from the quantity, so it is set by hand: 4 at 500 is 2000,
  // giving 1200 and 800. The local amount is split on its own base: 60 % of 1312000 is 787200 and
  // 40 % is 524800.
  l.budget_estime = 2000;
  l.montant_monnaie_locale = 1312000;  // in a foreign currency, the local amount differs
  s.update(l);
  charges = l.charges_effectives(s);
  EXPECT_EQ(charges[0].montant, 1200.0);
  EXPECT_EQ(charges[1].montant, 800.0);
  EXPECT_EQ(charges[0].montant_monnaie_locale, 787200.0);
  EXPECT_EQ(charges[1].montant_monnaie_locale, 524800.0);

  // Removing every split returns the line to its own charge.
  s.execute("DELETE FROM demande_achat_ligne_imputations WHERE demande_achat_ligne_id = ?", {l.id});
  charges = l.charges_effectives(s);
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].funder_id, f2.id);
  EXPECT_EQ(charges[0].montant_monnaie_locale, 1312000.0);
}

TEST_P(Achats, QuantiteCommandee) {
  db::Session s(*base);
  auto l = ligne(s, demande(s).id, 10, 5);
  // Approved order of 6, amended to 4 (-2), then cancelled (-4), then a
  // cancellation of more than was ordered stops at 0.
  for (double delta : {6.0, -2.0}) DemandeAchatLigne::deplacer_quantite_commandee(s, l.id, delta);
  auto lu = *s.find<DemandeAchatLigne>(l.id);
  EXPECT_EQ(lu.quantite_commandee, 4.0);
  EXPECT_EQ(lu.quantite_commandable(), 6.0);
  DemandeAchatLigne::deplacer_quantite_commandee(s, l.id, -4.0);
  DemandeAchatLigne::deplacer_quantite_commandee(s, l.id, -3.0);
  EXPECT_EQ(s.find<DemandeAchatLigne>(l.id)->quantite_commandee, 0.0);
}

TEST_P(Achats, ScorePondereEtMeilleureOffre) {
  auto note = [](double n, double p) {
    NoteCritereOffre x;
    x.note = n;
    x.poids_applique = p;
    return x;
  };
  // With no note, or only zero weights, the sum of weights is 0; the score is then 0 and not the
  // result of a division by zero.
  EXPECT_EQ(OffreFournisseur::score_pondere_de({}), 0.0);
  EXPECT_EQ(OffreFournisseur::score_pondere_de({note(8, 0), note(3, 0)}), 0.0) << "every weight 0";
  // (8 x 60 + 5 x 40) / 100 = 6.8; the 10 with weight 0 changes neither the sum nor the divisor.
  EXPECT_DOUBLE_EQ(OffreFournisseur::score_pondere_de({note(8, 60), note(5, 40), note(10, 0)}), 6.8);

  db::Session s(*base);
  auto prix = critere(s, "Prix", 60);
  auto delai = critere(s, "Délai", 40);
  auto a = analyse(s);
  auto o1 = offre(s, a.id, 1000);
  auto o2 = offre(s, a.id, 900);
  auto o3 = offre(s, a.id, 950);
  // o1 and o3 tie at 7; o2 scores 6: the earlier of the two tied stays best.
  for (auto [o, np, nd] : {std::tuple{o1.id, 7.0, 7.0}, {o2.id, 6.0, 6.0}, {o3.id, 8.5, 4.75}}) {
    NoteCritereOffre::noter(s, o, prix.id, np);
    NoteCritereOffre::noter(s, o, delai.id, nd);
  }
  EXPECT_DOUBLE_EQ(o3.calculer_score(s), 7.0);
  // No score is stored yet. o1 is the expected answer either way: it leads on the notes given, and
  // it comes first when empty scores count as 0.
  auto meilleure = a.meilleure_offre(s);
  ASSERT_TRUE(meilleure);
  EXPECT_EQ(meilleure->id, o1.id);
  EXPECT_FALSE(s.find<OffreFournisseur>(o1.id)->score_pondere) << "nothing frozen before submission";

  // Freezing writes the score of each offer to the database and returns the offers.
  auto figees = a.figer_scores(s);
  ASSERT_EQ(figees.size(), 3u);
  EXPECT_EQ(s.find<OffreFournisseur>(o2.id)->score_pondere, 6.0);
  // Notes given after the submission change nothing until the next one: the best offer reads
  // the stored scores.
  NoteCritereOffre::noter(s, o2.id, prix.id, 10);
  NoteCritereOffre::noter(s, o2.id, delai.id, 10);
  EXPECT_EQ(a.meilleure_offre(s)->id, o1.id);
  a.figer_scores(s);
  EXPECT_EQ(a.meilleure_offre(s)->id, o2.id);
  EXPECT_FALSE(analyse(s).meilleure_offre(s)) << "no offer";
}

TEST_P(Achats, PoidsCopieALaNotation) {
  db::Session s(*base);
  auto prix = critere(s, "Prix", 3);
  auto qualite = critere(s, "Qualité", 2);
  auto delai = critere(s, "Délai", 1);
  GrilleEvaluation g;
  g.nom = "Informatique";
  s.insert(g);
  // The grid gives its own weights to two criteria and leaves out "Délai", which therefore cannot
  // be scored in an analysis that uses this grid.
  for (auto [c, p] : {std::pair{prix.id, 70.0}, {qualite.id, 30.0}}) {
    GrilleEvaluationCritere gc;
    gc.grille_id = g.id;
    gc.critere_id = c;
    gc.poids = p;
    s.insert(gc);
  }
  auto standard = analyse(s);
  auto avec_grille = analyse(s, g.id);
  auto o_std = offre(s, standard.id, 10);
  auto o_g = offre(s, avec_grille.id, 10);

  EXPECT_EQ(NoteCritereOffre::noter(s, o_std.id, prix.id, 8)->poids_applique, 3.0) << "default weight";
  EXPECT_EQ(NoteCritereOffre::noter(s, o_g.id, prix.id, 8)->poids_applique, 70.0) << "the grid's weight";
  EXPECT_FALSE(NoteCritereOffre::noter(s, o_g.id, delai.id, 8)) << "not in the grid";
  // An unknown offer gives an empty result and raises no database error.
  EXPECT_FALSE(NoteCritereOffre::noter(s, 999999, prix.id, 8));
  // An inactive criterion takes no note, on the standard grid as on a named one.
  s.execute("UPDATE criteres_evaluation SET actif = FALSE WHERE id = ?", {qualite.id});
  EXPECT_FALSE(NoteCritereOffre::noter(s, o_std.id, qualite.id, 8));
  EXPECT_FALSE(NoteCritereOffre::noter(s, o_g.id, qualite.id, 8));
  s.execute("UPDATE criteres_evaluation SET actif = TRUE WHERE id = ?", {qualite.id});

  // A later change of weight does not touch a given score; scoring again
  // overwrites the note and takes the weight of the moment.
  s.execute("UPDATE criteres_evaluation SET poids_defaut = 5 WHERE id = ?", {prix.id});
  auto avant = s.query<NoteCritereOffre>().where("offre_id = ?", {o_std.id}).all();
  ASSERT_EQ(avant.size(), 1u);
  EXPECT_EQ(avant[0].poids_applique, 3.0);
  auto apres = NoteCritereOffre::noter(s, o_std.id, prix.id, 9);
  // The same id shows that the existing row was updated. A second row would break the rule of one
  // note per offer and criterion.
  EXPECT_EQ(apres->id, avant[0].id);
  EXPECT_EQ(apres->note, 9.0);
  EXPECT_EQ(apres->poids_applique, 5.0);
  EXPECT_EQ(s.query<NoteCritereOffre>().where("offre_id = ?", {o_std.id}).count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Bases, Achats, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
