// The double-submit guard through the real pipeline, on both databases.
#include "core/idempotence.h"

#include <gtest/gtest.h>

#include "application_test.h"
#include "bases.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/noyau_records.h"

using namespace solvenar;

namespace {
// A page that records one rate row per accepted post, refuses "refus" without
// writing, fails on "panne", and fails after recording on "panne-apres".
Response creer_pret(Request& rq) {
  std::string cle = rq.form.get("cle");
  // Both this refusal and the next throw leave before the insert, so nothing is committed.
  if (cle == "refus") return rq.refuse("danger", "Montant invalide.", "/");
  if (cle == "panne") throw std::runtime_error("panne");
  CompanyConfig c;
  c.cle = cle;
  c.valeur = 1;
  rq.db().insert(c);
  rq.db().commit();
  // The row is already committed here: the caller sees a failure although the data is saved.
  if (cle == "panne-apres") throw std::runtime_error("e-mail impossible");
  return redirect("/");
}

// The same page for one object among several: one row per object posted.
Response envoyer_periode(Request& rq, std::int64_t periode) {
  CompanyConfig c;
  c.cle = rq.form.get("cle") + "-" + std::to_string(periode);
  c.valeur = 1;
  rq.db().insert(c);
  rq.db().commit();
  return redirect("/");
}

// Runs each test on one database dialect. The routes are shared by the suite, while the PostgreSQL
// run swaps the application's main database in SetUp and TearDown puts the SQLite one back.
class DoubleEnvoi : public ::testing::TestWithParam<db::Dialecte> {
 protected:
  static void SetUpTestSuite() {
    test::preparer_application();
    // Google Test can run this set-up again in one process, as with --gtest_repeat; the flag keeps
    // the routes from being added twice.
    static bool fait = false;
    if (fait) return;
    fait = true;
    app().module("routes_loans").post("/essai/pret", action_unique(EP(creer_pret)));
    app().module("routes_loans").post("/essai/periode/<int:periode>", action_unique(EP(envoyer_periode)));
  }
  void SetUp() override {
    // Kept before the early exits, because TearDown also runs after a skip and compares with this
    // address.
    sqlite = db::principale().adresse();
    if (GetParam() == db::Dialecte::sqlite) return;
    auto pg = test::nouvelle_base(db::Dialecte::postgresql);
    if (!pg) GTEST_SKIP() << "PostgreSQL absent";
    {
      // The inner block closes this session before the new database becomes the main one.
      db::Session s(*pg);
      db::creer_tables_manquantes(s, test::tables_de_test());
    }
    // The application's database, for this test.
    db::ouvrir_principale(pg->adresse());
  }
  void TearDown() override {
    // On a SQLite run the address has not changed and nothing is reopened.
    if (db::principale().adresse() != sqlite) db::ouvrir_principale(sqlite);
  }
  std::string sqlite;
  // Counts through a new session, so it sees what the page committed, not what it left pending.
  static long long lignes(const std::string& cle) {
    db::Session s(db::principale());
    return s.query<CompanyConfig>().where("cle = ?", {cle}).count();
  }
  // Sends one post through the whole application. The two tokens are the pair returned by
  // page_chargee: one goes into the session, the other into the form. The Referer matters too: an
  // accepted post redirects to "/", a refused repeat to the "/prets" it names.
  static Response poster(const std::string& cle, const std::string& jeton_session, const std::string& jeton,
                         const std::string& chemin = "/essai/pret") {
    Request rq = test::requete_post(chemin, {{"cle", cle}, {"csrf_token", jeton}});
    rq.session.set("csrf_token", jeton_session);
    rq.headers.emplace_back("Referer", "http://127.0.0.1:5000/prets");
    return app().traiter(rq);
  }
};

// A form token as one page load would give it.
std::pair<std::string, std::string> page_chargee() {
  // The token is drawn first and the session read after it, from the same request, so that the two
  // values match.
  Request rq = test::requete("GET", "/");
  std::string jeton = csrf_token(rq);
  return {rq.session.get_string("csrf_token"), jeton};
}
}  // namespace

TEST_P(DoubleEnvoi, LeMemeFormulaireDeuxFoisNEnregistreQuUneFois) {
  auto [session, jeton] = page_chargee();
  EXPECT_EQ(poster("pret-1", session, jeton).status, 302);
  // Both answers are 302, so the status cannot tell them apart; the Location and the row count do.
  Response r = poster("pret-1", session, jeton);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(*r.header("Location"), "/prets");
  EXPECT_EQ(lignes("pret-1"), 1);
  // Other data from a newly loaded form is accepted at once.
  auto [session2, jeton2] = page_chargee();
  Response r2 = poster("pret-1b", session2, jeton2);
  EXPECT_EQ(lignes("pret-1b"), 1);
}

// The form token changes with the second the form was drawn; the action does not.
TEST(EmpreinteFormulaire, LeJetonDuFormulaireNeComptePas) {
  // Builds forms that differ only in the amount or the token. A new token leaves the fingerprint
  // equal, while 100001 instead of 100000, or "8" instead of "7" as second argument, changes it.
  auto formulaire = [](const std::string& montant, const std::string& jeton) {
    Params p;
    p.items = {{"montant", montant}, {"csrf_token", jeton}};
    return p;
  };
  const auto a = empreinte_formulaire("loan_new /prets/nouveau", "7", formulaire("100000", "x.1765000000.s"));
  EXPECT_EQ(a, empreinte_formulaire("loan_new /prets/nouveau", "7", formulaire("100000", "x.1765000001.t")));
  EXPECT_NE(a, empreinte_formulaire("loan_new /prets/nouveau", "7", formulaire("100001", "x.1765000000.s")));
  EXPECT_NE(a, empreinte_formulaire("loan_new /prets/nouveau", "8", formulaire("100000", "x.1765000000.s")));
}

// The three posts carry identical fields and differ only in the path, so the object's number in
// the path must be part of the action. Period 1 gets one row, and period 2 gets one row from its
// two posts.
TEST_P(DoubleEnvoi, LeMemeFormulairePourUnAutreObjetEstUneAutreAction) {
  auto [session, jeton] = page_chargee();
  const std::string cle = "envoi-" + test::unique("p");
  poster(cle, session, jeton, "/essai/periode/1");
  poster(cle, session, jeton, "/essai/periode/2");
  poster(cle, session, jeton, "/essai/periode/2");
  EXPECT_EQ(lignes(cle + "-1"), 1);
  EXPECT_EQ(lignes(cle + "-2"), 1) << "the second period is its own action, posted twice once";
}

// A post that committed nothing must not block the next one. For "panne" the difference shows in
// the status: running the page again gives 500, where a refused repeat would give 302.
TEST_P(DoubleEnvoi, UnEnvoiQuiNAEnregistreRienPeutEtreRenvoye) {
  auto [session, jeton] = page_chargee();
  for (const char* cle : {"refus", "panne"}) {
    Response r1 = poster(cle, session, jeton);
    Response r2 = poster(cle, session, jeton);
    EXPECT_EQ(r2.status, r1.status) << cle << ": the second attempt runs the page again";
  }
  Response r = poster("panne", session, jeton);
  EXPECT_EQ(r.status, 500);
}

// What counts is the commit, not the answer: the first post ends in 500 but leaves its row, so the
// second is sent back to "/prets" and the count stays at 1.
TEST_P(DoubleEnvoi, UnEnvoiEnregistrePuisEnEchecResteUnique) {
  auto [session, jeton] = page_chargee();
  EXPECT_EQ(poster("panne-apres", session, jeton).status, 500);
  Response r = poster("panne-apres", session, jeton);
  EXPECT_EQ(r.status, 302) << "the resent post is refused, not run again";
  EXPECT_EQ(*r.header("Location"), "/prets");
  EXPECT_EQ(lignes("panne-apres"), 1);
}

TEST_P(DoubleEnvoi, LesClesPerimeesSontOubliees) {
  auto [session, jeton] = page_chargee();
  poster("pret-2", session, jeton);
  {
    db::Session s(db::principale());
    // Ages the stored key by 61 seconds instead of waiting. The commit is needed for the next
    // request, which uses its own session, to see the change.
    s.execute("UPDATE cle_idempotence SET cree_le = ? WHERE endpoint = 'creer_pret'",
              {maintenant_utc() - std::chrono::seconds(61)});
    s.commit();
  }
  poster("pret-2", session, jeton);
  EXPECT_EQ(lignes("pret-2"), 1) << "the page ran again and met its own unique key";
}

// Each DoubleEnvoi test runs once per dialect, with nom_dialecte naming the variants.
INSTANTIATE_TEST_SUITE_P(Bases, DoubleEnvoi,
                         ::testing::Values(db::Dialecte::sqlite, db::Dialecte::postgresql),
                         test::nom_dialecte);
