// Requests, responses, the cookie session, one-shot messages and form tokens.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "core/commun/texte.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/remise.h"

namespace solvenar {

namespace {
// Supplies the request pipeline with its data handling: form and URL decoding, building of
// responses and downloads, and the session kept in a signed cookie. Session cookies and form
// tokens share one scheme, a payload, a time in seconds and an HMAC joined by dots, with a
// different derived key for each use. One-shot messages wait in the session, or on the server with
// a marker in the session, from flash until pop_flashes. Changes to the session last only if they
// are made before its cookie is written.
bool egal_sans_casse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

long long secondes_maintenant() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keys derived from the session key, one per use, so a signature of one kind is
// never accepted as another.
std::string cle_derivee(const std::string& secret, std::string_view usage) {
  // Cached per thread, so no lock is needed and the HMACs are redone only when the secret differs.
  // The empty test forces the computation on a thread's first call. Any usage other than session
  // gets the form key, so a third use needs its own branch.
  thread_local std::string dernier_secret, derniere_session, dernier_csrf;
  if (dernier_secret != secret || derniere_session.empty()) {
    dernier_secret = secret;
    derniere_session = crypto::hmac_sha256(secret, "solvenar.session");
    dernier_csrf = crypto::hmac_sha256(secret, "solvenar.csrf");
  }
  return usage == "session" ? derniere_session : dernier_csrf;
}

constexpr long long DUREE_JETON_FORMULAIRE = 3600;  // seconds
}  // namespace

// ---------------------------------------------------------------- Params
const std::string* Params::find(std::string_view nom) const {
  for (auto& [k, v] : items)
    if (k == nom) return &v;
  return nullptr;
}

std::string Params::get(std::string_view nom, std::string_view defaut) const {
  auto* v = find(nom);
  return v ? *v : std::string(defaut);
}

std::vector<std::string> Params::get_all(std::string_view nom) const {
  std::vector<std::string> r;
  for (auto& [k, v] : items)
    if (k == nom) r.push_back(v);
  return r;
}

// Malformed escapes are copied as they stand: %zz and a final %4 come out unchanged. With
// plus_espace, a%20b+c gives a b c. The result may hold any byte, including NUL.
std::string url_decode(std::string_view s, bool plus_espace) {
  std::string r;
  r.reserve(s.size());
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int h = hexv(s[i + 1]), l = hexv(s[i + 2]);
      if (h >= 0 && l >= 0) {
        r.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    r.push_back(plus_espace && c == '+' ? ' ' : c);
  }
  return r;
}

std::string url_encode(std::string_view s) {
  std::string r;
  r.reserve(s.size() * 3);
  static const char* h = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r.push_back(static_cast<char>(c));
    } else {
      r.push_back('%');
      r.push_back(h[c >> 4]);
      r.push_back(h[c & 15]);
    }
  }
  return r;
}

// Splits on & and on the first = before decoding, so an encoded %26 or %3D stays inside its value.
// Example: a=1&&b&c=x=y gives a with 1, b with an empty value and c with x=y; the empty pair is
// skipped.
Params parse_urlencoded(std::string_view texte) {
  Params p;
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    std::size_t fin = texte.find('&', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    std::string_view paire = texte.substr(debut, fin - debut);
    if (!paire.empty()) {
      std::size_t eg = paire.find('=');
      if (eg == std::string_view::npos)
        p.add(url_decode(paire, true), "");
      else
        p.add(url_decode(paire.substr(0, eg), true), url_decode(paire.substr(eg + 1), true));
    }
    debut = fin + 1;
  }
  return p;
}

// ---------------------------------------------------------------- Response
void Response::set_header(const std::string& nom, std::string valeur) {
  // Replaces the first header of that name, whatever its case. sauver_session appends Set-Cookie
  // straight to headers instead, as a response may carry several.
  for (auto& [k, v] : headers)
    if (egal_sans_casse(k, nom)) {
      v = std::move(valeur);
      return;
    }
  headers.emplace_back(nom, std::move(valeur));
}

const std::string* Response::header(std::string_view nom) const {
  for (auto& [k, v] : headers)
    if (egal_sans_casse(k, nom)) return &v;
  return nullptr;
}

void Response::remove_header(std::string_view nom) {
  std::erase_if(headers, [&](auto& kv) { return egal_sans_casse(kv.first, nom); });
}

Response page_html(std::string html, int status) {
  Response r;
  r.status = status;
  r.body = std::move(html);
  return r;
}

Response texte(std::string contenu, int status, std::string type) {
  Response r;
  r.status = status;
  r.body = std::move(contenu);
  r.content_type = std::move(type);
  return r;
}

Response json_response(const json& valeur, int status) {
  return texte(valeur.dump(), status, "application/json");
}

Response redirect(std::string url, int status) {
  Response r;
  r.status = status;
  // A location never carries a line break into the headers.
  std::erase_if(url, [](char c) { return c == '\r' || c == '\n'; });
  r.set_header("Location", std::move(url));
  r.body = "";
  return r;
}

Response telechargement(std::string contenu, const std::string& nom_fichier, std::string type,
                        bool en_ligne) {
  Response r = texte(std::move(contenu), 200, std::move(type));
  std::string ascii;
  for (unsigned char c : nom_fichier) {
    if (c < 0x20 || c == 0x7f) continue;
    if (c >= 0x80 && c < 0xC0) continue;  // one '_' per non-ASCII character
    if (c >= 0xC0) ascii.push_back('_');
    else if (c == '"' || c == '\\') ascii.push_back('_');
    else ascii.push_back(static_cast<char>(c));
  }
  r.set_header("Content-Disposition", fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}",
                                                  en_ligne ? "inline" : "attachment", ascii,
                                                  url_encode(nom_fichier)));
  return r;
}

Response telechargement(std::shared_ptr<const CorpsFichier> fichier, const std::string& nom_fichier,
                        std::string type) {
  Response r = telechargement(std::string(), nom_fichier, std::move(type));
  r.fichier = std::move(fichier);
  return r;
}

std::shared_ptr<const CorpsFichier> CorpsFichier::prendre(const std::filesystem::path& chemin) {
  // Takes the file over: its name is removed right after opening, and the data stays readable
  // through the descriptor until the destructor closes it. Once unlinked, the system frees the
  // data even if the process dies. The caller must not need the path afterwards.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("fichier illisible : " + chemin.string());
  ::unlink(chemin.c_str());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw std::runtime_error("fichier illisible : " + chemin.string());
  }
  return std::shared_ptr<const CorpsFichier>(new CorpsFichier(fd, static_cast<std::size_t>(st.st_size)));
}

CorpsFichier::~CorpsFichier() {
  ::close(fd_);
}

std::size_t CorpsFichier::lire(std::size_t debut, char* dest, std::size_t n) const {
  std::size_t lus = 0;
  // pread takes an explicit offset and moves no shared position, so several readers can use one
  // object. Near the end fewer bytes come back: 100 wanted at offset 950 of 1000 gives 50. A read
  // error also yields a short count, not an exception.
  while (lus < n && debut + lus < taille_) {
    const ssize_t k = ::pread(fd_, dest + lus, n - lus, static_cast<off_t>(debut + lus));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    lus += static_cast<std::size_t>(k);
  }
  return lus;
}

// The body stays empty: setting erreur is what makes traiter render the page, whereas a bare 404
// status goes out as it is.
Response not_found() {
  Response r;
  r.status = 404;
  r.erreur = 404;
  return r;
}

Response forbidden() {
  Response r;
  r.status = 403;
  r.erreur = 403;
  return r;
}

// ---------------------------------------------------------------- Session
json Session::get(const std::string& cle, json defaut) const {
  auto it = data_.find(cle);
  return it == data_.end() ? defaut : *it;
}

std::string Session::get_string(const std::string& cle, const std::string& defaut) const {
  auto it = data_.find(cle);
  return (it != data_.end() && it->is_string()) ? it->get<std::string>() : defaut;
}

void Session::set(const std::string& cle, json valeur) {
  data_[cle] = std::move(valeur);
  modified_ = true;
}

void Session::erase(const std::string& cle) {
  if (data_.erase(cle)) modified_ = true;
}

// A session still empty at the end makes sauver_session expire the cookie. Rendering a page after
// the clear puts a form secret back, and the cookie is then issued again.
void Session::clear() {
  if (!data_.empty()) modified_ = true;
  data_ = json::object();
}

bool Session::permanent() const { return data_.value("_permanent", false); }

void Session::set_permanent(bool p) {
  if (p) set("_permanent", true);
  else erase("_permanent");
}

std::string Session::encode(const std::string& cle, long long maintenant) const {
  // Whatever a page put in it, the session is written: a text that is not UTF-8
  // (read from elsewhere than a form) gets U+FFFD instead of failing the response.
  std::string charge = crypto::base64url(data_.dump(-1, ' ', false, json::error_handler_t::replace));
  // The layout is payload.time.signature, and the signature covers the time, so neither part can
  // be changed alone. The payload is signed, not encrypted: the client can read it.
  std::string signe = charge + "." + std::to_string(maintenant);
  return signe + "." + crypto::base64url(crypto::hmac_sha256(cle_derivee(cle, "session"), signe));
}

// Each failed check returns an empty session. The signature is verified before the time and the
// JSON are interpreted, so the parsing that follows only meets text signed with this key.
Session Session::decode(std::string_view cookie, const std::string& cle, long long maintenant,
                        long long max_age) {
  Session s;
  auto p2 = cookie.rfind('.');
  if (p2 == std::string_view::npos || p2 == 0) return s;
  auto p1 = cookie.rfind('.', p2 - 1);
  if (p1 == std::string_view::npos) return s;
  std::string_view signe = cookie.substr(0, p2);
  std::string sig;
  if (!crypto::base64_decoder(cookie.substr(p2 + 1), sig)) return s;
  if (!crypto::egal_temps_constant(sig, crypto::hmac_sha256(cle_derivee(cle, "session"), signe)))
    return s;
  long long ts = 0;
  auto ts_txt = cookie.substr(p1 + 1, p2 - p1 - 1);
  if (std::from_chars(ts_txt.data(), ts_txt.data() + ts_txt.size(), ts).ec != std::errc{}) return s;
  // With a limit of 1800, a cookie stamped 1000 is accepted up to 2800 and refused at 2801. A
  // negative limit turns the check off.
  if (max_age >= 0 && maintenant - ts > max_age) return s;
  std::string brut;
  if (!crypto::base64_decoder(cookie.substr(0, p1), brut)) return s;
  auto j = json::parse(brut, nullptr, false);
  // A parse failure gives a discarded value, not an exception, and like any non-object it leaves
  // the session empty. data_ must stay an object for the keyed accessors.
  if (j.is_object()) s.data_ = std::move(j);
  return s;
}

// ---------------------------------------------------------------- Request
const std::string* Request::header(std::string_view nom) const {
  for (auto& [k, v] : headers)
    if (egal_sans_casse(k, nom)) return &v;
  return nullptr;
}

std::string Request::header_or(std::string_view nom, std::string_view defaut) const {
  auto* h = header(nom);
  return h ? *h : std::string(defaut);
}

const UploadedFile* Request::file(std::string_view champ) const {
  for (auto& f : files)
    if (f.champ == champ) return &f;
  return nullptr;
}

std::string Request::path_arg(std::string_view nom) const {
  for (auto& [k, v] : path_args)
    if (k == nom) return v;
  return "";
}

std::string Request::locale() const { return session.get_string("locale") == "en" ? "en" : "fr"; }

std::string Request::t(std::string_view texte) const { return i18n::traduire(texte, locale()); }

// The messages travel in the signed cookie until a page shows them, as long as
// they are short: a client that never reaches a page (no redirects followed)
// must not grow it past what a request header holds. Longer ones (an import's
// row errors) wait on the server, where none of them is lost.
void Request::flash(const std::string& categorie, const std::string& message) {
  // Once the marker is set, the list is put back on the server at each call, even if it has become
  // short, until pop_flashes clears the marker. A deposit that no longer exists counts as an empty
  // list.
  const bool au_serveur = session.get_string("_flashes_serveur") == "1";
  json f = au_serveur ? retirer_remise(*this, "messages").value_or(json::array())
                      : session.get("_flashes", json::array());
  if (!f.is_array()) f = json::array();
  json m = json::array({categorie, tronquer_caracteres(message, MAX_CARACTERES_MESSAGE)});
  if (std::find(f.begin(), f.end(), m) == f.end()) f.push_back(std::move(m));
  std::size_t octets = 0;
  for (auto& e : f) octets += e.dump().size();
  // Drops the oldest first, but keeps the newest message even if it exceeds the limit alone. With
  // a limit of 100, sizes 60, 30 and 40 total 130; dropping the 60 leaves 70.
  while (f.size() > 1 && octets > OCTETS_MESSAGES_EN_ATTENTE) {
    octets -= f.front().dump().size();
    f.erase(f.begin());
  }
  if (au_serveur || octets > OCTETS_MESSAGES_COOKIE) {
    deposer_remise(*this, "messages", std::move(f));
    session.set("_flashes_serveur", "1");
    session.erase("_flashes");
  } else {
    session.set("_flashes", std::move(f));
  }
}

// Reading empties: both keys go, so a second call in the same request returns an empty array.
// Entries that are not pairs are skipped.
json Request::pop_flashes() {
  json sortie = json::array();
  json f = session.get("_flashes", json::array());
  if (session.get_string("_flashes_serveur") == "1")
    f = retirer_remise(*this, "messages").value_or(json::array());  // gone once the session time-out passed
  if (f.is_array())
    for (auto& e : f)
      if (e.is_array() && e.size() == 2) sortie.push_back({{"categorie", e[0]}, {"message", e[1]}});
  session.erase("_flashes");
  session.erase("_flashes_serveur");
  return sortie;
}

Response Request::refuse(const std::string& categorie, const std::string& message, const std::string& url) {
  flash(categorie, message);
  return redirect(url);
}

Response Request::render(const std::string& nom, json vue, int status) {
  Response r = page_html(app().rendre(*this, nom, std::move(vue)), status);
  return r;
}

// ---------------------------------------------------------------- form tokens
std::string csrf_token(Request& rq) {
  // The random part is drawn once per session and reused; only the time and signature change
  // between calls, so forms open in several tabs stay valid together. The session must be saved
  // afterwards, or the token will match nothing.
  std::string brut = rq.session.get_string("csrf_token");
  if (brut.empty()) {
    brut = crypto::hex(crypto::octets_aleatoires(20));
    rq.session.set("csrf_token", brut);
  }
  std::string signe = brut + "." + std::to_string(secondes_maintenant());
  return signe + "." + crypto::base64url(crypto::hmac_sha256(cle_derivee(config().secret_key, "csrf"), signe));
}

bool csrf_valide(Request& rq, std::string_view jeton) {
  std::string brut = rq.session.get_string("csrf_token");
  if (brut.empty() || jeton.empty()) return false;
  auto p2 = jeton.rfind('.');
  if (p2 == std::string_view::npos || p2 == 0) return false;
  auto p1 = jeton.rfind('.', p2 - 1);
  if (p1 == std::string_view::npos) return false;
  std::string sig;
  if (!crypto::base64_decoder(jeton.substr(p2 + 1), sig)) return false;
  // The signature shows that the token was made with this key, the comparison with brut that it
  // belongs to this session; a token from another session passes the first test and fails the
  // second.
  if (!crypto::egal_temps_constant(
          sig, crypto::hmac_sha256(cle_derivee(config().secret_key, "csrf"), jeton.substr(0, p2))))
    return false;
  if (!crypto::egal_temps_constant(jeton.substr(0, p1), brut)) return false;
  long long ts = 0;
  auto ts_txt = jeton.substr(p1 + 1, p2 - p1 - 1);
  if (std::from_chars(ts_txt.data(), ts_txt.data() + ts_txt.size(), ts).ec != std::errc{}) return false;
  // Accepts ages from -60 to 3600 seconds: the negative side tolerates a clock slightly behind the
  // one that stamped the token, and 3601 is refused.
  long long age = secondes_maintenant() - ts;
  return age >= -60 && age <= DUREE_JETON_FORMULAIRE;
}

// ---------------------------------------------------------------- referring page
bool chemin_du_site(std::string_view c) {
  for (char x : c)
    if (static_cast<unsigned char>(x) < 0x20 || x == 0x7f) return false;
  return !c.empty() && c[0] == '/' && (c.size() == 1 || (c[1] != '/' && c[1] != '\\'));
}

// Turns the Referer into a local address, or gives repli when it is missing, names another host or
// has an unexpected form. The host is compared with its port, so the same name on another port
// counts as foreign.
std::string url_retour(const Request& rq, const std::string& repli) {
  const std::string* ref = rq.header("Referer");
  if (!ref || ref->empty()) return repli;
  std::string_view r = *ref;
  if (r[0] == '/') return chemin_du_site(r) ? std::string(r) : repli;
  std::string_view reste;
  if (r.starts_with("http://")) reste = r.substr(7);
  else if (r.starts_with("https://")) reste = r.substr(8);
  else return repli;
  std::size_t fin_hote = reste.find_first_of("/?#");
  std::string_view hote = reste.substr(0, fin_hote);
  std::string attendu = rq.header_or("Host");
  if (attendu.empty() || !egal_sans_casse(hote, attendu)) return repli;
  if (fin_hote == std::string_view::npos) return "/";
  std::string_view chemin = reste.substr(fin_hote);
  // An address can go straight from the host to the query; ?p=2 becomes /?p=2.
  std::string complet = chemin[0] == '/' ? std::string(chemin) : "/" + std::string(chemin);
  return chemin_du_site(complet) ? complet : repli;
}

}  // namespace solvenar
