// The reconciliation services on both databases: the refresh of a period's
// obligations (written only on change, racing first visits), the dashboard
// figures in a fixed number of statements, the alert list and the history.
#include "payroll_outputs/reconciliation_fiscale.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/audit.h"

#include "core/noyau_records.h"
#include "rh_paie_base.h"

using namespace solvenar;
using test::j;

namespace reconciliation_fiscale_test {

// Counts the statements of a session and can act before one.
struct Compteur : db::Observateur {
  int n = 0;
  std::function<void(std::string_view)> avant_f;
  void avant(std::string_view sql) override {
    // The statement is counted before the hook runs, and an empty hook is allowed, so the same
    // struct serves for plain counting.
    ++n;
    if (avant_f) avant_f(sql);
  }
  void apres(std::string_view) override {}
};

class ReconciliationFiscale : public test::BaseRhPaie {
 protected:
  PayrollPeriod periode(db::Session& s, Date debut, const char* statut = "cloture") {
    PayrollPeriod p;
    p.date_debut = debut;
    // year_month_day_last finds the month's last day, so February needs no special case.
    p.date_fin = std::chrono::year_month_day_last(debut.year(), std::chrono::month_day_last(debut.month()));
    p.statut = statut;
    s.insert(p);
    return p;
  }
  // Adds one line for a newly created employee, so a matricule must be new on each call. The other
  // amounts are fixed: each line adds 10 + 20 = 30 to amo, 30 to taxe_logement and 40 to cfe.
  void ligne(db::Session& s, const PayrollPeriod& p, const std::string& matricule, double its, double inps_sal = 0,
             double inps_pat = 0) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = test::nouvel_employe(s, matricule).id;
    l.its_net = its;
    l.inps_salarial = inps_sal;
    l.inps_patronal = inps_pat;
    l.amo_salarial = 10;
    l.amo_patronal = 20;
    l.taxe_logement = 30;
    l.cfe = 40;
    s.insert(l);
  }
  // The result is dereferenced unchecked, so the row must exist: call this only after a refresh or
  // a dashboard call has created the period's obligations.
  ObligationFiscaleSociale obligation(db::Session& s, const PayrollPeriod& p, const std::string& type) {
    return *s.query<ObligationFiscaleSociale>()
                .where("period_id = ? AND type_impot_cotisation = ?", {p.id, type})
                .first();
  }
  void declarer(db::Session& s, std::int64_t obligation_id, double montant) {
    DeclarationFiscale d;
    d.obligation_id = obligation_id;
    d.montant_declare = montant;
    d.date_declaration = j(2026, 4, 5);
    s.insert(d);
  }
  void payer(db::Session& s, std::int64_t obligation_id, double montant) {
    PaiementFiscal p;
    p.obligation_id = obligation_id;
    p.montant = montant;
    p.date_paiement = j(2026, 4, 6);
    s.insert(p);
  }
  void recu(db::Session& s, std::int64_t obligation_id, const std::string& numero) {
    RecuAdministration r;
    r.obligation_id = obligation_id;
    r.numero = numero;
    r.date_recu = j(2026, 4, 7);
    s.insert(r);
  }
};

TEST_P(ReconciliationFiscale, RafraichissementEcritSeulementAuChangement) {
  db::Session s(*base);
  auto vide = periode(s, j(2026, 1, 1));
  auto mars = periode(s, j(2026, 3, 1));
  ligne(s, mars, "1", 1000.5, 100, 200);
  ligne(s, mars, "2", 500, 50, 100);
  s.commit();

  // A period without pay lines still gets its five obligations, each with an amount of 0 and a
  // time stamp.
  auto zeros = _rafraichir_obligations(s, vide);
  ASSERT_EQ(zeros.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(zeros[i].type_impot_cotisation, TYPES_OBLIGATION_PAR_CODE[i]) << "ordered by type code";
    EXPECT_DOUBLE_EQ(zeros[i].montant_du, 0.0);
    EXPECT_TRUE(zeros[i].recalcule_le);
  }
  EXPECT_FALSE(s.transaction_ouverte()) << "the new rows are committed";

  auto obligations = _rafraichir_obligations(s, mars);
  std::map<std::string, double> dus;
  for (auto& o : obligations) dus[o.type_impot_cotisation] = o.montant_du;
  // Sums over the two lines: inps 100 + 200 + 50 + 100 = 450, its 1000.5 + 500 = 1500.5, and the
  // fixed amounts twice, such as cfe 2 * 40 = 80.
  EXPECT_EQ(dus, (std::map<std::string, double>{
                     {"amo", 60}, {"cfe", 80}, {"inps", 450}, {"its", 1500.5}, {"taxe_logement", 60}}));

  // A second visit of an unchanged period writes nothing.
  auto commits = s.nombre_commits();
  auto avant = obligations;
  obligations = _rafraichir_obligations(s, mars);
  EXPECT_EQ(s.nombre_commits(), commits);
  EXPECT_FALSE(s.transaction_ouverte());
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(obligations[i].recalcule_le, avant[i].recalcule_le);

  // A changed line moves only its obligation's amount and time stamp.
  s.execute("UPDATE obligations_fiscales_sociales SET montant_du = 1, recalcule_le = NULL WHERE id = ?",
            {obligation(s, mars, "its").id});
  s.commit();
  obligations = _rafraichir_obligations(s, mars);
  // One commit is the test's own just above, the other comes from the refresh.
  EXPECT_EQ(s.nombre_commits(), commits + 2);
  EXPECT_DOUBLE_EQ(obligation(s, mars, "its").montant_du, 1500.5);
  EXPECT_TRUE(obligation(s, mars, "its").recalcule_le);
  // Rows are ordered by type code (amo, cfe, inps, its, taxe_logement), so index 1 is cfe.
  EXPECT_EQ(obligation(s, mars, "cfe").recalcule_le, avant[1].recalcule_le);
}

TEST_P(ReconciliationFiscale, PremieresVisitesConcurrentes) {
  if (GetParam() == db::Dialecte::sqlite) GTEST_SKIP() << "SQLite serialises the writers";
  db::Session s(*base);
  auto p = periode(s, j(2026, 3, 1));
  ligne(s, p, "1", 1000);
  s.commit();
  // The other visit adds the five rows between this one's reading and its insertion.
  Compteur c;
  // Lets the hook act once only; without it, a later insertion by this session would start another
  // competing visit.
  bool fait = false;
  c.avant_f = [&](std::string_view sql) {
    // Waits for this session's first insertion into the obligations table. By then it has read
    // that no rows exist, which is the moment the race needs.
    if (fait || sql.find("INSERT INTO \"obligations_fiscales_sociales\"") == std::string_view::npos) return;
    fait = true;
    // The competing visit uses its own session, which has no observer, so its insertions do not
    // call this hook again. It commits its rows before this session's insertion goes on.
    db::Session autre(*base);
    _rafraichir_obligations(autre, p);
  };
  s.observer(&c);
  auto obligations = _rafraichir_obligations(s, p);
  // Detached here so that the checks below run unobserved.
  s.observer(nullptr);
  // Without this check the test could pass without any race, if the insertion's text no longer
  // matched the search.
  ASSERT_TRUE(fait);
  ASSERT_EQ(obligations.size(), 5u) << "the loser re-reads the rows";
  EXPECT_DOUBLE_EQ(obligation(s, p, "its").montant_du, 1000);
  // Five rows, not ten: the losing visit adds no duplicates.
  EXPECT_EQ(s.query<ObligationFiscaleSociale>().count(), 5);
}

TEST_P(ReconciliationFiscale, TableauDeBord) {
  db::Session s(*base);
  // With no period at all, the seven statuses are still present as keys with 0, so a reader need
  // not test for missing ones.
  auto rien = _dashboard_donnees(s, j(2026, 4, 10));
  EXPECT_TRUE(rien.periodes.empty() && rien.lignes.empty());
  EXPECT_EQ(rien.compteur_statuts.size(), 7u);
  for (auto& [statut, n] : rien.compteur_statuts) EXPECT_EQ(n, 0) << statut;
  EXPECT_DOUBLE_EQ(rien.montant_en_souffrance, 0.0);
  EXPECT_EQ(rien.nb_alertes, 0);

  auto fev = periode(s, j(2026, 2, 1));
  auto mars = periode(s, j(2026, 3, 1));
  // A draft period stays off the dashboard, which is why two periods are expected below and not
  // three.
  periode(s, j(2026, 4, 1), "brouillon");
  ligne(s, fev, "1", 100);
  ligne(s, mars, "2", 100, 40, 60);
  s.commit();
  // This call also creates the obligations of both periods, which the obligation() lookups further
  // down rely on.
  auto d = _dashboard_donnees(s, j(2026, 4, 10));
  ASSERT_EQ(d.periodes.size(), 2u);
  EXPECT_EQ(d.periodes[0].id, mars.id) << "latest start first";
  ASSERT_EQ(d.lignes.size(), 10u);
  EXPECT_EQ(d.lignes[0].obligation.type_impot_cotisation, "amo");
  EXPECT_FALSE(d.periodes_synthese[1].total_declare) << "no declaration: none, not 0";
  EXPECT_EQ(d.periodes_synthese[1].nb_ecart, 5);

  // March: its surpaye, inps partly paid, amo conforme though late, cfe receipt missing and due soon.
  auto its = obligation(s, mars, "its"), inps = obligation(s, mars, "inps"), amo = obligation(s, mars, "amo"),
       cfe = obligation(s, mars, "cfe");
  declarer(s, its.id, 100);
  payer(s, its.id, 120);
  declarer(s, inps.id, 100);
  payer(s, inps.id, 60);
  declarer(s, amo.id, 30);
  payer(s, amo.id, 30);
  recu(s, amo.id, "A-1");
  declarer(s, cfe.id, 40);
  payer(s, cfe.id, 40);
  // Relative to 10 April, amo is nine days late and cfe is due in two days. The other obligations
  // have no due date and can raise no alert.
  s.execute("UPDATE obligations_fiscales_sociales SET date_echeance = ? WHERE id = ?", {"2026-04-01", amo.id});
  s.execute("UPDATE obligations_fiscales_sociales SET date_echeance = ? WHERE id = ?", {"2026-04-12", cfe.id});
  s.commit();

  d = _dashboard_donnees(s, j(2026, 4, 10));
  EXPECT_EQ(d.compteur_statuts["surpaye"], 1);
  EXPECT_EQ(d.compteur_statuts["partiellement_paye"], 1);
  EXPECT_EQ(d.compteur_statuts["conforme"], 1);
  EXPECT_EQ(d.compteur_statuts["recu_manquant"], 1);
  // The March taxe_logement and all five February obligations, including the February inps whose
  // due is 0.
  EXPECT_EQ(d.compteur_statuts["declaration_manquante"], 6);
  // inps 100 - 60, taxe 30 (mars), and février: its 100, amo 30, cfe 40, taxe 30.
  EXPECT_DOUBLE_EQ(d.montant_en_souffrance, 40 + 30 + 100 + 30 + 40 + 30);
  EXPECT_EQ(d.nb_alertes, 1) << "a late conforme line raises no alert";
  auto& sm = d.periodes_synthese[0];
  EXPECT_TRUE(sm.a_une_alerte);
  // The earliest due date is taken even though it has passed and its obligation is conforme; cfe's
  // 12 April comes after it.
  EXPECT_EQ(sm.echeance_prochaine, j(2026, 4, 1));
  // 100 + 100 + 30 + 40 = 270; the undeclared taxe_logement adds nothing. The paid total is 120 +
  // 60 + 30 + 40 = 250.
  EXPECT_DOUBLE_EQ(*sm.total_declare, 270);
  EXPECT_DOUBLE_EQ(sm.total_du, 30 + 40 + 100 + 100 + 30);
  EXPECT_DOUBLE_EQ(sm.total_paye, 250);
  EXPECT_EQ(sm.nb_conforme, 1);
  EXPECT_FALSE(d.periodes_synthese[1].a_une_alerte);
  // One obligation resolved alone agrees with the bulk resolution.
  auto seule = _statut_et_montants_obligation(s, obligation(s, mars, "its"));
  EXPECT_EQ(seule.statut, "surpaye");
  EXPECT_DOUBLE_EQ(seule.montant_paye, 120);
  EXPECT_DOUBLE_EQ(seule.declaration_effective->montant_declare, 100);
  EXPECT_FALSE(seule.a_un_recu);
  // amo was read before its receipt was added, yet the receipt is found: it is looked up in the
  // database and not in the struct.
  EXPECT_TRUE(_statut_et_montants_obligation(s, amo).a_un_recu);
}

TEST_P(ReconciliationFiscale, TableauDeBordEnNombreFixeDeRequetes) {
  db::Session s(*base);
  // Counts the statements of one dashboard call. The observer is local to the lambda, so it is
  // detached before it goes out of scope.
  auto mesurer = [&] {
    Compteur c;
    s.observer(&c);
    _dashboard_donnees(s, j(2026, 4, 10));
    s.observer(nullptr);
    return c.n;
  };
  auto p1 = periode(s, j(2026, 1, 1));
  ligne(s, p1, "1", 100);
  s.commit();
  mesurer();  // creates the obligations
  // The reference is taken on a second call, since the first one also inserts rows and would count
  // more statements.
  int un = mesurer();
  auto commits = s.nombre_commits();
  for (int m = 2; m <= 4; ++m) {
    auto p = periode(s, j(2026, m, 1));
    ligne(s, p, std::to_string(m), 100);
    s.commit();
  }
  // This call creates the obligations of the three new periods, so its count is ignored and the
  // next one is compared.
  mesurer();
  EXPECT_EQ(mesurer(), un) << "the same statements for one period or four";
  EXPECT_EQ(s.nombre_commits(), commits + 4) << "three periods added, one commit creating their obligations";
}

TEST_P(ReconciliationFiscale, AlertesSurMontantsEnregistres) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 3, 1));
  ligne(s, p, "1", 1000);
  s.commit();
  // alertes_echeance works on the stored amounts, so the obligations are created here before
  // anything is read or dated.
  _rafraichir_obligations(s, p);
  auto params = _parametres_penalite_existants(s);
  ASSERT_EQ(params.size(), 5u);
  // The parameters follow TYPES_OBLIGATION_FISCALE_SOCIALE, not the alphabetical order of the
  // obligations; that is why index 0 is its.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(params[i].type_impot_cotisation, TYPES_OBLIGATION_FISCALE_SOCIALE[i]);
  params[0].taux_penalite_retard = 0.05;  // its, per month
  s.update(params[0]);
  auto its = obligation(s, p, "its"), inps = obligation(s, p, "inps"), amo = obligation(s, p, "amo"),
       cfe = obligation(s, p, "cfe");
  // its: receipt missing, due yesterday; amo conforme and late; inps due in 16 days; cfe due in 15.
  declarer(s, its.id, 1000);
  payer(s, its.id, 1000);
  declarer(s, amo.id, 30);
  payer(s, amo.id, 30);
  recu(s, amo.id, "R");
  const Date ref = j(2026, 4, 10);
  for (auto [id, date] : {std::pair{its.id, "2026-04-09"}, std::pair{amo.id, "2026-04-01"},
                          std::pair{inps.id, "2026-04-26"}, std::pair{cfe.id, "2026-04-25"}})
    s.execute("UPDATE obligations_fiscales_sociales SET date_echeance = ? WHERE id = ?", {date, id});
  s.commit();
  auto a = alertes_echeance(s, ref);
  // inps is one day beyond the widest threshold of 15, amo is late but conforme, and taxe_logement
  // has no due date. That leaves its and cfe, the late one first.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].obligation.id, its.id);
  EXPECT_EQ(a[0].niveau, "en_retard");
  EXPECT_EQ(a[0].jours_retard, 1);
  // One day late counts as one full month: 1000 * 0.05 * 1 = 50. The penalty is estimated although
  // the amount is fully paid, because the missing receipt keeps the obligation open.
  EXPECT_DOUBLE_EQ(a[0].penalite_estimee, 50);
  EXPECT_EQ(a[0].statut, "recu_manquant");
  EXPECT_EQ(a[1].obligation.id, cfe.id);
  EXPECT_EQ(a[1].niveau, "j_moins_15");
  EXPECT_EQ(a[1].jours_retard, 0);
  EXPECT_DOUBLE_EQ(a[1].penalite_estimee, 0);
}

TEST_P(ReconciliationFiscale, Historique) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 3, 1));
  auto autre = periode(s, j(2026, 2, 1));
  s.commit();
  // A period with neither obligations nor a circuit row must give an empty history and not an
  // error.
  EXPECT_TRUE(_historique_periode(s, p.id).empty()) << "never visited, never submitted";
  _rafraichir_obligations(s, p);
  _rafraichir_obligations(s, autre);
  auto its = obligation(s, p, "its");
  log_action(s, "depot_paiement_fiscal", "obligation_fiscale_sociale", std::to_string(its.id), "type=its");
  // The same action on another period's obligation: it must be filtered out by the obligation's
  // id.
  log_action(s, "depot_paiement_fiscal", "obligation_fiscale_sociale",
             std::to_string(obligation(s, autre, "its").id), "autre");
  // An entry attached to the period itself is not part of the history; only those on its
  // obligations and on its circuit row are expected.
  log_action(s, "export_reconciliation_fiscale_pdf", "period", std::to_string(p.id));
  ReconciliationFiscalePeriode r;
  r.period_id = p.id;
  // Inserted before the logging because the entry needs the id that the insertion gives to the
  // row.
  s.insert(r);
  log_action(s, "soumission_reconciliation_fiscale", "reconciliation_fiscale_periode", std::to_string(r.id));
  s.commit();
  auto h = _historique_periode(s, p.id);
  ASSERT_EQ(h.size(), 2u);
  // Entries come back in the order they were logged, oldest first.
  EXPECT_EQ(h[0].action, "depot_paiement_fiscal");
  EXPECT_EQ(h[1].action, "soumission_reconciliation_fiscale");
}

INSTANTIATE_TEST_SUITE_P(Bases, ReconciliationFiscale, ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace reconciliation_fiscale_test
