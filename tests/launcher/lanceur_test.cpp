// The launcher's steps without a window: folders, extraction with its build
// stamp, the port taken without a gap, the wait for the server, the chooser page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/http.h"
#include "core/http_serveur_lie.h"
#include "launcher/lanceur.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::lanceur;
namespace fs = std::filesystem;

namespace {

// Calls the launcher's functions directly in the test's process, on small files under a fresh
// folder and on real loopback sockets. The Dossier tests write a miniature package with ecrire,
// resolve or extract it, and read the resulting files back. The port tests use PortTenu to make
// ports that are occupied, or known and just freed. The last two tests only examine the text that
// is returned.
void ecrire(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A socket that holds a loopback port, as another program would.
struct PortTenu {
  // Stays -1 after a failed bind and returns to -1 in liberer, so the destructor closes a
  // descriptor only once.
  int fd = -1;
  int port = 0;
  // With voulu at 0 the system picks a free port. A refused bind does not throw: fd is then -1 and
  // port 0, a result that a test can check.
  explicit PortTenu(bool reuseport = false, int voulu = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int oui = 1;
    // Has to come before bind. The system lets two sockets share a port only when both have set
    // this option.
    if (reuseport) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &oui, sizeof oui);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(voulu));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    listen(fd, 4);
    socklen_t l = sizeof a;
    // When voulu is 0, the address still holds port 0 until this call fills in the one chosen.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~PortTenu() {
    if (fd >= 0) close(fd);
  }
  void liberer() {
    close(fd);
    fd = -1;
  }
};

class Dossier : public ::testing::Test {
 protected:
  void SetUp() override {
    racine = fs::temp_directory_path() / test::unique("solvenar-lanceur-");
    fs::create_directories(racine);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(racine, ec);
    // The environment belongs to the whole process, so a value left here would reach the next
    // test.
    unsetenv("VELMAROSINE_DATA_DIR");
  }
  fs::path racine;
};

}  // namespace

TEST_F(Dossier, EditionEmpaqueteeOuDossierPropre) {
  setenv("VELMAROSINE_DATA_DIR", (racine / "donnees").c_str(), 1);
  fs::create_directories(racine / "paquet" / "resources" / "templates");
  // A templates folder under resources marks the packaged edition; further down, templates
  // directly in the folder marks the other kind, which is used in place.
  auto d = resoudre_dossiers(racine / "paquet");
  EXPECT_TRUE(d.edition_empaquetee);
  EXPECT_EQ(d.paquet, racine / "paquet" / "resources");
  EXPECT_EQ(d.ressources, racine / "donnees" / "resources") << "always writable, never beside the executable";

  fs::create_directories(racine / "propre" / "templates");
  d = resoudre_dossiers(racine / "propre");
  EXPECT_FALSE(d.edition_empaquetee);
  EXPECT_EQ(d.ressources, racine / "propre");
  EXPECT_TRUE(extraire_ressources(d.paquet, d.ressources).empty()) << "the same folder: nothing copied";
}

TEST_F(Dossier, ExtractionEtTamponDeBuild) {
  fs::path paquet = racine / "paquet", ressources = racine / "donnees" / "resources";
  ecrire(paquet / "templates" / "partials" / "debut.html", "debut v1");
  ecrire(paquet / "templates" / "login.html", "login v1");
  ecrire(paquet / "static" / "style.css", "css v1");
  ecrire(paquet / "static" / "build_version.txt", "build-1\n");
  // An icon already there, and no style sheet: the package merges in, the icon stays.
  ecrire(ressources / "static" / "icone.ico", "icone");

  EXPECT_EQ(extraire_ressources(paquet, ressources), (std::vector<std::string>{"templates", "static"}));
  EXPECT_EQ(test::lire_fichier(ressources / "templates" / "login.html"), "login v1");
  EXPECT_EQ(test::lire_fichier(ressources / "static" / "icone.ico"), "icone");
  // The package's stamp ends with a newline and the stored one does not, so the comparison on the
  // next run must not depend on it.
  EXPECT_EQ(test::lire_fichier(ressources / FICHIER_TAMPON), "build-1");

  // The same build again: nothing copied.
  ecrire(ressources / "templates" / "login.html", "modifié sur place");
  EXPECT_TRUE(extraire_ressources(paquet, ressources).empty());
  EXPECT_EQ(test::lire_fichier(ressources / "templates" / "login.html"), "modifié sur place");

  // A marker missing: that folder again.
  fs::remove(ressources / "static" / "style.css");
  // The stamp still matches, so only the folder whose marker is gone is copied.
  EXPECT_EQ(extraire_ressources(paquet, ressources), std::vector<std::string>{"static"});

  // A new build: everything again, the new files replace the old ones.
  ecrire(paquet / "templates" / "login.html", "login v2");
  ecrire(paquet / "static" / "build_version.txt", "build-2");
  EXPECT_EQ(extraire_ressources(paquet, ressources), (std::vector<std::string>{"templates", "static"}));
  EXPECT_EQ(test::lire_fichier(ressources / "templates" / "login.html"), "login v2");
  EXPECT_EQ(test::lire_fichier(ressources / FICHIER_TAMPON), "build-2");
  EXPECT_TRUE(extraire_ressources(paquet, ressources).empty());
}

TEST(Ports, PremierLibreSansLaisserDeTrou) {
  EXPECT_EQ(ports_du_lanceur(), (std::vector<int>{5000, 5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009, 5010}));
  // All three are held at once, which forces the system to give three different ports. Only then
  // is libre freed, leaving one known port that is free.
  PortTenu a, b(true), libre;
  int port_libre = libre.port;
  libre.liberer();
  // b is held with SO_REUSEPORT, as many servers do: still taken for us.
  auto s = lier_premier_port_libre(app(), "127.0.0.1", {a.port, b.port, port_libre});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->port(), port_libre);
  // Bound already: nobody else can take it now, before the server even listens.
  PortTenu intrus(true, port_libre);
  // The refused bind is the wanted result: even with SO_REUSEPORT, intrus cannot share the port
  // that s holds. s must stay alive for this check and for the next, where the whole list is
  // occupied.
  EXPECT_LT(intrus.fd, 0) << "the port was free for another program";
  EXPECT_FALSE(lier_premier_port_libre(app(), "127.0.0.1", {a.port, b.port, port_libre})) << "none free: none";
}

TEST(Ports, AttenteDuServeur) {
  PortTenu ouvert;
  // A listening socket is enough: the system completes the connection even though nobody calls
  // accept.
  EXPECT_TRUE(attendre_port(ouvert.port, 1));
  // Taking a port and freeing it gives a number on which nothing listens.
  PortTenu ferme;
  int p = ferme.port;
  ferme.liberer();
  auto debut = std::chrono::steady_clock::now();
  EXPECT_FALSE(attendre_port(p, 3, std::chrono::milliseconds(300), std::chrono::milliseconds(200)));
  // Three attempts with a pause of 200 ms after each failure give 3 * 200 = 600 ms at the least,
  // the last pause included.
  EXPECT_GE(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(600)) << "a pause after each failure";
}

TEST(Choix, PageEtHauteur) {
  // 180 + 2 * 60 = 300.
  EXPECT_EQ(hauteur_choix(2), 300);
  // The first name holds the four characters <, >, & and the double quote, so one entry covers
  // their escaping.
  std::string page = page_choix({{"acme", "ACME <Mali> & \"fils\"", "/d/a"}, {"defaut", "Organisation par défaut", "/d"}});
  EXPECT_NE(page.find("ACME &lt;Mali&gt; &amp; &quot;fils&quot;"), std::string::npos) << "names escaped";
  EXPECT_EQ(page.find("<Mali>"), std::string::npos);
  EXPECT_LT(page.find("data-slug=\"acme\""), page.find("data-slug=\"defaut\"")) << "registration order";
  EXPECT_NE(page.find("Choisissez l'organisation à ouvrir :"), std::string::npos);
  EXPECT_NE(page.find("solvenar.choisir(b.dataset.slug)"), std::string::npos);
}

TEST(Fatal, TroisParagraphes) {
  std::string m = message_fatal("Aucun port local disponible pour demarrer Solvenar.", "/home/u/VelmarosineData");
  // rfind from position 0 can match only at the very start, so the result 0 means that the message
  // begins with this text.
  EXPECT_EQ(m.rfind("Solvenar n'a pas pu demarrer.\n\nDetail : Aucun port local disponible pour demarrer Solvenar.\n\n", 0),
            0u);
  EXPECT_NE(m.find("instance/desktop.log"), std::string::npos);
}
