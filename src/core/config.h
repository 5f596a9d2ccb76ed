// Configuration of the process, read from the environment once at load.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace solvenar {

struct Config {
  std::filesystem::path data_dir;  // everything the organisation writes
  std::filesystem::path base_dir;  // holds templates/ and static/
  std::string secret_key;          // signs the session cookie and the form tokens
  long long session_timeout_minutes = 30;
  std::string database_url;   // empty: SQLite file instance/payroll.db of data_dir
  bool https_active = false;  // secure session cookie
  std::string org_nom = "Mon Organisation";
  std::filesystem::path org_logo;
  std::size_t max_content_length = 20971520;
  bool template_reload = true;
  bool trace_sql = false;
  bool perf = false;
  bool plateforme_administrative_active = true;
  // Each organisation's session cookie has its own name and carries the
  // organisation: two organisations open at once in one browser (cookies are
  // not kept apart by port) never share or accept each other's sessions.
  std::string session_cookie = "session";
  std::string organisation_id;
  // Address of this installation as users reach it, for links sent by e-mail
  // (SOLVENAR_URL_PUBLIQUE); without it, the server's own listening address.
  std::string url_publique;
  int port_ecoute = 5000;

  std::filesystem::path templates_dir() const { return base_dir / "templates"; }
  std::filesystem::path static_dir() const { return base_dir / "static"; }
  std::filesystem::path instance_dir() const { return data_dir / "instance"; }
};

// An environment variable; empty counts as unset.
std::optional<std::string> env_non_vide(const char* nom);

// True for "1", "true", "yes", "on" (trimmed, case-insensitive).
bool interrupteur_actif(const std::string& valeur);

// Switches read at each use rather than at load, so that changing them needs no restart.
// SOLVENAR_PERIODE_VALIDITE_PROJET_ACTIVE: the project validity-period rule, on for "1", "true",
// "oui", "yes" or "on" (trimmed, any case); off when unset.
bool periode_validite_projet_active();
// VELMAROSINE_PERF equals "1".
bool perf_demandee();

std::filesystem::path _dossier_donnees();
std::filesystem::path dossier_ressources_par_defaut();  // the program's own folder
std::string _obtenir_cle_secrete(const std::filesystem::path& data_dir);
std::optional<std::string> _identifiant_build(const std::filesystem::path& base_dir);

// A short fixed identifier of the organisation whose data folder this is.
std::string identifiant_organisation(const std::filesystem::path& data_dir);
// The name of that organisation's session cookie.
std::string nom_cookie_session(const std::filesystem::path& data_dir);

// Reads the whole configuration; throws on a malformed session lifetime or an
// unwritable data folder.
Config charger_config();

// The configuration of the running application.
const Config& config();
void definir_config(Config c);
void definir_port_ecoute(int port);

}  // namespace solvenar
