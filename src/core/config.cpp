/*
 * Turns environment variables into a Config and holds the process's current one. charger_config
 * settles the data folder first, because the organisation identifier, the cookie name and the
 * secret key depend on it. It returns the result without installing it: definir_config does that,
 * and config() then gives a reference to the installed object. A listening port set earlier is
 * replaced along with the rest, so definir_port_ecoute has to come after definir_config.
 */
#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/crypto.h"

namespace solvenar {
namespace fs = std::filesystem;

namespace {
Config config_courante;
}  // namespace

std::optional<std::string> env_non_vide(const char* nom) {
  const char* v = std::getenv(nom);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool interrupteur_actif(const std::string& valeur) {
  std::string v = rogner(valeur);
  // std::tolower is defined only for unsigned char values and EOF, so each byte is taken as
  // unsigned.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

bool periode_validite_projet_active() {
  std::string v =
      minuscules(rogner(env_non_vide("SOLVENAR_PERIODE_VALIDITE_PROJET_ACTIVE").value_or("false")));
  return v == "1" || v == "true" || v == "oui" || v == "yes" || v == "on";
}

bool perf_demandee() {
  return env_non_vide("VELMAROSINE_PERF").value_or("") == "1";
}

fs::path _dossier_donnees() {
  // Without the variable, the folder is VelmarosineData under HOME, or under the current directory
  // when HOME is unset or empty.
  if (auto d = env_non_vide("VELMAROSINE_DATA_DIR")) return fs::path(*d);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / "VelmarosineData";
}

fs::path dossier_ressources_par_defaut() {
  std::error_code ec;
  // Linux's link to the running binary: the folder follows the program, whatever directory it is
  // started from.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

std::string _obtenir_cle_secrete(const fs::path& data_dir) {
  // The environment wins over the saved file, and a new key is drawn only when neither gives one.
  // Saving it lets sessions signed before a restart still verify afterwards.
  if (auto k = env_non_vide("PAYROLL_SECRET_KEY")) return *k;
  fs::path instance = data_dir / "instance";
  fs::create_directories(instance);
  fs::path fichier = instance / "secret_key.txt";
  {
    std::ifstream in(fichier, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      // Trimmed so that a final newline does not become part of the key; a file of blanks only
      // counts as having none.
      std::string cle = rogner(ss.str());
      if (!cle.empty()) return cle;
    }
  }
  std::string cle = crypto::hex(crypto::octets_aleatoires(32));
  // Owner-only, like the master key: the session key lets anyone forge a sign-in.
  int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Impossible d'écrire " + fichier.string());
  ::fchmod(fd, 0600);
  // A short write or a failing close throws, rather than returning a key the file may not hold.
  bool ok = ::write(fd, cle.data(), cle.size()) == static_cast<ssize_t>(cle.size());
  ok = (::close(fd) == 0) && ok;
  if (!ok) throw std::runtime_error("Impossible d'écrire " + fichier.string());
  return cle;
}

std::optional<std::string> _identifiant_build(const fs::path& base_dir) {
  std::ifstream in(base_dir / "static" / "build_version.txt", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return rogner(ss.str());
}

std::string identifiant_organisation(const fs::path& data_dir) {
  // Relative forms, "." and ".." parts and trailing slashes are removed first, so /srv/a and
  // /srv/./a/ give one identifier. Symbolic links are not resolved, and moving the folder changes
  // the identifier, hence the cookie name.
  fs::path p = fs::absolute(data_dir).lexically_normal();
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return crypto::hex(crypto::sha256(p.string())).substr(0, 16);
}

std::string nom_cookie_session(const fs::path& data_dir) {
  return "session_" + identifiant_organisation(data_dir);
}

Config charger_config() {
  Config c;
  c.data_dir = _dossier_donnees();
  c.organisation_id = identifiant_organisation(c.data_dir);
  c.session_cookie = nom_cookie_session(c.data_dir);
  if (auto b = env_non_vide("VELMAROSINE_BASE_DIR"))
    c.base_dir = fs::path(*b);
  else
    c.base_dir = dossier_ressources_par_defaut();
  c.secret_key = _obtenir_cle_secrete(c.data_dir);
  if (auto t = env_non_vide("PAYROLL_SESSION_TIMEOUT_MINUTES")) {
    auto n = lire_entier(*t);
    // A malformed lifetime stops the loading instead of quietly leaving the default of 30 minutes.
    if (!n)
      throw std::runtime_error("PAYROLL_SESSION_TIMEOUT_MINUTES doit être un nombre entier de minutes : '" +
                               *t + "'");
    c.session_timeout_minutes = *n;
  }
  if (auto u = env_non_vide("DATABASE_URL")) c.database_url = *u;
  c.https_active = env_non_vide("VELMAROSINE_HTTPS_ACTIVE").value_or("") == "1";
  if (auto o = env_non_vide("PAYROLL_ORG_NOM")) c.org_nom = *o;
  c.org_logo = c.static_dir() / "logo.png";
  c.trace_sql = env_non_vide("VELMAROSINE_TRACE_SQL").value_or("") == "1";
  c.perf = env_non_vide("VELMAROSINE_PERF").value_or("") == "1";
  if (auto u = env_non_vide("SOLVENAR_URL_PUBLIQUE")) c.url_publique = *u;
  // Read without env_non_vide because empty and unset differ here: unset means on, while an empty
  // value is not an accepted word and means off.
  const char* plateforme = std::getenv("SOLVENAR_PLATEFORME_ADMINISTRATIVE_ACTIVE");
  c.plateforme_administrative_active = interrupteur_actif(plateforme ? plateforme : "true");
  return c;
}

const Config& config() {
  return config_courante;
}
void definir_port_ecoute(int port) {
  config_courante.port_ecoute = port;
}
void definir_config(Config c) {
  config_courante = std::move(c);
}

}  // namespace solvenar
