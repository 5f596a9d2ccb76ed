// The web layer every page sits on: requests, responses, URL rules with named
// endpoints, the cookie session, one-shot messages and the request pipeline.
// Only src/core/http_server.cpp knows the HTTP library underneath.
#pragma once
#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/rangs.h"

namespace solvenar {

using json = nlohmann::json;
class App;
class Request;
namespace db {
class Session;
}

// Ordered name/value pairs of a query string or a form; a name may repeat.
class Params {
 public:
  std::vector<std::pair<std::string, std::string>> items;

  const std::string* find(std::string_view nom) const;
  std::string get(std::string_view nom, std::string_view defaut = "") const;
  std::vector<std::string> get_all(std::string_view nom) const;
  bool has(std::string_view nom) const { return find(nom) != nullptr; }
  void add(std::string nom, std::string valeur) { items.emplace_back(std::move(nom), std::move(valeur)); }
};

// "a=1&b=%C3%A9" -> pairs, '+' read as a space.
Params parse_urlencoded(std::string_view texte);
std::string url_encode(std::string_view texte);
std::string url_decode(std::string_view texte, bool plus_espace);

struct UploadedFile {
  std::string champ;
  std::string nom_fichier;
  std::string type_contenu;
  std::string contenu;
};

// A body sent from a file instead of memory (an archive of hundreds of megabytes): the file is
// read as it is sent and deleted with the last holder.
class CorpsFichier {
 public:
  // Takes the file at `chemin`, which is unlinked at once; throws when it cannot be opened.
  static std::shared_ptr<const CorpsFichier> prendre(const std::filesystem::path& chemin);
  ~CorpsFichier();
  CorpsFichier(const CorpsFichier&) = delete;
  CorpsFichier& operator=(const CorpsFichier&) = delete;

  std::size_t taille() const { return taille_; }
  // Up to n bytes from `debut` into `dest`; how many were read (0 on a read failure).
  std::size_t lire(std::size_t debut, char* dest, std::size_t n) const;

 private:
  CorpsFichier(int fd, std::size_t taille) : fd_(fd), taille_(taille) {}
  int fd_;
  std::size_t taille_;
};

struct Response {
  int status = 200;
  std::string body;
  // When set, the body is sent from this file and `body` stays empty.
  std::shared_ptr<const CorpsFichier> fichier;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by not_found()/forbidden(): the application renders its own error page.
  int erreur = 0;

  void set_header(const std::string& nom, std::string valeur);  // replaces
  const std::string* header(std::string_view nom) const;
  void remove_header(std::string_view nom);
};

Response page_html(std::string html, int status = 200);
Response texte(std::string contenu, int status = 200, std::string type = "text/plain; charset=utf-8");
Response json_response(const json& valeur, int status = 200);
Response redirect(std::string url, int status = 302);
// A file to save: the name survives spaces and accents (RFC 6266 / 5987).
Response telechargement(std::string contenu, const std::string& nom_fichier, std::string type,
                        bool en_ligne = false);
Response telechargement(std::shared_ptr<const CorpsFichier> fichier, const std::string& nom_fichier,
                        std::string type);
Response not_found();
Response forbidden();

// The signed cookie session: a JSON object.
class Session {
 public:
  const json& data() const { return data_; }
  bool contains(const std::string& cle) const { return data_.contains(cle); }
  json get(const std::string& cle, json defaut = nullptr) const;
  std::string get_string(const std::string& cle, const std::string& defaut = "") const;
  void set(const std::string& cle, json valeur);
  void erase(const std::string& cle);
  void clear();
  bool permanent() const;
  void set_permanent(bool p);
  bool modified() const { return modified_; }
  bool empty() const { return data_.empty(); }

  // Cookie form: payload.timestamp.signature, HMAC-SHA256 with the session key.
  std::string encode(const std::string& cle, long long maintenant) const;
  // An empty session when the cookie is missing, forged or older than max_age seconds.
  static Session decode(std::string_view cookie, const std::string& cle, long long maintenant,
                        long long max_age);

 private:
  json data_ = json::object();
  bool modified_ = false;
};

using Handler = std::function<Response(Request&)>;
using Guard = std::function<std::optional<Response>(Request&)>;

struct Route {
  std::string regle;  // "/mes-conges/demande/<int:demande_id>/soumettre"
  std::vector<std::string> methodes;
  std::string endpoint;
  std::string module;  // the page module that registered it
  std::vector<Guard> guards;
  Handler handler;
  // Confined roles (App::confiner_role) that may reach it; other roles are not confined.
  std::vector<std::string> roles_confines_admis;
  // Part of the administrative platform: unknown (404) while the platform is off.
  bool plateforme = false;

  Route& ouverte_a(std::initializer_list<const char*> roles) {
    roles_confines_admis.insert(roles_confines_admis.end(), roles.begin(), roles.end());
    return *this;
  }
  Route& de_la_plateforme() {
    plateforme = true;
    return *this;
  }
  bool admet_role_confine(std::string_view role) const;

  struct Segment {
    enum Type { fixe, entier, chaine, chemin } type;
    std::string texte;    // the fixed text, or the parameter's name
    std::string suffixe;  // fixed text after an <int:> or <string> parameter ("<int:id>.pdf")
  };
  std::vector<Segment> segments;
  bool accepte(std::string_view methode) const;
};

class Request {
 public:
  std::string method;
  std::string path;          // decoded
  std::string query_string;  // raw
  std::string client_ip;
  std::string scheme = "http";
  const Route* route = nullptr;  // null when the path matches no rule
  std::string endpoint;          // empty when unknown
  std::vector<std::pair<std::string, std::string>> path_args;
  Params args;  // query string
  Params form;  // form fields (URL-encoded or multipart)
  std::vector<UploadedFile> files;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unordered_map<std::string, std::string> cookies;
  Session session;

  const std::string* header(std::string_view nom) const;
  std::string header_or(std::string_view nom, std::string_view defaut = "") const;
  const UploadedFile* file(std::string_view champ) const;
  std::string path_arg(std::string_view nom) const;

  // Session language: "fr" unless the session holds exactly "en".
  std::string locale() const;
  // The interface text in the session's language.
  std::string t(std::string_view texte) const;

  // One-shot message (already translated by the caller when it should be).
  // Every different message waits until a page shows it, each cut to
  // MAX_CARACTERES_MESSAGE characters: in the session cookie while they are
  // short (OCTETS_MESSAGES_COOKIE), on the server beyond, where the oldest
  // give way once all of them exceed OCTETS_MESSAGES_EN_ATTENTE.
  void flash(const std::string& categorie, const std::string& message);
  static constexpr std::size_t MAX_CARACTERES_MESSAGE = 20000;
  static constexpr std::size_t OCTETS_MESSAGES_COOKIE = 1024;
  static constexpr std::size_t OCTETS_MESSAGES_EN_ATTENTE = 128 * 1024;
  // Pops the waiting messages: [{categorie, message}, ...].
  json pop_flashes();
  // Tell the user and go somewhere: the shape of every refusal.
  Response refuse(const std::string& categorie, const std::string& message, const std::string& url);

  // The request's one database session (opened at first use).
  db::Session& db();
  bool db_ouverte();

  // Renders a template with the view model and the application-wide values.
  Response render(const std::string& nom, json vue, int status = 200);

  // Per-request values of other layers (database session, signed-in account ...).
  template <class T>
  T* find_ext() {
    auto it = ext_.find(std::type_index(typeid(T)));
    return it == ext_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T& ext() {
    auto it = ext_.find(std::type_index(typeid(T)));
    if (it == ext_.end()) it = ext_.emplace(std::type_index(typeid(T)), std::make_any<T>()).first;
    return *std::any_cast<T>(&it->second);
  }
  template <class T>
  void drop_ext() {
    ext_.erase(std::type_index(typeid(T)));
  }

 private:
  std::unordered_map<std::type_index, std::any> ext_;
};

// The request being served on this thread, or null.
Request* requete_courante();

// ---- typed handlers: Response f(Request&, int64_t id, std::string code, ...)
namespace detail {
template <class T>
T convertir_argument(const std::string& v);
template <>
inline std::int64_t convertir_argument<std::int64_t>(const std::string& v) {
  return std::stoll(v);
}
template <>
inline int convertir_argument<int>(const std::string& v) {
  return std::stoi(v);
}
template <>
inline std::string convertir_argument<std::string>(const std::string& v) {
  return v;
}
template <class... A, std::size_t... I>
Response appeler(Response (*f)(Request&, A...), Request& rq, std::index_sequence<I...>) {
  return f(rq, convertir_argument<std::decay_t<A>>(rq.path_args.at(I).second)...);
}
}  // namespace detail

template <class... A>
Handler adapter(Response (*f)(Request&, A...)) {
  return [f](Request& rq) { return detail::appeler(f, rq, std::index_sequence_for<A...>{}); };
}

struct Endpoint {
  std::string nom;
  Handler handler;
};
template <class... A>
Endpoint endpoint(std::string nom, Response (*f)(Request&, A...)) {
  return Endpoint{std::move(nom), adapter(f)};
}
// The endpoint name is the handler's own name.
#define EP(f) ::solvenar::endpoint(#f, &f)

// Registers the handlers of one page module on the application. A module of the
// administrative platform marks every route it registers.
class Module {
 public:
  enum Genre { ordinaire, plateforme_administrative };
  Module(App& app, std::string nom, Genre genre = ordinaire)
      : app_(app), nom_(std::move(nom)), genre_(genre) {}
  Route& route(std::vector<std::string> methodes, const std::string& regle, Endpoint ep,
               std::vector<Guard> guards = {});
  Route& get(const std::string& regle, Endpoint ep, std::vector<Guard> guards = {}) {
    return route({"GET"}, regle, std::move(ep), std::move(guards));
  }
  Route& post(const std::string& regle, Endpoint ep, std::vector<Guard> guards = {}) {
    return route({"POST"}, regle, std::move(ep), std::move(guards));
  }
  Route& get_post(const std::string& regle, Endpoint ep, std::vector<Guard> guards = {}) {
    return route({"GET", "POST"}, regle, std::move(ep), std::move(guards));
  }
  const std::string& nom() const { return nom_; }

 private:
  App& app_;
  std::string nom_;
  Genre genre_;
};

class Router {
 public:
  Route& ajouter(Route r);  // throws on a duplicate endpoint or a malformed rule
  // The rule matching the path, with its arguments: the first that accepts `methode`, else the
  // first of any method (the caller answers 405). A page and its form's post may be two rules of
  // one path.
  const Route* trouver(std::string_view path, std::vector<std::pair<std::string, std::string>>& args,
                       std::string_view methode = "GET") const;
  const Route* par_endpoint(std::string_view endpoint) const;
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }
  // Builds the address of an endpoint; unused parameters go to the query string.
  std::string url_for(std::string_view endpoint,
                      const std::vector<std::pair<std::string, std::string>>& params = {}) const;

 private:
  std::vector<std::unique_ptr<Route>> routes_;
  std::unordered_map<std::string, Route*> par_endpoint_;
  // Rules of n segments whose first segment is fixed, keyed "n|first".
  std::unordered_map<std::string, std::vector<Route*>> index_;
  std::vector<Route*> autres_;  // first segment variable, or a trailing path
};

// A step run before every handler. Steps run by rank whatever the order they were
// installed in, so the chain is the one written down here and in each area;
// installing a step of the same name again replaces it.
struct Etape {
  const char* nom;
  int rang;
};
// The core's own steps; the areas' ranks sit between them (see ARCHITECTURE.md).
namespace etapes {
inline constexpr Etape csrf{"csrf", rangs::etapes::csrf};
inline constexpr Etape perf_debut{"perf_debut", rangs::etapes::perf_debut};
inline constexpr Etape bloquer_plateforme{"bloquer_plateforme", rangs::etapes::bloquer_plateforme};
inline constexpr Etape taches_quotidiennes{"verifier_rappels_auto", rangs::etapes::taches_quotidiennes};
}  // namespace etapes
enum class EtapeApres : int { perf_fin, alerter_n_plus_un, en_tetes_securite, nombre };

using EtapeAvant = std::function<std::optional<Response>(Request&)>;
using EtapeFinale = std::function<void(Request&, Response&)>;
// Values every template receives; a provider never overrides a name already set.
using FournisseurContexte = std::function<void(Request&, json&)>;
// Runs when a request ends: exception=true after an unhandled failure.
using Fin = std::function<void(Request&, bool exception)>;

class Templates;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Router router;

  Module module(std::string nom, Module::Genre genre = Module::ordinaire) {
    return Module(*this, std::move(nom), genre);
  }
  // Throws when another step holds the rank: the order is always explicit.
  void installer(Etape e, EtapeAvant f);
  void installer(EtapeApres e, EtapeFinale f) { apres_[static_cast<int>(e)] = std::move(f); }
  void fournisseur_contexte(FournisseurContexte f) { contexte_.push_back(std::move(f)); }
  void a_la_fin(Fin f) { fins_.push_back(std::move(f)); }
  // Runs when a handler failed, before the error page is drawn (rolls work back).
  void sur_exception(std::function<void(Request&)> f) { sur_exception_.push_back(std::move(f)); }

  // The whole pipeline for one request.
  Response traiter(Request& rq);

  std::string rendre(Request& rq, const std::string& nom, json vue);
  Templates& templates();

  void rendre_erreur(Request& rq, Response& r);
  // The steps after the handler, also for answers the server gives by itself (413).
  void appliquer_apres(Request& rq, Response& r);

  // Roles and their confinement. The accounts area declares the roles; an area
  // that confines a role to its own pages declares it confined, and every page
  // open to it says so where it is registered (Route::ouverte_a) or, for a page
  // registered by another area, through ouvrir_au_role.
  void declarer_roles(const std::vector<std::string>& roles);
  void confiner_role(const std::string& role);
  void ouvrir_au_role(const std::string& role, std::initializer_list<const char*> endpoints);
  bool role_confine(std::string_view role) const;
  // Whether an account of this role may reach the endpoint (always for a role not confined).
  bool endpoint_ouvert_au_role(std::string_view role, std::string_view endpoint) const;
  // Whether the endpoint belongs to the administrative platform.
  bool endpoint_de_la_plateforme(std::string_view endpoint) const;
  // Run once every area is installed: a declaration naming an unknown role or
  // endpoint is a fault of the program, and the start stops on it.
  void verifier_declarations() const;

 private:
  struct EtapeInstallee {
    std::string nom;
    int rang;
    EtapeAvant f;
  };
  std::vector<EtapeInstallee> avant_;
  std::vector<std::string> roles_;
  std::vector<std::string> roles_confines_;
  std::vector<std::pair<std::string, std::string>> ouvertures_;  // (role, endpoint)
  std::array<EtapeFinale, static_cast<int>(EtapeApres::nombre)> apres_;
  std::vector<FournisseurContexte> contexte_;
  std::vector<Fin> fins_;
  std::vector<std::function<void(Request&)>> sur_exception_;
  std::unique_ptr<Templates> templates_;

  Response executer(Request& rq);
  void charger_session(Request& rq);
  void sauver_session(Request& rq, Response& r);
};

// The one application object of the process.
App& app();

// Address of an endpoint; for "static" with a filename, adds v=<modification time>.
std::string url_for(std::string_view endpoint, std::vector<std::pair<std::string, std::string>> params = {});

// The referring page when it is on this site (a path of ours), else the fallback.
// A path of this site a page may send the browser to: starts with one "/"
// ("//host" and "/\\host" leave the site in browsers) and holds no control
// character (browsers drop a tab or line break, so "/\t/host" is "//host").
bool chemin_du_site(std::string_view chemin);
std::string url_retour(const Request& rq, const std::string& repli);

// The form token of the session (created on first use), and its check.
std::string csrf_token(Request& rq);
bool csrf_valide(Request& rq, std::string_view jeton);

// One database session per request: rolled back on failure, released at the end.
void installer_session_par_requete(App& app);

// Serves the application on host:port until the process ends.
void servir(App& app, const std::string& hote, int port);

}  // namespace solvenar
