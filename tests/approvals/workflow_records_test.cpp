// Approval workflow records on both databases.
#include "approvals/workflow_records.h"

#include <gtest/gtest.h>

#include "funding/financement_records.h"
#include "plateforme_fixture.h"

using namespace solvenar;
using db::Dialecte;

namespace {

// Checks the schema, constraints and step numbering of the approval workflow records against a
// real database. The helpers build records: projet also inserts its row, since an approval refers
// to a project by foreign key, while instance and approbation return unsaved records that a test
// can alter or insert. Each TEST_P opens its own session on the fixture's base and runs once per
// dialect. Inserts fill in the ids that later records refer to, so parents have to be inserted
// before their children.
class WorkflowRecords : public test::BasePlateforme {
 protected:
  std::int64_t projet(db::Session& s, const std::string& code) {
    TimesheetProjectCode p;
    p.code = code;
    p.nom = code;
    s.insert(p);
    return p.id;
  }
  // The four arguments are the values the uniqueness tests vary; strategie is fixed because it
  // plays no part in them.
  WorkflowStepInstance instance(const std::string& type, std::int64_t doc, int cycle, int ordre) {
    WorkflowStepInstance i;
    i.document_type = type;
    i.document_id = doc;
    i.cycle = cycle;
    i.ordre = ordre;
    i.strategie = "superviseur_direct";
    return i;
  }
  BudgetHolderApproval approbation(const std::string& type, std::int64_t doc, int cycle,
                                   std::int64_t projet_id) {
    BudgetHolderApproval a;
    a.document_type = type;
    a.document_id = doc;
    a.cycle = cycle;
    a.project_id = projet_id;
    return a;
  }
};

TEST_P(WorkflowRecords, TablesEtIndex) {
  db::Session s(*base);
  test::verifier_schema(s,
                        {"approval_roles", "workflow_approval_rules", "workflow_approval_rule_steps",
                         "workflow_step_instances", "budget_holder_approvals"},
                        {});
}

TEST_P(WorkflowRecords, ChaqueClasseFaitLAllerRetour) {
  test::aller_retour<ApprovalRole>(*base);
  test::aller_retour<WorkflowApprovalRule>(*base);
  test::aller_retour<WorkflowApprovalRuleStep>(*base);
  test::aller_retour<WorkflowStepInstance>(*base);
  test::aller_retour<BudgetHolderApproval>(*base);
}

// First stores one valid row of each kind, then near neighbours that must be accepted, then the
// rows that must be refused. Without the neighbours, a constraint on too few columns would go
// unnoticed.
TEST_P(WorkflowRecords, ContraintesNommees) {
  db::Session s(*base);
  WorkflowApprovalRule r;
  r.document_type = "reception";
  s.insert(r);
  WorkflowApprovalRuleStep e;
  e.rule_id = r.id;
  e.ordre = 1;
  e.strategie = "approval_role";
  s.insert(e);
  auto i = instance("demande_achat", 7, 1, 1);
  s.insert(i);
  auto p = projet(s, "P1");
  auto a = approbation("activite", 7, 1, p);
  s.insert(a);
  ApprovalRole role;
  role.code = "EXPERT_TECHNIQUE";
  role.libelle = "Expert technique";
  s.insert(role);
  // PostgreSQL aborts the whole transaction when a statement fails. The rows the cases collide
  // with are committed beforehand, so a rollback cannot take them away.
  s.commit();

  // What each constraint lets through beside what it refuses.
  auto autre_cycle = instance("demande_achat", 7, 2, 1);
  // Same document id, cycle and ordre as the stored step, but another document type: an id is
  // unique only within its type.
  auto autre_document = instance("activite", 7, 1, 1);
  auto cycle_suivant = approbation("activite", 7, 2, p);
  auto autre_projet = approbation("activite", 7, 1, projet(s, "P2"));
  s.insert(autre_cycle);
  s.insert(autre_document);
  s.insert(cycle_suivant);
  s.insert(autre_projet);
  s.commit();

  using G = db::ErreurBase;
  // Pairs a write with the kind of error it must raise, so a refusal for the wrong reason, say a
  // missing parent in place of a duplicate, does not pass.
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
    G::Genre genre;
  };
  const Cas cas[] = {
      {"uq_rule_step_ordre",
       [&] {
         // The copy drops the stored row's id and takes another strategie, so what collides is the
         // pair of rule_id and ordre.
         auto d = e;
         d.id = 0;
         d.strategie = "admin_validateur";
         s.insert(d);
       },
       G::unicite},
      {"uq_step_instance",
       [&] {
         auto d = instance("demande_achat", 7, 1, 1);
         s.insert(d);
       },
       G::unicite},
      {"uq_budget_holder_approval",
       [&] {
         auto d = approbation("activite", 7, 1, p);
         // A different amount does not make a second approval acceptable: montant is not part of
         // the key.
         d.montant = 5;
         s.insert(d);
       },
       G::unicite},
      {"approval_roles.code",
       [&] {
         auto d = role;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"a step needs its rule",
       [&] {
         auto d = e;
         d.id = 0;
         d.rule_id = 999999;
         s.insert(d);
       },
       G::cle_etrangere},
      {"a budget-holder approval needs its project",
       [&] {
         // Document 9 has no approval yet, so the unique key cannot be what refuses this row; only
         // the project is missing.
         auto d = approbation("demande_achat", 9, 1, 999999);
         s.insert(d);
       },
       G::cle_etrangere},
  };
  for (const auto& k : cas) test::attendre_refus(s, k.ecrire, k.genre, k.nom);
}

TEST_P(WorkflowRecords, EtapesDeRegleSansRenumerotation) {
  db::Session s(*base);
  WorkflowApprovalRule r, autre;
  r.document_type = autre.document_type = "bon_commande";
  s.insert(r);
  s.insert(autre);
  // Three steps for r, then one for the other rule. Each insert must come before the next call to
  // prochain_ordre, which would otherwise give the same number again and break the unique key.
  for (auto regle : {r.id, r.id, r.id, autre.id}) {
    WorkflowApprovalRuleStep e;
    e.rule_id = regle;
    e.ordre = WorkflowApprovalRuleStep::prochain_ordre(s, regle);
    e.strategie = "admin_validateur";
    s.insert(e);
  }
  auto etapes = s.enfants<WorkflowApprovalRuleStep>("rule_id", r.id, "ordre");
  ASSERT_EQ(etapes.size(), 3u);
  // The steps of r hold 1, 2 and 3, so etapes[1] is the step with ordre 2. Once it is gone the
  // next number is still 3 + 1 = 4, where a count of the rows would give 3 and collide.
  EXPECT_EQ(etapes[2].ordre, 3);
  // Removing the second leaves a gap that nothing fills, and a step added
  // afterwards goes after the highest.
  s.remove(etapes[1]);
  EXPECT_EQ(WorkflowApprovalRuleStep::prochain_ordre(s, r.id), 4);
  auto restantes = s.enfants<WorkflowApprovalRuleStep>("rule_id", r.id, "ordre");
  ASSERT_EQ(restantes.size(), 2u);
  EXPECT_EQ(restantes[0].ordre, 1);
  EXPECT_EQ(restantes[1].ordre, 3);
  s.commit();

  // A rule goes with its steps, and only its own.
  s.remove(r);
  s.commit();
  // The two remaining steps of r must be gone without being removed one by one; the single row
  // left belongs to the other rule.
  EXPECT_EQ(s.query<WorkflowApprovalRuleStep>().where("rule_id = ?", {r.id}).count(), 0);
  EXPECT_EQ(s.query<WorkflowApprovalRuleStep>().count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Bases, WorkflowRecords, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
