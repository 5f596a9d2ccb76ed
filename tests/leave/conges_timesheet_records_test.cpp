// Timesheet and leave records on both databases: round trips, the named
// constraints, and the three rules of reading (applicable policy, balance of a
// year with its carry-over, available balance), ledger movements and delegations.
#include "leave/conges_timesheet_records.h"

#include <gtest/gtest.h>

#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Writes the records through real sessions on SQLite and PostgreSQL, reads them back, and checks
// that the database refuses duplicates and reversed dates. The helpers type and solde insert in
// the caller's session without committing, so each test decides when its rows become permanent.
// The balance tests set yearly rows directly or through ledger movements, then ask
// LeaveBalance::get_or_create for a year: its carry-over is the sum of the earlier years' days for
// the same employee and type.
class CongesTimesheet : public test::BaseRhPaie {
 protected:
  // The returned copy carries the id given by the insert, ready for use as a foreign key. Two
  // calls in one test need different codes, because the code is unique.
  LeaveType type(db::Session& s, const char* code = "CP") {
    LeaveType t;
    t.code = code;
    t.libelle = "Congé payé";
    t.genere_acquisition = true;
    s.insert(t);
    return t;
  }
  // Sets the days directly, with no ledger movement behind them, and leaves the carry-over at its
  // default. One employee, type and year can have only one such row.
  LeaveBalance solde(db::Session& s, std::int64_t employee_id, std::int64_t type_id, int annee,
                     double jours) {
    LeaveBalance b;
    b.employee_id = employee_id;
    b.leave_type_id = type_id;
    b.annee = annee;
    b.solde_jours = jours;
    s.insert(b);
    return b;
  }
};

TEST_P(CongesTimesheet, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s, {"timesheets", "timesheet_rows", "timesheet_entries", "leave_types",
                            "leave_policies", "holidays", "leave_balances", "leave_accruals",
                            "leave_requests", "leave_approvals", "leave_delegations", "leave_attachments"});
  auto index = db::index_existants(s);
  EXPECT_TRUE(index.count("ix_timesheets_statut"));
  EXPECT_TRUE(index.count("ix_leave_requests_statut"));
}

TEST_P(CongesTimesheet, TimesheetAllerRetour) {
  db::Session s(*base);
  User u = test::nouvel_utilisateur(s, "chef");
  Employee e = test::nouvel_employe(s, "E1");
  Timesheet t;
  t.employee_id = e.id;
  t.annee = 2026;
  t.mois = 3;
  t.approuve_par_id = u.id;
  t.dernier_rappel_soumission_le = j(2026, 3, 28);
  s.insert(t);
  TimesheetRow r;
  r.timesheet_id = t.id;
  r.project_id = test::ligne_minimale(s, "timesheet_projects");
  s.insert(r);
  for (auto [jour, heures] : {std::pair{j(2026, 3, 2), 8.0}, std::pair{j(2026, 3, 3), 7.5}}) {
    TimesheetEntry en;
    en.row_id = r.id;
    en.jour = jour;
    en.heures = heures;
    s.insert(en);
  }
  s.commit();
  auto tl = s.find<Timesheet>(t.id);
  // The status and the submission date were never set above, so these two checks read the
  // defaults.
  EXPECT_EQ(tl->statut, "brouillon");
  EXPECT_FALSE(tl->soumis_le);
  EXPECT_EQ(tl->dernier_rappel_soumission_le, j(2026, 3, 28));
  // The rows are fetched by the relation's name in the parent's table description, so that
  // description is tested as well.
  auto lignes = test::collection<TimesheetRow>(s, Timesheet::table(), "rows", t.id);
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_FALSE(lignes[0].budget_line_id);
  auto heures = test::collection<TimesheetEntry>(s, TimesheetRow::table(), "entries", r.id);
  ASSERT_EQ(heures.size(), 2u);
  // Insertion order and date order agree here, so the second entry is that of 3 March.
  EXPECT_EQ(heures[1].jour, j(2026, 3, 3));
  EXPECT_DOUBLE_EQ(heures[1].heures, 7.5);

  Timesheet meme_mois = t;
  // With the id reset, the copy can clash only on the employee's month, not on the primary key.
  meme_mois.id = 0;
  EXPECT_REFUS_UNICITE(s, s.insert(meme_mois));
  // Another month is enough to lift the clash, and the session accepts work again after the
  // refusal.
  meme_mois.mois = 4;
  s.insert(meme_mois);
  s.commit();
}

TEST_P(CongesTimesheet, DemandeDeCongeEtSesSuites) {
  db::Session s(*base);
  User chef = test::nouvel_utilisateur(s, "chef");
  Employee e = test::nouvel_employe(s, "E1");
  LeaveType cp = type(s);
  Holiday h;
  h.date = j(2026, 3, 26);
  h.libelle = "Journée des martyrs";
  s.insert(h);
  LeaveRequest d;
  d.employee_id = e.id;
  d.leave_type_id = cp.id;
  d.date_debut = j(2026, 3, 23);
  d.date_fin = j(2026, 3, 27);
  d.jours_ouvres = 4;
  d.motif = "Famille";
  // The request goes in before its approval and attachment, which both refer to its id.
  s.insert(d);
  LeaveApproval a;
  a.leave_request_id = d.id;
  a.approbateur_id = chef.id;
  a.decision = "approuve";
  s.insert(a);
  LeaveAttachment pj;
  pj.leave_request_id = d.id;
  pj.nom_fichier = "certificat.pdf";
  pj.chemin_stockage = std::to_string(d.id) + "_1767225600_certificat.pdf";
  s.insert(pj);
  s.commit();

  auto tl = s.find<LeaveType>(cp.id);
  // remunere, justificatif_requis and actif were not set by the helper: these are the defaults of
  // a new type.
  EXPECT_TRUE(tl->remunere);
  EXPECT_FALSE(tl->justificatif_requis);
  EXPECT_TRUE(tl->actif);
  // The column's name is quoted because date is also a type name in SQL.
  auto hl = s.query<Holiday>().where("\"date\" = ?", {j(2026, 3, 26)}).first();
  ASSERT_TRUE(hl);
  EXPECT_TRUE(hl->recurrent_annuel);
  auto dl = s.find<LeaveRequest>(d.id);
  EXPECT_EQ(dl->statut, "brouillon");
  EXPECT_DOUBLE_EQ(dl->jours_ouvres, 4);
  auto decisions = test::collection<LeaveApproval>(s, LeaveRequest::table(), "approvals", d.id);
  ASSERT_EQ(decisions.size(), 1u);
  // The level was not set above, so a first approval has level 1 by default.
  EXPECT_EQ(decisions[0].niveau, 1);
  EXPECT_EQ(test::collection<LeaveAttachment>(s, LeaveRequest::table(), "attachments", d.id).size(), 1u);

  LeaveRequest a_l_envers = d;
  a_l_envers.id = 0;
  // The request starts on 23 March, so an end on the 22nd is one day too early.
  a_l_envers.date_fin = j(2026, 3, 22);
  EXPECT_REFUS_CHECK(s, "ck_leave_dates", s.insert(a_l_envers));
  // Equal dates pass the same constraint: only an end before the start is refused.
  a_l_envers.date_fin = a_l_envers.date_debut;
  s.insert(a_l_envers);  // a one-day request
  s.commit();

  Holiday meme_jour = h;
  meme_jour.id = 0;
  // A second holiday on one date is refused, and so is a second type with the same code below.
  EXPECT_REFUS_UNICITE(s, s.insert(meme_jour));
  LeaveType meme_code = cp;
  meme_code.id = 0;
  EXPECT_REFUS_UNICITE(s, s.insert(meme_code));
}

// ---------------------------------------------------------------- policies

TEST_P(CongesTimesheet, PolitiqueApplicable) {
  db::Session s(*base);
  LeaveType cp = type(s);
  LeaveType sans_defaut = type(s, "MAT");
  // A policy without category is the default of its type; one with a category applies to the
  // employees who have that category.
  auto politique = [&](std::int64_t type_id, std::optional<std::string> categorie, double jours) {
    LeavePolicy p;
    p.leave_type_id = type_id;
    p.categorie = categorie;
    p.jours_acquis_par_mois = jours;
    s.insert(p);
    return p;
  };
  LeavePolicy defaut = politique(cp.id, std::nullopt, 2.5);
  LeavePolicy cadres = politique(cp.id, "Cat 5", 3.0);
  // This type has a policy for one category and no default, which gives the case without any
  // answer further down.
  politique(sans_defaut.id, "Cat 5", 1.0);
  s.commit();

  // This employee is never inserted: only its category counts in the choices below.
  Employee e;
  e.categorie = "Cat 5";
  EXPECT_EQ(LeavePolicy::applicable_to(s, cp.id, e)->id, cadres.id);
  e.categorie = "Cat 2";
  EXPECT_EQ(LeavePolicy::applicable_to(s, cp.id, e)->id, defaut.id) << "no policy of its own: the default";
  e.categorie = "";
  // An empty category is treated like a missing one and leads to the default.
  EXPECT_EQ(LeavePolicy::applicable_to(s, cp.id, e)->id, defaut.id);
  e.categorie.reset();
  EXPECT_EQ(LeavePolicy::applicable_to(s, cp.id, e)->id, defaut.id);
  EXPECT_FALSE(LeavePolicy::applicable_to(s, sans_defaut.id, e))
      << "a type without default policy gives none";
  auto lu = LeavePolicy::applicable_to(s, cp.id, e);
  EXPECT_FALSE(lu->fractionnement_min_jours);
  EXPECT_FALSE(lu->plafond_report_jours);

  // The type and the category together are unique, whatever number of days the policy gives.
  EXPECT_REFUS_UNICITE(s, politique(cp.id, "Cat 5", 4.0));
  politique(cp.id, std::nullopt, 9.0);  // the uniqueness does not bind rows without category
  s.commit();
  // There are now two defaults, of 2.5 and 9.0 days. The one inserted first keeps winning, so a
  // later row does not change the answer.
  EXPECT_EQ(LeavePolicy::applicable_to(s, cp.id, e)->id, defaut.id) << "the first default policy";

  // The same choice over the policies read once (the month's close).
  const auto toutes = s.query<LeavePolicy>().order_by("id").all();
  // Four categories and two types give eight combinations, among them those for which no policy
  // applies.
  for (auto categorie : {std::optional<std::string>("Cat 5"), std::optional<std::string>("Cat 2"),
                         std::optional<std::string>(""), std::optional<std::string>()}) {
    e.categorie = categorie;
    for (auto type_id : {cp.id, sans_defaut.id}) {
      auto lue = LeavePolicy::applicable_to(s, type_id, e);
      auto choisie = LeavePolicy::applicable_parmi(toutes, type_id, e);
      // Both must agree on whether there is a policy before the ids are compared. It is an ASSERT
      // because the next line reads choisie after testing only lue.
      ASSERT_EQ(lue.has_value(), choisie.has_value()) << categorie.value_or("none") << " " << type_id;
      if (lue) { EXPECT_EQ(lue->id, choisie->id) << categorie.value_or("none") << " " << type_id; }
    }
  }
}

// ---------------------------------------------------------------- balances

TEST_P(CongesTimesheet, SoldeDeLAnneeAvecReport) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  Employee autre = test::nouvel_employe(s, "E2");
  LeaveType cp = type(s);
  LeaveType maladie = type(s, "MAL");
  solde(s, e.id, cp.id, 2025, 12.5);
  LeaveBalance b2026 = solde(s, e.id, cp.id, 2026, 2.5);
  solde(s, e.id, maladie.id, 2025, 100);  // another type
  solde(s, autre.id, cp.id, 2025, 100);   // another employee
  // The three rows of 100 are decoys: if one of them were wrongly counted, the carry-over would
  // jump by 100.
  solde(s, e.id, cp.id, 2028, 100);       // a later year
  s.commit();

  LeaveBalance b2027 = LeaveBalance::get_or_create(s, e.id, cp.id, 2027);
  EXPECT_NE(b2027.id, 0) << "created with its id";
  // 12.5 from 2025 plus 2.5 from 2026 gives 15. No movement belongs to 2027 yet, so its own days
  // are 0.
  EXPECT_DOUBLE_EQ(b2027.solde_reporte_annee_precedente, 15.0);
  EXPECT_DOUBLE_EQ(b2027.solde_jours, 0.0);
  EXPECT_DOUBLE_EQ(b2027.solde_disponible_total(), 15.0);
  s.commit();
  EXPECT_EQ(LeaveBalance::get_or_create(s, e.id, cp.id, 2027).id, b2027.id) << "found, not created twice";

  // A later correction of an earlier year shows at the next read, and a negative
  // year lowers every later carry-over.
  s.execute(
      "UPDATE leave_balances SET solde_jours = -4 WHERE employee_id = ? AND leave_type_id = ? AND annee = "
      "2025",
      {e.id, cp.id});
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, e.id, cp.id, 2026).solde_reporte_annee_precedente, -4.0);
  // -4 carried over from 2025 plus the 2.5 of 2026 gives -1.5.
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, e.id, cp.id, 2026).solde_disponible_total(), -1.5);
  s.commit();
  // find only reads the stored row, so the carry-over must have been written back by the call
  // above and not merely computed for its answer.
  EXPECT_DOUBLE_EQ(s.find<LeaveBalance>(b2026.id)->solde_reporte_annee_precedente, -4.0)
      << "the row healed itself";
  // The same sum one year later: -4 from 2025 plus 2.5 from 2026.
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, e.id, cp.id, 2027).solde_reporte_annee_precedente, -1.5);

  // The other employee has days under another type only, and they must not show here.
  LeaveBalance premier = LeaveBalance::get_or_create(s, autre.id, maladie.id, 2026);
  EXPECT_DOUBLE_EQ(premier.solde_disponible_total(), 0.0) << "no earlier year";
  s.commit();

  LeaveBalance double_ligne = b2026;
  double_ligne.id = 0;
  EXPECT_REFUS_UNICITE(s, s.insert(double_ligne));
}

// The balance never commits by itself and sees the caller's pending movements.
TEST_P(CongesTimesheet, SoldeDansLaTransactionDeLAppelant) {
  Employee e;
  LeaveType cp;
  {
    // The employee and the type are committed in a session of their own, so the later rollback
    // removes only the balances and the movement.
    db::Session s(*base);
    e = test::nouvel_employe(s, "E1");
    cp = type(s);
    s.commit();
  }
  db::Session s(*base);
  LeaveAccrual acquisition;
  acquisition.employee_id = e.id;
  acquisition.leave_type_id = cp.id;
  acquisition.type_mouvement = "acquisition";
  acquisition.jours = 2.5;
  // No row exists for 2026, so recording the movement creates it, adds the 2.5 days and returns
  // the balance as it then stands.
  LeaveBalance b2026 = LeaveAccrual::enregistrer(s, acquisition, 2026);
  EXPECT_DOUBLE_EQ(b2026.solde_jours, 2.5);
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, e.id, cp.id, 2027).solde_reporte_annee_precedente, 2.5)
      << "the pending movement is seen";
  EXPECT_TRUE(s.transaction_ouverte()) << "nothing committed";
  s.rollback();
  // The rollback takes back the movement and both balance rows, that of 2026 and the one
  // get_or_create made for 2027.
  EXPECT_EQ(s.query<LeaveBalance>().count(), 0);
  EXPECT_EQ(s.query<LeaveAccrual>().count(), 0);
}

TEST_P(CongesTimesheet, MouvementsDuRegistre) {
  db::Session s(*base);
  User rh = test::nouvel_utilisateur(s, "rh");
  Employee e = test::nouvel_employe(s, "E1");
  LeaveType cp = type(s);
  LeaveRequest d;
  d.employee_id = e.id;
  d.leave_type_id = cp.id;
  // The request begins in 2025 and ends in 2026, so the year of its movements has to be given
  // explicitly.
  d.date_debut = j(2025, 12, 29);
  d.date_fin = j(2026, 1, 2);
  d.jours_ouvres = 4;
  s.insert(d);
  solde(s, e.id, cp.id, 2025, 20);
  s.commit();

  // The returned copy has the id of its ledger row, which the checks below use to find it again.
  auto mouvement = [&](const char* type_mouvement, double jours, int annee) {
    LeaveAccrual m;
    m.employee_id = e.id;
    m.leave_type_id = cp.id;
    m.type_mouvement = type_mouvement;
    m.jours = jours;
    m.leave_request_id = d.id;
    m.cree_par_id = rh.id;
    LeaveAccrual::enregistrer(s, m, annee);
    return m;
  };
  // A consumption belongs to the year of the request's start, whatever today is.
  LeaveAccrual consommation = mouvement("consommation", -4, 2025);
  mouvement("annulation", 4, 2025);
  mouvement("consommation", -4, 2025);
  LeaveAccrual ajustement = mouvement("ajustement", -0.5, 2026);
  s.commit();

  // 20 - 4 + 4 - 4 = 16: the cancellation gives the days back and the second consumption takes
  // them again.
  EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, e.id, cp.id, 2025).solde_jours, 16.0);
  LeaveBalance b2026 = LeaveBalance::get_or_create(s, e.id, cp.id, 2026);
  EXPECT_DOUBLE_EQ(b2026.solde_jours, -0.5);
  // 16 carried over from 2025, less the adjustment of 0.5, leaves 15.5.
  EXPECT_DOUBLE_EQ(b2026.solde_disponible_total(), 15.5);
  auto lu = s.find<LeaveAccrual>(consommation.id);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->date_mouvement, aujourdhui()) << "dated the day it was recorded";
  EXPECT_DOUBLE_EQ(lu->jours, -4);
  EXPECT_EQ(lu->leave_request_id, d.id);
  EXPECT_EQ(s.find<LeaveAccrual>(ajustement.id)->type_mouvement, "ajustement");
  // A cancellation adds a row and does not erase the consumption, so all four movements remain.
  // The opening 20 days were set directly and have none.
  EXPECT_EQ(s.query<LeaveAccrual>().count(), 4);
}

// Many movements written together land as one at a time would: two on one
// balance add up, a missing balance is made, every ledger row is dated today.
TEST_P(CongesTimesheet, MouvementsEnregistresEnLot) {
  db::Session s(*base);
  Employee e = test::nouvel_employe(s, "E1");
  Employee f = test::nouvel_employe(s, "E2");
  LeaveType cp = type(s);
  LeaveType mal = type(s, "MAL");
  // Only this pair of employee and type has a row beforehand; the two balances of the other
  // employee must be created by the batch.
  solde(s, e.id, cp.id, 2026, 10);
  s.commit();
  // Only builds the movement. Nothing reaches the database before enregistrer_tous.
  auto mouvement = [&](const Employee& x, const LeaveType& t, const char* genre, double jours) {
    LeaveAccrual m;
    m.employee_id = x.id;
    m.leave_type_id = t.id;
    m.type_mouvement = genre;
    m.jours = jours;
    return m;
  };
  std::vector<LeaveAccrual> lot{mouvement(e, cp, "ajustement", -1.0), mouvement(e, cp, "acquisition", 2.5),
                                mouvement(f, cp, "acquisition", 2.5), mouvement(f, mal, "acquisition", 1.0)};
  // The result is keyed by employee and type, so four movements give three balances: the first two
  // share one.
  auto soldes = LeaveAccrual::enregistrer_tous(s, lot, 2026);
  s.commit();
  struct Attendu {
    std::int64_t employe, type;
    double jours;
  };
  // For the first pair, 10 - 1.0 + 2.5 = 11.5. The other two start from nothing and equal their
  // single movement.
  for (const Attendu& a : {Attendu{e.id, cp.id, 11.5}, Attendu{f.id, cp.id, 2.5}, Attendu{f.id, mal.id, 1.0}}) {
    EXPECT_DOUBLE_EQ(LeaveBalance::get_or_create(s, a.employe, a.type, 2026).solde_jours, a.jours);
    EXPECT_DOUBLE_EQ(soldes.at({a.employe, a.type}).solde_jours, a.jours) << "as they stand after";
  }
  auto lignes = s.query<LeaveAccrual>().order_by("id").all();
  ASSERT_EQ(lignes.size(), 4u);
  // The ledger keeps the order of the batch, so its first movement has the lowest id.
  EXPECT_EQ(lignes[0].type_mouvement, "ajustement");
  for (auto& l : lignes) EXPECT_EQ(l.date_mouvement, aujourdhui());
}

// A month's close asks for thousands of balances at once, read by another path
// than a few: each comes back as alone, an employee not asked for stays out, and
// the missing rows are made with their carry-over.
TEST_P(CongesTimesheet, SoldesDeMilliersDEmployes) {
  db::Session s(*base);
  LeaveType cp = type(s);
  const std::vector<Employee> employes = test::employes_en_nombre(s, "M", 2100);
  Employee hors = test::nouvel_employe(s, "HORS");
  // This row of the same type and year would appear in the result if the reading did not filter by
  // employee.
  solde(s, hors.id, cp.id, 2026, 9);
  // By rank modulo 3: a row of the year and one of last year, last year's only, none.
  struct Cas {
    bool annee, precedente;
    double solde, report;
  };
  const Cas cas[] = {{true, true, 3.0, 4.0}, {false, true, 0.0, 2.5}, {false, false, 0.0, 0.0}};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < employes.size(); ++i) {
    // Rank 4, for example, gives 4 % 3 = 1: no row for 2026 and 2.5 days in 2025, so a new row
    // with 0 days and a carry-over of 2.5 is expected.
    const Cas& c = cas[i % 3];
    if (c.annee) solde(s, employes[i].id, cp.id, 2026, c.solde);
    if (c.precedente) solde(s, employes[i].id, cp.id, 2025, c.report);
    ids.push_back(employes[i].id);
  }
  // A repeated id must still give a single row; inserting a second one would break the uniqueness
  // of employee, type and year.
  ids.push_back(employes[0].id);  // twice in the list
  s.commit();

  auto soldes = LeaveBalance::get_or_create_pour(s, ids, cp.id, 2026);
  s.commit();
  // 2100 balances for 2101 ids, since the repeated one counts once.
  EXPECT_EQ(soldes.size(), employes.size());
  EXPECT_FALSE(soldes.count(hors.id));
  for (std::size_t i = 0; i < employes.size(); ++i) {
    const Cas& c = cas[i % 3];
    const LeaveBalance& b = soldes.at(employes[i].id);
    EXPECT_EQ(b.annee, 2026);
    EXPECT_EQ(b.leave_type_id, cp.id);
    EXPECT_DOUBLE_EQ(b.solde_jours, c.solde) << i;
    EXPECT_DOUBLE_EQ(b.solde_reporte_annee_precedente, c.report) << i;
    // The first three ranks cover the three cases. An equal id shows that the single read finds
    // the row made in bulk and does not add another.
    if (i < 3) {
      const LeaveBalance seul = LeaveBalance::get_or_create(s, employes[i].id, cp.id, 2026);
      EXPECT_EQ(seul.id, b.id) << i;
      EXPECT_DOUBLE_EQ(seul.solde_reporte_annee_precedente, c.report) << i;
    }
  }
  // One row for each of the 2100 employees and the one of the employee left out: 2101.
  EXPECT_EQ(s.query<LeaveBalance>().where("annee = ?", {2026}).count(),
            static_cast<long long>(employes.size() + 1));
}

// ---------------------------------------------------------------- delegations

TEST_P(CongesTimesheet, DelegationSurSesDates) {
  db::Session s(*base);
  Employee chef = test::nouvel_employe(s, "C1");
  Employee delegue = test::nouvel_employe(s, "D1");
  LeaveDelegation d;
  d.superviseur_id = chef.id;
  d.delegue_id = delegue.id;
  d.date_debut = j(2026, 3, 1);
  d.date_fin = j(2026, 3, 10);
  s.insert(d);
  s.commit();
  auto lu = s.find<LeaveDelegation>(d.id);
  ASSERT_TRUE(lu);
  EXPECT_TRUE(lu->actif);
  struct Cas {
    Date jour;
    bool compte;
  };
  // Both ends belong to the delegation: 1 and 10 March count, while the day before and the day
  // after do not.
  for (auto c : {Cas{j(2026, 2, 28), false}, Cas{j(2026, 3, 1), true}, Cas{j(2026, 3, 10), true},
                 Cas{j(2026, 3, 11), false}})
    EXPECT_EQ(lu->compte_le(c.jour), c.compte) << date_iso(c.jour);
  // Changed in memory only and never saved, so compte_le answers from the record's own fields. 5
  // March lies within the dates, which leaves the switch as the only reason for the refusal.
  lu->actif = false;
  EXPECT_FALSE(lu->compte_le(j(2026, 3, 5))) << "switched off";
}

// Each test above runs twice, once for each database, with the dialect in its name.
INSTANTIATE_TEST_SUITE_P(Bases, CongesTimesheet,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
