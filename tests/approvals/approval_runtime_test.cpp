// The approval runtime on both databases: materialised chains, decision rights
// of every strategy, whole cycles (submit, decide, reject, resubmit, reopen)
// and two people deciding the last step at the same moment.
#include "approvals/approval_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "funding/financement_records.h"
#include "leave/conges_timesheet_records.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"
#include "plateforme_fixture.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

// Takes documents through stored approval chains. materialiser_etapes turns the best matching rule
// into step instances, etape_courante returns the first pending one, utilisateur_peut_decider says
// whether an account may act on it, and approuver_etape or rejeter_etape records the decision.
// Closing is a separate call: after the last approval or a rejection the caller runs
// clore_cycle_document, then commits. The fixture prepares the people, delegations and role that
// these tests share, so a change to one of them can alter the expected rights in several tests.
const std::string SORTIE = "demande_sortie_stock";

// Runs each test once per database. The employees carry supervision and delegation, while the
// accounts carry the application role and point to an employee or to none; a right to decide may
// come from either side.
class ApprovalRuntime : public test::BasePlateforme {
 protected:
  // Employees: the owner and their supervisor, the supervisor's current and
  // past delegates, the role holder and its delegate, the fixed approver and
  // its delegate, an employee without supervisor, and someone else.
  std::int64_t e_sup, e_proprio, e_delegue, e_ancien_delegue, e_titulaire, e_delegue_titulaire, e_fixe,
      e_delegue_fixe, e_sans_superviseur, e_autre;
  // These objects are what the tests pass as the logged-in account. Those built without an
  // employee cannot own a document, supervise anyone or act as a delegate.
  CompteConnecte superviseur, proprio_admin, delegue, ancien_delegue, titulaire, delegue_titulaire, fixe,
      delegue_fixe, admin, admin_employe, sans_superviseur_admin, createur, autre;
  std::int64_t role_magasin = 0;

  void SetUp() override {
    test::BasePlateforme::SetUp();
    // A skip raised in the parent SetUp leaves just that function, so it must be tested here
    // before the database is used.
    if (IsSkipped()) return;
    db::Session s(*base);
    e_sup = employe(s);
    e_proprio = employe(s, e_sup);
    e_delegue = employe(s);
    e_ancien_delegue = employe(s);
    e_titulaire = employe(s);
    e_delegue_titulaire = employe(s);
    e_fixe = employe(s);
    e_delegue_fixe = employe(s);
    e_sans_superviseur = employe(s);
    e_autre = employe(s);
    // The date is read once, so that all the delegation periods below are measured from the same
    // day.
    Date auj = aujourdhui();
    Date hier = sys_days{auj} - days{1};
    // Both ends of a period count. This one ends today and is still valid, the next ended
    // yesterday and is not, and the last one starts and ends today, which makes it valid for a
    // single day.
    delegation(s, e_sup, e_delegue, sys_days{auj} - days{3}, auj);
    delegation(s, e_sup, e_ancien_delegue, sys_days{auj} - days{10}, hier);
    delegation(s, e_titulaire, e_delegue_titulaire, auj, sys_days{auj} + days{5});
    delegation(s, e_fixe, e_delegue_fixe, auj, auj);

    // The supervisor and the delegates get a read-only role on purpose: when they are allowed to
    // decide, the right can come only from their place in the organisation, not from their account
    // role.
    superviseur = compte(s, "lecture_seule", e_sup);
    proprio_admin = compte(s, "admin_validateur", e_proprio);
    delegue = compte(s, "lecture_seule", e_delegue);
    ancien_delegue = compte(s, "lecture_seule", e_ancien_delegue);
    titulaire = compte(s, "assistant_logistique_achats", e_titulaire);
    delegue_titulaire = compte(s, "lecture_seule", e_delegue_titulaire);
    fixe = compte(s, "preparateur", e_fixe);
    delegue_fixe = compte(s, "lecture_seule", e_delegue_fixe);
    // Two administrators who neither own nor create the documents, one without an employee and one
    // with. The concurrent test needs two such accounts, both entitled to decide the same step.
    admin = compte(s, "admin_validateur", std::nullopt);
    admin_employe = compte(s, "admin_validateur", e_autre);
    sans_superviseur_admin = compte(s, "admin_validateur", e_sans_superviseur);
    // An administrator as well, so that a refusal on an administrator step can be put down to
    // having created the document.
    createur = compte(s, "admin_validateur", std::nullopt);
    autre = compte(s, "lecture_seule", std::nullopt);

    ApprovalRole r;
    r.code = "MAGASIN";
    r.libelle = "Responsable magasin";
    r.user_id = titulaire.id;
    s.insert(r);
    // The insert fills in the generated id, so this has to come after it.
    role_magasin = r.id;
    // Other sessions, such as those opened by the approver threads, see these rows only once they
    // are committed.
    s.commit();
  }

  // The supervisor is written by a second statement because the minimal row is filled without it.
  // Nothing is committed here; the caller decides when.
  std::int64_t employe(db::Session& s, std::optional<std::int64_t> sup = std::nullopt) {
    auto id = test::ligne_minimale(s, "employees");
    if (sup) s.execute("UPDATE employees SET superviseur_id = ? WHERE id = ?", {*sup, id});
    return id;
  }
  // Keeps the returned object and the stored row in agreement. Both are needed: the person
  // deciding is passed as an object, whereas a role holder or a fixed approver is known by id and
  // has to be looked up.
  CompteConnecte compte(db::Session& s, const std::string& role, std::optional<std::int64_t> employee_id) {
    CompteConnecte c;
    c.id = test::ligne_minimale(s, "users");
    c.role = role;
    c.employee_id = employee_id;
    s.execute("UPDATE users SET role = ?, employee_id = ? WHERE id = ?", {role, employee_id, c.id});
    return c;
  }
  // The active flag keeps its default, and the tests count on that default meaning active. The
  // link joins two employees, not two accounts.
  void delegation(db::Session& s, std::int64_t sup, std::int64_t del, Date debut, Date fin) {
    LeaveDelegation d;
    d.superviseur_id = sup;
    d.delegue_id = del;
    d.date_debut = debut;
    d.date_fin = fin;
    s.insert(d);
  }
  // A submitted stock issue request of the owner, created by `createur`.
  std::int64_t sortie(db::Session& s, std::optional<std::int64_t> demandeur) {
    auto id = test::ligne_minimale(s, "demandes_sortie_stock");
    // The requester and the creating account are set to different people, so that the two grounds
    // for refusal can be tested apart. The status has to be the awaiting one, or closing the cycle
    // would be refused.
    s.execute("UPDATE demandes_sortie_stock SET demandeur_id = ?, cree_par_id = ?, statut = ? WHERE id = ?",
              {demandeur.value_or(e_autre), createur.id, "soumis", id});
    return id;
  }
  // A short form of a rule step. The order of the fields matters because the tests fill them by
  // position: order, label, strategy, role, fixed account.
  struct Etape {
    int ordre;
    std::string libelle, strategie;
    std::optional<std::int64_t> role, utilisateur;
  };
  std::int64_t regle(db::Session& s, const std::string& type, const std::vector<Etape>& etapes,
                     std::optional<std::string> departement = std::nullopt, bool actif = true) {
    // No amount, project, funder or activity type is set, so without a department the rule matches
    // every document of its type with a score of 0. An empty step list stores a rule with no
    // steps.
    WorkflowApprovalRule r;
    r.document_type = type;
    r.departement = departement;
    r.actif = actif;
    s.insert(r);
    for (const auto& e : etapes) {
      WorkflowApprovalRuleStep p;
      // The rule is inserted before its steps because they need its generated id.
      p.rule_id = r.id;
      p.ordre = e.ordre;
      p.libelle_etape = e.libelle;
      p.strategie = e.strategie;
      p.approval_role_id = e.role;
      p.utilisateur_fixe_id = e.utilisateur;
      s.insert(p);
    }
    return r.id;
  }
  // A bare document of a routed table; a reconciliation needs a pay period of its own.
  std::int64_t document(db::Session& s, const std::string& table) {
    if (table != "reconciliations_fiscales_periode") return test::ligne_minimale(s, table);
    PayrollPeriod p;
    // Each period lasts 28 days and starts 40 days after the previous one, so they do not overlap:
    // the first runs from 10 February to 8 March 2020, the second starts on 21 March.
    p.date_debut = sys_days{2020y / January / 1d} + days{40 * ++periodes_};
    p.date_fin = sys_days{p.date_debut} + days{27};
    s.insert(p);
    ReconciliationFiscalePeriode r;
    r.period_id = p.id;
    s.insert(r);
    return r.id;
  }
  // GoogleTest builds a new fixture for each test, so the count restarts at zero along with the
  // test's own data.
  int periodes_ = 0;
  // Reads the instances back from the database instead of trusting the objects in memory.
  // Positions in the result follow the step order but differ from the step numbers when those have
  // gaps: with steps 1, 3 and 4, index 1 is step 3.
  std::vector<WorkflowStepInstance> chaine(db::Session& s, const std::string& type, std::int64_t id,
                                           int cycle) {
    return s.query<WorkflowStepInstance>()
        .where("document_type = ? AND document_id = ? AND cycle = ?", {type, id, cycle})
        .order_by("ordre")
        .all();
  }
  std::string statut_document(db::Session& s, std::int64_t id) {
    // The document must exist, since the result is dereferenced without a test.
    return s.scalaire("SELECT statut FROM demandes_sortie_stock WHERE id = ?", {id})->en_texte();
  }
  void verifier_repli(const std::vector<WorkflowStepInstance>& instances, const std::string& cas) {
    // A failed assertion leaves this helper before the first element is read, but the calling test
    // goes on to its next case.
    ASSERT_EQ(instances.size(), 1u) << cas;
    const auto& i = instances[0];
    EXPECT_EQ(i.ordre, 1) << cas;
    EXPECT_EQ(i.libelle_etape, "Approbation (aucune règle configurée)") << cas;
    EXPECT_EQ(i.strategie, "admin_validateur") << cas;
    EXPECT_FALSE(i.rule_id) << cas;
    EXPECT_FALSE(i.approval_role_id) << cas;
    EXPECT_FALSE(i.utilisateur_fixe_id) << cas;
    EXPECT_EQ(i.statut, "en_attente") << cas;
  }
};

TEST_P(ApprovalRuntime, EtapeUniqueDeRepliQuandPersonneNeDeciderait) {
  db::Session s(*base);
  // The rules pile up from one case to the next, so each check also confirms that the earlier
  // rules still do not match. A new document number per case keeps the chains apart; no document
  // row is needed to build a chain.
  verifier_repli(materialiser_etapes(s, SORTIE, 101, 1, 0.0), "no rule for the type");
  regle(s, "inventaire", {{1, "Inventaire", "admin_validateur", {}, {}}});
  verifier_repli(materialiser_etapes(s, SORTIE, 102, 1, 0.0), "rule of another type");
  regle(s, SORTIE, {{1, "Superviseur", "superviseur_direct", {}, {}}}, std::nullopt, false);
  verifier_repli(materialiser_etapes(s, SORTIE, 103, 1, 0.0), "inactive rule");
  regle(s, SORTIE, {{1, "Superviseur", "superviseur_direct", {}, {}}}, std::string("Logistique"));
  verifier_repli(materialiser_etapes(s, SORTIE, 104, 1, 0.0), "rule on a department the document lacks");
  // An active matching rule whose steps were all removed still leaves an administrator to decide.
  regle(s, SORTIE, {});
  verifier_repli(materialiser_etapes(s, SORTIE, 105, 1, 0.0), "matching rule without steps");
  s.commit();
  // Read back through a query, whereas the helper above looked at the returned list.
  EXPECT_EQ(chaine(s, SORTIE, 105, 1).size(), 1u) << "stored, not only returned";
  EXPECT_FALSE(etape_courante(s, SORTIE, 999, 1)) << "a cycle without instances has no current step";
}

// The stored rules of a type: the most specific active one, then the highest
// priority, then the lowest id; rules of other types never count.
TEST_P(ApprovalRuntime, ChoixParmiLesReglesStockees) {
  db::Session s(*base);
  // Each rule gets exactly one step, so the single instance built from it carries the id of the
  // rule that was chosen.
  auto stockee = [&](const std::string& type, std::optional<double> min, std::optional<double> max,
                     std::optional<std::string> departement, int priorite, bool actif = true) {
    WorkflowApprovalRule r;
    r.document_type = type;
    r.montant_min = min;
    r.montant_max = max;
    r.departement = std::move(departement);
    r.ordre_priorite = priorite;
    r.actif = actif;
    s.insert(r);
    WorkflowApprovalRuleStep p;
    p.rule_id = r.id;
    p.ordre = 1;
    p.strategie = "admin_validateur";
    s.insert(p);
    return r.id;
  };
  const std::string logistique = "Logistique";
  // The order of these inserts matters: ids grow with it, and the tie between the two department
  // rules is settled by the lower one.
  const auto generale = stockee(SORTIE, {}, {}, {}, 0);
  const auto service = stockee(SORTIE, {}, {}, logistique, 0);
  const auto bande = stockee(SORTIE, 1000, 100000, {}, 2);
  stockee(SORTIE, 1000, 100000, logistique, 9, false);  // the most specific, but inactive
  stockee(SORTIE, {}, {}, logistique, 0);               // ties with `service`, higher id
  // Starts at the amount where `bande` stops. At exactly 100000 the band rule no longer applies
  // and this one does, with one point for the band and one for the department.
  const auto gros_montant = stockee(SORTIE, 100000, {}, logistique, 0);
  stockee("inventaire", {}, {}, logistique, 50);
  s.commit();

  struct Cas {
    const char* nom;
    double montant;
    std::optional<std::string> departement;
    std::int64_t attendue;
  };
  // For 5000 in Logistique, the band rule and the department rule both score 1 and priority 2
  // beats 0. For 200000 without a department, the high band rule fails on its department, which
  // leaves the general rule.
  const Cas cas[] = {
      {"band only", 5000, std::nullopt, bande},
      {"band and department score 1 each: priority", 5000, logistique, bande},
      {"department rules tie: the lower id", 500, logistique, service},
      {"band and department together score 2", 100000, logistique, gros_montant},
      {"nothing but the general rule", 200000, std::nullopt, generale},
      {"the department is case-sensitive", 200000, std::string("logistique"), generale},
  };
  std::int64_t doc = 500;
  for (const auto& c : cas) {
    // Every case builds the chain of a new document, so the size check cannot count instances left
    // by a previous case.
    auto instances =
        materialiser_etapes(s, SORTIE, ++doc, 1, c.montant, std::nullopt, std::nullopt, c.departement);
    ASSERT_EQ(instances.size(), 1u) << c.nom;
    EXPECT_EQ(instances[0].rule_id, c.attendue) << c.nom;
  }
}

TEST_P(ApprovalRuntime, ChaineFigeeALaSoumission) {
  db::Session s(*base);
  // The steps are stored out of order and without a step 2, so the checks below show that the
  // chain is sorted and keeps the gap.
  auto id_regle = regle(s, SORTIE,
                        {{3, "Magasin", "approval_role", role_magasin, {}},
                         {1, "Superviseur", "superviseur_direct", {}, {}},
                         {4, "Controle", "utilisateur_fixe", {}, fixe.id}});
  auto instances = materialiser_etapes(s, SORTIE, 7, 2, 150000.0);
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(instances[0].ordre, 1);
  EXPECT_EQ(instances[1].ordre, 3);
  EXPECT_EQ(instances[1].approval_role_id, role_magasin);
  EXPECT_EQ(instances[2].utilisateur_fixe_id, fixe.id);
  for (const auto& i : instances) {
    EXPECT_EQ(i.rule_id, id_regle);
    EXPECT_EQ(i.cycle, 2);
    EXPECT_EQ(i.document_id, 7);
    // A positive id shows that the returned objects are the inserted rows, ready to be passed to a
    // decision.
    EXPECT_GT(i.id, 0);
  }
  s.commit();
  // A later change of the rule leaves the chain of a document in circuit alone.
  s.execute("DELETE FROM workflow_approval_rule_steps WHERE rule_id = ?", {id_regle});
  s.execute("UPDATE workflow_approval_rules SET actif = ? WHERE id = ?", {false, id_regle});
  s.commit();
  auto stockees = chaine(s, SORTIE, 7, 2);
  ASSERT_EQ(stockees.size(), 3u);
  EXPECT_EQ(stockees[2].libelle_etape, "Controle");
  EXPECT_EQ(etape_courante(s, SORTIE, 7, 2)->ordre, 1);
  // The chain was built for cycle 2, so cycle 1 of the same document has nothing to decide.
  EXPECT_FALSE(etape_courante(s, SORTIE, 7, 1));
}

TEST_P(ApprovalRuntime, DroitDeDecisionParStrategie) {
  db::Session s(*base);
  auto doc = sortie(s, e_proprio);
  s.commit();
  // These instances stay in memory: the right to decide is worked out from their fields. The
  // document id does refer to a stored row, which is where the creating account can be found.
  auto instance = [&](const std::string& strategie, std::optional<std::int64_t> role = std::nullopt,
                      std::optional<std::int64_t> utilisateur = std::nullopt) {
    WorkflowStepInstance i;
    i.document_type = SORTIE;
    i.document_id = doc;
    i.ordre = 1;
    i.strategie = strategie;
    i.approval_role_id = role;
    i.utilisateur_fixe_id = utilisateur;
    return i;
  };
  const auto sup = instance("superviseur_direct");
  const auto role = instance("approval_role", role_magasin);
  const auto role_absent = instance("approval_role");
  // An id well above the existing one stands for a role that is no longer stored; the expected
  // answer is a refusal, not an exception.
  const auto role_disparu = instance("approval_role", role_magasin + 1000);
  const auto fixe_etape = instance("utilisateur_fixe", std::nullopt, fixe.id);
  const auto fixe_absent = instance("utilisateur_fixe");
  const auto adm = instance("admin_validateur");
  const auto inconnue = instance("comite");

  struct Cas {
    const char* nom;
    // Held by reference, so the instance must outlive the table. The named constants above do; a
    // temporary written inside a case would not.
    const WorkflowStepInstance& etape;
    // The owner is passed by the caller and not read from the document, which lets a case use
    // another owner, or none, with the same stored request.
    std::optional<std::int64_t> proprietaire;
    const CompteConnecte* compte;
    bool attendu;
  };
  // A supervisor step falls to administrators when there is no supervisor to ask, because the
  // owner has none or there is no owner. When a supervisor exists, administrators are refused.
  // Ownership and creation are checked on top of the strategy: the last administrator without a
  // supervisor is refused on their own document, and the creator is refused even where other
  // administrators are accepted.
  const Cas cas[] = {
      {"supervisor of the owner", sup, e_proprio, &superviseur, true},
      {"supervisor's delegate today", sup, e_proprio, &delegue, true},
      {"supervisor's delegation ended yesterday", sup, e_proprio, &ancien_delegue, false},
      {"administrator who is not the supervisor", sup, e_proprio, &admin, false},
      {"someone else", sup, e_proprio, &autre, false},
      {"owner without supervisor: any administrator", sup, e_sans_superviseur, &admin, true},
      {"owner without supervisor: administrator with an employee", sup, e_sans_superviseur, &admin_employe,
       true},
      {"owner without supervisor: never the owner", sup, e_sans_superviseur, &sans_superviseur_admin, false},
      {"owner without supervisor: not a plain account", sup, e_sans_superviseur, &superviseur, false},
      {"no owner: any administrator", sup, std::nullopt, &admin, true},
      {"no owner: not a supervisor", sup, std::nullopt, &superviseur, false},
      {"role holder", role, e_proprio, &titulaire, true},
      {"role holder's delegate", role, e_proprio, &delegue_titulaire, true},
      {"administrator on a role step", role, e_proprio, &admin, false},
      {"role holder who owns the document", role, e_titulaire, &titulaire, false},
      {"step without role", role_absent, e_proprio, &titulaire, false},
      {"role deleted", role_disparu, e_proprio, &titulaire, false},
      {"fixed account", fixe_etape, e_proprio, &fixe, true},
      {"fixed account's delegate", fixe_etape, e_proprio, &delegue_fixe, true},
      {"administrator on a fixed step", fixe_etape, e_proprio, &admin, false},
      {"fixed step without account", fixe_absent, e_proprio, &fixe, false},
      {"administrator step", adm, e_proprio, &admin, true},
      {"administrator step, administrator with an employee", adm, e_proprio, &admin_employe, true},
      {"administrator step, plain account", adm, e_proprio, &superviseur, false},
      {"administrator who owns the document", adm, e_proprio, &proprio_admin, false},
      {"administrator who created the document", adm, e_proprio, &createur, false},
      {"creator on a supervisor step without owner", sup, std::nullopt, &createur, false},
      {"unknown strategy", inconnue, e_proprio, &admin, false},
      {"anonymous", adm, e_proprio, nullptr, false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(utilisateur_peut_decider(s, c.etape, c.compte, c.proprietaire), c.attendu) << c.nom;

  // The owner never decides, whatever the strategy.
  for (const auto* etape : {&sup, &role, &fixe_etape, &adm})
    EXPECT_FALSE(utilisateur_peut_decider(s, *etape, &proprio_admin, e_proprio)) << etape->strategie;
}

TEST_P(ApprovalRuntime, TitulaireEtDelegationsLusAuMomentDeDecider) {
  db::Session s(*base);
  auto doc = sortie(s, e_proprio);
  regle(s, SORTIE, {{1, "Magasin", "approval_role", role_magasin, {}}});
  // This instance is reused through the whole test without being read again, so each change of
  // answer below comes from the role, supervisor or delegation tables.
  auto etape = materialiser_etapes(s, SORTIE, doc, 1, 0.0).at(0);
  s.commit();
  EXPECT_TRUE(utilisateur_peut_decider(s, etape, &titulaire, e_proprio));
  // Has its own employee with no delegation, so the right can come only from holding the role.
  auto nouveau = compte(s, "lecture_seule", employe(s));
  s.execute("UPDATE approval_roles SET user_id = ? WHERE id = ?", {nouveau.id, role_magasin});
  s.commit();
  EXPECT_TRUE(utilisateur_peut_decider(s, etape, &nouveau, e_proprio)) << "new holder at once";
  EXPECT_FALSE(utilisateur_peut_decider(s, etape, &titulaire, e_proprio)) << "old holder no longer";
  // The delegation itself is still valid today, but it comes from an employee who no longer holds
  // the role.
  EXPECT_FALSE(utilisateur_peut_decider(s, etape, &delegue_titulaire, e_proprio))
      << "nor the old holder's delegate";
  // A vacant role blocks the step for everyone tested, administrators included; unlike a missing
  // supervisor, it does not fall back to them.
  s.execute("UPDATE approval_roles SET user_id = NULL WHERE id = ?", {role_magasin});
  s.commit();
  EXPECT_FALSE(utilisateur_peut_decider(s, etape, &nouveau, e_proprio)) << "vacant role";
  EXPECT_FALSE(utilisateur_peut_decider(s, etape, &admin, e_proprio));

  // The supervisor changes while the document waits.
  auto etape_sup = etape;
  // Changed in the copy alone. The stored instance keeps its role strategy, while the checks
  // follow the object they are given.
  etape_sup.strategie = "superviseur_direct";
  // The fixed approver becomes the supervisor because a delegation valid today already exists for
  // that employee, so the delegate's right should follow at once.
  s.execute("UPDATE employees SET superviseur_id = ? WHERE id = ?", {e_fixe, e_proprio});
  s.commit();
  EXPECT_TRUE(utilisateur_peut_decider(s, etape_sup, &fixe, e_proprio));
  EXPECT_FALSE(utilisateur_peut_decider(s, etape_sup, &superviseur, e_proprio));
  EXPECT_TRUE(utilisateur_peut_decider(s, etape_sup, &delegue_fixe, e_proprio));
  // The dates still cover today, so the refusal below comes from the flag alone.
  s.execute("UPDATE leave_delegations SET actif = ? WHERE delegue_id = ?", {false, e_delegue_fixe});
  s.commit();
  EXPECT_FALSE(utilisateur_peut_decider(s, etape_sup, &delegue_fixe, e_proprio)) << "delegation switched off";

  // Called directly for the edge cases. Delegations join employees, so an account without one can
  // have no delegate, and a missing or unknown account gives false instead of failing.
  EXPECT_TRUE(_delegue_actif_pour(s, fixe.id, &fixe)) << "an account acts for itself";
  EXPECT_FALSE(_delegue_actif_pour(s, admin.id, &delegue)) << "account without employee: no delegate";
  EXPECT_FALSE(_delegue_actif_pour(s, std::nullopt, &delegue));
  EXPECT_FALSE(_delegue_actif_pour(s, 987654, &delegue)) << "unknown account";
}

// Submit, decide each step with its right decider, and close the cycle.
TEST_P(ApprovalRuntime, CycleCompletJusquALApprobation) {
  db::Session s(*base);
  auto doc = sortie(s, e_proprio);
  regle(s, SORTIE,
        {{1, "Superviseur", "superviseur_direct", {}, {}},
         {3, "Magasin", "approval_role", role_magasin, {}},
         {4, "Controle", "utilisateur_fixe", {}, fixe.id}});
  materialiser_etapes(s, SORTIE, doc, 1, 0.0);
  s.commit();

  auto courante = etape_courante(s, SORTIE, doc, 1);
  ASSERT_TRUE(courante);
  // The current step is the lowest pending one, found again after each decision; the missing
  // number 2 is passed over.
  EXPECT_EQ(courante->ordre, 1);
  for (const auto* refuse : {&titulaire, &admin, &proprio_admin, &createur, &autre})
    EXPECT_FALSE(utilisateur_peut_decider(s, *courante, refuse, e_proprio));
  ASSERT_TRUE(utilisateur_peut_decider(s, *courante, &delegue, e_proprio));
  // False means that further steps remain, so the document must not be closed yet. The third
  // approval returns true, and that is what allows the close.
  EXPECT_FALSE(approuver_etape(s, *courante, delegue, std::string("Vu")));
  s.commit();
  // Looks for an approval by this account within one cycle: the delegate is found in cycle 1, the
  // role holder has not decided yet, and cycle 2 holds nothing.
  EXPECT_TRUE(meme_decideur_etape_precedente(s, SORTIE, doc, 1, delegue.id));
  EXPECT_FALSE(meme_decideur_etape_precedente(s, SORTIE, doc, 1, titulaire.id));
  EXPECT_FALSE(meme_decideur_etape_precedente(s, SORTIE, doc, 2, delegue.id));

  courante = etape_courante(s, SORTIE, doc, 1);
  ASSERT_TRUE(courante);
  EXPECT_EQ(courante->ordre, 3);
  // The supervisor had the right on step 1, but a right applies to one step and does not carry
  // over to the next.
  EXPECT_FALSE(utilisateur_peut_decider(s, *courante, &superviseur, e_proprio));
  ASSERT_TRUE(utilisateur_peut_decider(s, *courante, &titulaire, e_proprio));
  EXPECT_FALSE(approuver_etape(s, *courante, titulaire));
  s.commit();

  courante = etape_courante(s, SORTIE, doc, 1);
  ASSERT_TRUE(courante);
  EXPECT_EQ(courante->ordre, 4);
  for (const auto* refuse : {&titulaire, &admin, &superviseur, &delegue})
    EXPECT_FALSE(utilisateur_peut_decider(s, *courante, refuse, e_proprio));
  EXPECT_TRUE(utilisateur_peut_decider(s, *courante, &fixe, e_proprio));
  ASSERT_TRUE(utilisateur_peut_decider(s, *courante, &delegue_fixe, e_proprio));
  EXPECT_TRUE(approuver_etape(s, *courante, delegue_fixe));
  // Done before the commit, so that the last decision and the new document status are saved
  // together or not at all.
  clore_cycle_document(s, SORTIE, doc, true);
  s.commit();

  EXPECT_FALSE(etape_courante(s, SORTIE, doc, 1));
  EXPECT_EQ(statut_document(s, doc), "approuve");
  auto etapes = chaine(s, SORTIE, doc, 1);
  // The person who acted is recorded, here the delegate, and not the supervisor they stood in for.
  EXPECT_EQ(etapes[0].decide_par_id, delegue.id);
  EXPECT_EQ(etapes[0].commentaire, "Vu");
  EXPECT_TRUE(etapes[0].decide_le);
  EXPECT_EQ(etapes[1].decide_par_id, titulaire.id);
  EXPECT_FALSE(etapes[1].commentaire);
  EXPECT_EQ(etapes[2].decide_par_id, delegue_fixe.id);
  // The document table has a decision date of its own, filled by the close and separate from the
  // dates on the steps.
  auto decide_le = s.scalaire("SELECT decide_le FROM demandes_sortie_stock WHERE id = ?", {doc});
  EXPECT_FALSE(decide_le->est_nul());
}

// A rejection ends the cycle; the resubmission gets a fresh chain under the
// next cycle, from the rules as they are then; the earlier cycle stays as it was.
TEST_P(ApprovalRuntime, RejetPuisNouvelleSoumission) {
  db::Session s(*base);
  auto doc = sortie(s, e_proprio);
  auto premiere = regle(
      s, SORTIE,
      {{1, "Superviseur", "superviseur_direct", {}, {}}, {2, "Magasin", "approval_role", role_magasin, {}}});
  materialiser_etapes(s, SORTIE, doc, 1, 0.0);
  s.commit();

  // Copied out of the optional so that the same object can go through the refused attempts and
  // then the accepted one.
  auto courante = *etape_courante(s, SORTIE, doc, 1);
  // A plain try block is used because the message is checked too; the added failure catches the
  // case where nothing is thrown.
  try {
    rejeter_etape(s, courante, superviseur, "   ");
    ADD_FAILURE() << "blank comment accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Un commentaire est obligatoire pour rejeter.");
  }
  EXPECT_THROW(rejeter_etape(s, courante, superviseur, ""), std::invalid_argument);
  // The comment is checked before anything is written, so neither the stored step nor the object
  // in memory has moved.
  EXPECT_EQ(etape_courante(s, SORTIE, doc, 1)->statut, "en_attente") << "nothing changed";
  EXPECT_EQ(courante.statut, "en_attente");

  // Spaces are ignored when deciding whether a comment is blank, but they are not removed from
  // what is stored.
  rejeter_etape(s, courante, superviseur, "  Stock deja servi ");
  clore_cycle_document(s, SORTIE, doc, false);
  s.commit();
  EXPECT_EQ(statut_document(s, doc), "rejete");
  auto cycle1 = chaine(s, SORTIE, doc, 1);
  EXPECT_EQ(cycle1[0].statut, "rejete");
  EXPECT_EQ(cycle1[0].commentaire, "  Stock deja servi ") << "kept as typed";
  EXPECT_EQ(cycle1[1].statut, "en_attente") << "later steps stay pending, never current again";

  // The rules change before the resubmission.
  s.execute("UPDATE workflow_approval_rules SET actif = ? WHERE id = ?", {false, premiere});
  auto seconde = regle(s, SORTIE, {{1, "Administrateur", "admin_validateur", {}, {}}});
  // Plays the part of the resubmission: materialiser_etapes takes the cycle as an argument, and
  // the document must be awaiting a decision again before it can be closed a second time.
  s.execute("UPDATE demandes_sortie_stock SET statut = ?, workflow_cycle_actuel = ? WHERE id = ?",
            {"soumis", 2, doc});
  auto cycle2 = materialiser_etapes(s, SORTIE, doc, 2, 0.0);
  s.commit();
  ASSERT_EQ(cycle2.size(), 1u);
  EXPECT_EQ(cycle2[0].rule_id, seconde);
  EXPECT_FALSE(meme_decideur_etape_precedente(s, SORTIE, doc, 2, superviseur.id)) << "cycles apart";

  courante = *etape_courante(s, SORTIE, doc, 2);
  EXPECT_FALSE(utilisateur_peut_decider(s, courante, &createur, e_proprio)) << "creator";
  ASSERT_TRUE(utilisateur_peut_decider(s, courante, &admin, e_proprio));
  // The new rule has one step, so a single approval finishes this cycle although a step of cycle 1
  // is still pending.
  EXPECT_TRUE(approuver_etape(s, courante, admin));
  clore_cycle_document(s, SORTIE, doc, true);
  s.commit();
  EXPECT_EQ(statut_document(s, doc), "approuve");

  // Read again after cycle 2 is closed, to show that closing touched neither step of the first
  // cycle.
  auto cycle1_apres = chaine(s, SORTIE, doc, 1);
  ASSERT_EQ(cycle1_apres.size(), 2u);
  EXPECT_EQ(cycle1_apres[0].statut, "rejete");
  EXPECT_EQ(cycle1_apres[1].statut, "en_attente");
}

TEST_P(ApprovalRuntime, ReouvertureDUneEtapeApprouvee) {
  db::Session s(*base);
  auto doc = sortie(s, e_proprio);
  regle(
      s, SORTIE,
      {{1, "Superviseur", "superviseur_direct", {}, {}}, {2, "Magasin", "approval_role", role_magasin, {}}});
  materialiser_etapes(s, SORTIE, doc, 1, 0.0);
  auto premiere = *etape_courante(s, SORTIE, doc, 1);
  // Step 2 is still pending, so this returns false and the document stays open, which is the
  // situation in which a step is reopened.
  EXPECT_FALSE(approuver_etape(s, premiere, superviseur, std::string("ok")));
  s.commit();
  ASSERT_TRUE(meme_decideur_etape_precedente(s, SORTIE, doc, 1, superviseur.id));

  // Updates both the stored row and the object passed in, and clears the decider, the comment and
  // the date, so that the step can be decided afresh.
  reouvrir_etape(s, premiere);
  s.commit();
  EXPECT_EQ(premiere.statut, "en_attente");
  auto relue = chaine(s, SORTIE, doc, 1)[0];
  EXPECT_EQ(relue.statut, "en_attente");
  EXPECT_FALSE(relue.decide_par_id);
  EXPECT_FALSE(relue.commentaire);
  EXPECT_FALSE(relue.decide_le);
  EXPECT_FALSE(meme_decideur_etape_precedente(s, SORTIE, doc, 1, superviseur.id)) << "reopened: decider gone";
  EXPECT_EQ(etape_courante(s, SORTIE, doc, 1)->ordre, 1);

  // A pending step is left as it is, and so is a rejected one.
  reouvrir_etape(s, relue);
  EXPECT_EQ(chaine(s, SORTIE, doc, 1)[0].statut, "en_attente");
  // Works on the instance read after the reopening, which is pending both in memory and in the
  // database; the decision would be refused otherwise.
  rejeter_etape(s, relue, superviseur, "non");
  s.commit();
  reouvrir_etape(s, relue);
  s.commit();
  auto rejetee = chaine(s, SORTIE, doc, 1)[0];
  EXPECT_EQ(rejetee.statut, "rejete");
  EXPECT_EQ(rejetee.decide_par_id, superviseur.id);
  EXPECT_EQ(rejetee.commentaire, "non");
  EXPECT_EQ(relue.statut, "rejete");
}

// A decision taken on an instance read before someone else decided it is refused.
TEST_P(ApprovalRuntime, DecisionSurUneEtapeDejaDecidee) {
  db::Session s(*base);
  auto doc = sortie(s, e_proprio);
  // With no rule stored, the chain is the single administrator step, so one approval completes it
  // and both administrators are entitled to decide.
  materialiser_etapes(s, SORTIE, doc, 1, 0.0);
  s.commit();
  auto lue_par_a = *etape_courante(s, SORTIE, doc, 1);
  // Copied before the approval, so this object goes on saying that the step is pending. The
  // refusals below must therefore rest on the stored state.
  auto lue_par_b = lue_par_a;
  EXPECT_TRUE(approuver_etape(s, lue_par_a, admin));
  clore_cycle_document(s, SORTIE, doc, true);
  s.commit();

  EXPECT_THROW(approuver_etape(s, lue_par_b, admin_employe), DecisionConcurrente);
  EXPECT_THROW(rejeter_etape(s, lue_par_b, admin_employe, "trop tard"), DecisionConcurrente);
  // The document has its own guard: it has already left the awaiting status, so a second close is
  // refused whichever outcome is asked for.
  EXPECT_THROW(clore_cycle_document(s, SORTIE, doc, false), DecisionConcurrente);
  s.rollback();
  EXPECT_EQ(lue_par_b.statut, "en_attente") << "the stale copy is not changed either";
  auto etape = chaine(s, SORTIE, doc, 1)[0];
  EXPECT_EQ(etape.decide_par_id, admin.id);
  EXPECT_EQ(statut_document(s, doc), "approuve");
  // A key that is not accepted as a document type is a caller's mistake and raises a different
  // exception from a lost race.
  EXPECT_THROW(clore_cycle_document(s, "conge", doc, true), std::invalid_argument);
}

// Every routed document type: its creating account never decides, and the
// move to the final status (or to rejected) goes through its own table.
TEST_P(ApprovalRuntime, ChaqueTypeDeDocument) {
  // Adding or removing a routed type means changing this number, a reminder to check that the loop
  // below can create the new document.
  ASSERT_EQ(TYPES_DOCUMENT_APPROBATION().size(), 14u);
  db::Session s(*base);
  for (const auto& type : TYPES_DOCUMENT_APPROBATION()) {
    const std::string table(type.table), cle(type.cle);
    for (bool approuve : {true, false}) {
      // A new document for each outcome, because a closed one cannot be closed again.
      auto id = document(s, table);
      s.execute("UPDATE \"" + table + "\" SET statut = ? WHERE id = ?",
                {std::string(type.statut_en_attente), id});
      // Some types have no creator column; for those there is no account to refuse, and the check
      // below is left out.
      if (!type.colonne_createur.empty())
        s.execute(
            "UPDATE \"" + table + "\" SET \"" + std::string(type.colonne_createur) + "\" = ? WHERE id = ?",
            {createur.id, id});
      // No rules are stored in this test, so each type gets the administrator step. The owner is
      // passed as empty, which leaves the creator column as the one reason to refuse that account.
      auto etape = materialiser_etapes(s, cle, id, 1, 0.0).at(0);
      if (!type.colonne_createur.empty()) {
        EXPECT_FALSE(utilisateur_peut_decider(s, etape, &createur, std::nullopt)) << cle;
      }
      ASSERT_TRUE(utilisateur_peut_decider(s, etape, &admin, std::nullopt)) << cle;
      if (approuve)
        EXPECT_TRUE(approuver_etape(s, etape, admin)) << cle;
      else
        rejeter_etape(s, etape, admin, "Refus");
      clore_cycle_document(s, cle, id, approuve);
      s.commit();
      auto statut = s.scalaire("SELECT statut FROM \"" + table + "\" WHERE id = ?", {id});
      EXPECT_EQ(statut->en_texte(), approuve ? std::string(type.statut_approuve) : "rejete") << cle;
      // Approval and rejection may each have a date column, and either name can be empty for a
      // type that does not keep that date.
      auto colonne = approuve ? type.colonne_date_approbation : type.colonne_date_rejet;
      if (!colonne.empty()) {
        auto quand =
            s.scalaire("SELECT \"" + std::string(colonne) + "\" FROM \"" + table + "\" WHERE id = ?", {id});
        EXPECT_FALSE(quand->est_nul()) << cle << " " << colonne;
      }
      // Holds after a rejection as well: a document refused once cannot be approved by a late
      // close.
      EXPECT_THROW(clore_cycle_document(s, cle, id, true), DecisionConcurrente) << cle;
      // Ends the transaction of the refused close before the next document is created.
      s.rollback();
    }
  }
  EXPECT_EQ(type_document_approbation("avance_pret")->statut_en_attente, "demande");
  EXPECT_FALSE(type_document_approbation("mission"));
}

// Two approvers press "approve" on the last step at the same moment: one
// decision is recorded, the document is closed once and its effect (here a
// commitment on a budget line) applied once; the other gets DecisionConcurrente.
TEST_P(ApprovalRuntime, DeuxApprobationsSimultaneesDeLaDerniereEtape) {
  // Kept outside the rounds: all of them add to the same budget line, so an effect applied twice
  // in any round shows in the final total.
  std::int64_t ligne;
  {
    db::Session s(*base);
    TimesheetBudgetLine l;
    l.code = "DRL1";
    l.nom = "Fournitures";
    s.insert(l);
    ligne = l.id;
    s.commit();
  }
  // Repeated because a single round may not make the two threads collide at the critical moment.
  for (int tour = 0; tour < 8; ++tour) {
    std::int64_t doc;
    {
      db::Session s(*base);
      // Created in a session that commits and closes before the threads start, so both of them
      // find the document and its pending step.
      doc = sortie(s, e_proprio);
      materialiser_etapes(s, SORTIE, doc, 1, 0.0);
      s.commit();
    }
    std::atomic<int> succes{0}, refus{0};
    // A latch cannot be used again once it reaches zero, so each round makes its own.
    std::latch depart(2);
    auto approbateur = [&](const CompteConnecte& compte) {
      // Each thread opens its own session, hence its own transaction, as two separate requests
      // would.
      db::Session s(*base);
      // Read before the latch, so that both threads hold the step as pending when they are
      // released; otherwise the slower one might simply find nothing left to decide.
      auto etape = etape_courante(s, SORTIE, doc, 1);
      depart.arrive_and_wait();
      try {
        if (etape && approuver_etape(s, *etape, compte)) {
          clore_cycle_document(s, SORTIE, doc, true);
          // Part of the same transaction as the decision and the close. The loser gets the
          // exception before this line, so its rollback has no commitment to undo.
          TimesheetBudgetLine::deplacer_engage(s, ligne, 100.0, Plancher::aucun);
        }
        s.commit();
        // Counted after the commit, so a decision that could not be saved is not taken for a
        // success.
        ++succes;
      } catch (const DecisionConcurrente&) {
        s.rollback();
        ++refus;
      }
    };
    // std::thread copies its arguments unless they are wrapped; the reference stays valid because
    // the fixture outlives both threads.
    std::thread a(approbateur, std::cref(admin));
    std::thread b(approbateur, std::cref(admin_employe));
    // Both joins come before the counters are read and before the round's local variables, which
    // the threads use by reference, go out of scope.
    a.join();
    b.join();
    EXPECT_EQ(succes.load(), 1) << "round " << tour;
    EXPECT_EQ(refus.load(), 1) << "round " << tour;
    db::Session s(*base);
    EXPECT_EQ(statut_document(s, doc), "approuve");
    auto decideur = chaine(s, SORTIE, doc, 1).at(0).decide_par_id;
    // Either administrator may win; the test fixes how many decisions are recorded, not whose.
    EXPECT_TRUE(decideur == admin.id || decideur == admin_employe.id);
  }
  db::Session s(*base);
  // Eight rounds of 100 give 800. One commitment applied twice would give 900, and one lost would
  // give 700.
  EXPECT_DOUBLE_EQ(s.find<TimesheetBudgetLine>(ligne)->montant_engage, 800.0)
      << "100 per document, once each";
}

// Each test runs once per database, and the last argument supplies the readable suffix of its
// name.
INSTANTIATE_TEST_SUITE_P(Bases, ApprovalRuntime, ::testing::Values(Dialecte::sqlite, Dialecte::postgresql),
                         test::nom_dialecte);

}  // namespace
