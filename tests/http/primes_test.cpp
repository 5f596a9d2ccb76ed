// The bonus pages end to end, on SQLite and PostgreSQL: bases and rules saved from their
// forms (refusals writing nothing, an archived version answering 400), then a rule simulated,
// generated on a special payslip, its record opened and corrected.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "payroll/paie_records.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace primes_http_test {

// Fixture of the bonus tests. It adds a direct look at the stored rules, which gives the tests the
// ids that the page addresses are built from.
class PagesPrimes : public ServeurParBase<PagesPrimes> {
 protected:
  // Versions of a rule can share a code, so the status is part of the search and the highest id
  // wins among equals. Returns an empty optional when nothing matches; callers assert on it before
  // using it.
  std::optional<PrimeRule> regle(const std::string& code, const std::string& statut = "actif") {
    db::Session s(serveur->base());
    return s.query<PrimeRule>().where("code = ? AND statut = ?", {code, statut}).order_by("id DESC").first();
  }
};

// Saves a base and a rule through their forms, then archives the rule. Around each refusal the
// content of the whole database is compared before and after, which would also catch a write to an
// unexpected table.
TEST_P(PagesPrimes, BasesEtReglesDepuisLeursFormulaires) {
  // The process number keeps codes apart between runs on a database that persists, and the last
  // letter between the two databases. The first letter differs from the other test's "g", so the
  // two tests cannot clash either.
  const std::string code = "b" + std::to_string(::getpid() % 100000) + (GetParam() == Base::sqlite ? "s" : "p");
  const std::string nouvelle_base = "/parametres/paie/primes/bases/nouvelle";
  // The key champs_systeme is sent twice, once per ticked field, as a browser does for checkboxes
  // that share a name. The code is typed with a space, which matters for the duplicate below.
  auto page = apres_post(*admin, nouvelle_base, nouvelle_base,
                     {{"code", code + " brut"}, {"libelle", "Brut " + code}, {"champs_systeme", "brut_contrat"},
                      {"champs_systeme", "net_a_payer"}});
  EXPECT_NE(page.find("Base « Brut " + code + " » enregistrée."), std::string::npos) << page.substr(0, 2000);
  auto avant = contenu_base(serveur->base());
  // Typed differently from the first code, with an underscore for the space and capitals, yet it
  // must count as the same one: codes are compared in a normalised form.
  page = apres_post(*admin, nouvelle_base, nouvelle_base, {{"code", code + "_BRUT"}, {"libelle", "Doublon"}});
  EXPECT_NE(page.find("Ce code de base est déjà utilisé."), std::string::npos);
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());

  const std::string nouvelle = "/parametres/paie/primes/nouvelle";
  // Each form breaks a single rule: an empty code, a rate that is not a number, and a month of 14
  // where 0 to 12 is accepted.
  struct Cas {
    Champs champs;
    std::string message;
  } const refus[] = {
      {{{"code", ""}, {"libelle", "Sans code"}}, "Code et libellé sont obligatoires."},
      {{{"code", code}, {"libelle", "Taux"}, {"taux", "beaucoup"}}, "Taux : nombre invalide."},
      {{{"code", code}, {"libelle", "Mois"}, {"mois_reference", "14"}}, "Mois de référence : nombre entier entre 0 et 12 attendu."},
  };
  for (const auto& c : refus) {
    // Taken again for each case, so a table reported as changed points to the post of that case.
    avant = contenu_base(serveur->base());
    page = apres_post(*admin, nouvelle, nouvelle, c.champs);
    EXPECT_NE(page.find(c.message), std::string::npos) << c.message;
    EXPECT_TRUE(tables_changees(serveur->base(), avant).empty()) << c.message;
  }
  page = apres_post(*admin, nouvelle, nouvelle,
                {{"code", code}, {"libelle", "Prime " + code}, {"taux", "1"}, {"methode_calcul", "cumul_annuel"},
                 {"imposable", "oui"}});
  EXPECT_NE(page.find("Règle « Prime " + code + " » enregistrée."), std::string::npos);
  // The page gives no id, so the saved rule is looked up by its code.
  auto r = regle(code);
  ASSERT_TRUE(r);
  // The form named no pay item, yet the saved rule must have one. It is checked here because its
  // id is dereferenced below.
  ASSERT_TRUE(r->rubrique_id);
  // The edit form offers the rule's own pay item, so saving it makes no second one.
  const std::string modifier = "/parametres/paie/primes/" + std::to_string(r->id) + "/modifier";
  // Searches the raw body, because the check is about the markup: the option must be present and
  // also selected.
  auto formulaire = admin->get(modifier);
  EXPECT_NE(formulaire.body.find("<option value=\"" + std::to_string(*r->rubrique_id) + "\" selected>"),
            std::string::npos);

  // An archived version: neither its form nor its status switch writes anything.
  executer("UPDATE prime_rules SET statut = 'archivee' WHERE id = ?", {r->id});
  // Taken after the direct update, which would otherwise count as a change. The comparison below
  // then covers the form, the refused save and the refused switch together.
  avant = contenu_base(serveur->base());
  auto archivee = lisible(admin->get(modifier).body);
  EXPECT_NE(archivee.find("Cette version est archivée : elle ne peut plus être modifiée."), std::string::npos);
  // The form page still opens with status 200 content, but without a button to submit it.
  EXPECT_EQ(archivee.find("<button type=\"submit\">"), std::string::npos);
  // Posted directly, since hiding the button does not stop a request: the server has to refuse it
  // by itself.
  EXPECT_EQ(admin->post(modifier, {{"code", code}, {"libelle", "Encore"}}).status, 400);
  EXPECT_EQ(admin->post("/parametres/paie/primes/" + std::to_string(r->id) + "/statut").status, 400);
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());
  EXPECT_EQ(admin->get("/parametres/paie/primes/999999/modifier").status, 404);
  // Archiving closes a version to changes but does not take it off the list.
  auto liste = admin->get("/parametres/paie/primes");
  EXPECT_NE(liste.body.find("Prime " + code), std::string::npos);
}

// Follows one rule from simulation to a generated payslip and the correction of its record. The
// steps build on each other: the record comes from the single successful generation, and the
// period is closed only after the accepted correction.
TEST_P(PagesPrimes, SimulerGenererOuvrirEtCorrigerUnCalcul) {
  // Kept in a variable because the list of records is searched for this name later.
  const std::string nom = unique("Fanta Prime");
  auto emp = creer(nom);
  const std::string code = "g" + std::to_string(::getpid() % 100000) + (GetParam() == Base::sqlite ? "s" : "p");
  const std::string nouvelle = "/parametres/paie/primes/nouvelle";
  // A fixed amount makes the expected result independent of the employee's salary: 100000 for
  // whoever is selected.
  apres_post(*admin, nouvelle, nouvelle,
         {{"code", code}, {"libelle", "Gratification " + code}, {"montant_fixe", "100000"}, {"imposable", "oui"}});
  auto r = regle(code);
  ASSERT_TRUE(r);
  const std::string simulation = "/paie/primes/" + std::to_string(r->id) + "/simulation";
  auto sim = admin->get(simulation + "?annee=2026");
  ASSERT_EQ(sim.status, 200);
  // The simulation ticks the employee in advance, so the form can be sent on to generation as it
  // stands.
  EXPECT_NE(sim.body.find("value=\"" + std::to_string(emp) + "\" checked"), std::string::npos);
  EXPECT_NE(sim.body.find("100 000"), std::string::npos);
  EXPECT_NE(lisible(admin->get(simulation + "?annee=deux").body).find("Année : nombre entier entre 1900 et 2100 attendu."),
            std::string::npos);

  // Each day is taken once in the whole database: a day of its own per server.
  const std::string jour = GetParam() == Base::sqlite ? "2026-12-21" : "2026-12-22";
  const std::string generer = "/paie/primes/" + std::to_string(r->id) + "/generer";
  // The same post as the successful one below except for employee_ids, so the missing selection is
  // the reason for the refusal.
  auto page = apres_post(*admin, simulation, generer, {{"annee", "2026"}, {"date_reference", jour}});
  EXPECT_NE(page.find("Sélectionnez au moins un employé."), std::string::npos);
  admin->get(simulation);
  // Posted without the helper, because the Location header is needed: generation leads to the
  // period it created, not back to the simulation.
  auto reponse = admin->post(generer, {{"annee", "2026"}, {"employee_ids", std::to_string(emp)}, {"date_reference", jour}});
  ASSERT_EQ(reponse.status, 302);
  EXPECT_NE(reponse.location().find("/periodes/"), std::string::npos);
  page = lisible(suivre(reponse).body);
  EXPECT_NE(page.find("Prime générée pour 1 employé(s)."), std::string::npos);
  // Exactly the same request again: the employee now has a payslip on that day, so a second one is
  // refused.
  page = apres_post(*admin, simulation, generer, {{"annee", "2026"}, {"employee_ids", std::to_string(emp)}, {"date_reference", jour}});
  EXPECT_NE(page.find("Un bulletin existe déjà à cette date exacte"), std::string::npos);

  // Declared outside the block so the ids outlive the session, which closes before the next
  // requests.
  std::int64_t calcul_id = 0, period_id = 0;
  {
    db::Session s(serveur->base());
    // The rule belongs to this run and was generated for one employee, so the first record found
    // is the one wanted.
    auto c = s.query<PrimeCalculLigne>().where("rule_id = ?", {r->id}).first();
    ASSERT_TRUE(c);
    calcul_id = c->id;
    period_id = *c->period_id;
  }
  auto calculs = admin->get("/paie/primes/" + std::to_string(r->id) + "/calculs");
  // The name is escaped in the same way as on the page before it is searched for in the raw body.
  EXPECT_NE(calculs.body.find(html(nom)), std::string::npos);
  const std::string detail = "/paie/primes/calcul/" + std::to_string(calcul_id);
  const std::string corriger = detail + "/modifier";
  page = apres_post(*admin, detail, corriger, {{"montant_final", "120000"}, {"justification", ""}});
  EXPECT_NE(page.find("Montant et justification sont obligatoires pour toute modification manuelle."),
            std::string::npos);
  // The same correction with a justification goes through; the amount may contain a space between
  // thousands, and the page shows it the same way.
  page = apres_post(*admin, detail, corriger, {{"montant_final", "120 000"}, {"justification", "Accord DG"}});
  EXPECT_NE(page.find("Montant corrigé."), std::string::npos);
  EXPECT_NE(page.find("120 000"), std::string::npos);
  // Closes the period directly in the database. The next correction has both an amount and a
  // justification, so the closed period is what stops it.
  executer("UPDATE payroll_periods SET statut = 'cloture' WHERE id = ?", {period_id});
  page = apres_post(*admin, detail, corriger, {{"montant_final", "1"}, {"justification", "Trop tard"}});
  EXPECT_NE(page.find("Période clôturée : modification impossible."), std::string::npos);

  // A record whose pay line was deleted still opens.
  executer("UPDATE prime_calcul_lignes SET payroll_line_id = NULL WHERE id = ?", {calcul_id});
  EXPECT_EQ(admin->get(detail).status, 200);
  EXPECT_EQ(admin->get("/paie/primes/calcul/999999").status, 404);

  // Switched off, the rule still simulates but no longer generates.
  admin->get("/parametres/paie/primes");
  // The same address that answered 400 for an archived version redirects for an active one, and
  // switches it off. The steps below depend on that, hence the assertion.
  ASSERT_EQ(admin->post("/parametres/paie/primes/" + std::to_string(r->id) + "/statut").status, 302);
  EXPECT_EQ(admin->get(simulation).status, 200);
  // Uses a day not taken above, so an existing payslip cannot be the reason for the refusal.
  page = apres_post(*admin, simulation, generer, {{"employee_ids", std::to_string(emp)}, {"date_reference", "2026-12-23"}});
  EXPECT_NE(page.find("Cette règle n'est pas active : génération impossible."), std::string::npos);
}

// The parameter also reaches the test bodies through GetParam(), where it chooses the code's
// suffix and the generation day.
INSTANTIATE_TEST_SUITE_P(Bases, PagesPrimes, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace primes_http_test
