// The form toolkit: text lengths from the record declarations, and what was
// typed in a refused form, given back once to the page of the same subject.
#include "core/formulaire.h"
#include "core/formulaire_domaines.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "application_test.h"
#include "core/db.h"
#include "core/http.h"

using namespace solvenar;

namespace {

// One column list is expanded twice, for the members of the record and for the description of its
// table, so the two cannot drift apart. It holds one column of each sort the toolkit treats
// differently: bounded text, free text, integer, encrypted text, encrypted amount and decimal
// amount. A column added here may change the lengths and the order of refusals expected below.
#define ESSAI_FICHE(COL)                                  \
  COL(std::int64_t, id, db::pk())                         \
  COL(std::string, nom, db::texte(5).non_nul())           \
  COL(std::optional<std::string>, note, db::texte_long()) \
  COL(int, rang, db::entier())                            \
  COL(TexteChiffre, iban, db::chiffre(8))                 \
  COL(FloatChiffre, salaire, db::chiffre())               \
  COL(std::optional<Decimal>, prix, db::montant())
struct EssaiFiche {
  SOLVENAR_COLONNES(EssaiFiche, ESSAI_FICHE)
};
SOLVENAR_TABLE(EssaiFiche, "essai_fiches", ESSAI_FICHE)

TEST(Formulaire, LongueursDesColonnesDeclarees) {
  struct Cas {
    std::string champ, valeur;
    std::optional<std::string> message;
  };
  // Five é take ten bytes in UTF-8 and are still accepted for a limit of 5, while six are refused.
  // note declares no length, so 10000 characters pass.
  const Cas cas[] = {
      {"nom", "abcde", std::nullopt},
      {"nom", "abcdef", "Nom : 5 caractères au plus."},
      {"nom", "\u00E9\u00E9\u00E9\u00E9\u00E9", std::nullopt},  // characters, not bytes
      {"nom", "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", "Nom : 5 caractères au plus."},
      {"note", std::string(10000, 'x'), std::nullopt},
  };
  for (auto& c : cas) {
    auto r = refus_longueur<EssaiFiche>(c.champ, c.valeur, "Nom");
    // Turning the refusal into an optional message lets one expectation cover both outcomes:
    // nullopt means accepted.
    EXPECT_EQ(r ? std::optional(r->message) : std::nullopt, c.message) << c.valeur;
    if (r) {
      EXPECT_EQ(r->champ, c.champ);
    }
  }
  // Only text columns with a declared length are listed; note, rang and the amounts are left out.
  EXPECT_EQ(longueurs_colonnes(EssaiFiche::table()), nlohmann::json({{"nom", 5}, {"iban", 8}}))
      << "an encrypted text is bounded before encryption";
  // A known column without a text length gives nullopt, while an unknown name throws, so a typing
  // error in the code cannot pass for a field without limit.
  EXPECT_EQ(longueur_colonne<EssaiFiche>("rang"), std::nullopt);
  EXPECT_THROW(longueur_colonne<EssaiFiche>("inconnue"), std::logic_error) << "a misspelt field is a mistake";
}

// Stands for the function that gives a field its label. The quotes around the name let the test
// see which field the message is about.
std::string libelle_essai(const std::string& champ) {
  return "«" + champ + "»";
}

TEST(Formulaire, ChaqueChampTexteDuFormulaireABorneDeSaColonne) {
  struct Cas {
    std::map<std::string, std::string> champs;
    std::optional<std::string> champ_refuse;
  };
  // In the third row both fields are too long, and nom is the one refused although the map sorts
  // iban first: the answer follows the order of the column list. iban allows 8 characters, so the
  // nine of "123456789" are one too many.
  const Cas cas[] = {
      {{{"nom", "abcde"}, {"iban", "12345678"}, {"note", std::string(9000, 'n')}}, std::nullopt},
      {{{"nom", "  abcde  "}}, std::nullopt},  // blanks around are not typed text
      {{{"nom", "abcdef"}, {"iban", "123456789"}}, "nom"},
      {{{"iban", "123456789"}}, "iban"},
      {{{"autre", std::string(9000, 'x')}}, std::nullopt},  // not a column of the record
  };
  for (auto& c : cas) {
    Formulaire f{c.champs};
    auto r = refus_longueurs<EssaiFiche>(f, libelle_essai);
    EXPECT_EQ(r ? std::optional(r->champ) : std::nullopt, c.champ_refuse);
    if (r) {
      EXPECT_NE(r->message.find("«" + *c.champ_refuse + "»"), std::string::npos) << r->message;
    }
  }
}

TEST(Formulaire, DatesDansLeurDomaine) {
  struct Cas {
    std::string texte;
    bool refusee;
    std::optional<Date> lue;
  };
  using namespace std::chrono;
  // Both ends of the range are accepted, 1900-01-01 and 2100-12-31, and the day before the first
  // is refused. A day that does not exist, such as 30 February, is refused and not moved to March.
  const Cas cas[] = {
      {"", false, std::nullopt},
      {" 2026-02-28 ", false, 2026y / 2 / 28},
      {"1900-01-01", false, 1900y / 1 / 1},
      {"2100-12-31", false, 2100y / 12 / 31},
      {"1899-12-31", true, std::nullopt},
      {"0000-01-01", true, std::nullopt},
      {"9999-12-31", true, std::nullopt},
      {"2026-02-30", true, std::nullopt},
      {"28/02/2026", true, std::nullopt},  // unreadable is refused, never stored as empty
  };
  for (auto& c : cas) {
    // Starts from a real date, so a call that left the variable untouched on empty or refused text
    // would be caught.
    std::optional<Date> lu = 2000y / 1 / 1;
    auto r = refus_date("debut", c.texte, "Début", lu);
    EXPECT_EQ(r.has_value(), c.refusee) << c.texte;
    EXPECT_EQ(lu, c.lue) << c.texte;
    if (r) {
      EXPECT_EQ(r->champ, "debut");
      EXPECT_EQ(r->message, "Début : date invalide (AAAA-MM-JJ, années 1900 à 2100).");
    }
  }
  // The order is checked only when both dates are there, and the same day for both is accepted: 2
  // and 2 March pass, an end on the 1st after a start on the 2nd does not.
  auto d = [](int j) { return std::optional<Date>(2026y / 3 / j); };
  EXPECT_FALSE(refus_ordre_dates("fin", d(2), d(2), "Fin", "Début"));
  EXPECT_FALSE(refus_ordre_dates("fin", d(2), std::nullopt, "Fin", "Début"));
  auto r = refus_ordre_dates("fin", d(2), d(1), "Fin", "Début");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->champ, "fin");
  EXPECT_EQ(r->message, "Fin : la date ne peut pas précéder « Début ».");
}

TEST(Formulaire, MontantsFinisEtDansLaPorteeDeLaColonne) {
  struct Cas {
    std::string champ, texte;
    bool negatif;
    std::optional<double> lu;
    std::string message;  // empty when accepted
  };
  // The limit itself, 1e15, is accepted. 1e308 still fits a double and is too large, while 1e309
  // overflows it and is not read as a number at all. Allowing negatives lifts only the sign rule:
  // -1e308 stays out of range. For rang the limit is that of its int column, so 3000000000 is
  // refused long before 1e15.
  const Cas cas[] = {
      {"salaire", "", false, std::nullopt, ""},
      {"salaire", "150 000,50", false, 150000.5, ""},
      {"salaire", "1e15", false, 1e15, ""},
      {"salaire", "1e308", false, std::nullopt, "Sal : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"salaire", "99999999999999999999", false, std::nullopt,
       "Sal : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"salaire", "1e309", false, std::nullopt, "Sal : nombre invalide."},
      {"salaire", "NaN", false, std::nullopt, "Sal : nombre invalide."},
      {"salaire", "inf", false, std::nullopt, "Sal : nombre invalide."},
      {"salaire", "-500", false, std::nullopt, "Sal : montant positif ou nul attendu."},
      {"salaire", "-500", true, -500.0, ""},
      {"salaire", "-1e308", true, std::nullopt, "Sal : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"prix", "1e17", false, std::nullopt, "Sal : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"rang", "3000000000", false, std::nullopt, "Sal : montant trop grand (au plus 2 147 483 647)."},
  };
  for (auto& c : cas) {
    // A value no row expects: it shows that the call empties the variable on refusal and on empty
    // text.
    std::optional<double> lu = 7.0;
    auto r = refus_montant<EssaiFiche>(c.champ, c.texte, "Sal", lu, c.negatif);
    EXPECT_EQ(r ? r->message : "", c.message) << c.champ << " " << c.texte;
    EXPECT_EQ(lu, c.lu) << c.champ << " " << c.texte;
  }
}

TEST(Formulaire, ComptesEtChoix) {
  struct Cas {
    std::string texte;
    std::optional<long long> lu;
  };
  // Without explicit limits the range is 0 to 1000, both included. Blanks around the digits are
  // dropped, but a plus sign or a decimal point is refused.
  const Cas cas[] = {{"", std::nullopt},   {" 12 ", 12},           {"0", 0},
                     {"1000", 1000},       {"1001", std::nullopt}, {"999999999", std::nullopt},
                     {"-1", std::nullopt}, {"+3", std::nullopt},   {"2.5", std::nullopt}};
  for (auto& c : cas) {
    std::optional<long long> lu;
    auto r = refus_entier("enfants", c.texte, "Enfants", lu);
    EXPECT_EQ(lu, c.lu) << c.texte;
    // Empty text gives no value and no refusal, so whether a field is required has to be checked
    // elsewhere. Any other text gives either a value or a refusal.
    EXPECT_EQ(r.has_value(), !c.lu && !c.texte.empty()) << c.texte;
    if (r) { EXPECT_EQ(r->message, "Enfants : nombre entier entre 0 et 1000 attendu."); }
  }
  std::optional<long long> lu;
  // A negative number is read once the lower limit allows it.
  EXPECT_FALSE(refus_entier("ecart", "-3", "Écart", lu, -5, 5));
  EXPECT_EQ(lu, -3);

  // Quantities that hold a fraction: finite, within their bounds, French commas read.
  struct CasNombre {
    std::string texte;
    std::optional<double> lu;
    bool refuse;
  };
  // "31,5" is read as 31.5 and refused for being half a day over the limit, which shows that the
  // comma is understood before the range is checked.
  const CasNombre nombres[] = {{"", std::nullopt, false}, {"0", 0.0, false},           {" 2,5 ", 2.5, false},
                               {"31", 31.0, false},       {"31,5", std::nullopt, true}, {"-1", std::nullopt, true},
                               {"1e19", std::nullopt, true}, {"nan", std::nullopt, true}, {"inf", std::nullopt, true},
                               {"-inf", std::nullopt, true}, {"trois", std::nullopt, true}};
  for (auto& c : nombres) {
    std::optional<double> lu_reel;
    auto r = refus_nombre("jours", c.texte, "Jours", lu_reel, 0, 31);
    EXPECT_EQ(lu_reel, c.lu) << c.texte;
    EXPECT_EQ(r.has_value(), c.refuse) << c.texte;
    if (r) {
      EXPECT_EQ(r->champ, "jours");
    }
  }
  std::optional<double> lu_reel;
  EXPECT_EQ(refus_nombre("jours", "32", "Jours", lu_reel, 0, 31)->message, "Jours : nombre entre 0 et 31 attendu.");
  // Limits are written the French way in the message: 100.5 appears as 100,5, and a whole limit
  // such as 31 has no decimals.
  EXPECT_EQ(refus_nombre("taux", "101", "Taux", lu_reel, 0, 100.5)->message,
            "Taux : nombre entre 0 et 100,5 attendu.");
  EXPECT_FALSE(refus_nombre_lu("jours", 12.5, "Jours", 0, 31));
  // Comparisons with NaN are false, so a plain test for below 0 or above 31 would let it through.
  EXPECT_TRUE(refus_nombre_lu("jours", std::nan(""), "Jours", 0, 31));

  const std::vector<std::string> offerts = {"cadre", "mensuel"};
  EXPECT_FALSE(refus_choix("statut", "", offerts, "Statut"));
  EXPECT_FALSE(refus_choix("statut", "cadre", offerts, "Statut"));
  EXPECT_FALSE(refus_choix("statut", "ancien", offerts, "Statut", "ancien"))
      << "the stored value stays savable";
  // Neither offered nor equal to the stored value, so the exception made for "ancien" does not
  // apply.
  auto r = refus_choix("statut", "pdg", offerts, "Statut", "ancien");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->champ, "statut");
  EXPECT_EQ(r->message, "Statut : valeur non reconnue.");
}

TEST(Formulaire, ValeursTapeesPourCeFormulaireEtCetteLigneSeulement) {
  // What was typed belongs to employee 3, in the form "modifier" for row 7, with the error on nom.
  SaisieRefusee saisie{{"employee", 3}, "modifier", "nom", 7, {{"nom", "Awa <b>"}, {"autre", "x"}}};
  const nlohmann::json defauts = {{"nom", "Ancien"}, {"statut", "aucun"}};
  struct Cas {
    std::optional<SaisieRefusee> saisie;
    std::string formulaire;
    std::optional<std::int64_t> cible;
    nlohmann::json attendu;
  };
  // Both the form and the row must match, or the defaults come back untouched. In the first row
  // the typed nom replaces the default, statut keeps its own, and "autre" is dropped because the
  // defaults do not name it. champ_erreur is there in each result, empty when nothing was taken
  // back, so a template can read it without a test.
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
  // The typed values are not passed here: refuser_saisie takes them from the request, keeps them
  // under the subject ("mission", id) and redirects.
  return refuser_saisie(rq, {"mission", id}, "etape", {"libelle", "Libellé trop long."}, "/");
}
Response r_reprendre(Request& rq, std::string genre, std::int64_t id) {
  // Nothing is returned for another subject; the page then answers "rien", the word the tests look
  // for.
  auto s = reprendre_saisie(rq, SujetPage{genre, id});
  if (!s) return texte("rien");
  nlohmann::json j = {{"formulaire", s->formulaire}, {"champ", s->champ}, {"valeurs", s->valeurs}};
  return texte(j.dump());
}

// Posts a refused form, then asks for it back on the page `chemin` of the
// same browser, twice.
std::string reprise(const std::string& chemin) {
  test::preparer_application();
  // A static initialiser runs once per process, however often reprise is called. Registering the
  // same endpoint a second time would throw.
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
  // The refused values follow the session cookie, so the page has to be asked for with the cookie
  // of the redirect, as a browser would.
  test::suivre_cookie(r, page);
  Response p = app().traiter(page);
  Request encore = test::requete("GET", chemin);
  // Follows the cookie of the page just shown, not that of the redirect, so this request sees the
  // session as that page left it.
  test::suivre_cookie(p, encore);
  EXPECT_EQ(app().traiter(encore).body, "rien") << "given back once";
  return p.body;
}

// Each call of reprise posts a new refusal in a new session, so one address tried in vain does not
// use up the values for the next.
TEST(SaisieRefusee, RendueUneFoisALaPageDuMemeSujet) {
  EXPECT_EQ(reprise("/essai-reprise/employee/5"), "rien") << "another kind of record with the same id";
  EXPECT_EQ(reprise("/essai-reprise/mission/6"), "rien");
  auto j = nlohmann::json::parse(reprise("/essai-reprise/mission/5"));
  EXPECT_EQ(j["formulaire"], "etape");
  EXPECT_EQ(j["champ"], "libelle");
  EXPECT_EQ(j["valeurs"]["date"], "hier");
  EXPECT_EQ(j["valeurs"]["libelle"], std::string(4000, 'x')) << "a session keeps a bounded amount";
  // The token is sent along with the form but is not something the user typed, so it must not be
  // given back with the values.
  EXPECT_FALSE(j["valeurs"].contains("csrf_token"));
}

}  // namespace
