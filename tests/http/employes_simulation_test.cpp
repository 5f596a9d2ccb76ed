// The net-pay target page end to end, on SQLite and PostgreSQL: refused targets,
// a target the normal pay already gives, applying a proposal (only the
// contractual gross changes, with its audit row), and a target no gross reaches.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "payroll/paie_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Posts a target net and an action to the simulation page, then checks the answer and the employee
// record. The action simuler only displays a result, while appliquer may write the contractual
// gross and its audit row, then redirects to the employee's page. Refusals answer 200 on the same
// page.
class SimulationNetPage : public ServeurParBase<SimulationNetPage> {
 protected:
  std::string page(std::int64_t id) { return "/employes/" + std::to_string(id) + "/simulation-net"; }
  Reponse poster(std::int64_t id, const std::string& net, const std::string& action) {
    return admin->post(page(id), {{"net_vise", net}, {"action", action}});
  }
};

TEST_P(SimulationNetPage, CiblesRefuseesEtDejaAtteinte) {
  std::string nom = unique("Awa Net");
  auto id = creer(nom, {{"salaire_base_mensuel", "200000"}});
  ASSERT_GT(id, 0);
  EXPECT_EQ(admin->get(page(id)).status, 200);
  EXPECT_EQ(admin->get(page(987654)).status, 404);
  EXPECT_TRUE(admin->get(fiche(id)).body.find("href=\"" + page(id) + "\"") != std::string::npos);

  // The words nan and inf matter because common number parsing accepts them, and infinity would
  // even pass a test for being above zero. All are sent with appliquer, the action that could
  // write.
  for (std::string net : {"0", "-5", "abc", "nan", "inf", ""}) {
    auto r = poster(id, net, "appliquer");
    EXPECT_EQ(r.status, 200) << net;
    EXPECT_TRUE(contient(r, "Indiquez un net mensuel visé strictement positif.")) << net;
  }
  auto r = poster(id, "1000", "simuler");
  EXPECT_TRUE(contient(r, "produit déjà ce net ou davantage"));
  // A space between thousands is accepted: this is the same target, 1000, as above.
  r = poster(id, "1 000", "appliquer");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(contient(r, "Impossible d'appliquer : le salaire normal de " + nom +
                              " (sans brut contractuel) produit déjà un net d'environ "));
  // A contractual gross of zero means that none is set.
  EXPECT_EQ(employe(id)->salaire_brut_contractuel, 0.0);
  EXPECT_TRUE(audits(employe(id)->matricule, "simulation_net_vise_appliquee").empty());
}

TEST_P(SimulationNetPage, AppliquerEcritLeBrutContractuelSeulement) {
  std::string nom = unique("Bakary Net");
  auto id = creer(nom, {{"salaire_base_mensuel", "100000"}, {"eligible_transport", "1"}});
  // A copy of the record, so that the fields can be compared once the gross has been applied.
  auto avant = *employe(id);
  auto r = poster(id, "250000", "simuler");
  EXPECT_TRUE(r.body.find("id=\"brut-propose\"") != std::string::npos);
  EXPECT_EQ(employe(id)->salaire_brut_contractuel, 0.0) << "a simulation writes nothing";

  r = poster(id, "250 000", "appliquer");
  ASSERT_EQ(r.status, 302);
  EXPECT_EQ(r.location(), fiche(id));
  auto apres = *employe(id);
  double brut = apres.salaire_brut_contractuel;
  // The gross must exceed the net it yields, and it is stored as a whole amount.
  EXPECT_GT(brut, 250000);
  EXPECT_EQ(brut, std::round(brut));
  EXPECT_EQ(static_cast<double>(apres.salaire_base_mensuel), static_cast<double>(avant.salaire_base_mensuel));
  EXPECT_EQ(apres.eligible_transport, avant.eligible_transport);
  auto a = audits(apres.matricule, "simulation_net_vise_appliquee");
  ASSERT_EQ(a.size(), 1u);
  std::string virgules = std::to_string(std::llround(brut));
  // Inserts commas from the right so that the remaining positions stay valid: 1234567 becomes
  // 1234,567 at position 4, then 1,234,567 at position 1. The cast to int lets the index go below
  // zero and end the loop.
  for (int i = static_cast<int>(virgules.size()) - 3; i > 0; i -= 3) virgules.insert(i, ",");
  EXPECT_EQ(a[0].details.value_or(""), "net vise 250,000 -> brut contractuel " + virgules);
  auto suite = suivre(r);
  EXPECT_TRUE(contient(suite, "Salaire brut contractuel de " + nom + " mis à jour à "));
}

TEST_P(SimulationNetPage, NetInatteignableNEcritRien) {
  std::string nom = unique("Cira Net");
  auto id = creer(nom, {{"salaire_base_mensuel", "100000"}});
  // Raises the rate of the open-ended top bracket by 2.0, so that extra gross there no longer
  // raises the net and the target stays out of reach.
  executer("UPDATE its_brackets SET taux = taux + 2.0 WHERE seuil_max IS NULL");
  auto simule = poster(id, "5000000", "simuler");
  // Both requests are sent before the rate is restored, and the checks wait until after it, so the
  // changed bracket lasts no longer than needed.
  auto applique = poster(id, "5000000", "appliquer");
  executer("UPDATE its_brackets SET taux = taux - 2.0 WHERE seuil_max IS NULL");
  // Simulating and applying must give the same refusal, with no proposed gross on the page.
  for (auto* r : {&simule, &applique}) {
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(contient(*r, "Net visé inatteignable pour " + nom +
                                 " : aucun brut contractuel ne le produit. Rien n'a été modifié."));
    EXPECT_EQ(r->body.find("id=\"brut-propose\""), std::string::npos);
  }
  EXPECT_EQ(employe(id)->salaire_brut_contractuel, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Bases, SimulationNetPage, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
