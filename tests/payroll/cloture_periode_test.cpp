// The preparer's validation and the final close on both databases: the refusals
// that leave nothing stored (not validated, segregation of duties, a line with no
// worked day), and what a monthly close records (final settlement, loans run past
// their schedule, provisions moved from the previous calendar month).
#include "payroll/cloture_periode.h"

#include <gtest/gtest.h>

#include "accounts/comptes_records.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/prets.h"
#include "payroll/primes_prets_records.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using test::j;

namespace {

// Runs the closing of a pay period end to end on SQLite and PostgreSQL and reads the tables back
// to see what was stored. The fixture's helpers insert the period, the pay lines, the paid-leave
// type and the accounts. A test then commits, has the period validated with valider_preparateur
// and calls cloturer_periode. That order matters: a close without validation is refused, and a
// refusal rolls back, so setup left uncommitted could vanish with it. Refusals are checked by
// their code and by the absence of new rows, successes by the figures written.
class CloturePeriode : public test::BaseRhPaie {
 protected:
  // Always a whole calendar month, with chrono's last giving the right end for February too. The
  // status is left at its default, which the first test expects to be "brouillon".
  PayrollPeriod periode(db::Session& s, int annee, unsigned mois, const char* type = "mensuelle") {
    PayrollPeriod p;
    p.date_debut = j(annee, mois, 1);
    p.date_fin = std::chrono::year(annee) / std::chrono::month(mois) / std::chrono::last;
    p.type_periode = type;
    s.insert(p);
    return p;
  }
  // The line is already stored when it is returned. A test that sets further fields on the copy
  // must call update for the close to see them.
  PayrollLine ligne(db::Session& s, const PayrollPeriod& p, const Employee& e, double jours, double brut) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.jours_travailles = jours;
    l.brut_periode = brut;
    s.insert(l);
    return l;
  }
  // The paid-leave type with its 2.5 days earned a month.
  LeaveType conge_paye(db::Session& s) {
    LeaveType cp;
    cp.code = "CP";
    cp.libelle = "Congé payé";
    cp.genere_acquisition = true;
    s.insert(cp);
    LeavePolicy politique;
    // This policy names no category, so it serves employees who have none. One test adds a second
    // policy for category "Z" beside it.
    politique.leave_type_id = cp.id;
    politique.jours_acquis_par_mois = 2.5;
    s.insert(politique);
    return cp;
  }
  // The role is written in a second step, onto an account the shared helper has already inserted.
  User compte(db::Session& s, const std::string& nom, const std::string& role) {
    auto u = test::nouvel_utilisateur(s, nom);
    u.role = role;
    s.update(u);
    return u;
  }
  // Builds the caller's identity from the account as it is at that moment; a later change to the
  // row does not reach it.
  static CompteConnecte connecte(const User& u) {
    CompteConnecte c;
    c.id = u.id;
    c.username = u.username;
    c.role = u.role;
    return c;
  }
  // Reads the stored row, since the period object a test holds does not follow what the close
  // writes. The id must exist, because the result is dereferenced directly.
  std::string statut(db::Session& s, std::int64_t id) { return s.find<PayrollPeriod>(id)->statut; }
};

TEST_P(CloturePeriode, RefusSansRienEcrireEtSeparationDesTaches) {
  db::Session s(*base);
  auto preparateur = compte(s, "prep", "admin_validateur");
  auto autre = compte(s, "chef", "admin_validateur");
  // This account stays active to the end, which shows that a super_view user does not count as a
  // second person able to close.
  compte(s, "audit", "super_view");
  auto e = test::nouvel_employe(s, "C1");
  auto mars = periode(s, 2026, 3);
  ligne(s, mars, e, 30, 200000);
  s.commit();

  // Called before validation by someone who may otherwise close, so the missing validation is the
  // sole reason for the refusal.
  EXPECT_EQ(cloturer_periode(s, mars.id, connecte(autre)).refus, ResultatCloture::non_validee);
  EXPECT_EQ(statut(s, mars.id), "brouillon");
  EXPECT_EQ(cloturer_periode(s, 999999, connecte(autre)).refus, ResultatCloture::introuvable);
  EXPECT_EQ(valider_preparateur(s, 999999, preparateur.id), IssueValidation::introuvable);

  // Validated twice by different people. Both calls succeed, and the second makes "prep" the
  // preparer, on which the separation check below depends.
  ASSERT_EQ(valider_preparateur(s, mars.id, autre.id), IssueValidation::validee);
  ASSERT_EQ(valider_preparateur(s, mars.id, preparateur.id), IssueValidation::validee);
  EXPECT_EQ(s.find<PayrollPeriod>(mars.id)->valide_preparateur_par, preparateur.id)
      << "the later one replaces";

  // Another administrator is active: the preparer may not close, and the status
  // change already made is rolled back.
  EXPECT_EQ(cloturer_periode(s, mars.id, connecte(preparateur)).refus, ResultatCloture::separation);
  EXPECT_EQ(statut(s, mars.id), "valide_preparateur");
  // The refusal leaves no provisions behind either, not just the old status.
  EXPECT_EQ(s.query<EmployeeProvisionMensuelle>().count(), 0);

  // Alone with a read-only account, which can send no change, the preparer closes.
  s.execute("UPDATE users SET actif = ? WHERE id = ?", {false, autre.id});
  s.commit();
  // Same caller and same period as the refused attempt. The deactivated colleague is all that
  // changed.
  auto r = cloturer_periode(s, mars.id, connecte(preparateur));
  EXPECT_EQ(r.refus, ResultatCloture::aucun);
  auto close = s.find<PayrollPeriod>(mars.id);
  EXPECT_EQ(close->statut, "cloture");
  // Preparer and final validator are now the same account, and the period records it in both
  // roles.
  EXPECT_EQ(close->valide_validateur_par, preparateur.id);
  EXPECT_TRUE(close->valide_validateur_le.has_value());

  // A closed period is final for both entry points: neither a new validation nor a second close
  // alters it.
  EXPECT_EQ(valider_preparateur(s, mars.id, preparateur.id), IssueValidation::deja_cloturee);
  EXPECT_EQ(cloturer_periode(s, mars.id, connecte(preparateur)).refus, ResultatCloture::deja_cloturee);
  EXPECT_EQ(statut(s, mars.id), "cloture");
}

TEST_P(CloturePeriode, JourTravailleNulBloqueJusquACorrection) {
  db::Session s(*base);
  auto admin = compte(s, "admin", "admin_validateur");
  auto a = test::nouvel_employe(s, "A1");
  auto b = test::nouvel_employe(s, "B2");
  auto mars = periode(s, 2026, 3);
  ligne(s, mars, a, 30, 200000);
  // One faulty line among two is enough to hold up the whole period.
  auto lb = ligne(s, mars, b, 0, 0);
  s.commit();
  // Validation does not look at worked days; the status read after the refusal shows it went
  // through.
  valider_preparateur(s, mars.id, admin.id);
  auto r = cloturer_periode(s, mars.id, connecte(admin));
  EXPECT_EQ(r.refus, ResultatCloture::jours_travailles_nuls);
  // Only the employee at fault is listed, as the matricule followed by the name in brackets, so
  // the user knows which line to correct.
  EXPECT_EQ(r.jours_nuls, std::vector<std::string>{"B2 (Employé B2)"});
  // The refusal keeps the preparer's validation, which is why the close at the end succeeds
  // without a second one.
  EXPECT_EQ(statut(s, mars.id), "valide_preparateur");
  EXPECT_EQ(s.query<EmployeeProvisionMensuelle>().count(), 0);

  lb.jours_travailles = 30;
  s.update(lb);
  s.commit();
  EXPECT_EQ(cloturer_periode(s, mars.id, connecte(admin)).refus, ResultatCloture::aucun);
}

TEST_P(CloturePeriode, ClotureMensuelleSoldesPretsEtProvisions) {
  db::Session s(*base);
  auto admin = compte(s, "admin", "admin_validateur");
  auto cdi = test::nouvel_employe(s, "I1", j(2022, 1, 31));  // 1461 days: 4.0 years at the end of January
  cdi.salaire_moyen_reference_manuel = 300000;
  s.update(cdi);
  // Hired in June 2025, but January's line is the only one stored, and the expected precarity
  // provision rests on its 200 000 alone: 5 000 is 2.5 % of it.
  auto cdd = test::nouvel_employe(s, "D1", j(2025, 6, 1));
  cdd.type_contrat = "CDD";
  s.update(cdd);
  auto part = test::nouvel_employe(s, "S1");
  auto jan = periode(s, 2026, 1);
  ligne(s, jan, cdi, 31, 300000);
  ligne(s, jan, cdd, 31, 200000);
  auto ls = ligne(s, jan, part, 31, 150000);
  // The settlement is flagged on the pay line, not on the employee; the close is what carries it
  // over to the employee's record.
  ls.est_solde_tout_compte = true;
  ls.motif_fin_contrat = "Démission";
  s.update(ls);
  // December's stored stock: January moves from it.
  EmployeeProvisionMensuelle dec;
  // The month before January 2026 is December 2025, so the search for the earlier stock has to
  // step back a year as well as a month. If it missed this row, the movement would be 240 000
  // instead of 10 000.
  dec.employee_id = cdi.id;
  dec.type_provision = "retraite";
  dec.annee = 2025;
  dec.mois = 12;
  dec.montant_cumule = 230000;
  s.insert(dec);
  // A loan whose schedule ends with January, none of its instalments withheld yet.
  auto pret = creer_pret(s, cdi.id, "Avance", {3000, 3, j(2025, 10, 1), j(2025, 10, 1), 1000});
  s.commit();
  valider_preparateur(s, jan.id, admin.id);

  auto r = cloturer_periode(s, jan.id, connecte(admin));
  ASSERT_EQ(r.refus, ResultatCloture::aucun);
  // The overrun is reported by employee name and does not stop the close.
  EXPECT_EQ(r.prets_au_dela, std::vector<std::string>{"Employé I1"});
  EXPECT_EQ(s.find<Loan>(pret.id)->statut, "En cours") << "a debt still owed is not written off";
  // One instalment of 1 000 was withheld from 3 000. The close takes a single month's share and
  // does not catch up on those missed before.
  EXPECT_DOUBLE_EQ(pret.solde_restant(s), 2000);

  // Reloaded, because the copy from the setup still shows the employee as active.
  auto parti = s.find<Employee>(part.id);
  EXPECT_FALSE(parti->actif);
  EXPECT_TRUE(parti->solde_tout_compte_calcule);
  // A settled employee keeps no leave days on the record.
  EXPECT_EQ(parti->solde_conges_jours, 0.0);
  // The reason typed on the line ends up in the audit entry.
  EXPECT_EQ(s.scalaire("SELECT details FROM audit_log WHERE action = 'solde_tout_compte'")->en_texte(),
            "Motif: Démission");

  struct Attendu {
    std::int64_t employe;
    const char* type;
    double cumule, mouvement, base;
  };
  // Listed in the order the employees were inserted, which is also the order of their ids and so
  // of the query below.
  const Attendu attendus[] = {
      {cdi.id, "retraite", 240000, 10000, 300000},  // 4 x 20 % of 300 000
      {cdd.id, "precarite", 5000, 5000, 200000},    // first month: the whole stock
  };
  // The filter on year and month leaves out the December row inserted by the test itself.
  auto rows = s.query<EmployeeProvisionMensuelle>()
                  .where("annee = ? AND mois = ?", {2026, 1})
                  .order_by("employee_id")
                  .all();
  ASSERT_EQ(rows.size(), 2u) << "no leave type CP, and nothing for a final settlement";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].employee_id, attendus[k].employe);
    EXPECT_EQ(rows[k].type_provision, attendus[k].type);
    EXPECT_DOUBLE_EQ(rows[k].montant_cumule, attendus[k].cumule) << attendus[k].type;
    // The movement is the new stock less the previous month's: 240 000 - 230 000 for the first, 5
    // 000 - 0 for the second, which has no earlier row.
    EXPECT_DOUBLE_EQ(rows[k].mouvement_du_mois, attendus[k].mouvement) << attendus[k].type;
    EXPECT_EQ(rows[k].base_calcul, attendus[k].base) << attendus[k].type;
    EXPECT_EQ(rows[k].period_id, jan.id);
  }
}

TEST_P(CloturePeriode, RegistreDesCongesSoldeCopieEtProvisionConge) {
  db::Session s(*base);
  auto admin = compte(s, "admin", "admin_validateur");
  auto cp = conge_paye(s);
  auto e = test::nouvel_employe(s, "L1", j(2004, 1, 1));  // 22 years: 4 more days a year
  e.type_contrat = "Stage";
  // Deliberately different from the 250 000 gross on the line, so the provision's base tells which
  // of the two was used.
  e.salaire_brut_contractuel = 240000;
  s.update(e);
  LeaveBalance solde;
  solde.employee_id = e.id;
  solde.leave_type_id = cp.id;
  solde.annee = 2026;
  solde.solde_jours = 20;
  s.insert(solde);
  auto jan = periode(s, 2026, 1);
  auto l = ligne(s, jan, e, 31, 250000);
  l.jours_conges_pris = 3;  // no approved request books them in the ledger
  s.update(l);
  s.commit();
  valider_preparateur(s, jan.id, admin.id);
  ASSERT_EQ(cloturer_periode(s, jan.id, connecte(admin)).refus, ResultatCloture::aucun);

  // Ordered by id to get the order of writing: the days taken are corrected first, then the
  // month's days are earned.
  auto mouvements = s.query<LeaveAccrual>().where("employee_id = ?", {e.id}).order_by("id").all();
  ASSERT_EQ(mouvements.size(), 2u);
  EXPECT_EQ(mouvements[0].type_mouvement, "ajustement");
  // The line says 3 days and the ledger had booked none, so the correction is 0 - 3.
  EXPECT_DOUBLE_EQ(mouvements[0].jours, -3);
  EXPECT_EQ(
      mouvements[0].motif_ajustement,
      "Reconciliation automatique a la cloture de 01/2026 : jours_conges_pris (3 j) ne correspondait pas "
      "exactement aux demandes de congé approuvées chevauchant cette période.");
  EXPECT_EQ(mouvements[1].type_mouvement, "acquisition");
  // 2.5 + 4/12 is about 2.8333. Thirds have no exact binary form, hence the tolerance here and
  // below.
  EXPECT_NEAR(mouvements[1].jours, 2.5 + 4.0 / 12, 1e-9);

  const double disponibles = 20 - 3 + 2.5 + 4.0 / 12;
  EXPECT_NEAR(s.find<Employee>(e.id)->solde_conges_jours, disponibles, 1e-9)
      << "the employee copies the ledger";
  auto rows = s.query<EmployeeProvisionMensuelle>().where("employee_id = ?", {e.id}).all();
  ASSERT_EQ(rows.size(), 1u) << "neither CDI nor CDD: the leave provision only";
  EXPECT_EQ(rows[0].type_provision, "conge");
  // 19.8333 x 8 000 gives 158 666.67, rounded to 158 667. The line's gross would have led to about
  // 165 278.
  EXPECT_DOUBLE_EQ(rows[0].montant_cumule,
                   158667);  // 19.83 days x 240 000 / 30, the contractual salary first
  EXPECT_EQ(rows[0].base_calcul, 240000);
}

// Every kind of row a close writes (leave movements and balances, their copy on
// the employee, loan instalments, provisions) goes in a fixed number of
// statements: ten times the lines, the same count.
TEST_P(CloturePeriode, NombreDeRequetesIndependantDesLignes) {
  db::Session s(*base);
  auto admin = compte(s, "admin", "admin_validateur");
  auto cp = conge_paye(s);
  s.commit();
  // Adds a period with two lines per group, closes it and returns the number of statements the
  // close used. The two calls share one database, but the employees of the first have no line in
  // the second period.
  auto cloturer = [&](unsigned mois, int groupes) {
    auto p = periode(s, 2026, mois);
    for (int g = 0; g < groupes; ++g) {
      // Month and group together keep the matricules distinct across both calls.
      const std::string suffixe = std::to_string(mois) + "-" + std::to_string(g);
      auto cdi = test::nouvel_employe(s, "I" + suffixe, j(2015, 1, 1));
      creer_pret(s, cdi.id, "Avance", {30000, 10, j(2025, 12, 1), j(2026, 1, 1), 3000});
      auto cdd = test::nouvel_employe(s, "D" + suffixe, j(2025, 6, 1));
      cdd.type_contrat = "CDD";
      s.update(cdd);
      LeaveBalance b;  // one with last year's row, one without any
      b.employee_id = cdi.id;
      b.leave_type_id = cp.id;
      b.annee = 2025;
      b.solde_jours = 4;
      s.insert(b);
      auto l = ligne(s, p, cdi, 30, 300000);
      l.jours_conges_pris = 1;
      s.update(l);
      ligne(s, p, cdd, 30, 200000);
    }
    s.commit();
    valider_preparateur(s, p.id, admin.id);
    // A fresh session starts its own count, so the many inserts of the setup are not included.
    db::Session sc(*base);
    auto r = cloturer_periode(sc, p.id, connecte(admin));
    EXPECT_EQ(r.refus, ResultatCloture::aucun);
    return sc.nombre_requetes();
  };
  const auto petit = cloturer(1, 2);
  // Twenty groups against two: 40 lines instead of 4.
  const auto grand = cloturer(2, 20);
  // Strict equality, since even one extra statement per line would add 36.
  EXPECT_EQ(grand, petit);
  // One instalment per loan, 2 + 20. The January borrowers have no February line, so nothing more
  // is withheld from them.
  EXPECT_EQ(s.query<LoanInstallment>().count(), 22);
  // Both employees of a group get a leave provision: 2 x (2 + 20).
  EXPECT_EQ(s.query<EmployeeProvisionMensuelle>().where("type_provision = ?", {std::string("conge")}).count(), 44);
  auto b = LeaveBalance::get_or_create(s, s.query<Employee>().where("matricule = ?", {std::string("I2-19")}).first()->id,
                                       cp.id, 2026);
  // The carry-over sits in its own field, apart from the current year's days: 4 here and 1.5 in
  // solde_jours, not 5.5 together.
  EXPECT_DOUBLE_EQ(b.solde_reporte_annee_precedente, 4) << "last year's days carried over";
  EXPECT_DOUBLE_EQ(b.solde_jours, 2.5 - 1) << "accrued (eleven years bring no extra day), less the day taken";
}

// Each employee's copy is the balance as the close leaves it, whether the month
// moved it or not: a carry-over with days taken, no row before, a category
// earning nothing this month (no movement), a final settlement.
TEST_P(CloturePeriode, SoldeDeChacunApresSesMouvements) {
  db::Session s(*base);
  auto admin = compte(s, "admin", "admin_validateur");
  auto cp = conge_paye(s);
  LeavePolicy sans_acquisition;
  sans_acquisition.leave_type_id = cp.id;
  sans_acquisition.categorie = "Z";
  s.insert(sans_acquisition);
  // An absent balance means that no row is inserted, which is a different case from a row at zero.
  // The last two members are the expected sum of the ledger movements and the expected figure on
  // the employee.
  struct Cas {
    const char* matricule;
    std::optional<double> report_2025, solde_2026;
    double jours_pris;
    const char* categorie;
    bool solde_tout_compte;
    double mouvements, copie;
  };
  // For "A" the ledger moves by -2 + 2.5 = 0.5, and the copy is 4 carried over + 10 + 0.5 = 14.5.
  // "D" starts with 5 days and ends at 0 although its ledger does not move, since the settlement
  // clears the copy alone.
  const Cas cas[] = {
      {"A", 4.0, 10.0, 2, "", false, -2 + 2.5, 4 + 10 - 2 + 2.5},
      {"B", std::nullopt, std::nullopt, 0, "", false, 2.5, 2.5},
      {"C", std::nullopt, 7.0, 0, "Z", false, 0, 7},
      {"D", std::nullopt, 5.0, 0, "", true, 0, 0},
  };
  // All four employees share this period, so one close has to get the different cases right side
  // by side.
  auto mar = periode(s, 2026, 3);
  std::map<std::string, std::int64_t> ids;
  for (auto& c : cas) {
    auto e = test::nouvel_employe(s, c.matricule, j(2025, 1, 1));
    // No case expects 99, so a copy the close forgot to write is caught, even where the month
    // brings no movement.
    e.solde_conges_jours = 99;
    if (*c.categorie) e.categorie = c.categorie;
    s.update(e);
    ids[c.matricule] = e.id;
    // Inserts up to two rows, one per year with a figure; "B" gets none and relies on the close to
    // start its balance.
    for (auto [annee, jours] : {std::pair{2025, c.report_2025}, std::pair{2026, c.solde_2026}})
      if (jours) {
        LeaveBalance b;
        b.employee_id = e.id;
        b.leave_type_id = cp.id;
        b.annee = annee;
        b.solde_jours = *jours;
        s.insert(b);
      }
    auto l = ligne(s, mar, e, 31, 250000);
    l.jours_conges_pris = c.jours_pris;
    l.est_solde_tout_compte = c.solde_tout_compte;
    s.update(l);
  }
  s.commit();
  valider_preparateur(s, mar.id, admin.id);
  ASSERT_EQ(cloturer_periode(s, mar.id, connecte(admin)).refus, ResultatCloture::aucun);

  for (auto& c : cas) {
    SCOPED_TRACE(c.matricule);
    const auto id = ids[c.matricule];
    double mouvements = 0;
    for (auto& m : s.query<LeaveAccrual>().where("employee_id = ?", {id}).all()) mouvements += m.jours;
    EXPECT_NEAR(mouvements, c.mouvements, 1e-9) << "the ledger";
    EXPECT_NEAR(s.find<Employee>(id)->solde_conges_jours, c.copie, 1e-9) << "the employee's copy";
    // The settled employee is left out because the copy is set to zero without a matching ledger
    // movement, so the two are not meant to agree.
    if (!c.solde_tout_compte) {
      EXPECT_NEAR(LeaveBalance::get_or_create(s, id, cp.id, 2026).solde_disponible_total(), c.copie, 1e-9)
          << "the balance the copy was taken from";
    }
  }
}

TEST_P(CloturePeriode, PeriodeSpecialeSansPretNiProvision) {
  db::Session s(*base);
  seed_taux_baremes_regles(s);
  auto admin = compte(s, "admin", "admin_validateur");
  auto e = test::nouvel_employe(s, "I1");
  auto prime = periode(s, 2026, 1, "speciale");
  prime.libelle_special = "Prime de fin d'année";
  s.update(prime);
  // The same zero days would block a monthly close.
  ligne(s, prime, e, 0, 0);
  // Same terms as the loan in the monthly test, where January withholds an instalment. Here none
  // may appear, so the period type alone makes the difference.
  creer_pret(s, e.id, "Avance", {3000, 3, j(2025, 10, 1), j(2025, 10, 1), 1000});
  s.commit();
  valider_preparateur(s, prime.id, admin.id);
  auto r = cloturer_periode(s, prime.id, connecte(admin));
  ASSERT_EQ(r.refus, ResultatCloture::aucun) << "a special line without worked days is not blocked";
  EXPECT_TRUE(r.speciale);
  EXPECT_EQ(s.query<LoanInstallment>().count(), 0);
  EXPECT_EQ(s.query<EmployeeProvisionMensuelle>().count(), 0);
  // A special close has its own audit action, with the label of the run as its details.
  EXPECT_EQ(s.scalaire("SELECT details FROM audit_log WHERE action = 'cloture_periode_speciale'")->en_texte(),
            "Prime de fin d'année");
}

// Runs each TEST_P above once per database, with nom_dialecte naming the variants in the test
// output.
INSTANTIATE_TEST_SUITE_P(Bases, CloturePeriode,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
