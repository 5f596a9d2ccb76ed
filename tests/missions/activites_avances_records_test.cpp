// Activity and mission-advance records on both databases.
#include "missions/activites_avances_records.h"

#include <gtest/gtest.h>

#include "funding/financement_records.h"
#include "missions/missions_records.h"
#include "plateforme_fixture.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

// Exercises the activity, participant, budget line, advance and justification records against a
// real schema, once per database. The fixture's helpers insert a row and return the record with
// its id, so tests chain them: an activity, then its lines, then a mission and the advances
// charged to either. Tests then call the records' own computations, which read the stored rows
// through the session, and compare them with figures worked out by hand. Constraint tests instead
// attempt writes that the database must refuse.
class ActivitesAvances : public test::BasePlateforme {
 protected:
  Activite activite(db::Session& s, const std::string& statut = "brouillon") {
    Activite a;
    a.numero = "ACT-2026-" + std::to_string(++n_);
    a.type_id = test::ligne_minimale(s, "activite_types");
    a.titre = "Atelier de restitution";
    a.date_debut = Date{2026y / March / 2d};
    a.date_fin = Date{2026y / March / 4d};
    a.responsable_id = test::ligne_minimale(s, "employees");
    a.statut = statut;
    s.insert(a);
    return a;
  }
  // One amount fills the unit cost, the amount and the local amount, so no conversion enters the
  // expected figures. Without drl the line is tied to no budget line.
  ActiviteBudgetLigne ligne(db::Session& s, std::int64_t activite_id, double local, double consomme,
                            std::optional<std::int64_t> drl = std::nullopt) {
    ActiviteBudgetLigne l;
    l.activite_id = activite_id;
    l.nature_depense_id = test::ligne_minimale(s, "natures_depense");
    l.description = "Per diem";
    l.cout_unitaire = local;
    l.montant = local;
    l.montant_monnaie_locale = local;
    l.montant_consomme = consomme;
    l.budget_line_id = drl;
    s.insert(l);
    return l;
  }
  // Only montant_engage matters here; the ceiling is left unset.
  TimesheetBudgetLine drl(db::Session& s, double engage) {
    TimesheetBudgetLine b;
    b.code = "DRL" + std::to_string(++n_);
    b.nom = "Ligne";
    b.montant_engage = engage;
    s.insert(b);
    return b;
  }
  // An empty budget and a budget of 0 are different cases: the first sets no ceiling, the second a
  // ceiling of 0.
  MissionOrder mission(db::Session& s, std::optional<double> budget) {
    MissionOrder m;
    m.employee_id = test::ligne_minimale(s, "employees");
    m.destination = "Kidal";
    m.motif = "Appui";
    m.date_debut = m.date_fin = Date{2026y / April / 1d};
    m.budget_estime = budget;
    s.insert(m);
    return m;
  }
  // The status is written directly, without going through any approval step, so an advance can
  // start in the state a test needs. ligne_id charges it to an activity budget line.
  AvanceMission avance(db::Session& s, std::int64_t mission_id, double local, const std::string& statut,
                       std::optional<std::int64_t> ligne_id = std::nullopt) {
    AvanceMission a;
    a.numero = "AVM-2026-" + std::to_string(++n_);
    a.mission_order_id = mission_id;
    a.montant_demande = local;
    a.montant_monnaie_locale = local;
    a.statut = statut;
    a.activite_budget_ligne_id = ligne_id;
    s.insert(a);
    return a;
  }
  // Shared by the activity, advance and budget line helpers, so that two rows made in one test
  // never get the same number or code. GoogleTest builds a new fixture for each test, so it
  // restarts at 0.
  int n_ = 0;
};

TEST_P(ActivitesAvances, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(
      s,
      {"activites", "activite_participants", "activite_participants_externes", "activite_budget_lignes",
       "activite_pieces_jointes", "avances_mission", "justifications_avance", "justification_lignes"},
      {"ix_activites_statut", "ix_avances_mission_statut", "ix_justifications_avance_statut"});
}

TEST_P(ActivitesAvances, ChaqueClasseFaitLAllerRetour) {
  test::aller_retour<Activite>(*base);
  test::aller_retour<ActiviteParticipant>(*base);
  test::aller_retour<ActiviteParticipantExterne>(*base);
  test::aller_retour<ActiviteBudgetLigne>(*base);
  test::aller_retour<ActivitePieceJointe>(*base);
  test::aller_retour<AvanceMission>(*base);
  test::aller_retour<JustificationAvance>(*base);
  test::aller_retour<JustificationLigne>(*base);
}

TEST_P(ActivitesAvances, ContraintesNommeesEtUnicites) {
  db::Session s(*base);
  auto a = activite(s);
  ActiviteParticipant p;
  p.activite_id = a.id;
  p.employee_id = test::ligne_minimale(s, "employees");
  s.insert(p);
  auto m = mission(s, std::nullopt);
  auto av = avance(s, m.id, 1000, "decaisse");
  JustificationAvance j;
  j.numero = "JUS-2026-0001";
  j.avance_mission_id = av.id;
  s.insert(j);
  // PostgreSQL aborts the whole transaction when a statement is refused. Committed first, the rows
  // that the cases copy outlast a rollback.
  s.commit();

  using G = db::ErreurBase;
  // Each case holds one write that must fail and the kind of error expected. A date check is
  // reported as autre, unlike unique and foreign keys, which have kinds of their own.
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
    G::Genre genre;
  };
  const Cas cas[] = {
      {"ck_activite_dates",
       [&] {
         Activite d = a;
         // The new id and number leave the end date, 1 March against a start on 2 March, as the
         // only thing to refuse.
         d.id = 0;
         d.numero = "ACT-X";
         d.date_fin = Date{2026y / March / 1d};
         s.insert(d);
       },
       G::autre},
      {"uq_activite_participant",
       [&] {
         auto d = p;
         d.id = 0;
         // A different function does not make a second participation: the activity and the
         // employee alone must be unique together.
         d.fonction = "Facilitateur";
         s.insert(d);
       },
       G::unicite},
      {"one justification per advance",
       [&] {
         auto d = j;
         d.id = 0;
         // With its own number, the copy can only clash on avance_mission_id.
         d.numero = "JUS-2026-0002";
         s.insert(d);
       },
       G::unicite},
      {"activites.numero",
       [&] {
         Activite d = a;
         // Only the id is reset, so the copy keeps the number already taken.
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"avances_mission.numero",
       [&] {
         auto d = av;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"an advance belongs to a mission", [&] { avance(s, 999999, 10, "brouillon"); }, G::cle_etrangere},
  };
  for (const auto& k : cas) test::attendre_refus(s, k.ecrire, k.genre, k.nom);

  // No child goes with its activity: deleting one that has a participant is
  // refused, so the page has to remove them first.
  test::attendre_refus(
      s, [&] { s.remove(a); }, G::cle_etrangere, "activity with a participant");
}

TEST_P(ActivitesAvances, BudgetDeLActivite) {
  db::Session s(*base);
  // The same two lines are stored under both statuses, so any difference in the figures comes from
  // the status alone.
  for (const char* statut : {"soumis", "approuve"}) {
    auto a = activite(s, statut);
    ligne(s, a.id, 600, 100);
    ligne(s, a.id, 400, 50);
    auto b = a.budget(s);
    EXPECT_EQ(b.total, 1000.0) << statut;
    EXPECT_EQ(b.consomme, 150.0) << statut;
    if (a.statut == "approuve") {
      EXPECT_EQ(b.approuve, 1000.0);
      // 600 + 400 approved, less 100 + 50 consumed, leaves 850.
      EXPECT_EQ(b.disponible, 850.0);
    } else {
      EXPECT_EQ(b.approuve, 0.0) << "counts as approved only once approved";
      EXPECT_EQ(b.disponible, 0.0);
    }
  }
  EXPECT_EQ(activite(s).budget(s).total, 0.0) << "no line";
}

TEST_P(ActivitesAvances, ConsommationDeplaceAussiLaLigneBudgetaire) {
  db::Session s(*base);
  auto a = activite(s, "approuve");
  auto b = drl(s, 1000);
  auto avec_drl = ligne(s, a.id, 5000, 200, b.id);
  auto sans_drl = ligne(s, a.id, 5000, 0);
  // Approval of an advance of 300 on the line, then its cancellation.
  EXPECT_TRUE(ActiviteBudgetLigne::deplacer_consomme(s, avec_drl.id, 300, Plancher::aucun));
  // deplacer_consomme receives only an id, so the local avec_drl keeps its old figures; each check
  // reads the row again.
  EXPECT_EQ(s.find<ActiviteBudgetLigne>(avec_drl.id)->montant_consomme, 500.0);
  // The budget line moves by the same 300 as the activity line, from 1000 to 1300, though the two
  // counters start from different values.
  EXPECT_EQ(s.find<TimesheetBudgetLine>(b.id)->montant_engage, 1300.0);
  // 5000 planned less 500 consumed.
  EXPECT_EQ(s.find<ActiviteBudgetLigne>(avec_drl.id)->disponible(), 4500.0);
  EXPECT_TRUE(ActiviteBudgetLigne::deplacer_consomme(s, avec_drl.id, -300, Plancher::zero));
  EXPECT_EQ(s.find<ActiviteBudgetLigne>(avec_drl.id)->montant_consomme, 200.0);
  EXPECT_EQ(s.find<TimesheetBudgetLine>(b.id)->montant_engage, 1000.0);
  // Cancelling more than was consumed leaves both at 0, never negative.
  EXPECT_TRUE(ActiviteBudgetLigne::deplacer_consomme(s, avec_drl.id, -1500, Plancher::zero));
  EXPECT_EQ(s.find<ActiviteBudgetLigne>(avec_drl.id)->montant_consomme, 0.0);
  EXPECT_EQ(s.find<TimesheetBudgetLine>(b.id)->montant_engage, 0.0);
  // A line without budget line moves only itself; a vanished line nothing.
  EXPECT_TRUE(ActiviteBudgetLigne::deplacer_consomme(s, sans_drl.id, 80, Plancher::aucun));
  EXPECT_EQ(s.find<ActiviteBudgetLigne>(sans_drl.id)->montant_consomme, 80.0);
  // The return value is the only sign that no line was found.
  EXPECT_FALSE(ActiviteBudgetLigne::deplacer_consomme(s, 999999, 80, Plancher::aucun));
}

TEST_P(ActivitesAvances, PlafondDUneAvance) {
  db::Session s(*base);
  auto a = activite(s, "approuve");
  auto l = ligne(s, a.id, 2000, 1500);

  // On an activity budget line: that line's available amount, whatever the
  // mission's budget.
  auto m1 = mission(s, 100.0);
  auto sur_ligne = avance(s, m1.id, 400, "brouillon", l.id);
  // 2000 - 1500 = 500. The draft's own 400 is not deducted, and the mission's budget of 100 plays
  // no part.
  EXPECT_EQ(sur_ligne.reste_sous_plafond(s), 500.0);

  // On the mission's budget: every other active advance counts, one charged to
  // an activity line included; rejected and cancelled ones and the advance
  // itself left out.
  auto m2 = mission(s, 1000.0);
  avance(s, m2.id, 300, "approuve");
  avance(s, m2.id, 100, "decaisse");
  avance(s, m2.id, 50, "justifiee");
  avance(s, m2.id, 999, "rejete");
  avance(s, m2.id, 999, "annule");
  avance(s, m2.id, 150, "approuve", l.id);
  auto courante = avance(s, m2.id, 200, "brouillon");
  // 1000 - 300 - 100 - 50 - 150 = 400; the two advances of 999 and the current 200 are not in the
  // sum.
  EXPECT_EQ(courante.reste_sous_plafond(s), 400.0);
  // Re-checked at approval, a second advance approved meanwhile shows.
  avance(s, m2.id, 600, "soumis");
  // A submitted advance already counts: 400 - 600 = -200. The result is not clamped, so the excess
  // stays visible.
  EXPECT_EQ(courante.reste_sous_plafond(s), -200.0);

  // An estimated budget of 0 is a ceiling; no budget and no line, none.
  auto m3 = mission(s, 0.0);
  EXPECT_EQ(avance(s, m3.id, 10, "brouillon").reste_sous_plafond(s), 0.0);
  auto m4 = mission(s, std::nullopt);
  // The result is empty rather than 0, because 0 would mean that nothing more may be spent.
  EXPECT_FALSE(avance(s, m4.id, 10, "brouillon").reste_sous_plafond(s));
  // A line that no longer exists falls back on the mission's budget.
  AvanceMission perdue;
  perdue.mission_order_id = m3.id;
  perdue.activite_budget_ligne_id = 999999;
  // perdue was never inserted, so the advance of 10 stored on m3 above is another advance and
  // counts: 0 - 10 = -10.
  EXPECT_EQ(perdue.reste_sous_plafond(s), -10.0);
}

TEST_P(ActivitesAvances, TotalEtEcartDeLaJustification) {
  db::Session s(*base);
  auto m = mission(s, std::nullopt);
  auto av = avance(s, m.id, 150000, "decaisse");
  JustificationAvance j;
  j.numero = "JUS-2026-0001";
  j.avance_mission_id = av.id;
  s.insert(j);
  EXPECT_EQ(j.total_justifie(s), 0.0);
  // With no line yet, the whole advance is still unjustified: 0 - 150000.
  EXPECT_EQ(j.ecart(s), -150000.0);
  for (double montant : {90000.0, 75000.5}) {
    JustificationLigne l;
    l.justification_id = j.id;
    l.date_depense = Date{2026y / April / 2d};
    l.nature_depense_id = test::ligne_minimale(s, "natures_depense");
    l.description = "Carburant";
    l.montant = montant;
    s.insert(l);
  }
  EXPECT_EQ(j.total_justifie(s), 165000.5);
  // A positive gap means more was spent than advanced: 165000.5 - 150000 = 15000.5. Halves are
  // exact in binary, so plain equality holds.
  EXPECT_EQ(j.ecart(s), 15000.5);
}

// Runs every TEST_P above once on SQLite and once on PostgreSQL, with nom_dialecte naming the
// runs.
INSTANTIATE_TEST_SUITE_P(Bases, ActivitesAvances, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
