// Rules of appraisal reviews and training requests on both databases: the cycle
// scope and its one-time generation, who decides and who sees, and the pending
// lists with delegations, administrators and designated accounts.
#include <gtest/gtest.h>

#include "core/dates.h"
#include "hr/formations.h"
#include "hr/performance_cycles.h"
#include "leave/conges_timesheet_records.h"
#include "rh_paie_base.h"

using namespace solvenar;

namespace test_performance_services {

// Builds small organisations of employees, accounts, cycles, reviews and training requests, then
// asks the service functions who may decide, who may see and what is pending. Employees carry the
// supervisor links and delegations, while accounts carry a role and perhaps an employee id; the
// rules combine the two. Helpers insert without committing, and the pending-list tests commit
// before they query. The pending tests also compare each list with its counting function, so the
// two must keep the same rules.
class ServicesPerformance : public test::BaseRhPaie {
 protected:
  // The employee is inserted first and then updated with the fields that matter here. The counter
  // gives each one a different matricule, which the employees table requires to be unique.
  Employee employe(db::Session& s, const std::string& nom, std::optional<std::int64_t> sup = std::nullopt,
                   const std::string& dept = "Finances", bool actif = true) {
    Employee e = test::nouvel_employe(s, "P" + std::to_string(++n_));
    e.prenom_nom = nom;
    e.superviseur_id = sup;
    e.departement = dept;
    e.actif = actif;
    s.update(e);
    return e;
  }
  // The role and the employee link go into the returned account alone; this helper does not write
  // them to the user row. An account without emp stands for a user who is not an employee.
  CompteConnecte compte(db::Session& s, const std::string& role, std::optional<std::int64_t> emp = std::nullopt) {
    User u = test::nouvel_utilisateur(s, "u" + std::to_string(++n_));
    return CompteConnecte{u.id, u.username, u.nom_complet, role, emp, false};
  }
  PerformanceCycle cycle(db::Session& s, std::optional<std::string> dept = std::nullopt) {
    PerformanceCycle c;
    c.libelle = "Campagne";
    c.type_cycle = "annuel";
    c.date_debut = test::j(2026, 1, 1);
    c.date_limite = test::j(2026, 3, 31);
    c.departement = dept;
    s.insert(c);
    return c;
  }
  // Just a submitted review gets a submission time. It is an offset in minutes from a fixed
  // origin, so the order of the pending lists depends on the argument and not on when the test
  // runs.
  EmployeePerformanceReview review(db::Session& s, std::int64_t emp, const std::string& statut,
                                   int minutes = 0) {
    EmployeePerformanceReview r;
    r.employee_id = emp;
    r.date_entretien = test::j(2026, 3, 31);
    r.statut = statut;
    if (statut == "soumis") r.soumis_le = Horodatage{} + std::chrono::minutes(minutes);
    s.insert(r);
    return r;
  }
  // Unlike review, this sets the submission time for any status, because requests at later levels
  // are also sorted by it.
  TrainingRequest demande(db::Session& s, std::int64_t emp, const std::string& statut, int minutes = 0) {
    TrainingRequest d;
    d.employee_id = emp;
    d.intitule = "Excel";
    d.statut = statut;
    d.soumis_le = Horodatage{} + std::chrono::minutes(minutes);
    s.insert(d);
    return d;
  }
  // The window runs from yesterday to tomorrow, so the delegation covers today even if midnight
  // passes while the test runs.
  void deleguer(db::Session& s, std::int64_t sup, std::int64_t delegue) {
    LeaveDelegation l;
    l.superviseur_id = sup;
    l.delegue_id = delegue;
    l.date_debut = Date{std::chrono::sys_days{aujourdhui()} - std::chrono::days(1)};
    l.date_fin = Date{std::chrono::sys_days{aujourdhui()} + std::chrono::days(1)};
    s.insert(l);
  }
  // Keeps the order of the rows, so comparing ids checks the sorting as well as the content.
  template <class T>
  static std::vector<std::int64_t> ids(const std::vector<T>& v) {
    std::vector<std::int64_t> r;
    for (auto& x : v) r.push_back(x.id);
    return r;
  }
  // Shared by employe and compte, so their numbers have gaps but never repeat within a test. The
  // framework builds a new fixture for each test, which starts it again at 0.
  int n_ = 0;
};

TEST_P(ServicesPerformance, PerimetreEtGenerationUneFoisParEmploye) {
  db::Session s(*base);
  // Created before Awa, so an order by id would fail the comparison of names below.
  auto b = employe(s, "Bintou Diarra");
  auto a = employe(s, "Awa Traoré");
  auto autre = employe(s, "Cheick Sidibé", std::nullopt, "Logistique");
  // Inactive but in Finances: counted neither in that department's scope nor in the cycle open to
  // every department.
  employe(s, "Inactif", std::nullopt, "Finances", false);
  auto tous = cycle(s);
  auto finances = cycle(s, "Finances");
  auto vide = cycle(s, "Juridique");
  std::vector<std::string> noms;
  for (auto& e : _perimetre_employes_cycle(s, finances)) noms.push_back(e.prenom_nom);
  EXPECT_EQ(noms, (std::vector<std::string>{"Awa Traoré", "Bintou Diarra"})) << "active, exact department, by name";
  EXPECT_EQ(_perimetre_employes_cycle(s, tous).size(), 3u);

  EXPECT_EQ(_generer_evaluations_cycle(s, finances, std::nullopt), 2);
  // Running the generation again is harmless: employees who already have a review in this cycle
  // are skipped, and the return value counts just the new ones.
  EXPECT_EQ(_generer_evaluations_cycle(s, finances, std::nullopt), 0) << "never a second review";
  EXPECT_EQ(_generer_evaluations_cycle(s, vide, std::nullopt), 0);
  // Three, although two of these employees already have a review from the Finances cycle: the
  // limit is one review per employee and cycle, not one per employee.
  EXPECT_EQ(_generer_evaluations_cycle(s, tous, std::nullopt), 3);
  s.commit();
  // Filtered by cycle as well, because Awa now has two reviews, one from each cycle.
  auto r = s.query<EmployeePerformanceReview>().where("cycle_id = ? AND employee_id = ?", {finances.id, a.id}).all();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].statut, "brouillon");
  EXPECT_EQ(r[0].date_entretien, test::j(2026, 3, 31)) << "the cycle's deadline";
  // The Logistique employee was reached by the general cycle alone, hence a single review.
  EXPECT_EQ(s.query<EmployeePerformanceReview>().where("employee_id = ?", {autre.id}).count(), 1);
  (void)b;
}

TEST_P(ServicesPerformance, QuiDecideEtQuiVoitUneEvaluation) {
  db::Session s(*base);
  auto chef = employe(s, "Chef");
  auto delegue = employe(s, "Délégué");
  auto agent = employe(s, "Agent", chef.id);
  auto orphelin = employe(s, "Sans chef");
  deleguer(s, chef.id, delegue.id);
  auto c_chef = compte(s, "employe_timesheet", chef.id);
  auto c_delegue = compte(s, "employe_timesheet", delegue.id);
  auto c_agent = compte(s, "employe_timesheet", agent.id);
  auto c_admin = compte(s, "admin_validateur");
  // An administrator who is also the employee without a supervisor. The role alone would let this
  // account decide, so the case shows that the ban on one's own review wins.
  auto c_admin_orphelin = compte(s, "admin_validateur", orphelin.id);
  auto c_lecture = compte(s, "lecture_seule");
  auto c_autre = compte(s, "employe_timesheet", employe(s, "Autre").id);
  auto r_agent = review(s, agent.id, "soumis");
  auto r_orphelin = review(s, orphelin.id, "soumis");
  // The pointers refer to locals of this test, which outlive the table. A null account stands for
  // nobody signed in.
  struct Cas {
    const char* nom;
    const EmployeePerformanceReview* r;
    const CompteConnecte* c;
    bool decide, voit;
  };
  // Deciding belongs to the supervisor or the delegate of the day, and falls to an administrator
  // when the employee has no supervisor. Seeing is wider: the owner, the administrator and the
  // read-only role see the agent's review without being able to decide it.
  const Cas cas[] = {
      {"supervisor", &r_agent, &c_chef, true, true},
      {"delegate of the day", &r_agent, &c_delegue, true, true},
      {"own review", &r_agent, &c_agent, false, true},
      {"administrator of an employee with a supervisor", &r_agent, &c_admin, false, true},
      {"read-only role", &r_agent, &c_lecture, false, true},
      {"unrelated employee", &r_agent, &c_autre, false, false},
      {"administrator, employee without supervisor", &r_orphelin, &c_admin, true, true},
      {"administrator deciding his own review", &r_orphelin, &c_admin_orphelin, false, true},
      {"anonymous", &r_agent, nullptr, false, false},
  };
  for (auto& c : cas) {
    EXPECT_EQ(_peut_valider_review(s, *c.r, c.c), c.decide) << c.nom;
    EXPECT_EQ(_utilisateur_peut_voir_review(s, *c.r, c.c), c.voit) << c.nom;
  }
}

TEST_P(ServicesPerformance, EvaluationsEnAttente) {
  db::Session s(*base);
  auto chef = employe(s, "Chef");
  // The chef's delegate is his own subordinate: his own review comes back to him.
  auto adjoint = employe(s, "Adjoint", chef.id);
  auto agent = employe(s, "Agent", chef.id);
  auto orphelin = employe(s, "Sans chef");
  deleguer(s, chef.id, adjoint.id);
  // The submission offsets of 30, 10 and 20 minutes differ from the insertion order, so a list
  // sorted by id would be caught.
  auto tardif = review(s, agent.id, "soumis", 30);
  auto precoce = review(s, adjoint.id, "soumis", 10);
  // A draft is nobody's to decide yet and must appear in none of the lists below.
  review(s, agent.id, "brouillon");
  auto sans_chef = review(s, orphelin.id, "soumis", 20);
  auto c_chef = compte(s, "employe_timesheet", chef.id);
  auto c_adjoint = compte(s, "employe_timesheet", adjoint.id);
  auto c_admin = compte(s, "admin_validateur");
  // Holds both grounds at once: supervisor of two employees, and administrator for the one without
  // a supervisor.
  auto c_admin_chef = compte(s, "admin_validateur", chef.id);
  // Has neither an employee nor a deciding role, so its list must be empty.
  auto c_seul = compte(s, "preparateur");
  s.commit();
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(_reviews_en_attente_pour(s, &c_chef)), (V{precoce.id, tardif.id})) << "earliest submission first";
  EXPECT_EQ(ids(_reviews_en_attente_pour(s, &c_adjoint)), (V{precoce.id, tardif.id}));
  EXPECT_FALSE(_peut_valider_review(s, precoce, &c_adjoint)) << "listed, yet not his to decide";
  EXPECT_EQ(ids(_reviews_en_attente_pour(s, &c_admin)), (V{sans_chef.id}));
  // The two sources are merged by submission time, 10, 20, 30. Appending one list to the other
  // would give 10, 30, 20.
  EXPECT_EQ(ids(_reviews_en_attente_pour(s, &c_admin_chef)), (V{precoce.id, sans_chef.id, tardif.id}));
  EXPECT_TRUE(_reviews_en_attente_pour(s, &c_seul).empty());
  EXPECT_TRUE(_reviews_en_attente_pour(s, nullptr).empty());
  // The count must agree with the list for each account, including the deputy, whose own review is
  // listed and therefore counted.
  for (auto* c : {&c_chef, &c_adjoint, &c_admin, &c_admin_chef, &c_seul})
    EXPECT_EQ(compter_reviews_en_attente(s, c), static_cast<int>(_reviews_en_attente_pour(s, c).size()));
}

TEST_P(ServicesPerformance, NiveauxDeDecisionDesFormations) {
  db::Session s(*base);
  auto chef = employe(s, "Chef");
  auto delegue = employe(s, "Délégué");
  auto agent = employe(s, "Agent", chef.id);
  auto orphelin = employe(s, "Sans chef");
  // The training manager also has a supervisor and a request of their own, which is needed to
  // check that a designated person cannot decide it.
  auto rf = employe(s, "Responsable formation", chef.id);
  deleguer(s, chef.id, delegue.id);
  auto c_chef = compte(s, "employe_timesheet", chef.id);
  auto c_delegue = compte(s, "employe_timesheet", delegue.id);
  auto c_agent = compte(s, "employe_timesheet", agent.id);
  auto c_admin = compte(s, "admin_validateur");
  auto c_rf = compte(s, "preparateur", rf.id);
  // Same role as c_admin but another account, so that a right gained by designation can be told
  // apart from one given by the role.
  auto c_dg = compte(s, "admin_validateur");
  auto d_agent = demande(s, agent.id, "soumis");
  auto d_orphelin = demande(s, orphelin.id, "soumis");
  auto d_rf = demande(s, rf.id, "approuve_superviseur");
  s.commit();
  // Called once before and once after the designations are stored; quand tells the two passes
  // apart in a failure message.
  auto verifier = [&](const char* quand, std::vector<std::tuple<const char*, const TrainingRequest*, const CompteConnecte*,
                                                                int, bool>> cas) {
    for (auto& [nom, d, c, niveau, attendu] : cas)
      EXPECT_EQ(_utilisateur_peut_decider_niveau(s, *d, c, niveau), attendu) << quand << ": " << nom;
  };
  // Until someone is designated, level 1 follows the same rule as reviews and nobody tried here
  // can decide levels 2 and 3, not even an administrator.
  verifier("no designation", {{"supervisor, level 1", &d_agent, &c_chef, 1, true},
                              {"delegate, level 1", &d_agent, &c_delegue, 1, true},
                              {"owner, level 1", &d_agent, &c_agent, 1, false},
                              {"administrator, employee with supervisor", &d_agent, &c_admin, 1, false},
                              {"administrator, employee without one", &d_orphelin, &c_admin, 1, true},
                              {"administrator, level 2 undesignated", &d_agent, &c_admin, 2, false},
                              {"administrator, level 3 undesignated", &d_agent, &c_admin, 3, false}});
  // The result is dropped: the call is there so that the row exists, because the UPDATE below
  // would otherwise match nothing and raise no error.
  Organisation::get(s);
  s.execute("UPDATE organisation SET responsable_formation_user_id = ?, autorite_finale_user_id = ? WHERE id = 1",
            {c_rf.id, c_dg.id});
  s.commit();
  // The answer concerns the person and the level, not the progress of the request: d_agent is
  // still at soumis, yet the manager is accepted for level 2 and the final authority for level 3.
  // Each designation opens its own level and no other.
  verifier("designated", {{"training manager, level 2", &d_agent, &c_rf, 2, true},
                          {"training manager, own request", &d_rf, &c_rf, 2, false},
                          {"final authority, level 3", &d_agent, &c_dg, 3, true},
                          {"final authority, level 2", &d_agent, &c_dg, 2, false},
                          {"training manager, level 3", &d_agent, &c_rf, 3, false}});
  EXPECT_TRUE(_peut_voir_demande(s, d_agent, &c_rf)) << "may decide a level of it";
  EXPECT_TRUE(_peut_voir_demande(s, d_agent, &c_delegue));
  auto c_etranger = compte(s, "employe_timesheet", employe(s, "Étranger").id);
  EXPECT_FALSE(_peut_voir_demande(s, d_agent, &c_etranger));

  // Pending lists: the manager sees every level-2 request but his own.
  auto d2 = demande(s, agent.id, "approuve_superviseur", 5);
  auto d3 = demande(s, agent.id, "approuve_responsable_formation", 7);
  s.commit();
  using V = std::vector<std::int64_t>;
  // d_rf also waits at level 2 but belongs to the manager, so it is left out.
  EXPECT_EQ(ids(_formations_en_attente_pour(s, &c_rf)), (V{d2.id}));
  EXPECT_EQ(ids(_formations_en_attente_pour(s, &c_dg)), (V{d_orphelin.id, d3.id}))
      << "final authority and administrator: level 3 and the requests without supervisor";
  // The chef also supervises the training manager, but d_rf has already passed level 1 and no
  // longer waits for the supervisor.
  EXPECT_EQ(ids(_formations_en_attente_pour(s, &c_chef)), (V{d_agent.id})) << "level 1 only";
  EXPECT_EQ(ids(_formations_en_attente_pour(s, &c_delegue)), (V{d_agent.id}));
  EXPECT_TRUE(_formations_en_attente_pour(s, &c_agent).empty());
  // c_admin has no list checked above; here just the agreement between its list and its count is
  // tested.
  for (auto* c : {&c_rf, &c_dg, &c_chef, &c_delegue, &c_agent, &c_admin})
    EXPECT_EQ(compter_formations_en_attente(s, c), static_cast<int>(_formations_en_attente_pour(s, c).size()));
}

TEST_P(ServicesPerformance, SuiviCreeALApprobationFinale) {
  db::Session s(*base);
  auto agent = employe(s, "Agent");
  auto u = test::nouvel_utilisateur(s, "dg");
  TrainingRequest d = demande(s, agent.id, "approuve");
  // These three fields are set on the object after its insertion and not saved here, so the
  // service has to take them from d and not from the stored row.
  d.organisme = "CESAG";
  d.date_prevue = test::j(2026, 9, 14);
  d.duree_libelle = "3 jours";
  auto id = _creer_suivi_formation(s, d, u.id);
  s.commit();
  auto t = s.find<EmployeeTraining>(id);
  ASSERT_TRUE(t);
  // The service also writes the new training's id back into the request it was given.
  EXPECT_EQ(d.training_id, id);
  EXPECT_EQ(t->employee_id, agent.id);
  EXPECT_EQ(t->intitule, "Excel");
  EXPECT_EQ(t->organisme, "CESAG");
  EXPECT_EQ(t->date_debut, test::j(2026, 9, 14)) << "the planned date as start";
  EXPECT_EQ(t->duree_libelle, "3 jours");
  EXPECT_EQ(t->cree_par_id, u.id);
}

INSTANTIATE_TEST_SUITE_P(Bases, ServicesPerformance, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace test_performance_services
