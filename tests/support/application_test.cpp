/*
 * Sets up the one App that in-process tests share and builds the requests they hand to it.
 * preparer_application() must run before a test uses that App; a static flag makes later calls
 * return at once. requete() and requete_post() fill in a Request by hand, with no socket, and
 * suivre_cookie() passes the session on, so that several requests can act as one visitor.
 */
#include "application_test.h"

#include <filesystem>

#include "bases.h"
#include "chemins.h"
#include "core/config.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/noyau.h"

namespace solvenar::test {
namespace fs = std::filesystem;

namespace {
Response dashboard(Request& rq) {
  return rq.render("payroll/dashboard.html", json::object());
}
}  // namespace

void preparer_application() {
  static bool fait = false;
  if (fait) return;
  fait = true;
  Config c;
  c.base_dir = fs::path(chemins::source()) / "resources";
  c.data_dir = fs::temp_directory_path() / ("solvenar-app-" + std::to_string(getpid()));
  fs::remove_all(c.data_dir);  // left by an earlier process of the same id
  fs::create_directories(c.data_dir);
  c.secret_key = "cle-de-test";
  definir_config(c);
  cle_de_test();
  db::ouvrir_principale((c.data_dir / "app.db").string());
  {
    // The block ends this session once the tables exist, before the request steps are installed.
    db::Session s(db::principale());
    db::creer_tables_manquantes(s, tables_de_test());
  }
  App& a = app();
  installer_session_par_requete(a);
  installer_csrf(a);
  installer_en_tetes_securite(a);
  installer_valeurs_templates(a);
  enregistrer_routes_noyau(a);
  a.module("app").get("/", EP(dashboard));
}

Request requete(std::string methode, std::string chemin) {
  Request rq;
  rq.method = std::move(methode);
  rq.path = std::move(chemin);
  rq.client_ip = "127.0.0.1";
  rq.headers.emplace_back("Host", "127.0.0.1:5000");
  return rq;
}

Request requete_post(std::string chemin, std::vector<std::pair<std::string, std::string>> champs) {
  Request rq = requete("POST", std::move(chemin));
  for (auto& [k, v] : champs) rq.form.add(k, v);
  // A token given in champs is kept, so a test can send a wrong one.
  if (!rq.form.has("csrf_token")) rq.form.add("csrf_token", csrf_token(rq));
  return rq;
}

void suivre_cookie(const Response& r, Request& suivante) {
  for (auto& [k, v] : r.headers) {
    if (k == "Set-Cookie" && v.rfind("session=", 0) == 0) {
      auto fin = v.find(';');
      // Skips the 8 characters of "session=": in "session=abc; Path=/" the semicolon is at 11,
      // which leaves the 3 characters "abc". Without a semicolon the rest of the header is taken.
      suivante.cookies["session"] = v.substr(8, fin - 8);
    }
  }
}

}  // namespace solvenar::test
