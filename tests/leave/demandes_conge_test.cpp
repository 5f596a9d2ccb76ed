// The status rules of a leave request through its services, on both databases:
// every action refuses the statuses it does not take, with its own code and
// without touching the request, and a missing request is reported as such.
#include "leave/demandes_conge.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace test_demandes_conge {

// Seeds an employee, her supervisor, an account for each and one leave type, then checks six leave
// actions against a table of the statuses each one takes and the refusal codes it must return.
// SetUp commits that data through its own session before the test body opens another. The test
// crosses the table with the six statuses, asks demande for a new request for each pair to be
// refused, runs the action and reads the request back. Accepted pairs are skipped, so success is
// not tested here.
class DemandesConge : public test::BaseRhPaie {
 protected:
  void SetUp() override {
    test::BaseRhPaie::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the seeding
    // would go on and use base.
    if (IsSkipped()) return;
    db::Session s(*base);
    Employee chef = test::nouvel_employe(s, "CH");
    Employee awa = test::nouvel_employe(s, "AW");
    // Both accounts get the same role from compte, so this link is what marks chef as Awa's
    // supervisor in the seeded data.
    awa.superviseur_id = chef.id;
    s.update(awa);
    employe = awa.id;
    proprietaire = compte(s, "awa", awa.id);
    superviseur = compte(s, "chef", chef.id);
    LeaveType t;
    t.code = "SS";
    t.libelle = "Congé sans solde";
    s.insert(t);
    type = t.id;
    s.commit();
  }
  CompteConnecte compte(db::Session& s, const std::string& nom, std::int64_t employee_id) {
    User u = test::nouvel_utilisateur(s, nom);
    u.role = "employe_timesheet";
    u.employee_id = employee_id;
    s.update(u);
    return {u.id, u.username, u.nom_complet, u.role, employee_id};
  }
  // A request of Awa's in a month, with the status given.
  std::int64_t demande(db::Session& s, const char* statut) {
    LeaveRequest d;
    d.employee_id = employe;
    d.leave_type_id = type;
    // Counting from today keeps the date ahead whenever the test runs. The row is inserted
    // directly, so jours_ouvres stays 1 even if that day falls on a weekend.
    d.date_debut = Date{std::chrono::sys_days{aujourdhui()} + std::chrono::days{30}};
    d.date_fin = d.date_debut;
    d.jours_ouvres = 1;
    d.statut = statut;
    s.insert(d);
    s.commit();
    return d.id;
  }

  std::int64_t employe = 0, type = 0;
  CompteConnecte proprietaire, superviseur;
};

TEST_P(DemandesConge, ChaqueActionRefuseLesStatutsQuElleNePrendPas) {
  using Action = std::function<int(db::Session&, std::int64_t)>;
  struct Cas {
    const char* nom;
    Action faire;
    std::set<std::string> acceptes;
    int refus, introuvable;
  };
  const Cas cas[] = {
      {"soumettre",
       [&](db::Session& s, std::int64_t id) { return soumettre_demande_conge(s, &proprietaire, id).refus; },
       {statut_conge::brouillon, statut_conge::rejete},
       ResultatSoumissionConge::deja_soumise,
       ResultatSoumissionConge::introuvable},
      {"annuler",
       [&](db::Session& s, std::int64_t id) { return annuler_demande_conge(s, &proprietaire, id, "").refus; },
       {statut_conge::soumis, statut_conge::approuve},
       ResultatAnnulationConge::pas_annulable,
       ResultatAnnulationConge::introuvable},
      {"approuver",
       [&](db::Session& s, std::int64_t id) {
         // Decisions go through the supervisor's account and the two actions above through the
         // owner's, so that the status, not the person, is what gets refused.
         return approuver_demande_conge(s, &superviseur, id, "").refus;
       },
       {statut_conge::soumis},
       ResultatDecisionConge::pas_en_attente,
       ResultatDecisionConge::introuvable},
      {"rejeter",
       [&](db::Session& s, std::int64_t id) {
         return rejeter_demande_conge(s, &superviseur, id, "non").refus;
       },
       {statut_conge::soumis},
       ResultatDecisionConge::pas_en_attente,
       ResultatDecisionConge::introuvable},
      {"approuver l'annulation",
       [&](db::Session& s, std::int64_t id) {
         return approuver_annulation_conge(s, &superviseur, id, "").refus;
       },
       {statut_conge::annulation_demandee},
       ResultatDecisionConge::pas_d_annulation,
       ResultatDecisionConge::introuvable},
      {"refuser l'annulation",
       [&](db::Session& s, std::int64_t id) {
         return rejeter_annulation_conge(s, &superviseur, id, "non").refus;
       },
       {statut_conge::annulation_demandee},
       ResultatDecisionConge::pas_d_annulation,
       ResultatDecisionConge::introuvable},
  };
  const char* const statuts[] = {statut_conge::brouillon, statut_conge::soumis,
                                 statut_conge::approuve,  statut_conge::rejete,
                                 statut_conge::annule,    statut_conge::annulation_demandee};
  db::Session s(*base);
  for (auto& k : cas) {
    for (const char* statut : statuts) {
      // This leaves 28 pairs: 4 each for submitting and cancelling, which take two statuses, and 5
      // for each of the four others, which take one.
      if (k.acceptes.count(statut)) continue;
      const std::int64_t id = demande(s, statut);
      EXPECT_EQ(k.faire(s, id), k.refus) << k.nom << " / " << statut;
      EXPECT_EQ(s.find<LeaveRequest>(id)->statut, statut) << k.nom;
    }
    EXPECT_EQ(k.faire(s, 999999), k.introuvable) << k.nom;
  }
  // Both tables are counted whole, which works because no accepted action ran and the seeding adds
  // no such row.
  EXPECT_EQ(s.query<LeaveApproval>().count(), 0);
  EXPECT_EQ(s.query<LeaveAccrual>().count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bases, DemandesConge,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace test_demandes_conge
