// What a pay line is computed from, read from the records on both databases:
// days of an employee in a period, the ITS adjustment in force, the loan
// deduction of the month (past the schedule end too), the month count and the
// year-to-date figures (kept for the closed months), the reference salary, the
// family allowance and reduction, the leave-ledger gap, and the order by matricule.
#include "payroll/entrees_paie.h"

#include <gtest/gtest.h>

#include "leave/conges_timesheet_records.h"
#include "payroll/periodes_paie.h"
#include "payroll/population_engine.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace {

// Runs against the database opened for the dialect of the current parameter. The helpers insert
// real records, because the functions under test read periods and lines back through the session.
class EntreesPaie : public test::BaseRhPaie {
 protected:
  // The period returned has been inserted, so its id can be used to attach lines. It is a monthly
  // draft unless told otherwise, which matters to the tests that count only closed or monthly
  // periods.
  PayrollPeriod periode(db::Session& s, Date debut, Date fin, const char* type = "mensuelle",
                        const char* statut = "brouillon") {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.type_periode = type;
    p.statut = statut;
    s.insert(p);
    return p;
  }
  // The numbers are positional: gross, days, taxable base, tax withheld, then regularisation. The
  // tax passed already includes the regularisation.
  PayrollLine ligne(db::Session& s, const PayrollPeriod& p, const Employee& e, double brut = 0, double jours = 30,
                    double imposable = 0, double its = 0, double regul = 0) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.brut_periode = brut;
    l.jours_travailles = jours;
    l.salaire_brut_imposable = imposable;
    l.its_net = its;
    l.regularisation_its = regul;
    s.insert(l);
    return l;
  }
};

TEST_P(EntreesPaie, JoursDunEmployeDansLaPeriode) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  struct Cas {
    const char* nom;
    Date embauche;
    std::optional<Date> fin;
    int jours;
  };
  // Both ends count: hired on the 16th of a 30-day month gives 30 - 16 + 1 = 15 days, and a
  // contract ending on the 10th gives 10.
  const Cas cas[] = {{"whole month", j(2020, 1, 1), std::nullopt, 30},
                     {"hired on the 16th", j(2026, 6, 16), std::nullopt, 15},
                     {"contract ends on the 10th", j(2020, 1, 1), j(2026, 6, 10), 10},
                     {"hired after the period", j(2026, 7, 1), std::nullopt, 0}};
  int n = 0;
  for (auto& c : cas) {
    auto e = test::nouvel_employe(s, "J" + std::to_string(++n), c.embauche);
    // Set on the object without an update, so the end date has to be taken from the employee
    // passed in.
    e.date_fin_contrat = c.fin;
    EXPECT_EQ(jours_calendaires_effectifs_employe(s, e, p), c.jours) << c.nom;
  }
  EXPECT_EQ(jours_dans_periode(p), 30);
  // Rehired on the 5th: counted from the latest employment, not the first hire.
  auto r = test::nouvel_employe(s, "R1", j(2015, 1, 1));
  // The first employment ended in 2020 and the second is open since 5 June, so 30 - 5 + 1 = 26
  // days. Counting from the 2015 hire would give 30.
  for (auto [debut, fin] : {std::pair{j(2015, 1, 1), std::optional<Date>(j(2020, 1, 1))},
                            std::pair{j(2026, 6, 5), std::optional<Date>()}}) {
    PeriodeEmploi pe;
    pe.employee_id = r.id;
    pe.date_debut = debut;
    pe.date_fin = fin;
    s.insert(pe);
  }
  EXPECT_EQ(jours_calendaires_effectifs_employe(s, r, p), 26);
  EXPECT_EQ(statut_paie_employe(s, r, p), "reactivation");
}

TEST_P(EntreesPaie, AjustementItsEnVigueur) {
  db::Session s(*base);
  EXPECT_DOUBLE_EQ(resolve_ajustement_its_en_vigueur(s, j(2026, 3, 31)), -0.02) << "none in force";
  // Both versions have the status in force and no end date, so the date asked decides: the latest
  // start not after it wins. The last day of 2025 therefore still gets -0.02.
  for (auto [debut, valeur] : {std::pair{j(2008, 1, 1), -0.02}, std::pair{j(2026, 1, 1), -0.03}}) {
    TaxRuleVersion v;
    v.type_taxe = "its_ajustement_daf";
    v.nom = "Ajustement";
    v.valeur = valeur;
    v.statut = "en_vigueur";
    v.date_debut = debut;
    s.insert(v);
  }
  EXPECT_DOUBLE_EQ(resolve_ajustement_its_en_vigueur(s, j(2026, 3, 31)), -0.03);
  EXPECT_DOUBLE_EQ(resolve_ajustement_its_en_vigueur(s, j(2025, 12, 31)), -0.02);
}

// The instalment, or what is left when less; nothing at 0.40 left, nothing twice
// in one period; still deducted past the schedule end while something is owed.
TEST_P(EntreesPaie, RetenueDesPretsDuMois) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "L1");
  auto mars = periode(s, j(2026, 3, 1), j(2026, 3, 31));
  // Past repayments are recorded as one early payment, not as an instalment, so that nothing is
  // yet attached to the March period.
  auto pret = [&](double montant, double mensualite, Date premiere, int duree, double deja) {
    Loan l;
    l.employee_id = e.id;
    l.montant = montant;
    l.mensualite = mensualite;
    l.date_octroi = premiere;
    l.date_premiere_echeance = premiere;
    l.duree_mois = duree;
    s.insert(l);
    if (deja > 0) {
      LoanEarlyPayment a;
      a.loan_id = l.id;
      a.montant = deja;
      a.date_paiement = premiere;
      s.insert(a);
    }
    return l;
  };
  // Works out the deduction twice, by the function for one employee and from the context loaded
  // for the period, and requires the same result. The context is loaded again on each call so that
  // it sees the loans just added. Loans pile up through the test, so each expected total includes
  // the earlier ones.
  auto total = [&] {
    double a = calc_avance_du_mois(s, e.id, mars);
    auto ctx = ContexteCalculPaie::charger(s, mars, {e.id});
    double b = 0;
    for (auto& pc : ctx.prets[e.id])
      if (pret_retenu_sur_periode(pc.pret, mars, pc.solde, pc.echeance_de_la_periode))
        b += std::min(static_cast<double>(pc.pret.mensualite), pc.solde);
    EXPECT_DOUBLE_EQ(a, b) << "one rule for one line and for the whole period";
    return a;
  };
  pret(100000, 30000, j(2026, 1, 1), 4, 80000);  // 20 000 left: only that
  EXPECT_DOUBLE_EQ(total(), 20000);
  // Adds min(30 000, 40 000) = 30 000 to the 20 000 of the first loan.
  pret(100000, 30000, j(2025, 1, 1), 2, 60000);  // schedule ended in 2025, 40 000 still owed
  EXPECT_DOUBLE_EQ(total(), 50000);
  pret(1000, 500, j(2026, 1, 1), 2, 999.6);  // 0.40 left counts as repaid
  EXPECT_DOUBLE_EQ(total(), 50000);
  // 80 000 would still be owed after this instalment; the loan is left out only because the period
  // already has its deduction.
  auto deja = pret(90000, 10000, j(2026, 1, 1), 9, 0);
  LoanInstallment i;
  i.loan_id = deja.id;
  i.period_id = mars.id;
  i.montant_deduit = 10000;
  s.insert(i);
  EXPECT_DOUBLE_EQ(total(), 50000) << "already recorded for this period";
  // The first due date, 1 April, falls after the period ends on 31 March.
  pret(50000, 10000, j(2026, 4, 1), 5, 0);  // first instalment after the period
  EXPECT_DOUBLE_EQ(total(), 50000);
}

TEST_P(EntreesPaie, MoisEcoulesEtCumulsDeLAnnee) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "C1");
  auto avril = periode(s, j(2026, 4, 1), j(2026, 4, 30));
  auto prime = periode(s, j(2026, 4, 15), j(2026, 4, 15), "speciale");
  // Asked before any line exists: the month being computed counts itself, so the result is 1 and
  // not 0.
  EXPECT_EQ(_nb_mois_ecoules_annee(s, e, avril), 1) << "first line of the year";
  // Large figures on purpose, so that a line of the previous year leaking into the totals would be
  // obvious.
  ligne(s, periode(s, j(2025, 12, 1), j(2025, 12, 31)), e, 0, 30, 999999, 99999);  // another year
  ligne(s, periode(s, j(2026, 1, 1), j(2026, 1, 31)), e, 0, 30, 100000, 10000, 0);
  ligne(s, periode(s, j(2026, 2, 1), j(2026, 2, 28)), e, 0, 30, 200000, 25000, -500);
  ligne(s, periode(s, j(2026, 3, 1), j(2026, 3, 31)), e, 0, 30, 100000, 9000, 300);
  ligne(s, periode(s, j(2026, 3, 20), j(2026, 3, 20), "speciale"), e, 0, 0, 50000, 6000);
  // January, February and March plus April itself. The special line of March adds no month.
  EXPECT_EQ(_nb_mois_ecoules_annee(s, e, avril), 4);
  // A special period does not count itself, which leaves the three monthly ones before it.
  EXPECT_EQ(_nb_mois_ecoules_annee(s, e, prime), 3);
  auto [base_anterieure, impot_avant_regul] = _cumuls_its_annee_precedents(s, e.id, avril);
  // The special line counts here, though not in the months: 100 000 + 200 000 + 100 000 + 50 000.
  EXPECT_DOUBLE_EQ(base_anterieure, 450000);
  // Each regularisation is taken back out of the tax withheld: 25 000 - (-500) = 25 500 for
  // February and 9 000 - 300 = 8 700 for March.
  EXPECT_DOUBLE_EQ(impot_avant_regul, 10000 + 25500 + 8700 + 6000);
  EXPECT_DOUBLE_EQ(its_net_anterieur_annee(lignes_anterieures_annee(s, e.id, avril)), 50000)
      << "the tax withheld, regularisations included";
}

// The earlier lines of a month closed with an instant are kept, read whole, while
// that instant stands (closed lines never change); those of a month open again or
// closed without one are read each time; a month closed since is read.
TEST_P(EntreesPaie, CumulsDeLAnneeGardesPourLesMoisClos) {
  db::Session s(*base);
  auto a = test::nouvel_employe(s, "G1"), b = test::nouvel_employe(s, "G2");
  // Closes the period at 18:00 on its last day plus the given microseconds, which are enough to
  // tell two closings apart. The period is taken by reference so that the caller's copy keeps the
  // status and instant just written.
  auto clore = [&](PayrollPeriod& p, int microsecondes) {
    p.statut = "cloture";
    p.valide_validateur_le = Horodatage{std::chrono::sys_days{p.date_fin}} + std::chrono::hours{18} +
                             std::chrono::microseconds{microsecondes};
    s.update(p);
  };
  auto janvier = periode(s, j(2026, 1, 1), j(2026, 1, 31));
  auto fevrier = periode(s, j(2026, 2, 1), j(2026, 2, 28));
  auto mars = periode(s, j(2026, 3, 1), j(2026, 3, 31), "mensuelle", "cloture");  // no instant
  auto l_jan = ligne(s, janvier, a, 0, 30, 100000, 10000);
  auto l_fev = ligne(s, fevrier, a, 0, 30, 200000, 20000);
  auto l_mars = ligne(s, mars, a, 0, 30, 300000, 30000);
  ligne(s, janvier, b, 0, 30, 50000, 1000);
  clore(janvier, 111111);
  clore(fevrier, 222222);
  auto mai = periode(s, j(2026, 5, 1), j(2026, 5, 31));
  // Loads a new context each time, so a figure that stays unchanged after an update was kept
  // outside the context. An empty set asks for everyone; an employee without earlier lines in the
  // context gives 0.
  auto impot = [&](const Employee& e, const std::set<std::int64_t>& choisis = {}) {
    auto ctx = ContexteCalculPaie::charger(s, mai, choisis);
    auto it = ctx.anterieures.find(e.id);
    return it == ctx.anterieures.end() ? 0.0 : its_net_anterieur_annee(it->second);
  };
  // Works on a copy: the database gets the new tax while the caller's line keeps the old one.
  // Changing lines of a closed month is done here only to show which reads come from what is kept.
  auto changer_its = [&](PayrollLine l, double its) {
    l.its_net = its;
    s.update(l);
  };
  EXPECT_DOUBLE_EQ(impot(a), 60000) << "first read";
  EXPECT_DOUBLE_EQ(impot(b), 1000);
  EXPECT_DOUBLE_EQ(impot(a, {a.id}), 60000) << "one employee, from what is kept";
  // G2 has a line of 1 000 in January, but it must not come along when only G1 is asked for.
  EXPECT_DOUBLE_EQ(impot(b, {a.id}), 0) << "only the employees asked";

  changer_its(l_fev, 25000);
  changer_its(l_mars, 35000);
  EXPECT_DOUBLE_EQ(impot(a), 10000 + 20000 + 35000) << "February kept under its instant, March read";
  // One microsecond later is already another instant, so the figures kept for February no longer
  // apply and its 25 000 shows up.
  clore(fevrier, 222223);
  EXPECT_DOUBLE_EQ(impot(a), 10000 + 25000 + 35000) << "read again under another instant";

  // Only the status changes and the instant stays on the record, so the status has to be checked
  // as well as the instant.
  janvier.statut = "brouillon";
  s.update(janvier);
  changer_its(l_jan, 15000);
  EXPECT_DOUBLE_EQ(impot(a), 15000 + 25000 + 35000) << "a month open again is read";

  // Created after the May period and after several loads, so the list of earlier months must be
  // looked up afresh each time.
  auto avril = periode(s, j(2026, 4, 1), j(2026, 4, 30));
  ligne(s, avril, a, 0, 30, 400000, 40000);
  clore(avril, 444444);
  EXPECT_DOUBLE_EQ(impot(a), 15000 + 25000 + 35000 + 40000) << "a month closed since";
  EXPECT_DOUBLE_EQ(impot(a, {a.id}), 15000 + 25000 + 35000 + 40000);
}

TEST_P(EntreesPaie, SalaireMoyenDeReference) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "M1", j(2020, 1, 1));
  e.salaire_base_mensuel = 250000;
  s.update(e);
  auto p = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  EXPECT_DOUBLE_EQ(_salaire_moyen_reference(s, e, p), 250000) << "no closed line: the base salary";
  ligne(s, periode(s, j(2026, 3, 1), j(2026, 3, 31), "mensuelle", "cloture"), e, 400000, 30);
  ligne(s, periode(s, j(2026, 4, 1), j(2026, 4, 30), "mensuelle", "cloture"), e, 200000, 15);
  ligne(s, periode(s, j(2026, 5, 1), j(2026, 5, 31), "mensuelle", "cloture"), e, 400000, 30);
  ligne(s, periode(s, j(2026, 5, 2), j(2026, 5, 2)), e, 999999, 30);  // not closed: left out
  // The half month counts by its days: 200 000 for 15 days is worth 400 000 for 30. In total 1 000
  // 000 / 75 × 30 = 400 000, while a plain mean of the three gross amounts would give 333 333.
  EXPECT_DOUBLE_EQ(_salaire_moyen_reference(s, e, p), 400000);
  // From 1 August 2025 to the contract end on 30 June 2026 is less than a year, and the base
  // salary is used.
  auto recent = test::nouvel_employe(s, "M2", j(2025, 8, 1));
  recent.salaire_base_mensuel = 180000;
  recent.date_fin_contrat = j(2026, 6, 30);
  EXPECT_DOUBLE_EQ(_salaire_moyen_reference(s, recent, p), 180000) << "11 months of seniority";
  // A value entered by hand wins over the 400 000 computed from the closed lines.
  e.salaire_moyen_reference_manuel = 321000;
  EXPECT_DOUBLE_EQ(_salaire_moyen_reference(s, e, p), 321000);
}

TEST_P(EntreesPaie, AllocationEtReductionFamiliales) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "F1");
  e.situation_matrimoniale = "Marié";
  struct Cas {
    int enfants, handicapes;
    double plafond, allocation, taux;
  };
  // The first two rows are the same family: the lower base caps the allowance at 50 000 instead of
  // 80 000, while the reduction rate stays at 0.15.
  const Cas cas[] = {{3, 1, 1000000, 80000, 0.15},
                     {3, 1, 500000, 50000, 0.15},
                     {12, 0, 10000000, 220000, 0.35}};
  for (auto& c : cas) {
    e.nombre_enfants_a_charge = c.enfants;
    e.enfant_handicape_a_charge = c.handicapes;
    auto [allocation, taux] = _allocation_et_reduction_familiale(s, e, c.plafond);
    EXPECT_DOUBLE_EQ(allocation, c.allocation) << c.enfants << " children, cap base " << c.plafond;
    EXPECT_DOUBLE_EQ(taux, c.taux) << c.enfants;
  }
}

TEST_P(EntreesPaie, EcartAvecLeRegistreDesConges) {
  db::Session s(*base);
  auto e = test::nouvel_employe(s, "G1");
  LeaveType cp;
  cp.code = "CPX";
  cp.libelle = "Congé";
  s.insert(cp);
  LeaveRequest d;
  d.employee_id = e.id;
  d.leave_type_id = cp.id;
  d.date_debut = j(2026, 6, 28);
  d.date_fin = j(2026, 7, 5);
  d.jours_ouvres = 5;
  d.statut = "approuve";
  s.insert(d);
  LeaveAccrual a;
  a.employee_id = e.id;
  a.leave_type_id = cp.id;
  a.type_mouvement = "consommation";
  // Days taken are negative in the ledger, whereas the count passed in below is positive.
  a.jours = -5;
  a.leave_request_id = d.id;
  a.date_mouvement = j(2026, 6, 20);
  s.insert(a);
  // The leave runs over two months and its movement is dated in June, yet its 5 days count in full
  // for July, the month where it ends. The gap is the ledger less the days passed: 5 - 5 = 0, then
  // 5 - 3 = 2.
  EXPECT_DOUBLE_EQ(ecart_reconciliation_conge_paye(s, e.id, cp.id, j(2026, 7, 1), j(2026, 7, 31), 5), 0);
  EXPECT_DOUBLE_EQ(ecart_reconciliation_conge_paye(s, e.id, cp.id, j(2026, 7, 1), j(2026, 7, 31), 3), 2);
}

TEST(OrdreMatricules, ChiffresDAbordSansDebordement) {
  struct L {
    std::string m;
    int rang;
  };
  // The 23-digit entry does not fit in 64 bits, so the comparison cannot go through a plain
  // integer. "2" comes before "02" in the input and must stay so, as both are worth 2. The empty
  // string counts as text and comes before "A3".
  std::vector<L> v{{"10", 0}, {"2", 1}, {"B7", 2}, {"A3", 3}, {"", 4}, {"99999999999999999999999", 5}, {"02", 6}};
  auto t = _trier_par_matricule(v, [](const L& l) -> const std::string& { return l.m; });
  std::vector<std::string> ordre;
  for (auto& l : t) ordre.push_back(l.m);
  EXPECT_EQ(ordre, (std::vector<std::string>{"2", "02", "10", "99999999999999999999999", "", "A3", "B7"}))
      << "digits as numbers (equal keys keep their order), then the others as text";
}

TEST(Population, AttendusEtManquants) {
  struct E {
    std::int64_t id;
  };
  struct Li {
    std::int64_t employee_id;
  };
  auto r = population_attendue_et_ecart(std::vector<E>{{1}, {2}, {3}, {4}, {5}},
                                        std::vector<Li>{{1}, {2}, {3}, {9}});
  // Generated lines are counted as they are, including the one for 9, who is not expected. The gap
  // is thus 4 - 5 = -1 although two employees are missing, so the list of missing employees cannot
  // be replaced by the gap.
  EXPECT_EQ(r.nb_attendus, 5);
  EXPECT_EQ(r.nb_generes, 4);
  EXPECT_EQ(r.ecart, -1);
  ASSERT_EQ(r.employes_manquants.size(), 2u);
  EXPECT_EQ(r.employes_manquants[0].id, 4);
  EXPECT_EQ(r.employes_manquants[1].id, 5);
}

// Runs each test of the fixture once per dialect; a rule that holds on one database only fails
// under the name of the other.
INSTANTIATE_TEST_SUITE_P(Bases, EntreesPaie, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
