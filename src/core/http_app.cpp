// The request pipeline: session, steps before the handler, guards, handler,
// error pages, steps after the handler, session cookie.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/acces_exclusif.h"
#include "core/commun/texte.h"
#include "core/config.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/templates.h"

namespace solvenar {

namespace {
// Runs each HTTP request from cookie to cookie. traiter loads the signed session and refuses
// unusable characters, then executer finds the route and goes through the early steps and the
// route's guards to the handler; a step or guard may answer first. Failures become a 500 response,
// error codes become pages through rendre_erreur, and the late steps and end-of-request callbacks
// follow before the session is written back. Registration of steps and roles fills the App
// instance that requests then read. This pointer designates the request being handled on the
// current thread, null outside one.
thread_local Request* courante = nullptr;

// Publishes a request for the length of a scope. The previous pointer is put back rather than
// null, so a request handled inside another on the same thread gives the outer one back, also when
// an exception unwinds.
struct RequeteCourante {
  explicit RequeteCourante(Request* r) : precedente(courante) { courante = r; }
  ~RequeteCourante() { courante = precedente; }
  Request* precedente;
};

// What a person could not have typed (bytes that are not UTF-8, NUL and other
// control characters) is refused before any step or handler sees it: stored,
// it breaks every page and cookie that carries it. Tab and line breaks are
// allowed in values (multi-line fields), never in names or the path.
std::optional<Response> refus_caracteres(const Request& rq) {
  auto refus = [&](const std::string& champ) {
    std::string m = texte_recevable(champ, "")
                        ? remplir(t("Requête refusée : caractères non valides dans le champ « {champ} »."),
                                  {{"champ", champ}})
                        : t("Requête refusée : caractères non valides.");
    return texte(std::move(m), 400);
  };
  if (!texte_recevable(rq.path, "")) return refus("");
  for (const Params* p : {&rq.args, &rq.form})
    for (auto& [nom, valeur] : p->items)
      if (!texte_recevable(nom, "") || !texte_recevable(valeur)) return refus(nom);
  for (auto& f : rq.files)
    if (!texte_recevable(f.champ, "") || !texte_recevable(f.nom_fichier, "")) return refus(f.champ);
  return std::nullopt;
}

long long secondes_maintenant() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string date_http(long long secondes) {
  std::time_t t = static_cast<std::time_t>(secondes);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}
}  // namespace

Request* requete_courante() {
  return courante;
}

App& app() {
  static App instance;
  return instance;
}

App::App() = default;
App::~App() = default;

// Keeps avant_ sorted by rising rank, the order executer follows. Installing a known name at its
// own rank replaces its function; a known name at another rank, or a second name at a taken rank,
// throws, so the order never depends on which module registered first.
void App::installer(Etape e, EtapeAvant f) {
  for (auto& etape : avant_) {
    if (etape.nom == e.nom) {
      if (etape.rang != e.rang)
        throw std::logic_error(std::string("étape installée à deux rangs : ") + e.nom);
      etape.f = std::move(f);
      return;
    }
    if (etape.rang == e.rang)
      throw std::logic_error("deux étapes au rang " + std::to_string(e.rang) + " : " + etape.nom + ", " +
                             e.nom);
  }
  auto pos =
      std::find_if(avant_.begin(), avant_.end(), [&](const EtapeInstallee& x) { return x.rang > e.rang; });
  avant_.insert(pos, EtapeInstallee{e.nom, e.rang, std::move(f)});
}

void App::declarer_roles(const std::vector<std::string>& roles) {
  for (auto& r : roles)
    if (std::find(roles_.begin(), roles_.end(), r) == roles_.end()) roles_.push_back(r);
}

void App::confiner_role(const std::string& role) {
  if (std::find(roles_confines_.begin(), roles_confines_.end(), role) == roles_confines_.end())
    roles_confines_.push_back(role);
}

void App::ouvrir_au_role(const std::string& role, std::initializer_list<const char*> endpoints) {
  for (const char* e : endpoints) ouvertures_.emplace_back(role, e);
}

bool App::role_confine(std::string_view role) const {
  return std::find(roles_confines_.begin(), roles_confines_.end(), role) != roles_confines_.end();
}

// A role that is not confined passes for every endpoint, even an unknown one. A confined role
// needs either the route's own admission list or an entry made by ouvrir_au_role.
bool App::endpoint_ouvert_au_role(std::string_view role, std::string_view endpoint) const {
  if (!role_confine(role)) return true;
  if (const Route* r = router.par_endpoint(endpoint); r && r->admet_role_confine(role)) return true;
  for (auto& [ro, e] : ouvertures_)
    if (ro == role && e == endpoint) return true;
  return false;
}

bool App::endpoint_de_la_plateforme(std::string_view endpoint) const {
  const Route* r = router.par_endpoint(endpoint);
  return r && r->plateforme;
}

// To be called once roles, routes and openings are all registered, since it compares these lists;
// the registering methods accept names not yet declared. It throws at the first unknown name, so a
// mistyped role or endpoint does not go unnoticed.
void App::verifier_declarations() const {
  auto connu = [&](std::string_view role) {
    return std::find(roles_.begin(), roles_.end(), role) != roles_.end();
  };
  for (auto& role : roles_confines_)
    if (!connu(role)) throw std::logic_error("rôle confiné inconnu : " + role);
  for (auto& r : router.routes())
    for (auto& role : r->roles_confines_admis)
      if (!connu(role))
        throw std::logic_error("la route " + r->endpoint + " s'ouvre au rôle inconnu " + role);
  for (auto& [role, e] : ouvertures_) {
    if (!connu(role)) throw std::logic_error("ouverture au rôle inconnu " + role + " : " + e);
    if (!router.par_endpoint(e))
      throw std::logic_error("ouverture au rôle " + role + " d'un endpoint inconnu : " + e);
  }
}

Templates& App::templates() {
  if (!templates_) templates_ = std::make_unique<Templates>(config().templates_dir());
  return *templates_;
}

void App::charger_session(Request& rq) {
  const Config& c = config();
  auto it = rq.cookies.find(c.session_cookie);
  if (it == rq.cookies.end()) return;
  // An altered or too old cookie decodes to an empty session, not to an error. The configured
  // time-out is in minutes and decode wants seconds: 30 becomes 1800.
  rq.session =
      Session::decode(it->second, c.secret_key, secondes_maintenant(), c.session_timeout_minutes * 60);
  // A session of another organisation (same signing key) is not ours.
  if (!rq.session.empty() && rq.session.get_string("_org") != c.organisation_id) rq.session = Session{};
}

void App::sauver_session(Request& rq, Response& r) {
  const Config& c = config();
  bool avait_cookie = rq.cookies.count(c.session_cookie) > 0;
  if (rq.session.empty()) {
    if (avait_cookie)
      r.headers.emplace_back(
          "Set-Cookie",
          c.session_cookie +
              "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; Path=/; SameSite=Lax");
    return;
  }
  // Stamped only after the empty test above, because the stamp itself would make an empty session
  // non-empty. charger_session drops a session whose stamp does not match.
  if (rq.session.get_string("_org") != c.organisation_id) rq.session.set("_org", c.organisation_id);
  // Re-issued on every request: the expiry slides, so the lifetime is an inactivity limit.
  long long maintenant = secondes_maintenant();
  std::string cookie = c.session_cookie + "=" + rq.session.encode(c.secret_key, maintenant);
  // Without these attributes the browser drops the cookie when it closes; the age limit still
  // holds, since decode checks the signed time.
  if (rq.session.permanent()) {
    long long duree = c.session_timeout_minutes * 60;
    cookie += "; Expires=" + date_http(maintenant + duree) + "; Max-Age=" + std::to_string(duree);
  }
  if (c.https_active) cookie += "; Secure";
  cookie += "; HttpOnly; Path=/; SameSite=Lax";
  r.headers.emplace_back("Set-Cookie", std::move(cookie));
}

Response App::executer(Request& rq) {
  // trouver also returns a route whose address fits but whose method does not. The endpoint then
  // stays empty, which the early steps can see and which leads to the OPTIONS or 405 answer below.
  rq.route = router.trouver(rq.path, rq.path_args, rq.method);
  if (rq.route && rq.route->accepte(rq.method)) rq.endpoint = rq.route->endpoint;
  for (auto& etape : avant_)
    if (auto r = etape.f(rq)) return std::move(*r);
  if (!rq.route) return not_found();
  if (rq.endpoint.empty()) {
    if (rq.method == "OPTIONS") {
      Response r = texte("", 200);
      std::string autorise;
      for (auto& m : rq.route->methodes) autorise += (autorise.empty() ? "" : ", ") + m;
      r.set_header("Allow", autorise + ", HEAD, OPTIONS");
      return r;
    }
    return texte("Méthode non autorisée", 405);
  }
  for (auto& g : rq.route->guards)
    if (auto r = g(rq)) return std::move(*r);
  return rq.route->handler(rq);
}

Response App::traiter(Request& rq) {
  // Shared with every other request; a restore takes it alone.
  AccesPartage acces;
  RequeteCourante garde(&rq);
  charger_session(rq);
  Response r;
  bool exception = false;
  try {
    if (auto refus = refus_caracteres(rq))
      r = std::move(*refus);
    else
      r = executer(rq);
  } catch (const std::exception& e) {
    exception = true;
    for (auto& f : sur_exception_) {
      try {
        f(rq);
      } catch (...) {
      }
    }
    journal::app().error("Erreur 500 sur {}: {}", rq.path, e.what());
    r = Response{};
    r.status = 500;
    r.erreur = 500;
  }
  if (r.erreur) rendre_erreur(rq, r);
  appliquer_apres(rq, r);
  // These run before the session is saved, so what they change in it still reaches the cookie. The
  // flag is true only when the handling threw; a handler that returns not_found() leaves it false.
  for (auto& f : fins_) {
    try {
      f(rq, exception);
    } catch (const std::exception& e) {
      journal::app().error("Fin de requête en échec sur {}: {}", rq.path, e.what());
    }
  }
  try {
    sauver_session(rq, r);
  } catch (const std::exception& e) {
    // The change may be committed: say so in the log, show the system's own page.
    journal::app().error("Erreur 500 sur {} après le traitement : {}", rq.path, e.what());
    r = Response{};
    r.status = 500;
    r.erreur = 500;
    rendre_erreur(rq, r);
    // The late steps run a second time because whatever they had put on the first response went
    // with it. This answer carries no session cookie.
    appliquer_apres(rq, r);
  }
  return r;
}

void App::appliquer_apres(Request& rq, Response& r) {
  for (auto& etape : apres_) {
    if (!etape) continue;
    try {
      etape(rq, r);
    } catch (const std::exception& e) {
      journal::app().error("Étape après la requête en échec sur {}: {}", rq.path, e.what());
    }
  }
}

// Replaces the body and content type but leaves the status alone. Codes other than 404 and 403 get
// the 500 page. The page goes through rendre, which can itself throw; the plain text fallback
// needs neither templates nor session.
void App::rendre_erreur(Request& rq, Response& r) {
  int code = r.erreur;
  std::string nom = code == 404 ? "erreur_404.html" : code == 403 ? "erreur_403.html" : "erreur_500.html";
  try {
    r.body = rendre(rq, nom, json::object());
  } catch (const std::exception& e) {
    journal::app().error("Page d'erreur {} impossible : {}", code, e.what());
    r.body = code == 404 ? "Page introuvable" : code == 403 ? "Accès interdit" : "Erreur interne";
    r.content_type = "text/plain; charset=utf-8";
    return;
  }
  r.content_type = "text/html; charset=utf-8";
}

// Values given by the caller win over those added here. Rendering changes the session: csrf_token
// may create its secret, and pop_flashes empties the waiting messages even if the view already has
// a messages entry, as the argument is evaluated first. It must therefore happen before
// sauver_session.
std::string App::rendre(Request& rq, const std::string& nom, json vue) {
  if (!vue.is_object()) vue = json::object();
  // Later sources never override a name already given.
  auto poser = [&](const char* cle, json v) {
    if (!vue.contains(cle)) vue[cle] = std::move(v);
  };
  poser("current_locale", rq.locale());
  for (auto& f : contexte_) f(rq, vue);
  poser("csrf_token", csrf_token(rq));
  poser("messages", rq.pop_flashes());
  return templates().rendre(nom, vue, rq.locale());
}

}  // namespace solvenar
