// The budget holders' phase on both databases: rows made from the split (one project under two
// funders folds into one row), the summary sentence, who may decide a row, the decisions and
// their refusals, the opening after the first step, the gate on later steps, the final
// approval, the selective reopening after an edit, the pending list and the detail page's
// values, and two decisions sent at once.
#include "approvals/budget_holder_workflow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "plateforme_fixture.h"

using namespace solvenar;
using db::Dialecte;

namespace budget_holder_workflow_test {

// Written into the steps made by `activite` and passed to the functions under test, so that both
// sides look up the same documents.
const std::string ACTIVITE = "activite";

// Seeds employees, funders, projects and accounts in a committed session, then each test opens its
// own session on `base`. Only the test with two threads commits what it adds, since its threads
// read it through sessions of their own.
class BudgetHolders : public test::BasePlateforme {
 protected:
  std::int64_t e_proprio = 0, e_titulaire_a = 0, e_titulaire_b = 0, e_autre = 0;
  std::int64_t bailleur_1 = 0, bailleur_2 = 0;
  std::int64_t projet_a = 0, projet_b = 0, projet_c = 0, projet_d = 0, projet_sans_titulaire = 0;
  // `admin` and `admin_createur` have the same role and no employee. They differ only in that
  // `activite` records the second as creator, which separates a refusal due to the role from one
  // due to having created the document.
  CompteConnecte proprio, titulaire_a, titulaire_b, autre, admin, admin_createur, sans_employe;

  void SetUp() override {
    test::BasePlateforme::SetUp();
    // A skip in the parent's SetUp returns from that function only, so this one must stop by
    // itself before it uses `base`.
    if (IsSkipped()) return;
    db::Session s(*base);
    e_proprio = test::ligne_minimale(s, "employees");
    e_titulaire_a = test::ligne_minimale(s, "employees");
    e_titulaire_b = test::ligne_minimale(s, "employees");
    e_autre = test::ligne_minimale(s, "employees");
    bailleur_1 = test::ligne_minimale(s, "timesheet_projects");
    bailleur_2 = test::ligne_minimale(s, "timesheet_projects");
    // Codes unlike the order of the ids, so that the summary's order shows.
    projet_b = projet(s, "P-B", e_titulaire_b);
    projet_a = projet(s, "P-A", e_titulaire_a);
    projet_c = projet(s, "P-C", e_titulaire_a);
    projet_d = projet(s, "P-D", e_titulaire_b);
    // No holder at all: only an administrator can decide this project's row.
    projet_sans_titulaire = projet(s, "P-Z", std::nullopt);
    proprio = compte(s, "lecture_seule", e_proprio);
    titulaire_a = compte(s, "lecture_seule", e_titulaire_a);
    titulaire_b = compte(s, "lecture_seule", e_titulaire_b);
    autre = compte(s, "lecture_seule", e_autre);
    admin = compte(s, "admin_validateur", std::nullopt);
    admin_createur = compte(s, "admin_validateur", std::nullopt);
    sans_employe = compte(s, "lecture_seule", std::nullopt);
    s.commit();
  }

  // A null `titulaire` is stored as a project without budget holder. The holder is on the project,
  // not on the approval row, and some tests change it later.
  std::int64_t projet(db::Session& s, const std::string& code, std::optional<std::int64_t> titulaire) {
    auto id = test::ligne_minimale(s, "timesheet_project_codes");
    s.execute("UPDATE timesheet_project_codes SET code = ?, budget_holder_id = ? WHERE id = ?",
              {code, titulaire, id});
    return id;
  }
  // The role and the employee go both into the returned account and into its `users` row, so that
  // the two agree whichever one the code under test reads.
  CompteConnecte compte(db::Session& s, const std::string& role, std::optional<std::int64_t> employee_id) {
    CompteConnecte c;
    c.id = test::ligne_minimale(s, "users");
    c.role = role;
    c.employee_id = employee_id;
    s.execute("UPDATE users SET role = ?, employee_id = ? WHERE id = ?", {role, employee_id, c.id});
    return c;
  }
  // A submitted activity of the owner, created by `admin_createur`, with steps of these orders.
  std::int64_t activite(db::Session& s, const std::vector<int>& ordres, int cycle = 1) {
    auto id = test::ligne_minimale(s, "activites");
    // The status is set directly to "soumis", with no submission step, and the cycle is the one
    // the steps below receive. Rows made for another cycle are therefore not current for this
    // document.
    s.execute(
        "UPDATE activites SET responsable_id = ?, cree_par_id = ?, statut = ?, workflow_cycle_actuel = ? "
        "WHERE id = ?",
        {e_proprio, admin_createur.id, "soumis", cycle, id});
    // The orders are used as given, not renumbered: {2, 3} makes a chain that has no step 1.
    for (int o : ordres) {
      WorkflowStepInstance e;
      e.document_type = ACTIVITE;
      e.document_id = id;
      e.cycle = cycle;
      e.ordre = o;
      e.strategie = "admin_validateur";
      s.insert(e);
    }
    return id;
  }
  // The step must exist, since the result is dereferenced unchecked. It is returned by value, so a
  // test calls this again to see what a later operation stored.
  WorkflowStepInstance etape(db::Session& s, std::int64_t doc, int ordre, int cycle = 1) {
    return *s.query<WorkflowStepInstance>()
                .where("document_type = ? AND document_id = ? AND cycle = ? AND ordre = ?",
                       {ACTIVITE, doc, cycle, ordre})
                .first();
  }
  // Gives an empty vector when the cycle has no row, which makes it the one to use where `ligne`
  // would have nothing to dereference.
  std::vector<BudgetHolderApproval> lignes(db::Session& s, std::int64_t doc, int cycle = 1) {
    return s.query<BudgetHolderApproval>()
        .where("document_type = ? AND document_id = ? AND cycle = ?", {ACTIVITE, doc, cycle})
        .order_by("project_id")
        .all();
  }
  // Exactly one project of one cycle, which must have a row. The copy returned is what the
  // decision functions receive, and the tests read the row again afterwards to check the stored
  // values.
  BudgetHolderApproval ligne(db::Session& s, std::int64_t doc, std::int64_t projet, int cycle = 1) {
    return *s.query<BudgetHolderApproval>()
                .where("document_type = ? AND document_id = ? AND cycle = ? AND project_id = ?",
                       {ACTIVITE, doc, cycle, projet})
                .first();
  }
  // Read from the table by SQL, so it shows the document as stored and not a copy loaded earlier.
  std::string statut(db::Session& s, std::int64_t doc) {
    return s.scalaire("SELECT statut FROM activites WHERE id = ?", {doc})->en_texte();
  }
  PartProjet part(std::optional<std::int64_t> funder, std::optional<std::int64_t> project, double montant) {
    return PartProjet{funder, project, montant, {}};
  }
  // The split of the usual activity: project A under two funders, project B, a line without project.
  std::vector<PartProjet> repartition_ab() {
    // Folded by project this gives A = 100 + 30 = 130 and B = 50, while the 999 belongs to no
    // project and makes no row. Unfolded, the four lines total 1179, the base of the percentages
    // on the detail page.
    return {part(bailleur_1, projet_a, 100), part(bailleur_2, projet_b, 50), part(bailleur_2, projet_a, 30),
            part(bailleur_1, std::nullopt, 999)};
  }
};

TEST_P(BudgetHolders, LignesDeLaRepartitionEtResume) {
  db::Session s(*base);
  auto doc = activite(s, {1, 2});
  // With no row the summary has a sentence of its own and `tous_approuves` is true, so a true
  // result does not prove that somebody decided.
  EXPECT_EQ(resume_budget_holders(s, ACTIVITE, doc, 1).statut, "Aucune approbation budgétaire requise");
  EXPECT_TRUE(tous_approuves(s, ACTIVITE, doc, 1)) << "the phase has not opened";

  auto faites = materialiser_budget_holders(s, ACTIVITE, doc, 1, repartition_ab());
  // An assertion that stops the test, because `ligne` below needs both rows to exist.
  ASSERT_EQ(faites.size(), 2u) << "one row per project, the line without project left out";
  auto a = ligne(s, doc, projet_a);
  EXPECT_DOUBLE_EQ(a.montant, 130.0) << "a project under two funders sums its amounts";
  EXPECT_EQ(a.funder_id, bailleur_1) << "and keeps the first funder met";
  EXPECT_EQ(a.statut, "en_attente");
  EXPECT_DOUBLE_EQ(ligne(s, doc, projet_b).montant, 50.0);

  // The second call names project D for a cycle that already has rows: it returns the two existing
  // rows and ignores the new split. Amounts changed by an edit go through
  // `reouvrir_apres_modification` instead.
  auto encore = materialiser_budget_holders(s, ACTIVITE, doc, 1, {part(bailleur_1, projet_d, 10)});
  EXPECT_EQ(encore.size(), 2u) << "the rows already there, nothing added";
  EXPECT_EQ(lignes(s, doc).size(), 2u);
  // Cycle 2 has no row yet, so the empty result comes from the split having no project and not
  // from the rows of cycle 1.
  EXPECT_TRUE(materialiser_budget_holders(s, ACTIVITE, doc, 2, {part(bailleur_1, std::nullopt, 5)}).empty());

  auto r = resume_budget_holders(s, ACTIVITE, doc, 1);
  ASSERT_EQ(r.lignes.size(), 2u);
  EXPECT_EQ(r.lignes[0].projet->code, "P-A") << "by project code";
  EXPECT_EQ(r.lignes[0].bailleur->id, bailleur_1);
  EXPECT_EQ(r.lignes[1].projet->code, "P-B");
  EXPECT_EQ(r.statut, "Approbation budgétaire partielle, 0 projet(s) sur 2 approuvé(s)");

  approuver_budget_holder(s, a, titulaire_a);
  EXPECT_EQ(resume_budget_holders(s, ACTIVITE, doc, 1).statut,
            "Approbation budgétaire partielle, 1 projet(s) sur 2 approuvé(s)");
  EXPECT_FALSE(tous_approuves(s, ACTIVITE, doc, 1));
  auto b = ligne(s, doc, projet_b);
  rejeter_budget_holder(s, b, titulaire_b, "Montant trop élevé");
  EXPECT_EQ(resume_budget_holders(s, ACTIVITE, doc, 1).statut,
            "Approbation budgétaire partielle, 1 projet(s) sur 2 approuvé(s)")
      << "a rejected row counts in the total only";
  reouvrir_budget_holder(s, b);
  EXPECT_EQ(ligne(s, doc, projet_b).statut, "rejete") << "only an approved row is reopened";
  // Set by SQL because the row is already decided: approving it would be refused, and reopening
  // has just been shown to leave a rejected row alone.
  s.execute("UPDATE budget_holder_approvals SET statut = 'approuve' WHERE id = ?", {b.id});
  EXPECT_EQ(resume_budget_holders(s, ACTIVITE, doc, 1).statut, "Approbation budgétaire complète");
  EXPECT_TRUE(tous_approuves(s, ACTIVITE, doc, 1));
}

// Runs one table of accounts against three rows: a project with a holder, one without, and one
// whose holder is the document's owner. It then changes a holder to show that the right follows
// the project.
TEST_P(BudgetHolders, QuiPeutDeciderUneLigne) {
  db::Session s(*base);
  auto doc = activite(s, {1});
  materialiser_budget_holders(s, ACTIVITE, doc, 1,
                              {part(bailleur_1, projet_a, 10), part(bailleur_1, projet_sans_titulaire, 10),
                               part(bailleur_1, projet_c, 10)});
  // Done after the row was made, so that the owner of the document becomes the holder of project
  // C. He is refused all the same, and an administrator has to decide.
  s.execute("UPDATE timesheet_project_codes SET budget_holder_id = ? WHERE id = ?", {e_proprio, projet_c});
  auto a = ligne(s, doc, projet_a), z = ligne(s, doc, projet_sans_titulaire), c = ligne(s, doc, projet_c);
  struct Cas {
    const char* nom;
    // A reference to one of the rows read just above, which must outlive the table.
    const BudgetHolderApproval& ligne;
    const CompteConnecte* compte;
    bool peut;
  };
  const Cas cas[] = {
      {"the project's budget holder", a, &titulaire_a, true},
      {"another budget holder", a, &titulaire_b, false},
      {"an employee", a, &autre, false},
      {"an account without employee", a, &sans_employe, false},
      {"nobody signed in", a, nullptr, false},
      {"an administrator", a, &admin, true},
      {"the account that created the document", a, &admin_createur, false},
      {"no budget holder: an administrator", z, &admin, true},
      {"no budget holder: an employee", z, &titulaire_a, false},
      {"the owner as budget holder", c, &proprio, false},
      {"the owner's project: an administrator", c, &admin, true},
  };
  for (const auto& k : cas)
    EXPECT_EQ(budget_holder_peut_decider(s, k.ligne, k.compte, e_proprio), k.peut) << k.nom;

  // The row `a` is not read again: the same object gives the opposite answers once the project's
  // holder has changed, so the holder is looked up at each call.
  s.execute("UPDATE timesheet_project_codes SET budget_holder_id = ? WHERE id = ?",
            {e_titulaire_b, projet_a});
  EXPECT_TRUE(budget_holder_peut_decider(s, a, &titulaire_b, e_proprio)) << "the new holder at once";
  EXPECT_FALSE(budget_holder_peut_decider(s, a, &titulaire_a, e_proprio)) << "the former holder no longer";
}

TEST_P(BudgetHolders, DecisionsEtRefus) {
  db::Session s(*base);
  auto doc = activite(s, {1});
  materialiser_budget_holders(s, ACTIVITE, doc, 1,
                              {part(bailleur_1, projet_a, 10), part(bailleur_1, projet_b, 10)});
  auto a = ligne(s, doc, projet_a);
  approuver_budget_holder(s, a, titulaire_a, "Vu");
  // Read again so that the checks bear on what was stored, not on the object passed to the
  // approval.
  auto lu = ligne(s, doc, projet_a);
  EXPECT_EQ(lu.statut, "approuve");
  EXPECT_EQ(lu.decide_par_id, titulaire_a.id);
  EXPECT_EQ(lu.commentaire, "Vu");
  EXPECT_TRUE(lu.decide_le);
  // `admin` could have decided this row while it was pending, so the refusal comes from the row
  // being decided already.
  EXPECT_THROW(approuver_budget_holder(s, lu, admin), DecisionConcurrente) << "a decided row stays as it is";
  EXPECT_THROW(rejeter_budget_holder(s, lu, admin, "Non"), DecisionConcurrente);
  EXPECT_EQ(ligne(s, doc, projet_a).decide_par_id, titulaire_a.id);

  auto b = ligne(s, doc, projet_b);
  // Empty, spaces only, and tab with newline: a comment made of white space counts as missing.
  for (const char* vide : {"", "   ", "\t\n"}) {
    try {
      rejeter_budget_holder(s, b, titulaire_b, vide);
      // Without this line, a call that throws nothing would pass unnoticed.
      ADD_FAILURE() << "blank comment accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Un commentaire est obligatoire pour rejeter.");
    }
  }
  // The refused attempts left the row pending, which is why the same object `b` can still be
  // rejected on the next line.
  EXPECT_EQ(ligne(s, doc, projet_b).statut, "en_attente");
  rejeter_budget_holder(s, b, titulaire_b, "Budget épuisé");
  EXPECT_EQ(ligne(s, doc, projet_b).commentaire, "Budget épuisé");
  EXPECT_EQ(statut(s, doc), "soumis") << "the caller rejects the document";

  // Reopening an approved row also clears who decided, when and with what comment, so it can be
  // decided afresh.
  reouvrir_budget_holder(s, lu);
  lu = ligne(s, doc, projet_a);
  EXPECT_EQ(lu.statut, "en_attente");
  EXPECT_FALSE(lu.decide_par_id || lu.commentaire || lu.decide_le);
}

// The phase opens after step 1, holds later steps back, and the document is approved when
// nothing is left pending.
TEST_P(BudgetHolders, OuvertureVerrouEtApprobationFinale) {
  db::Session s(*base);
  {
    SCOPED_TRACE("a chain of one step numbered 1");
    auto doc = activite(s, {1});
    auto e1 = etape(s, doc, 1);
    ASSERT_TRUE(approuver_etape(s, e1, admin));
    // Opens the phase: step 1 has just been approved, so the split becomes one pending row for A
    // and one for B.
    apres_approbation_etape(s, e1, repartition_ab());
    // No step is pending any more, but two rows are, and that is enough to hold back the final
    // approval.
    EXPECT_FALSE(approbation_finale_si_complete(s, ACTIVITE, doc, 1));
    EXPECT_EQ(statut(s, doc), "soumis");
    EXPECT_FALSE(etape_courante(s, ACTIVITE, doc, 1)) << "no current step while the rows wait";
    auto a = ligne(s, doc, projet_a);
    approuver_budget_holder(s, a, titulaire_a);
    EXPECT_FALSE(approbation_finale_si_complete(s, ACTIVITE, doc, 1));
    auto b = ligne(s, doc, projet_b);
    approuver_budget_holder(s, b, titulaire_b);
    EXPECT_TRUE(approbation_finale_si_complete(s, ACTIVITE, doc, 1));
    EXPECT_EQ(statut(s, doc), "approuve");
    // True is returned only by the call that applies the approval. The test with two threads
    // relies on this when it counts `finales`.
    EXPECT_FALSE(approbation_finale_si_complete(s, ACTIVITE, doc, 1)) << "approved once";
  }
  {
    SCOPED_TRACE("a later step waits for the rows");
    auto doc = activite(s, {1, 2});
    auto e1 = etape(s, doc, 1);
    EXPECT_FALSE(etape_attend_budget_holders(s, e1)) << "step 1 never waits";
    approuver_etape(s, e1, admin);
    apres_approbation_etape(s, e1, repartition_ab());
    auto e2 = etape(s, doc, 2);
    // Both rows are pending here, so step 2 may not be decided yet. Below, the answer turns false
    // as soon as the second row is approved.
    EXPECT_TRUE(etape_attend_budget_holders(s, e2));
    auto a = ligne(s, doc, projet_a), b = ligne(s, doc, projet_b);
    approuver_budget_holder(s, a, titulaire_a);
    approuver_budget_holder(s, b, titulaire_b);
    EXPECT_FALSE(approbation_finale_si_complete(s, ACTIVITE, doc, 1)) << "step 2 is still pending";
    EXPECT_FALSE(etape_attend_budget_holders(s, e2));
    // Same rule as for a repeated materialisation: the cycle has its rows, so project D is not
    // added.
    apres_approbation_etape(s, e1, {part(bailleur_1, projet_d, 5)});
    EXPECT_EQ(lignes(s, doc).size(), 2u) << "a later approval of step 1 adds nothing";
    ASSERT_TRUE(approuver_etape(s, e2, admin));
    apres_approbation_etape(s, e2, repartition_ab());
    EXPECT_TRUE(approbation_finale_si_complete(s, ACTIVITE, doc, 1));
    EXPECT_EQ(statut(s, doc), "approuve");
  }
  {
    SCOPED_TRACE("lines without project");
    auto doc = activite(s, {1, 2});
    auto e1 = etape(s, doc, 1);
    approuver_etape(s, e1, admin);
    apres_approbation_etape(s, e1, {part(bailleur_1, std::nullopt, 100)});
    EXPECT_TRUE(lignes(s, doc).empty());
    // No row was made, and an empty phase counts as approved, so step 2 can be decided at once.
    EXPECT_FALSE(etape_attend_budget_holders(s, etape(s, doc, 2)));
  }
  {
    SCOPED_TRACE("a rule numbered from 2");
    auto doc = activite(s, {2, 3});
    auto e2 = etape(s, doc, 2);
    approuver_etape(s, e2, admin);
    // The phase is tied to the order number 1, not to the first step of the chain: approving step
    // 2 makes no row even though it comes first here.
    apres_approbation_etape(s, e2, repartition_ab());
    EXPECT_TRUE(lignes(s, doc).empty()) << "the phase never opens";
  }
}

TEST_P(BudgetHolders, ReouvertureSelectiveApresModification) {
  db::Session s(*base);
  {
    SCOPED_TRACE("before the phase opened");
    auto doc = activite(s, {1, 2});
    auto e1 = etape(s, doc, 1);
    approuver_etape(s, e1, admin);
    // The result speaks of the projects' rows, not of the step: it is false with an unchanged
    // split, yet step 1 goes back to pending.
    EXPECT_FALSE(reouvrir_apres_modification(s, ACTIVITE, doc, 1, repartition_ab(), repartition_ab()));
    EXPECT_EQ(etape(s, doc, 1).statut, "en_attente") << "step 1 is approved again after any edit";
    EXPECT_TRUE(lignes(s, doc).empty());
  }
  auto doc = activite(s, {1, 2});
  auto e1 = etape(s, doc, 1);
  approuver_etape(s, e1, admin);
  // Four projects, of which A, B and Z are approved below while C stays pending, so that each kind
  // of change meets both a decided and an undecided row where it matters.
  const std::vector<PartProjet> avant{part(bailleur_1, projet_a, 100), part(bailleur_1, projet_b, 50),
                                      part(bailleur_1, projet_c, 20),
                                      part(bailleur_2, projet_sans_titulaire, 20)};
  apres_approbation_etape(s, e1, avant);
  for (auto p : {projet_a, projet_b, projet_sans_titulaire}) {
    auto l = ligne(s, doc, p);
    // An administrator decides all three, since the last project has no holder.
    approuver_budget_holder(s, l, admin);
  }
  // B's amount changes, C (pending) and Z (approved) leave, D comes in; A is unchanged.
  const std::vector<PartProjet> apres{part(bailleur_1, projet_a, 100), part(bailleur_1, projet_b, 75),
                                      part(bailleur_2, projet_d, 40)};
  // A stays at 100 and keeps its approval; B goes from 50 to 75 and is reopened; D is new at 40
  // and gets a row. Z and C both disappear, but only the pending row of C is deleted.
  EXPECT_TRUE(reouvrir_apres_modification(s, ACTIVITE, doc, 1, avant, apres));
  EXPECT_EQ(etape(s, doc, 1).statut, "en_attente");
  EXPECT_EQ(ligne(s, doc, projet_a).statut, "approuve") << "an unchanged project keeps its decision";
  auto b = ligne(s, doc, projet_b);
  EXPECT_EQ(b.statut, "en_attente");
  EXPECT_DOUBLE_EQ(b.montant, 75.0);
  EXPECT_FALSE(b.decide_par_id);
  auto d = ligne(s, doc, projet_d);
  EXPECT_EQ(d.statut, "en_attente");
  EXPECT_DOUBLE_EQ(d.montant, 40.0);
  EXPECT_EQ(d.funder_id, bailleur_2);
  EXPECT_EQ(ligne(s, doc, projet_sans_titulaire).statut, "approuve") << "a decided row stays as history";
  // Counted over the whole document instead of read with `ligne`, which needs the row to exist.
  EXPECT_EQ(
      s.query<BudgetHolderApproval>().where("document_id = ? AND project_id = ?", {doc, projet_c}).count(), 0)
      << "a pending row of a vanished project is deleted";

  EXPECT_FALSE(reouvrir_apres_modification(s, ACTIVITE, doc, 1, apres, apres)) << "nothing changed";

  // Project A under two funders: a change on its first entry alone is seen in the folded sum.
  const std::vector<PartProjet> deux{part(bailleur_1, projet_a, 60), part(bailleur_1, projet_b, 75),
                                     part(bailleur_2, projet_a, 40), part(bailleur_2, projet_d, 40)};
  auto deux_change = deux;
  // A's folded amount goes from 60 + 40 = 100 to 70 + 40 = 110. Its second entry is the same in
  // both splits, so comparing that entry alone would miss the change.
  deux_change[0].montant = 70;
  // The comparison is made on folded projects: 60 + 40 equals the former 100 and the first funder
  // is still `bailleur_1`, so splitting A over two lines reopens nothing.
  EXPECT_FALSE(reouvrir_apres_modification(s, ACTIVITE, doc, 1, apres, deux))
      << "same sum, same first funder";
  EXPECT_EQ(ligne(s, doc, projet_a).statut, "approuve");
  EXPECT_TRUE(reouvrir_apres_modification(s, ACTIVITE, doc, 1, deux, deux_change));
  auto a = ligne(s, doc, projet_a);
  EXPECT_EQ(a.statut, "en_attente");
  EXPECT_DOUBLE_EQ(a.montant, 110.0);
}

// Builds six documents, each with one reason to be listed or left out, then compares the pending
// list, which is narrow, with the right to view, which also covers decided rows and past cycles.
TEST_P(BudgetHolders, VisibiliteEtListeEnAttente) {
  db::Session s(*base);
  auto doc1 = activite(s, {1, 2});
  auto doc2 = activite(s, {1});
  auto annulee = activite(s, {1});
  // The document is in cycle 2, while its row is made further down for cycle 1: the row is pending
  // but no longer current.
  auto ancien_cycle = activite(s, {1}, 2);
  auto doc_a_deux_lignes = activite(s, {1});
  auto de_l_autre = activite(s, {1});
  // The only document with another owner and another creator: it is the one `admin_createur` may
  // decide and `titulaire_b` may not.
  s.execute("UPDATE activites SET responsable_id = ?, cree_par_id = ? WHERE id = ?",
            {e_autre, titulaire_b.id, de_l_autre});
  materialiser_budget_holders(s, ACTIVITE, doc1, 1,
                              {part(bailleur_1, projet_a, 10), part(bailleur_1, projet_b, 10)});
  materialiser_budget_holders(s, ACTIVITE, doc2, 1, {part(bailleur_1, projet_b, 10)});
  materialiser_budget_holders(s, ACTIVITE, annulee, 1, {part(bailleur_1, projet_a, 10)});
  // Cancelled after its row was made, so a pending row remains on a document that is no longer
  // submitted.
  s.execute("UPDATE activites SET statut = 'annule' WHERE id = ?", {annulee});
  materialiser_budget_holders(s, ACTIVITE, ancien_cycle, 1, {part(bailleur_1, projet_a, 10)});
  materialiser_budget_holders(s, ACTIVITE, doc_a_deux_lignes, 1,
                              {part(bailleur_1, projet_a, 10), part(bailleur_1, projet_c, 10)});
  materialiser_budget_holders(s, ACTIVITE, de_l_autre, 1,
                              {part(bailleur_1, projet_a, 10), part(bailleur_1, projet_b, 10)});
  auto a1 = ligne(s, doc1, projet_a);
  approuver_budget_holder(s, a1, admin);

  using Ids = std::vector<std::int64_t>;
  // For this holder of A and C, `doc1` is out because its A row is approved, `annulee` because of
  // its status and `ancien_cycle` because of its cycle. `doc_a_deux_lignes` has two matching rows
  // but appears once.
  EXPECT_EQ(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", titulaire_a),
            (Ids{doc_a_deux_lignes, de_l_autre}))
      << "pending rows of the current cycle of submitted documents, each document once";
  EXPECT_EQ(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", titulaire_b), (Ids{doc1, doc2}))
      << "not the document it created";
  EXPECT_EQ(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", admin),
            (Ids{doc1, doc2, doc_a_deux_lignes, de_l_autre}));
  // He created all the other documents, and the creator is refused even as an administrator.
  EXPECT_EQ(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", admin_createur),
            (Ids{de_l_autre}));
  EXPECT_TRUE(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", autre).empty());
  EXPECT_TRUE(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", sans_employe).empty());
  // The owner of nearly all these documents holds none of the projects, and owning a document
  // gives no right over its rows.
  EXPECT_TRUE(documents_en_attente_budget_holder(s, ACTIVITE, "responsable_id", proprio).empty());

  EXPECT_TRUE(peut_voir_par_budget_holder(s, ACTIVITE, doc1, &titulaire_a, e_proprio)) << "a decided row too";
  EXPECT_TRUE(peut_voir_par_budget_holder(s, ACTIVITE, ancien_cycle, &titulaire_a, e_proprio)) << "any cycle";
  // `doc2` has a row for project B only, so the holder of A has no link to it.
  EXPECT_FALSE(peut_voir_par_budget_holder(s, ACTIVITE, doc2, &titulaire_a, e_proprio));
  EXPECT_FALSE(peut_voir_par_budget_holder(s, ACTIVITE, doc1, &autre, e_proprio));
}

TEST_P(BudgetHolders, ValeursDeLaPageDeDetail) {
  db::Session s(*base);
  auto doc = activite(s, {1, 2});
  auto e1 = etape(s, doc, 1);
  approuver_etape(s, e1, admin);
  auto rep = repartition_ab();
  apres_approbation_etape(s, e1, rep);
  auto a = ligne(s, doc, projet_a);
  approuver_budget_holder(s, a, titulaire_a);
  auto b = ligne(s, doc, projet_b);

  auto d = detail_budget_holders(s, ACTIVITE, doc, 1, rep, &titulaire_b, e_proprio);
  EXPECT_EQ(d.resume.statut, "Approbation budgétaire partielle, 1 projet(s) sur 2 approuvé(s)");
  EXPECT_EQ(d.par_projet.at(projet_a).statut, "approuve");
  EXPECT_EQ(d.par_projet.at(projet_b).id, b.id);
  // The approved row of A is missing from the map instead of being present with false.
  EXPECT_EQ(d.peut_decider, (std::map<std::int64_t, bool>{{b.id, true}})) << "pending rows only";
  // One entry for each line of the split, not folded: project A appears twice and the line without
  // project is kept.
  ASSERT_EQ(d.recap_par_projet.size(), 4u);
  // The total is 100 + 50 + 30 + 999 = 1179, so the first line is about 8.48 % and the last about
  // 84.73 %.
  EXPECT_NEAR(d.recap_par_projet[0].pourcentage, 100.0 * 100 / 1179, 1e-9);
  EXPECT_NEAR(d.recap_par_projet[3].pourcentage, 100.0 * 999 / 1179, 1e-9);
  // B's row is still pending, so step 2 waits for every account; the flag is raised only for one
  // that could otherwise decide that step, as `admin` could.
  EXPECT_FALSE(d.attente_budget_holder_avant_etape) << "this account could not decide step 2";

  auto admin_vue = detail_budget_holders(s, ACTIVITE, doc, 1, rep, &admin, e_proprio);
  EXPECT_TRUE(admin_vue.attente_budget_holder_avant_etape);
  EXPECT_FALSE(admin_vue.peut_decider.empty());

  // The recap is computed from the split passed in and not from the stored rows. Here its total is
  // 0, and the percentage must be 0 and not the result of a division by zero.
  auto vide = detail_budget_holders(s, ACTIVITE, doc, 1, {part(bailleur_1, projet_a, 0)}, &admin, e_proprio);
  EXPECT_EQ(vide.recap_par_projet.at(0).pourcentage, 0.0) << "a total of 0 gives 0";
  approuver_budget_holder(s, b, titulaire_b);
  EXPECT_FALSE(
      detail_budget_holders(s, ACTIVITE, doc, 1, rep, &admin, e_proprio).attente_budget_holder_avant_etape);
}

// Decisions sent at once, each in its own transaction: one decision of a row, and the document
// approved exactly once whichever of the last two decisions commits first.
TEST_P(BudgetHolders, DecisionsEnvoyeesEnMemeTemps) {
  enum class Genre { meme_ligne, deux_lignes, ligne_et_etape };
  const std::pair<Genre, const char*> cas[] = {{Genre::meme_ligne, "one row twice"},
                                               {Genre::deux_lignes, "the last two rows"},
                                               {Genre::ligne_et_etape, "the last row and the last step"}};
  for (auto [genre, nom] : cas) {
    // The order in which the two threads run is not fixed, so each case is repeated on a new
    // document to meet more than one order.
    for (int tour = 0; tour < 3; ++tour) {
      SCOPED_TRACE(std::string(nom) + ", round " + std::to_string(tour));
      std::int64_t doc;
      {
        db::Session s(*base);
        // What is left to decide at the start: A's row alone in the first case, the rows of A and
        // B in the second, B's row and step 2 in the third.
        doc = activite(s, genre == Genre::ligne_et_etape ? std::vector<int>{1, 2} : std::vector<int>{1});
        auto e1 = etape(s, doc, 1);
        approuver_etape(s, e1, admin);
        apres_approbation_etape(s, e1,
                                genre == Genre::meme_ligne
                                    ? std::vector<PartProjet>{part(bailleur_1, projet_a, 10)}
                                    : repartition_ab());
        if (genre == Genre::ligne_et_etape) {
          auto a = ligne(s, doc, projet_a);
          approuver_budget_holder(s, a, titulaire_a);
        }
        // The threads use sessions of their own, so the document has to be committed before they
        // start.
        s.commit();
      }
      std::atomic<int> succes{0}, refus{0}, finales{0};
      // One slot for each thread, so neither writes to the other's; both are read only after the
      // joins.
      std::string erreurs[2];
      std::latch depart(2);
      auto decideur = [&](int qui) {
        db::Session s(*base);
        // First case: both take A. Second case: thread 0 takes B and thread 1 takes A. Third case:
        // both read B, but thread 1 then decides step 2 instead.
        auto cible = genre == Genre::meme_ligne
                         ? projet_a
                         : (qui == 0 || genre == Genre::ligne_et_etape ? projet_b : projet_a);
        auto l = ligne(s, doc, cible);
        std::optional<WorkflowStepInstance> e2;
        if (genre == Genre::ligne_et_etape && qui == 1) e2 = etape(s, doc, 2);
        // Placed after the reads, so that each thread holds a copy that was still pending when the
        // decisions start. Waiting before them could let one thread read the other's finished
        // decision.
        depart.arrive_and_wait();
        try {
          if (e2)
            approuver_etape(s, *e2, admin);
          else
            approuver_budget_holder(s, l, qui == 0 ? admin : titulaire_a);
          // Checked before the commit, in the same transaction as the decision, so the two are
          // stored together.
          if (approbation_finale_si_complete(s, ACTIVITE, doc, 1)) ++finales;
          s.commit();
          ++succes;
        } catch (const DecisionConcurrente&) {
          s.rollback();
          ++refus;
        } catch (const std::exception& e) {
          // An exception leaving a thread's function would end the whole program, so its text is
          // kept and checked after the joins.
          erreurs[qui] = e.what();
        }
      };
      std::thread t0(decideur, 0), t1(decideur, 1);
      // The threads use this round's local variables by reference, so both must have ended before
      // anything is checked or goes out of scope.
      t0.join();
      t1.join();
      EXPECT_EQ(erreurs[0] + erreurs[1], "");
      db::Session s(*base);
      EXPECT_EQ(finales.load(), 1) << "the final effect applied once";
      EXPECT_EQ(statut(s, doc), "approuve");
      // Two decisions of one row: one wins and the other is refused. In the other cases the
      // decisions bear on different things, so both must succeed while the final approval still
      // happens once.
      if (genre == Genre::meme_ligne) {
        EXPECT_EQ(succes.load(), 1);
        EXPECT_EQ(refus.load(), 1);
      } else {
        EXPECT_EQ(succes.load(), 2);
      }
    }
  }
}

// Each test above runs once per database, and `nom_dialecte` supplies the suffix that tells the
// runs apart.
INSTANTIATE_TEST_SUITE_P(Bases, BudgetHolders, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace budget_holder_workflow_test
