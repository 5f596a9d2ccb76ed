// SOCI underneath the record layer: connections, statements, conversions.
#include "core/db.h"

#include <fcntl.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/chiffrement.h"
#include "core/commun/parallele.h"
#include "core/commun/texte.h"
#include "core/db_lectures.h"
#include "core/db_schema.h"
#include "core/http.h"

namespace solvenar::db {

using namespace std::chrono;

// ------------------------------------------------------------------ cells
Cellule::Cellule(Date v) : type(texte), s(date_iso(v)) {}
Cellule::Cellule(Horodatage v) : type(texte), s(texte_horodatage(v)) {}

long long Cellule::en_entier() const {
  switch (type) {
    case entier:
      return i;
    case reel:
      return static_cast<long long>(d);
    case texte: {
      if (s == "t" || s == "true") return 1;
      if (s == "f" || s == "false") return 0;
      long long v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec == std::errc{} && r.ptr == s.data() + s.size()) return v;
      double x = 0;
      std::from_chars(s.data(), s.data() + s.size(), x);
      return static_cast<long long>(x);
    }
    default:
      return 0;
  }
}

double Cellule::en_reel() const {
  switch (type) {
    case entier:
      return static_cast<double>(i);
    case reel:
      return d;
    case texte:
      return chiffrement::lire_float(s).value_or(0.0);
    default:
      return 0.0;
  }
}

std::string Cellule::en_texte() const {
  switch (type) {
    case entier:
      return std::to_string(i);
    case reel:
      return repr_float(d);
    case texte:
      return s;
    default:
      return "";
  }
}

std::string texte_horodatage(Horodatage h) {
  // A batch of records written together carries one time: formatted once.
  thread_local std::optional<Horodatage> dernier;
  thread_local std::string dernier_texte;
  if (dernier == h) return dernier_texte;
  auto jour = floor<days>(h);
  year_month_day ymd{jour};
  hh_mm_ss<microseconds> t{h - jour};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%06lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()), static_cast<long long>(t.subseconds().count()));
  dernier = h;
  dernier_texte = buf;
  return dernier_texte;
}

std::optional<Horodatage> lire_horodatage(std::string_view s) {
  auto d = lire_date_iso(s.substr(0, std::min<std::size_t>(10, s.size())));
  if (!d) return std::nullopt;
  Horodatage h = sys_days(*d);
  if (s.size() == 10) return h;
  if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto nombre = [&](std::size_t p) { return (s[p] - '0') * 10 + (s[p + 1] - '0'); };
  for (std::size_t p : {11u, 14u, 17u})
    if (!std::isdigit(static_cast<unsigned char>(s[p])) ||
        !std::isdigit(static_cast<unsigned char>(s[p + 1])))
      return std::nullopt;
  h += hours(nombre(11)) + minutes(nombre(14)) + seconds(nombre(17));
  if (s.size() > 19 && s[19] == '.') {
    long long micro = 0;
    int n = 0;
    for (std::size_t p = 20; p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])); ++p) {
      if (n < 6) {
        micro = micro * 10 + (s[p] - '0');
        ++n;
      }
    }
    while (n++ < 6) micro *= 10;
    h += microseconds(micro);
  }
  return h;
}

// ------------------------------------------------------------------ audit values
bool valeurs_egales(const Valeur& a, const Valeur& b) {
  auto nombre = [](const Valeur& v, double& x) {
    if (auto* i = std::get_if<long long>(&v)) return x = static_cast<double>(*i), true;
    if (auto* d = std::get_if<double>(&v)) return x = *d, true;
    if (auto* b = std::get_if<bool>(&v)) return x = *b ? 1 : 0, true;
    return false;
  };
  // Exact amounts compare by value (1500.5 equals 1500.50), and with integers.
  auto exact = [](const Valeur& v, Decimal& x) {
    if (auto* d = std::get_if<Decimal>(&v)) return x = *d, true;
    if (auto* i = std::get_if<long long>(&v)) return x = Decimal(*i), true;
    return false;
  };
  if (std::holds_alternative<Decimal>(a) || std::holds_alternative<Decimal>(b)) {
    Decimal x, y;
    return exact(a, x) && exact(b, y) && x == y;
  }
  double x, y;
  if (nombre(a, x) && nombre(b, y)) return x == y;
  return a == b;
}

std::string texte_valeur(const Valeur& v) {
  struct Visiteur {
    std::string operator()(std::monostate) const { return "-"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(long long i) const { return std::to_string(i); }
    std::string operator()(double d) const { return repr_float(d); }
    std::string operator()(const std::string& s) const { return s.empty() ? "-" : s; }
    std::string operator()(Date d) const { return date_iso(d); }
    std::string operator()(const Decimal& d) const { return d.texte(); }
    std::string operator()(Horodatage h) const {
      std::string t = texte_horodatage(h);
      // A whole second is written without its fraction.
      return t.ends_with(".000000") ? t.substr(0, 19) : t;
    }
  };
  return std::visit(Visiteur{}, v);
}

// ------------------------------------------------------------------ conversions
void Conv<Date>::depuis(Date& v, const Cellule& c, const Declaration& s) {
  if (!c.est_nul())
    if (auto d = lire_date_iso(c.en_texte().substr(0, 10))) {
      v = *d;
      return;
    }
  v = s.defaut_.type == Defaut::aujourdhui ? aujourdhui() : Date{};
}

void Conv<Horodatage>::depuis(Horodatage& v, const Cellule& c, const Declaration& s) {
  if (!c.est_nul())
    if (auto h = lire_horodatage(c.en_texte())) {
      v = *h;
      return;
    }
  v = s.defaut_.type == Defaut::maintenant ? maintenant_utc() : Horodatage{};
}

void Conv<nlohmann::json>::depuis(nlohmann::json& v, const Cellule& c, const Declaration&) {
  if (c.est_nul()) {
    v = nullptr;
    return;
  }
  v = nlohmann::json::parse(c.en_texte(), nullptr, false);
  if (v.is_discarded()) v = nullptr;
}

void Conv<nlohmann::ordered_json>::depuis(nlohmann::ordered_json& v, const Cellule& c, const Declaration&) {
  if (c.est_nul()) {
    v = nullptr;
    return;
  }
  v = nlohmann::ordered_json::parse(c.en_texte(), nullptr, false);
  if (v.is_discarded()) v = nullptr;
}

void Conv<TexteChiffre>::vers(const TexteChiffre& v, Cellule& c) {
  // An unreadable value left as it was read keeps its stored token.
  if (v.jeton_illisible() && v.valeur() == std::string(chiffrement::MARQUEUR_ILLISIBLE)) {
    c = Cellule(*v.jeton_illisible());
    return;
  }
  auto j = chiffrement::encrypt_str(v.valeur() ? std::optional<std::string_view>(*v.valeur()) : std::nullopt);
  c = j ? Cellule(std::move(*j)) : Cellule();
}

void Conv<TexteChiffre>::depuis(TexteChiffre& v, const Cellule& c, const Declaration&) {
  if (c.est_nul() || c.s.empty()) {
    v.lu(std::nullopt, nullptr);
    return;
  }
  std::string clair;
  if (chiffrement::dechiffrer(c.s, clair)) {
    v.lu(std::move(clair), nullptr);
  } else {
    chiffrement::signaler_echec();
    v.lu(std::string(chiffrement::MARQUEUR_ILLISIBLE), std::make_shared<const std::string>(c.s));
  }
}

void Conv<FloatChiffre>::vers(const FloatChiffre& v, Cellule& c) {
  if (v.jeton_illisible() && static_cast<double>(v) == 0.0) {
    c = Cellule(*v.jeton_illisible());
    return;
  }
  if (v.nul()) {
    c = Cellule();
    return;
  }
  c = Cellule(*chiffrement::encrypt_float(static_cast<double>(v)));
}

void Conv<FloatChiffre>::depuis(FloatChiffre& v, const Cellule& c, const Declaration&) {
  if (c.est_nul() || c.s.empty()) {
    v.lu(0.0, true, nullptr);
    return;
  }
  std::string clair;
  if (!chiffrement::dechiffrer(c.s, clair)) {
    chiffrement::signaler_echec();
    v.lu(0.0, false, std::make_shared<const std::string>(c.s));
    return;
  }
  v.lu(chiffrement::lire_float(clair).value_or(0.0), false, nullptr);
}

// ------------------------------------------------------------------ tables
Contrainte contrainte_unique(std::string nom, std::vector<std::string> colonnes) {
  return Contrainte{Contrainte::unique, std::move(nom), std::move(colonnes), ""};
}
Contrainte contrainte_check(std::string nom, std::string expression) {
  return Contrainte{Contrainte::check, std::move(nom), {}, std::move(expression)};
}
Relation relation(std::string nom, std::string table_enfant, std::string colonne_fk, bool supprime,
                  std::string ordre) {
  return Relation{std::move(nom), std::move(table_enfant), std::move(colonne_fk), supprime, std::move(ordre)};
}

RemplissagePages remplissage_pages(int pourcent) {
  if (pourcent < 10 || pourcent > 100) throw std::logic_error("remplissage hors de 10..100");
  return RemplissagePages{pourcent};
}

const Colonne* Table::colonne(std::string_view n) const {
  for (auto& c : colonnes)
    if (n == c.nom) return &c;
  return nullptr;
}

std::vector<IndexDeclare> Table::index() const {
  std::vector<IndexDeclare> r;
  for (auto& c : colonnes)
    if (c.decl.index_) r.push_back({"ix_" + nom + "_" + c.nom, {c.nom}, c.decl.unique_});
  for (auto& i : index_declares) r.push_back(i);
  return r;
}

const Relation& relation_declaree(const Table& parent, std::string_view nom, const Table& enfant) {
  for (auto& r : parent.relations)
    if (r.nom == nom) {
      if (r.table_enfant != enfant.nom)
        throw std::logic_error("relation " + parent.nom + "." + std::string(nom) + " : mène à " +
                               r.table_enfant + ", pas à " + enfant.nom);
      return r;
    }
  throw std::logic_error("relation inconnue : " + parent.nom + "." + std::string(nom));
}

std::vector<const Table*>& registre() {
  static std::vector<const Table*> r;
  return r;
}

const Table* table_par_nom(std::string_view nom) {
  for (auto* t : registre())
    if (t->nom == nom) return t;
  return nullptr;
}

namespace detail {
Table construire_table(std::string nom, std::vector<Colonne> colonnes, std::vector<Partie> parties) {
  Table t;
  t.nom = std::move(nom);
  t.colonnes = std::move(colonnes);
  bool pk_trouvee = false;
  for (std::size_t i = 0; i < t.colonnes.size(); ++i)
    if (t.colonnes[i].decl.pk_) {
      t.pk = i;
      pk_trouvee = true;
    }
  if (!pk_trouvee) throw std::logic_error("table sans clé primaire : " + t.nom);
  for (auto& p : parties) {
    if (auto* c = std::get_if<Contrainte>(&p.p))
      t.contraintes.push_back(std::move(*c));
    else if (auto* r = std::get_if<Relation>(&p.p))
      t.relations.push_back(std::move(*r));
    else if (auto* f = std::get_if<RemplissagePages>(&p.p))
      t.remplissage_pg = f->pourcent;
    else
      t.index_declares.push_back(std::get<IndexDeclare>(std::move(p.p)));
  }
  return t;
}
}  // namespace detail

// ------------------------------------------------------------------ connections
namespace {

// "?" -> ":p0", ":p1" ... outside quoted text.
std::string placeholders(std::string_view sql) {
  std::string r;
  r.reserve(sql.size() + 16);
  bool quote = false;
  int n = 0;
  for (char c : sql) {
    if (c == '\'') quote = !quote;
    if (c == '?' && !quote) {
      r += ":p" + std::to_string(n++);
    } else {
      r.push_back(c);
    }
  }
  return r;
}

// A value bound to or fetched from a statement; its address stays fixed.
struct Porteur {
  Cellule::Type type = Cellule::texte;
  long long i = 0;
  double d = 0;
  std::string s;
  soci::indicator ind = soci::i_ok;

  void depuis(const Cellule& c) {
    ind = c.est_nul() ? soci::i_null : soci::i_ok;
    switch (type) {
      case Cellule::entier:
        i = c.est_nul() ? 0 : c.en_entier();
        break;
      case Cellule::reel:
        d = c.est_nul() ? 0 : c.en_reel();
        break;
      default:
        if (c.est_nul())
          s.clear();
        else if (c.type == Cellule::texte)
          s.assign(c.s);
        else
          s = c.en_texte();
        break;
    }
  }
  Cellule cellule() const {
    if (ind == soci::i_null) return Cellule();
    switch (type) {
      case Cellule::entier:
        return Cellule(i);
      case Cellule::reel:
        return Cellule(d);
      default:
        return Cellule(s);
    }
  }
};

void lier_use(soci::statement& st, Porteur& p) {
  switch (p.type) {
    case Cellule::entier:
      st.exchange(soci::use(p.i, p.ind));
      break;
    case Cellule::reel:
      st.exchange(soci::use(p.d, p.ind));
      break;
    default:
      st.exchange(soci::use(p.s, p.ind));
      break;
  }
}

void lier_into(soci::statement& st, Porteur& p) {
  switch (p.type) {
    case Cellule::entier:
      st.exchange(soci::into(p.i, p.ind));
      break;
    case Cellule::reel:
      st.exchange(soci::into(p.d, p.ind));
      break;
    default:
      st.exchange(soci::into(p.s, p.ind));
      break;
  }
}

Cellule::Type stockage(Genre g) {
  switch (g) {
    case Genre::entier:
    case Genre::booleen:
      return Cellule::entier;
    case Genre::flottant:
      return Cellule::reel;
    default:
      return Cellule::texte;
  }
}

Cellule::Type type_param(const Cellule& c) {
  return c.type == Cellule::nul ? Cellule::texte : c.type;
}

// The error's own first line and the statement, never the values bound to it:
// the library adds them to its text (names, dates of people) and PostgreSQL's
// detail line repeats a refused key.
std::string message_sans_valeurs(const std::exception& e) {
  auto* s = dynamic_cast<const soci::soci_error*>(&e);
  std::string tout = s ? s->get_error_message() : e.what();
  std::string m = tout.substr(0, tout.find('\n'));
  // PostgreSQL's "Key (columns)=(values)": the columns say which key, the values stay out.
  if (auto detail = tout.find("\nDETAIL:"); detail != std::string::npos) {
    auto fin_ligne = tout.find('\n', detail + 1);
    auto cle = tout.find("Key (", detail);
    auto egal = tout.find(")=(", cle == std::string::npos ? detail : cle);
    if (cle != std::string::npos && egal != std::string::npos && egal < fin_ligne)
      m += " (" + tout.substr(cle, egal + 1 - cle) + ")";
  }
  return m;
}

// How long a request waits its turn to write on SQLite before it fails.
constexpr auto ATTENTE_ECRITURE = std::chrono::seconds(120);

[[noreturn]] void relancer(const std::exception& e, std::string_view sql) {
  std::string msg = message_sans_valeurs(e) + " [" + std::string(sql.substr(0, 300)) + "]";
  if (auto* s = dynamic_cast<const soci::sqlite3_soci_error*>(&e)) {
    int code = s->result() & 0xFF;
    if (code == 19) {
      std::string w = e.what();
      if (w.find("FOREIGN KEY") != std::string::npos) throw ErreurBase(ErreurBase::cle_etrangere, msg);
      if (w.find("UNIQUE") != std::string::npos) throw ErreurBase(ErreurBase::unicite, msg);
      throw ErreurBase(ErreurBase::autre, msg);
    }
    if (code == 5 || code == 6) throw ErreurBase(ErreurBase::occupee, msg);
  }
  if (auto* p = dynamic_cast<const soci::postgresql_soci_error*>(&e)) {
    std::string etat = p->sqlstate();
    if (etat == "23505") throw ErreurBase(ErreurBase::unicite, msg);
    if (etat == "23503") throw ErreurBase(ErreurBase::cle_etrangere, msg);
    if (etat == "40001" || etat == "40P01" || etat == "55P03") throw ErreurBase(ErreurBase::occupee, msg);
  }
  std::string w = e.what();
  if (w.find("UNIQUE constraint failed") != std::string::npos) throw ErreurBase(ErreurBase::unicite, msg);
  if (w.find("database is locked") != std::string::npos) throw ErreurBase(ErreurBase::occupee, msg);
  throw ErreurBase(ErreurBase::autre, msg);
}

}  // namespace

struct Prepare {
  explicit Prepare(soci::session& s) : st(s) {}
  soci::statement st;
  std::vector<Porteur> uses;
  std::vector<Porteur> intos;
  std::unique_ptr<soci::row> ligne;  // a statement whose columns are described once (lignes())
};

namespace {
// Pages a SQLite connection may keep in memory, in KB, and what it keeps once idle, in bytes.
constexpr int CACHE_SQLITE_KO = 64 * 1024;
constexpr int CACHE_SQLITE_AU_REPOS = 2 * 1024 * 1024;

// The pool lends a connection to one session, used by one thread at a time (the library's
// session is not made for two at once either): SQLite's own lock around each call on a
// connection guards nothing here, and a read of ten thousand rows of twenty columns took and
// released it several hundred thousand times. Chosen before SQLite starts, at the program's
// start; a connection shared between threads asks for the lock when it opens.
[[maybe_unused]] const bool sqlite_sans_verrou_de_connexion =
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK;

// The connection under the library's session. (The library exports no type
// information for its backends: the sanitizers' check of the cast would not link.)
__attribute__((no_sanitize("vptr"))) sqlite_api::sqlite3* sqlite_de(soci::session& cnx) {
  return static_cast<soci::sqlite3_session_backend*>(cnx.get_backend())->conn_;
}

[[noreturn]] void echec(sqlite_api::sqlite3* db, int code, const char* ou) {
  throw soci::sqlite3_soci_error(
      std::string("sqlite3_statement_backend::") + ou + ": " + sqlite_api::sqlite3_errmsg(db), code);
}

// Binds a cell to the parameter `n` of a SQLite statement, as the library binds it.
void lier_sqlite(sqlite_api::sqlite3* db, sqlite_api::sqlite3_stmt* st, int n, const Cellule& c) {
  using namespace sqlite_api;
  int rc = SQLITE_OK;
  if (c.est_nul())
    rc = sqlite3_bind_null(st, n);
  else if (c.type == Cellule::entier)
    rc = sqlite3_bind_int64(st, n, c.i);
  else if (c.type == Cellule::reel)
    rc = sqlite3_bind_double(st, n, c.d);
  else  // up to a NUL byte, where a bound text ends
    rc = sqlite3_bind_text(st, n, c.s.c_str(), static_cast<int>(std::strlen(c.s.c_str())), SQLITE_STATIC);
  if (rc != SQLITE_OK) echec(db, rc, "bind");
}

std::int64_t octets_en_cache_sqlite(soci::session& cnx) {
  int courant = 0, plus_haut = 0;
  sqlite_api::sqlite3_db_status(sqlite_de(cnx), SQLITE_DBSTATUS_CACHE_USED, &courant, &plus_haut, 0);
  return courant;
}
}  // namespace

struct Base::Connexion {
  std::unique_ptr<soci::session> sql;
  std::uint64_t numero = 0;  // never reused in this process, unlike an address
  std::unordered_map<std::string, std::unique_ptr<Prepare>> cache;
  bool transaction = false;
};

struct Base::Pool {
  std::mutex verrou;
  std::condition_variable libere;
  std::vector<std::unique_ptr<Connexion>> libres;
  std::size_t ouvertes = 0;
  std::size_t max = 16;
};

std::string conninfo_libpq(const std::string& url) {
  std::string u = url;
  auto schema = u.find("://");
  if (schema == std::string::npos) return url;  // already key=value
  std::string reste = u.substr(schema + 3);
  std::string requete;
  if (auto q = reste.find('?'); q != std::string::npos) {
    requete = reste.substr(q + 1);
    reste = reste.substr(0, q);
  }
  std::string autorite = reste, base;
  if (auto sl = reste.find('/'); sl != std::string::npos) {
    autorite = reste.substr(0, sl);
    base = reste.substr(sl + 1);
  }
  std::string user, pass, hote = autorite, port;
  if (auto at = autorite.rfind('@'); at != std::string::npos) {
    std::string ui = autorite.substr(0, at);
    hote = autorite.substr(at + 1);
    if (auto c = ui.find(':'); c != std::string::npos) {
      user = ui.substr(0, c);
      pass = ui.substr(c + 1);
    } else {
      user = ui;
    }
  }
  if (!hote.empty() && hote[0] == '[') {  // [ipv6]:port
    auto f = hote.find(']');
    if (f != std::string::npos && f + 1 < hote.size() && hote[f + 1] == ':') port = hote.substr(f + 2);
    hote = hote.substr(1, f - 1);
  } else if (auto c = hote.rfind(':'); c != std::string::npos) {
    port = hote.substr(c + 1);
    hote = hote.substr(0, c);
  }
  // libpq values: quoted, with \ and ' escaped.
  auto val = [](const std::string& v) {
    std::string d = url_decode(v, false), r = "'";
    for (char c : d) {
      if (c == '\\' || c == '\'') r.push_back('\\');
      r.push_back(c);
    }
    return r + "'";
  };
  std::string r;
  auto ajouter = [&](const std::string& k, const std::string& v) {
    if (!v.empty()) r += (r.empty() ? "" : " ") + k + "=" + val(v);
  };
  ajouter("host", hote);
  ajouter("port", port);
  ajouter("user", user);
  ajouter("password", pass);
  ajouter("dbname", base);
  for (auto& [k, v] : parse_urlencoded(requete).items) ajouter(k, v);
  return r;
}

namespace {
// People's data: the database file is its owner's only, and SQLite gives its
// write-ahead log and shared-memory files the database file's mode. Files of
// older installations are brought to it too.
void fichiers_prives(const std::string& chemin) {
  if (chemin.empty() || chemin[0] == ':' || chemin.rfind("file:", 0) == 0) return;
  int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* suffixe : {"-wal", "-shm"}) ::chmod((chemin + suffixe).c_str(), 0600);
}
}  // namespace

Base::Base(const std::string& adresse, std::size_t taille_pool)
    : adresse_(adresse), pool_(std::make_unique<Pool>()) {
  pool_->max = taille_pool;
  std::string a = rogner(adresse);
  auto commence = [&](const char* p) { return a.rfind(p, 0) == 0; };
  // A PostgreSQL address, as a URL or as libpq's key=value form.
  if (commence("postgresql") || commence("postgres:") || a.find("dbname=") != std::string::npos) {
    dialecte_ = Dialecte::postgresql;
    connexion_soci_ = conninfo_libpq(a);
  } else {
    dialecte_ = Dialecte::sqlite;
    std::string chemin = a;
    if (commence("sqlite:///")) chemin = a.substr(10);  // sqlite:///rel, sqlite:////abs
    connexion_soci_ = "db=\"" + chemin + "\" timeout=10";
    fichiers_prives(chemin);
  }
  // Fail now rather than at the first request.
  pool_->libres.push_back(ouvrir());
  pool_->ouvertes = 1;
}

Base::~Base() = default;

std::int64_t Base::octets_en_cache() const {
  if (dialecte_ != Dialecte::sqlite) return 0;
  std::lock_guard lock(pool_->verrou);
  std::int64_t n = 0;
  for (auto& c : pool_->libres) n += octets_en_cache_sqlite(*c->sql);
  return n;
}

std::unique_ptr<Base::Connexion> Base::ouvrir() {
  static std::atomic<std::uint64_t> ouvertures{0};
  auto c = std::make_unique<Connexion>();
  c->numero = ++ouvertures;
  if (dialecte_ == Dialecte::sqlite) {
    c->sql = std::make_unique<soci::session>(soci::sqlite3, connexion_soci_);
    *c->sql << "PRAGMA journal_mode=WAL";
    *c->sql << "PRAGMA busy_timeout=10000";
    *c->sql << "PRAGMA foreign_keys=ON";
    // Pay lines are wide (dozens of encrypted amounts): reading a period's
    // lines through a memory map avoids a system call and a copy per page.
    // SQLite's own ceiling (2 GB): the months read most are the newest, at the
    // end of the file, which a smaller window leaves out first.
    *c->sql << "PRAGMA mmap_size=2147418112";
    // A month's lines, tens of megabytes, are written in one transaction: in
    // SQLite's default 2 MB cache its pages spilled to the log before the commit
    // and, dirtied again, were written twice. The pages are kept only while a
    // session holds the connection (see rendre).
    *c->sql << ("PRAGMA cache_size=-" + std::to_string(CACHE_SQLITE_KO));
  } else {
    c->sql = std::make_unique<soci::session>(soci::postgresql, connexion_soci_);
  }
  return c;
}

std::unique_ptr<Base::Connexion> Base::emprunter(bool au_dela_du_pool) {
  std::unique_lock lock(pool_->verrou);
  while (true) {
    if (!pool_->libres.empty()) {
      auto c = std::move(pool_->libres.back());
      pool_->libres.pop_back();
      return c;
    }
    if (pool_->ouvertes < pool_->max || au_dela_du_pool) {
      ++pool_->ouvertes;
      lock.unlock();
      try {
        return ouvrir();
      } catch (...) {
        std::lock_guard l2(pool_->verrou);
        --pool_->ouvertes;
        throw;
      }
    }
    pool_->libere.wait(lock);
  }
}

void Base::rendre(std::unique_ptr<Connexion> c) {
  if (!c) return;
  if (c->transaction) {
    try {
      *c->sql << "ROLLBACK";
    } catch (...) {
      c.reset();  // a broken connection is dropped
    }
    if (c) c->transaction = false;
  }
  // An idle connection keeps no more than the default cache: sixteen of them
  // each holding a large write's pages would hold a gigabyte.
  if (c && dialecte_ == Dialecte::sqlite && octets_en_cache_sqlite(*c->sql) > CACHE_SQLITE_AU_REPOS)
    sqlite_api::sqlite3_db_release_memory(sqlite_de(*c->sql));
  std::unique_ptr<Connexion> a_fermer;  // closed once the pool is unlocked
  std::lock_guard lock(pool_->verrou);
  if (c && pool_->ouvertes <= pool_->max) {
    pool_->libres.push_back(std::move(c));
  } else {
    // Broken, or one too many since a connection went beyond the pool's size.
    a_fermer = std::move(c);
    --pool_->ouvertes;
  }
  pool_->libere.notify_one();
}

// ------------------------------------------------------------------ session
struct Session::Impl {
  std::unique_ptr<Base::Connexion> c;
  bool au_dela_du_pool = false;
  static std::vector<std::vector<std::vector<Cellule>>> ensemble(Session& s,
                                                                 const std::vector<Lecture>& lectures);
};

void Base::autonome(const std::function<void(Session&)>& f) {
  Session s(*this);
  s.impl_->au_dela_du_pool = true;
  f(s);
  s.commit();
}

Session::Session(Base& base) : base_(base), impl_(std::make_unique<Impl>()) {}

Session::~Session() {
  if (impl_->c) base_.rendre(std::move(impl_->c));
}

Dialecte Session::dialecte() const {
  return base_.dialecte();
}

bool Session::transaction_ouverte() const {
  return impl_->c && impl_->c->transaction;
}

namespace {
soci::session& connexion(Session::Impl& impl, Base& base) {
  if (!impl.c) impl.c = base.emprunter(impl.au_dela_du_pool);
  return *impl.c->sql;
}
}  // namespace

std::uint64_t Session::numero_connexion() {
  connexion(*impl_, base_);
  return impl_->c->numero;
}

void Session::debuter_ecriture() {
  soci::session& sql = connexion(*impl_, base_);
  if (impl_->c->transaction) return;
  ++requetes_;
  if (dialecte() == Dialecte::postgresql) {
    sql << "BEGIN";
  } else {
    // SQLite: take the write lock now, waiting for other writers in turn. A long
    // write (a period's close) may outlast one busy time-out: the wait goes on,
    // up to ATTENTE_ECRITURE, rather than failing the request.
    const auto limite = std::chrono::steady_clock::now() + ATTENTE_ECRITURE;
    for (;;) {
      try {
        sql << "BEGIN IMMEDIATE";
        break;
      } catch (const soci::sqlite3_soci_error& e) {
        const int code = e.result() & 0xFF;
        if ((code != 5 && code != 6) || std::chrono::steady_clock::now() >= limite)
          relancer(e, "BEGIN IMMEDIATE");
      }
    }
  }
  impl_->c->transaction = true;
}

namespace {
std::atomic<std::uint64_t> generation_ecritures{0};
}  // namespace

std::uint64_t generation_des_ecritures() {
  return generation_ecritures.load(std::memory_order_acquire);
}

void Session::commit() {
  if (!transaction_ouverte()) return;
  if (observateur_) observateur_->avant("COMMIT");
  try {
    *impl_->c->sql << "COMMIT";
  } catch (const std::exception& e) {
    impl_->c->transaction = false;
    try {
      *impl_->c->sql << "ROLLBACK";
    } catch (...) {
    }
    relancer(e, "COMMIT");
  }
  impl_->c->transaction = false;
  generation_ecritures.fetch_add(1, std::memory_order_release);
  ++requetes_;
  ++commits_;
  if (observateur_) observateur_->apres("COMMIT");
}

void Session::verrou_transaction(std::string_view nom) {
  debuter_ecriture();
  if (dialecte() == Dialecte::postgresql)
    lignes("SELECT 1 FROM (SELECT pg_advisory_xact_lock(hashtext(?))) AS v", {std::string(nom)});
}

void Session::rollback() {
  if (!transaction_ouverte()) return;
  impl_->c->transaction = false;
  try {
    *impl_->c->sql << "ROLLBACK";
  } catch (...) {
  }
}

namespace {

// The key of a statement kept on its connection: its text, then its parameters'
// kinds (a NULL binds as text), after a mark telling how its rows are read.
std::string cle_preparee(std::string_view marque, std::string_view sql, const std::vector<Cellule>& params) {
  std::string cle;
  cle.reserve(marque.size() + sql.size() + params.size() + 1);
  cle.append(marque).append(sql).push_back('\x1f');
  for (auto& p : params) cle.push_back(static_cast<char>('0' + type_param(p)));
  return cle;
}

// A statement kept prepared would otherwise keep its last result, every row of
// it, until it runs again (PostgreSQL): a wide read of thousands of rows held
// per statement and per connection.
// (The library exports no type information for its PostgreSQL backend: the
// sanitizers' check of the cast below would not link.)
__attribute__((no_sanitize("vptr"))) void liberer_resultat(soci::statement& st, Dialecte d) {
  if (d == Dialecte::postgresql)
    static_cast<soci::postgresql_statement_backend*>(st.get_backend())->result_.reset();
}

// A statement observed from its start to its end, however it ends.
class Observation {
 public:
  Observation(Observateur* o, std::string_view sql) : o_(o), sql_(sql) {
    if (o_) o_->avant(sql_);
  }
  ~Observation() {
    if (o_) o_->apres(sql_);
  }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

 private:
  Observateur* o_;
  std::string_view sql_;
};

// Runs a prepared statement (cached per connection under its text and the
// types of its parameters) and hands every fetched row to `ligne`.
long long executer(Session& session, Base& base, Session::Impl& impl, const std::string& sql,
                   const std::vector<Cellule>& params, const std::vector<Cellule::Type>& types_sortie,
                   const std::function<void(const std::vector<Cellule>&)>* ligne, Observateur* obs) {
  soci::session& cnx = connexion(impl, base);
  const std::string cle = cle_preparee("", sql, params);
  auto& cache = impl.c->cache;
  auto it = cache.find(cle);
  if (it == cache.end()) {
    if (cache.size() > 400) cache.clear();
    auto p = std::make_unique<Prepare>(cnx);
    p->uses.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) p->uses[i].type = type_param(params[i]);
    p->intos.resize(types_sortie.size());
    for (std::size_t i = 0; i < types_sortie.size(); ++i) p->intos[i].type = types_sortie[i];
    try {
      p->st.alloc();
      p->st.prepare(placeholders(sql));
      for (auto& u : p->uses) lier_use(p->st, u);
      for (auto& o : p->intos) lier_into(p->st, o);
      p->st.define_and_bind();
    } catch (const std::exception& e) {
      relancer(e, sql);
    }
    it = cache.emplace(cle, std::move(p)).first;
  }
  Prepare& p = *it->second;
  for (std::size_t i = 0; i < params.size(); ++i) p.uses[i].depuis(params[i]);
  Observation observe(obs, sql);
  long long modifiees = 0;
  try {
    bool donnees = p.st.execute(true);
    std::vector<Cellule> cellules(p.intos.size());
    while (donnees && !p.intos.empty()) {
      if (ligne) {
        for (std::size_t i = 0; i < p.intos.size(); ++i) {
          Porteur& o = p.intos[i];
          Cellule& c = cellules[i];
          if (o.ind == soci::i_null) {
            c.type = Cellule::nul;
            continue;
          }
          c.type = o.type;
          if (o.type == Cellule::entier)
            c.i = o.i;
          else if (o.type == Cellule::reel)
            c.d = o.d;
          else
            c.s.swap(o.s);  // the next fetch refills it
        }
        (*ligne)(cellules);
      }
      donnees = p.st.fetch();
    }
    modifiees = p.intos.empty() ? p.st.get_affected_rows() : 0;
    liberer_resultat(p.st, base.dialecte());
  } catch (const std::exception& e) {
    cache.erase(it);  // the statement may be left in an unknown state
    relancer(e, sql);
  }
  (void)session;
  return modifiees;
}

std::string q(std::string_view nom) {
  return "\"" + std::string(nom) + "\"";
}

bool est_ecriture(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string debut;
  for (; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i)
    debut.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i]))));
  return debut != "SELECT" && debut != "WITH" && debut != "PRAGMA" && debut != "SHOW";
}

}  // namespace

namespace {
// The statements of a table are built once per thread and dialect.
const std::string& sql_de_table(const Table& t, char op, bool pg,
                                const std::function<std::string()>& construire) {
  thread_local std::unordered_map<std::string, std::string> cache;
  std::string cle = t.nom;
  cle.push_back('|');
  cle.push_back(op);
  cle.push_back(pg ? 'p' : 's');
  auto it = cache.find(cle);
  if (it == cache.end()) it = cache.emplace(cle, construire()).first;
  return it->second;
}
}  // namespace

std::string Session::liste_select(const Table& t) const {
  std::string r;
  bool pg = dialecte() == Dialecte::postgresql;
  for (auto& c : t.colonnes) {
    if (!r.empty()) r += ", ";
    Genre g = c.decl.genre;
    if (pg && g == Genre::booleen)
      r += "CAST(" + q(c.nom) + " AS INTEGER)";
    else if (pg && (g == Genre::date || g == Genre::horodatage || g == Genre::json || g == Genre::montant))
      r += "CAST(" + q(c.nom) + " AS TEXT)";
    else
      r += q(c.nom);
  }
  return r;
}

namespace detail {
namespace {
// Rows whose amounts are decrypted (and documents parsed) together on one
// thread, and blocks at most in hand at once: a bound on the threads and on the
// cells kept waiting.
constexpr std::size_t LIGNES_PAR_BLOC_LU = 512;
std::size_t blocs_en_cours_max() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}
}  // namespace

struct LectureEnregistrements::Impl {
  const Table& t;
  // Amounts to decrypt and JSON documents to parse: read off the fetching thread.
  std::vector<std::size_t> differees, autres;
  struct Attente {
    void* objet;
    std::vector<Cellule> cellules;  // those of `differees`, in their order
  };
  std::vector<Attente> bloc;
  std::deque<std::future<void>> en_cours;

  explicit Impl(const Table& table) : t(table) {
    for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
      const Genre g = t.colonnes[i].decl.genre;
      (g == Genre::chiffre || g == Genre::json ? differees : autres).push_back(i);
    }
  }
  void convertir(const std::vector<Attente>& b) const {
    for (const auto& a : b)
      for (std::size_t j = 0; j < differees.size(); ++j) {
        const Colonne& c = t.colonnes[differees[j]];
        c.lire(a.objet, a.cellules[j], c.decl);
      }
  }
};

LectureEnregistrements::LectureEnregistrements(const Table& t) : impl_(std::make_unique<Impl>(t)) {}

LectureEnregistrements::~LectureEnregistrements() {
  for (auto& f : impl_->en_cours)
    if (f.valid()) f.wait();
}

void LectureEnregistrements::ligne(void* objet, const std::vector<Cellule>& cellules) {
  Impl& m = *impl_;
  for (std::size_t i : m.autres) m.t.colonnes[i].lire(objet, cellules[i], m.t.colonnes[i].decl);
  if (m.differees.empty()) return;
  auto& a = m.bloc.emplace_back(Impl::Attente{objet, {}});
  a.cellules.reserve(m.differees.size());
  for (std::size_t i : m.differees) a.cellules.push_back(cellules[i]);
  if (m.bloc.size() < LIGNES_PAR_BLOC_LU) return;
  if (m.en_cours.size() >= blocs_en_cours_max()) {
    m.en_cours.front().get();
    m.en_cours.pop_front();
  }
  m.en_cours.push_back(std::async(std::launch::async, [&m, b = std::move(m.bloc)] { m.convertir(b); }));
  m.bloc.clear();
}

void LectureEnregistrements::finir() {
  Impl& m = *impl_;
  m.convertir(m.bloc);
  m.bloc.clear();
  while (!m.en_cours.empty()) {
    m.en_cours.front().get();
    m.en_cours.pop_front();
  }
}
}  // namespace detail

void Session::selectionner(const Table& t, const std::string& suite, const std::vector<Param>& params,
                           const std::function<void(const std::vector<Cellule>&)>& ligne) {
  std::vector<Cellule::Type> types;
  types.reserve(t.colonnes.size());
  for (auto& c : t.colonnes) types.push_back(stockage(c.decl.genre));
  ++requetes_;
  const std::string& debut = sql_de_table(t, 's', dialecte() == Dialecte::postgresql,
                                          [&] { return "SELECT " + liste_select(t) + " FROM " + q(t.nom); });
  executer(*this, base_, *impl_, debut + suite, params, types, &ligne, observateur_);
}

long long Session::compter(const Table& t, const std::string& suite, const std::vector<Param>& params) {
  long long n = 0;
  std::function<void(const std::vector<Cellule>&)> f = [&](const std::vector<Cellule>& c) {
    n = c[0].en_entier();
  };
  ++requetes_;
  executer(*this, base_, *impl_, "SELECT COUNT(*) FROM " + q(t.nom) + suite, params, {Cellule::entier}, &f,
           observateur_);
  return n;
}

void Session::inserer(const Table& t, void* objet) {
  debuter_ecriture();
  bool automatique = t.pk_automatique();
  Cellule pk;
  t.colonne_pk().ecrire(objet, pk);
  bool pk_donnee = !(automatique && (pk.est_nul() || pk.en_entier() == 0));
  std::vector<Cellule> params;
  params.reserve(t.colonnes.size());
  for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
    if (i == t.pk && !pk_donnee) continue;
    params.emplace_back();
    t.colonnes[i].ecrire(objet, params.back());
  }
  const std::string& sql = sql_de_table(t, pk_donnee ? 'I' : 'i', dialecte() == Dialecte::postgresql, [&] {
    std::string cols, vals;
    for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
      if (i == t.pk && !pk_donnee) continue;
      cols += (cols.empty() ? "" : ", ") + q(t.colonnes[i].nom);
      vals += vals.empty() ? "?" : ", ?";
    }
    std::string r = "INSERT INTO " + q(t.nom) + " (" + cols + ") VALUES (" + vals + ")";
    if (!pk_donnee) r += " RETURNING " + q(t.colonne_pk().nom);
    return r;
  });
  ++requetes_;
  if (!pk_donnee) {
    long long id = 0;
    std::function<void(const std::vector<Cellule>&)> f = [&](const std::vector<Cellule>& c) {
      id = c[0].en_entier();
    };
    executer(*this, base_, *impl_, sql, params, {Cellule::entier}, &f, observateur_);
    t.colonne_pk().lire(objet, Cellule(id), t.colonne_pk().decl);
  } else {
    executer(*this, base_, *impl_, sql, params, {}, nullptr, observateur_);
    if (automatique && dialecte() == Dialecte::postgresql) {
      // An explicit id leaves the sequence behind; bring it level.
      execute("SELECT setval(pg_get_serial_sequence('" + t.nom + "', '" + t.colonne_pk().nom +
              "'), (SELECT MAX(" + q(t.colonne_pk().nom) + ") FROM " + q(t.nom) + "))");
    }
  }
}

void Session::mettre_a_jour(const Table& t, const void* objet) {
  debuter_ecriture();
  std::vector<Cellule> params;
  params.reserve(t.colonnes.size());
  for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
    if (i == t.pk) continue;
    params.emplace_back();
    t.colonnes[i].ecrire(objet, params.back());
  }
  params.emplace_back();
  t.colonne_pk().ecrire(objet, params.back());
  const std::string& sql = sql_de_table(t, 'u', dialecte() == Dialecte::postgresql, [&] {
    std::string sets;
    for (std::size_t i = 0; i < t.colonnes.size(); ++i)
      if (i != t.pk) sets += (sets.empty() ? "" : ", ") + q(t.colonnes[i].nom) + " = ?";
    return "UPDATE " + q(t.nom) + " SET " + sets + " WHERE " + q(t.colonne_pk().nom) + " = ?";
  });
  ++requetes_;
  executer(*this, base_, *impl_, sql, params, {}, nullptr, observateur_);
}

namespace {
void texte_json(std::string& out, std::string_view v) {
  out += '"';
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The PostgreSQL type a JSON value is cast to; empty for text, kept as text.
std::string type_json_pg(Genre g) {
  switch (g) {
    case Genre::entier:
      return "BIGINT";
    case Genre::flottant:
      return "DOUBLE PRECISION";
    case Genre::booleen:
      return "BOOLEAN";
    case Genre::date:
      return "DATE";
    case Genre::horodatage:
      return "TIMESTAMP WITHOUT TIME ZONE";
    case Genre::json:
      return "JSON";
    case Genre::montant:
      return "NUMERIC";
    default:
      return "";
  }
}
}  // namespace

LignesJson::LignesJson(Dialecte d, std::vector<Genre> genres) : d_(d), genres_(std::move(genres)) {
  if (d_ == Dialecte::postgresql) colonnes_.assign(genres_.size(), "{");
}

namespace {
// An element of a PostgreSQL array literal: quoted, its quotes and backslashes escaped.
void element_tableau_pg(std::string& out, std::string_view v) {
  out += '"';
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}
}  // namespace

void LignesJson::ajouter(const std::vector<Cellule>& ligne) {
  if (ligne.size() != genres_.size()) throw std::logic_error("LignesJson : nombre de valeurs");
  const bool pg = d_ == Dialecte::postgresql;
  if (!pg) json_ += lignes_ ? ",[" : "[";
  for (std::size_t i = 0; i < ligne.size(); ++i) {
    std::string& out = pg ? colonnes_[i] : json_;
    if (pg ? lignes_ > 0 : i > 0) out += ',';
    const Cellule& c = ligne[i];
    char buf[40];
    switch (c.type) {
      case Cellule::nul:
        out += pg ? "NULL" : "null";
        break;
      case Cellule::entier:
        out.append(buf, std::to_chars(buf, buf + sizeof buf, c.i).ptr);
        break;
      case Cellule::reel:
        // Shortest form that reads back as the same double. JSON has no
        // infinity: SQLite reads an overflowing number as one, PostgreSQL the word.
        if (std::isnan(c.d))
          out += pg ? "NULL" : "null";
        else if (std::isinf(c.d))
          out += pg ? (c.d > 0 ? "Infinity" : "-Infinity") : (c.d > 0 ? "9e999" : "-9e999");
        else
          out.append(buf, std::to_chars(buf, buf + sizeof buf, c.d).ptr);
        break;
      case Cellule::texte:
        if (pg)
          element_tableau_pg(out, c.s);
        else
          texte_json(out, c.s);
        break;
    }
  }
  if (!pg) json_ += ']';
  ++lignes_;
}

std::vector<Param> LignesJson::parametres() const {
  if (d_ != Dialecte::postgresql) return {Cellule(json_ + "]")};
  std::vector<Param> r;
  r.reserve(colonnes_.size());
  for (const auto& c : colonnes_) r.emplace_back(c + "}");
  return r;
}

std::string LignesJson::table() const {
  std::string cols;
  if (d_ == Dialecte::postgresql) {
    std::string tableaux, noms;
    for (std::size_t i = 0; i < genres_.size(); ++i) {
      std::string type = type_json_pg(genres_[i]);
      tableaux += (i ? ", CAST(? AS " : "CAST(? AS ") + (type.empty() ? std::string("TEXT") : type) + "[])";
      noms += "c" + std::to_string(i) + ", ";
    }
    return "(SELECT * FROM unnest(" + tableaux + ") WITH ORDINALITY AS x(" + noms + "n)) AS v";
  }
  for (std::size_t i = 0; i < genres_.size(); ++i) {
    const std::string k = std::to_string(i);
    cols += ", json_extract(value, '$[" + k + "]') AS c" + k;
  }
  return "(SELECT key AS n" + cols + " FROM json_each(?)) AS v";
}

std::string clause_parmi(Dialecte d, std::string_view colonne, std::string liste,
                         std::vector<Param>& params) {
  // A set to join against, not "= ANY(array)": outside an index condition the
  // array is searched from its start for every row, and thousands of ids in a
  // plan's constant make the planning itself slow.
  if (d == Dialecte::postgresql) {
    params.emplace_back("{" + liste + "}");
    return std::string(colonne) + " IN (SELECT unnest(CAST(? AS BIGINT[])))";
  }
  params.emplace_back("[" + liste + "]");
  return std::string(colonne) + " IN (SELECT value FROM json_each(?))";
}

namespace {
// Rows of records per thread when encrypted columns are written: below a few
// hundred rows a thread costs more than it saves.
constexpr std::size_t LIGNES_PAR_FIL = 64;
constexpr std::size_t LIGNES_EN_PARALLELE = 512;

bool colonnes_chiffrees(const Table& t, const std::vector<std::size_t>& colonnes) {
  return std::any_of(colonnes.begin(), colonnes.end(),
                     [&](std::size_t i) { return t.colonnes[i].decl.genre == Genre::chiffre; });
}

// The values of the columns `colonnes` of `n` records, row after row; the
// amounts are encrypted on several threads when there are many rows.
void cellules_des_objets(const Table& t, const std::vector<std::size_t>& colonnes, const void* const* objets,
                         std::size_t n, std::vector<Cellule>& cellules) {
  const std::size_t m = colonnes.size();
  cellules.assign(n * m, Cellule());
  auto rangs = [&](std::size_t debut, std::size_t fin) {
    for (std::size_t k = debut; k < fin; ++k)
      for (std::size_t j = 0; j < m; ++j) t.colonnes[colonnes[j]].ecrire(objets[k], cellules[k * m + j]);
  };
  if (n < LIGNES_EN_PARALLELE || !colonnes_chiffrees(t, colonnes)) {
    rangs(0, n);
    return;
  }
  en_parallele((n + LIGNES_PAR_FIL - 1) / LIGNES_PAR_FIL, 1,
               [&](std::size_t b) { rangs(b * LIGNES_PAR_FIL, std::min(n, (b + 1) * LIGNES_PAR_FIL)); });
}
}  // namespace

namespace {
// Parameters per multi-row statement (PostgreSQL; SQLite runs one prepared
// statement per row): each statement is a round trip, and the values are sent
// once whatever their number.
constexpr std::size_t PARAMETRES_PAR_LOT = 16000;
// Rows whose values are made ready (encrypted) together before their statements.
constexpr std::size_t LIGNES_PAR_TRANCHE = 2048;
// Bytes of COPY data handed to the connection at a time.
constexpr std::size_t OCTETS_PAR_ENVOI = 1 << 20;

std::size_t lignes_par_lot(std::size_t colonnes) {
  return std::max<std::size_t>(1, PARAMETRES_PAR_LOT / std::max<std::size_t>(1, colonnes));
}

// Hands `envoyer` the values of `n` records tranche after tranche (its first
// row, its end, the cells). With encrypted columns the next tranche is made
// ready on other threads while the database takes the current one.
void par_tranches(const Table& t, const std::vector<std::size_t>& colonnes, const void* const* objets,
                  std::size_t n, std::size_t par_tranche,
                  const std::function<void(std::size_t, std::size_t, std::vector<Cellule>&)>& envoyer) {
  auto fin_de = [&](std::size_t debut) { return std::min(n, debut + par_tranche); };
  std::vector<Cellule> cellules, suivantes;
  cellules_des_objets(t, colonnes, objets, fin_de(0), cellules);
  const bool devancer = n > par_tranche && colonnes_chiffrees(t, colonnes);
  for (std::size_t tranche = 0; tranche < n; tranche += par_tranche) {
    const std::size_t suivante = tranche + par_tranche;
    std::future<void> prete;  // waited for before the cells it fills, even on an error
    if (suivante < n) {
      auto preparer = [&, suivante] {
        cellules_des_objets(t, colonnes, objets + suivante, fin_de(suivante) - suivante, suivantes);
      };
      if (devancer)
        prete = std::async(std::launch::async, preparer);
      else
        prete = std::async(std::launch::deferred, preparer);
    }
    envoyer(tranche, fin_de(tranche), cellules);
    if (prete.valid()) {
      prete.get();
      std::swap(cellules, suivantes);
    }
  }
}

// One statement run row after row on SQLite, inside a savepoint: the rows all
// go in, or none does, as with a single statement. In process, a row costs a
// bind and a step; a multi-row statement sent its rows through a join, a
// RETURNING table or values read out of JSON, at several times the cost.
class SqliteParLigne {
 public:
  SqliteParLigne(soci::session& cnx, const std::string& sql) : db_(sqlite_de(cnx)) {
    using namespace sqlite_api;
    if (int rc = sqlite3_exec(db_, "SAVEPOINT lot", nullptr, nullptr, nullptr); rc != SQLITE_OK)
      echec(db_, rc, "savepoint");
    if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
        rc != SQLITE_OK) {
      abandonner();
      echec(db_, rc, "prepare");
    }
  }
  ~SqliteParLigne() {
    if (st_) abandonner();
  }
  SqliteParLigne(const SqliteParLigne&) = delete;
  SqliteParLigne& operator=(const SqliteParLigne&) = delete;

  // Runs the statement with `m` cells as its parameters, in order.
  void executer(const Cellule* cellules, std::size_t m) {
    using namespace sqlite_api;
    for (std::size_t j = 0; j < m; ++j) lier_sqlite(db_, st_, static_cast<int>(j + 1), cellules[j]);
    const int rc = sqlite3_step(st_);
    sqlite3_reset(st_);
    if (rc != SQLITE_DONE) echec(db_, rc, "step");
  }
  // The key of the row the last run inserted.
  long long dernier_id() const { return sqlite_api::sqlite3_last_insert_rowid(db_); }
  void valider() {
    sqlite_api::sqlite3_finalize(st_);
    st_ = nullptr;
    if (int rc = sqlite_api::sqlite3_exec(db_, "RELEASE lot", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      const int code = rc;
      sqlite_api::sqlite3_exec(db_, "ROLLBACK TO lot; RELEASE lot", nullptr, nullptr, nullptr);
      echec(db_, code, "release");
    }
  }

 private:
  sqlite_api::sqlite3* db_;
  sqlite_api::sqlite3_stmt* st_ = nullptr;
  void abandonner() {
    sqlite_api::sqlite3_finalize(st_);
    st_ = nullptr;
    // Fails only where SQLite already rolled the whole transaction back.
    sqlite_api::sqlite3_exec(db_, "ROLLBACK TO lot; RELEASE lot", nullptr, nullptr, nullptr);
  }
};

// Runs `remplir` on the row-by-row statement `sql`, observed as one statement.
// A value that could not be made ready goes up as it was raised.
void par_ligne_sqlite(soci::session& cnx, Observateur* obs, const std::string& sql,
                      const std::function<void(SqliteParLigne&)>& remplir) {
  Observation observe(obs, sql);
  try {
    SqliteParLigne st(cnx, sql);
    remplir(st);
    st.valider();
  } catch (const soci::soci_error& e) {
    relancer(e, sql);
  }
}

// COPY's text form of a value, written exactly as a bound parameter would be.
void texte_copie(std::string& out, const Cellule& c) {
  char buf[40];
  switch (c.type) {
    case Cellule::nul:
      out += "\\N";
      break;
    case Cellule::entier:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, c.i).ptr);
      break;
    case Cellule::reel:
      out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.20g", c.d)));
      break;
    case Cellule::texte: {
      // Up to a NUL byte, where a parameter's text ends.
      const std::string_view v(c.s.c_str());
      for (std::size_t i = 0; i < v.size();) {
        const std::size_t j = std::min(v.size(), v.find_first_of("\\\t\n\r", i));
        out.append(v, i, j - i);
        if (j == v.size()) break;
        out += '\\';
        out += v[j] == '\t' ? 't' : v[j] == '\n' ? 'n' : v[j] == '\r' ? 'r' : '\\';
        i = j + 1;
      }
      break;
    }
  }
}

// Sends the rows of `objets` with the keys `ids` by one COPY. The server takes
// each part while the next rows are made ready, and no statement binds
// thousands of parameters.
__attribute__((no_sanitize("vptr"))) void copier_lignes(Session::Impl& impl, Base& base, Observateur* obs,
                                                        const Table& t,
                                                        const std::vector<std::size_t>& colonnes,
                                                        const std::string& cols, const void* const* objets,
                                                        const std::vector<long long>& ids) {
  PGconn* cnx = static_cast<soci::postgresql_session_backend*>(connexion(impl, base).get_backend())->conn_;
  const std::string sql = "COPY " + q(t.nom) + " (" + q(t.colonne_pk().nom) + ", " + cols + ") FROM STDIN";
  Observation observe(obs, sql);
  // The server's answer to the statement or to its rows.
  auto conclure = [&](PGresult* r, ExecStatusType attendu) {
    const bool ok = PQresultStatus(r) == attendu;
    const std::string message = ok ? std::string() : r ? PQresultErrorMessage(r) : PQerrorMessage(cnx);
    const char* etat = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = etat && std::strlen(etat) == 5 ? etat : "XX000";
    PQclear(r);
    if (!ok) relancer(soci::postgresql_soci_error(message, sqlstate.c_str()), sql);
  };
  conclure(PQexec(cnx, sql.c_str()), PGRES_COPY_IN);
  std::string tampon;
  auto envoyer = [&] {
    if (PQputCopyData(cnx, tampon.data(), static_cast<int>(tampon.size())) != 1)
      relancer(std::runtime_error(PQerrorMessage(cnx)), sql);
    tampon.clear();
  };
  try {
    par_tranches(t, colonnes, objets, ids.size(), LIGNES_PAR_TRANCHE,
                 [&](std::size_t debut, std::size_t fin, std::vector<Cellule>& cellules) {
                   const std::size_t m = colonnes.size();
                   for (std::size_t k = debut; k < fin; ++k) {
                     texte_copie(tampon, Cellule(ids[k]));
                     for (std::size_t j = 0; j < m; ++j) {
                       tampon += '\t';
                       texte_copie(tampon, cellules[(k - debut) * m + j]);
                     }
                     tampon += '\n';
                     if (tampon.size() >= OCTETS_PAR_ENVOI) envoyer();
                   }
                 });
    if (!tampon.empty()) envoyer();
  } catch (...) {
    // Rows left unsent: the COPY fails and with it the transaction, as a failed INSERT leaves it.
    PQputCopyEnd(cnx, "envoi interrompu");
    while (PGresult* r = PQgetResult(cnx)) PQclear(r);
    throw;
  }
  if (PQputCopyEnd(cnx, nullptr) != 1) conclure(nullptr, PGRES_COMMAND_OK);
  conclure(PQgetResult(cnx), PGRES_COMMAND_OK);
}
}  // namespace

void Session::inserer_lot(const Table& t, const std::vector<void*>& objets, Envoi envoi) {
  const bool automatique = t.pk_automatique();
  std::vector<void*> lot;
  for (void* o : objets) {
    Cellule pk;
    t.colonne_pk().ecrire(o, pk);
    if (automatique && (pk.est_nul() || pk.en_entier() == 0))
      lot.push_back(o);
    else
      inserer(t, o);  // an explicit id keeps the single-row path (and its sequence repair)
  }
  if (lot.empty()) return;
  debuter_ecriture();
  std::string cols, ligne;
  std::vector<std::size_t> colonnes;
  for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
    if (i == t.pk) continue;
    cols += (cols.empty() ? "" : ", ") + q(t.colonnes[i].nom);
    ligne += ligne.empty() ? "?" : ", ?";
    colonnes.push_back(i);
  }
  const std::size_t n_cols = colonnes.size();
  // Keys are drawn row after row: in increasing order they follow the rows.
  auto ranger_ids = [&](std::vector<long long>& ids, std::size_t n) {
    if (ids.size() != n) throw std::runtime_error("INSERT en lot : identifiants manquants pour " + t.nom);
    std::sort(ids.begin(), ids.end());
  };
  auto donner_ids = [&](std::vector<long long>& ids, std::size_t debut, std::size_t fin) {
    ranger_ids(ids, fin - debut);
    for (std::size_t k = debut; k < fin; ++k)
      t.colonne_pk().lire(lot[k], Cellule(ids[k - debut]), t.colonne_pk().decl);
  };
  std::vector<long long> ids;
  if (dialecte() == Dialecte::sqlite) {
    // One statement, prepared once, whichever way of sending was asked for.
    const std::string sql = "INSERT INTO " + q(t.nom) + " (" + cols + ") VALUES (" + ligne + ")";
    ++requetes_;
    ids.reserve(lot.size());
    par_ligne_sqlite(connexion(*impl_, base_), observateur_, sql, [&](SqliteParLigne& st) {
      par_tranches(t, colonnes, lot.data(), lot.size(), LIGNES_PAR_TRANCHE,
                   [&](std::size_t debut, std::size_t fin, std::vector<Cellule>& cellules) {
                     for (std::size_t k = debut; k < fin; ++k) {
                       st.executer(cellules.data() + (k - debut) * n_cols, n_cols);
                       ids.push_back(st.dernier_id());
                     }
                   });
    });
    // The records get their keys once every row is in.
    for (std::size_t k = 0; k < lot.size(); ++k)
      t.colonne_pk().lire(lot[k], Cellule(ids[k]), t.colonne_pk().decl);
    return;
  }
  std::function<void(const std::vector<Cellule>&)> f = [&](const std::vector<Cellule>& c) {
    ids.push_back(c[0].en_entier());
  };
  if (envoi == Envoi::une_requete) {
    std::vector<Genre> genres;
    std::string valeurs;
    for (std::size_t i = 0; i < t.colonnes.size(); ++i) {
      if (i == t.pk) continue;
      valeurs += (genres.empty() ? "v.c" : ", v.c") + std::to_string(genres.size());
      genres.push_back(t.colonnes[i].decl.genre);
    }
    LignesJson v(dialecte(), genres);
    std::vector<Cellule> cellules, ligne_json(n_cols);
    cellules_des_objets(t, colonnes, lot.data(), lot.size(), cellules);
    for (std::size_t k = 0; k < lot.size(); ++k) {
      std::move(cellules.begin() + k * n_cols, cellules.begin() + (k + 1) * n_cols, ligne_json.begin());
      v.ajouter(ligne_json);
    }
    ++requetes_;
    executer(*this, base_, *impl_,
             "INSERT INTO " + q(t.nom) + " (" + cols + ") SELECT " + valeurs + " FROM " + v.table() +
                 " ORDER BY v.n RETURNING " + q(t.colonne_pk().nom),
             v.parametres(), {Cellule::entier}, &f, observateur_);
    donner_ids(ids, 0, lot.size());
    return;
  }
  const std::size_t par_lot = lignes_par_lot(n_cols);
  if (lot.size() > par_lot) {
    // More rows than one statement takes: their keys drawn first, in one
    // statement, then the rows copied with them.
    ++requetes_;
    executer(*this, base_, *impl_, "SELECT nextval(pg_get_serial_sequence(?, ?)) FROM generate_series(1, ?)",
             {Cellule(q(t.nom)), Cellule(t.colonne_pk().nom), Cellule(static_cast<long long>(lot.size()))},
             {Cellule::entier}, &f, observateur_);
    ranger_ids(ids, lot.size());
    ++requetes_;
    copier_lignes(*impl_, base_, observateur_, t, colonnes, cols, lot.data(), ids);
    donner_ids(ids, 0, lot.size());
    return;
  }
  const std::size_t par_tranche = par_lot * std::max<std::size_t>(1, LIGNES_PAR_TRANCHE / par_lot);
  par_tranches(t, colonnes, lot.data(), lot.size(), par_tranche,
               [&](std::size_t tranche, std::size_t bout, std::vector<Cellule>& cellules) {
                 for (std::size_t debut = tranche; debut < bout; debut += par_lot) {
                   std::size_t fin = std::min(bout, debut + par_lot);
                   std::string sql = "INSERT INTO " + q(t.nom) + " (" + cols + ") VALUES ";
                   for (std::size_t k = debut; k < fin; ++k) sql += (k == debut ? "(" : ", (") + ligne + ")";
                   std::vector<Cellule> params(
                       std::make_move_iterator(cellules.begin() + (debut - tranche) * n_cols),
                       std::make_move_iterator(cellules.begin() + (fin - tranche) * n_cols));
                   sql += " RETURNING " + q(t.colonne_pk().nom);
                   ids.clear();
                   ++requetes_;
                   executer(*this, base_, *impl_, sql, params, {Cellule::entier}, &f, observateur_);
                   donner_ids(ids, debut, fin);
                 }
               });
}

void Session::mettre_a_jour_lot(const Table& t, const std::vector<const void*>& objets, Envoi envoi) {
  if (objets.empty()) return;
  debuter_ecriture();
  // The key first, then every other column. PostgreSQL reads untyped parameters
  // of a VALUES list as text: each value is cast to its column's type.
  std::vector<std::size_t> ordre{t.pk};
  for (std::size_t i = 0; i < t.colonnes.size(); ++i)
    if (i != t.pk) ordre.push_back(i);
  if (dialecte() == Dialecte::sqlite) {
    // One statement, prepared once, run for each record: the key first (?1), then its columns.
    std::string sets;
    for (std::size_t k = 1; k < ordre.size(); ++k)
      sets += (k > 1 ? ", " : "") + q(t.colonnes[ordre[k]].nom) + " = ?" + std::to_string(k + 1);
    const std::string sql =
        "UPDATE " + q(t.nom) + " SET " + sets + " WHERE " + q(t.colonne_pk().nom) + " = ?1";
    const std::size_t m = ordre.size();
    ++requetes_;
    par_ligne_sqlite(connexion(*impl_, base_), observateur_, sql, [&](SqliteParLigne& st) {
      par_tranches(t, ordre, objets.data(), objets.size(), LIGNES_PAR_TRANCHE,
                   [&](std::size_t debut, std::size_t fin, std::vector<Cellule>& cellules) {
                     for (std::size_t k = debut; k < fin; ++k) st.executer(cellules.data() + (k - debut) * m, m);
                   });
    });
    return;
  }
  if (envoi == Envoi::une_requete) {
    std::vector<Genre> genres;
    std::string sets;
    for (std::size_t k = 0; k < ordre.size(); ++k) {
      genres.push_back(t.colonnes[ordre[k]].decl.genre);
      if (k) sets += (k > 1 ? ", " : "") + q(t.colonnes[ordre[k]].nom) + " = v.c" + std::to_string(k);
    }
    LignesJson v(dialecte(), genres);
    std::vector<Cellule> cellules, ligne(ordre.size());
    cellules_des_objets(t, ordre, objets.data(), objets.size(), cellules);
    for (std::size_t k = 0; k < objets.size(); ++k) {
      std::move(cellules.begin() + k * ordre.size(), cellules.begin() + (k + 1) * ordre.size(),
                ligne.begin());
      v.ajouter(ligne);
    }
    ++requetes_;
    executer(*this, base_, *impl_,
             "UPDATE " + q(t.nom) + " SET " + sets + " FROM " + v.table() + " WHERE " + q(t.nom) + "." +
                 q(t.colonne_pk().nom) + " = v.c0",
             v.parametres(), {}, nullptr, observateur_);
    return;
  }
  std::string ligne, sets, alias;
  for (std::size_t k = 0; k < ordre.size(); ++k) {
    const Colonne& c = t.colonnes[ordre[k]];
    std::string type = type_sql(c.decl, dialecte());
    if (type == "SERIAL") type = "INTEGER";
    // A cast to VARCHAR(n) would cut a longer text; as TEXT the column refuses it.
    if (type.starts_with("VARCHAR")) type = "TEXT";
    ligne += (k ? ", CAST(? AS " : "CAST(? AS ") + type + ")";
    std::string nom_v = "c" + std::to_string(k);
    alias += (k ? ", " : "") + nom_v;
    if (k) sets += (sets.size() ? ", " : "") + q(c.nom) + " = v." + nom_v;
  }
  const std::size_t m = ordre.size();
  const std::size_t par_lot = lignes_par_lot(m);
  const std::size_t par_tranche = par_lot * std::max<std::size_t>(1, LIGNES_PAR_TRANCHE / par_lot);
  par_tranches(
      t, ordre, objets.data(), objets.size(), par_tranche,
      [&](std::size_t tranche, std::size_t bout, std::vector<Cellule>& cellules) {
        for (std::size_t debut = tranche; debut < bout; debut += par_lot) {
          std::size_t fin = std::min(bout, debut + par_lot);
          std::string valeurs;
          for (std::size_t k = debut; k < fin; ++k) valeurs += (k == debut ? "(" : ", (") + ligne + ")";
          std::vector<Cellule> params(std::make_move_iterator(cellules.begin() + (debut - tranche) * m),
                                      std::make_move_iterator(cellules.begin() + (fin - tranche) * m));
          std::string sql = "UPDATE " + q(t.nom) + " SET " + sets + " FROM (VALUES " + valeurs + ") AS v(" +
                            alias + ") WHERE " + q(t.nom) + "." + q(t.colonne_pk().nom) + " = v.c0";
          ++requetes_;
          executer(*this, base_, *impl_, sql, params, {}, nullptr, observateur_);
        }
      });
}

void Session::supprimer(const Table& t, const Cellule& pk) {
  debuter_ecriture();
  for (const auto& r : t.relations) {
    if (!r.supprime_avec_parent) continue;
    const Table* enfant = table_par_nom(r.table_enfant);
    if (!enfant) throw std::logic_error("table inconnue : " + r.table_enfant);
    bool petits_enfants = std::any_of(enfant->relations.begin(), enfant->relations.end(),
                                      [](const Relation& x) { return x.supprime_avec_parent; });
    if (petits_enfants) {
      auto ids = lignes("SELECT " + q(enfant->colonne_pk().nom) + " FROM " + q(enfant->nom) + " WHERE " +
                            q(r.colonne_fk) + " = ?",
                        {pk});
      for (auto& l : ids) supprimer(*enfant, l[0]);
    } else {
      execute("DELETE FROM " + q(enfant->nom) + " WHERE " + q(r.colonne_fk) + " = ?", {pk});
    }
  }
  execute("DELETE FROM " + q(t.nom) + " WHERE " + q(t.colonne_pk().nom) + " = ?", {pk});
}

long long Session::execute(std::string_view sql, const std::vector<Param>& params) {
  if (est_ecriture(sql)) debuter_ecriture();
  ++requetes_;
  return executer(*this, base_, *impl_, std::string(sql), params, {}, nullptr, observateur_);
}

namespace {
// A fetched row as cells (dates and amounts as text).
std::vector<Cellule> cellules_de(const soci::row& r) {
  std::vector<Cellule> l;
  l.reserve(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.get_indicator(i) == soci::i_null) {
      l.emplace_back();
      continue;
    }
    switch (r.get_properties(i).get_data_type()) {
      case soci::dt_integer:
        l.emplace_back(static_cast<long long>(r.get<int>(i)));
        break;
      case soci::dt_long_long:
        l.emplace_back(r.get<long long>(i));
        break;
      case soci::dt_unsigned_long_long:
        l.emplace_back(static_cast<long long>(r.get<unsigned long long>(i)));
        break;
      case soci::dt_double:
        l.emplace_back(r.get<double>(i));
        break;
      case soci::dt_date: {
        std::tm tm = r.get<std::tm>(i);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        l.emplace_back(std::string(buf));
        break;
      }
      default:
        l.emplace_back(r.get<std::string>(i));
        break;
    }
  }
  return l;
}

// SQLite's rows read straight off the statement: on a read of thousands of rows
// the library's generic row costs as much again as SQLite's own work. The cells
// are the ones it gives: each column's kind from its declared type (an
// expression's is text; a type it does not know takes the first row's), dates
// as "YYYY-MM-DD HH:MM:SS", NULL as NULL; but a whole number is read whole, where
// it kept only 32 bits of one.
namespace sqlite_brut {
using namespace sqlite_api;

enum class Sorte { texte, entier, reel, date };

// The kind of a declared type: spaces out, cut at its first other sign, in lower case.
std::optional<Sorte> sorte_declaree(const char* declaree) {
  std::string t;
  for (const char* c = declaree ? declaree : "char"; *c; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c))) continue;
    if (!std::isalnum(static_cast<unsigned char>(*c))) break;
    t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
  }
  static const std::unordered_map<std::string, Sorte> sortes = [] {
    std::unordered_map<std::string, Sorte> m;
    for (const char* n : {"date", "time", "datetime", "timestamp"}) m[n] = Sorte::date;
    for (const char* n : {"decimal", "double", "doubleprecision", "float", "number", "numeric", "real"})
      m[n] = Sorte::reel;
    for (const char* n :
         {"tinyint", "smallint", "int2", "boolean", "int", "integer", "mediumint", "int4", "bigint", "int8"})
      m[n] = Sorte::entier;
    for (const char* n : {"char", "character", "clob", "nativecharacter", "nchar", "nvarchar", "text",
                          "varchar", "varyingcharacter"})
      m[n] = Sorte::texte;
    return m;
  }();
  auto it = sortes.find(t);
  if (it == sortes.end()) return std::nullopt;
  return it->second;
}

// "YYYY-MM-DD[ HH:MM:SS]" rewritten whole, as a date read into a calendar time and written back.
std::string date_ecrite(std::string_view v) {
  int n[6] = {0, 0, 0, 0, 0, 0};
  std::size_t k = 0, i = 0;
  while (k < 6 && i < v.size()) {
    while (i < v.size() && !std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    if (i == v.size()) break;
    int x = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) x = x * 10 + (v[i++] - '0');
    n[k++] = x;
  }
  std::tm tm{};
  tm.tm_year = n[0] - 1900;
  tm.tm_mon = n[1] - 1;
  tm.tm_mday = n[2];
  tm.tm_hour = n[3];
  tm.tm_min = n[4];
  tm.tm_sec = n[5];
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::vector<std::vector<Cellule>> lignes(soci::session& cnx, std::string_view sql,
                                         const std::vector<Param>& params) {
  sqlite3* db = sqlite_de(cnx);
  sqlite3_stmt* brut = nullptr;
  if (int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &brut, nullptr);
      rc != SQLITE_OK)
    echec(db, rc, "prepare");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(brut, sqlite3_finalize);
  for (std::size_t i = 0; i < params.size(); ++i) lier_sqlite(db, st.get(), static_cast<int>(i + 1), params[i]);
  std::vector<std::vector<Cellule>> r;
  const int m = sqlite3_column_count(st.get());
  std::vector<Sorte> sortes;
  for (int rc = sqlite3_step(st.get());; rc = sqlite3_step(st.get())) {
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) echec(db, rc, "loadRS");
    if (sortes.empty())
      for (int j = 0; j < m; ++j) {
        auto sorte = sorte_declaree(sqlite3_column_decltype(st.get(), j));
        if (!sorte) {
          const int t = sqlite3_column_type(st.get(), j);
          sorte = t == SQLITE_INTEGER ? Sorte::entier : t == SQLITE_FLOAT ? Sorte::reel : Sorte::texte;
        }
        sortes.push_back(*sorte);
      }
    std::vector<Cellule> l;
    l.reserve(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
      if (sqlite3_column_type(st.get(), j) == SQLITE_NULL) {
        l.emplace_back();
        continue;
      }
      switch (sortes[static_cast<std::size_t>(j)]) {
        case Sorte::entier:  // whole, past 32 bits too
          l.emplace_back(static_cast<long long>(sqlite3_column_int64(st.get(), j)));
          break;
        case Sorte::reel:
          l.emplace_back(sqlite3_column_double(st.get(), j));
          break;
        case Sorte::date:
        case Sorte::texte: {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), j));
          std::string_view v(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), j)));
          if (sortes[static_cast<std::size_t>(j)] == Sorte::date)
            l.emplace_back(date_ecrite(v));
          else
            l.emplace_back(std::string(v));
          break;
        }
      }
    }
    r.push_back(std::move(l));
  }
  return r;
}
}  // namespace sqlite_brut
}  // namespace

std::vector<std::vector<Cellule>> Session::lignes(std::string_view sql, const std::vector<Param>& params) {
  if (est_ecriture(sql)) debuter_ecriture();
  soci::session& cnx = connexion(*impl_, base_);
  std::vector<std::vector<Cellule>> resultat;
  ++requetes_;
  Observation observe(observateur_, sql);
  // SQLite prepares in process, each time: its rows are read off the statement.
  if (dialecte() == Dialecte::sqlite) {
    try {
      resultat = sqlite_brut::lignes(cnx, sql, params);
    } catch (const std::exception& e) {
      relancer(e, sql);
    }
    return resultat;
  }
  // On PostgreSQL the statement stays prepared on its connection: a page runs
  // the same few statements each time, and preparing, then deallocating, each
  // one cost two more round trips and a parse.
  const std::string cle = cle_preparee("\x1e", sql, params);
  auto& cache = impl_->c->cache;
  Prepare* p = nullptr;
  try {
    if (auto it = cache.find(cle); it != cache.end()) p = it->second.get();
    if (!p) {
      auto n = std::make_unique<Prepare>(cnx);
      n->uses.resize(params.size());
      for (std::size_t i = 0; i < params.size(); ++i) n->uses[i].type = type_param(params[i]);
      n->ligne = std::make_unique<soci::row>();
      n->st.alloc();
      n->st.prepare(placeholders(std::string(sql)));
      for (auto& u : n->uses) lier_use(n->st, u);
      n->st.exchange(soci::into(*n->ligne));
      n->st.define_and_bind();
      p = n.get();
      if (cache.size() > 400) cache.clear();
      cache.emplace(cle, std::move(n));
    }
    for (std::size_t i = 0; i < params.size(); ++i) p->uses[i].depuis(params[i]);
    bool donnees = p->st.execute(true);
    while (donnees) {
      resultat.push_back(cellules_de(*p->ligne));
      donnees = p->st.fetch();
    }
    liberer_resultat(p->st, Dialecte::postgresql);
  } catch (const std::exception& e) {
    cache.erase(cle);  // the statement may be left in an unknown state
    relancer(e, sql);
  }
  return resultat;
}

std::vector<std::vector<std::vector<Cellule>>> lignes_ensemble(Session& s,
                                                               const std::vector<Lecture>& lectures) {
  return Session::Impl::ensemble(s, lectures);
}

Table colonnes_de(const Table& t, std::initializer_list<const char*> noms) {
  Table r = t;
  r.colonnes.clear();
  for (const char* nom : noms) {
    const Colonne* c = t.colonne(nom);
    if (!c) throw std::logic_error("colonne inconnue de " + t.nom + " : " + nom);
    r.colonnes.push_back(*c);
  }
  return r;
}

std::vector<std::vector<std::vector<Cellule>>> Session::Impl::ensemble(Session& s,
                                                                       const std::vector<Lecture>& lectures) {
  std::vector<std::vector<std::vector<Cellule>>> r(lectures.size());
  // Work pending on this connection is seen only here: the others would read without it.
  // SQLite reads in this process, already as fast as the machine goes: in turn.
  bool ensemble = lectures.size() > 1 && s.dialecte() == Dialecte::postgresql && !s.transaction_ouverte();
  for (auto& l : lectures) ensemble = ensemble && !est_ecriture(l.sql);
  if (!ensemble) {
    for (std::size_t i = 0; i < lectures.size(); ++i) r[i] = s.lignes(lectures[i].sql, lectures[i].params);
    return r;
  }
  if (s.observateur_)
    for (std::size_t i = 1; i < lectures.size(); ++i) s.observateur_->avant(lectures[i].sql);
  std::vector<std::future<void>> autres;
  autres.reserve(lectures.size() - 1);
  std::exception_ptr erreur;
  try {
    for (std::size_t i = 1; i < lectures.size(); ++i)
      // Beyond the pool: waiting for a free connection while holding one could wait for ever.
      autres.push_back(std::async(std::launch::async, [&s, &r, &lectures, i] {
        s.base_.autonome([&](Session& autre) { r[i] = autre.lignes(lectures[i].sql, lectures[i].params); });
      }));
    r[0] = s.lignes(lectures[0].sql, lectures[0].params);
  } catch (...) {
    erreur = std::current_exception();
  }
  for (auto& f : autres) try {
      f.get();
    } catch (...) {
      if (!erreur) erreur = std::current_exception();
    }
  s.requetes_ += static_cast<long long>(autres.size());
  if (s.observateur_)
    for (std::size_t i = lectures.size() - 1; i >= 1; --i) s.observateur_->apres(lectures[i].sql);
  if (erreur) std::rethrow_exception(erreur);
  return r;
}

std::optional<Cellule> Session::scalaire(std::string_view sql, const std::vector<Param>& params) {
  auto l = lignes(sql, params);
  if (l.empty() || l[0].empty()) return std::nullopt;
  return l[0][0];
}

// ------------------------------------------------------------------ the organisation's database
namespace {
std::unique_ptr<Base> base_principale;
}

Base& principale() {
  if (!base_principale) throw std::logic_error("base de données non ouverte");
  return *base_principale;
}

void ouvrir_principale(const std::string& adresse) {
  base_principale = std::make_unique<Base>(adresse);
}

bool principale_ouverte() {
  return base_principale != nullptr;
}

}  // namespace solvenar::db
