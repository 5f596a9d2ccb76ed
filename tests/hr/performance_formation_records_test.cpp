// Performance and training records on both databases: round trips, the named
// constraints, the ordered collections of the employee, and the objective score.
#include "hr/performance_formation_records.h"

#include <gtest/gtest.h>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Runs each TEST_P once per database dialect listed at the end. A test opens its own session on
// the inherited base, inserts through the helpers or directly, commits, then compares what find,
// query and collection read back. Inserting fills in the row's id, which the tests use to link
// child rows and to read them again. The helpers never commit; each test commits before it
// provokes a refused insert, so the rows under test are already stored by then. The score test
// needs no database and runs outside the fixture.
class PerformanceFormation : public test::BaseRhPaie {
 protected:
  // Leaves statut and departement unset so that a test can check what they default to. The dates
  // are parameters because a check constraint compares them.
  PerformanceCycle cycle(db::Session& s, Date debut, Date limite) {
    PerformanceCycle c;
    c.libelle = "Campagne annuelle 2026";
    c.type_cycle = "annuel";
    c.date_debut = debut;
    c.date_limite = limite;
    s.insert(c);
    return c;
  }
  // The cost is optional so that a test can pass an amount, 0, a negative or none; these are four
  // different cases for the constraint.
  TrainingRequest demande(db::Session& s, std::int64_t employee_id, std::optional<double> cout) {
    TrainingRequest d;
    d.employee_id = employee_id;
    d.intitule = "Excel avancé";
    d.cout_estime = cout;
    s.insert(d);
    return d;
  }
};

TEST_P(PerformanceFormation, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s, {"employee_performance_reviews", "performance_objectives", "performance_cycles",
                            "performance_import_batches", "employee_trainings", "training_requests",
                            "training_approvals", "training_feedbacks"});
  auto index = db::index_existants(s);
  for (auto nom : {"ix_employee_performance_reviews_statut", "ix_performance_cycles_statut",
                   "ix_training_requests_statut"})
    EXPECT_TRUE(index.count(nom)) << nom;
}

TEST_P(PerformanceFormation, EntretiensEtObjectifs) {
  db::Session s(*base);
  User rh = test::nouvel_utilisateur(s, "rh");
  Employee e = test::nouvel_employe(s, "E1");
  PerformanceCycle c = cycle(s, j(2026, 1, 5), j(2026, 2, 28));
  // Neither cycle_id nor statut is set here, and both must come back as none rather than as a
  // default.
  EmployeePerformanceReview libre;
  libre.employee_id = e.id;
  libre.date_entretien = j(2025, 12, 15);
  libre.evaluateur = "Moussa Keïta";
  libre.appreciation = "Très bien";
  libre.taux_augmentation_performance = 0.03;
  libre.cree_par_id = rh.id;
  s.insert(libre);
  // Dated after the free interview, so it must come first in the employee's collection although it
  // is inserted second.
  EmployeePerformanceReview du_cycle;
  du_cycle.employee_id = e.id;
  du_cycle.date_entretien = j(2026, 2, 10);
  du_cycle.cycle_id = c.id;
  du_cycle.statut = "brouillon";
  s.insert(du_cycle);
  // No result is given, so the score stays none even with a target of 12 and a weight of 50.
  for (auto texte : {"Clôturer les comptes", "Réduire les délais"}) {
    PerformanceObjective o;
    o.review_id = du_cycle.id;
    o.objectif = texte;
    o.valeur_cible = 12;
    o.poids = 50;
    s.insert(o);
  }
  PerformanceImportBatch lot;
  lot.nom_fichier = "entretiens.xlsx";
  lot.importe_par_id = rh.id;
  // The text is compared character for character after reading, so a column type that reordered
  // keys or changed spacing would fail here.
  lot.donnees_json = R"([{"ligne": 2, "matricule": "E1", "statut_ligne": "ok", "message": null}])";
  lot.nb_ok = 1;
  s.insert(lot);
  s.commit();

  auto ll = s.find<EmployeePerformanceReview>(libre.id);
  EXPECT_FALSE(ll->cycle_id);
  EXPECT_FALSE(ll->statut) << "a free interview has no status";
  EXPECT_EQ(ll->evaluateur, "Moussa Keïta");
  EXPECT_EQ(ll->taux_augmentation_performance, 0.03);
  auto cl = s.find<PerformanceCycle>(c.id);
  EXPECT_EQ(cl->statut, "planifie");
  EXPECT_FALSE(cl->departement) << "none: every department";
  // A collection is found by the owner's table, its name and the owner's id. The employee's holds
  // both reviews, while the cycle's holds just the one with a cycle_id.
  auto revues =
      test::collection<EmployeePerformanceReview>(s, Employee::table(), "performance_reviews", e.id);
  ASSERT_EQ(revues.size(), 2u);
  EXPECT_EQ(revues[0].id, du_cycle.id) << "latest interview first";
  EXPECT_EQ(test::collection<EmployeePerformanceReview>(s, PerformanceCycle::table(), "reviews", c.id).size(),
            1u);
  auto objectifs =
      test::collection<PerformanceObjective>(s, EmployeePerformanceReview::table(), "objectifs", du_cycle.id);
  // Stops the test here on a wrong size, since the lines below index into the vector.
  ASSERT_EQ(objectifs.size(), 2u);
  EXPECT_EQ(objectifs[0].objectif, "Clôturer les comptes");
  EXPECT_EQ(objectifs[0].statut, "en_cours");
  EXPECT_FALSE(objectifs[0].valeur_realisee);
  EXPECT_FALSE(objectifs[0].score());
  auto lot_lu = s.find<PerformanceImportBatch>(lot.id);
  EXPECT_EQ(lot_lu->statut, "apercu");
  EXPECT_EQ(lot_lu->donnees_json, lot.donnees_json) << "the analysis is read back unchanged";
  EXPECT_EQ(lot_lu->nb_erreurs, 0);
  // None means nothing has been imported yet, which differs from the 0 held by nb_erreurs.
  EXPECT_FALSE(lot_lu->nb_importes);

  // These two calls fix the boundary of the constraint: a start one day after the deadline (1
  // March against 28 February) is refused, while equal dates are accepted.
  EXPECT_REFUS_CHECK(s, "ck_performance_cycle_dates", cycle(s, j(2026, 3, 1), j(2026, 2, 28)));
  cycle(s, j(2026, 3, 1), j(2026, 3, 1));  // a one-day campaign
  s.commit();
}

TEST_P(PerformanceFormation, FormationsEtDemandes) {
  db::Session s(*base);
  User chef = test::nouvel_utilisateur(s, "chef");
  Employee e = test::nouvel_employe(s, "E1");
  auto formation = [&](std::optional<Date> debut, const char* intitule) {
    EmployeeTraining t;
    t.employee_id = e.id;
    t.intitule = intitule;
    t.date_debut = debut;
    s.insert(t);
    return t;
  };
  // Inserted undated, oldest, latest, the exact reverse of the expected order. The undated row
  // matters most: in a plain descending sort SQLite puts NULL last and PostgreSQL puts it first,
  // so the collection has to settle the place of NULL itself.
  EmployeeTraining sans_date = formation(std::nullopt, "Secourisme");
  EmployeeTraining ancienne = formation(j(2024, 5, 2), "Paie");
  EmployeeTraining recente = formation(j(2026, 1, 12), "Excel avancé");
  TrainingRequest d = demande(s, e.id, 250000);
  // The request is already inserted, so the link and the status reach the database through the
  // update below.
  d.training_id = recente.id;
  d.statut = "approuve_responsable_formation";  // the longest status, 30 characters
  s.update(d);
  for (int niveau : {1, 2}) {
    TrainingApproval a;
    a.training_request_id = d.id;
    a.niveau = niveau;
    a.approbateur_id = chef.id;
    a.decision = "approuve";
    s.insert(a);
  }
  TrainingFeedback f;
  f.training_id = recente.id;
  f.confirmation_suivie = true;
  f.utilite = "Élevée";
  s.insert(f);
  s.commit();

  auto formations = test::collection<EmployeeTraining>(s, Employee::table(), "trainings", e.id);
  ASSERT_EQ(formations.size(), 3u);
  EXPECT_EQ(formations[0].id, recente.id) << "latest start first";
  EXPECT_EQ(formations[1].id, ancienne.id);
  EXPECT_EQ(formations[2].id, sans_date.id) << "no start date last, on both databases";

  auto dl = s.find<TrainingRequest>(d.id);
  EXPECT_EQ(dl->statut, "approuve_responsable_formation");
  EXPECT_EQ(dl->devise, "XOF");
  EXPECT_FALSE(dl->formation_en_ligne);
  EXPECT_EQ(dl->cout_estime, 250000.0);
  EXPECT_EQ(dl->training_id, recente.id);
  EXPECT_EQ(test::collection<TrainingApproval>(s, TrainingRequest::table(), "approvals", d.id).size(), 2u);
  auto retour = test::collection<TrainingFeedback>(s, EmployeeTraining::table(), "feedback", recente.id);
  ASSERT_EQ(retour.size(), 1u);
  EXPECT_TRUE(retour[0].confirmation_suivie);

  // With the id back at 0 the copy is inserted as a new row, so what is refused is a second
  // feedback on the same training, not a repeated primary key.
  TrainingFeedback second = f;
  second.id = 0;
  EXPECT_REFUS_UNICITE(s, s.insert(second));
  // The constraint refuses -1 but lets 0 and none through, as the next two inserts show.
  EXPECT_REFUS_CHECK(s, "ck_training_request_cout_positif", demande(s, e.id, -1));
  demande(s, e.id, 0.0);
  demande(s, e.id, std::nullopt);
  s.commit();
  // The three are the approved request, the free one and the one without a cost; the refused one
  // left no row.
  EXPECT_EQ(s.query<TrainingRequest>().count(), 3);
}

// ---------------------------------------------------------------- objective score

TEST(Objectif, ScoreEtStatut) {
  // The field avant is the status held before the calculation. It defaults to en_cours, so just
  // the cases about keeping or replacing a status give it.
  struct Cas {
    const char* nom;
    double poids;
    std::optional<double> cible, realise;
    std::optional<double> score;
    const char* statut;
    const char* avant = "en_cours";
  };
  // The score is the weight times result over target, with the ratio capped at 1: 30 x 150 / 200 =
  // 22.5, while 260 / 200 counts as 1 and gives 30. There is no floor, so -50 gives -7.5. The
  // status is atteint at the cap, partiel between 0 and the cap, non_atteint at 0 or below.
  // Without a usable target or a result there is no score and the earlier status stays.
  const Cas cas[] = {
      {"three quarters of the target", 30, 200.0, 150.0, 22.5, "partiel"},
      {"target exceeded earns nothing more", 30, 200.0, 260.0, 30.0, "atteint"},
      {"target exactly met", 30, 200.0, 200.0, 30.0, "atteint"},
      {"target 0: no score, even with a result", 30, 0.0, 10.0, std::nullopt, "en_cours"},
      {"no result yet", 30, 200.0, std::nullopt, std::nullopt, "en_cours"},
      {"no target", 30, std::nullopt, 10.0, std::nullopt, "en_cours"},
      {"a result of 0 is a score of 0, not none", 30, 200.0, 0.0, 0.0, "non_atteint"},
      {"a negative result gives a negative score", 30, 200.0, -50.0, -7.5, "non_atteint"},
      {"rounded to 2 decimals", 10, 3.0, 1.0, 3.33, "partiel"},
      {"a cleared result keeps the status reached", 30, 200.0, std::nullopt, std::nullopt, "partiel",
       "partiel"},
      {"target set to 0 keeps the status reached", 30, 0.0, 150.0, std::nullopt, "atteint", "atteint"},
      {"a new result replaces the status reached", 30, 200.0, 0.0, 0.0, "non_atteint", "atteint"},
  };
  for (auto& c : cas) {
    PerformanceObjective o;
    o.poids = c.poids;
    o.valeur_cible = c.cible;
    o.valeur_realisee = c.realise;
    // Must be set before the calls, since statut_selon_valeurs hands this value back when no score
    // can be computed.
    o.statut = c.avant;
    EXPECT_EQ(o.score(), c.score) << c.nom;
    EXPECT_EQ(o.statut_selon_valeurs(), c.statut) << c.nom;
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, PerformanceFormation,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
