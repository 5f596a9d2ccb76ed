// The web layer in process: routing, addresses, session cookie, form tokens,
// referring page, and the pipeline's error pages.
#include "core/http.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "application_test.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/log.h"
#include "core/mesures.h"

using namespace solvenar;
namespace fs = std::filesystem;

namespace {

// The handlers send back what they received, so a response body shows which rule matched and how
// its parameters were converted.
Response r_entier(Request&, std::int64_t id) {
  return texte("id=" + std::to_string(id));
}
Response r_deux(Request&, std::int64_t a, std::string code) {
  return texte(std::to_string(a) + "/" + code);
}
// Same answer as r_deux, but a function of its own: the endpoint takes the name of the handler,
// and one endpoint cannot be registered twice.
Response r_fichier(Request& rq, std::int64_t a, std::string code) {
  return r_deux(rq, a, std::move(code));
}
Response r_echec(Request&) {
  throw std::runtime_error("panne");
}
// The word "reçu" marks that the handler ran; the test of invalid characters looks for its
// absence.
Response r_formulaire(Request& rq) {
  return texte("reçu " + rq.form.get("x"));
}
Response r_interdit(Request&) {
  return forbidden();
}
// Imitates a sign-in: a permanent session gets a cookie with a lifetime.
Response r_permanente(Request& rq) {
  rq.session.set("_user_id", 1);
  rq.session.set_permanent(true);
  return texte("ok");
}
Response r_envoi_objet(Request& rq, std::int64_t id) {
  return texte("envoi " + std::to_string(id) + " " + rq.form.get("x"));
}
// One query per turn, so the number in the address is the number of SQL queries the handler makes.
Response r_requetes(Request& rq, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) rq.db().lignes("SELECT 1");
  return texte("ok");
}

// One application for the whole test program, built like the real one.
class Pipeline : public ::testing::Test {
 protected:
  // GoogleTest may set the suite up again when tests are repeated in one process, and a second
  // registration of these endpoints would throw. The application has to be prepared before a
  // module is added to it.
  static void SetUpTestSuite() {
    static bool fait = false;
    if (fait) return;
    fait = true;
    test::preparer_application();
    auto m = app().module("routes_test");
    m.get("/objets/<int:id>", EP(r_entier));
    m.post("/objets/<int:id>", EP(r_envoi_objet));
    m.get("/objets/<int:a>/<code>", EP(r_deux));
    m.get("/fichiers/<int:a>/<code>.pdf", EP(r_fichier));
    m.get("/echec", EP(r_echec));
    m.post("/formulaire", EP(r_formulaire));
    m.get("/interdit", EP(r_interdit));
    m.get("/requetes/<int:n>", EP(r_requetes));
    m.get("/permanente", EP(r_permanente));
  }

  // Hands the request to the whole pipeline without a socket, so tokens, cookies, headers and
  // error pages apply as they do for a real request.
  static Response envoyer(Request& rq) { return app().traiter(rq); }
  static Request requete(std::string methode, std::string chemin) { return test::requete(methode, chemin); }
  static void suivre_cookie(const Response& r, Request& suivante) { test::suivre_cookie(r, suivante); }
};

}  // namespace

TEST_F(Pipeline, ParametresTypesDesRegles) {
  struct Cas {
    const char* chemin;
    int status;
    const char* corps;
  };
  // An int parameter takes digits only, hence no match for -1. The number of 19 digits would fit
  // in an int64 and is refused all the same, so the accepted length stays below what the type
  // holds. The code is plain text: "0042" keeps its zeros, and it may not be empty before ".pdf".
  const Cas cas[] = {{"/objets/42", 200, "id=42"},
                     {"/objets/abc", 404, nullptr},
                     {"/objets/-1", 404, nullptr},
                     {"/objets/7/ML", 200, "7/ML"},
                     {"/objets/", 404, nullptr},
                     {"/objets/1234567890123456789", 404, nullptr},
                     {"/objets/3/a/b", 404, nullptr},
                     // a fixed suffix after a parameter
                     {"/fichiers/7/0042.pdf", 200, "7/0042"},
                     {"/fichiers/7/.pdf", 404, nullptr},
                     {"/fichiers/7/0042.pdfx", 404, nullptr},
                     {"/fichiers/7/0042", 404, nullptr}};
  for (const auto& c : cas) {
    Request rq = requete("GET", c.chemin);
    Response r = envoyer(rq);
    EXPECT_EQ(r.status, c.status) << c.chemin;
    // A null corps leaves the body unchecked, for the rows that end in an error page.
    if (c.corps) {
      EXPECT_EQ(r.body, c.corps) << c.chemin;
    }
  }
}

TEST_F(Pipeline, AdressesDesEndpoints) {
  EXPECT_EQ(url_for("r_entier", {{"id", "5"}}), "/objets/5");
  // A parameter the rule does not name, here page, goes to the query string. Values are
  // percent-encoded byte by byte: é becomes %C3%A9 and the space %20.
  EXPECT_EQ(url_for("r_deux", {{"a", "5"}, {"code", "é t"}, {"page", "2"}}), "/objets/5/%C3%A9%20t?page=2");
  EXPECT_EQ(url_for("r_fichier", {{"a", "5"}, {"code", "0042"}}), "/fichiers/5/0042.pdf");
  EXPECT_EQ(url_for("dashboard"), "/");
  EXPECT_EQ(url_for("changer_langue", {{"code", "en"}}), "/langue/en");
  // A missing parameter or an unknown endpoint throws instead of giving a dead link.
  EXPECT_THROW(url_for("r_entier"), std::invalid_argument);
  EXPECT_THROW(url_for("inconnu"), std::invalid_argument);
  EXPECT_EQ(app().router.par_endpoint("r_entier")->module, "routes_test");
  // Endpoint names are unique over all modules, since url_for is given nothing but the name.
  EXPECT_THROW(app().module("autre").get("/double", EP(r_entier)), std::logic_error);
}

TEST_F(Pipeline, VersionDesFichiersStatiques) {
  auto css = config().static_dir() / "style.css";
  // The epoch of file_clock differs between standard libraries, so the time is converted to the
  // system clock to get the same seconds as the address.
  auto secondes = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::file_clock::to_sys(fs::last_write_time(css)).time_since_epoch())
                      .count();
  // The version is the time of the last change, so an edited file gets a new address and a browser
  // does not go on using its old copy. A file that is absent has no time and gets no version.
  EXPECT_EQ(url_for("static", {{"filename", "style.css"}}),
            "/static/style.css?v=" + std::to_string(secondes));
  EXPECT_EQ(url_for("static", {{"filename", "absent.css"}}), "/static/absent.css");
}

TEST_F(Pipeline, FichiersStatiquesSansSortirDuDossier) {
  Request ok = requete("GET", "/static/style.css");
  Response r = envoyer(ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/css; charset=utf-8");
  // Static files may be kept by the browser, unlike the pages, which are sent with no-store.
  EXPECT_NE(*r.header("Cache-Control"), "no-store");
  // The first path climbs out of the static folder to a template and gets the same 404 as a file
  // that does not exist.
  for (const char* chemin : {"/static/../templates/dashboard.html", "/static/absent.css"}) {
    Request rq = requete("GET", chemin);
    EXPECT_EQ(envoyer(rq).status, 404) << chemin;
  }
}

TEST_F(Pipeline, PageDErreur500AnnuleEtRend) {
  bool annule = false;
  app().sur_exception([&annule](Request& rq) {
    if (rq.path == "/echec") annule = true;
  });
  Request rq = requete("GET", "/echec");
  Response r = envoyer(rq);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(annule);
  EXPECT_NE(r.body.find("Erreur interne"), std::string::npos);
  // The error page passes through the step that adds the security headers too.
  EXPECT_EQ(*r.header("X-Frame-Options"), "DENY");
}

TEST_F(Pipeline, PagesDErreur404Et403DuSysteme) {
  Request inconnue = requete("GET", "/nulle-part");
  Response r = envoyer(inconnue);
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("Page introuvable"), std::string::npos);
  Request interdit = requete("GET", "/interdit");
  Response r2 = envoyer(interdit);
  // The handler only returns forbidden(); the pipeline dresses it with the system's page.
  EXPECT_EQ(r2.status, 403);
  EXPECT_NE(r2.body.find("Accès interdit"), std::string::npos);
}

TEST_F(Pipeline, JetonDeFormulaireExigeSurLesEnvois) {
  // Without a token: back to the referring page with the message.
  Request sans = requete("POST", "/formulaire");
  sans.headers.emplace_back("Referer", "http://127.0.0.1:5000/objets/3");
  Response r = envoyer(sans);
  EXPECT_EQ(r.status, 302);
  // Only the path of the referring address is kept, without scheme or host, so the redirect stays
  // on the site.
  EXPECT_EQ(*r.header("Location"), "/objets/3");

  // The page shows the message once.
  Request page = requete("GET", "/");
  suivre_cookie(r, page);
  Response p = envoyer(page);
  EXPECT_NE(p.body.find("Votre session a expiré ou la page était ouverte depuis trop longtemps."),
            std::string::npos);
  // Takes the cookie of the page that showed the message, from which the message has been removed.
  Request encore = requete("GET", "/");
  suivre_cookie(p, encore);
  Response p2 = envoyer(encore);
  EXPECT_EQ(p2.body.find("Votre session a expiré"), std::string::npos);

  // With the token of the session it goes through.
  Request avec = requete("POST", "/formulaire");
  suivre_cookie(p2, avec);
  // csrf_token reads the session, which the pipeline would fill in only while handling the
  // request. The test therefore decodes the cookie itself, with the signing key of the test
  // application.
  avec.session = Session::decode(avec.cookies["session"], "cle-de-test", time(nullptr), 1800);
  std::string jeton = csrf_token(avec);
  avec.form.add("csrf_token", jeton);
  avec.form.add("x", "y");
  Response ok = envoyer(avec);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "reçu y");

  // A page and its form's post under two rules of one path: each method reaches its own.
  auto envoi = [&](const char* methode) {
    Request rq = requete(methode, "/objets/9");
    rq.cookies = avec.cookies;
    rq.form.add("csrf_token", jeton);
    rq.form.add("x", "y");
    return envoyer(rq);
  };
  EXPECT_EQ(envoi("POST").body, "envoi 9 y");
  EXPECT_EQ(envoi("GET").body, "id=9");
  // The path is known but no rule takes this method, hence 405 and not 404.
  EXPECT_EQ(envoi("PUT").status, 405);

  // A token of another session is refused; a cross-site referer is not followed.
  Request autre = requete("POST", "/formulaire");
  // This request carries no cookie, so the token, good in itself, belongs to a session that is not
  // its own.
  autre.form.add("csrf_token", jeton);
  autre.headers.emplace_back("Referer", "http://evil.example/piege");
  Response r3 = envoyer(autre);
  EXPECT_EQ(r3.status, 302);
  EXPECT_EQ(*r3.header("Location"), "/");
}

TEST_F(Pipeline, EnTetesDeSecuriteSurToutesLesReponses) {
  // A page, an unknown address, the language switch and a handler that throws: the headers must
  // not depend on how the response came about.
  for (const char* chemin : {"/", "/nulle-part", "/langue/en", "/echec"}) {
    Request rq = requete("GET", chemin);
    Response r = envoyer(rq);
    EXPECT_EQ(*r.header("X-Content-Type-Options"), "nosniff") << chemin;
    EXPECT_EQ(*r.header("Referrer-Policy"), "same-origin") << chemin;
    EXPECT_EQ(*r.header("Cache-Control"), "no-store") << chemin;
    EXPECT_EQ(*r.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data:; frame-ancestors 'none'");
    // Over plain HTTP the header is absent, not empty.
    EXPECT_EQ(r.header("Strict-Transport-Security"), nullptr);
  }
  setenv("VELMAROSINE_HTTPS_ACTIVE", "1", 1);
  Request rq = requete("GET", "/");
  Response r = envoyer(rq);
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would keep
  // HTTPS on for the tests that follow.
  unsetenv("VELMAROSINE_HTTPS_ACTIVE");
  ASSERT_NE(r.header("Strict-Transport-Security"), nullptr);
  EXPECT_EQ(*r.header("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
}

TEST_F(Pipeline, CookieDeSession) {
  // Returns the whole header with its attributes, or an empty string when no cookie was set, which
  // makes the searches below fail with a clear message.
  auto cookie = [](const Response& r) {
    for (auto& [k, v] : r.headers)
      if (k == "Set-Cookie") return v;
    return std::string();
  };
  // A language-only session lasts as long as the browser session.
  Request langue = requete("GET", "/langue/en");
  std::string c = cookie(envoyer(langue));
  EXPECT_EQ(c.rfind("session=", 0), 0u) << c;
  EXPECT_NE(c.find("; HttpOnly; Path=/; SameSite=Lax"), std::string::npos) << c;
  // Attributes follow "; ", which the signed value never holds.
  EXPECT_EQ(c.find("; Max-Age"), std::string::npos) << c;
  EXPECT_EQ(c.find("; Secure"), std::string::npos) << c;

  // A signed-in session is permanent: its expiry is pushed back at every request.
  Request connexion = requete("GET", "/permanente");
  Response r = envoyer(connexion);
  std::string p = cookie(r);
  // 1800 seconds, the same lifetime the tests give to Session::decode.
  EXPECT_NE(p.find("; Max-Age=1800"), std::string::npos) << p;
  Request suivante = requete("GET", "/healthz");
  suivre_cookie(r, suivante);
  EXPECT_NE(cookie(envoyer(suivante)).find("; Max-Age=1800"), std::string::npos)
      << "re-issued on every request";

  // The configuration is shared by the whole program, so the copy with HTTPS is put in place for
  // one request only and switched back before the check.
  Config https = config();
  https.https_active = true;
  definir_config(https);
  Request securisee = requete("GET", "/langue/fr");
  std::string s = cookie(envoyer(securisee));
  https.https_active = false;
  definir_config(https);
  EXPECT_NE(s.find("; Secure"), std::string::npos) << s;
}

// Bytes a person cannot type never reach a step or a handler: refused with a
// message, whatever the field, the query string or the file name.
TEST_F(Pipeline, CaracteresNonValidesRefusesAvantLeTraitement) {
  // Each case spoils one place of a request that is otherwise correct.
  struct Cas {
    const char* nom;
    std::function<void(Request&)> preparer;
    int statut;
  };
  // Line breaks and tabs are allowed in a value, as a text area sends them, but not in a field
  // name. The byte FF never occurs in UTF-8, and C0 AF is an overlong form of the slash, which
  // UTF-8 forbids. The NUL case gives its length because a C string would end at the zero.
  const Cas cas[] = {
      {"valid text", [](Request& rq) { rq.form.add("x", "Awa Traoré\r\n\tsuite"); }, 200},
      {"not UTF-8", [](Request& rq) { rq.form.add("x", "Bad\xFFName"); }, 400},
      {"NUL", [](Request& rq) { rq.form.add("x", std::string("a\0b", 3)); }, 400},
      {"escape", [](Request& rq) { rq.form.add("x", "a\x1b"); }, 400},
      {"line break in a name", [](Request& rq) { rq.form.add("x\n", "a"); }, 400},
      {"query string", [](Request& rq) { rq.args.add("q", "\xC0\xAF"); }, 400},
      {"file name",
       [](Request& rq) {
         rq.files.push_back({"f", "a\x01.pdf", "application/pdf", "%PDF"});
       },
       400},
  };
  for (auto& c : cas) {
    // The request already holds a valid token, as the first case shows by its 200, so a 400 comes
    // from the characters alone.
    Request rq = test::requete_post("/formulaire", {});
    c.preparer(rq);
    Response r = envoyer(rq);
    EXPECT_EQ(r.status, c.statut) << c.nom;
    if (c.statut == 400) {
      EXPECT_EQ(r.body.find("reçu"), std::string::npos) << c.nom << ": the handler never ran";
      EXPECT_NE(r.body.find("Requête refusée : caractères non valides"), std::string::npos)
          << c.nom << r.body;
    }
  }
  Request rq = test::requete_post("/formulaire", {{"prenom_nom", "Bad\xFFName"}});
  // The message names the field but does not repeat the refused bytes.
  EXPECT_EQ(envoyer(rq).body, "Requête refusée : caractères non valides dans le champ « prenom_nom ».");
}

// One-shot messages wait in the signed cookie while they are short, on the
// server beyond: a client that never shows them never grows the cookie past
// what a request header holds, and no message of one action is dropped.
TEST_F(Pipeline, MessagesEnAttenteBornes) {
  Request rq = requete("GET", "/healthz");
  // Twelve lines and a closing message make 13, as an import with many refused rows would leave.
  // They must come back in the order they were added.
  for (int i = 0; i < 12; ++i)
    rq.flash(i % 2 ? "danger" : "warning", "Ligne " + std::to_string(i) + " refusée.");
  rq.flash("success", "Import terminé.");
  EXPECT_LT(rq.session.encode("k1", 1000).size(), 2048u);
  auto messages = rq.pop_flashes();
  ASSERT_EQ(messages.size(), 13u) << "every message of the action";
  EXPECT_EQ(messages[0]["message"], "Ligne 0 refusée.");
  EXPECT_EQ(messages.back()["message"], "Import terminé.");
  EXPECT_TRUE(rq.pop_flashes().empty()) << "shown once";

  // 200 messages of some 2000 characters make about 400 000, far over the bound, so the first ones
  // have to go.
  for (int i = 0; i < 200; ++i) rq.flash("info", std::to_string(i) + std::string(2000, 'x'));
  // Too long by itself, so it is cut to MAX_CARACTERES_MESSAGE rather than dropped.
  rq.flash("info", std::string(50000, 'y'));
  rq.flash("info", "dernier");
  // The same message again right after itself is kept once, which is why the long text is expected
  // in second place from the end.
  rq.flash("info", "dernier");
  EXPECT_LT(rq.session.encode("k1", 1000).size(), 2048u) << "the cookie stays small";
  messages = rq.pop_flashes();
  std::size_t octets = 0;
  for (auto& m : messages) octets += m.dump().size();
  EXPECT_LE(octets, Request::OCTETS_MESSAGES_EN_ATTENTE + 4096) << "the oldest give way beyond the bound";
  EXPECT_EQ(messages.back()["message"], "dernier") << "the latest kept, once";
  EXPECT_EQ(messages[messages.size() - 2]["message"].get<std::string>().size(),
            Request::MAX_CARACTERES_MESSAGE);

  Session s;
  s.set("_flashes", nlohmann::json::array({nlohmann::json::array({"success", "Employé Bad\xFFName créé."})}));
  std::string c;
  // The JSON library throws by default when it writes a string that is not UTF-8. Encoding has to
  // replace the bad byte, which comes back as U+FFFD, or a single name would make the response
  // fail.
  ASSERT_NO_THROW(c = s.encode("k1", 1000)) << "a text that is not UTF-8 never fails the response";
  EXPECT_EQ(Session::decode(c, "k1", 1000, 1800).get("_flashes", nlohmann::json())[0][1],
            "Employé Bad\uFFFDName créé.");
}

TEST_F(Pipeline, CompteDesRequetesSqlAuDelaDeCinquante) {
  // Decided at load: switched on for this application, then left on.
  Config c = config();
  c.trace_sql = true;
  definir_config(c);
  // Has to come after definir_config, since the trace setting is read when the counter is
  // installed.
  installer_compte_sql(app());
  std::ostringstream sortie;
  auto puits = std::make_shared<spdlog::sinks::ostream_sink_mt>(sortie);
  auto& journal_app = journal::app();
  journal_app.sinks().push_back(puits);
  // The two sides of the limit: 50 queries say nothing, 51 are reported. The log gives exactly 51,
  // so the pipeline adds none of its own to the count for this route.
  for (int n : {50, 51}) {
    Request rq = requete("GET", "/requetes/" + std::to_string(n));
    EXPECT_EQ(envoyer(rq).status, 200);
  }
  // The sink writes to a local stream, so it must leave the shared logger before the test ends.
  // pop_back removes the right one because it was added last.
  journal_app.sinks().pop_back();
  EXPECT_EQ(sortie.str().find("Route /requetes/50 :"), std::string::npos) << sortie.str();
  EXPECT_NE(sortie.str().find("Route /requetes/51 : 51 requêtes SQL (N+1 probable)"), std::string::npos)
      << sortie.str();
}

TEST(SessionCookie, SigneeEtLimiteeDansLeTemps) {
  Session s;
  s.set("locale", "en");
  s.set("_user_id", 12);
  // The time is passed in, so ages can be tested without waiting: read at 1500 the cookie is 500
  // seconds old, and at 2801 it is one second past its 1800.
  std::string c = s.encode("k1", 1000);
  EXPECT_EQ(Session::decode(c, "k1", 1500, 1800).get_string("locale"), "en");
  EXPECT_TRUE(Session::decode(c, "k2", 1500, 1800).empty()) << "another key";
  EXPECT_TRUE(Session::decode(c, "k1", 1000 + 1801, 1800).empty()) << "older than the lifetime";
  std::string falsifie = c;
  // Picks a letter different from the one in place, so the cookie is really altered whatever it
  // held.
  falsifie[3] = falsifie[3] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(Session::decode(falsifie, "k1", 1500, 1800).empty());
  // Strings with missing, extra or empty parts must give an empty session and not an exception,
  // since a browser can send anything.
  for (const char* n : {"", ".", "a.b", "a.b.c.d", "....."})
    EXPECT_TRUE(Session::decode(n, "k1", 1500, 1800).empty()) << n;
}

// The cookie and form-token signatures: HMAC-SHA256 as published (RFC 4231),
// keys shorter and longer than one block.
TEST(SessionCookie, SignaturesStandard) {
  // The first key has 4 bytes. The second has 131, more than the 64-byte block of SHA-256, so HMAC
  // must hash it before use.
  EXPECT_EQ(crypto::hex(crypto::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(crypto::hex(crypto::hmac_sha256(std::string(131, '\xaa'),
                                            "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(crypto::hex(crypto::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PageDeRetour, SeulementUnCheminDuSite) {
  struct Cas {
    const char* referer;
    const char* attendu;
  };
  // The host is compared whole: neither a longer name that begins with ours nor a user part before
  // it is accepted, while the scheme may differ. Browsers read a backslash as a slash and drop
  // tabs inside an address, so "/\\evil.example" and "/\t/evil.example" would both lead to another
  // site. A line break would add a header to the response. An address without a path gets "/",
  // before its query if there is one.
  const Cas cas[] = {
      {nullptr, "/repli"},
      {"", "/repli"},
      {"/employes?page=2", "/employes?page=2"},
      {"http://127.0.0.1:5000/conges", "/conges"},
      {"http://127.0.0.1:5000", "/"},
      {"http://127.0.0.1:5000?x=1", "/?x=1"},
      {"https://127.0.0.1:5000/a", "/a"},
      {"http://evil.example/conges", "/repli"},
      {"http://127.0.0.1:5000.evil.example/a", "/repli"},
      {"http://user@127.0.0.1:5000/a", "/repli"},
      {"//evil.example/a", "/repli"},
      {"/\\evil.example", "/repli"},
      {"http://127.0.0.1:5000//evil.example", "/repli"},
      {"javascript:alert(1)", "/repli"},
      {"/a\r\nSet-Cookie: x=1", "/repli"},
      {"/\t/evil.example", "/repli"},
      {"http://127.0.0.1:5000/\t/evil.example", "/repli"},
      {"http://127.0.0.1:5000?\t", "/repli"},
  };
  for (const auto& c : cas) {
    Request rq;
    rq.headers.emplace_back("Host", "127.0.0.1:5000");
    // No header at all and an empty one are two different cases, and both fall back.
    if (c.referer) rq.headers.emplace_back("Referer", c.referer);
    EXPECT_EQ(url_retour(rq, "/repli"), c.attendu) << (c.referer ? c.referer : "(none)");
  }
}

// The check pages apply to an address posted in a form.
TEST(PageDeRetour, CheminDuSite) {
  // Here a full address is refused whatever its host, and so is an empty one: the value must begin
  // with a single slash and hold no control character, including DEL (7f).
  const std::pair<const char*, bool> cas[] = {
      {"/", true},
      {"/utilisateurs?page=2", true},
      {"", false},
      {"//evil.example", false},
      {"/\\evil.example", false},
      {"/\t/evil.example", false},
      {"/\n/evil.example", false},
      {"/a\x7f", false},
      {"https://evil.example", false},
  };
  for (auto [chemin, attendu] : cas) EXPECT_EQ(chemin_du_site(chemin), attendu) << chemin;
}

TEST(Formulaires, DecodageUrlencode) {
  // A plus sign is a space. A name given twice keeps both values, and get returns the first.
  // "seul", without an equals sign, counts as present. ZZ is not hexadecimal, so "%ZZ" stays as it
  // was typed.
  Params p = parse_urlencoded("a=1&b=%C3%A9t%C3%A9+chaud&a=2&vide=&seul&%ZZ=x");
  EXPECT_EQ(p.get("a"), "1");
  EXPECT_EQ(p.get_all("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(p.get("b"), "été chaud");
  EXPECT_TRUE(p.has("vide"));
  EXPECT_TRUE(p.has("seul"));
  EXPECT_EQ(p.get("%ZZ"), "x");
  EXPECT_EQ(p.get("absent", "d"), "d");
}

TEST(Telechargement, NomDeFichierAvecEspacesEtAccents) {
  Response r = telechargement("x", "Bulletin Déc. 2026.pdf", "application/pdf");
  // The plain name is for readers limited to ASCII: é, two bytes in UTF-8, becomes a single
  // underscore. The starred form carries the real name, percent-encoded, and browsers that know it
  // prefer it.
  EXPECT_EQ(
      *r.header("Content-Disposition"),
      "attachment; filename=\"Bulletin D_c. 2026.pdf\"; filename*=UTF-8''Bulletin%20D%C3%A9c.%202026.pdf");
}
