// Loans and salary advances: the schedule (one table of cases), the loan step of
// the monthly close, early repayments, the list's balances and totals, and the
// self-service requests with their approval, on both databases.
#include "payroll/prets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <sstream>
#include <thread>

#include "approvals/approval_runtime.h"
#include "core/noyau_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using namespace solvenar::test;

namespace prets_test {

// The loan is built in memory and never inserted, so its id of 1 is arbitrary. Grant and first due
// date are the same day, and the instalment comes from mensualite_pret, so the tables below
// exercise the production rounding rather than a figure typed by hand.
Loan pret(double montant, int duree, Date premiere, std::string statut = "En cours") {
  Loan l;
  l.id = 1;
  l.montant = montant;
  l.duree_mois = duree;
  l.date_octroi = premiere;
  l.date_premiere_echeance = premiere;
  l.mensualite = mensualite_pret(montant, duree);
  l.statut = statut;
  return l;
}

// "n YYYY-MM statut prevu", "-" for an entry without a number.
std::vector<std::string> lignes(const std::vector<EcheancePret>& e) {
  // Amounts go through a stream at its default precision of six significant digits: 100000 prints
  // as such, but 1000000 would print as 1e+06. Planned amounts in the tables must stay below a
  // million and be whole for the expected text to match.
  std::vector<std::string> r;
  for (auto& x : e) {
    std::ostringstream o;
    o << (x.numero ? std::to_string(*x.numero) : "-") << ' ' << x.annee << '-' << (x.mois < 10 ? "0" : "")
      << x.mois << ' ' << x.statut << ' ' << x.montant_prevu;
    r.push_back(o.str());
  }
  return r;
}

// No loan id or note is set: calculer_echeancier receives the payments as an argument, so nothing
// has to link them to the loan. A test that needs a note adds it afterwards.
LoanEarlyPayment anticipe(Date d, double montant) {
  LoanEarlyPayment p;
  p.date_paiement = d;
  p.montant = montant;
  return p;
}

// The end date is the last day of the month reached by adding the duration to the first due month:
// January 2026 plus 3 gives April 30, and 100 months give May 2034. A first due date on the 30th
// must still yield February 28, so the day is not carried over.
TEST(MensualiteEtFin, ArrondiAuPairEtDernierJourDuMoisApresLaDerniereEcheance) {
  struct Cas {
    double montant;
    int duree;
    Date premiere;
    double mensualite;
    Date fin;
  } cas[] = {
      {100000, 3, j(2026, 1, 1), 33333, j(2026, 4, 30)},
      {250, 100, j(2026, 1, 1), 2, j(2034, 5, 31)},  // 2.5 -> 2
      {350, 100, j(2026, 1, 1), 4, j(2034, 5, 31)},  // 3.5 -> 4
      {120000, 12, j(2026, 3, 15), 10000, j(2027, 3, 31)},
      {50000, 3, j(2026, 11, 30), 16667, j(2027, 2, 28)},
  };
  // Both expectations read the same loan, since pret has already stored the instalment computed
  // from the amount and duration: 50000 over 3 is 16666.67, kept as 16667.
  for (auto& c : cas) {
    auto l = pret(c.montant, c.duree, c.premiere);
    EXPECT_DOUBLE_EQ(l.mensualite, c.mensualite) << c.montant << "/" << c.duree;
    EXPECT_EQ(l.date_fin(), c.fin) << c.montant << "/" << c.duree;
  }
}

TEST(Echeancier, TableDeCas) {
  struct Cas {
    const char* nom;
    Loan loan;
    // Each withholding is year, month, amount and an optional date. It is matched to the schedule
    // by year and month; one that falls outside the planned months gets an entry of its own,
    // without a number.
    std::vector<RetenuePret> retenues;
    std::vector<LoanEarlyPayment> paiements;
    // Splits the unpaid months: those up to and including the month of this date are en_attente,
    // later ones a_venir. On 2026-02-28 a loan starting in January therefore has two months due
    // and only March to come.
    Date aujourdhui;
    // Entries follow the months, and an early repayment comes before the numbered instalment of
    // its own month. A cancelled month stays in the list with its number and a planned amount of
    // 0, so the numbering has no gaps.
    std::vector<std::string> attendu;
    // This is the amount lent less what was really repaid, not the sum of the open entries. In the
    // rounding case the plans add up to 99999 yet the balance is 100000; in the overdue case two
    // months of 1000 are still due but only 1000 is owed.
    double solde;  // printed balance
  } cas[] = {
      {"arrondi: the last franc stays for the month after",
       pret(100000, 3, j(2026, 1, 15)),
       {},
       {},
       j(2025, 12, 1),
       {"1 2026-01 a_venir 33333", "2 2026-02 a_venir 33333", "3 2026-03 a_venir 33333"},
       100000},
      {"past months not withheld stay due",
       pret(3000, 3, j(2026, 1, 1)),
       {{2026, 1, 1000, j(2026, 1, 31)}},
       {},
       j(2026, 4, 10),
       {"1 2026-01 preleve 1000", "2 2026-02 en_attente 1000", "3 2026-03 en_attente 1000"},
       2000},
      {"current month is due, next one to come",
       pret(3000, 3, j(2026, 1, 1)),
       {},
       {},
       j(2026, 2, 28),
       {"1 2026-01 en_attente 1000", "2 2026-02 en_attente 1000", "3 2026-03 a_venir 1000"},
       3000},
      {"early repayment settles: later months cancelled",
       pret(3000, 3, j(2026, 1, 1)),
       {{2026, 1, 1000, j(2026, 1, 31)}},
       {anticipe(j(2026, 2, 10), 2000)},
       j(2026, 3, 15),
       {"1 2026-01 preleve 1000", "- 2026-02 paiement_anticipe 2000", "2 2026-02 annule_anticipe 0",
        "3 2026-03 annule_anticipe 0"},
       0},
      {"partial early repayment caps the later plans",
       pret(3000, 3, j(2026, 1, 1)),
       {},
       {anticipe(j(2026, 1, 5), 1500)},
       j(2025, 12, 1),
       {"- 2026-01 paiement_anticipe 1500", "1 2026-01 a_venir 1000", "2 2026-02 a_venir 500",
        "3 2026-03 annule_anticipe 0"},
       1500},
      {"early repayment after the last month listed at the end",
       pret(3000, 3, j(2026, 1, 1)),
       {{2026, 1, 1000, std::nullopt}, {2026, 2, 1000, std::nullopt}},
       {anticipe(j(2026, 6, 2), 1000)},
       j(2026, 7, 1),
       {"1 2026-01 preleve 1000", "2 2026-02 preleve 1000", "3 2026-03 annule_anticipe 0",
        "- 2026-06 paiement_anticipe 1000"},
       0},
      {"instalment withheld after the last month is listed",
       pret(100000, 3, j(2026, 1, 1)),
       {{2026, 1, 33333, std::nullopt},
        {2026, 2, 33333, std::nullopt},
        {2026, 3, 33333, std::nullopt},
        {2026, 4, 1, j(2026, 5, 2)}},
       {},
       j(2026, 5, 10),
       {"1 2026-01 preleve 33333", "2 2026-02 preleve 33333", "3 2026-03 preleve 33333",
        "- 2026-04 preleve 1"},
       0},
      {"overdue loan: missed months due, later withholdings listed",
       pret(3000, 3, j(2026, 1, 1)),
       {{2026, 1, 1000, std::nullopt}, {2026, 4, 1000, std::nullopt}},
       {},
       j(2026, 5, 5),
       {"1 2026-01 preleve 1000", "2 2026-02 en_attente 1000", "3 2026-03 en_attente 1000",
        "- 2026-04 preleve 1000"},
       1000},
  };
  // The entries are compared as text so that a failure shows the whole schedule, and the balance
  // is then derived from those same entries, which ties totaux_echeancier to the output of
  // calculer_echeancier.
  for (auto& c : cas) {
    auto e = calculer_echeancier(c.loan, c.retenues, c.paiements, c.aujourdhui);
    EXPECT_EQ(lignes(e), c.attendu) << c.nom;
    EXPECT_DOUBLE_EQ(totaux_echeancier(c.loan, e).solde, c.solde) << c.nom;
  }
}

// With 1000 withheld and 500 repaid early, 1500 is left. February keeps its full 1000 and March is
// cut to the remaining 500, so the schedule holds four entries: January, the early repayment,
// February and March.
TEST(Echeancier, TotauxEtDates) {
  auto l = pret(3000, 3, j(2026, 1, 1));
  auto p = anticipe(j(2026, 2, 10), 500);
  p.note = "Virement";
  auto e = calculer_echeancier(l, {{2026, 1, 1000, j(2026, 2, 1)}}, {p}, j(2026, 2, 15));
  // Fatal on purpose: the checks below index into the entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(e.size(), 4u);
  // The date shown is the one carried by the withholding, February 1, although the instalment
  // belongs to January. For an early repayment it is the payment date.
  EXPECT_EQ(e[0].date_prelevement, j(2026, 2, 1));
  EXPECT_EQ(e[1].date_prelevement, j(2026, 2, 10));
  EXPECT_EQ(e[1].note, "Virement");
  auto t = totaux_echeancier(l, e);
  // The planned total covers the early repayment as well as the instalments, in list order, and
  // comes back to the 3000 lent. The 500 paid early is counted both in the repaid total of 1500
  // and in its own total, so those two must not be added together.
  EXPECT_DOUBLE_EQ(t.prevu, 1000 + 500 + 1000 + 500);
  EXPECT_DOUBLE_EQ(t.rembourse, 1500);
  EXPECT_DOUBLE_EQ(t.anticipe, 500);
  EXPECT_DOUBLE_EQ(t.solde, 1500);
}

// Text that cannot be read is refused as illisible, whichever field it is in; a number that reads
// well but is out of range gets the refusal of its own field, as with an amount of 0 or a duration
// of -1. Overflow (1e400), nan and February 30 all count as unreadable.
TEST(LectureEcheancier, ChampRefuse) {
  struct Cas {
    const char* montant;
    const char* duree;
    const char* octroi;
    const char* premiere;
    // Every refused case spoils a single field and leaves the other three valid, so the field
    // named in the answer can only be the one at fault. An accepted form names no field.
    RefusEcheancier refus;
    const char* champ;
  } cas[] = {
      {"150 000,5", "3", "2026-01-05", "2026-02-01", RefusEcheancier::aucun, ""},
      {"", "3", "2026-01-05", "2026-02-01", RefusEcheancier::illisible, "montant"},
      {"nan", "3", "2026-01-05", "2026-02-01", RefusEcheancier::illisible, "montant"},
      {"1e400", "3", "2026-01-05", "2026-02-01", RefusEcheancier::illisible, "montant"},
      {"1000", "2.5", "2026-01-05", "2026-02-01", RefusEcheancier::illisible, "duree_mois"},
      {"1000", "3", "05/01/2026", "2026-02-01", RefusEcheancier::illisible, "date_octroi"},
      {"1000", "3", "2026-01-05", "2026-02-30", RefusEcheancier::illisible, "date_premiere_echeance"},
      {"0", "3", "2026-01-05", "2026-02-01", RefusEcheancier::montant, "montant"},
      {"1000", "-1", "2026-01-05", "2026-02-01", RefusEcheancier::duree, "duree_mois"},
  };
  for (auto& c : cas) {
    auto l = lire_echeancier(c.montant, c.duree, c.octroi, c.premiere);
    EXPECT_EQ(l.refus, c.refus) << c.montant << " " << c.duree << " " << c.octroi << " " << c.premiere;
    EXPECT_EQ(l.champ, c.champ) << c.montant;
  }
  // Spaces between thousands and a decimal comma are accepted, and the cents survive in the
  // amount. Only the instalment is rounded: 150000.5 over 3 is 50000.17, kept as 50000.
  auto ok = lire_echeancier("150 000,5", "3", "2026-01-05", "2026-02-01");
  EXPECT_DOUBLE_EQ(ok.valeurs.montant, 150000.5);
  EXPECT_DOUBLE_EQ(ok.valeurs.mensualite, 50000);
}

// ---------------------------------------------------------------- on the databases
class Prets : public BaseRhPaie {
 protected:
  // Inserts a period already marked as validated, running from the first to the last day of the
  // month, leap years included. The row is returned after the insert because the tests need its id
  // for the close and for instalments.
  PayrollPeriod periode(db::Session& s, int annee, unsigned mois, std::string type = "mensuelle") {
    PayrollPeriod p;
    p.date_debut = j(annee, mois, 1);
    p.date_fin =
        std::chrono::year_month_day(std::chrono::year(annee) / std::chrono::month(mois) / std::chrono::last);
    // A special period is reduced to the last day of its month, so it can sit beside the monthly
    // period of the same month, as happens for May in the close test.
    if (type == "speciale") p.date_debut = p.date_fin;
    p.type_periode = type;
    p.valide_validateur_le = maintenant_utc();
    s.insert(p);
    return p;
  }
  // Goes through creer_pret, the production path, instead of inserting the row directly. The same
  // date serves as grant and first due date, which also decides the place of the loan in a list
  // sorted by grant.
  Loan pret_en_base(db::Session& s, std::int64_t employe, double montant, int duree, Date premiere) {
    return creer_pret(s, employe, "Avance",
                      {montant, duree, premiere, premiere, mensualite_pret(montant, duree)});
  }
  // Reads the status again from the database, because a Loan held by a test is a copy taken
  // earlier and a close or a payment does not refresh it. The id must exist, as the result is
  // dereferenced unchecked.
  std::string statut(db::Session& s, std::int64_t id) { return s.find<Loan>(id)->statut; }
  long long audits(db::Session& s, const std::string& action) {
    return s.scalaire("SELECT COUNT(*) FROM audit_log WHERE action = ?", {action})->en_entier();
  }
};

// A loan of 3000 over three months follows the close through a missed stretch: 1000 in January,
// nothing in February and March, then 1000 in April and 1000 in May. The employee list passed to
// the close limits it to those with a pay line, which is why the second loan must stay untouched.
TEST_P(Prets, ClotureRetientJusquAuRemboursementMemeApresLaFin) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "P1");
  auto autre = nouvel_employe(s, "P2");
  auto l = pret_en_base(s, e.id, 3000, 3, j(2026, 1, 1));
  auto l2 = pret_en_base(s, autre.id, 3000, 3, j(2026, 1, 1));
  auto jan = periode(s, 2026, 1);
  EXPECT_TRUE(retenir_prets_cloture(s, jan, {e.id}).empty()) << "still within its schedule";
  retenir_prets_cloture(s, jan, {e.id});  // a second close of the month adds nothing
  EXPECT_EQ(l.echeances(s).size(), 1u);
  EXPECT_TRUE(l2.echeances(s).empty()) << "no pay line, untouched";
  // February and March missed; April is the month of date_fin.
  auto avr = periode(s, 2026, 4);
  // April lies beyond the last planned month, March, but 2000 is still owed. The close must go on
  // withholding one instalment a month and return the loan so that the user can be told.
  const auto au_dela = retenir_prets_cloture(s, avr, {e.id});
  EXPECT_EQ(statut(s, l.id), "En cours") << "the debt is not written off at date_fin";
  ASSERT_EQ(au_dela.size(), 1u) << "the close names the loans run past their schedule";
  EXPECT_EQ(au_dela[0].id, l.id);
  EXPECT_DOUBLE_EQ(l.solde_restant(s), 1000);
  // The special period comes before the monthly one of May, while 1000 is still owed; had it
  // withheld anything, the balance check would show it at once.
  auto special = periode(s, 2026, 5, "speciale");
  retenir_prets_cloture(s, special, {e.id});
  EXPECT_DOUBLE_EQ(l.solde_restant(s), 1000) << "special periods withhold nothing";
  auto mai = periode(s, 2026, 5);
  EXPECT_TRUE(retenir_prets_cloture(s, mai, {e.id}).empty()) << "repaid: nothing left to warn about";
  EXPECT_DOUBLE_EQ(l.solde_restant(s), 0);
  EXPECT_EQ(statut(s, l.id), "Solde");
  // The loan is read again for its current status. With nothing left to pay, the missed months
  // turn from due to cancelled, and the April and May withholdings appear after them without a
  // number, being outside the three planned months.
  auto ech = _calculer_echeancier_pret(s, *s.find<Loan>(l.id), j(2026, 6, 1));
  EXPECT_EQ(lignes(ech), (std::vector<std::string>{"1 2026-01 preleve 1000", "2 2026-02 annule_anticipe 0",
                                                   "3 2026-03 annule_anticipe 0", "- 2026-04 preleve 1000",
                                                   "- 2026-05 preleve 1000"}));
  EXPECT_TRUE(ech[0].date_prelevement.has_value());
  s.commit();
}

TEST_P(Prets, PaiementAnticipe) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "P1");
  auto u = nouvel_utilisateur(s, "paie");
  auto l = pret_en_base(s, e.id, 3000, 3, j(2026, 1, 1));
  // Amounts are settled to the whole franc. Here 3000.6 exceeds the 3000 owed and is refused with
  // the balance unchanged, while further down 2000.4 against 2000 is accepted and clears the loan.
  auto r = enregistrer_paiement_anticipe(s, l.id, 3000.6, j(2026, 2, 1), "", u.id);
  EXPECT_EQ(r.refus, ResultatPaiementAnticipe::depasse);
  EXPECT_DOUBLE_EQ(r.solde_avant, 3000);
  r = enregistrer_paiement_anticipe(s, l.id, 1000, j(2026, 2, 1), "  versement  ", u.id);
  EXPECT_EQ(r.refus, ResultatPaiementAnticipe::aucun);
  EXPECT_DOUBLE_EQ(r.solde_apres, 2000);
  EXPECT_FALSE(r.solde);
  r = enregistrer_paiement_anticipe(s, l.id, 2000.4, j(2026, 2, 3), std::string(300, 'x'), u.id);
  // This flag reports that the payment closed the loan, and the stored status must agree with it.
  // The previous payment left 2000 owing, so it stayed false there.
  EXPECT_TRUE(r.solde);
  EXPECT_EQ(statut(s, l.id), "Solde");
  auto p = l.paiements_anticipes(s);
  ASSERT_EQ(p.size(), 2u);
  // Notes are trimmed before being stored and cut to 255 characters: the 300 letters sent with the
  // second payment come back as 255 instead of making the insert fail.
  EXPECT_EQ(p[0].note, "versement");
  EXPECT_EQ(p[1].note->size(), 255u);
  EXPECT_EQ(p[0].saisi_par_id, u.id);
  // Once the loan is repaid, even a payment of 1 is refused because of its status, before any
  // question of balance.
  EXPECT_EQ(enregistrer_paiement_anticipe(s, l.id, 1, j(2026, 2, 4), "", u.id).refus,
            ResultatPaiementAnticipe::pas_en_cours);
  // Four calls were made but only the two accepted payments leave an audit entry; refusals are not
  // logged.
  EXPECT_EQ(audits(s, "paiement_anticipe_pret"), 2);
  auto d =
      s.scalaire("SELECT details FROM audit_log WHERE action = 'paiement_anticipe_pret' ORDER BY id DESC");
  EXPECT_EQ(d->en_texte(), "le 2026-02-03 — prêt soldé");
  s.commit();
}

// Four loans of one employee cover the cases the list must tell apart: past its end with money
// owing, running, not yet started, and repaid early. Each total is written as a sum so that the
// share of each loan can be seen.
TEST_P(Prets, ListeSoldesTotauxEtRetard) {
  db::Session s(*base);
  auto e = nouvel_employe(s, "P1");
  auto a =
      pret_en_base(s, e.id, 3000, 3, j(2026, 1, 1));  // 1000 withheld: balance 2000, overdue on 2026-06-01
  auto b = pret_en_base(s, e.id, 10000, 10, j(2026, 5, 1));  // running, balance 10000
  auto c = pret_en_base(s, e.id, 500, 1, j(2027, 1, 1));     // not yet due
  auto d = pret_en_base(s, e.id, 900, 1, j(2026, 1, 1));     // repaid early
  enregistrer_paiement_anticipe(s, d.id, 900, j(2026, 1, 2), "", std::nullopt);
  auto jan = periode(s, 2026, 1);
  // Closing with no employee withholds nothing, so the instalment inserted by hand just after is
  // the only one. Naming the employee here would have charged the other loans due in January too,
  // and changed the expected balances.
  retenir_prets_cloture(s, jan, {});
  LoanInstallment i;
  i.loan_id = a.id;
  i.period_id = jan.id;
  i.montant_deduit = 1000;
  s.insert(i);
  auto liste = liste_prets(s, j(2026, 6, 1));
  ASSERT_EQ(liste.lignes.size(), 4u);
  EXPECT_EQ(liste.lignes[0].loan.id, c.id) << "latest grant first";
  // The loan that only starts in 2027 counts as active and adds its 500 to the capital owed. The
  // repaid one does neither.
  EXPECT_EQ(liste.nb_prets_actifs, 3);
  EXPECT_DOUBLE_EQ(liste.capital_restant_total, 2000 + 10000 + 500);
  // For June 2026 the running loan owes 1000, and so does the one whose schedule ended in March,
  // since an overdue loan keeps being charged an instalment. The 2027 loan adds nothing.
  EXPECT_DOUBLE_EQ(liste.echeances_du_mois_total, 1000 + 1000);
  for (auto& l : liste.lignes) {
    // Late means past the end of the loan with a balance left, not merely having missed a month:
    // the loan started in May has had nothing withheld either, yet it is not late on June 1.
    EXPECT_EQ(l.en_retard, l.loan.id == a.id) << l.loan.id;
    EXPECT_EQ(l.matricule, "P1");
    if (l.loan.id == d.id) { EXPECT_DOUBLE_EQ(l.solde, 0); }
  }
  // The statements do not grow with the loans.
  auto avant = s.nombre_requetes();
  liste_prets(s, j(2026, 6, 1));
  auto par_liste = s.nombre_requetes() - avant;
  // Going from 4 to 24 loans must leave the number of statements unchanged. A query added for each
  // row of the list, for a balance or an employee, would make the second measure larger and fail
  // here.
  for (int k = 0; k < 20; ++k) pret_en_base(s, e.id, 100, 1, j(2026, 1, 1));
  avant = s.nombre_requetes();
  liste_prets(s, j(2026, 6, 1));
  EXPECT_EQ(s.nombre_requetes() - avant, par_liste);
  s.commit();
}

class DemandesPrets : public Prets {
 protected:
  void SetUp() override {
    Prets::SetUp();
    // The parent set-up can leave the fixture without a database; opening a session would then
    // dereference a null pointer.
    if (!base) return;
    db::Session s(*base);
    emp = nouvel_employe(s, "D1");
    auto u = nouvel_utilisateur(s, "salarie");
    salarie = {u.id, "salarie", "salarie", "employe_timesheet", emp.id};
    auto a = nouvel_utilisateur(s, "admin");
    admin = {a.id, "admin", "admin", "admin_validateur", std::nullopt};
    auto ae = nouvel_utilisateur(s, "admin_emprunteur");
    // Has the validator role and is also linked to the borrower's employee record, so it shows
    // that the role alone does not allow someone to decide on their own loan.
    admin_emprunteur = {ae.id, "admin_emprunteur", "admin_emprunteur", "admin_validateur", emp.id};
    // Tests and their threads open sessions of their own, which see these accounts only once they
    // are committed.
    s.commit();
  }
  Echeancier ech(double montant, int duree) {
    return {montant, duree, j(2026, 1, 5), j(2026, 2, 1), mensualite_pret(montant, duree)};
  }
  Employee emp;
  CompteConnecte salarie, admin, admin_emprunteur;
};

// With no approval rule in the database, a request still gets a fallback step that an
// administrator can decide. A pending request blocks a second one from the same employee, and
// rejecting it lifts the block immediately.
TEST_P(DemandesPrets, UneDemandeEnAttenteEtEtapeDeRepli) {
  db::Session s(*base);
  auto l = deposer_demande_pret(s, emp.id, salarie.id, "Avance", "  urgence ", ech(50000, 5));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->statut, "demande");
  EXPECT_EQ(l->motif, "urgence");
  EXPECT_FALSE(deposer_demande_pret(s, emp.id, salarie.id, "Avance", "", ech(1000, 1)));
  auto etape = _etape_courante_loan(s, *l);
  ASSERT_TRUE(etape);
  EXPECT_EQ(etape->libelle_etape, "Approbation (aucune règle configurée)");
  EXPECT_TRUE(_peut_decider_loan(s, *etape, *l, &admin));
  EXPECT_FALSE(_peut_decider_loan(s, *etape, *l, &admin_emprunteur)) << "never the borrower";
  EXPECT_FALSE(_peut_decider_loan(s, *etape, *l, &salarie));
  rejeter_demande_pret(s, *l, *etape, admin, "non");
  EXPECT_EQ(l->statut, "rejete");
  EXPECT_TRUE(l->decide_le);
  // A decided request has no current step, so it can no longer be offered to anyone for decision.
  EXPECT_FALSE(_etape_courante_loan(s, *l));
  EXPECT_TRUE(deposer_demande_pret(s, emp.id, salarie.id, "Avance", "", ech(1000, 1)))
      << "a new request at once";
  s.commit();
}

// The approver may grant less than was asked, never more. A refused amount must leave both the
// loan and its status as they were, so the same request and the same step can be used again for
// the valid approval that follows.
TEST_P(DemandesPrets, ApprobationBaisseLeMontantJamaisNeLeMonte) {
  db::Session s(*base);
  auto l = *deposer_demande_pret(s, emp.id, salarie.id, "Prêt", "", ech(50000, 5));
  auto etape = *_etape_courante_loan(s, l);
  EXPECT_EQ(approuver_demande_pret(s, l, etape, admin, ech(60000, 5), std::nullopt),
            IssueApprobation::montant_superieur);
  EXPECT_DOUBLE_EQ(s.find<Loan>(l.id)->montant, 50000) << "nothing changed";
  EXPECT_EQ(statut(s, l.id), "demande");
  // 5 instalments of 10000 asked, 30000 over 3 months approved: the instalment stays 10000.
  EXPECT_EQ(approuver_demande_pret(s, l, etape, admin, ech(30000, 3), " ok "),
            IssueApprobation::approuvee_finale);
  auto lu = *s.find<Loan>(l.id);
  EXPECT_EQ(lu.statut, "En cours");
  EXPECT_DOUBLE_EQ(lu.montant, 30000);
  EXPECT_EQ(lu.duree_mois, 3);
  EXPECT_DOUBLE_EQ(lu.mensualite, 10000);
  EXPECT_TRUE(lu.decide_le);
  // Only the approval that went through is audited; the attempt at 60000 left no entry.
  EXPECT_EQ(audits(s, "approbation_avance_pret"), 1);
  s.commit();
}

TEST_P(DemandesPrets, ChaineDeDeuxEtapesDansLOrdre) {
  db::Session s(*base);
  auto u1 = nouvel_utilisateur(s, "chef");
  auto u2 = nouvel_utilisateur(s, "daf");
  // Both approvers have a read-only role, so their right to decide can come only from being named
  // in a step of the rule, not from their role.
  CompteConnecte chef{u1.id, "chef", "chef", "lecture_seule", std::nullopt};
  CompteConnecte daf{u2.id, "daf", "daf", "lecture_seule", std::nullopt};
  WorkflowApprovalRule r;
  r.document_type = DOCUMENT_TYPE_AVANCE_PRET;
  r.libelle = "Avances";
  // The rule has to be inserted before its steps, which refer to it by id.
  s.insert(r);
  for (auto [ordre, u] : {std::pair{1, u1.id}, std::pair{2, u2.id}}) {
    WorkflowApprovalRuleStep e;
    e.rule_id = r.id;
    e.ordre = ordre;
    e.libelle_etape = "Étape " + std::to_string(ordre);
    e.strategie = "utilisateur_fixe";
    e.utilisateur_fixe_id = u;
    s.insert(e);
  }
  auto l = *deposer_demande_pret(s, emp.id, salarie.id, "Avance", "", ech(40000, 4));
  EXPECT_EQ(demandes_a_decider(s, &chef).size(), 1u);
  EXPECT_TRUE(demandes_a_decider(s, &daf).empty()) << "not before the first step is approved";
  auto etape = *_etape_courante_loan(s, l);
  EXPECT_EQ(approuver_demande_pret(s, l, etape, chef, ech(40000, 4), std::nullopt),
            IssueApprobation::approuvee_etape);
  EXPECT_EQ(statut(s, l.id), "demande");
  EXPECT_TRUE(demandes_a_decider(s, &chef).empty());
  ASSERT_EQ(demandes_a_decider(s, &daf).size(), 1u);
  // The step must be fetched again after the first approval: the one held so far is the step
  // already decided, while the request now waits on the second.
  etape = *_etape_courante_loan(s, l);
  EXPECT_EQ(approuver_demande_pret(s, l, etape, daf, ech(40000, 4), std::nullopt),
            IssueApprobation::approuvee_finale);
  EXPECT_EQ(statut(s, l.id), "En cours");
  s.commit();
}

// Two administrators decide the same request at once. Even rounds oppose two approvals with
// different amounts, odd rounds an approval and a rejection; in each case one decision is kept and
// the other raises DecisionConcurrente.
TEST_P(DemandesPrets, DeuxDecisionsSimultaneesUneSeuleSApplique) {
  for (int tour = 0; tour < 4; ++tour) {
    std::int64_t id;
    {
      db::Session s(*base);
      // Clears whatever is still pending, as an employee may have only one open request; otherwise
      // the deposit below would return nothing and its id could not be read.
      s.execute("UPDATE loans SET statut = 'rejete' WHERE statut = 'demande'");
      id = deposer_demande_pret(s, emp.id, salarie.id, "Avance", "", ech(50000, 5))->id;
      s.commit();
    }
    auto admin2 = admin;
    {
      db::Session s(*base);
      admin2.id = nouvel_utilisateur(s, "admin2_" + std::to_string(tour)).id;
      s.commit();
    }
    std::atomic<int> succes{0}, refus{0};
    std::latch depart(2);
    auto decideur = [&](const CompteConnecte& compte, double montant, bool rejeter) {
      db::Session s(*base);
      auto l = *s.find<Loan>(id);
      auto etape = *_etape_courante_loan(s, l);
      // The latch comes after the loan and its step have been read, so both threads hold the same
      // pending state before either writes. Waiting any earlier would let one thread see the
      // other's finished decision and miss the conflict.
      depart.arrive_and_wait();
      try {
        if (rejeter)
          rejeter_demande_pret(s, l, etape, compte, "non");
        else
          approuver_demande_pret(s, l, etape, compte, ech(montant, 2), std::nullopt);
        s.commit();
        // Counted after the commit, so that a decision failing at that point is not taken for a
        // success.
        ++succes;
      } catch (const DecisionConcurrente&) {
        s.rollback();
        ++refus;
      }
    };
    std::thread a(decideur, std::cref(admin), 20000.0, false);
    std::thread b(decideur, std::cref(admin2), 10000.0, tour % 2 == 1);
    a.join();
    b.join();
    EXPECT_EQ(succes.load(), 1) << tour;
    EXPECT_EQ(refus.load(), 1) << tour;
    db::Session s(*base);
    auto l = *s.find<Loan>(id);
    // The audit trail must hold a single decision of either kind for this loan. The id is passed
    // as a string, the form in which the query compares entite_id.
    long long decisions = s.scalaire(
                               "SELECT COUNT(*) FROM audit_log WHERE entite_id = ? AND action IN "
                               "('approbation_avance_pret', 'rejet_avance_pret')",
                               {std::to_string(id)})
                              ->en_entier();
    EXPECT_EQ(decisions, 1) << tour;
    if (l.statut == "En cours") {
      EXPECT_TRUE(l.montant == 20000.0 || l.montant == 10000.0);
    } else {
      EXPECT_EQ(l.statut, "rejete");
    }
    // When the rejection wins, the losing approval had tried to lower the amount to 20000; finding
    // 50000 shows that its change did not outlive the rollback.
    if (l.statut == "rejete") {
      EXPECT_DOUBLE_EQ(l.montant, 50000) << "the loser's schedule change is rolled back";
    }
  }
}

TEST_P(DemandesPrets, DeuxDemandesSimultaneesUneSeuleEnregistree) {
  for (int tour = 0; tour < 4; ++tour) {
    {
      db::Session s(*base);
      s.execute("UPDATE loans SET statut = 'rejete' WHERE statut = 'demande'");
      s.commit();
    }
    std::latch depart(2);
    std::atomic<int> deposees{0};
    auto demandeur = [&] {
      db::Session s(*base);
      depart.arrive_and_wait();
      // Unlike two decisions, the losing deposit raises nothing: it returns an empty result, and
      // its session then commits without a request of its own.
      if (deposer_demande_pret(s, emp.id, salarie.id, "Avance", "", ech(1000, 1))) ++deposees;
      s.commit();
    };
    std::thread a(demandeur), b(demandeur);
    a.join();
    b.join();
    EXPECT_EQ(deposees.load(), 1) << tour;
    db::Session s(*base);
    EXPECT_EQ(s.query<Loan>().where("statut = 'demande'").count(), 1) << tour;
  }
}

// Either payment of 2000 fits the 3000 owed, but not both. The second must be measured against the
// balance left by the first, 1000, and be refused; checking a balance read too early would accept
// 4000 in all.
TEST_P(Prets, DeuxPaiementsAnticipesSimultanesNeDepassentPasLeSolde) {
  std::int64_t id;
  {
    db::Session s(*base);
    auto e = nouvel_employe(s, "P1");
    id = pret_en_base(s, e.id, 3000, 3, j(2026, 1, 1)).id;
    s.commit();
  }
  std::latch depart(2);
  std::atomic<int> acceptes{0};
  auto payeur = [&] {
    db::Session s(*base);
    depart.arrive_and_wait();
    if (enregistrer_paiement_anticipe(s, id, 2000, j(2026, 1, 2), "", std::nullopt).refus ==
        ResultatPaiementAnticipe::aucun)
      ++acceptes;
    s.commit();
  };
  std::thread a(payeur), b(payeur);
  a.join();
  b.join();
  EXPECT_EQ(acceptes.load(), 1);
  db::Session s(*base);
  EXPECT_DOUBLE_EQ(s.find<Loan>(id)->solde_restant(s), 1000);
}

INSTANTIATE_TEST_SUITE_P(Bases, Prets, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         nom_dialecte);
// A derived fixture is a suite of its own for GoogleTest, so it needs its own instantiation;
// without it the tests on requests would not run. The tests written for Prets are not repeated
// here.
INSTANTIATE_TEST_SUITE_P(Bases, DemandesPrets,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql), nom_dialecte);

}  // namespace prets_test
