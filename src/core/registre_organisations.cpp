/*
 * Keeps the list of organisations in a small SQLite file at the installation root. Each public
 * operation on the list opens its own Connexion, which creates the table if needed and closes when
 * the operation ends. Listing and creating first take the write lock and run adopter, which enters
 * an existing database as the default organisation when the registry is empty. Creating then picks
 * a free slug and port under that same lock, so two processes cannot choose the same ones.
 */
#include "core/registre_organisations.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>
#include <stdexcept>

#include "core/commun/texte.h"
#include "core/config.h"

namespace solvenar::registre {
namespace fs = std::filesystem;

namespace {

// Owns the SQLite handle and at most one open transaction. Statements must be finalised before the
// handle closes, so a Requete is declared after its Connexion and is destroyed first.
class Connexion {
 public:
  Connexion() {
    fs::path r = racine();
    fs::create_directories(r);
    fs::path fichier = r / "registry.db";
    if (sqlite3_open_v2(fichier.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually supplies a handle even when opening fails: the message is read from it
      // before it is closed. It is null only when memory ran out.
      std::string m = db_ ? sqlite3_errmsg(db_) : "mémoire insuffisante";
      sqlite3_close(db_);
      throw std::runtime_error("Registre des organisations illisible (" + fichier.string() + ") : " + m);
    }
    // Waits up to ten seconds for another process's lock before failing.
    sqlite3_busy_timeout(db_, 10000);
    try {
      executer(
          "CREATE TABLE IF NOT EXISTS organisations ("
          "id INTEGER PRIMARY KEY AUTOINCREMENT, "
          "slug TEXT NOT NULL UNIQUE, "
          "nom_affiche TEXT NOT NULL, "
          "data_dir TEXT NOT NULL, "
          "port INTEGER NOT NULL, "
          "actif INTEGER NOT NULL DEFAULT 1, "
          "cree_le TEXT NOT NULL)");
    } catch (...) {
      // A file that is not a database fails here; no destructor runs for a
      // half-built connection.
      sqlite3_close(db_);
      throw;
    }
  }
  ~Connexion() {
    // Reached with a transaction open when an exception skipped valider; the partial work is
    // undone.
    if (transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  Connexion(const Connexion&) = delete;

  void executer(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "erreur";
      sqlite3_free(err);
      throw std::runtime_error("Registre des organisations : " + m);
    }
  }
  // One write transaction taken at once: reading the slugs and ports in use and
  // inserting happen without another process in between.
  void debuter() {
    executer("BEGIN IMMEDIATE");
    transaction_ = true;
  }
  void valider() {
    executer("COMMIT");
    transaction_ = false;
  }

  // A prepared statement, finalised with its scope. Parameters count from 1 in lier, columns from
  // 0 in texte and entier.
  struct Requete {
    sqlite3_stmt* st = nullptr;
    sqlite3* db;
    Requete(sqlite3* d, const char* sql) : db(d) {
      if (sqlite3_prepare_v2(d, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("Registre des organisations : ") + sqlite3_errmsg(d));
    }
    ~Requete() { sqlite3_finalize(st); }
    Requete& lier(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
      sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Requete& lier(int i, int v) {
      sqlite3_bind_int(st, i, v);
      return *this;
    }
    // True when a row is ready to read, false at the end. Statements that return nothing, such as
    // INSERT, also run only through this call.
    bool ligne() {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      throw std::runtime_error(std::string("Registre des organisations : ") + sqlite3_errmsg(db));
    }
    std::string texte(int i) {
      auto p = sqlite3_column_text(st, i);
      return p ? reinterpret_cast<const char*>(p) : "";
    }
    int entier(int i) { return sqlite3_column_int(st, i); }
  };
  Requete requete(const char* sql) { return Requete(db_, sql); }
  long long dernier_id() { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
  bool transaction_ = false;
};

std::string aujourdhui() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Gives one spelling per folder: "/srv/data/" and "/srv/x/../data" both become "/srv/data".
// Symbolic links are not resolved.
fs::path absolu(const fs::path& p) {
  fs::path r = fs::absolute(p).lexically_normal();
  while (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
  return r;
}

#define COLONNES_REGISTRE "SELECT slug, nom_affiche, data_dir, port, actif, cree_le FROM organisations"

// The indexes follow the column order of COLONNES_REGISTRE and the field order of the struct;
// change the three together.
OrganisationEnregistree lire(Connexion::Requete& r) {
  return {r.texte(0), r.texte(1), r.texte(2), r.entier(3), r.entier(4), r.texte(5)};
}

// Adoption inside the caller's connection; the caller holds the write lock.
void adopter(Connexion& c) {
  // Archived organisations count too, so adoption happens only into an empty registry.
  auto n = c.requete("SELECT COUNT(*) FROM organisations");
  n.ligne();
  if (n.entier(0) > 0) return;
  fs::path r = racine();
  if (!fs::exists(r / "instance" / "payroll.db")) return;
  c.requete(
       "INSERT INTO organisations (slug, nom_affiche, data_dir, port, actif, cree_le) VALUES (?, ?, ?, ?, 1, "
       "?)")
      .lier(1, SLUG_ORGANISATION_PAR_DEFAUT)
      .lier(2, "Organisation par défaut")
      .lier(3, absolu(r).string())
      .lier(4, PORT_DE_BASE)
      .lier(5, aujourdhui())
      .ligne();
}

std::vector<OrganisationEnregistree> lister(Connexion& c, bool actives_seulement) {
  auto r = c.requete(actives_seulement ? COLONNES_REGISTRE " WHERE actif = 1 ORDER BY id"
                                       : COLONNES_REGISTRE " ORDER BY id");
  std::vector<OrganisationEnregistree> v;
  while (r.ligne()) v.push_back(lire(r));
  return v;
}

// An unknown slug changes no row and raises no error. The folder and port stay as they are.
void changer_actif(const std::string& slug, int actif) {
  Connexion c;
  c.requete("UPDATE organisations SET actif = ? WHERE slug = ?").lier(1, actif).lier(2, slug).ligne();
}

}  // namespace

// "/srv/organisations/acme" gives "/srv", so organisations kept side by side share one registry;
// "/srv/data" is returned unchanged.
fs::path racine() {
  if (auto d = env_non_vide("VELMAROSINE_DATA_DIR")) {
    fs::path p(*d);
    // "…/organisations/acme/" names the same folder as "…/organisations/acme".
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    if (p.parent_path().filename() == "organisations") return p.parent_path().parent_path();
    return fs::path(*d);
  }
  return _dossier_donnees();
}

// A run of other characters becomes one hyphen, and an accented letter counts as such: "Café &
// Fils" gives "caf-fils". A name with no usable character gives "organisation".
std::string slug_de(const std::string& nom) {
  std::string s;
  bool tiret = false;
  for (char lu : rogner(nom)) {
    unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(lu)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      s += static_cast<char>(c);
      tiret = false;
    } else if (!tiret) {
      s += '-';
      tiret = true;
    }
  }
  while (!s.empty() && s.front() == '-') s.erase(s.begin());
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s.empty() ? "organisation" : s;
}

void adopter_installation_existante() {
  Connexion c;
  c.debuter();
  adopter(c);
  c.valider();
}

std::vector<OrganisationEnregistree> lister_organisations(bool actives_seulement) {
  Connexion c;
  c.debuter();
  adopter(c);
  c.valider();
  return lister(c, actives_seulement);
}

// Finds archived organisations as well, and does not run the adoption.
std::optional<OrganisationEnregistree> obtenir_organisation(const std::string& slug) {
  Connexion c;
  auto r = c.requete(COLONNES_REGISTRE " WHERE slug = ?");
  r.lier(1, slug);
  if (r.ligne()) return lire(r);
  return std::nullopt;
}

OrganisationEnregistree creer_organisation(const std::string& nom) {
  Connexion c;
  c.debuter();
  adopter(c);
  std::set<std::string> slugs;
  std::set<int> ports;
  // Archived ones are included: their slug is still held by the unique column, and they need their
  // port if reactivated.
  for (auto& o : lister(c, false)) {
    slugs.insert(o.slug);
    ports.insert(o.port);
  }
  // With "acme" and "acme-2" taken, the result is "acme-3".
  std::string base = slug_de(nom), slug = base;
  for (int i = 2; slugs.count(slug); ++i) slug = base + "-" + std::to_string(i);
  // Takes the lowest free port: with 5000 and 5002 in use, 5001.
  int port = PORT_DE_BASE;
  while (port <= PORT_MAX && ports.count(port)) ++port;
  if (port > PORT_MAX)
    throw std::runtime_error(
        "Plus aucun port disponible dans la plage 5000-5099 pour une nouvelle organisation.");
  fs::path dossier = absolu(racine()) / "organisations" / slug;
  // A folder that already exists is accepted. If the insert then fails, the row is rolled back but
  // the folder remains.
  fs::create_directories(dossier);
  c.requete(
       "INSERT INTO organisations (slug, nom_affiche, data_dir, port, actif, cree_le) VALUES (?, ?, ?, ?, 1, "
       "?)")
      .lier(1, slug)
      .lier(2, nom)
      .lier(3, dossier.string())
      .lier(4, port)
      .lier(5, aujourdhui())
      .ligne();
  long long id = c.dernier_id();
  c.valider();
  // Reads the row back, so the caller receives what was stored.
  auto r = c.requete(COLONNES_REGISTRE " WHERE id = ?");
  r.lier(1, static_cast<int>(id));
  r.ligne();
  return lire(r);
}

void archiver_organisation(const std::string& slug) {
  changer_actif(slug, 0);
}
void reactiver_organisation(const std::string& slug) {
  changer_actif(slug, 1);
}

}  // namespace solvenar::registre
