// Dependent children tracked one by one, end to end on SQLite and PostgreSQL:
// the counters typed by hand until the first child, then recounted and audited
// at every change and every save (a display shows the recount and stores
// nothing), the overrides and their reasons.
#include <gtest/gtest.h>

#include <chrono>

#include "employes_test.h"

using namespace solvenar;
using namespace solvenar::test;
using namespace std::chrono;

namespace {

// Each helper reads or builds one thing, and no state is kept between them. The tests change data
// through the server, then read it back in a fresh database session, so a check sees what was
// really committed.
class EnfantsEmploye : public ServeurParBase<EnfantsEmploye> {
 protected:
  std::string url(std::int64_t id, const std::string& suite) {
    return "/employes/" + std::to_string(id) + suite;
  }
  // Searches by name alone, not by parent, so a test needs names that no other row in its database
  // bears. The callers dereference the result at once: a missing child would break the test there
  // rather than report a failed check.
  std::optional<EmployeeDependentChild> enfant(const std::string& nom) {
    db::Session s(serveur->base());
    return s.query<EmployeeDependentChild>().where("nom_prenom = ?", {nom}).first();
  }
  // Gives the birth date of someone who is exactly that many years old today; a positive day count
  // moves the date later, which makes the person younger.
  static std::string il_y_a(int ans, int jours = 0) {
    auto d = aujourdhui();
    // 29 February becomes the 28th whatever the target year: on 2028-02-29, five years back gives
    // 2023-02-28. Left at 29, the conversion to days would give 1 March 2023, and the child would
    // still be one day short of five.
    Date r{d.year() - years{ans}, d.month(), d.month() == month{2} && d.day() == day{29} ? day{28} : d.day()};
    return date_iso(Date{sys_days{r} + days{jours}});
  }
};

TEST_P(EnfantsEmploye, DesCompteursSaisisAuxCompteursRecalcules) {
  std::string nom = unique("Parent Diallo");
  // Both counters start above what the first child will give, so the recount has to lower each of
  // them.
  auto id = creer(nom, {{"nombre_enfants_a_charge", "3"}, {"enfant_handicape_a_charge", "1"}});
  auto m = employe(id)->matricule;
  admin->get(fiche(id));
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 3) << "no child tracked: the typed counters are the truth";

  // A five-year-old without a status counts as dependent but not as disabled, so the typed 3 and 1
  // are replaced by 1 and 0, not added to.
  auto r = suivre(
      admin->post(url(id, "/enfants-a-charge/ajouter"),
                  {{"nom_prenom", "Binta Diallo"}, {"date_naissance", il_y_a(5)}, {"statut", "aucun"}}));
  EXPECT_TRUE(contient(r, "Enfant ajouté."));
  auto e = employe(id);
  EXPECT_EQ(e->nombre_enfants_a_charge, 1);
  EXPECT_EQ(e->enfant_handicape_a_charge, 0);
  auto a = audits(m, "maj_auto_enfants_a_charge");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].details, "Recalcul automatique : 3 → 1 enfant(s) à charge (dont 1 → 0 handicapé(s)).");
  EXPECT_EQ(audits(m, "ajout_enfant_a_charge").at(0).details, "Binta Diallo");
  EXPECT_NE(r.body.find("readonly"), std::string::npos) << "the counters are derived now";

  // A disabled adult counts in both counters; an unknown status reads as none.
  admin->post(url(id, "/enfants-a-charge/ajouter"),
              {{"nom_prenom", "Ousmane Diallo"}, {"date_naissance", il_y_a(40)}, {"statut", "handicape"}});
  admin->post(url(id, "/enfants-a-charge/ajouter"),
              {{"nom_prenom", "Aïcha Diallo"}, {"date_naissance", il_y_a(20)}, {"statut", "inconnu"}});
  // Binta (5) and Ousmane (40, disabled) make 2, with Ousmane alone in the disabled counter.
  // Aïcha, 20 and stored as "aucun", is left out.
  e = employe(id);
  EXPECT_EQ(e->nombre_enfants_a_charge, 2);
  EXPECT_EQ(e->enfant_handicape_a_charge, 1);
  EXPECT_EQ(enfant("Aïcha Diallo")->statut, "aucun");

  // Studies keep a 20-year-old dependent.
  auto aicha = enfant("Aïcha Diallo");
  admin->post("/employes/enfant-a-charge/" + std::to_string(aicha->id) + "/modifier",
              {{"nom_prenom", "Aïcha Diallo"}, {"date_naissance", il_y_a(20)}, {"statut", "etudes"}});
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 3);
  EXPECT_EQ(audits(m, "modification_enfant_a_charge").size(), 1u);

  // A birthday passes: the next display shows the recount, the next save stores it.
  auto binta = enfant("Binta Diallo");
  // Written straight to the database, so no recount runs. Binta turns 18 today and drops out,
  // while the stored counter stays at 3 until the next save.
  executer("UPDATE employee_dependent_children SET date_naissance = ? WHERE id = ?", {il_y_a(18), binta->id});
  auto page = admin->get(fiche(id));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"nombre_enfants_a_charge\" value=\"2\""), std::string::npos);
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 3) << "a display writes nothing";
  admin->post(fiche(id),
              formulaire(nom, {{"nombre_enfants_a_charge", "2"}, {"enfant_handicape_a_charge", "1"}}));
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 2);
  // The four rows are 3 → 1 (Binta), 1 → 2 (Ousmane), 2 → 3 (Aïcha's studies) and 3 → 2 (this
  // save). Adding Aïcha with no status changed no counter and left no row.
  EXPECT_EQ(audits(m, "maj_auto_enfants_a_charge").size(), 4u);

  // Removing every child leaves the counters as they were, typed by hand again.
  for (auto* n : {"Binta Diallo", "Ousmane Diallo", "Aïcha Diallo"})
    admin->post("/employes/enfant-a-charge/" + std::to_string(enfant(n)->id) + "/supprimer");
  // The order of removal sets the result: without Binta, already 18, the count stays 2; without
  // Ousmane it falls to 1; removing Aïcha leaves no child to count from, so 1 stays.
  e = employe(id);
  EXPECT_EQ(e->nombre_enfants_a_charge, 1) << "Aïcha was the last one counted";
  EXPECT_EQ(audits(m, "suppression_enfant_a_charge").size(), 3u);
  admin->get(fiche(id));
  admin->post(fiche(id), formulaire(nom, {{"nombre_enfants_a_charge", "4"}}));
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 4);
}

// Showing the pages of the form writes nothing, even when a tracked child
// changes what the counters should be.
TEST_P(EnfantsEmploye, UnAffichageNEcritRien) {
  // The typed 3 stays stored because the child below is inserted without going through the server.
  // Stored value and recount (1) then differ, which is what could tempt a display to write.
  auto id = creer(unique("Parent Lecture"), {{"nombre_enfants_a_charge", "3"}});
  {
    db::Session s(serveur->base());
    EmployeeDependentChild c;
    c.employee_id = id;
    c.nom_prenom = "Enfant Suivi";
    c.date_naissance = *lire_date_iso(il_y_a(5));
    c.cree_le = maintenant_utc();
    s.insert(c);
    s.commit();
  }
  for (std::string page : {fiche(id), std::string("/employes/nouveau")}) {
    SCOPED_TRACE(page);
    // Taken before the request and compared over the whole database, so a stray audit row would
    // show up as well as a changed counter.
    auto avant = contenu_base(serveur->base());
    EXPECT_EQ(admin->get(page).status, 200);
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
  }
  // Proves that the recount did run for the display; a page that ignored the child would also have
  // written nothing.
  EXPECT_NE(admin->get(fiche(id)).body.find("name=\"nombre_enfants_a_charge\" value=\"1\""),
            std::string::npos)
      << "shown as the tracked child gives it";
}

TEST_P(EnfantsEmploye, SaisiesRefusees) {
  auto id = creer(unique("Parent Refus"));
  admin->get(fiche(id));
  struct Cas {
    Champs champs;
    const char* message;
  };
  // In turn: a name made of spaces only, a date in day/month/year order instead of ISO, and no
  // date at all.
  const Cas cas[] = {
      {{{"nom_prenom", " "}, {"date_naissance", "2020-01-01"}},
       "Indiquez le nom de l'enfant avant d'enregistrer."},
      {{{"nom_prenom", "X"}, {"date_naissance", "01/01/2020"}}, "Date de naissance invalide."},
      {{{"nom_prenom", "X"}}, "Date de naissance invalide."},
  };
  for (auto& c : cas) {
    auto r = admin->post(url(id, "/enfants-a-charge/ajouter"), c.champs);
    // A refusal redirects to the family section of the employee's page, and the message appears
    // once the redirect is followed.
    EXPECT_EQ(r.location(), fiche(id) + "#section-famille");
    EXPECT_TRUE(contient(suivre(r), c.message)) << c.message;
  }
  // What was typed comes back in the form, the refused field pointed out.
  auto page = suivre(
      admin->post(url(id, "/enfants-a-charge/ajouter"),
                  {{"nom_prenom", "Idrissa Bah"}, {"date_naissance", "2020-02-30"}, {"statut", "etudes"}}));
  // The search is cut down to the add form, from its id to the next closing tag, so that a
  // matching value elsewhere on the page cannot satisfy the checks. The local string hides the
  // helper of the same name until the end of the test.
  auto debut = page.body.find("id=\"ajout-enfant\"");
  ASSERT_NE(debut, std::string::npos);
  std::string formulaire = page.body.substr(debut, page.body.find("</form>", debut) - debut);
  EXPECT_NE(formulaire.find("data-champ-erreur=\"date_naissance\""), std::string::npos);
  EXPECT_NE(formulaire.find("value=\"Idrissa Bah\""), std::string::npos);
  EXPECT_NE(formulaire.find("value=\"2020-02-30\""), std::string::npos);
  EXPECT_NE(formulaire.find("<option value=\"etudes\" selected>"), std::string::npos);
  db::Session s(serveur->base());
  // Counts after all four refused posts: not one of them stored a child.
  EXPECT_EQ(s.query<EmployeeDependentChild>().where("employee_id = ?", {id}).count(), 0);
  EXPECT_EQ(admin->post("/employes/enfant-a-charge/987654/supprimer").status, 404);
  // The date is missing too, yet the answer is 404: the employee is looked up before the fields
  // are judged.
  EXPECT_EQ(admin->post(url(987654, "/enfants-a-charge/ajouter"), {{"nom_prenom", "X"}}).status, 404);
}

TEST_P(EnfantsEmploye, ForcageAvecMotif) {
  auto id = creer(unique("Parent Forçage"));
  auto m = employe(id)->matricule;
  admin->get(fiche(id));
  // At 30 and with no status the child is not dependent by the rule, so forcing it to "oui" has a
  // visible effect on the counter.
  admin->post(url(id, "/enfants-a-charge/ajouter"),
              {{"nom_prenom", "Grand Fils"}, {"date_naissance", il_y_a(30)}});
  auto c = enfant("Grand Fils");
  std::string o = "/employes/enfant-a-charge/" + std::to_string(c->id) + "/override";
  EXPECT_TRUE(
      contient(suivre(admin->post(o, {{"override_a_charge", "peut-etre"}})), "Valeur d'override invalide."));
  auto sans_motif = suivre(admin->post(o, {{"override_a_charge", "oui"}, {"override_motif", " "}}));
  EXPECT_TRUE(
      contient(sans_motif, "Un motif est obligatoire pour forcer manuellement le statut d'un enfant."));
  // That child's form opens again with the choice made, the reason pointed out.
  EXPECT_NE(sans_motif.body.find("<details class=\"edition\" open>"), std::string::npos);
  EXPECT_NE(sans_motif.body.find("data-champ-erreur=\"override_motif\""), std::string::npos);
  EXPECT_NE(sans_motif.body.find("<option value=\"oui\" selected>"), std::string::npos);
  // Neither the unknown value nor the blank reason has touched the stored child.
  EXPECT_FALSE(enfant("Grand Fils")->override_a_charge);

  EXPECT_TRUE(contient(suivre(admin->post(o, {{"override_a_charge", "oui"}, {"override_motif", "Jugement"}})),
                       "Statut de l'enfant mis à jour."));
  c = enfant("Grand Fils");
  EXPECT_EQ(c->override_a_charge, true);
  // A forced status records who set it and when; going back to "auto" clears the author again, as
  // checked below.
  EXPECT_TRUE(c->override_par_id);
  EXPECT_TRUE(c->override_le);
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 1);
  // Back to the rule, with a reason that is kept though not needed.
  admin->post(o, {{"override_a_charge", "auto"}, {"override_motif", "Fin du jugement"}});
  c = enfant("Grand Fils");
  EXPECT_FALSE(c->override_a_charge);
  EXPECT_FALSE(c->override_par_id);
  EXPECT_EQ(c->override_motif, "Fin du jugement");
  EXPECT_EQ(employe(id)->nombre_enfants_a_charge, 0);
  auto a = audits(m, "override_enfant_a_charge");
  // Two rows for four posts: the refused ones leave no audit. Each row gives the resulting status
  // before and after, not the option chosen, so "auto" reads as "non à charge" for this
  // 30-year-old.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].details, "Grand Fils : non à charge -> à charge (Jugement)");
  EXPECT_EQ(a[1].details, "Grand Fils : à charge -> non à charge (Fin du jugement)");
}

// Runs each test once per database; the lambda puts the database's name in the test's name, so a
// failure tells which one it came from.
INSTANTIATE_TEST_SUITE_P(Bases, EnfantsEmploye, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
