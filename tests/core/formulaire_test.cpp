// The form toolkit: text lengths from the record declarations, and what was
// typed in a refused form, given back once to the page of the same subject.
#include "core/formulaire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "application_test.h"
#include "core/db.h"
#include "core/http.h"

using namespace solvenar;

namespace {

#define ESSAI_FICHE(COL)                                  \
  COL(std::int64_t, id, db::pk())                         \
  COL(std::string, nom, db::texte(5).non_nul())           \
  COL(std::optional<std::string>, note, db::texte_long()) \
  COL(int, rang, db::entier())
struct EssaiFiche {
  SOLVENAR_COLONNES(EssaiFiche, ESSAI_FICHE)
};
SOLVENAR_TABLE(EssaiFiche, "essai_fiches", ESSAI_FICHE)

TEST(Formulaire, LongueursDesColonnesDeclarees) {
  struct Cas {
    std::string champ, valeur;
    std::optional<std::string> message;
  };
  const Cas cas[] = {
      {"nom", "abcde", std::nullopt},
      {"nom", "abcdef", "Nom : 5 caractères au plus."},
      {"nom", "\u00E9\u00E9\u00E9\u00E9\u00E9", std::nullopt},  // characters, not bytes
      {"nom", "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", "Nom : 5 caractères au plus."},
      {"note", std::string(10000, 'x'), std::nullopt},
  };
  for (auto& c : cas) {
    auto r = refus_longueur<EssaiFiche>(c.champ, c.valeur, "Nom");
    EXPECT_EQ(r ? std::optional(r->message) : std::nullopt, c.message) << c.valeur;
    if (r) {
      EXPECT_EQ(r->champ, c.champ);
    }
  }
  EXPECT_EQ(longueurs_colonnes(EssaiFiche::table()), nlohmann::json({{"nom", 5}}));
  EXPECT_EQ(longueur_colonne<EssaiFiche>("rang"), std::nullopt);
  EXPECT_THROW(longueur_colonne<EssaiFiche>("inconnue"), std::logic_error) << "a misspelt field is a mistake";
}

TEST(Formulaire, ValeursTapeesPourCeFormulaireEtCetteLigneSeulement) {
  SaisieRefusee saisie{{"employee", 3}, "modifier", "nom", 7, {{"nom", "Awa <b>"}, {"autre", "x"}}};
  const nlohmann::json defauts = {{"nom", "Ancien"}, {"statut", "aucun"}};
  struct Cas {
    std::optional<SaisieRefusee> saisie;
    std::string formulaire;
    std::optional<std::int64_t> cible;
    nlohmann::json attendu;
  };
  const Cas cas[] = {
      {saisie, "modifier", 7, {{"nom", "Awa <b>"}, {"statut", "aucun"}, {"champ_erreur", "nom"}}},
      {saisie, "modifier", 8, {{"nom", "Ancien"}, {"statut", "aucun"}, {"champ_erreur", ""}}},
      {saisie, "ajout", 7, {{"nom", "Ancien"}, {"statut", "aucun"}, {"champ_erreur", ""}}},
      {std::nullopt, "modifier", 7, {{"nom", "Ancien"}, {"statut", "aucun"}, {"champ_erreur", ""}}},
  };
  for (auto& c : cas)
    EXPECT_EQ(valeurs_formulaire(c.saisie, c.formulaire, defauts, c.cible), c.attendu)
        << c.formulaire << " " << c.cible.value_or(0);
}

// A page that refuses every post about a record of kind "mission", and one
// that shows what it takes back for a given subject.
Response r_refuser(Request& rq, std::int64_t id) {
  return refuser_saisie(rq, {"mission", id}, "etape", {"libelle", "Libellé trop long."}, "/");
}
Response r_reprendre(Request& rq, std::string genre, std::int64_t id) {
  auto s = reprendre_saisie(rq, SujetPage{genre, id});
  if (!s) return texte("rien");
  nlohmann::json j = {{"formulaire", s->formulaire}, {"champ", s->champ}, {"valeurs", s->valeurs}};
  return texte(j.dump());
}

// Posts a refused form, then asks for it back on the page `chemin` of the
// same browser, twice.
std::string reprise(const std::string& chemin) {
  test::preparer_application();
  static const bool installees = [] {
    auto m = app().module("routes_essai_saisie");
    m.post("/essai-saisie/<int:id>", EP(r_refuser));
    m.get("/essai-reprise/<genre>/<int:id>", EP(r_reprendre));
    return true;
  }();
  EXPECT_TRUE(installees);
  Request post =
      test::requete_post("/essai-saisie/5", {{"libelle", std::string(5000, 'x')}, {"date", "hier"}});
  Response r = app().traiter(post);
  EXPECT_EQ(r.status, 302);
  Request page = test::requete("GET", chemin);
  test::suivre_cookie(r, page);
  Response p = app().traiter(page);
  Request encore = test::requete("GET", chemin);
  test::suivre_cookie(p, encore);
  EXPECT_EQ(app().traiter(encore).body, "rien") << "given back once";
  return p.body;
}

TEST(SaisieRefusee, RendueUneFoisALaPageDuMemeSujet) {
  EXPECT_EQ(reprise("/essai-reprise/employee/5"), "rien") << "another kind of record with the same id";
  EXPECT_EQ(reprise("/essai-reprise/mission/6"), "rien");
  auto j = nlohmann::json::parse(reprise("/essai-reprise/mission/5"));
  EXPECT_EQ(j["formulaire"], "etape");
  EXPECT_EQ(j["champ"], "libelle");
  EXPECT_EQ(j["valeurs"]["date"], "hier");
  EXPECT_EQ(j["valeurs"]["libelle"], std::string(4000, 'x')) << "a session keeps a bounded amount";
  EXPECT_FALSE(j["valeurs"].contains("csrf_token"));
}

}  // namespace
