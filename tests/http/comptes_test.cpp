// Accounts end to end, on SQLite and PostgreSQL: sign-in and its lock, password
// rules, reset links, the request barriers in their order, the administrators'
// guards, the permission matrix and its cache, and sessions that must end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "accounts/comptes_records.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/http.h"
#include "core/noyau_records.h"
#include "hr/personnel_records.h"
#include "serveur.h"
#include "simultane.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;
using namespace std::chrono;

namespace {

// Seventeen characters, so it also passes the ten-character minimum when a test sends it through
// the user creation form.
const std::string MDP = "motdepasse-sur-10";
// What "admin" and "officer" sign in with on a server started with no initial password in its
// environment, or with an empty one.
const std::string MDP_INITIAL = "Tuskolev8137?Zw";

// Each TEST_P runs once per database, against one server per database that all these tests share.
// What a test writes therefore stays visible to the later ones: they work on accounts of their
// own, put back what they change globally, or start a separate server.
class Comptes : public ::testing::TestWithParam<Base> {
 protected:
  // A static inside the function is built on first use, so it depends on no other global being
  // initialised before it.
  static std::map<Base, std::unique_ptr<Serveur>>& serveurs() {
    static std::map<Base, std::unique_ptr<Serveur>> s;
    return s;
  }
  // Both databases belong to one gtest suite, so this runs once after the last test of either. The
  // servers are destroyed while the program is still running normally, not during the destruction
  // of statics.
  static void TearDownTestSuite() { serveurs().clear(); }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so no server is
    // started and the null pointer is never used.
    if (GetParam() == Base::postgres && !postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
    // operator[] adds an empty pointer the first time a database is seen. The first test on it
    // pays for the start and the following ones find the server running.
    auto& s = serveurs()[GetParam()];
    if (!s) s = std::make_unique<Serveur>(OptionsServeur{.base = GetParam()});
    serveur = s.get();
  }
  // A fresh account name for each test, so tests share one server.
  // Unique across the test processes that run side by side: they share the
  // SMTP stand-in's mailbox, where the address tells the messages apart.
  std::string nom(const std::string& base) {
    // The "n" keeps process id and counter apart: process 12 with count 34 gives "12n34" and
    // process 123 with count 4 gives "123n4", where bare digits would both read "1234".
    static int n = 0;
    return base + std::to_string(::getpid()) + "n" + std::to_string(++n);
  }
  // Creates an account directly in the role asked for, then signs in through the real form, so the
  // returned client holds a real session cookie. The name starts with the first six letters of the
  // role, "prepar" for "preparateur", and is handed back through the pointer when the caller needs
  // it.
  Client connecte(const std::string& role, std::string* username = nullptr, bool doit_changer = false) {
    std::string u = nom(role.substr(0, 6));
    serveur->creer_compte(u, role, MDP, doit_changer);
    Client c(*serveur);
    auto r = c.connecter(u, MDP);
    // A refused sign-in answers 200 with the form again, so the redirect alone tells that it
    // worked.
    EXPECT_EQ(r.status, 302);
    if (username) *username = u;
    return c;
  }
  // For an account that exists already, with whatever password the test has given it since.
  Client connecte_comme(const std::string& username, const std::string& mot_de_passe) {
    Client c(*serveur);
    EXPECT_EQ(c.connecter(username, mot_de_passe).location(), "/");
    return c;
  }
  // Opens a new database session on each call, so it reads what the server has committed by now
  // and not a row loaded earlier. The result is empty when no account has that name.
  std::optional<User> compte(const std::string& username) {
    db::Session s(serveur->base());
    return s.query<User>().where("username = ?", {username}).first();
  }
  // Changes rows behind the application's back, to set up states such as a past lock time that no
  // page can produce. The commit is needed because the server reads through sessions of its own
  // and would not see a pending change.
  void executer(const std::string& sql, const std::vector<db::Param>& p) {
    db::Session s(serveur->base());
    s.execute(sql, p);
    s.commit();
  }
  // Searches the raw HTML, so an expected text must be written as the page escapes it, with
  // "&apos;" for an apostrophe.
  static bool contient(const Reponse& r, const std::string& texte) {
    return r.body.find(texte) != std::string::npos;
  }
  // Borrowed from the map in serveurs(), which owns it; a test must not delete it.
  Serveur* serveur = nullptr;
};

}  // namespace

TEST_P(Comptes, ComptesInitiauxForcesAChangerLeMotDePasse) {
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<User>().where("username IN ('admin', 'officer')").count(), 2);
  // Counts the whole table, so it holds only while no earlier test on this shared server has added
  // a level.
  EXPECT_EQ(s.query<RoleModulePermission>().count(), 33);
  auto admin = s.query<User>().where("username = 'admin'").first();
  EXPECT_TRUE(admin->doit_changer_mdp);
  EXPECT_EQ(admin->role, "admin_validateur");
  EXPECT_EQ(admin->password_hash.find(MDP_INITIAL), std::string::npos) << "never stored in clear";

  Client c(*serveur);
  // The sign-in itself succeeds and leads to "/" as usual. It is the next request that is
  // diverted, so the obligation follows the session to each page and is not a step of the sign-in
  // form.
  ASSERT_EQ(c.connecter("officer", MDP_INITIAL).location(), "/");
  auto r = c.get("/");
  EXPECT_EQ(r.location(), "/changer-mdp") << "made to change the password first";
  auto page = c.suivre(r);
  EXPECT_TRUE(contient(page, "Vous devez changer votre mot de passe avant de continuer."));
  // The account pages stay open meanwhile.
  EXPECT_EQ(c.get("/healthz").status, 200);
  EXPECT_EQ(c.get("/langue/fr").status, 302);
}

// The account form's texts within their columns: refused naming the field, nothing stored.
TEST_P(Comptes, FormulaireUtilisateurDansLesLongueursDesColonnes) {
  Client admin = connecte("admin_validateur");
  const std::string u = nom("long");
  // Each value is one character too long: 81 for a limit of 80, 151 for 150, and 146 letters plus
  // the five of "@a.ml" make 151.
  struct Cas {
    std::string champ, valeur, message;
  } const cas[] = {
      {"username", std::string(81, 'u'), "Identifiant : 80 caractères au plus."},
      {"nom_complet", std::string(151, 'n'), "Nom complet : 150 caractères au plus."},
      {"email", std::string(146, 'e') + "@a.ml", "Adresse e-mail : 150 caractères au plus."},
  };
  for (const auto& c : cas) {
    // The form is valid apart from the one field replaced below, so the message can only come from
    // that field.
    std::vector<std::pair<std::string, std::string>> champs = {
        {"username", u}, {"nom_complet", "Nom " + u}, {"role", "preparateur"}, {"password", MDP}, {"email", ""}};
    for (auto& [k, v] : champs)
      if (k == c.champ) v = c.valeur;
    admin.get("/utilisateurs/nouveau");
    EXPECT_TRUE(contient(admin.suivre(admin.post("/utilisateurs/nouveau", champs)), c.message)) << c.champ;
  }
  // The last two cases posted this very name with a bad full name or address, so a row here would
  // mean that a refused form was stored all the same.
  EXPECT_FALSE(compte(u));
  const auto id = serveur->creer_compte(u, "preparateur", MDP);
  const std::string modifier = "/utilisateurs/" + std::to_string(id) + "/modifier";
  admin.get(modifier);
  // The edit form goes through its own handler, which has to apply the same limit as the creation
  // form.
  auto r = admin.suivre(admin.post(modifier, {{"username", u}, {"nom_complet", std::string(151, 'n')}}));
  EXPECT_TRUE(contient(r, "Nom complet : 150 caractères au plus."));
  EXPECT_NE(compte(u)->nom_complet, std::string(151, 'n'));
}

TEST_P(Comptes, VerrouillageApresCinqEchecs) {
  std::string u = nom("lock");
  serveur->creer_compte(u, "preparateur", MDP);
  Client c(*serveur);
  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(contient(c.suivre(c.connecter(u, "mauvais")), "Identifiant ou mot de passe incorrect."));
  // One short of the lock. The successful sign-in that follows must bring the counter back to
  // zero, or the five failures further down would lock too early.
  EXPECT_EQ(compte(u)->tentatives_echouees, 4);
  EXPECT_EQ(c.connecter(u, MDP).location(), "/") << "four failures then the right password";
  EXPECT_EQ(compte(u)->tentatives_echouees, 0);

  // Another browser for the same account: the count is kept on the account's row, not in the
  // session. It starts again from zero after the success above, so all five failures are needed.
  Client d(*serveur);
  for (int i = 1; i <= 5; ++i) d.connecter(u, "mauvais");
  auto apres = compte(u);
  ASSERT_TRUE(apres->verrouille_jusqu_a);
  // The lock is looked at before the password counts for anything, so the right one gets the form
  // back with the waiting time.
  auto r = d.connecter(u, MDP);
  EXPECT_EQ(r.status, 200) << "the right password during the lock";
  EXPECT_TRUE(contient(r, "Réessayez dans environ 15 minute(s).")) << r.body.substr(0, 3000);
  // Half a minute left is announced as one minute: the remaining time is rounded up, so the page
  // does not say zero while the lock holds.
  executer("UPDATE users SET verrouille_jusqu_a = ? WHERE username = ?", {maintenant_utc() + seconds(30), u});
  EXPECT_TRUE(contient(d.connecter(u, MDP), "Réessayez dans environ 1 minute(s)."));
  // Once the lock has ended, one more failure locks again at once.
  executer("UPDATE users SET verrouille_jusqu_a = ? WHERE username = ?", {maintenant_utc() - seconds(1), u});
  // The counter was not reset when the lock ran out. It still stands at five, so this failure is
  // the sixth and passes the threshold alone.
  d.connecter(u, "mauvais");
  // The new lock lasts 15 minutes; asking for more than 14 leaves a minute for the time spent
  // between the sign-in and this check.
  EXPECT_GT(*compte(u)->verrouille_jusqu_a, maintenant_utc() + minutes(14));

  db::Session s(serveur->base());
  // The account has several failure rows by now; the highest id is the latest.
  auto dernier = s.query<AuditLog>()
                     .where("action = 'connexion_echouee' AND entite_id = ?", {std::to_string(apres->id)})
                     .order_by("id DESC")
                     .first();
  // Five failures, then two tries with the right password during the lock, then one failure make
  // "6": tries made while locked do not move the counter.
  EXPECT_EQ(dernier->details, "Tentative 6 sur le compte " + u + " — compte verrouillé 15 minutes");
}

// Five failures lock a name whether an account holds it or not: the answers are the same.
TEST_P(Comptes, UnNomInconnuVerrouilleCommeUnCompte) {
  const std::string connu = nom("connu"), inconnu = nom("inconnu");
  serveur->creer_compte(connu, "preparateur", MDP);
  // Takes the text of the page's status element, or an empty string when there is none. Two pages
  // without a message would compare equal, which is why the lock message is also checked by its
  // wording below.
  auto message = [](const Reponse& r) {
    std::smatch m;
    std::regex_search(r.body, m, std::regex("role=\"status\">([^<]*)<"));
    return m.size() > 1 ? m[1].str() : std::string();
  };
  Client c(*serveur);
  // Compared at each round, the fifth included, because a difference on any one of them would tell
  // which names have an account.
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(message(c.connecter(connu, "mauvais")), message(c.connecter(inconnu, "mauvais"))) << i;
  // The known name now gets its right password and must still be answered like the name that does
  // not exist.
  auto a = c.connecter(connu, MDP), b = c.connecter(inconnu, MDP);
  EXPECT_TRUE(contient(a, "Compte temporairement verrouillé suite à plusieurs échecs de connexion."));
  EXPECT_EQ(message(a), message(b));
  EXPECT_EQ(a.status, b.status);
}

TEST_P(Comptes, EchecsSansCompteOuCompteInactif) {
  Client c(*serveur);
  // An empty name is still audited, under the placeholder "(vide)" in place of an account id.
  c.connecter("", "x");
  db::Session s(serveur->base());
  auto vide = s.query<AuditLog>().where("action = 'connexion_echouee' AND entite_id = '(vide)'").first();
  ASSERT_TRUE(vide);
  EXPECT_EQ(vide->details, "Identifiant inconnu");
  std::string u = nom("inactif");
  serveur->creer_compte(u, "preparateur", MDP);
  executer("UPDATE users SET actif = ? WHERE username = ?", {false, u});
  // The password is right and the account exists, yet the answer is the one for a wrong password,
  // and the try counts as a failure. The page thus does not reveal that the account was
  // deactivated.
  EXPECT_TRUE(contient(c.connecter(u, MDP), "Identifiant ou mot de passe incorrect."));
  EXPECT_EQ(compte(u)->tentatives_echouees, 1);
}

TEST_P(Comptes, DeuxEchecsSimultanesComptentTousLesDeux) {
  std::string u = nom("para");
  serveur->creer_compte(u, "preparateur", MDP);
  // Each thread has its own client, so the four requests share nothing but the account's row. If
  // the server read the counter and wrote it back without protecting the update, two of them could
  // store the same value and the total would fall short. Four stays under the five that lock, so
  // no try is turned away uncounted.
  test::simultanement(4, [&](int) {
    Client c(*serveur);
    c.connecter(u, "mauvais");
  });
  EXPECT_EQ(compte(u)->tentatives_echouees, 4);
}

TEST_P(Comptes, ReglesDuNouveauMotDePasse) {
  std::string u;
  Client c = connecte("preparateur", &u);
  c.get("/changer-mdp");
  struct Cas {
    std::string actuel, nouveau, confirmation;
    const char* message;
  };
  // Each case breaks one rule and keeps the others: a wrong current password with a valid new one,
  // nine characters with a matching confirmation, then ten characters with another confirmation.
  // The last is twenty bytes in UTF-8.
  const Cas cas[] = {
      {"faux", "0123456789", "0123456789", "Mot de passe actuel incorrect."},
      {MDP, "012345678", "012345678", "Le nouveau mot de passe doit contenir au moins 10 caractères."},
      {MDP, "éééééééééé", "autre chose", "La confirmation ne correspond pas."}};
  for (auto& k : cas) {
    // A refusal shows the form again in the same answer, so the message is read without following
    // a redirect.
    auto r = c.post("/changer-mdp",
                    {{"actuel", k.actuel}, {"nouveau", k.nouveau}, {"confirmation", k.confirmation}});
    EXPECT_TRUE(contient(r, k.message)) << k.message;
  }
  // Exactly ten characters, accents counted as one, and the old one again: accepted.
  auto ok =
      c.post("/changer-mdp", {{"actuel", MDP}, {"nouveau", "éééééééééé"}, {"confirmation", "éééééééééé"}});
  EXPECT_EQ(ok.location(), "/");
  c.get("/changer-mdp");
  EXPECT_EQ(c.post("/changer-mdp",
                   {{"actuel", "éééééééééé"}, {"nouveau", "éééééééééé"}, {"confirmation", "éééééééééé"}})
                .location(),
            "/");
}

TEST_P(Comptes, UnChangementDeMotDePasseTermineLesAutresSessions) {
  std::string u = nom("sess");
  serveur->creer_compte(u, "preparateur", MDP);
  // Two clients with separate cookies stand for two browsers signed in to one account.
  Client a(*serveur), b(*serveur);
  a.connecter(u, MDP);
  b.connecter(u, MDP);
  EXPECT_EQ(b.get("/").status, 200);
  a.get("/changer-mdp");
  a.post("/changer-mdp",
         {{"actuel", MDP}, {"nouveau", "nouveau-mdp-10"}, {"confirmation", "nouveau-mdp-10"}});
  EXPECT_EQ(a.get("/").status, 200) << "the session that changed it goes on";
  // rfind with position 0 tests a prefix: the redirect to the sign-in page may carry a "next"
  // parameter after "/login".
  EXPECT_EQ(b.get("/").location().rfind("/login", 0), 0u) << "the other one ended";
}

TEST_P(Comptes, LaDeconnexionTermineCetteSessionSurLeServeur) {
  std::string u = nom("sortie");
  serveur->creer_compte(u, "preparateur", MDP);
  Client a(*serveur), b(*serveur);
  a.connecter(u, MDP);
  b.connecter(u, MDP);
  ASSERT_EQ(a.get("/").status, 200);
  auto garde = a.cookies;  // what someone copied from the browser before the sign-out
  a.get("/logout");
  Client copie(*serveur);
  copie.cookies = garde;
  // Erasing the cookie in the browser that signs out would leave this copy working, so the session
  // has to be ended on the server's side.
  EXPECT_EQ(copie.get("/").location().rfind("/login", 0), 0u) << "a cookie from before the sign-out";
  // Ending one session must not end them all, unlike a password change, which closes the account's
  // other sessions.
  EXPECT_EQ(b.get("/").status, 200) << "the account's other session goes on";
  EXPECT_EQ(connecte_comme(u, MDP).get("/").status, 200) << "and the account signs in again";
}

TEST_P(Comptes, UnIdentifiantReutiliseNeConnectePersonne) {
  std::string u;
  Client ancien = connecte("preparateur", &u);
  auto id = compte(u)->id;
  // The sign-in left audit rows that carry this user id. They go first, so that no row refers to
  // the account when it is deleted.
  executer("DELETE FROM audit_log WHERE user_id = ?", {id});
  executer("DELETE FROM users WHERE id = ?", {id});
  std::string autre = nom("reuse");
  serveur->creer_compte(autre, "admin_validateur", MDP);
  // The new account takes over the id that the old session was opened for. A session matched by id
  // alone would now make the former preparateur an administrator.
  executer("UPDATE users SET id = ? WHERE username = ?", {id, autre});
  EXPECT_EQ(ancien.get("/").location().rfind("/login", 0), 0u);
}

TEST_P(Comptes, LienDeReinitialisation) {
  std::string u = nom("reset");
  auto id = serveur->creer_compte(u, "preparateur", MDP);
  // The account is created without an address; this one is unique, so the mailbox lookup below
  // finds this test's message and no other.
  executer("UPDATE users SET email = ? WHERE id = ?", {u + "@exemple.ml", id});
  {
    db::Session s(serveur->base());
    Organisation::get(s);  // makes the settings row exist
  }
  // The link goes out by e-mail, to the SMTP stand-in on this machine.
  if (std::getenv("SOLVENAR_TEST_SMTP_PORT_CLAIR") == nullptr)
    GTEST_SKIP() << "stand-ins absents (scripts/stand-ins.sh)";
  Client c(*serveur);
  serveur->smtp_vers_stand_in();
  c.get("/mot-de-passe-oublie");
  // The request names the account by its e-mail address and claims another Host. A link built from
  // that header would send the account's owner, token included, to a site chosen by whoever made
  // the request.
  auto r = c.post("/mot-de-passe-oublie", {{"identifiant", u + "@exemple.ml"}}, {{"Host", "evil.example"}});
  EXPECT_EQ(r.location(), "/login");
  std::smatch m;
  auto recu = test::message_smtp(u + "@exemple.ml");
  ASSERT_TRUE(recu) << serveur->journal();
  EXPECT_EQ((*recu)["sujet"], "Réinitialisation de votre mot de passe Solvenar");
  std::string corps = (*recu)["parties"][0]["texte"];
  // The token is 43 characters of the URL-safe base64 alphabet, the length that 32 bytes take
  // without padding. The group captures it for the requests below.
  ASSERT_TRUE(std::regex_search(corps, m, std::regex("/reinitialiser-mdp/([A-Za-z0-9_-]{43})"))) << corps;
  EXPECT_NE(corps.find("http://127.0.0.1:" + std::to_string(serveur->port()) + "/reinitialiser-mdp/"),
            std::string::npos)
      << "the server's own address, never the request's Host: " << corps;
  EXPECT_EQ(serveur->journal().find(m[1].str()), std::string::npos) << "the link never goes to the log";
  std::string lien = "/reinitialiser-mdp/" + m[1].str();
  // Opening the link does not use it up, and neither does the refused password that follows. Only
  // the accepted change does, so a reader who mistypes can try again.
  EXPECT_EQ(c.get(lien).status, 200);
  auto court = c.post(lien, {{"nouveau", "court"}, {"confirmation", "court"}});
  EXPECT_TRUE(contient(court, "Le nouveau mot de passe doit contenir au moins 10 caractères."));
  EXPECT_EQ(c.post(lien, {{"nouveau", "reinitialise-1"}, {"confirmation", "reinitialise-1"}}).location(),
            "/login");
  EXPECT_EQ(c.get(lien).location(), "/mot-de-passe-oublie") << "used once";
  EXPECT_EQ(c.connecter(u, "reinitialise-1").location(), "/");

  // A fourth request within 15 minutes sends nothing, with the same answer.
  for (int i = 0; i < 4; ++i) {
    // A new client each time, so the limit cannot rest on the browser's session. It has to be
    // counted for the account.
    Client x(*serveur);
    x.get("/mot-de-passe-oublie");
    // The answer stays the same once the limit is reached, so the page does not show that nothing
    // was sent.
    EXPECT_EQ(x.post("/mot-de-passe-oublie", {{"identifiant", u}}).location(), "/login");
  }
  db::Session s(serveur->base());
  // Five requests were made for this account, one by address and four by name, yet three rows are
  // found.
  EXPECT_EQ(s.query<PasswordResetToken>().where("user_id = ?", {id}).count(), 3)
      << "the first was made minutes ago";
}

// Links are made here with known token texts: only their digest is stored.
TEST_P(Comptes, LiensExpiresUtilisesOuRendusCaducs) {
  std::string u = nom("liens");
  auto id = serveur->creer_compte(u, "preparateur", MDP);
  // Stores a link as the server would, then returns the address a reader would open. The table
  // receives only the SHA-256 digest in hexadecimal, so the server can find the row only by
  // hashing the text in the address. Choosing the text here gives control over the expiry without
  // sending a message.
  auto lien = [&](const std::string& texte, Horodatage expire) {
    db::Session s(serveur->base());
    PasswordResetToken t;
    t.user_id = id;
    t.token = crypto::hex(crypto::sha256(texte));
    t.cree_le = maintenant_utc();
    t.expire_le = expire;
    s.insert(t);
    s.commit();
    return "/reinitialiser-mdp/" + texte;
  };
  const auto dans_une_heure = maintenant_utc() + minutes(60);
  // One second in the past is enough to be expired, with no waiting in the test.
  std::string expire = lien(nom("expire"), maintenant_utc() - seconds(1));
  std::string premier = lien(nom("premier"), dans_une_heure);
  std::string second = lien(nom("second"), dans_une_heure);
  Client c(*serveur);
  auto r = c.get(expire);
  EXPECT_EQ(r.location(), "/mot-de-passe-oublie") << "opened after 60 minutes";
  EXPECT_TRUE(contient(c.suivre(r), "Ce lien de réinitialisation est invalide ou a expiré."));
  // The expiry is checked again when the form is sent, so a page left open too long cannot still
  // change the password.
  EXPECT_EQ(c.post(expire, {{"nouveau", "reinitialise-1"}, {"confirmation", "reinitialise-1"}}).location(),
            "/mot-de-passe-oublie");
  c.get(second);
  auto mauvais = c.post(second, {{"nouveau", "reinitialise-1"}, {"confirmation", "reinitialise-2"}});
  EXPECT_TRUE(contient(mauvais, "La confirmation ne correspond pas."));
  EXPECT_EQ(c.post(second, {{"nouveau", "reinitialise-1"}, {"confirmation", "reinitialise-1"}}).location(),
            "/login");
  // This link has an hour to run and was never used. The reset made through the second one is what
  // ended it.
  EXPECT_EQ(c.get(premier).location(), "/mot-de-passe-oublie")
      << "a reset ends the other links of the account";

  // A password change ends them too, and the failure counter and lock are cleared by a reset.
  Client d = connecte_comme(u, "reinitialise-1");
  // Made after the reset, so only the password change below can be what ends it.
  std::string troisieme = lien(nom("troisieme"), dans_une_heure);
  d.get("/changer-mdp");
  d.post("/changer-mdp",
         {{"actuel", "reinitialise-1"}, {"nouveau", "nouveau-mdp-10"}, {"confirmation", "nouveau-mdp-10"}});
  Client e(*serveur);
  EXPECT_EQ(e.get(troisieme).location(), "/mot-de-passe-oublie");
  // Puts the account in the state five failures would leave, with ten minutes of lock still to
  // run.
  executer("UPDATE users SET tentatives_echouees = 5, verrouille_jusqu_a = ? WHERE id = ?",
           {maintenant_utc() + minutes(10), id});
  std::string quatrieme = lien(nom("quatrieme"), dans_une_heure);
  e.get(quatrieme);
  EXPECT_EQ(e.post(quatrieme, {{"nouveau", "reinitialise-3"}, {"confirmation", "reinitialise-3"}}).location(),
            "/login");
  EXPECT_EQ(compte(u)->tentatives_echouees, 0);
  // The sign-in works at once although the stored lock had minutes left, so the reset removed the
  // lock time as well as the counter.
  EXPECT_EQ(e.connecter(u, "reinitialise-3").location(), "/");
}

// A self-service account without its own address is found by its name and gets
// the link at its employee's address, built from the configured public address.
TEST_P(Comptes, LienVersLAdresseDeLEmployeDepuisLAdressePublique) {
  if (std::getenv("SOLVENAR_TEST_SMTP_PORT_CLAIR") == nullptr)
    GTEST_SKIP() << "stand-ins absents (scripts/stand-ins.sh)";
  // The public address comes from the server's environment, so this test needs a process of its
  // own. The address is given with a final slash, which must not be doubled when the path is
  // added.
  Serveur public_({.env = {{"SOLVENAR_URL_PUBLIQUE", "https://paie.exemple.ml/"}}, .base = GetParam()});
  public_.charger_cle();
  std::string adresse = nom("agent") + "@exemple.ml";
  // Declared outside the block so that the id survives the database session, which closes before
  // the account is created.
  std::int64_t employe_id;
  {
    db::Session s(public_.base());
    Employee e;
    e.matricule = nom("M");
    e.prenom_nom = "Agent Public";
    e.date_embauche = Date{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{2}};
    e.email = adresse;
    s.insert(e);
    s.commit();
    employe_id = e.id;
  }
  public_.smtp_vers_stand_in();
  std::string u = nom("agent");
  // Only the employee id links the account to an address. The account's own e-mail column is left
  // without a value, which forces the lookup through the employee.
  public_.creer_compte(u, "employe_timesheet", MDP, false, employe_id);
  Client c(public_);
  c.get("/mot-de-passe-oublie");
  EXPECT_EQ(c.post("/mot-de-passe-oublie", {{"identifiant", u}}).location(), "/login");
  auto recu = test::message_smtp(adresse);
  ASSERT_TRUE(recu) << public_.journal();
  std::string corps = (*recu)["parties"][0]["texte"];
  // Blank space or the text's edge is required on both sides, so the link must stand whole. The
  // single slash before the path rules out "ml//reinitialiser-mdp".
  EXPECT_TRUE(std::regex_search(
      corps, std::regex("(^|\\s)https://paie\\.exemple\\.ml/reinitialiser-mdp/[A-Za-z0-9_-]{43}(\\s|$)")))
      << corps;
}

TEST_P(Comptes, BarrieresDansLeurOrdre) {
  // Self-service account: confined to its pages; unknown addresses reach the 404.
  Client ts = connecte("employe_timesheet");
  auto r = ts.get("/utilisateurs");
  // The redirect goes to the account's own page, not to the sign-in page: it is signed in, only
  // confined.
  EXPECT_EQ(r.location(), "/mon-timesheet");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << "a barrier's redirect carries the security headers";
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_TRUE(contient(ts.suivre(r), "Ce compte n&apos;a accès qu&apos;à l&apos;espace Timesheet."));
  // An address that leads nowhere is not treated as a forbidden page, so the confinement applies
  // to pages that exist.
  EXPECT_EQ(ts.get("/nulle-part").status, 404);
  EXPECT_EQ(ts.get("/changer-mdp").status, 200);
  EXPECT_EQ(ts.get("/healthz").location(), "/mon-timesheet") << "the health check is not in its set";

  // Self-service and forced change: the role barrier lets mon_timesheet through, the next one sends to the
  // change.
  Client ts2 = connecte("employe_timesheet", nullptr, true);
  // Two barriers apply to this account. If the forced change came first and the role barrier
  // second, both would still have to agree on "/changer-mdp", which is why that page is open to
  // self-service accounts.
  EXPECT_EQ(ts2.get("/mon-timesheet").location(), "/changer-mdp");

  // Read-only account: anything but GET is refused, unknown addresses included.
  Client sv = connecte("super_view");
  EXPECT_EQ(sv.get("/utilisateurs").status, 200);
  sv.get("/changer-mdp");
  auto p = sv.post("/utilisateurs/nouveau", {{"username", "x"}});
  // The form is incomplete, yet the answer is the read-only refusal and not a message about a
  // field: the barrier stops the request before the handler sees it.
  EXPECT_EQ(p.location(), "/");
  EXPECT_TRUE(contient(sv.suivre(p), "Ce compte est en lecture seule"));
  auto inconnue = sv.post("/nulle-part");
  EXPECT_EQ(inconnue.location(), "/");
  EXPECT_TRUE(contient(sv.suivre(inconnue), "Ce compte est en lecture seule")) << "an unknown address too";
  sv.get("/changer-mdp");
  // The wrong current password is deliberate. Status 200 means the handler ran and showed its form
  // again, where the barrier would have redirected to "/".
  auto mdp = sv.post("/changer-mdp", {{"actuel", "faux"}, {"nouveau", "x"}, {"confirmation", "x"}});
  EXPECT_EQ(mdp.status, 200) << "its own password may change";

  // Stock manager: its own pages only.
  Client gs = connecte("gestionnaire_stocks");
  EXPECT_EQ(gs.get("/").location(), "/mes-sorties-stock");
  EXPECT_EQ(gs.get("/mes-sorties-stock").status, 200);
}

TEST_P(Comptes, GardesDesPages) {
  Client anonyme(*serveur);
  auto r = anonyme.get("/utilisateurs");
  // The target may be percent-encoded in the header, so it is decoded before the comparison.
  // "next" keeps the page asked for.
  EXPECT_EQ(url_decode(r.location(), false), "/login?next=/utilisateurs");
  EXPECT_TRUE(contient(anonyme.suivre(r), "Veuillez vous connecter pour accéder à cette page."));
  Client prep = connecte("preparateur");
  auto refus = prep.get("/utilisateurs");
  // The preparateur is signed in, so sending it to the sign-in page would be no help; it goes home
  // with a message waiting for it.
  EXPECT_EQ(refus.location(), "/") << "a refusal is never 403";
  EXPECT_TRUE(contient(prep.suivre(refus), "Accès refusé : rôle insuffisant pour cette action."));
  EXPECT_EQ(prep.get("/parametres/permissions").location(), "/");
  Client sv = connecte("super_view");
  EXPECT_EQ(sv.get("/parametres/permissions").status, 200) << "role_required admits super_view";
}

TEST_P(Comptes, MatriceEtCacheDesNiveaux) {
  Client admin = connecte("admin_validateur");
  // Signed in before the levels change and never again during the test, so what it may open has to
  // be worked out at each request, not fixed at sign-in.
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get("/utilisateurs").location(), "/");

  // Give lecture_seule administration on utilisateurs: the very next request sees it.
  auto page = admin.get("/parametres/permissions");
  std::vector<std::pair<std::string, std::string>> champs;
  // The whole form is read back from the page, because the save expects each pair and not just the
  // one changed. "." does not match a line break in this regex syntax, so a select is found only
  // when its markup is on one line.
  std::regex re("<select name=\"(niveau__[a-z_]+)\"[^>]*>(.*?)</select>");
  for (std::sregex_iterator it(page.body.begin(), page.body.end(), re), fin; it != fin; ++it) {
    std::smatch choisi;
    // smatch keeps iterators into the string it searched, so the text needs a named variable that
    // outlives the reads of "choisi".
    std::string options = (*it)[2].str();
    std::regex_search(options, choisi, std::regex("value=\"([a-z]+)\" selected"));
    champs.emplace_back((*it)[1].str(), choisi[1].str());
  }
  // A hundred pairs are offered although a new database holds 33 level rows, so pairs without a
  // row are on the form too. The exact count also catches a select the expression failed to match,
  // which would otherwise go missing from the posts.
  ASSERT_EQ(champs.size(), 100u);
  for (auto& [k, v] : champs)
    if (k == "niveau__lecture_seule__utilisateurs") v = "administration";
  auto r = admin.post("/parametres/permissions/enregistrer", champs);
  EXPECT_TRUE(contient(admin.suivre(r), "Permissions mises à jour."));
  // Levels are cached, and the save has to drop or refresh that cache. A stale one would still
  // send this client to "/".
  EXPECT_EQ(lecteur.get("/utilisateurs").status, 200);
  // The same form again changes nothing.
  for (auto& [k, v] : champs) (void)k;
  // The save compares the form with what is stored, so posting it unchanged reports no change.
  auto r2 = admin.post("/parametres/permissions/enregistrer", champs);
  EXPECT_TRUE(contient(admin.suivre(r2), "Aucun changement."));
  // Put it back.
  for (auto& [k, v] : champs)
    if (k == "niveau__lecture_seule__utilisateurs") v = "aucun";
  // The server is shared, and other tests expect this role to be kept out of the users page.
  admin.post("/parametres/permissions/enregistrer", champs);
  EXPECT_EQ(lecteur.get("/utilisateurs").location(), "/");
  // A value that is not a level leaves its pair as it is.
  for (auto& [k, v] : champs)
    if (k == "niveau__lecture_seule__utilisateurs") v = "tout";
  EXPECT_TRUE(
      contient(admin.suivre(admin.post("/parametres/permissions/enregistrer", champs)), "Aucun changement."));
}

TEST_P(Comptes, GardesDesAdministrateurs) {
  // A server of its own: the level cache and the administrators are this test's.
  Serveur seul({.base = GetParam()});
  {
    db::Session s(seul.base());
    // "admin" starts with a forced password change, which would divert each request made below.
    s.execute("UPDATE users SET doit_changer_mdp = ? WHERE username = 'admin'", {false});
    // Written by SQL and not through the permissions page, so nothing tells the level cache about
    // it. It goes in before the first request to this server.
    s.execute(
        "INSERT INTO role_module_permissions (role, module, niveau) VALUES "
        "('assistant_rh', 'utilisateurs', 'administration')");
    s.commit();
  }
  seul.creer_compte("second", "admin_validateur", MDP);
  seul.creer_compte("rh", "assistant_rh", MDP);
  // Reads the id when it is called, as text ready for an address. The account must exist, since
  // the result is dereferenced without a test.
  auto id = [&](const char* u) {
    db::Session s(seul.base());
    return std::to_string(s.query<User>().where("username = ?", {std::string(u)}).first()->id);
  };
  auto actif = [&](const char* u) {
    db::Session s(seul.base());
    return s.query<User>().where("username = ?", {std::string(u)}).first()->actif;
  };

  Client admin(seul);
  admin.connecter("admin", MDP_INITIAL);
  admin.get("/utilisateurs");
  EXPECT_TRUE(contient(admin.suivre(admin.post("/utilisateurs/" + id("admin") + "/desactiver")),
                       "Vous ne pouvez pas désactiver votre propre compte."));
  EXPECT_TRUE(contient(admin.suivre(admin.post("/utilisateurs/" + id("admin") + "/supprimer")),
                       "Vous ne pouvez pas supprimer votre propre compte."));
  // The rest of the form is acceptable; only the change of role on one's own account makes it
  // refused.
  auto role = admin.post("/utilisateurs/" + id("admin") + "/modifier",
                         {{"username", "admin"}, {"nom_complet", "Moi"}, {"role", "preparateur"}});
  EXPECT_TRUE(contient(admin.suivre(role), "Vous ne pouvez pas modifier votre propre rôle."));

  // A users administrator who is not admin_validateur touches no administrator
  // and hands out neither all-seeing role.
  Client rh(seul);
  rh.connecter("rh", MDP);
  EXPECT_EQ(rh.get("/utilisateurs").status, 200);
  // Two administrators are active at this point, so the refusal is about who asks and not about
  // how many would remain.
  EXPECT_TRUE(contient(rh.suivre(rh.post("/utilisateurs/" + id("second") + "/desactiver")),
                       "Seul un Administrateur / Validateur peut modifier ce compte."));
  // The message alone would not prove that the row was left as it was.
  EXPECT_TRUE(actif("second"));
  rh.get("/utilisateurs/nouveau");
  auto cree = rh.post("/utilisateurs/nouveau",
                      {{"username", "vue"}, {"nom_complet", "X"}, {"role", "super_view"}, {"password", MDP}});
  EXPECT_TRUE(contient(rh.suivre(cree), "Seul un Administrateur / Validateur peut attribuer ce rôle."));

  // An administrator deactivates another one, whose open session ends.
  Client second(seul);
  second.connecter("second", MDP);
  EXPECT_EQ(second.get("/utilisateurs").status, 200);
  admin.get("/utilisateurs");
  EXPECT_TRUE(contient(admin.suivre(admin.post("/utilisateurs/" + id("second") + "/desactiver")),
                       "Compte second désactivé."));
  // The session was working two requests earlier; deactivation takes effect on its next request,
  // with no sign-out needed.
  EXPECT_EQ(second.get("/utilisateurs").location().rfind("/login", 0), 0u);
  EXPECT_FALSE(actif("second"));

  // "admin" is now the only active administrator: nobody deactivates or deletes it,
  // although an inactive one remains.
  rh.get("/utilisateurs");
  // "rh" was refused earlier for not being an administrator, but here the message is about the
  // last active one. That check therefore comes before the one on the caller's role.
  EXPECT_TRUE(contient(rh.suivre(rh.post("/utilisateurs/" + id("admin") + "/desactiver")),
                       "Impossible de désactiver le dernier compte Admin/Validateur actif."));
  EXPECT_TRUE(contient(rh.suivre(rh.post("/utilisateurs/" + id("admin") + "/supprimer")),
                       "Impossible de supprimer le dernier compte Admin/Validateur actif."));
  EXPECT_TRUE(actif("admin"));
  // The inactive one can be deleted by the administrator.
  admin.get("/utilisateurs");
  // The guard counts active administrators only, so removing the inactive one leaves the count at
  // one and is accepted. The account has done nothing but sign in, which does not prevent
  // deletion.
  EXPECT_TRUE(contient(admin.suivre(admin.post("/utilisateurs/" + id("second") + "/supprimer")),
                       "Compte second supprimé."));
}

TEST_P(Comptes, SuppressionEtAuditConserve) {
  Client admin = connecte("admin_validateur");
  std::string u = nom("suppr");
  serveur->creer_compte(u, "preparateur", MDP);
  Client c(*serveur);
  // Leaves one "connexion" row in the audit log, the row that must outlive the account.
  c.connecter(u, MDP);
  auto id = compte(u)->id;
  // A pending reset link gives the deletion a dependent row to clear away.
  executer("INSERT INTO password_reset_tokens (user_id, token, cree_le, expire_le) VALUES (?, ?, ?, ?)",
           {id, crypto::hex(crypto::sha256(nom("jeton"))), maintenant_utc(), maintenant_utc() + minutes(60)});
  admin.get("/utilisateurs");
  EXPECT_TRUE(
      contient(admin.suivre(admin.post("/utilisateurs/" + std::to_string(id) + "/supprimer")), "supprimé"))
      << "only sign-ins: deletable";
  db::Session s(serveur->base());
  EXPECT_FALSE(compte(u));
  EXPECT_EQ(s.query<PasswordResetToken>().where("user_id = ?", {id}).count(), 0)
      << "its reset links go with it";
  // Searched by name, because the audit row keeps the name as text and that is the only way left
  // to find it.
  auto lignes = s.query<AuditLog>().where("username = ? AND action = 'connexion'", {u}).all();
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_FALSE(lignes[0].user_id) << "kept, with the user id cleared";

  std::string v = nom("acteur");
  serveur->creer_compte(v, "preparateur", MDP);
  Client d(*serveur);
  d.connecter(v, MDP);
  // This is the one difference from the first account. A sign-out counts as activity in the audit
  // log, where a sign-in does not, so the deletion is refused and deactivation is suggested.
  d.get("/logout");
  auto idv = std::to_string(compte(v)->id);
  EXPECT_TRUE(
      contient(admin.suivre(admin.post("/utilisateurs/" + idv + "/supprimer")), "Désactivez-le plutôt"))
      << "signed out once: kept";
}

TEST_P(Comptes, IdentifiantsRemisUneSeuleFois) {
  Client admin = connecte("admin_validateur");
  std::string u = nom("remise");
  auto id = serveur->creer_compte(u, "preparateur", MDP);
  admin.get("/utilisateurs");
  auto r = admin.post("/utilisateurs/" + std::to_string(id) + "/reinitialiser-mot-de-passe");
  EXPECT_EQ(r.location(), "/identifiants-generes");
  EXPECT_EQ(admin.cookies[nom_cookie_session(serveur->data_dir())].find("mot_de_passe"), std::string::npos);
  auto page = admin.get("/identifiants-generes");
  std::smatch m;
  // Captures the twelve-character temporary password from the page, for the cookie check and the
  // sign-in below.
  ASSERT_TRUE(
      std::regex_search(page.body, m, std::regex("id=\"mdp-temporaire\" value=\"([A-Za-z0-9_-]{12})\"")));
  std::string cookie;
  for (auto& [k, v] : admin.cookies) cookie += v;
  std::string brut;
  // The part before the first dot is base64, so it is decoded before the search: the password
  // would not be recognisable in the encoded text.
  crypto::base64_decoder(cookie.substr(0, cookie.find('.')), brut);
  EXPECT_EQ(brut.find(m[1].str()), std::string::npos) << "never in the session cookie";
  // The first display used up the stored password. Reloading the page cannot bring it back, so a
  // new reset is needed if it was not noted.
  auto encore = admin.get("/identifiants-generes");
  EXPECT_EQ(encore.location(), "/");
  EXPECT_TRUE(contient(admin.suivre(encore), "Aucun identifiant à afficher"));
  Client c(*serveur);
  EXPECT_EQ(c.connecter(u, m[1].str()).location(), "/");
  // A password that someone else has seen serves for one sign-in: its owner must then choose
  // another.
  EXPECT_TRUE(compte(u)->doit_changer_mdp);

  // On oneself, a reset would end this session and force a change from a password
  // only shown on the next page: refused, the account keeps its password.
  std::string moi;
  // A second administrator, so that a reset accepted by mistake would not disturb the session used
  // above.
  Client seul = connecte("admin_validateur", &moi);
  seul.get("/utilisateurs");
  auto propre = seul.post("/utilisateurs/" + std::to_string(compte(moi)->id) + "/reinitialiser-mot-de-passe");
  EXPECT_EQ(propre.location(), "/utilisateurs");
  EXPECT_TRUE(
      contient(seul.suivre(propre), "Vous ne pouvez pas réinitialiser votre propre mot de passe ici."));
  EXPECT_FALSE(compte(moi)->doit_changer_mdp);
  EXPECT_EQ(seul.get("/utilisateurs").status, 200) << "still signed in";
}

TEST_P(Comptes, EnTetesSurPagesRedirectionsEtErreurs) {
  Client c(*serveur);
  // One address for each kind of answer: a redirect to sign-in from the home page, an ordinary
  // page, an unknown address and a protected page.
  for (auto* chemin : {"/", "/login", "/nulle-part", "/utilisateurs"}) {
    auto r = c.get(chemin);
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << chemin;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << chemin;
    // The server is reached over plain http here, and this header has a meaning only over https,
    // so it must be absent.
    EXPECT_EQ(r.header("Strict-Transport-Security"), "") << chemin;
  }
}

TEST_P(Comptes, SignatureVerifieeParSonContenu) {
  std::string u;
  Client c = connecte("preparateur", &u);
  c.get("/changer-mdp");
  // A 1x1 PNG, sent under an upper-case .JPG name: the content decides.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08"
      "\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00"
      "\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      70);
  auto r = c.post_multipart("/ma-signature", {{"signature", png, "SCAN.JPG", "image/jpeg"}});
  EXPECT_TRUE(contient(c.suivre(r), "Signature enregistrée")) << c.suivre(r).body.substr(0, 200);
  auto id = compte(u)->id;
  // The stored name comes from the account id and the lower-cased extension. Nothing else of the
  // sent name is kept, so two users sending "SCAN.JPG" do not overwrite each other.
  EXPECT_EQ(compte(u)->signature_filename, "signature_user_" + std::to_string(id) + ".jpg");
  EXPECT_TRUE(std::filesystem::exists(serveur->data_dir() / "uploads" /
                                      ("signature_user_" + std::to_string(id) + ".jpg")));
  c.get("/changer-mdp");
  // The name and the declared type are both right for a PNG, but the content is plain text:
  // neither of them is taken as proof.
  auto faux = c.post_multipart("/ma-signature",
                               {{"signature", "ceci n'est pas une image", "signature.png", "image/png"}});
  EXPECT_TRUE(contient(c.suivre(faux), "n&apos;est pas une image valide"));
  c.get("/changer-mdp");
  // The reverse case: the content is the image accepted above, and the extension alone gets it
  // refused. Both checks have to pass.
  auto ext = c.post_multipart("/ma-signature", {{"signature", png, "signature.gif", "image/gif"}});
  EXPECT_TRUE(contient(c.suivre(ext), "Format de signature non supporté"));
  c.get("/changer-mdp");
  c.post("/ma-signature/retirer");
  EXPECT_FALSE(compte(u)->signature_filename);
}

TEST_P(Comptes, LangueGardeeApresDeconnexion) {
  std::string u;
  Client c = connecte("preparateur", &u);
  c.get("/langue/en");
  c.get("/logout");
  // Signing out ends the session, yet the language has to be carried over it, before anyone is
  // known again.
  EXPECT_NE(c.get("/login").body.find("<h1>Sign in</h1>"), std::string::npos);
  c.connecter(u, MDP);
  EXPECT_NE(c.get("/").body.find("<html lang=\"en\">"), std::string::npos)
      << "signed in again: still English";
  // A message set in French stays French once the language changes.
  Client d(*serveur);
  d.get("/langue/fr");
  d.connecter(u, "mauvais");  // the message is shown at once: set another one for later
  d.get("/utilisateurs");     // "Veuillez vous connecter..." waits in the session
  d.get("/langue/en");
  // The page is in English while the waiting message is in French: a message is worded when it is
  // set, not when it is shown.
  auto page = d.get("/login");
  EXPECT_NE(page.body.find("Veuillez vous connecter pour accéder à cette page."), std::string::npos);
  EXPECT_NE(page.body.find("<h1>Sign in</h1>"), std::string::npos);
}

TEST_P(Comptes, ComptesTimesheetDesEmployes) {
  serveur->charger_cle();
  // Adds an employee directly to the database and returns its id, which the insert fills in. A
  // null e-mail leaves the column without a value. The parameter "nom" hides the fixture's method
  // of that name inside this lambda.
  auto employe = [&](const std::string& matricule, const std::string& nom, const char* email) {
    db::Session s(serveur->base());
    Employee e;
    e.matricule = matricule;
    e.prenom_nom = nom;
    e.date_embauche = Date{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{2}};
    if (email) e.email = email;
    s.insert(e);
    s.commit();
    return e.id;
  };
  // With an empty base this gives only the process id and the counter, enough to make both
  // matricules new.
  std::string suffixe = nom("");
  auto id1 = employe("TS" + suffixe + "A", "Awa Traoré", "awa@exemple.ml");
  employe("TS" + suffixe + "B", "Awa Traoré", nullptr);  // the same name: "-2"
  Client admin = connecte("admin_validateur");
  admin.get("/utilisateurs");
  // An address starting with "//" looks like a local path but takes a browser to another host, so
  // a test for a leading "/" would let it through.
  auto r = admin.post("/utilisateurs/nouveau-timesheet",
                      {{"employee_id", std::to_string(id1)}, {"retour_url", "//evil.example/x"}});
  EXPECT_EQ(r.location(), "/identifiants-generes");
  auto page = admin.get("/identifiants-generes");
  EXPECT_TRUE(contient(page, "Compte Timesheet créé pour Awa Traoré"));
  EXPECT_TRUE(contient(page, "href=\"/utilisateurs\"")) << "another site is replaced by the users list";
  db::Session s(serveur->base());
  auto u = s.query<User>().where("employee_id = ?", {id1}).first();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->role, "employe_timesheet");
  EXPECT_TRUE(u->doit_changer_mdp);
  std::string premier = u->username;
  // The initial, a dot and the surname without its accent. Only the start is compared, so a number
  // added for a name already taken would be accepted.
  EXPECT_EQ(premier.rfind("a.traore", 0), 0u);
  // Editing it changes its name and address, never its role.
  admin.get("/utilisateurs/" + std::to_string(u->id) + "/modifier");
  // The role is posted as a forged form could do it. It is ignored, and the other fields of the
  // same post are still saved.
  admin.post("/utilisateurs/" + std::to_string(u->id) + "/modifier", {{"username", premier},
                                                                      {"nom_complet", "Awa T."},
                                                                      {"email", "awa.t@exemple.ml"},
                                                                      {"role", "admin_validateur"}});
  auto modifie = compte(premier);
  EXPECT_EQ(modifie->role, "employe_timesheet");
  EXPECT_EQ(modifie->nom_complet, "Awa T.");
  EXPECT_EQ(modifie->email, "awa.t@exemple.ml");
  // A second time: the employee already has one.
  admin.get("/utilisateurs");
  auto deja = admin.post("/utilisateurs/nouveau-timesheet", {{"employee_id", std::to_string(id1)}});
  EXPECT_TRUE(contient(admin.suivre(deja), "Awa Traoré possède déjà un compte Timesheet."));
  // Every missing account at once, then nothing left to make.
  admin.get("/utilisateurs");
  // The second employee is still without an account. Its name gives the same identifier as the
  // first, so "-2" is added: "a.traore" becomes "a.traore-2".
  auto masse = admin.post("/utilisateurs/generer-comptes-timesheet-manquants");
  EXPECT_EQ(masse.location(), "/employes/import/resultat");
  auto resultat = admin.get("/employes/import/resultat");
  EXPECT_TRUE(contient(resultat, premier + "-2")) << resultat.body.substr(0, 2000);
  EXPECT_TRUE(contient(resultat, "Retour aux utilisateurs"));
  admin.get("/utilisateurs");
  // The same post a second time finds no employee without an account, so repeating it makes no
  // duplicates.
  EXPECT_TRUE(contient(admin.suivre(admin.post("/utilisateurs/generer-comptes-timesheet-manquants")),
                       "Tous les employés possèdent déjà un compte Timesheet."));
}

// The name function ends each test's name with its database, so a failure shows which one it came
// from and a filter can pick one.
INSTANTIATE_TEST_SUITE_P(Bases, Comptes, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

TEST(Plateforme, DesactiveeLesPagesRepondent404) {
  // The setting is read from the environment, so it needs a server started for it.
  Serveur s({.env = {{"SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE", "false"}}});
  Client anonyme(s);
  // The page answers 404 before any sign-in check, where a protected page that is active
  // redirects, as the next line shows.
  EXPECT_EQ(anonyme.get("/mes-sorties-stock").status, 404) << "even without sign-in";
  EXPECT_EQ(anonyme.get("/utilisateurs").status, 302);
  s.creer_compte("stock", "gestionnaire_stocks", MDP);
  Client gs(s);
  EXPECT_EQ(gs.connecter("stock", MDP).location(), "/");
  auto r = gs.get("/");
  // This role's home is the stock page, which is switched off here. With nowhere to send the
  // account, the server signs it out instead of redirecting to a page that answers 404.
  EXPECT_EQ(r.location(), "/logout");
  // Following the redirect is what performs the sign-out; the explanation has to survive it and
  // appear on the page reached.
  auto fin = gs.suivre(r);
  EXPECT_TRUE(fin.body.find("Le module Stocks n&apos;est pas actif actuellement") != std::string::npos)
      << fin.body;
  EXPECT_EQ(gs.get("/").location().rfind("/login", 0), 0u) << "signed out";
}

TEST(Demarrage, MotDePasseInitialParametre) {
  // The initial password is used when the accounts are created, so each value is tried on a server
  // with a new database.
  Serveur s({.env = {{"PAYROLL_MOT_DE_PASSE_INITIAL", "Autre-Mot-De-Passe"}}});
  Client c(s);
  EXPECT_EQ(c.connecter("admin", "Autre-Mot-De-Passe").location(), "/");
  Serveur vide({.env = {{"PAYROLL_MOT_DE_PASSE_INITIAL", ""}}});
  Client d(vide);
  EXPECT_EQ(d.connecter("admin", MDP_INITIAL).location(), "/") << "an empty value counts as unset";
}

TEST(Demarrage, SeuilDeChronometrageInvalide) {
  // Timing is on and the threshold is not a number. The server must still start, say so in its log
  // and fall back to 0.
  Serveur s({.env = {{"VELMAROSINE_PERF", "1"}, {"VELMAROSINE_PERF_MIN_MS", "abc"}}});
  Client c(s);
  c.get("/login");
  std::string j = s.journal();
  EXPECT_NE(j.find("PERF VELMAROSINE_PERF_MIN_MS='abc' ignoree (entier attendu), defaut 0 retenu."),
            std::string::npos)
      << j;
  // A threshold of 0 ms leaves no request out, so even a quick page like this one is logged. That
  // shows the fallback is in force and not only announced.
  EXPECT_NE(j.find("PERF GET /login -> 200"), std::string::npos) << j;
}
