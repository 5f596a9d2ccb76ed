// Test harness: the real server program on a free loopback port with a fresh
// data folder, and a browser-like client that keeps cookies and posts forms
// with the page's form token.
#pragma once
#include <httplib.h>

#include "core/db.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace solvenar::test {

enum class Base { sqlite, postgres };
std::string nom_base(Base b);

// True when the test script started a PostgreSQL server for the tests.
bool postgres_disponible();

struct OptionsServeur {
  std::map<std::string, std::string> env;  // added to the environment ("" sets an empty value)
  std::optional<std::filesystem::path> data_dir;  // reuse a folder (restart tests)
  std::optional<std::filesystem::path> base_dir;  // another resources folder
  Base base = Base::sqlite;
};

class Serveur {
 public:
  using Options = OptionsServeur;
  Serveur() : Serveur(Options{}) {}
  explicit Serveur(Options o);
  ~Serveur();
  Serveur(const Serveur&) = delete;

  void arreter();
  int port() const { return port_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::string journal() const;  // what the server wrote to its log
  std::string database_url() const { return database_url_; }

  // The server's own database, for setting up and checking rows directly.
  db::Base& base();
  // Closes the test's own connections, as a restore that replaces the file
  // under them requires: they would go on reading the old file and journal.
  void fermer_base() { base_.reset(); }
  // An account made directly in the database (password hashed as the program does).
  std::int64_t creer_compte(const std::string& username, const std::string& role, const std::string& mot_de_passe,
                            bool doit_changer_mdp = false, std::optional<std::int64_t> employee_id = std::nullopt);

  // Loads the server's master key into this process (to write encrypted columns).
  void charger_cle();
  // Points the organisation's mail at the plain SMTP stand-in on loopback
  // (SOLVENAR_TEST_SMTP_PORT_CLAIR, set by scripts/stand-ins.sh).
  void smtp_vers_stand_in();

  // Starts the program and waits for its exit code (for start-up failures).
  static int code_de_sortie(Options o, std::string* journal = nullptr);

 private:
  Options options_;
  int pid_ = -1;
  int port_ = 0;
  bool dossier_propre_ = false;
  std::filesystem::path data_dir_;
  std::filesystem::path journal_;
  std::string database_url_;
  std::unique_ptr<db::Base> base_;
};

struct Reponse {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& nom) const;
  std::string location() const { return header("Location"); }
};

class Client {
 public:
  explicit Client(const Serveur& s);
  Reponse get(const std::string& chemin, const httplib::Headers& entetes = {});
  // Posts a form; the form token of the last page shown is added unless given.
  Reponse post(const std::string& chemin, std::vector<std::pair<std::string, std::string>> champs = {},
               const httplib::Headers& entetes = {});
  Reponse post_multipart(const std::string& chemin, const httplib::MultipartFormDataItems& items);
  // Posts a body as scripts do, the form token in the X-CSRFToken header.
  Reponse post_brut(const std::string& chemin, const std::string& corps, const std::string& type);
  // Signs in through the sign-in form; returns the answer to the form.
  Reponse connecter(const std::string& username, const std::string& mot_de_passe);
  // Follows redirects (GET) until a page answers.
  Reponse suivre(Reponse r, int max = 5);

  std::string jeton() const { return jeton_; }
  std::map<std::string, std::string> cookies;
  std::string url(const std::string& chemin) const;

 private:
  httplib::Headers entetes(const httplib::Headers& extra) const;
  Reponse recevoir(const httplib::Result& r);
  int port_;
  std::string jeton_;
};

std::filesystem::path dossier_temporaire(const std::string& prefixe = "solvenar-http");

}  // namespace solvenar::test
