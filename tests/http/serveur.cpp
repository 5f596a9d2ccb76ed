/*
 * Runs the real server program as a child process and talks to it over loopback HTTP as a browser
 * would. The Serveur constructor takes a free port, has lancer spawn the program with its output
 * in a log, and returns once the server answers; the destructor kills it and removes a folder it
 * made itself. Tests prepare and check rows through base(), which opens the same database from the
 * test process. Client passes each answer through recevoir, which keeps the cookies and form token
 * that later requests send back, so a page holding the token has to be fetched before a form is
 * posted.
 */
#include "serveur.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "accounts/comptes_records.h"
#include "chemins.h"
#include "core/chiffrement.h"
#include "core/noyau_records.h"

extern char** environ;

namespace solvenar::test {
namespace fs = std::filesystem;

namespace {
// Binding to port 0 lets the system choose a free port, which getsockname then reads. The socket
// is closed before the server starts, so another process may take the port in between; the
// constructor tries again when that happens.
int port_libre() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  int p = ntohs(a.sin_port);
  close(s);
  return p;
}

// A file that does not exist gives an empty string, so the log can be read before the server has
// created it.
std::string lire(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a command of the test machine (psql) and returns its exit status.
int commande(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // Looks the program up in the PATH. The result is -1 if it cannot be started or is ended by a
  // signal, so a caller only has to compare with 0.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// "host=h port=p user=u dbname=d" -> value of one key.
std::string valeur_conninfo(const std::string& c, const std::string& cle) {
  // The key must follow a space or the start, so "port" does not match inside "xport=1". In
  // "host=h port=5432 user=u", "port" gives 5432; a key that is absent gives an empty string.
  std::regex re("(?:^|\\s)" + cle + "=(\\S+)");
  std::smatch m;
  return std::regex_search(c, m, re) ? m[1].str() : "";
}

std::atomic<int> compteur_bases{0};

std::string creer_base_postgres() {
  const char* c = std::getenv("SOLVENAR_TEST_PG");
  if (!c) throw std::runtime_error("SOLVENAR_TEST_PG absent");
  // The process number separates test programs running side by side, the counter separates
  // databases within one, and the clock part helps when a process number comes round again. A name
  // looks like t_4121_0_53817: lower-case letters, digits and underscores, which SQL takes without
  // quotes.
  std::string nom = "t_" + std::to_string(getpid()) + "_" + std::to_string(compteur_bases++) + "_" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
  if (commande({"psql", c, "-q", "-c", "CREATE DATABASE " + nom}) != 0)
    throw std::runtime_error("CREATE DATABASE impossible");
  std::string conn = c;
  // Rebuilt as a URL because the server receives it in DATABASE_URL. User, host and port are
  // carried over and the new name replaces dbname.
  return "postgresql://" + valeur_conninfo(conn, "user") + "@" + valeur_conninfo(conn, "host") + ":" +
         valeur_conninfo(conn, "port") + "/" + nom;
}

// Returns as soon as the process exists, without waiting for it to listen. The caller owns the pid
// and must reap it with waitpid.
pid_t lancer(const Serveur::Options& o, const fs::path& data_dir, int port, const fs::path& journal,
             const std::string& database_url) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eg = kv.find('=');
    // Cut at the first "=", so a value may itself contain some.
    if (eg != std::string::npos) env[kv.substr(0, eg)] = kv.substr(eg + 1);
  }
  // Settings of the shell that runs the tests must not reach the server. A test that wants one
  // gives it in o.env, applied further down.
  for (const char* retire : {"DATABASE_URL", "PAYROLL_SECRET_KEY", "VELMAROSINE_HTTPS_ACTIVE",
                             "PAYROLL_SESSION_TIMEOUT_MINUTES", "SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE"})
    env.erase(retire);
  env["VELMAROSINE_DATA_DIR"] = data_dir.string();
  env["VELMAROSINE_BASE_DIR"] =
      (o.base_dir ? *o.base_dir : fs::path(chemins::source()) / "resources").string();
  env["SOLVENAR_PORT"] = std::to_string(port);
  // The bank list refresh of every start goes to a closed loopback port, never to the internet.
  env.emplace("BCEAO_PAYSAGE_BANCAIRE_URL", "http://127.0.0.1:9/");
  if (!database_url.empty()) env["DATABASE_URL"] = database_url;
  // Applied last, so a test's own values win over all those set above.
  for (auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> lignes;
  for (auto& [k, v] : env) lignes.push_back(k + "=" + v);
  // Taken only once lignes is complete: a later push_back could move the strings and leave these
  // pointers dangling.
  std::vector<char*> envp;
  for (auto& l : lignes) envp.push_back(l.data());
  envp.push_back(nullptr);

  // Standard output and error open the same log separately. O_APPEND keeps them from overwriting
  // each other, and makes a further start on the same folder add to the log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string programme = chemins::serveur();
  const char* bin = programme.c_str();
  char* argv[] = {const_cast<char*>(bin), nullptr};
  pid_t pid;
  // posix_spawn returns the error number itself, 0 meaning success.
  int err = posix_spawn(&pid, bin, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw std::runtime_error("lancement du serveur impossible");
  return pid;
}
}  // namespace

std::string nom_base(Base b) {
  return b == Base::sqlite ? "SQLite" : "PostgreSQL";
}

// Looks only at the variable; no connection is tried.
bool postgres_disponible() {
  return std::getenv("SOLVENAR_TEST_PG") != nullptr;
}

fs::path dossier_temporaire(const std::string& prefixe) {
  // mkdtemp writes the chosen letters over the X's and creates the folder, hence a string it can
  // modify.
  std::string modele = (fs::temp_directory_path() / (prefixe + "-XXXXXX")).string();
  return fs::path(mkdtemp(modele.data()));
}

Serveur::Serveur(Options o) : options_(std::move(o)) {
  // Only a folder made here is marked as its own and removed by the destructor; one that was given
  // is left for the next server or the test.
  if (options_.data_dir) {
    data_dir_ = *options_.data_dir;
  } else {
    data_dir_ = dossier_temporaire();
    dossier_propre_ = true;
  }
  journal_ = data_dir_ / "serveur.log";
  if (options_.base == Base::postgres) database_url_ = creer_base_postgres();
  // A first start creates and fills the whole schema: on a loaded machine
  // (tests run side by side) that can take a while.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Five tries at most, all within the same 120 seconds: a new try does not renew the limit.
  for (int essai = 0; essai < 5; ++essai) {
    port_ = port_libre();
    pid_ = lancer(options_, data_dir_, port_, journal_, database_url_);
    // Another test's server may take the port first: only our own server's
    // line saying it listens there proves that the answers are its own.
    const std::string ecoute = "Serveur sur http://127.0.0.1:" + std::to_string(port_) + "\n";
    httplib::Client c("127.0.0.1", port_);
    // 0 seconds and 200,000 microseconds, so 200 ms to connect.
    c.set_connection_timeout(0, 200000);
    bool relancer = false;
    while (!relancer && std::chrono::steady_clock::now() < limite) {
      // The line is searched with its line break, so that port 4312 is not found in a line about
      // port 43120.
      if (journal().find(ecoute) != std::string::npos)
        if (auto r = c.Get("/healthz"); r && r->status == 200) return;
      int st;
      // With WNOHANG, waitpid returns 0 while the server runs and its pid once it has ended. The
      // process is then reaped, so pid_ is cleared to keep arreter from signalling a number the
      // system may reuse.
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        std::string j = journal();
        // Only a failure to listen is worth another port. Any other early end is reported at once,
        // with the log.
        if (j.find("Impossible d'écouter sur") == std::string::npos)
          throw std::runtime_error("le serveur s'est arrêté au démarrage :\n" + j);
        relancer = true;  // the port was taken meanwhile: another one
      }
      if (!relancer) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop ended without a port conflict, so time ran out and another try would have none
    // left.
    if (!relancer) break;
  }
  // The destructor does not run when a constructor throws, so the process has to be stopped here.
  arreter();
  throw std::runtime_error("le serveur ne répond pas :\n" + journal());
}

Serveur::~Serveur() {
  // The test's connections close first, before the process ends and the files go.
  base_.reset();
  arreter();
  if (dossier_propre_) {
    std::error_code ec;
    // The error_code form does not throw, which a destructor must not do.
    fs::remove_all(data_dir_, ec);
  }
}

// SIGKILL leaves the server no orderly shutdown, and waitpid ensures it is gone on return. A
// second call does nothing, since pid_ is then -1.
void Serveur::arreter() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string Serveur::journal() const {
  return lire(journal_);
}

// Opened at the first call and again at the first one after fermer_base. A reference obtained
// before fermer_base must not be used after it.
db::Base& Serveur::base() {
  if (!base_)
    base_ = std::make_unique<db::Base>(
        database_url_.empty() ? (data_dir_ / "instance" / "payroll.db").string() : database_url_, 2);
  return *base_;
}

void Serveur::charger_cle() {
  // The server must have started on this folder first: a missing key file would be read as an
  // empty string.
  chiffrement::definir_cle(lire(data_dir_ / "secrets" / "master.key"));
}

void Serveur::smtp_vers_stand_in() {
  const char* port = std::getenv("SOLVENAR_TEST_SMTP_PORT_CLAIR");
  if (!port) throw std::runtime_error("SMTP stand-in absent: scripts/stand-ins.sh");
  db::Session s(base());
  Organisation::get(s);  // the row the update changes
  s.execute(
      "UPDATE organisation SET smtp_host = '127.0.0.1', smtp_port = ?, smtp_use_tls = ?, "
      "smtp_from_email = 'paie@exemple.ml' WHERE id = 1",
      {std::atoi(port), false});
  s.commit();
}

std::int64_t Serveur::creer_compte(const std::string& username, const std::string& role,
                                   const std::string& mdp, bool doit_changer_mdp,
                                   std::optional<std::int64_t> employee_id) {
  db::Session s(base());
  User u;
  u.username = username;
  u.nom_complet = "Compte " + username;
  u.role = role;
  u.doit_changer_mdp = doit_changer_mdp;
  u.employee_id = employee_id;
  u.set_password(mdp);
  // Done before the insert, so the session token is stored with the new row.
  u.renouveler_jeton_session();
  s.insert(u);
  s.commit();
  return u.id;
}

// Only for programs expected to stop by themselves. The result is the exit code, -1 after a
// signal, or -2 if the program still runs after 200 waits of 50 ms, about 10 seconds. No database
// is created here, whatever o.base says.
int Serveur::code_de_sortie(Options o, std::string* texte_journal) {
  fs::path d = o.data_dir ? *o.data_dir : dossier_temporaire();
  fs::path j = d / "serveur.log";
  pid_t pid = lancer(o, d, port_libre(), j, "");
  int st = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) {
      // Read before the folder that holds the log is removed.
      if (texte_journal) *texte_journal = lire(j);
      if (!o.data_dir) fs::remove_all(d);
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (texte_journal) *texte_journal = lire(j);
  if (!o.data_dir) fs::remove_all(d);
  return -2;  // still running
}

std::string Reponse::header(const std::string& nom) const {
  // A missing header gives an empty string, so location() is empty for a page that does not
  // redirect.
  auto it = headers.find(nom);
  return it == headers.end() ? "" : it->second;
}

// Keeps the port and not the server: after a restart on another port, a new client is needed.
Client::Client(const Serveur& s) : port_(s.port()) {}

std::string Client::url(const std::string& chemin) const {
  return "http://127.0.0.1:" + std::to_string(port_) + chemin;
}

httplib::Headers Client::entetes(const httplib::Headers& extra) const {
  httplib::Headers h = extra;
  if (!cookies.empty()) {
    std::string c;
    // Gives "a=1; b=2", the form of a Cookie header.
    for (auto& [k, v] : cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
    h.emplace("Cookie", c);
  }
  return h;
}

Reponse Client::recevoir(const httplib::Result& r) {
  if (!r) throw std::runtime_error("pas de réponse du serveur (" + httplib::to_string(r.error()) + ")");
  Reponse rep{r->status, r->body, r->headers};
  auto range = r->headers.equal_range("Set-Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& v = it->second;
    auto eg = v.find('='), pv = v.find(';');
    // For "session=abc; Path=/", eg is 7 and pv is 11, so the value is 11 - 7 - 1 = 3 characters,
    // "abc". Without a ";", it runs to the end.
    std::string nom = v.substr(0, eg), val = v.substr(eg + 1, pv == std::string::npos ? pv : pv - eg - 1);
    // This is how a server deletes a cookie. The other attributes, path and expiry included, are
    // ignored.
    if (v.find("Max-Age=0") != std::string::npos)
      cookies.erase(nom);
    else
      cookies[nom] = val;
  }
  static const std::regex re_jeton("name=\"csrf-token\" content=\"([^\"]+)\"");
  std::smatch m;
  // An answer without a token, such as a redirect, leaves the previous one in place for the next
  // form.
  if (std::regex_search(rep.body, m, re_jeton)) jeton_ = m[1].str();
  return rep;
}

namespace {
// Generous time-outs: tests run side by side, and a page that is only slow
// must not read as a server that does not answer.
httplib::Client client_local(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);
  c.set_write_timeout(60, 0);
  return c;
}
}  // namespace

Reponse Client::get(const std::string& chemin, const httplib::Headers& extra) {
  auto c = client_local(port_);
  return recevoir(c.Get(chemin.c_str(), entetes(extra)));
}

Reponse Client::post(const std::string& chemin, std::vector<std::pair<std::string, std::string>> champs,
                     const httplib::Headers& extra) {
  bool a_jeton = false;
  // A csrf_token given by the test is kept as it is, even wrong or empty, which allows a refusal
  // to be tested.
  for (auto& [k, v] : champs) a_jeton |= k == "csrf_token";
  if (!a_jeton && !jeton_.empty()) champs.emplace_back("csrf_token", jeton_);
  // Params is a multimap, so several fields of the same name are all sent.
  httplib::Params p;
  for (auto& [k, v] : champs) p.emplace(k, v);
  auto c = client_local(port_);
  return recevoir(c.Post(chemin.c_str(), entetes(extra), p));
}

Reponse Client::post_multipart(const std::string& chemin, const httplib::MultipartFormDataItems& items) {
  httplib::MultipartFormDataItems tous = items;
  tous.push_back({"csrf_token", jeton_, "", ""});
  auto c = client_local(port_);
  return recevoir(c.Post(chemin.c_str(), entetes({}), tous));
}

Reponse Client::post_brut(const std::string& chemin, const std::string& corps, const std::string& type) {
  auto c = client_local(port_);
  return recevoir(c.Post(chemin.c_str(), entetes({{"X-CSRFToken", jeton_}}), corps, type.c_str()));
}

// The sign-in page is fetched first for its token and cookies. The answer is returned without
// following it, so a caller can check where it redirects.
Reponse Client::connecter(const std::string& username, const std::string& mot_de_passe) {
  get("/login");
  return post("/login", {{"username", username}, {"password", mot_de_passe}});
}

Reponse Client::suivre(Reponse r, int max) {
  // After max redirects the last answer is returned even if it is one more redirect, so a loop
  // ends.
  while (max-- > 0 && (r.status == 302 || r.status == 303 || r.status == 301)) {
    std::string loc = r.location();
    if (loc.rfind("http", 0) == 0) loc = loc.substr(loc.find('/', 8));
    r = get(loc);
  }
  return r;
}

}  // namespace solvenar::test
