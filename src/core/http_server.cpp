// The HTTP server underneath: the only file that includes the HTTP library.
#include <sys/socket.h>

#include <httplib.h>

#include "core/config.h"
#include "core/http.h"
#include "core/http_serveur_lie.h"
#include "core/log.h"

namespace solvenar {

namespace {

void lire_cookies(const std::string& entete, std::unordered_map<std::string, std::string>& cookies) {
  std::size_t i = 0;
  while (i < entete.size()) {
    std::size_t fin = entete.find(';', i);
    if (fin == std::string::npos) fin = entete.size();
    std::string_view paire = std::string_view(entete).substr(i, fin - i);
    while (!paire.empty() && paire.front() == ' ') paire.remove_prefix(1);
    auto eg = paire.find('=');
    if (eg != std::string_view::npos) {
      std::string nom(paire.substr(0, eg));
      std::string_view valeur = paire.substr(eg + 1);
      if (valeur.size() >= 2 && valeur.front() == '"' && valeur.back() == '"')
        valeur = valeur.substr(1, valeur.size() - 2);
      cookies.emplace(std::move(nom), std::string(valeur));  // the first one holds
    }
    i = fin + 1;
  }
}

// The body of a request, read through the library's content reader: the
// library's own reading refuses a url-encoded body above 8 KB whatever the
// request limit, and the long grids of some pages post far more.
struct Corps {
  std::string octets;
  httplib::MultipartFormDataItems parties;
};

// None when the body could not be read whole (over the limit, cut short).
std::optional<Corps> lire_corps(const httplib::Request& req, const httplib::ContentReader& lecteur) {
  Corps c;
  bool lu;
  if (req.is_multipart_form_data()) {
    lu = lecteur(
        [&](const httplib::MultipartFormData& partie) {
          c.parties.push_back(partie);
          return true;
        },
        [&](const char* donnees, std::size_t n) {
          c.parties.back().content.append(donnees, n);
          return true;
        });
  } else {
    lu = lecteur([&](const char* donnees, std::size_t n) {
      c.octets.append(donnees, n);
      return true;
    });
  }
  if (!lu) return std::nullopt;
  return c;
}

Request convertir(const httplib::Request& req, Corps corps = {}) {
  Request rq;
  rq.method = req.method;
  rq.path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) rq.query_string = req.target.substr(q + 1);
  rq.args = parse_urlencoded(rq.query_string);
  rq.client_ip = req.remote_addr;
  rq.headers.reserve(req.headers.size());
  for (auto& [k, v] : req.headers) rq.headers.emplace_back(k, v);
  if (auto c = req.get_header_value("Cookie"); !c.empty()) lire_cookies(c, rq.cookies);
  const std::string type = req.get_header_value("Content-Type");
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
    rq.form = parse_urlencoded(corps.octets);
  } else if (req.is_multipart_form_data()) {
    for (auto& part : corps.parties) {
      if (part.filename.empty() && part.content_type.empty())
        rq.form.add(part.name, std::move(part.content));
      else
        rq.files.push_back(UploadedFile{part.name, part.filename, part.content_type, std::move(part.content)});
    }
  }
  rq.body = std::move(corps.octets);
  return rq;
}

void repondre(const Response& r, httplib::Response& res) {
  res.status = r.status;
  for (auto& [k, v] : r.headers) res.headers.emplace(k, v);
  res.set_content(r.body, r.content_type.c_str());
}

// SO_REUSEADDR only: the library also asks for SO_REUSEPORT, with which a port
// another server listens on (another organisation, another test) would bind as
// well, and both would share its connections.
void port_exclusif(httplib::Server& serveur) {
  serveur.set_socket_options([](socket_t sock) {
    int oui = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
  });
}

// Limits, worker pool and handlers shared by both ways of serving.
void configurer(httplib::Server& serveur, App& application) {
  serveur.set_payload_max_length(config().max_content_length);
  serveur.set_keep_alive_max_count(1000);
  serveur.set_keep_alive_timeout(5);
  serveur.set_tcp_nodelay(true);
  // A kept-alive connection holds its worker: leave room for several browsers.
  serveur.new_task_queue = [] {
    unsigned n = std::max(32u, std::thread::hardware_concurrency() * 4);
    return new httplib::ThreadPool(n);
  };

  auto gestion = [&application](const httplib::Request& req, httplib::Response& res) {
    Request rq = convertir(req);
    Response r = application.traiter(rq);
    repondre(r, res);
  };
  // Bodies are read here, within the request limit only (the library still
  // answers 413 above it).
  auto avec_corps = [&application](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& lecteur) {
    auto corps = lire_corps(req, lecteur);
    if (!corps) {  // answered by the error handler below
      if (res.status != 413) res.status = 400;
      return;
    }
    Request rq = convertir(req, std::move(*corps));
    Response r = application.traiter(rq);
    repondre(r, res);
  };
  serveur.Get(".*", gestion);
  serveur.Post(".*", avec_corps);
  serveur.Put(".*", avec_corps);
  serveur.Patch(".*", avec_corps);
  serveur.Delete(".*", avec_corps);
  serveur.Options(".*", gestion);

  // Answers the server gives on its own (a body over the limit: 413) still carry
  // the security headers.
  httplib::Server::HandlerWithResponse erreur = [&application](const httplib::Request& req,
                                                                 httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    Request rq;
    rq.method = req.method;
    rq.path = req.path;
    Response r = texte(res.status == 413 ? "Requête trop volumineuse" : "Requête invalide", res.status);
    application.appliquer_apres(rq, r);
    repondre(r, res);
    return httplib::Server::HandlerResponse::Handled;
  };
  serveur.set_error_handler(erreur);
  // Whatever escapes the pipeline is logged here; the client gets the plain
  // page, never the exception's text (the library would put it in a header).
  serveur.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string quoi = "exception inconnue";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      quoi = e.what();
    } catch (...) {
    }
    journal::app().error("Erreur 500 sur {} hors du traitement : {}", req.path, quoi);
    res.status = 500;
    res.headers.clear();
    res.set_content("Erreur interne", "text/plain; charset=utf-8");
  });
}

}  // namespace

void servir(App& application, const std::string& hote, int port) {
  httplib::Server serveur;
  configurer(serveur, application);
  definir_port_ecoute(port);
  port_exclusif(serveur);
  if (!serveur.bind_to_port(hote.c_str(), port))
    throw std::runtime_error("Impossible d'écouter sur " + hote + ":" + std::to_string(port));
  journal::app().info("Serveur sur http://{}:{}", hote, port);
  if (!serveur.listen_after_bind())
    throw std::runtime_error("Impossible d'écouter sur " + hote + ":" + std::to_string(port));
}

struct ServeurLie::Impl {
  httplib::Server serveur;
  std::string hote;
  int port = 0;
};

ServeurLie::ServeurLie(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServeurLie::~ServeurLie() = default;
int ServeurLie::port() const { return impl_->port; }
void ServeurLie::arreter() { impl_->serveur.stop(); }

void ServeurLie::servir() {
  journal::app().info("Serveur sur http://{}:{}", impl_->hote, impl_->port);
  if (!impl_->serveur.listen_after_bind())
    throw std::runtime_error("Impossible d'écouter sur " + impl_->hote + ":" + std::to_string(impl_->port));
}

std::unique_ptr<ServeurLie> lier_premier_port_libre(App& application, const std::string& hote,
                                                    const std::vector<int>& ports) {
  for (int port : ports) {
    auto impl = std::make_unique<ServeurLie::Impl>();
    port_exclusif(impl->serveur);
    if (!impl->serveur.bind_to_port(hote, port)) continue;
    configurer(impl->serveur, application);
    impl->hote = hote;
    impl->port = port;
    definir_port_ecoute(port);
    return std::make_unique<ServeurLie>(std::move(impl));
  }
  return nullptr;
}

}  // namespace solvenar
