// The desktop launcher as a user meets it, in a real X server (Xvfb): the window
// on the sign-in page, the organisation chooser, the error dialog and the log of a
// start without console. Screenshots are kept in the build's artefacts folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "chemins.h"
#include "core/registre_organisations.h"
#include "stand_ins.h"

// Last: Xlib's macros (None, Bool ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None

// Starts the real launcher as a child process and watches it from outside: through X requests on a
// private Xvfb, over HTTP on the port it prints, and through its exit code and files. lancer
// spawns both Xvfb and the launcher. A test builds its Xvfb first, because env needs the display
// name, then spawns the launcher, waits for a window title, acts on that window and collects the
// exit code. The fixture's pid links test and clean-up: once code_de_sortie has reaped the child,
// the test sets pid back to -1 so that TearDown neither kills nor waits for it.
extern char** environ;

using namespace solvenar;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Asks once more after the deadline, so a condition that came true during the last sleep still
// counts. The condition runs many times and may act as well as look: callers use it to reap a
// child, store a window or click.
bool attendre(const std::function<bool()>& condition, std::chrono::milliseconds limite) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// The child's environment is merged in a map, so an entry of env_en_plus replaces the inherited
// one of the same name. A descriptor given in fd_herite appears in the child as descriptor 3. The
// caller owns the returned pid and has to reap it.
pid_t lancer(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_en_plus,
             const fs::path& sortie, int fd_herite = -1) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eg = kv.find('=');
    // Splits at the first '=' only, so a value may hold others: A=b=c gives the key A and the
    // value b=c.
    if (eg != std::string::npos) env[kv.substr(0, eg)] = kv.substr(eg + 1);
  }
  for (auto& [k, v] : env_en_plus) env[k] = v;
  std::vector<std::string> lignes;
  for (auto& [k, v] : env) lignes.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // These pointers lead into the strings of lignes, which must therefore be complete before this
  // loop and stay untouched until posix_spawn returns.
  for (auto& l : lignes) envp.push_back(l.data());
  envp.push_back(nullptr);
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output and errors open the same file separately. O_APPEND sends each write to the end, so
  // neither overwrites the other, and a second launch in the same test adds to the first one's
  // text.
  posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, sortie.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd_herite >= 0) posix_spawn_file_actions_adddup2(&actions, fd_herite, 3);
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, hence the test on err.
  if (err != 0) throw std::runtime_error("lancement impossible : " + args[0]);
  return pid;
}

// Waits for the process; -1 when it is still running after the limit.
int code_de_sortie(pid_t pid, std::chrono::milliseconds limite) {
  int st = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which also
  // reaps it. attendre stops at the first true, so st keeps that status.
  bool fini = attendre([&] { return waitpid(pid, &st, WNOHANG) == pid; }, limite);
  if (!fini) return -1;
  // A child ended by a signal gives 128 plus the signal's number, as in a shell: SIGKILL (9) gives
  // 137, distinct from the 0 and 1 the tests expect.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// An X server of its own for each test.
class Xvfb {
 public:
  // With -displayfd the server picks a free display number itself and writes it to descriptor 3,
  // so servers running side by side do not compete for one number. Reading that number is also the
  // wait for the server to be ready.
  Xvfb() {
    int tube[2];
    if (pipe(tube) != 0) throw std::runtime_error("pipe");
    fs::path journal = fs::temp_directory_path() / test::unique("xvfb-");
    pid_ = lancer({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                  {}, journal, tube[1]);
    // The parent must drop its own writing end: if Xvfb died without writing, the read below would
    // otherwise never meet the end of the pipe and would block for good.
    close(tube[1]);
    std::string n;
    char c;
    while (read(tube[0], &c, 1) == 1 && c != '\n') n += c;
    close(tube[0]);
    // No digits before the end of the pipe means that no display was opened. The server's own
    // output goes into the message, which is why the journal is removed only after this check.
    if (n.empty()) throw std::runtime_error("Xvfb ne démarre pas : " + test::lire_fichier(journal));
    display_ = ":" + n;
    fs::remove(journal);
    dpy_ = XOpenDisplay(display_.c_str());
    if (!dpy_) throw std::runtime_error("affichage " + display_ + " injoignable");
    // Windows come and go while the tests look at them: a window gone between
    // the listing and the question about it is no error (Xlib would exit).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Xvfb() {
    // The connection is closed while the server still runs, because Xlib ends the whole process
    // when it finds its connection broken.
    if (dpy_) XCloseDisplay(dpy_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

  // Gives the title as UTF-8 bytes, or an empty string when the window is gone or has no such
  // property. The length 1024 counts units of four bytes, so at most 4096 bytes are read.
  std::string titre(Window w) {
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False), nom = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, reste;
    unsigned char* donnees = nullptr;
    std::string r;
    if (XGetWindowProperty(dpy_, w, nom, 0, 1024, False, utf8, &type, &format, &n, &reste, &donnees) ==
            Success &&
        donnees) {
      r.assign(reinterpret_cast<char*>(donnees), n);
      XFree(donnees);
    }
    return r;
  }

  // A mapped top-level window with that title.
  std::optional<Window> fenetre(const std::string& t) {
    Window racine, parent, *enfants = nullptr;
    unsigned n = 0;
    std::optional<Window> r;
    // Only direct children of the root are listed. No window manager is started here that would
    // wrap windows in frames, so the application's own windows are found at this level.
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &racine, &parent, &enfants, &n)) return r;
    for (unsigned i = 0; i < n && !r; ++i) {
      XWindowAttributes a;
      // The attributes come first: they fail for a window that has just gone, which is then
      // skipped. The title must be equal, not merely begin alike, since "Solvenar" also opens the
      // titles of the chooser and the error dialog.
      if (XGetWindowAttributes(dpy_, enfants[i], &a) && a.map_state == IsViewable && titre(enfants[i]) == t)
        r = enfants[i];
    }
    if (enfants) XFree(enfants);
    return r;
  }
  std::optional<Window> attendre_fenetre(const std::string& t, std::chrono::milliseconds limite = 60s) {
    std::optional<Window> w;
    // The last poll leaves its result in w, so w is empty exactly when the time ran out.
    attendre([&] { return (w = fenetre(t)).has_value(); }, limite);
    return w;
  }

  std::pair<int, int> taille(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, w, &a);
    return {a.width, a.height};
  }

  // The window's pixels as RGB, and how many distinct colours they hold.
  int capturer(Window w, const fs::path& png) {
    XSync(dpy_, False);
    auto [l, h] = taille(w);
    XImage* img = XGetImage(dpy_, w, 0, 0, l, h, AllPlanes, ZPixmap);
    // XGetImage fails when the window is gone, hidden or partly off the screen. The answer 0 lets
    // a polling caller simply try again.
    if (!img) return 0;
    std::vector<unsigned char> rgb(static_cast<size_t>(l) * h * 3);
    std::set<unsigned long> couleurs;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < l; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        // The limit bounds the set's memory; the callers only compare the count with 10 or 30.
        if (couleurs.size() < 100000) couleurs.insert(p);
        // Rows are packed without padding, three bytes a pixel: in a window 1400 wide, the pixel x
        // = 2, y = 1 starts at byte (1400 + 2) * 3 = 4206. The shifts read the pixel as 0xRRGGBB,
        // so 0x336699 gives 0x33, 0x66 and 0x99.
        auto* o = &rgb[(static_cast<size_t>(y) * l + x) * 3];
        o[0] = (p >> 16) & 0xff;
        o[1] = (p >> 8) & 0xff;
        o[2] = p & 0xff;
      }
    XDestroyImage(img);
    fs::create_directories(png.parent_path());
    stbi_write_png(png.c_str(), l, h, 3, rgb.data(), l * 3);
    return static_cast<int>(couleurs.size());
  }

  // What the window manager would send when the user closes the window.
  void fermer(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    // This protocol asks the application to close itself. It then leaves by its own shutdown path,
    // which is what makes its exit code worth checking.
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  // A click at (x, y) of the window.
  void cliquer(Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window enfant;
    // XTest moves the pointer in screen coordinates, so the point is translated first: with the
    // window at (100, 50), the point (240, 248) becomes (340, 298).
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &enfant);
    XTestFakeMotionEvent(dpy_, -1, rx, ry, CurrentTime);
    XSync(dpy_, False);
    // Leaves the application time to handle the pointer's arrival before the button goes down.
    std::this_thread::sleep_for(200ms);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }

  void touches(Window w, const std::vector<KeySym>& suite) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    for (KeySym k : suite) {
      KeyCode c = XKeysymToKeycode(dpy_, k);
      XTestFakeKeyEvent(dpy_, c, True, 0);
      XTestFakeKeyEvent(dpy_, c, False, 0);
      XSync(dpy_, False);
      std::this_thread::sleep_for(150ms);
    }
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  Display* dpy_ = nullptr;
};

fs::path artefacts() {
  return fs::path(test::chemins::artefacts());
}

class Bureau : public ::testing::Test {
 protected:
  void SetUp() override {
    racine = fs::temp_directory_path() / test::unique("solvenar-bureau-");
    fs::create_directories(racine / "home");
    sortie = racine / "sortie.log";
  }
  void TearDown() override {
    // The pid is still set when a test stopped early, for instance at a failed ASSERT. The child
    // is ended before the folder is removed, so it no longer writes there; the test's Xvfb, a
    // local variable, is gone by now.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // A failed test keeps its folder for inspection. After a success the removal reports through
    // ec, so a file that resists does not throw.
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(racine, ec);
    } else {
      std::cerr << "sortie du lanceur :\n" << test::lire_fichier(sortie) << "\n";
    }
  }
  // These entries win over the inherited ones in lancer. HOME and XDG_RUNTIME_DIR lead into the
  // test's folder, away from the user's own files. Without an Xvfb, DISPLAY is still set, because
  // leaving it out would let the developer's display through.
  std::map<std::string, std::string> env(const Xvfb* x, const fs::path& donnees) {
    std::map<std::string, std::string> e = {{"VELMAROSINE_DATA_DIR", donnees.string()},
                                            {"HOME", (racine / "home").string()},
                                            {"XDG_RUNTIME_DIR", (racine / "home").string()},
                                            {"NO_AT_BRIDGE", "1"},
                                            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                            {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                            {"DATABASE_URL", ""},
                                            {"PAYROLL_SECRET_KEY", ""}};
    e["DISPLAY"] = x ? x->display() : "";
    return e;
  }
  // The launcher chooses its port itself, so the test learns it from the printed line. This looks
  // once, without waiting, and gives 0 when the line is absent, which then fails the range check.
  int port_servi() {
    static const std::regex re("Serveur sur http://127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    std::string s = test::lire_fichier(sortie);
    return std::regex_search(s, m, re) ? std::stoi(m[1]) : 0;
  }

  fs::path racine, sortie;
  pid_t pid = -1;
};

// Follows redirects, so a request for / ends on the page the visitor would see. A failed transfer
// is not reported: the body stays empty or partial and the caller's search fails.
std::string page_http(int port, const std::string& chemin) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + chemin, corps;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t t, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(p, t * n);
        // libcurl aborts the transfer when the callback returns another count than it was given.
        return t * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &corps);
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return corps;
}

}  // namespace

TEST_F(Bureau, FenetreSurLaPageDeConnexion) {
  Xvfb x;
  fs::path donnees = racine / "donnees";
  pid = lancer({test::chemins::bureau()}, env(&x, donnees), sortie);
  auto w = x.attendre_fenetre("Solvenar", 90s);
  ASSERT_TRUE(w) << "no window";
  int port = port_servi();
  EXPECT_GE(port, 5000);
  EXPECT_LE(port, 5010);
  EXPECT_NE(page_http(port, "/").find("name=\"password\""), std::string::npos)
      << "the sign-in page is served";
  EXPECT_EQ(x.taille(*w), std::make_pair(1400, 900));
  // The page drawn: many colours (text, fields), not a blank window.
  fs::path png = artefacts() / "bureau-connexion.png";
  // Every poll writes the picture anew, so the file kept shows the first frame with more than 30
  // colours, or the last frame seen if the time ran out.
  EXPECT_TRUE(attendre([&] { return x.capturer(*w, png) > 30; }, 60s)) << "the window stays blank";
  // First packaged start: the resources were extracted into the data folder.
  EXPECT_TRUE(fs::exists(donnees / "resources" / "templates" / "accounts" / "login.html"));
  EXPECT_TRUE(fs::exists(donnees / "resources" / "static" / "style.css"));
  EXPECT_TRUE(fs::exists(donnees / "instance" / "payroll.db"));

  x.fermer(*w);
  EXPECT_EQ(code_de_sortie(pid, 20s), 0);
  pid = -1;
}

TEST_F(Bureau, ChoixEntreDeuxOrganisations) {
  // Two active organisations in the installation's registry.
  fs::path installation = racine / "installation";
  // The registry functions run in the test's own process and find the installation through this
  // variable. It is unset afterwards; the launcher receives its value from env.
  setenv("VELMAROSINE_DATA_DIR", installation.c_str(), 1);
  registre::creer_organisation("ONG Sahel");
  auto deuxieme = registre::creer_organisation("Coopérative <Niger>");
  registre::creer_organisation("Archivée");
  // Archiving takes the slug, not the name: "Archivée" is known as "archiv-e". This third
  // organisation must not count in the chooser's height.
  registre::archiver_organisation("archiv-e");
  unsetenv("VELMAROSINE_DATA_DIR");

  Xvfb x;
  // Closing the chooser: exit 0, the application never loaded.
  pid = lancer({test::chemins::bureau()}, env(&x, installation), sortie);
  auto w = x.attendre_fenetre("Solvenar — Choisir une organisation", 90s);
  ASSERT_TRUE(w);
  EXPECT_EQ(x.taille(*w), std::make_pair(480, 300)) << "180 + 60 per active organisation";
  EXPECT_TRUE(attendre([&] { return x.capturer(*w, artefacts() / "bureau-choix.png") > 10; }, 30s));
  x.fermer(*w);
  EXPECT_EQ(code_de_sortie(pid, 20s), 0);
  pid = -1;
  // Neither the second organisation's folder nor the installation's own may hold application data
  // yet, since nothing was chosen.
  EXPECT_FALSE(fs::exists(fs::path(deuxieme.data_dir) / "instance"));
  EXPECT_FALSE(fs::exists(installation / "instance" / "payroll.db"));

  // Choosing the second button opens that organisation's data folder.
  pid = lancer({test::chemins::bureau()}, env(&x, installation), sortie);
  w = x.attendre_fenetre("Solvenar — Choisir une organisation", 90s);
  ASSERT_TRUE(w);
  // The second button: heading, paragraph, then two buttons of about 48 pixels. On a loaded
  // machine the page's script may attach its handlers after the first click: click again while
  // the chooser is still there.
  EXPECT_TRUE(attendre(
      [&] {
        // A slow chooser may close only after the previous poll gave up on it. Checking first
        // avoids a click where the main window may already stand.
        if (!x.fenetre("Solvenar — Choisir une organisation")) return true;
        // 240 is the middle of the 480 pixel width, and 248 lies low in the 300 pixel height,
        // where the second button is.
        x.cliquer(*w, 240, 248);
        std::this_thread::sleep_for(2s);
        return !x.fenetre("Solvenar — Choisir une organisation").has_value();
      },
      90s))
      << "the chooser never took the click";
  auto principale = x.attendre_fenetre("Solvenar", 90s);
  ASSERT_TRUE(principale) << "no main window after the choice";
  EXPECT_TRUE(fs::exists(fs::path(deuxieme.data_dir) / "instance" / "payroll.db"));
  x.fermer(*principale);
  EXPECT_EQ(code_de_sortie(pid, 20s), 0);
  pid = -1;
}

TEST_F(Bureau, DialogueDErreurEtCodeUn) {
  fs::path donnees = racine / "donnees";
  fs::create_directories(donnees);
  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before the launcher starts.
  std::ofstream(donnees / "registry.db")
      << "ceci n'est pas une base SQLite, mais du texte assez long pour le voir";
  Xvfb x;
  pid = lancer({test::chemins::bureau()}, env(&x, donnees), sortie);
  auto w = x.attendre_fenetre("Solvenar - Erreur au démarrage", 60s);
  ASSERT_TRUE(w);
  x.capturer(*w, artefacts() / "bureau-erreur.png");
  x.fermer(*w);
  // Closing the dialog ends the process with 1, where closing the chooser or the main window gives
  // 0.
  EXPECT_EQ(code_de_sortie(pid, 20s), 1);
  pid = -1;
  std::string s = test::lire_fichier(sortie);
  EXPECT_NE(s.find("ERREUR FATALE: Solvenar n'a pas pu demarrer.\n\nDetail : Registre des organisations"),
            std::string::npos)
      << s;
}

TEST_F(Bureau, SansConsoleToutVaAuJournal) {
  // No display and no console: the start fails at the window, and the report
  // lands in instance/desktop.log.
  fs::path donnees = racine / "donnees";
  auto e = env(nullptr, donnees);
  // The output is thrown away, so sortie is never created and the journal is the only trace to
  // check.
  pid = lancer({test::chemins::bureau()}, e, "/dev/null");
  EXPECT_EQ(code_de_sortie(pid, 120s), 1);
  pid = -1;
  std::string journal = test::lire_fichier(donnees / "instance" / "desktop.log");
  // The newlines at both ends require the heading to fill a line of its own; the date is checked
  // for its shape, not its value.
  EXPECT_TRUE(std::regex_search(journal, std::regex("\n--- Lancement Solvenar [0-9]{4}-[0-9]{2}-[0-9]{2} "
                                                    "[0-9]{2}:[0-9]{2}:[0-9]{2} ---\n")))
      << journal;
  // This line also shows that the start got as far as a ready server before it gave up.
  EXPECT_NE(journal.find("INFO velmarosine.app: Serveur local prêt : http://127.0.0.1:"), std::string::npos)
      << "the application's log lines too: " << journal;
  EXPECT_NE(journal.find("ERREUR FATALE: Solvenar n'a pas pu demarrer."), std::string::npos) << journal;
}
