// The procurement settings page and the evaluation grids on SQLite and PostgreSQL: criteria
// added once with their default weight, the three settings with a number refused as such, grids
// created inactive, copied from the standard grid, activated only at a total of 100 within 0.01.
#include <gtest/gtest.h>

#include <cmath>

#include "core/decimal.h"
#include "employes_test.h"
#include "procurement/achats_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace grilles_evaluation_http_test {

// Fixture run once per database. The reading helpers each open a new session, so an assertion sees
// what the last request stored and not a record kept from before it. The writes go through the
// pages with the `admin` client, so the tests exercise the same form fields and messages as a
// browser.
class GrillesEvaluation : public ServeurParBase<GrillesEvaluation> {
 protected:
  const std::string parametres = "/parametres/achats-referentiels";
  // Empty when no criterion has this label, so callers that dereference the result must have
  // created the criterion first. The tests pass labels built on unique().
  std::optional<CritereEvaluation> critere(const std::string& libelle) {
    db::Session s(serveur->base());
    return s.query<CritereEvaluation>().where("libelle = ?", {libelle}).first();
  }
  Organisation organisation() {
    db::Session s(serveur->base());
    return Organisation::get(s);
  }
  std::optional<GrilleEvaluation> grille(const std::string& nom) {
    db::Session s(serveur->base());
    return s.query<GrilleEvaluation>().where("nom = ?", {nom}).first();
  }
  std::string page_grille(std::int64_t id) { return "/parametres/grilles-evaluation/" + std::to_string(id); }
  // Takes the weight as text so that a test can send one that is no number, and returns the
  // message shown after the post.
  std::string ajouter(std::int64_t grille_id, std::int64_t critere_id, const std::string& poids) {
    return message(*admin, admin->post(page_grille(grille_id) + "/ligne/ajouter",
                                       {{"critere_id", std::to_string(critere_id)}, {"poids", poids}}));
  }
  // Gives the newest entry for the action, whatever record it concerns. Call it right after the
  // request under test, before another one logs the same action.
  std::optional<AuditLog> audit(const std::string& action) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ?", {action}).order_by("id DESC").first();
  }
};

TEST_P(GrillesEvaluation, CriteresEtReglages) {
  admin->get(parametres);
  const std::string libelle = unique("Durabilité");
  // Only "2.5" is kept as typed. A weight of 0, an empty one and a text that is no number each
  // fall back to 1.0 without a refusal.
  struct Cas {
    std::string poids;
    double attendu;
  } cas[] = {{"2.5", 2.5}, {"0", 1.0}, {"", 1.0}, {"abc", 1.0}};
  int n = 0;
  for (const auto& c : cas) {
    // The suffix follows the order of the table: " 1" is the weight 2.5 and " 2" the weight 0. The
    // checks after the loop rely on these two labels.
    const std::string nom = libelle + " " + std::to_string(++n);
    admin->post(parametres, {{"kind", "critere"}, {"libelle", nom}, {"poids_defaut", c.poids}});
    auto lu = critere(nom);
    ASSERT_TRUE(lu) << c.poids;
    EXPECT_DOUBLE_EQ(lu->poids_defaut, c.attendu) << c.poids;
    EXPECT_TRUE(lu->actif);
  }
  auto premier = *critere(libelle + " 1");
  // The second criterion was added right after the first, so its rank is exactly one more.
  EXPECT_EQ(critere(libelle + " 2")->ordre, premier.ordre + 1);
  EXPECT_EQ(message(*admin, admin->post(parametres, {{"kind", "critere"}, {"libelle", libelle + " 1"}})),
            attendu("warning", "Un critère porte déjà ce libellé."));
  // The criterion was created active, so a single toggle leaves it inactive. The post carries no
  // target state, just the id.
  admin->post(parametres, {{"kind", "critere_toggle"}, {"obj_id", std::to_string(premier.id)}});
  EXPECT_FALSE(critere(libelle + " 1")->actif);
  EXPECT_EQ(audit("maj_critere_evaluation")->details, "actif=False");

  // The two numbers: stored, cleared, and a text that is no number refused with its label.
  admin->post(parametres, {{"kind", "seuil_analyse"}, {"seuil_analyse_offre_obligatoire", "1500"}});
  EXPECT_EQ(organisation().seuil_analyse_offre_obligatoire, 1500);
  // The amount is typed "1500" but logged as a float, hence "1500.0".
  EXPECT_EQ(audit("maj_seuil_analyse_offre")->details, "seuil=1500.0");
  // "nan" and "1e19" can be read as floating-point numbers, yet they must get the same refusal as
  // "mille". Each row names its own field, as the message starts with that field's label.
  struct Refus {
    std::string kind, champ, valeur, message;
  } refus[] = {
      {"seuil_analyse", "seuil_analyse_offre_obligatoire", "mille",
       "Seuil d'analyse des offres obligatoire : un nombre est attendu."},
      {"seuil_analyse", "seuil_analyse_offre_obligatoire", "nan",
       "Seuil d'analyse des offres obligatoire : un nombre est attendu."},
      {"tolerance_triangulation", "tolerance_triangulation_paiement_pourcentage", "1e19",
       "Tolérance de triangulation des paiements (%) : un nombre est attendu."},
  };
  for (const auto& r : refus)
    refuse_sans_rien_ecrire(
        {r.valeur, admin.get(), parametres, {{"kind", r.kind}, {r.champ, r.valeur}}, r.message}, parametres);
  // The 1500 stored before the refusals must have survived them.
  EXPECT_EQ(organisation().seuil_analyse_offre_obligatoire, 1500);
  // An empty value is not a refusal: it clears the threshold to null, logged as "None".
  admin->post(parametres, {{"kind", "seuil_analyse"}, {"seuil_analyse_offre_obligatoire", ""}});
  EXPECT_FALSE(organisation().seuil_analyse_offre_obligatoire);
  EXPECT_EQ(audit("maj_seuil_analyse_offre")->details, "seuil=None");
  admin->post(parametres, {{"kind", "tolerance_triangulation"},
                           {"tolerance_triangulation_paiement_pourcentage", "-2.5"}});
  EXPECT_EQ(organisation().tolerance_triangulation_paiement_pourcentage, -2.5) << "no range is checked";
  admin->post(parametres, {{"kind", "desactivation_auto_contrat"},
                           {"desactivation_auto_fournisseur_contrat_expire", "on"}});
  EXPECT_TRUE(organisation().desactivation_auto_fournisseur_contrat_expire);
  // A browser leaves an unticked box out of the form, so a post without the field is how false
  // arrives.
  admin->post(parametres, {{"kind", "desactivation_auto_contrat"}});
  EXPECT_FALSE(organisation().desactivation_auto_fournisseur_contrat_expire)
      << "an unticked box stores false";
  EXPECT_EQ(audit("maj_desactivation_auto_contrat")->details, "actif=False");
  EXPECT_EQ(connecte("employe_timesheet").get(parametres).status, 302) << "administration on settings only";
}

TEST_P(GrillesEvaluation, GrillesActiveesAuTotalDeCent) {
  admin->get("/parametres/grilles-evaluation");
  // A copy of the standard grid totals what the default weights total.
  const std::string copie = unique("Copie standard");
  EXPECT_EQ(
      message(*admin, admin->post("/parametres/grilles-evaluation/dupliquer-standard", {{"nom", copie}})),
      attendu("success", "Grille « " + copie +
                             " » créée à partir de la grille standard — ajustez les poids puis activez-la."));
  auto g = *grille(copie);
  EXPECT_FALSE(g.actif) << "created inactive";
  // Summed from the database and not written as a constant, because criteria added through the
  // settings page count too. Inactive ones are left out, as in the copy.
  double somme_standard = 0;
  {
    db::Session s(serveur->base());
    for (auto& c : s.query<CritereEvaluation>().where("actif = ?", {true}).all())
      somme_standard += c.poids_defaut;
    EXPECT_EQ(s.query<GrilleEvaluationCritere>().where("grille_id = ?", {g.id}).count(),
              s.query<CritereEvaluation>().where("actif = ?", {true}).count());
  }
  admin->get(page_grille(g.id));
  // The refusal shows the total rounded to two decimals, for example 103.456 as 103.46, so the
  // expected text is rounded the same way. This check needs default weights that do not total 100.
  EXPECT_EQ(message(*admin, admin->post(page_grille(g.id) + "/activer")),
            attendu("danger", "Impossible d'activer la grille : la somme des poids est de " +
                                  repr_float(std::round(somme_standard * 100) / 100) + "% (100% attendu)."));

  // A grid of two criteria activated at totals near 100.
  std::vector<std::int64_t> criteres;
  for (int i = 0; i < 2; ++i) {
    const std::string nom = unique("Critère grille");
    admin->post(parametres, {{"kind", "critere"}, {"libelle", nom}});
    criteres.push_back(critere(nom)->id);
  }
  // With 60 as first weight the totals are 99.995 and 100.005, both 0.005 away from 100 and
  // accepted, then 99.98 and 100.02, both 0.02 away and refused.
  struct Cas {
    std::string premier, second;
    bool active;
  } cas[] = {{"60", "39.995", true}, {"60", "40.005", true}, {"60", "39.98", false}, {"60", "40.02", false}};
  for (const auto& c : cas) {
    // Each case needs a grid of its own: a criterion already in a grid cannot be added again, and
    // an activated grid would no longer start inactive.
    const std::string nom = unique("Grille");
    admin->get("/parametres/grilles-evaluation");
    EXPECT_EQ(message(*admin, admin->post("/parametres/grilles-evaluation/creer", {{"nom", nom}})),
              attendu("success", "Grille créée en brouillon — ajoutez ses critères puis activez-la."));
    auto id = grille(nom)->id;
    admin->get(page_grille(id));
    EXPECT_EQ(ajouter(id, criteres[0], c.premier), attendu("success", "Critère ajouté à la grille."));
    ajouter(id, criteres[1], c.second);
    auto texte = message(*admin, admin->post(page_grille(id) + "/activer"));
    // Activation is judged on the stored flag. The message is there to explain a failure.
    EXPECT_EQ(grille(nom)->actif, c.active) << c.second << texte;
  }
  const std::string nom = unique("Grille vide");
  admin->post("/parametres/grilles-evaluation/creer", {{"nom", nom}});
  auto vide = grille(nom)->id;
  admin->get(page_grille(vide));
  EXPECT_EQ(
      message(*admin, admin->post(page_grille(vide) + "/activer")),
      attendu("danger", "Impossible d'activer la grille : la somme des poids est de 0.0% (100% attendu)."));
  // A weight that is no number and a criterion that does not exist share one message with missing
  // fields.
  EXPECT_EQ(ajouter(vide, criteres[0], "x"), attendu("danger", "Critère et poids sont obligatoires."));
  EXPECT_EQ(ajouter(vide, 999999, "10"), attendu("danger", "Critère et poids sont obligatoires."));
  // A weight of 0 is accepted inside a grid, unlike in the settings, where it becomes 1.0. The
  // duplicate warning that follows proves the line was stored.
  ajouter(vide, criteres[0], "0");
  EXPECT_EQ(ajouter(vide, criteres[0], "5"), attendu("warning", "Ce critère fait déjà partie de la grille."));
  EXPECT_EQ(message(*admin, admin->post("/parametres/grilles-evaluation/creer", {{"nom", nom}})),
            attendu("warning", "Une grille porte déjà ce nom."));
  // A name made of a space counts as missing.
  EXPECT_EQ(message(*admin, admin->post("/parametres/grilles-evaluation/creer", {{"nom", " "}})),
            attendu("danger", "Le nom de la grille est obligatoire."));
  EXPECT_EQ(admin->post(page_grille(999999) + "/activer").status, 404);
}

INSTANTIATE_TEST_SUITE_P(Bases, GrillesEvaluation, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace grilles_evaluation_http_test
