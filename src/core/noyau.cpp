/*
 * Gives the application what its pages have in common: a check that can stop a request before its
 * page, headers added to responses, values added to template views, and three small routes. The
 * installers only register callbacks and routes on the App; the work happens later, per request.
 * The endpoint name of the static route links two of them, since the header step uses it to leave
 * that route's caching alone.
 */
#include "core/noyau.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/surveillance.h"
#include "core/valeurs_templates.h"

namespace solvenar {
namespace fs = std::filesystem;

namespace {

Response healthz(Request&) {
  return texte("ok");
}

// Another code leaves the session as it is and still redirects.
Response changer_langue(Request& rq, std::string code) {
  if (code == "fr" || code == "en") rq.session.set("locale", code);
  return redirect(url_retour(rq, url_for("dashboard")));
}

// Reads the last extension only, case included: "a.min.js" is a script, while "A.PNG" falls back
// to a plain byte stream.
std::string type_contenu(const fs::path& p) {
  static const std::unordered_map<std::string, std::string> types = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".webp", "image/webp"},
      {".gif", "image/gif"}};
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Static files of the resources folder; the name never leaves that folder.
Response static_file(Request& rq, std::string filename) {
  // A leading slash matters because joining an absolute path to a folder discards the folder; a
  // zero byte would cut the name short in system calls.
  if (filename.find("..") != std::string::npos || filename.find('\\') != std::string::npos ||
      filename.find('\0') != std::string::npos || filename.front() == '/')
    return not_found();
  fs::path chemin = config().static_dir() / filename;
  std::error_code ec;
  // With ec, a path that cannot be examined gives a 404 and no exception.
  if (!fs::is_regular_file(chemin, ec)) return not_found();
  auto modif = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::file_clock::to_sys(fs::last_write_time(chemin, ec)).time_since_epoch())
                   .count();
  std::time_t t = static_cast<std::time_t>(modif);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  // Day and month names follow the process's time locale, while HTTP expects the English ones.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  Response r;
  // Compared as text, not as time: a date other than this exact one, even a later one, gets the
  // whole file.
  if (rq.header_or("If-Modified-Since") == date) {
    r = texte("", 304);
  } else {
    std::ifstream in(chemin, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r = texte(ss.str(), 200, type_contenu(chemin));
  }
  r.set_header("Last-Modified", date);
  // Versioned addresses change with the file, so they may be kept long.
  r.set_header("Cache-Control", rq.args.has("v") ? "public, max-age=31536000" : "no-cache");
  return r;
}

}  // namespace

void installer_csrf(App& app) {
  app.installer(etapes::csrf, [](Request& rq) -> std::optional<Response> {
    const auto& m = rq.method;
    if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") return std::nullopt;
    if (rq.endpoint.empty()) return std::nullopt;  // no page here: the 404 answers
    // The form field wins: the headers are read only when it is empty, so a good header does not
    // make up for a wrong field.
    std::string jeton = rq.form.get("csrf_token");
    if (jeton.empty()) jeton = rq.header_or("X-CSRFToken", rq.header_or("X-CSRF-Token"));
    if (csrf_valide(rq, jeton)) return std::nullopt;
    rq.flash(
        "warning",
        rq.t("Votre session a expiré ou la page était ouverte depuis trop longtemps. Veuillez réessayer."));
    return redirect(url_retour(rq, url_for("dashboard")));
  });
}

void installer_en_tetes_securite(App& app) {
  app.installer(EtapeApres::en_tetes_securite, [](Request& rq, Response& r) {
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("X-Frame-Options", "DENY");
    r.set_header("Referrer-Policy", "same-origin");
    r.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                 "img-src 'self' data:; frame-ancestors 'none'");
    // Read at each response, unlike the rest of the configuration.
    if (env_non_vide("VELMAROSINE_HTTPS_ACTIVE").value_or("") == "1")
      r.set_header("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
    else
      r.remove_header("Strict-Transport-Security");
    // Replaces any caching value a page has set; the static route keeps the one it chose from its
    // "v" argument.
    if (rq.endpoint != "static") r.set_header("Cache-Control", "no-store");
  });
}

void installer_valeurs_templates(App& app) {
  installer_fonctions_templates();
  app.fournisseur_contexte([](Request& rq, json& vue) {
    if (!vue.contains("identifiant_build")) {
      // Read again whenever the static folder changes, so a new build shows
      // without a restart.
      thread_local std::optional<std::string> b;
      // One copy per thread, so no lock is needed. If g is 5, the first view reads the identifier
      // and later ones reuse it until g changes; at 0 it is read each time.
      thread_local std::uint64_t lu = 0;
      std::uint64_t g = generation_ressources();
      if (g == 0 || g != lu) {
        b = _identifiant_build(config().base_dir);
        lu = g;
      }
      vue["identifiant_build"] = b ? json(*b) : json(nullptr);
    }
    // The layout's language switch.
    vue["url_langue_fr"] = url_for("changer_langue", {{"code", "fr"}});
    vue["url_langue_en"] = url_for("changer_langue", {{"code", "en"}});
    vue["langue_fr"] = rq.locale() == "fr";
    vue["langue_en"] = rq.locale() == "en";
  });
}

void enregistrer_routes_noyau(App& app) {
  auto m = app.module("app");
  m.get("/healthz", EP(healthz));
  m.get("/langue/<code>", EP(changer_langue));
  // Named explicitly because the header step compares the endpoint with this very text.
  m.get("/static/<path:filename>", endpoint("static", &static_file));
}

}  // namespace solvenar
