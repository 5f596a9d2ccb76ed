// The plain server end to end: health check, pages, language, limits, key file,
// configuration failures, static files, template reload and log format.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "chemins.h"
#include "core/config.h"
#include "serveur.h"

using namespace solvenar::test;
namespace fs = std::filesystem;

namespace {
// Starts servers and checks their answers over HTTP, including the cases where a start must fail.
// The Squelette tests share one server, created before the first of them and deleted after the
// last, and open their own Client so that cookies and language don't leak from one test to the
// next. The Demarrage tests run with their own settings: they either start a server for the length
// of a scope, or ask code_de_sortie for the exit code and log of a start that should stop.
class Squelette : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { serveur = new Serveur(); }
  static void TearDownTestSuite() {
    delete serveur;
    serveur = nullptr;
  }
  static Serveur* serveur;
};
Serveur* Squelette::serveur = nullptr;
}  // namespace

TEST_F(Squelette, SanteSansConnexion) {
  Client c(*serveur);
  auto r = c.get("/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
}

TEST_F(Squelette, PageEnFrancaisParDefaut) {
  Client c(*serveur);
  auto r = c.get("/login");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<html lang=\"fr\">"), std::string::npos);
  EXPECT_NE(r.body.find("<h1>Connexion</h1>"), std::string::npos);
  EXPECT_NE(r.body.find("Solvenar — données chiffrées au repos."), std::string::npos);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  auto inconnue = c.get("/nulle-part");
  EXPECT_EQ(inconnue.status, 404);
  EXPECT_NE(inconnue.body.find("Page introuvable"), std::string::npos);
}

TEST_F(Squelette, ChangementDeLangue) {
  Client c(*serveur);
  const std::string origine = c.url("/");
  struct Etape {
    const char* code;
    const char* referer;  // nullptr: none sent
    const char* redirection;
    const char* titre_ensuite;
  };
  // The rows run in order on one client, so each starts from the language the previous one left.
  // Row two expects "Sign in" only because row one chose English. Row four goes from French to
  // English, which shows that a refused referer changes the redirection but not the language
  // switch.
  const Etape etapes[] = {
      {"en", "/healthz", "/healthz", "Sign in"},
      {"de", "/healthz", "/healthz", "Sign in"},  // unknown code: nothing changes
      {"fr", nullptr, "/", "Connexion"},
      {"en", "http://evil.example/x", "/", "Sign in"},  // another site is never followed
      {"fr", "//evil.example/x", "/", "Connexion"},
  };
  for (const auto& e : etapes) {
    httplib::Headers h;
    // A path with a single leading slash becomes a full URL on this server, as a browser would
    // send it. "//evil.example/x" is sent untouched: it also starts with a slash but names another
    // host, which is the case under test.
    if (e.referer)
      h.emplace("Referer",
                std::string(e.referer)[0] == '/' && e.referer[1] != '/' ? c.url(e.referer) : e.referer);
    auto r = c.get(std::string("/langue/") + e.code, h);
    EXPECT_EQ(r.status, 302) << e.code;
    EXPECT_EQ(r.location(), e.redirection) << e.code << " " << (e.referer ? e.referer : "");
    // The redirection says nothing about the language, so it is read from the heading of the next
    // page.
    auto page = c.get("/login");
    EXPECT_NE(page.body.find(std::string("<h1>") + e.titre_ensuite + "</h1>"), std::string::npos) << e.code;
  }
  // A language-only session is a browser-session cookie.
  c.get("/langue/en");
  EXPECT_TRUE(c.cookies.count(solvenar::nom_cookie_session(serveur->data_dir())));
}

TEST_F(Squelette, CorpsTropVolumineux) {
  Client c(*serveur);
  httplib::Client h("127.0.0.1", serveur->port());
  // The limit is 20 x 1024 x 1024 = 20971520 bytes, and it is inclusive: one byte more gives 413,
  // the exact size must not.
  std::string corps(20971520 + 1, 'x');
  auto r = h.Post("/", corps, "application/octet-stream");
  // The result is empty when no response arrives, so this must hold before r is dereferenced. It
  // also requires a real answer to an oversized body, not a dropped connection.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  std::string juste(20971520, 'x');
  auto r2 = h.Post("/", juste, "application/octet-stream");
  ASSERT_TRUE(r2);
  EXPECT_NE(r2->status, 413);
  // A form is held to the same limit, not to a smaller one of its own.
  for (auto [taille, trop] : {std::pair{std::size_t{100000}, false}, std::pair{std::size_t{20971520 + 1}, true}}) {
    // The prefix "a=" takes two bytes, hence taille - 2: the whole body is then exactly taille
    // bytes long.
    auto f = h.Post("/", "a=" + std::string(taille - 2, 'x'), "application/x-www-form-urlencoded");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status == 413, trop) << taille;
  }
}

// Connections that send nothing, or their headers a byte at a time, more of them
// than there are workers: a request from someone else is still answered.
TEST_F(Squelette, ConnexionsLentesOuInactivesNeRetiennentPasLesOuvriers) {
  std::vector<int> lentes;
  for (int i = 0; i < 48; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(serveur->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Even numbers send a partial request and odd ones stay silent, 24 of each. MSG_NOSIGNAL turns
    // a send on a closed connection into an error, where SIGPIPE would end the test program.
    if (i % 2 == 0) ::send(fd, "GET /healthz HTTP/1.1\r\nHo", 26, MSG_NOSIGNAL);  // a header never finished
    lentes.push_back(fd);
  }
  // Gives the server time to take in the slow connections before the real request competes with
  // them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  httplib::Client h("127.0.0.1", serveur->port());
  // A server with all its workers held would fail the test after three seconds.
  h.set_read_timeout(3, 0);
  auto r = h.Get("/healthz");
  ASSERT_TRUE(r) << "no answer while the slow connections are open";
  EXPECT_EQ(r->status, 200);
  for (int fd : lentes) ::close(fd);
}

TEST_F(Squelette, FichiersStatiquesVersionnes) {
  Client c(*serveur);
  auto page = c.get("/login");
  std::smatch m;
  // m[0] keeps the whole URL for the request below, m[1] only the version digits.
  ASSERT_TRUE(std::regex_search(page.body, m, std::regex("/static/style\\.css\\?v=(\\d+)")));
  auto css = fs::path(chemins::source()) / "resources/static/style.css";
  // file_clock may count from its own epoch, so the time is converted to the system clock before
  // being cut to whole seconds. Compared directly, the two numbers could differ for the same file.
  auto secondes = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::file_clock::to_sys(fs::last_write_time(css)).time_since_epoch())
                      .count();
  EXPECT_EQ(m[1].str(), std::to_string(secondes));
  auto r = c.get(m[0].str());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_NE(r.header("Cache-Control"), "no-store");
  // Sends back the date the server itself gave, so an unchanged file must answer 304.
  auto r304 = c.get("/static/style.css", {{"If-Modified-Since", r.header("Last-Modified")}});
  EXPECT_EQ(r304.status, 304);
}

TEST_F(Squelette, LignesDuJournal) {
  EXPECT_TRUE(std::regex_search(
      serveur->journal(),
      std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} INFO velmarosine\\.app: ")))
      << serveur->journal();
}

TEST(Demarrage, CleDeSessionConserveeEntreDeuxDemarrages) {
  // The directory outlives the servers below, and each block stops its server before the next one
  // starts on the same files. What the second server knows of the first can therefore only come
  // from this directory and the settings.
  fs::path d = dossier_temporaire();
  std::map<std::string, std::string> cookies;
  {
    Serveur s({.env = {{"PAYROLL_SECRET_KEY", ""}}, .data_dir = d});
    Client c(s);
    c.get("/langue/en");
    cookies = c.cookies;
  }
  {
    Serveur s({.env = {{"PAYROLL_SECRET_KEY", ""}}, .data_dir = d});
    Client c(s);
    c.cookies = cookies;
    EXPECT_NE(c.get("/login").body.find("<h1>Sign in</h1>"), std::string::npos)
        << "a session issued before the restart is still accepted";
  }
  {
    // Same directory and cookies, only the key differs: the page falls back to French, the
    // default, instead of failing.
    Serveur s({.env = {{"PAYROLL_SECRET_KEY", "une-autre-cle"}}, .data_dir = d});
    Client c(s);
    c.cookies = cookies;
    EXPECT_NE(c.get("/login").body.find("<h1>Connexion</h1>"), std::string::npos)
        << "a cookie signed with another key is ignored";
  }
  fs::remove_all(d);
}

TEST(Demarrage, DureeDeSessionNonEntiereArrete) {
  std::string journal;
  int code = Serveur::code_de_sortie({.env = {{"PAYROLL_SESSION_TIMEOUT_MINUTES", "trente"}}}, &journal);
  EXPECT_EQ(code, 1);
  EXPECT_NE(journal.find("PAYROLL_SESSION_TIMEOUT_MINUTES"), std::string::npos) << journal;
}

// Two servers never share a port: the second one stops instead of taking
// half of the first one's connections.
TEST(Demarrage, PortDejaPrisArrete) {
  Serveur premier;
  std::string journal;
  int code = Serveur::code_de_sortie({.env = {{"SOLVENAR_PORT", std::to_string(premier.port())}}}, &journal);
  EXPECT_EQ(code, 1);
  EXPECT_NE(journal.find("Impossible d'écouter sur 127.0.0.1:" + std::to_string(premier.port())),
            std::string::npos)
      << journal;
  EXPECT_EQ(journal.find("Serveur sur"), std::string::npos)
      << "no listening line for a port it does not hold";
  // The failed start must leave the first server answering.
  EXPECT_EQ(Client(premier).get("/healthz").status, 200);
}

TEST(Demarrage, TemplateModifieRelu) {
  fs::path base = dossier_temporaire("solvenar-base");
  // Works on a copy, since the test rewrites a template and must not touch the source tree.
  fs::copy(fs::path(chemins::source()) / "resources", base, fs::copy_options::recursive);
  Serveur s({.base_dir = base});
  Client c(s);
  // Reads the old page first, so that the later change is a reload and not a first load.
  EXPECT_NE(c.get("/login").body.find("Mot de passe oublié ?"), std::string::npos);
  auto f = base / "templates/accounts/login.html";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // time is changed below.
  std::ofstream(f) << "{{> debut}}<p>Version deux</p>{{> fin}}";
  // Moves the time five seconds ahead: a rewrite within the same clock tick could otherwise keep
  // the old timestamp and look unchanged.
  fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5));
  // The folders are watched by a thread of their own: under load its news may come a little later.
  bool relu = false;
  // Asks again every 50 ms and stops at the first page with the new text, or after five seconds.
  for (auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !relu && std::chrono::steady_clock::now() < fin;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    relu = c.get("/login").body.find("Version deux") != std::string::npos;
  EXPECT_TRUE(relu);
  fs::remove_all(base);
}

TEST(Demarrage, CleDeChiffrementPerdueArreteLeDemarrage) {
  fs::path d = dossier_temporaire();
  { Serveur s({.data_dir = d}); }
  // The first start must have created the key, otherwise removing it would prove nothing.
  ASSERT_TRUE(fs::exists(d / "secrets/master.key"));
  fs::remove(d / "secrets/master.key");
  std::string journal;
  int code = Serveur::code_de_sortie({.data_dir = d}, &journal);
  EXPECT_EQ(code, 1);
  EXPECT_NE(journal.find("secrets/master.key"), std::string::npos) << journal;
  EXPECT_FALSE(fs::exists(d / "secrets/master.key")) << "no new key is made for an encrypted database";
  fs::remove_all(d);
}

TEST(Demarrage, SurPostgreSQL) {
  if (!postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
  Serveur s({.base = Base::postgres});
  Client c(s);
  EXPECT_NE(c.get("/login").body.find("<h1>Connexion</h1>"), std::string::npos);
  EXPECT_FALSE(fs::exists(s.data_dir() / "instance/payroll.db")) << "no SQLite file with DATABASE_URL";
  EXPECT_FALSE(fs::exists(s.data_dir() / "backups")) << "no start-up backup with DATABASE_URL";
}

TEST(Demarrage, SanteSansBaseDeDonnees) {
  if (!postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
  Serveur s({.base = Base::postgres});
  Client c(s);
  std::string url = s.database_url();
  // The database name is what follows the last slash: a URL ending in "/essai" gives "essai".
  std::string nom = url.substr(url.rfind('/') + 1);
  // PostgreSQL refuses to drop a database that has open connections, such as the server's own;
  // WITH (FORCE) ends them first.
  std::string commande = std::string("psql \"") + std::getenv("SOLVENAR_TEST_PG") +
                         "\" -q -c 'DROP DATABASE " + nom + " WITH (FORCE)' >/dev/null 2>&1";
  // If the drop failed, the checks below would pass with the database still there.
  ASSERT_EQ(std::system(commande.c_str()), 0);
  auto r = c.get("/healthz");
  EXPECT_EQ(r.status, 200) << "the database is gone";
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(c.get("/utilisateurs").status, 302) << "anonymous: sent to sign in, no database needed";
}
