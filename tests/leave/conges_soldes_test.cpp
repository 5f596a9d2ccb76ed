// The leave ledger under concurrent requests, on both databases: movements on one
// balance row are all kept, a first creation raced by another request uses the
// row the other made, and the pending days of submitted requests.
#include "leave/conges_soldes.h"

#include <gtest/gtest.h>

#include <thread>

#include "leave/conges_timesheet_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace test_conges_soldes {

// Checks that the ledger's movements and the yearly balance agree, also when several sessions
// write at the same moment. SetUp commits one employee and one leave type; their ids, employe and
// cp, are then read by all the threads of en_parallele. Each thread writes through its own
// session, and the test reads the totals back through a fresh one after the threads have ended.
class GrandLivreConges : public test::BaseRhPaie {
 protected:
  void SetUp() override {
    test::BaseRhPaie::SetUp();
    // A skip in the base's SetUp only returns from that function, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    db::Session s(*base);
    employe = test::nouvel_employe(s, "GL1").id;
    LeaveType t;
    t.code = "CP";
    t.libelle = "Congé payé";
    t.genere_acquisition = true;
    s.insert(t);
    cp = t.id;
    // The threads' sessions see only committed rows.
    s.commit();
  }
  // Runs f on n threads, each with its own session committed at the end.
  void en_parallele(int n, const std::function<void(db::Session&, int)>& f) {
    std::vector<std::thread> fils;
    std::atomic<int> echecs{0};
    for (int i = 0; i < n; ++i)
      fils.emplace_back([&, i] {
        // An exception that left the thread's function would end the whole test program, so it is
        // caught, counted and reported here.
        try {
          db::Session s(*base);
          f(s, i);
          s.commit();
        } catch (const std::exception& e) {
          ++echecs;
          ADD_FAILURE() << e.what();
        }
      });
    // Joining comes before the count is read, and keeps f and echecs alive for as long as the
    // threads use them.
    for (auto& t : fils) t.join();
    EXPECT_EQ(echecs.load(), 0);
  }
  std::int64_t employe = 0, cp = 0;
};

TEST_P(GrandLivreConges, MouvementsSimultanesTousConserves) {
  {
    db::Session s(*base);
    // The row is committed before the threads start, so this test concerns updates alone; the
    // raced creation has its own test.
    LeaveBalance::get_or_create(s, employe, cp, 2026);
    s.commit();
  }
  en_parallele(8, [&](db::Session& s, int i) {
    _creer_mouvement(s, employe, cp, "acquisition", 2.5, 2026);
    _creer_mouvement(s, employe, cp, "consommation", -1.0, 2026, std::nullopt, std::nullopt, std::nullopt);
    (void)i;
  });
  db::Session s(*base);
  // Each thread adds 2.5 - 1.0 = 1.5 days, so eight give 12. A lost update would leave less or
  // more.
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, employe, cp, 2026).solde_jours, 8 * 1.5);
  EXPECT_EQ(s.query<LeaveAccrual>().where("employee_id = ?", {employe}).count(), 16);
}

TEST_P(GrandLivreConges, PremiereCreationConcurrenteReprendLaLigneDeLAutre) {
  // No row yet for 2027: every thread creates it at once, and each movement lands on the one row.
  en_parallele(6, [&](db::Session& s, int) { _creer_mouvement(s, employe, cp, "acquisition", 2.0, 2027); });
  db::Session s(*base);
  auto lignes = s.query<LeaveBalance>().where("employee_id = ? AND annee = 2027", {employe}).all();
  ASSERT_EQ(lignes.size(), 1u);
  // Six threads of 2.0 days each give 12.
  EXPECT_DOUBLE_EQ(lignes[0].solde_jours, 12.0);
}

TEST_P(GrandLivreConges, MouvementDateDuJourSurLAnneeDonnee) {
  db::Session s(*base);
  _creer_mouvement(s, employe, cp, "consommation", -3.0, 2026, std::nullopt, std::nullopt, std::nullopt);
  s.commit();
  auto m = s.query<LeaveAccrual>().where("employee_id = ?", {employe}).first();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->date_mouvement, aujourdhui());
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, employe, cp, 2026).solde_jours, -3.0);
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, employe, cp, 2027).solde_disponible_total(), -3.0)
      << "a negative year lowers the next carry-over";
}

TEST_P(GrandLivreConges, JoursEngagesDesDemandesSoumisesDeLAnnee) {
  db::Session s(*base);
  struct Cas {
    Date debut, fin;
    double jours;
    const char* statut;
  };
  const Cas demandes[] = {
      {j(2026, 3, 2), j(2026, 3, 13), 10, "soumis"}, {j(2026, 5, 4), j(2026, 5, 15), 10, "soumis"},
      {j(2026, 12, 30), j(2027, 1, 5), 4, "soumis"},  // counted wholly in 2026
      {j(2026, 6, 1), j(2026, 6, 5), 5, "approuve"}, {j(2026, 7, 1), j(2026, 7, 3), 3, "brouillon"},
      {j(2027, 1, 4), j(2027, 1, 6), 3, "soumis"},
  };
  std::vector<std::int64_t> ids;
  for (auto& c : demandes) {
    LeaveRequest d;
    d.employee_id = employe;
    d.leave_type_id = cp;
    d.date_debut = c.debut;
    d.date_fin = c.fin;
    d.jours_ouvres = c.jours;
    d.statut = c.statut;
    s.insert(d);
    // Kept in the order of demandes, so ids[0] is the request of March.
    ids.push_back(d.id);
  }
  s.commit();
  // 10 + 10 + 4 = 24: only submitted requests count, in the year of their start.
  EXPECT_DOUBLE_EQ(_jours_engages_demandes_en_attente(s, employe, cp, 2026), 24.0);
  // The last argument leaves one request out, here the 10 days of March: 24 - 10 = 14.
  EXPECT_DOUBLE_EQ(_jours_engages_demandes_en_attente(s, employe, cp, 2026, ids[0]), 14.0);
  // Only the request of 4 January counts. The one begun on 30 December adds nothing here, although
  // it runs into 2027.
  EXPECT_DOUBLE_EQ(_jours_engages_demandes_en_attente(s, employe, cp, 2027), 3.0);
  EXPECT_DOUBLE_EQ(_jours_engages_demandes_en_attente(s, employe, cp, 2025), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Bases, GrandLivreConges,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace test_conges_soldes
