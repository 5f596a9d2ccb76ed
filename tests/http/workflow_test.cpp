// The approval rules page end to end, on SQLite and PostgreSQL: vocabularies,
// roles and holders, rules and their numbered steps, toggles with their audit
// rows, a used rule that is switched off rather than deleted, and the guards.
#include <gtest/gtest.h>

#include "approvals/workflow_records.h"
#include "core/audit.h"
#include "employes_test.h"
#include "missions/missions_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Every action of the page is posted to this one address; the kind field selects what is done.
const std::string PAGE = "/parametres/workflow";

// Tests send a form with poster, read its message in the page returned, then check the stored rows
// with lignes and the trace with audits.
class PageWorkflow : public ServeurParBase<PageWorkflow> {
 protected:
  // Accepted and refused forms both redirect back to the page, so the outcome is read from the
  // page fetched afterwards. The kind must be the first field, because it labels a failure, and
  // champs must not be empty.
  Reponse poster(const Champs& champs) {
    admin->get(PAGE);
    auto r = admin->post(PAGE, champs);
    EXPECT_EQ(r.location(), PAGE) << champs.front().second;
    return admin->get(PAGE);
  }
  // Sorted by id, so index 0 is the oldest row. Callers that index the result first assert its
  // size, or rely on a row they have just created.
  template <class T>
  std::vector<T> lignes(const std::string& where, std::vector<db::Param> p) {
    db::Session s(serveur->base());
    return s.query<T>().where(where, p).order_by("id").all();
  }
  // What entite_id holds depends on the action: the document type for a rule creation, the rule id
  // for steps and toggles, the role code for a change of holder.
  std::vector<AuditLog> audits(const std::string& action, const std::string& entite_id) {
    return lignes<AuditLog>("action = ? AND entite_id = ?", {action, entite_id});
  }
  // Suffix that keeps names apart between processes and between the two databases: process 123456
  // gives "3456L" on SQLite and "3456P" on PostgreSQL. It stays the same throughout a test, so it
  // can be called again to rebuild a name.
  std::string fin() { return std::to_string(::getpid() % 10000) + (GetParam() == Base::sqlite ? "L" : "P"); }
};

TEST_P(PageWorkflow, ReglesEtEtapes) {
  auto page = poster({{"kind", "regle"}, {"document_type", "  "}});
  EXPECT_TRUE(contient(page, "Le type de document est obligatoire."));
  std::string type = "doc_" + fin();
  // The space used as a thousands separator makes the amount unreadable as a number, so the form
  // is refused and not read as 1.
  page = poster({{"kind", "regle"}, {"document_type", type}, {"montant_min", "1 000"}});
  EXPECT_TRUE(contient(page, "Montant minimum : un nombre est attendu."));
  // A well-formed id that matches no project is refused, unlike the funder below, whose text is
  // not a number at all and counts as left empty.
  page = poster({{"kind", "regle"}, {"document_type", type}, {"project_id", "99999999"}});
  EXPECT_TRUE(contient(page, "Projet : choix introuvable."));
  EXPECT_TRUE(lignes<WorkflowApprovalRule>("document_type = ?", {type}).empty()) << "nothing stored";

  // An accepted form with awkward values: spaces around the type, an empty label and maximum, a
  // funder that is not a number and a negative priority.
  poster({{"kind", "regle"},
          {"document_type", " " + type + " "},
          {"libelle", ""},
          {"montant_min", "1000000"},
          {"montant_max", ""},
          {"funder_id", "abc"},
          {"ordre_priorite", "-3"}});
  // Searching by the type without spaces also proves that it was trimmed before being stored.
  auto regles = lignes<WorkflowApprovalRule>("document_type = ?", {type});
  ASSERT_EQ(regles.size(), 1u);
  auto r = regles[0];
  EXPECT_EQ(r.montant_min, 1000000.0);
  EXPECT_FALSE(r.montant_max);
  EXPECT_FALSE(r.funder_id) << "not an integer: a wildcard";
  EXPECT_FALSE(r.libelle);
  EXPECT_EQ(r.ordre_priorite, -3);
  EXPECT_TRUE(r.actif);
  EXPECT_EQ(audits("creation_regle_workflow", type).size(), 1u);

  // The test does not create this role, so it must already be in the database of a new server.
  auto expert = lignes<ApprovalRole>("code = ?", {std::string("expert_technique")});
  ASSERT_EQ(expert.size(), 1u);
  std::string rid = std::to_string(r.id);
  // An unknown strategy on a real rule and, next, a real strategy on an unknown rule share one
  // message.
  page = poster({{"kind", "regle_etape"}, {"rule_id", rid}, {"strategie", "chef"}});
  EXPECT_TRUE(contient(page, "Règle ou stratégie d'étape invalide."));
  page = poster({{"kind", "regle_etape"}, {"rule_id", "99999999"}, {"strategie", "approval_role"}});
  EXPECT_TRUE(contient(page, "Règle ou stratégie d'étape invalide."));
  // Three steps that do not send a position: the server numbers them 1, 2 and 3. The role id goes
  // with each, although only the first uses the approval_role strategy.
  for (int i = 0; i < 3; ++i)
    poster({{"kind", "regle_etape"},
            {"rule_id", rid},
            {"strategie", i == 0 ? "approval_role" : "admin_validateur"},
            {"libelle_etape", i == 0 ? "Expert technique" : ""},
            {"approval_role_id", std::to_string(expert[0].id)}});
  auto etapes = lignes<WorkflowApprovalRuleStep>("rule_id = ?", {r.id});
  ASSERT_EQ(etapes.size(), 3u);
  EXPECT_EQ(etapes[0].ordre, 1);
  EXPECT_EQ(etapes[1].ordre, 2);
  EXPECT_EQ(etapes[0].approval_role_id, expert[0].id);
  EXPECT_EQ(etapes[2].approval_role_id, expert[0].id) << "stored whatever the strategy";
  poster({{"kind", "regle_etape_supprimer"}, {"step_id", std::to_string(etapes[0].id)}});
  // Added after step 1 was deleted: the highest position left is 3, so this one gets 4. Numbering
  // by count would give 3 twice.
  poster({{"kind", "regle_etape"}, {"rule_id", rid}, {"strategie", "superviseur_direct"}});
  etapes = lignes<WorkflowApprovalRuleStep>("rule_id = ?", {r.id});
  std::vector<int> ordres;
  for (auto& e : etapes) ordres.push_back(e.ordre);
  EXPECT_EQ(ordres, (std::vector<int>{2, 3, 4})) << "gaps kept, the next after the highest";
  // Three from the loop and one added after the deletion; the two refused steps left no audit row.
  EXPECT_EQ(audits("ajout_etape_regle_workflow", rid).size(), 4u);
  EXPECT_EQ(audits("suppression_etape_regle_workflow", rid).size(), 1u);

  // Two toggles, so the rule ends active again and the audit shows both directions in order.
  poster({{"kind", "regle_toggle"}, {"rule_id", rid}});
  poster({{"kind", "regle_toggle"}, {"rule_id", rid}});
  auto bascules = audits("maj_regle_workflow", rid);
  ASSERT_EQ(bascules.size(), 2u);
  EXPECT_EQ(bascules[0].details, "actif=False");
  EXPECT_EQ(bascules[1].details, "actif=True");

  // A rule that routed a document stays: switched off, never deleted.
  {
    // Writes the step instance straight into the database instead of sending a real document
    // through approval. The rule_id is what marks the rule as used.
    db::Session s(serveur->base());
    WorkflowStepInstance i;
    i.document_type = type;
    i.document_id = 1;
    i.ordre = 1;
    i.strategie = "admin_validateur";
    i.rule_id = r.id;
    s.insert(i);
    // Without the commit the server, which works through its own session, would not see the row
    // and the deletion would go through.
    s.commit();
  }
  page = poster({{"kind", "regle_supprimer"}, {"rule_id", rid}});
  EXPECT_TRUE(contient(page,
                       "Cette règle a déjà servi à des documents : elle ne peut pas être supprimée. "
                       "Désactivez-la pour qu'elle ne serve plus."));
  EXPECT_EQ(lignes<WorkflowApprovalRule>("id = ?", {r.id}).size(), 1u);
  // An unused rule goes with its steps.
  poster({{"kind", "regle"}, {"document_type", type + "b"}});
  // The longer type does not disturb lookups on the first one, since they compare the whole value.
  auto autre = lignes<WorkflowApprovalRule>("document_type = ?", {type + "b"})[0];
  poster(
      {{"kind", "regle_etape"}, {"rule_id", std::to_string(autre.id)}, {"strategie", "superviseur_direct"}});
  poster({{"kind", "regle_supprimer"}, {"rule_id", std::to_string(autre.id)}});
  EXPECT_TRUE(lignes<WorkflowApprovalRule>("id = ?", {autre.id}).empty());
  // The step must disappear too, otherwise it would point to a rule that no longer exists.
  EXPECT_TRUE(lignes<WorkflowApprovalRuleStep>("rule_id = ?", {autre.id}).empty());
  // The audit row outlives the rule, which can still be found by its id.
  EXPECT_EQ(audits("suppression_regle_workflow", std::to_string(autre.id)).size(), 1u);
  page = admin->get(PAGE);
  EXPECT_TRUE(page.body.find("data-regle=\"" + rid + "\"") != std::string::npos);
}

TEST_P(PageWorkflow, VocabulairesEtRoles) {
  std::string region = "Région " + fin();
  poster({{"kind", "region"}, {"nom", region}});
  // The outer spaces are removed before the comparison, so this counts as the same region.
  auto page = poster({{"kind", "region"}, {"nom", " " + region + " "}});
  EXPECT_EQ(page.body.find("message-"), std::string::npos) << "a duplicate region: silently nothing";
  auto regions = lignes<Region>("nom = ?", {region});
  ASSERT_EQ(regions.size(), 1u);
  // One character over the limit of 80.
  page = poster({{"kind", "region"}, {"nom", std::string(81, 'r')}});
  EXPECT_TRUE(contient(page, "Nom : 80 caractères au plus."));
  page = poster({{"kind", "cercle"}, {"nom", "Kati"}, {"region_id", ""}});
  EXPECT_TRUE(contient(page, "Sélectionnez la région à laquelle rattacher ce cercle."));
  EXPECT_TRUE(lignes<Cercle>("nom = ? AND region_id = ?", {std::string("Kati"), regions[0].id}).empty());
  poster({{"kind", "cercle"}, {"nom", "Kati"}, {"region_id", std::to_string(regions[0].id)}});
  // Same form twice: like a region, a repeated cercle is ignored and one row remains.
  poster({{"kind", "cercle"}, {"nom", "Kati"}, {"region_id", std::to_string(regions[0].id)}});
  EXPECT_EQ(lignes<Cercle>("nom = ? AND region_id = ?", {std::string("Kati"), regions[0].id}).size(), 1u);

  std::string code = "AT" + fin();
  // Sent in lower case but looked up below in upper case, so the code is converted when stored.
  // The next post, in upper case, therefore collides with it even with another label.
  poster({{"kind", "activite_type"}, {"code", minuscules(code)}, {"libelle", "Atelier"}});
  page = poster({{"kind", "activite_type"}, {"code", code}, {"libelle", "Autre"}});
  EXPECT_TRUE(contient(page, "Un type d'activité porte déjà ce code."));
  auto types = lignes<ActiviteType>("code = ?", {code});
  ASSERT_EQ(types.size(), 1u);
  std::string nature = "Nature " + fin();
  poster({{"kind", "nature_depense"}, {"libelle", nature}});
  page = poster({{"kind", "nature_depense"}, {"libelle", nature}});
  EXPECT_TRUE(contient(page, "Une nature de dépense porte déjà ce libellé."));

  std::string role = "R" + fin();
  // A real account is needed because the holder is stored by user id.
  std::int64_t titulaire =
      serveur->creer_compte("titulaire-" + fin(), "lecture_seule", "motdepasse-test-2026");
  poster({{"kind", "approval_role"}, {"code", minuscules(role)}, {"libelle", "Rôle"}, {"user_id", ""}});
  page = poster({{"kind", "approval_role"}, {"code", role}, {"libelle", "Rôle"}});
  EXPECT_TRUE(contient(page, "Un rôle d'approbation porte déjà ce code."));
  auto r = lignes<ApprovalRole>("code = ?", {role});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].user_id);
  poster({{"kind", "approval_role_titulaire"},
          {"role_id", std::to_string(r[0].id)},
          {"user_id", std::to_string(titulaire)}});
  EXPECT_EQ(lignes<ApprovalRole>("id = ?", {r[0].id})[0].user_id, titulaire);
  EXPECT_EQ(audits("maj_titulaire_approval_role", role).size(), 1u);
  // An empty user_id is not ignored here: it removes the current holder.
  poster({{"kind", "approval_role_titulaire"}, {"role_id", std::to_string(r[0].id)}, {"user_id", ""}});
  EXPECT_FALSE(lignes<ApprovalRole>("id = ?", {r[0].id})[0].user_id);

  // Pairs the kind to post with the table name expected in the audit row. The lookup needs that
  // name, since ids of different tables can coincide.
  struct Bascule {
    std::string kind, table;
    std::int64_t id;
  };
  // All three objects were created active in this test, so a single toggle must record
  // actif=False.
  for (auto& b : std::vector<Bascule>{{"region_toggle", "regions", regions[0].id},
                                      {"activite_type_toggle", "activite_types", types[0].id},
                                      {"approval_role_toggle", "approval_roles", r[0].id}}) {
    poster({{"kind", b.kind}, {"obj_id", std::to_string(b.id)}});
    // The action is the kind prefixed with "maj_", for example "maj_region_toggle".
    auto a = lignes<AuditLog>("action = ? AND entite = ? AND entite_id = ?",
                              {"maj_" + b.kind, b.table, std::to_string(b.id)});
    ASSERT_EQ(a.size(), 1u) << b.kind;
    EXPECT_EQ(a[0].details, "actif=False") << b.kind;
  }
  EXPECT_FALSE(lignes<Region>("id = ?", {regions[0].id})[0].actif);
  // Poster still checks the redirect, so an unknown id, like the unknown kind after it, must bring
  // the user back to the page and not cause an error.
  poster({{"kind", "region_toggle"}, {"obj_id", "99999999"}});  // names nothing: ignored
  poster({{"kind", "inconnu"}});
}

TEST_P(PageWorkflow, Gardes) {
  Client sv = connecte("super_view");
  EXPECT_EQ(sv.get(PAGE).status, 200) << "super_view reads";
  // Does not use poster, which expects a return to the page, whereas a refused role is sent
  // elsewhere.
  auto r = sv.post(PAGE, {{"kind", "region"}, {"nom", "Jamais " + fin()}});
  EXPECT_NE(r.location(), PAGE);
  EXPECT_TRUE(lignes<Region>("nom = ?", {"Jamais " + fin()}).empty()) << "and never writes";
  Client lecteur = connecte("lecture_seule");
  // This role may not even read the page and is redirected to the home page.
  EXPECT_EQ(lecteur.get(PAGE).location(), "/");
}

INSTANTIATE_TEST_SUITE_P(Bases, PageWorkflow, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

// Starts its own server because the switch is an environment variable given at start-up. The suite
// has its own name since GoogleTest does not allow TEST and TEST_P to share one.
TEST(PageWorkflowPlateforme, AbsenteQuandLaPlateformeEstCoupee) {
  Serveur s({.env = {{"SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE", "0"}}});
  s.creer_compte("admin-wf", "admin_validateur", "motdepasse-wf-2026");
  // Signs in with an administrator account, so the 404 comes from the switch and not from a lack
  // of rights.
  Client c(s);
  c.connecter("admin-wf", "motdepasse-wf-2026");
  EXPECT_EQ(c.get(PAGE).status, 404);
  EXPECT_EQ(c.get("/listes").status, 200) << "the lists are not of the platform";
}

}  // namespace
