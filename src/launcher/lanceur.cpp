/*
 * Does the launcher's groundwork outside the windows: finding folders, logging, copying resources,
 * waiting for a local port and building the chooser page and the fatal message. resoudre_dossiers
 * gives the package and resource folders that extraire_ressources takes; outside the packaged
 * edition they are the same folder and nothing is copied. In the packaged edition, a stamp file in
 * the resource folder records which build was last copied, so a new build triggers a fresh copy.
 */
#include "launcher/lanceur.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/commun/texte.h"
#include "core/config.h"

namespace solvenar::lanceur {
namespace fs = std::filesystem;

namespace {

// The files whose presence says a folder was copied whole. The shared layout
// plays the part of a base template here.
const std::vector<std::pair<std::string, std::string>> DOSSIERS_ET_TEMOINS = {
    {"templates", "partials/debut.html"},
    {"static", "style.css"},
};

// A file that cannot be opened reads as empty text instead of raising an error.
std::string lire(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return rogner(ss.str());
}

// A closed descriptor fails fstat. One sent to /dev/null is recognised by its device and inode
// numbers, which works however it was opened.
bool descripteur_utilisable(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  struct stat nul {};
  if (stat("/dev/null", &nul) == 0 && st.st_dev == nul.st_dev && st.st_ino == nul.st_ino) return false;
  return true;
}

fs::path absolu(const fs::path& p) {
  std::error_code ec;
  // Resolves symbolic links in the part of the path that exists and accepts a tail that does not,
  // as the resource folder may not have been created yet.
  fs::path r = fs::weakly_canonical(fs::absolute(p), ec);
  return ec ? fs::absolute(p).lexically_normal() : r;
}

}  // namespace

Dossiers resoudre_dossiers(const fs::path& dossier_executable) {
  Dossiers d;
  d.base = dossier_executable;
  d.donnees = _dossier_donnees();
  // The presence of resources/templates beside the executable is what marks the packaged edition.
  // Its resources are then used from a copy under the data folder rather than in place.
  if (fs::is_directory(dossier_executable / "resources" / "templates")) {
    d.edition_empaquetee = true;
    d.paquet = dossier_executable / "resources";
    d.ressources = d.donnees / "resources";
  } else {
    d.paquet = dossier_executable;
    d.ressources = dossier_executable;
  }
  return d;
}

// One unusable stream of the two is enough.
bool sans_console() { return !descripteur_utilisable(1) || !descripteur_utilisable(2); }

void rediriger_journal(const fs::path& donnees) {
  fs::create_directories(donnees / "instance");
  fs::path fichier = donnees / "instance" / "desktop.log";
  // Appending keeps the log of earlier launches, and mode 0600 makes a newly created log readable
  // by its owner alone.
  int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Impossible d'ouvrir " + fichier.string());
  // Text still buffered belongs to the old destination; unflushed, it would come out in the log
  // after the switch.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  // Every write reaches the file at once, so a crash loses nothing.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char quand[32];
  std::strftime(quand, sizeof quand, "%Y-%m-%d %H:%M:%S", &tm);
  std::printf("\n--- Lancement Solvenar %s ---\n", quand);
  std::fflush(stdout);
}

std::vector<std::string> extraire_ressources(const fs::path& paquet, const fs::path& ressources) {
  std::vector<std::string> copies;
  // Compared once resolved, so two spellings of one folder are not taken for two and the files are
  // never copied onto themselves.
  if (absolu(paquet) == absolu(ressources)) return copies;
  std::string identifiant = lire(paquet / "static" / "build_version.txt");
  fs::path tampon = ressources / FICHIER_TAMPON;
  // A missing stamp counts as another build and forces a full copy.
  bool autre_build = !fs::exists(tampon) || lire(tampon) != identifiant;
  for (auto& [dossier, temoin] : DOSSIERS_ET_TEMOINS) {
    if (!fs::is_directory(paquet / dossier)) continue;
    // The witness file lets an unchanged build skip the folder, yet a folder that was deleted or
    // lost its witness is copied again.
    if (fs::exists(ressources / dossier / temoin) && !autre_build) continue;
    fs::create_directories(ressources / dossier);
    // Files of the same name are replaced, but files found only in the destination are left there.
    fs::copy(paquet / dossier, ressources / dossier,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    copies.push_back(dossier);
  }
  // Written after the copies: if one throws, the old stamp stays and the next launch starts the
  // copy again.
  if (autre_build || !copies.empty()) {
    fs::create_directories(ressources);
    std::ofstream(tampon, std::ios::binary | std::ios::trunc) << identifiant;
  }
  return copies;
}

std::vector<int> ports_du_lanceur() {
  std::vector<int> p;
  // Both ends are included, which gives 11 ports in ascending order.
  for (int i = 5000; i <= 5010; ++i) p.push_back(i);
  return p;
}

// Tries a loopback connection up to essais times, with a new socket each time. A pause follows
// every failure, the last one included, so 20 tries with a 500 ms delay and a 250 ms pause take
// about 15 seconds at worst.
bool attendre_port(int port, int essais, std::chrono::milliseconds delai, std::chrono::milliseconds pause) {
  for (int i = 0; i < essais; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      // The socket is non-blocking so that poll can limit the wait to delai. Becoming writable
      // only means the attempt has ended; SO_ERROR then tells a connection from a refusal.
      pollfd p{s, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(delai.count())) == 1) {
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &l);
        ok = err == 0;
      }
    }
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}


std::string page_choix(const std::vector<Choix>& organisations) {
  std::string boutons;
  for (auto& o : organisations)
    boutons += "<button type=\"button\" data-slug=\"" + echapper_html(o.slug) + "\">" + echapper_html(o.nom_affiche) +
               "</button>\n";
  return R"(<!DOCTYPE html>
<html lang="fr"><head><meta charset="utf-8"><title>Solvenar</title>
<style>
body { font-family: Segoe UI, Arial, sans-serif; padding: 28px; background: #f5f6f8; }
h1 { color: #1a2b4c; }
button { display: block; width: 100%; padding: 14px; margin: 10px 0; font-size: 15px; border: 1px solid #cbd2dc;
  border-radius: 6px; background: #fff; cursor: pointer; text-align: left; }
button:hover { background: #eef2f8; border-color: #1a2b4c; }
</style></head>
<body>
<h1>Solvenar</h1>
<p>Choisissez l'organisation à ouvrir :</p>
)" + boutons + R"(<script>
for (const b of document.querySelectorAll('button[data-slug]'))
  b.addEventListener('click', () => solvenar.choisir(b.dataset.slug));
</script>
</body></html>
)";
}

// 180 pixels for the heading and margins plus 60 per button: three organisations give 360.
int hauteur_choix(std::size_t n) { return 180 + 60 * static_cast<int>(n); }

// The log path named here must stay in step with the one rediriger_journal opens.
std::string message_fatal(const std::string& detail, const fs::path& donnees) {
  return "Solvenar n'a pas pu demarrer.\n\nDetail : " + detail +
         "\n\nConsultez le fichier instance/desktop.log du dossier de donnees (" + donnees.string() +
         ") pour plus de details, ou a defaut votre support technique.";
}

}  // namespace solvenar::lanceur
