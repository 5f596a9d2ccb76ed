// The HTTP server underneath: the only file that includes the HTTP library.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/commun/nombres.h"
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
        rq.files.push_back(
            UploadedFile{part.name, part.filename, part.content_type, std::move(part.content)});
    }
  }
  rq.body = std::move(corps.octets);
  return rq;
}

void repondre(const Response& r, httplib::Response& res) {
  res.status = r.status;
  for (auto& [k, v] : r.headers) res.headers.emplace(k, v);
  if (r.fichier) {
    // Sent in pieces as the connection takes them: a large download is never held in memory.
    res.set_content_provider(r.fichier->taille(), r.content_type,
                             [f = r.fichier](std::size_t debut, std::size_t n, httplib::DataSink& sink) {
                               char morceau[1 << 16];
                               const std::size_t k = f->lire(debut, morceau, std::min(n, sizeof morceau));
                               return k > 0 && sink.write(morceau, k);
                             });
    return;
  }
  res.set_content(r.body, r.content_type.c_str());
}

// ---------------------------------------------------------------- connections and workers
// The library gives each connection a worker from the moment it is accepted
// until it closes: a client sending its headers slowly, or a browser keeping a
// connection open between two clicks, holds one, and a few dozen of them leave
// every other request waiting. Here a connection waits off the workers, in one
// watching thread, until a whole request header has arrived; it gets a worker
// for that request only and comes back to wait for the next one. Headers that
// take longer than DELAI_ENTETES, and connections idle longer than the
// keep-alive time, are closed.
using Horloge = std::chrono::steady_clock;
constexpr auto DELAI_ENTETES = std::chrono::seconds(10);
// A header longer than the library accepts (8 KB) goes to a worker to be refused.
constexpr std::size_t ENTETE_MAX = 16384;

// The whole of a request (header and body) arrives within this time
// (SOLVENAR_DELAI_REQUETE_SECONDES, 120 by default: 20 MB at 2 Mbit/s): a
// client trickling its body would otherwise hold a worker indefinitely.
Horloge::duration delai_requete() {
  auto t = env_non_vide("SOLVENAR_DELAI_REQUETE_SECONDES");
  if (!t) return std::chrono::seconds(120);
  auto n = lire_entier(*t);
  if (!n || *n <= 0 || *n > 86400)
    throw std::runtime_error("SOLVENAR_DELAI_REQUETE_SECONDES doit être un nombre entier de secondes : '" + *t + "'");
  return std::chrono::seconds(*n);
}

// How long a worker waits for the next request of the connection it served.
constexpr int SUITE_IMMEDIATE_MS = 2;

bool attendre_ms(int fd, short evenement, int ms) {
  pollfd p{fd, evenement, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (evenement | POLLHUP | POLLERR));
  }
}

bool attendre(int fd, short evenement, time_t secondes) {
  return attendre_ms(fd, evenement, static_cast<int>(secondes * 1000));
}

// The whole header of the next request is in the connection's kernel buffer.
bool entete_complete(int fd) {
  char apercu[ENTETE_MAX];
  ssize_t lus = ::recv(fd, apercu, sizeof apercu, MSG_PEEK | MSG_DONTWAIT);
  if (lus <= 0) return false;
  std::string_view vu(apercu, static_cast<std::size_t>(lus));
  return vu.find("\r\n\r\n") != std::string_view::npos || vu.size() >= ENTETE_MAX;
}

void fermer_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// A connection's bytes, read ahead in a buffer (the library reads headers one
// byte at a time).
class FluxSocket : public httplib::Stream {
 public:
  FluxSocket(int fd, time_t lecture, time_t ecriture) : fd_(fd), lecture_(lecture), ecriture_(ecriture) {}
  // Reading the request that starts now ends by `delai` at the latest, whatever
  // each read waits: a body sent a byte at a time would otherwise never end.
  void nouvelle_requete(Horloge::duration delai) { echeance_ = Horloge::now() + delai; }
  bool is_readable() const override { return pos_ < tampon_.size() || attendre_lecture(); }
  bool is_writable() const override { return attendre(fd_, POLLOUT, ecriture_); }
  ssize_t read(char* ptr, size_t size) override {
    if (pos_ >= tampon_.size()) {
      if (!attendre_lecture()) return -1;
      if (size >= 4096) return ::recv(fd_, ptr, size, 0);
      tampon_.resize(4096);
      ssize_t n = ::recv(fd_, tampon_.data(), tampon_.size(), 0);
      tampon_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      pos_ = 0;
      if (n <= 0) return n;
    }
    std::size_t n = std::min(size, tampon_.size() - pos_);
    std::memcpy(ptr, tampon_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { adresse(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { adresse(false, ip, port); }
  socket_t socket() const override { return fd_; }
  bool en_tampon() const { return pos_ < tampon_.size(); }

 private:
  bool attendre_lecture() const {
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance_ - Horloge::now());
    if (reste.count() <= 0) return false;
    return attendre_ms(fd_, POLLIN, static_cast<int>(std::min<long long>(reste.count(), lecture_ * 1000LL)));
  }
  void adresse(bool distante, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t l = sizeof a;
    int r = distante ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &l)
                     : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    if (r != 0) return;
    char texte[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, texte, sizeof texte);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, texte, sizeof texte);
      port = ntohs(v6->sin6_port);
    }
    ip = texte;
  }
  int fd_;
  time_t lecture_, ecriture_;
  std::string tampon_;
  std::size_t pos_ = 0;
  Horloge::time_point echeance_ = Horloge::time_point::max();
};

// The workers and the watching thread of one server.
class Ordonnanceur : public httplib::TaskQueue {
 public:
  using Servir = std::function<void(int)>;
  Ordonnanceur(std::size_t ouvriers, Servir servir, Horloge::duration inactivite)
      : servir_(std::move(servir)), inactivite_(inactivite) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    reveil_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = reveil_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, reveil_, &e);
    guet_ = std::thread([this] { guetter(); });
    for (std::size_t i = 0; i < ouvriers; ++i) ouvriers_.emplace_back([this] { travailler(); });
  }
  ~Ordonnanceur() override { shutdown(); }

  // From the library, for a connection just accepted: it waits for its request.
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    {
      std::lock_guard l(verrou_);
      if (arret_) return;
      arret_ = true;
    }
    std::uint64_t un = 1;
    [[maybe_unused]] auto n = ::write(reveil_, &un, sizeof un);
    guet_.join();
    cond_.notify_all();
    for (auto& t : ouvriers_) t.join();
    for (auto& [fd, a] : en_attente_) fermer_socket(fd);
    en_attente_.clear();
    ::close(epoll_);
    ::close(reveil_);
  }

  // No connection waits for a worker.
  bool personne_n_attend() {
    std::lock_guard l(verrou_);
    return prets_.empty();
  }

  // A connection waiting for its next request.
  void garer(int fd) {
    std::lock_guard l(verrou_);
    if (arret_) {
      fermer_socket(fd);
      return;
    }
    en_attente_[fd] = Attente{Horloge::now() + inactivite_, false};
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    e.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
      en_attente_.erase(fd);
      fermer_socket(fd);
    }
  }

 private:
  struct Attente {
    Horloge::time_point echeance;
    bool commencee;  // some of the request's bytes arrived
  };

  void guetter() {
    std::vector<epoll_event> evenements(256);
    std::string apercu(ENTETE_MAX, '\0');
    for (;;) {
      int n = ::epoll_wait(epoll_, evenements.data(), static_cast<int>(evenements.size()), 100);
      // Only this thread takes a connection out of the waiting set: it may look at
      // one (peek) before taking the lock, which the accepting thread needs.
      std::vector<std::pair<int, ssize_t>> vus;
      for (int i = 0; i < n; ++i) {
        int fd = evenements[i].data.fd;
        if (fd == reveil_) continue;
        ssize_t lus = ::recv(fd, apercu.data(), apercu.size(), MSG_PEEK | MSG_DONTWAIT);
        bool complet =
            lus > 0 && (std::string_view(apercu.data(), static_cast<std::size_t>(lus)).find("\r\n\r\n") !=
                            std::string_view::npos ||
                        static_cast<std::size_t>(lus) >= ENTETE_MAX);
        if (lus < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        vus.emplace_back(fd, lus <= 0 ? -1 : complet ? 1 : 0);  // closed, complete, begun
      }
      std::lock_guard l(verrou_);
      if (arret_) return;
      auto maintenant = Horloge::now();
      for (auto [fd, etat] : vus) {
        auto it = en_attente_.find(fd);
        if (it == en_attente_.end()) continue;
        if (etat < 0) {
          retirer(it);
          fermer_socket(fd);
          continue;
        }
        if (!it->second.commencee) {
          it->second.commencee = true;
          it->second.echeance = maintenant + DELAI_ENTETES;
        }
        if (etat == 1) {
          retirer(it);
          prets_.push_back(fd);
          cond_.notify_one();
        }
      }
      for (auto it = en_attente_.begin(); it != en_attente_.end();) {
        if (it->second.echeance > maintenant) {
          ++it;
          continue;
        }
        int fd = it->first;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        it = en_attente_.erase(it);
        fermer_socket(fd);
      }
    }
  }

  void retirer(std::unordered_map<int, Attente>::iterator it) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
    en_attente_.erase(it);
  }

  void travailler() {
    for (;;) {
      int fd;
      {
        std::unique_lock l(verrou_);
        cond_.wait(l, [this] { return arret_ || !prets_.empty(); });
        if (prets_.empty()) return;
        fd = prets_.front();
        prets_.pop_front();
      }
      servir_(fd);
    }
  }

  Servir servir_;
  Horloge::duration inactivite_;
  int epoll_ = -1, reveil_ = -1;
  std::mutex verrou_;
  std::condition_variable cond_;
  bool arret_ = false;
  std::unordered_map<int, Attente> en_attente_;
  std::deque<int> prets_;
  std::thread guet_;
  std::vector<std::thread> ouvriers_;
};

// 32 workers at least, four per processor beyond eight: a worker is held by a
// request being served only.
std::size_t nombre_ouvriers_http() {
  return std::max(32u, std::thread::hardware_concurrency() * 4);
}

class ServeurHttp : public httplib::Server {
 public:
  ServeurHttp() {
    new_task_queue = [this] {
      auto* o = new Ordonnanceur(
          nombre_ouvriers_http(), [this](int fd) { servir_connexion(fd); },
          std::chrono::seconds(keep_alive_timeout_sec_));
      ordonnanceur_ = o;
      return o;
    };
  }

 private:
  // Called by the library for each accepted connection.
  bool process_and_close_socket(socket_t sock) override {
    ordonnanceur_->garer(sock);
    return true;
  }

  // On a worker: the request whose header has arrived, then any already read
  // ahead; the connection then waits off the workers again.
  void servir_connexion(int fd) {
    FluxSocket flux(fd, read_timeout_sec_, write_timeout_sec_);
    for (;;) {
      flux.nouvelle_requete(delai_requete_);
      bool fermee = false;
      bool ok = process_request(flux, false, fermee, nullptr);
      if (!ok || fermee || svr_sock_ == INVALID_SOCKET) {
        fermer_socket(fd);
        return;
      }
      if (flux.en_tampon()) continue;
      // A client sending its next request at once keeps its worker while no
      // other connection waits for one; otherwise the connection waits off it.
      if (ordonnanceur_->personne_n_attend() && attendre_ms(fd, POLLIN, SUITE_IMMEDIATE_MS) &&
          entete_complete(fd))
        continue;
      break;
    }
    ordonnanceur_->garer(fd);
  }

  Ordonnanceur* ordonnanceur_ = nullptr;
  Horloge::duration delai_requete_ = delai_requete();

 public:
  // The library listens with a queue of 5: connections opened together beyond
  // it wait a second for the system to try again.
  void elargir_file_d_attente() { ::listen(svr_sock_, SOMAXCONN); }
};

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
  serveur.set_keep_alive_timeout(5);  // idle between two requests, off the workers
  serveur.set_tcp_nodelay(true);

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
  serveur.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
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
  ServeurHttp serveur;
  configurer(serveur, application);
  definir_port_ecoute(port);
  port_exclusif(serveur);
  if (!serveur.bind_to_port(hote.c_str(), port))
    throw std::runtime_error("Impossible d'écouter sur " + hote + ":" + std::to_string(port));
  serveur.elargir_file_d_attente();
  journal::app().info("Serveur sur http://{}:{}", hote, port);
  if (!serveur.listen_after_bind())
    throw std::runtime_error("Impossible d'écouter sur " + hote + ":" + std::to_string(port));
}

struct ServeurLie::Impl {
  ServeurHttp serveur;
  std::string hote;
  int port = 0;
};

ServeurLie::ServeurLie(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServeurLie::~ServeurLie() = default;
int ServeurLie::port() const {
  return impl_->port;
}
void ServeurLie::arreter() {
  impl_->serveur.stop();
}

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
    impl->serveur.elargir_file_d_attente();
    configurer(impl->serveur, application);
    impl->hote = hote;
    impl->port = port;
    definir_port_ecoute(port);
    return std::make_unique<ServeurLie>(std::move(impl));
  }
  return nullptr;
}

}  // namespace solvenar
