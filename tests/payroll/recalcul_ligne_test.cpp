// The pay-line recompute on both databases with the default settings: the final
// settlement only with a leaving reason, the employee's benefit in kind taken
// over by the line, free lines outside every base, a special line, a month with
// no worked day, the same figures from a second recompute, and many lines saved
// together with only what moved written.
#include "payroll/recalcul_ligne.h"

#include <gtest/gtest.h>

#include <set>

#include "payroll/periodes_paie.h"
#include "rh_paie_base.h"
#include "startup/donnees_defaut.h"

using namespace solvenar;
using test::j;

namespace {

// Checks the pay-line calculation from a single line up to a whole month. Each test inserts a
// period, employees and lines, then either calls recompute_line, which updates the line it is
// given and stores it, or loads a shared context, calculates in memory and writes the changes in a
// separate step. Most expectations compare two routes to the same figure, such as alone against
// together or stored against computed. The fixture first seeds the default rates, scales and rules
// that the calculation draws on.
class RecalculLigne : public test::BaseRhPaie {
 protected:
  void SetUp() override {
    BaseRhPaie::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so without this test the
    // seeding would go on.
    if (IsSkipped()) return;
    db::Session s(*base);
    seed_taux_baremes_regles(s);
    // Each test opens a session of its own, which sees the seeded settings only once they are
    // committed.
    s.commit();
  }
  PayrollPeriod periode(db::Session& s, Date debut, Date fin, const char* type = "mensuelle") {
    PayrollPeriod p;
    p.date_debut = debut;
    p.date_fin = fin;
    p.type_periode = type;
    s.insert(p);
    return p;
  }
  PayrollLine ligne(db::Session& s, const PayrollPeriod& p, const Employee& e, double jours) {
    PayrollLine l;
    l.period_id = p.id;
    l.employee_id = e.id;
    l.jours_travailles = jours;
    s.insert(l);
    return l;
  }
  // Everyone is hired on 1 January 2015, which gives the seniority figures below a known starting
  // point.
  Employee employe(db::Session& s, const std::string& m, double base) {
    auto e = test::nouvel_employe(s, m, j(2015, 1, 1));
    e.salaire_base_mensuel = base;
    e.eligible_transport = true;
    e.statut_professionnel = "Employé";
    s.update(e);
    return e;
  }
};

TEST_P(RecalculLigne, SoldeDeToutCompteSeulementAvecUnMotif) {
  db::Session s(*base);
  auto juin = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  auto e = employe(s, "S1", 300000);
  e.date_fin_contrat = j(2026, 6, 15);
  e.solde_conges_jours = 12;
  s.update(e);
  auto l = ligne(s, juin, e, 15);
  recompute_line(s, l, e, juin);
  // The contract's end date is already set at this point, so the date alone does not trigger a
  // settlement.
  EXPECT_FALSE(l.est_solde_tout_compte) << "no reason: an ordinary month";
  EXPECT_DOUBLE_EQ(l.indemnite_licenciement, 0);
  // 300000 x 15 / 30 = 150000.
  EXPECT_DOUBLE_EQ(l.sal_base_maj, 150000) << "prorated by the 15 days entered";

  e.motif_fin_contrat = "Licenciement";
  s.update(e);
  // An entered 0 differs from nothing entered: it has to win over the balance of 12 days instead
  // of being taken as missing.
  l.jours_conge_non_pris_saisi = 0.0;
  recompute_line(s, l, e, juin);
  EXPECT_TRUE(l.est_solde_tout_compte);
  EXPECT_EQ(l.motif_fin_contrat, "Licenciement");
  EXPECT_GT(l.indemnite_licenciement, 0);
  EXPECT_DOUBLE_EQ(l.jours_conge_non_pris_utilise, 0) << "an entered 0 stands against a balance of 12";
  EXPECT_DOUBLE_EQ(l.indemnite_conge_non_pris, 0);
  // From 1 January 2015 to 15 June 2026 there are 11 years and 165 days, and 165 / 365 is about
  // 0.45.
  EXPECT_NEAR(*l.anciennete_depart_annees, 11.45, 0.01);
  EXPECT_DOUBLE_EQ(l.salaire_moyen_reference_utilise, 300000) << "no closed month: the base salary";
  EXPECT_GT(double(l.remuneration_totale_contrat_reference), 0);
}

TEST_P(RecalculLigne, AvantageLignesLibresEtJourSansTravail) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  auto e = employe(s, "A1", 400000);
  e.avantage_nature_mensuel = 50000;
  s.update(e);
  auto l = ligne(s, p, e, 30);
  recompute_line(s, l, e, p);
  EXPECT_DOUBLE_EQ(l.avantage_nature, 50000) << "the employee's benefit, stored on the line";
  // Taken before the free line is added, these figures are the reference for what it may and may
  // not change.
  const double brut = l.brut_periode, net = l.net_a_payer, base_its = l.salaire_brut_imposable;
  auto params = l.parametres_appliques;
  std::vector<std::string> cles;
  // Read back from the database, because the order of the keys has to survive storage and not just
  // hold in memory.
  auto relue = s.find<PayrollLine>(l.id);
  ASSERT_TRUE(relue);
  for (auto& [k, v] : relue->parametres_appliques.items()) cles.push_back(k);
  EXPECT_EQ(cles,
            (std::vector<std::string>{"taux_inps_salarial", "taux_amo_salarial", "taux_inps_patronal",
                                      "taux_amo_patronal", "taux_taxe_logement", "taux_cfe", "bareme_its",
                                      "ajustement_its_daf", "taux_reduction_its_applique"}))
      << "the snapshot keeps its keys in their order";

  LigneBulletinLibre libre;
  libre.payroll_line_id = l.id;
  libre.libelle = "Remboursement";
  libre.montant = 10000;
  s.insert(libre);
  // The line has no rubrique_id, so its 10000 goes to the net and leaves both the gross and the
  // taxable gross alone.
  recompute_line(s, l, e, p);
  EXPECT_DOUBLE_EQ(l.net_a_payer, net + 10000) << "no pay item: the net only";
  EXPECT_DOUBLE_EQ(l.brut_periode, brut);
  EXPECT_DOUBLE_EQ(l.salaire_brut_imposable, base_its);

  auto avant = l;
  recompute_line(s, l, e, p);
  EXPECT_DOUBLE_EQ(l.net_a_payer, avant.net_a_payer) << "a second recompute changes nothing";
  EXPECT_DOUBLE_EQ(l.its_net, avant.its_net);
  EXPECT_EQ(l.parametres_appliques, params);

  l.jours_travailles = 0;
  // Set on the object without saving it: recompute_line works from the employee it is given.
  e.indemnite_responsabilite = 60000;
  recompute_line(s, l, e, p);
  EXPECT_DOUBLE_EQ(l.sal_base_maj, 0);
  EXPECT_DOUBLE_EQ(l.prime_anciennete, 0);
  EXPECT_DOUBLE_EQ(l.indemnite_transport, 0);
  EXPECT_DOUBLE_EQ(l.allocation_charge_famille, 0);
  // The gross is the allowance alone, so neither the 50000 benefit in kind nor the 10000 free line
  // is part of it.
  EXPECT_DOUBLE_EQ(l.brut_periode, 60000) << "the responsibility allowance is not prorated";
}

TEST_P(RecalculLigne, LigneSpeciale) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 12, 20), j(2026, 12, 20), "speciale");
  auto e = employe(s, "T1", 300000);
  e.solde_conges_jours = 17.5;
  s.update(e);
  RubriquePaieConfig r;
  r.cle = "treizieme";
  r.libelle = "13e mois";
  s.insert(r);
  auto l = ligne(s, p, e, 0);
  LigneBulletinLibre libre;
  libre.payroll_line_id = l.id;
  // Having a pay item is what brings this free line into the gross, unlike the item-less
  // reimbursement in the previous test.
  libre.rubrique_id = r.id;
  libre.libelle = "13e mois";
  libre.montant = 300000;
  s.insert(libre);
  recompute_line(s, l, e, p);
  EXPECT_DOUBLE_EQ(l.brut_periode, 300000);
  EXPECT_DOUBLE_EQ(l.base_inps_amo, 300000);
  EXPECT_DOUBLE_EQ(l.salaire_brut_imposable, 289000);
  EXPECT_DOUBLE_EQ(l.sal_base_maj, 0);
  EXPECT_DOUBLE_EQ(l.jours_conges_acquis, 0);
  // No leave is earned on a special line, so the balance of 17.5 passes through unchanged.
  EXPECT_DOUBLE_EQ(l.solde_conges_apres, 17.5);
  EXPECT_FALSE(l.est_solde_tout_compte);
}

TEST_P(RecalculLigne, PaysNonSupporte) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  auto e = employe(s, "X1", 300000);
  auto l = ligne(s, p, e, 30);
  // An UPDATE on an empty table changes nothing and raises no error, so without this row the
  // country would stay at its default and nothing would be thrown.
  Organisation::get(s);  // the settings row exists
  s.execute("UPDATE organisation SET code_pays = 'SN'");
  EXPECT_THROW(recompute_line(s, l, e, p), PaysNonSupportePourCalculPaieError);
}

// Saving many recomputed lines writes what moved and nothing else: a line whose
// figures did not move keeps its stored tokens as they were, and an amount
// stored as NULL that now computes to 0 is still written.
TEST_P(RecalculLigne, EcritureEnLotDeCeQuiABouge) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  auto e1 = employe(s, "B1", 300000), e2 = employe(s, "B2", 250000);
  auto l1 = ligne(s, p, e1, 30), l2 = ligne(s, p, e2, 30);
  recompute_line(s, l1, e1, p);
  recompute_line(s, l2, e2, p);
  // The recompute has just stored a value here, so the NULL has to be put back by hand.
  s.execute("UPDATE payroll_lines SET avance_deduite = NULL WHERE id = ?", {l1.id});
  // Reads the column as stored, without decoding it. Comparing amounts would not show whether a
  // column was rewritten, as the same amount reads the same either way. A NULL gives an empty
  // result.
  auto jeton = [&](const char* col, std::int64_t id) {
    auto v = s.scalaire(std::string("SELECT ") + col + " FROM payroll_lines WHERE id = ?", {id});
    return v && !v->est_nul() ? std::optional<std::string>(v->en_texte()) : std::nullopt;
  };
  const auto brut2 = jeton("brut_periode", l2.id), net2 = jeton("net_a_payer", l2.id);
  ASSERT_TRUE(brut2);
  ASSERT_FALSE(jeton("avance_deduite", l1.id));

  // Read back after the NULL was set, so this copy matches the database and serves as the "before"
  // side of the comparison.
  std::vector<PayrollLine> lues{*s.find<PayrollLine>(l1.id), *s.find<PayrollLine>(l2.id)};
  auto calculees = lues;
  // Changing an input of the first line alone makes its gross move while the second line should
  // stay as it is.
  calculees[0].prime_exceptionnelle = 25000;
  auto ctx = ContexteCalculPaie::charger(s, p, {e1.id, e2.id});
  // The free lines are loaded into the context before any line is calculated, since the
  // calculation takes them from there.
  ctx.charger_lignes_libres(s, {l1.id, l2.id});
  calculer_ligne(s, ctx, calculees[0], e1);
  calculer_ligne(s, ctx, calculees[1], e2);
  // Makes sure the case is the intended one: 0 in memory where the database holds NULL.
  ASSERT_DOUBLE_EQ(calculees[0].avance_deduite, 0);
  ecrire_lignes_recalculees(s, lues, calculees);

  auto relue = s.find<PayrollLine>(l1.id);
  EXPECT_DOUBLE_EQ(relue->prime_exceptionnelle, 25000);
  EXPECT_DOUBLE_EQ(relue->brut_periode, calculees[0].brut_periode);
  EXPECT_GT(relue->brut_periode, lues[0].brut_periode);
  EXPECT_EQ(jeton("brut_periode", l2.id), brut2) << "an unmoved amount is not encrypted again";
  EXPECT_EQ(jeton("net_a_payer", l2.id), net2);
  EXPECT_TRUE(jeton("avance_deduite", l1.id)) << "NULL computed as 0 is written";
  EXPECT_DOUBLE_EQ(s.find<PayrollLine>(l2.id)->net_a_payer, lues[1].net_a_payer);

  auto desordre = calculees;
  std::swap(desordre[0], desordre[1]);
  // The two lists are matched by position, so a swapped order must be refused rather than write
  // one employee's figures on another's line.
  EXPECT_THROW(ecrire_lignes_recalculees(s, lues, desordre), std::logic_error);
}

// Recompute-all reads the free lines of its own month's lines, all at once: each
// line keeps what its free line adds, as when it is recomputed alone, and a free
// line of another month's line counts nowhere.
TEST_P(RecalculLigne, RecalculDuMoisAvecSesLignesLibres) {
  db::Session s(*base);
  auto juin = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  auto juillet = periode(s, j(2026, 7, 1), j(2026, 7, 31));
  auto e1 = employe(s, "F1", 300000), e2 = employe(s, "F2", 250000);
  // The first employee has a line in both months, so free lines must be attached by pay line;
  // matching by employee would add July's 70000 to June.
  auto l1 = ligne(s, juin, e1, 30), l2 = ligne(s, juin, e2, 30), autre = ligne(s, juillet, e1, 31);
  auto libre = [&](const PayrollLine& l, double montant) {
    LigneBulletinLibre x;
    x.payroll_line_id = l.id;
    x.libelle = "Remboursement";
    x.montant = montant;
    s.insert(x);
  };
  libre(l1, 20000);
  libre(autre, 70000);
  recompute_line(s, l1, e1, juin);
  recompute_line(s, l2, e2, juin);
  s.commit();
  // The net amounts from recomputing each line alone are what the month-wide run must reproduce.
  const double net1 = s.find<PayrollLine>(l1.id)->net_a_payer, net2 = s.find<PayrollLine>(l2.id)->net_a_payer;

  auto r = recalculer_periode(s, juin);
  ASSERT_FALSE(r.cloturee);
  // Two lines are counted, those of June; the July line is left out.
  EXPECT_EQ(r.n, 2);
  EXPECT_DOUBLE_EQ(s.find<PayrollLine>(l1.id)->net_a_payer, net1);
  EXPECT_DOUBLE_EQ(s.find<PayrollLine>(l2.id)->net_a_payer, net2);
  s.execute("DELETE FROM lignes_bulletin_libres WHERE payroll_line_id = ?", {l1.id});
  recalculer_periode(s, juin);
  // Removing the free line lowers the net by its 20000, which proves that the equality above did
  // not hold merely because free lines were ignored.
  EXPECT_DOUBLE_EQ(s.find<PayrollLine>(l1.id)->net_a_payer, net1 - 20000) << "the free line did count";
}

// Many lines computed together, spread over the cores, with a final settlement
// among them (computed on the session): each line has the figures it gets when
// computed alone, and only the lines that moved are noted for writing.
TEST_P(RecalculLigne, LignesCalculeesEnsembleCommeUneAUne) {
  db::Session s(*base);
  auto p = periode(s, j(2026, 6, 1), j(2026, 6, 30));
  std::vector<Employee> employes;
  std::vector<PayrollLine> lignes;
  for (int i = 0; i < 150; ++i) {
    // Salaries run from 100000 to 249000 and all differ, so figures landing on the wrong line
    // would show.
    employes.push_back(employe(s, "M" + std::to_string(i), 100000 + 1000 * i));
    if (i == 77) {
      employes.back().date_fin_contrat = j(2026, 6, 20);
      employes.back().motif_fin_contrat = "Licenciement";
      s.update(employes.back());
    }
    lignes.push_back(ligne(s, p, employes.back(), i == 77 ? 20 : 30));
  }
  std::set<std::int64_t> ids;
  std::vector<std::int64_t> ids_lignes;
  std::vector<const Employee*> de;
  for (std::size_t i = 0; i < employes.size(); ++i) {
    ids.insert(employes[i].id);
    ids_lignes.push_back(lignes[i].id);
    // These pointers are taken once the employee vector is complete; growing it afterwards could
    // move its elements and leave them dangling. The null at index 5 stands for a line whose
    // employee is not available.
    de.push_back(i == 5 ? nullptr : &employes[i]);
  }
  // Each run gets a newly loaded context, so nothing left by the first run can influence the
  // second. Free lines and leave balances are loaded for all lines up front.
  auto contexte = [&] {
    auto c = ContexteCalculPaie::charger(s, p, ids);
    c.charger_lignes_libres(s, ids_lignes);
    c.charger_soldes_cp(s, std::vector<std::int64_t>(ids.begin(), ids.end()));
    return c;
  };
  auto une_a_une = lignes;
  auto ctx = contexte();
  for (std::size_t i = 0; i < lignes.size(); ++i)
    if (de[i]) calculer_ligne(s, ctx, une_a_une[i], employes[i]);
  auto ensemble = lignes;
  auto ctx2 = contexte();
  LignesRecalculees changees;
  // Takes lines and employees matched by index, updates the lines in place and notes the ones that
  // moved in changees.
  calculer_lignes(s, ctx2, ensemble, de, &changees);
  // Going through the table's own columns compares every stored field, so a column added later is
  // covered without changing this test.
  const db::Table& t = PayrollLine::table();
  for (std::size_t i = 0; i < lignes.size(); ++i)
    for (auto& c : t.colonnes)
      EXPECT_TRUE(db::valeurs_egales(c.valeur(&une_a_une[i]), c.valeur(&ensemble[i]))) << i << " " << c.nom;
  EXPECT_TRUE(ensemble[77].est_solde_tout_compte);
  EXPECT_GT(ensemble[77].indemnite_licenciement, 0);
  EXPECT_DOUBLE_EQ(ensemble[5].net_a_payer, lignes[5].net_a_payer) << "no employee: left as read";

  changees.ecrire(s);
  // Every line is read back, not just the changed ones: a line that moved but was not noted would
  // still hold its old net.
  for (std::size_t i = 0; i < lignes.size(); ++i)
    EXPECT_DOUBLE_EQ(s.find<PayrollLine>(lignes[i].id)->net_a_payer, ensemble[i].net_a_payer) << i;
}

// Runs each test above once per database, with the dialect in the test's name.
INSTANTIATE_TEST_SUITE_P(Bases, RecalculLigne,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
