// The record layer: one declaration per record class gives its struct, its table
// on SQLite and PostgreSQL, and its row mapping. SOCI stays inside db*.cpp.
//
//   #define SOLVENAR_DEPARTMENT(COL)                          (one COL per line, each
//     COL(std::int64_t, id, db::pk())                          line ending with a
//     COL(std::string, nom, db::texte(80).non_nul().unique())  backslash)
//     COL(bool, actif, db::booleen().defaut(true))
//   struct Department {
//     SOLVENAR_COLONNES(Department, SOLVENAR_DEPARTMENT)
//     // methods ...
//   };
//   // in a .cpp:
//   SOLVENAR_TABLE(Department, "departments", SOLVENAR_DEPARTMENT)
//
// A nullable column without a default is a std::optional member; any other
// member reads NULL as the column's default (or zero), as rows added before a
// column existed hold NULL there.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/chiffre.h"
#include "core/dates.h"
#include "core/decimal.h"

namespace solvenar::db {

enum class Dialecte { sqlite, postgresql };

// ------------------------------------------------------------------ values
// One value going to or coming from the database.
struct Cellule {
  enum Type : char { nul, entier, reel, texte };
  Type type = nul;
  long long i = 0;
  double d = 0;
  std::string s;

  Cellule() = default;
  Cellule(std::nullopt_t) {}
  Cellule(int v) : type(entier), i(v) {}
  Cellule(long v) : type(entier), i(v) {}
  Cellule(long long v) : type(entier), i(v) {}
  Cellule(unsigned v) : type(entier), i(v) {}
  Cellule(bool v) : type(entier), i(v ? 1 : 0) {}
  Cellule(double v) : type(reel), d(v) {}
  Cellule(std::string v) : type(texte), s(std::move(v)) {}
  Cellule(std::string_view v) : type(texte), s(v) {}
  Cellule(const char* v) : type(v ? texte : nul), s(v ? v : "") {}
  Cellule(Date v);
  Cellule(Horodatage v);
  template <class T>
  Cellule(const std::optional<T>& v) {
    if (v) *this = Cellule(*v);
  }

  bool est_nul() const { return type == nul; }
  long long en_entier() const;   // integer, real or text read as a number
  double en_reel() const;
  std::string en_texte() const;  // text form of any value
};
using Param = Cellule;

std::string texte_horodatage(Horodatage h);                    // "2026-12-14 08:00:00.123456"
std::optional<Horodatage> lire_horodatage(std::string_view s);  // also without fraction, or 'T'

// A value as the audit trail sees it (Python-like text forms, numeric equality).
using Valeur = std::variant<std::monostate, bool, long long, double, std::string, Date, Horodatage, Decimal>;
bool valeurs_egales(const Valeur& a, const Valeur& b);
std::string texte_valeur(const Valeur& v);  // "-" for none or empty

// ------------------------------------------------------------------ column specs
enum class Genre { entier, texte, texte_long, flottant, booleen, date, horodatage, json, chiffre, montant };

struct Defaut {
  enum Type { aucun, entier, reel, texte, booleen, maintenant, aujourdhui };
  Type type = aucun;
  long long i = 0;
  double d = 0;
  const char* s = nullptr;
};

struct Declaration {
  Genre genre = Genre::entier;
  int longueur = 0;
  bool non_nul_ = false;
  bool unique_ = false;
  bool index_ = false;
  bool pk_ = false;
  const char* fk_ = nullptr;  // referenced table (its id)
  Defaut defaut_{};

  constexpr Declaration non_nul() const {
    Declaration s = *this;
    s.non_nul_ = true;
    return s;
  }
  constexpr Declaration unique() const {
    Declaration s = *this;
    s.unique_ = true;
    return s;
  }
  constexpr Declaration index() const {
    Declaration s = *this;
    s.index_ = true;
    return s;
  }
  constexpr Declaration fk(const char* table) const {
    Declaration s = *this;
    s.fk_ = table;
    return s;
  }
  constexpr Declaration defaut(int v) const { return avec_defaut({Defaut::entier, v, 0, nullptr}); }
  constexpr Declaration defaut(long long v) const { return avec_defaut({Defaut::entier, v, 0, nullptr}); }
  constexpr Declaration defaut(double v) const { return avec_defaut({Defaut::reel, 0, v, nullptr}); }
  constexpr Declaration defaut(bool v) const { return avec_defaut({Defaut::booleen, v ? 1 : 0, 0, nullptr}); }
  constexpr Declaration defaut(const char* v) const { return avec_defaut({Defaut::texte, 0, 0, v}); }
  constexpr Declaration defaut_maintenant() const { return avec_defaut({Defaut::maintenant, 0, 0, nullptr}); }
  constexpr Declaration defaut_aujourdhui() const { return avec_defaut({Defaut::aujourdhui, 0, 0, nullptr}); }

 private:
  constexpr Declaration avec_defaut(Defaut d) const {
    Declaration s = *this;
    s.defaut_ = d;
    return s;
  }
};

constexpr Declaration pk() {
  Declaration s;
  s.genre = Genre::entier;
  s.pk_ = true;
  s.non_nul_ = true;
  return s;
}
// A text primary key (the two tables keyed by a code).
constexpr Declaration pk_texte(int n) {
  Declaration s;
  s.genre = Genre::texte;
  s.longueur = n;
  s.pk_ = true;
  s.non_nul_ = true;
  return s;
}
constexpr Declaration genre(Genre g, int n = 0) {
  Declaration s;
  s.genre = g;
  s.longueur = n;
  return s;
}
constexpr Declaration entier() { return genre(Genre::entier); }
constexpr Declaration texte(int n) { return genre(Genre::texte, n); }
constexpr Declaration texte_long() { return genre(Genre::texte_long); }
constexpr Declaration flottant() { return genre(Genre::flottant); }
constexpr Declaration booleen() { return genre(Genre::booleen); }
constexpr Declaration date() { return genre(Genre::date); }
constexpr Declaration horodatage() { return genre(Genre::horodatage); }
constexpr Declaration json() { return genre(Genre::json); }
constexpr Declaration chiffre() { return genre(Genre::chiffre); }  // TexteChiffre or FloatChiffre member
// An encrypted text of at most `n` characters before encryption (the token is longer).
constexpr Declaration chiffre(int n) { return genre(Genre::chiffre, n); }
constexpr Declaration montant() { return genre(Genre::montant); }  // std::optional<Decimal> member
constexpr Declaration fk(const char* table) { return entier().fk(table); }

// ------------------------------------------------------------------ conversions
template <class T>
struct Conv;  // vers(value, cell) and depuis(value, cell, decl) for each member type

template <>
struct Conv<long long> {
  static void vers(long long v, Cellule& c) { c = Cellule(v); }
  static void depuis(long long& v, const Cellule& c, const Declaration& s) {
    v = c.est_nul() ? (s.defaut_.type == Defaut::entier ? s.defaut_.i : 0) : c.en_entier();
  }
  static Valeur valeur(long long v) { return v; }
};
template <>
struct Conv<long> {
  static void vers(long v, Cellule& c) { c = Cellule(static_cast<long long>(v)); }
  static void depuis(long& v, const Cellule& c, const Declaration& s) {
    long long x;
    Conv<long long>::depuis(x, c, s);
    v = static_cast<long>(x);
  }
  static Valeur valeur(long v) { return static_cast<long long>(v); }
};
template <>
struct Conv<int> {
  static void vers(int v, Cellule& c) { c = Cellule(v); }
  static void depuis(int& v, const Cellule& c, const Declaration& s) {
    long long x;
    Conv<long long>::depuis(x, c, s);
    v = static_cast<int>(x);
  }
  static Valeur valeur(int v) { return static_cast<long long>(v); }
};
template <>
struct Conv<bool> {
  static void vers(bool v, Cellule& c) { c = Cellule(v); }
  static void depuis(bool& v, const Cellule& c, const Declaration& s) {
    v = c.est_nul() ? (s.defaut_.type == Defaut::booleen && s.defaut_.i != 0) : c.en_entier() != 0;
  }
  static Valeur valeur(bool v) { return v; }
};
template <>
struct Conv<double> {
  static void vers(double v, Cellule& c) { c = Cellule(v); }
  static void depuis(double& v, const Cellule& c, const Declaration& s) {
    if (!c.est_nul()) v = c.en_reel();
    else v = s.defaut_.type == Defaut::reel ? s.defaut_.d : s.defaut_.type == Defaut::entier ? double(s.defaut_.i) : 0.0;
  }
  static Valeur valeur(double v) { return v; }
};
template <>
struct Conv<std::string> {
  static void vers(const std::string& v, Cellule& c) { c = Cellule(v); }
  static void depuis(std::string& v, const Cellule& c, const Declaration& s) {
    if (c.est_nul()) v = s.defaut_.type == Defaut::texte ? s.defaut_.s : "";
    else if (c.type == Cellule::texte) v = std::move(const_cast<Cellule&>(c).s);  // cells are read once
    else v = c.en_texte();
  }
  static Valeur valeur(const std::string& v) { return v; }
};
template <>
struct Conv<Date> {
  static void vers(const Date& v, Cellule& c) { c = Cellule(v); }
  static void depuis(Date& v, const Cellule& c, const Declaration& s);
  static Valeur valeur(const Date& v) { return v; }
};
template <>
struct Conv<Horodatage> {
  static void vers(const Horodatage& v, Cellule& c) { c = Cellule(v); }
  static void depuis(Horodatage& v, const Cellule& c, const Declaration& s);
  static Valeur valeur(const Horodatage& v) { return v; }
};
template <>
struct Conv<nlohmann::json> {
  static void vers(const nlohmann::json& v, Cellule& c) {
    if (v.is_null()) c = Cellule();
    else c = Cellule(v.dump());
  }
  static void depuis(nlohmann::json& v, const Cellule& c, const Declaration&);
  static Valeur valeur(const nlohmann::json& v) {
    return v.is_null() ? Valeur{} : Valeur{v.dump()};
  }
};
// A JSON object whose keys stay in the order they were written (snapshots that
// people read as written).
template <>
struct Conv<nlohmann::ordered_json> {
  static void vers(const nlohmann::ordered_json& v, Cellule& c) {
    if (v.is_null()) c = Cellule();
    else c = Cellule(v.dump());
  }
  static void depuis(nlohmann::ordered_json& v, const Cellule& c, const Declaration&);
  static Valeur valeur(const nlohmann::ordered_json& v) {
    return v.is_null() ? Valeur{} : Valeur{v.dump()};
  }
};
template <>
struct Conv<TexteChiffre> {
  static void vers(const TexteChiffre& v, Cellule& c);
  static void depuis(TexteChiffre& v, const Cellule& c, const Declaration&);
  static Valeur valeur(const TexteChiffre& v) {
    return v.valeur() ? Valeur{*v.valeur()} : Valeur{};
  }
};
template <>
struct Conv<FloatChiffre> {
  static void vers(const FloatChiffre& v, Cellule& c);
  static void depuis(FloatChiffre& v, const Cellule& c, const Declaration&);
  // A NULL read is 0.0 like any value read; only a value never read nor set is none.
  static Valeur valeur(const FloatChiffre& v) {
    return v.nul() && !v.lu_nul() ? Valeur{} : Valeur{double(v)};
  }
};
template <>
struct Conv<Decimal> {
  static void vers(const Decimal& v, Cellule& c) { c = Cellule(v.texte()); }
  static void depuis(Decimal& v, const Cellule& c, const Declaration&) {
    v = c.est_nul() ? Decimal(0) : dec(c.en_texte());
  }
  static Valeur valeur(const Decimal& v) { return v; }
};
template <class U>
struct Conv<std::optional<U>> {
  static void vers(const std::optional<U>& v, Cellule& c) {
    if (v) Conv<U>::vers(*v, c);
    else c = Cellule();
  }
  static void depuis(std::optional<U>& v, const Cellule& c, const Declaration& s) {
    if (c.est_nul()) {
      v.reset();
    } else {
      U u{};
      Conv<U>::depuis(u, c, s);
      v = std::move(u);
    }
  }
  static Valeur valeur(const std::optional<U>& v) { return v ? Conv<U>::valeur(*v) : Valeur{}; }
};

// Initial value of a member: the column's default, or the type's zero.
template <class T>
struct est_optional : std::false_type {};
template <class U>
struct est_optional<std::optional<U>> : std::true_type {};

template <class T>
T valeur_initiale(const Declaration& s) {
  const Defaut& d = s.defaut_;
  if constexpr (est_optional<T>::value) {
    if (d.type == Defaut::aucun) return std::nullopt;
    return valeur_initiale<typename T::value_type>(s);
  } else if constexpr (std::is_same_v<T, bool>) {
    return d.type == Defaut::booleen && d.i != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return d.type == Defaut::entier ? static_cast<T>(d.i) : T{0};
  } else if constexpr (std::is_same_v<T, double>) {
    return d.type == Defaut::reel ? d.d : d.type == Defaut::entier ? static_cast<double>(d.i) : 0.0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return d.type == Defaut::texte ? std::string(d.s) : std::string();
  } else if constexpr (std::is_same_v<T, Date>) {
    return d.type == Defaut::aujourdhui ? aujourdhui() : Date{};
  } else if constexpr (std::is_same_v<T, Horodatage>) {
    return d.type == Defaut::maintenant ? maintenant_utc() : Horodatage{};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return d.type == Defaut::texte ? nlohmann::json::parse(d.s) : nlohmann::json();
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return d.type == Defaut::texte ? nlohmann::ordered_json::parse(d.s) : nlohmann::ordered_json();
  } else if constexpr (std::is_same_v<T, TexteChiffre>) {
    return d.type == Defaut::texte ? TexteChiffre(d.s) : TexteChiffre();
  } else if constexpr (std::is_same_v<T, FloatChiffre>) {
    if (d.type == Defaut::reel) return FloatChiffre(d.d);
    if (d.type == Defaut::entier) return FloatChiffre(static_cast<double>(d.i));
    return FloatChiffre();
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return d.type == Defaut::texte ? dec(d.s) : d.type == Defaut::entier ? Decimal(d.i) : Decimal(0);
  } else {
    static_assert(sizeof(T) == 0, "type de colonne non pris en charge");
  }
}

// ------------------------------------------------------------------ tables
struct Colonne {
  const char* nom;
  Declaration decl;
  void (*lire)(void* objet, const Cellule& c, const Declaration& s);
  void (*ecrire)(const void* objet, Cellule& c);
  Valeur (*valeur)(const void* objet);
};

struct Contrainte {
  enum Type { unique, check } type;
  std::string nom;
  std::vector<std::string> colonnes;  // unique
  std::string expression;             // check
};
Contrainte contrainte_unique(std::string nom, std::vector<std::string> colonnes);
Contrainte contrainte_check(std::string nom, std::string expression);

// A reverse collection: the children of table_enfant whose colonne_fk names the parent.
struct Relation {
  std::string nom;
  std::string table_enfant;
  std::string colonne_fk;
  bool supprime_avec_parent = false;
  std::string ordre;  // SQL ORDER BY of the collection
};
inline constexpr bool supprime_avec_parent = true;
Relation relation(std::string nom, std::string table_enfant, std::string colonne_fk, bool supprime = false,
                  std::string ordre = "id");

// An index declared beside the columns when one column's flag is not enough.
struct IndexDeclare {
  std::string nom;
  std::vector<std::string> colonnes;
  bool unique = false;
};

// On PostgreSQL, the share of each page that inserts fill (the table's
// fillfactor): a table whose wide rows are all rewritten for a narrow column
// keeps room for the new versions in their own page, so its indexes are left
// alone (heap-only updates).
struct RemplissagePages {
  int pourcent = 100;
};
RemplissagePages remplissage_pages(int pourcent);

struct Table {
  std::string nom;
  std::vector<Colonne> colonnes;
  std::vector<Contrainte> contraintes;
  std::vector<Relation> relations;
  std::vector<IndexDeclare> index_declares;
  std::size_t pk = 0;  // position of the primary key column
  int remplissage_pg = 100;

  const Colonne& colonne_pk() const { return colonnes[pk]; }
  bool pk_automatique() const { return colonnes[pk].decl.genre == Genre::entier; }
  const Colonne* colonne(std::string_view nom) const;
  // Per-column indexes, named "ix_" + table + "_" + column, then the declared ones.
  std::vector<IndexDeclare> index() const;
};

// The relation `nom` of `parent`, checked to lead to `enfant`; throws otherwise.
const Relation& relation_declaree(const Table& parent, std::string_view nom, const Table& enfant);

namespace detail {
// Rows of a table read into records. The other columns are read as each row
// comes; those holding amounts or JSON documents, whose decryption or parsing
// costs more than the fetch, are read on other threads a block of rows at a time
// while the next rows are fetched. A read of fewer rows than a block stays on the
// caller's thread.
class LectureEnregistrements {
 public:
  explicit LectureEnregistrements(const Table& t);
  ~LectureEnregistrements();  // waits for the blocks still being read
  void ligne(void* objet, const std::vector<Cellule>& cellules);
  // Reads what is left and waits for the rest; raises a block's error.
  void finir();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}  // namespace detail

// Every declared table, for the schema steps (filled by the model's own list).
std::vector<const Table*>& registre();
const Table* table_par_nom(std::string_view nom);

namespace detail {
struct Partie {
  std::variant<Contrainte, Relation, IndexDeclare, RemplissagePages> p;
  Partie(Contrainte c) : p(std::move(c)) {}
  Partie(Relation r) : p(std::move(r)) {}
  Partie(IndexDeclare i) : p(std::move(i)) {}
  Partie(RemplissagePages r) : p(r) {}
};
Table construire_table(std::string nom, std::vector<Colonne> colonnes, std::vector<Partie> parties);

template <class R, class T, T R::*M>
Colonne colonne(const char* nom, Declaration decl) {
  return Colonne{nom, decl,
                 [](void* o, const Cellule& c, const Declaration& s) { Conv<T>::depuis(static_cast<R*>(o)->*M, c, s); },
                 [](const void* o, Cellule& c) { Conv<T>::vers(static_cast<const R*>(o)->*M, c); },
                 [](const void* o) { return Conv<T>::valeur(static_cast<const R*>(o)->*M); }};
}
}  // namespace detail

#define SOLVENAR_DB_MEMBRE(TYPE, NOM, SPEC) TYPE NOM = ::solvenar::db::valeur_initiale<TYPE>(SPEC);
#define SOLVENAR_DB_COLONNE(TYPE, NOM, SPEC) \
  ::solvenar::db::detail::colonne<Self, TYPE, &Self::NOM>(#NOM, SPEC),

// Members of a record class, and its table.
#define SOLVENAR_COLONNES(CLASSE, LISTE) \
  LISTE(SOLVENAR_DB_MEMBRE)              \
  static const ::solvenar::db::Table& table();

// In one .cpp: builds the table of the class, with its named constraints,
// relations and extra indexes.
#define SOLVENAR_TABLE(CLASSE, NOM_TABLE, LISTE, ...)                                               \
  const ::solvenar::db::Table& CLASSE::table() {                                                    \
    using Self = CLASSE;                                                                            \
    static const ::solvenar::db::Table t = ::solvenar::db::detail::construire_table(                \
        NOM_TABLE, {LISTE(SOLVENAR_DB_COLONNE)}, std::vector<::solvenar::db::detail::Partie>{__VA_ARGS__}); \
    return t;                                                                                       \
  }

class Base;
class Session;

// ------------------------------------------------------------------ queries
template <class T>
class Requete {
 public:
  explicit Requete(Session& s) : s_(s) {}
  // Conditions are ANDed; "?" marks each parameter in order.
  Requete& where(std::string condition, std::vector<Param> params = {}) {
    conditions_.push_back(std::move(condition));
    for (auto& p : params) params_.push_back(std::move(p));
    return *this;
  }
  Requete& order_by(std::string ordre) {
    ordre_ = std::move(ordre);
    return *this;
  }
  Requete& limit(long long n) {
    limite_ = n;
    return *this;
  }
  Requete& offset(long long n) {
    decalage_ = n;
    return *this;
  }
  std::vector<T> all();
  std::optional<T> first();
  long long count();
  std::string clause() const;  // " WHERE ... ORDER BY ... LIMIT ..."
  const std::vector<Param>& params() const { return params_; }

 private:
  Session& s_;
  std::vector<std::string> conditions_;
  std::vector<Param> params_;
  std::string ordre_;
  long long limite_ = -1;
  long long decalage_ = 0;
};

// Raised for a violated unique constraint or a database that stayed busy.
struct ErreurBase : std::runtime_error {
  enum Genre { autre, unicite, occupee, cle_etrangere } genre;
  ErreurBase(Genre g, const std::string& m) : std::runtime_error(m), genre(g) {}
};

// Rows sent to the database as parameters of one statement and read there as the
// table v(n, c0, c1, ...), n giving their order: one statement however many rows
// there are. Values keep their type (integer, real, text, NULL). On SQLite the
// rows are one JSON parameter; on PostgreSQL each column is one array of its
// kind, text as text: a length limit still refuses a value too long instead of
// cutting it.
class LignesJson {
 public:
  LignesJson(Dialecte d, std::vector<Genre> genres);
  void ajouter(const std::vector<Cellule>& ligne);  // one value per column
  std::size_t taille() const { return lignes_; }
  std::string table() const;  // "(SELECT ...) AS v", its "?" being parametres(), in order
  std::vector<Param> parametres() const;

 private:
  Dialecte d_;
  std::vector<Genre> genres_;
  // SQLite: the rows as one JSON array of arrays. PostgreSQL: one array literal a
  // column, unnested side by side; reading values out of a JSON row was most of
  // a wide batch's work there.
  std::string json_ = "[";
  std::vector<std::string> colonnes_;
  std::size_t lignes_ = 0;
};

// "colonne IN (ids)" with the ids as one parameter, appended to `params`: a
// fixed statement whatever their number.
std::string clause_parmi(Dialecte d, std::string_view colonne, std::string liste, std::vector<Param>& params);
template <class Ids>
std::string parmi(Dialecte d, std::string_view colonne, const Ids& ids, std::vector<Param>& params) {
  std::string liste;
  for (auto id : ids) {
    if (!liste.empty()) liste += ',';
    liste += std::to_string(static_cast<long long>(id));
  }
  return clause_parmi(d, colonne, std::move(liste), params);
}

// How insert_all and update_all send many rows to PostgreSQL: multi-row
// statements of up to 16 000 values, or all of them in one statement as
// LignesJson, which keeps the statement count fixed. SQLite, in process, takes
// either way as one statement prepared once and run for each row, inside a
// savepoint: all the rows or none.
enum class Envoi { par_lots, une_requete };

// Observes every SQL statement of a session (statement count, slow statements).
struct Observateur {
  virtual ~Observateur() = default;
  virtual void avant(std::string_view sql) = 0;
  virtual void apres(std::string_view sql) = 0;
};

// Goes up after every commit that wrote something, in this process: what is
// read from the database and kept in memory is stale once it has moved.
std::uint64_t generation_des_ecritures();

// ------------------------------------------------------------------ session
// One unit of work on one borrowed connection. The transaction starts at the
// first write and ends with commit() or rollback(); an open transaction is
// rolled back when the session ends.
class Session {
 public:
  explicit Session(Base& base);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Dialecte dialecte() const;
  Base& base() { return base_; }

  template <class T>
  std::optional<T> find(const Cellule& id) {
    const Table& t = T::table();
    return query<T>().where(std::string("\"") + t.colonne_pk().nom + "\" = ?", {id}).first();
  }
  template <class T>
  Requete<T> query() {
    return Requete<T>(*this);
  }
  template <class T>
  void insert(T& objet) {
    inserer(T::table(), &objet);
  }
  template <class T>
  void update(const T& objet) {
    mettre_a_jour(T::table(), &objet);
  }
  // Many records in one multi-row statement per batch (the rows of each batch
  // in one INSERT ... VALUES (...), (...); on PostgreSQL, more rows than one
  // batch go by one COPY), or in one statement for all (see Envoi). Records
  // without an id get theirs, in order; the others are inserted one by one.
  template <class T>
  void insert_all(std::vector<T>& objets, Envoi envoi = Envoi::par_lots) {
    std::vector<void*> p;
    p.reserve(objets.size());
    for (auto& o : objets) p.push_back(&o);
    inserer_lot(T::table(), p, envoi);
  }
  // Every column of many records, one UPDATE ... FROM (VALUES ...) per batch
  // (or one for all, see Envoi).
  template <class T>
  void update_all(const std::vector<T>& objets, Envoi envoi = Envoi::par_lots) {
    std::vector<const void*> p;
    p.reserve(objets.size());
    for (auto& o : objets) p.push_back(&o);
    mettre_a_jour_lot(T::table(), p, envoi);
  }
  template <class T>
  void remove(const T& objet) {
    const Table& t = T::table();
    Cellule pk;
    t.colonne_pk().ecrire(&objet, pk);
    supprimer(t, pk);
  }
  // The children of a parent along one of its relations, in the relation's order.
  template <class T>
  std::vector<T> enfants(std::string_view colonne_fk, long long parent_id, std::string ordre = "id") {
    return query<T>().where("\"" + std::string(colonne_fk) + "\" = ?", {parent_id}).order_by(std::move(ordre)).all();
  }
  // A reverse collection by the name declared on the parent's table: its key
  // column and its order come from that declaration.
  template <class Enfant, class Parent>
  std::vector<Enfant> collection(const Parent& parent, std::string_view nom) {
    const Relation& r = relation_declaree(Parent::table(), nom, Enfant::table());
    Cellule pk;
    Parent::table().colonne_pk().ecrire(&parent, pk);
    return query<Enfant>().where("\"" + r.colonne_fk + "\" = ?", {pk}).order_by(r.ordre).all();
  }

  // Plain SQL with "?" parameters; returns the number of rows changed.
  long long execute(std::string_view sql, const std::vector<Param>& params = {});
  // Rows of a SELECT, each value as a cell (dates and amounts as text).
  std::vector<std::vector<Cellule>> lignes(std::string_view sql, const std::vector<Param>& params = {});
  std::optional<Cellule> scalaire(std::string_view sql, const std::vector<Param>& params = {});

  void commit();
  void rollback();
  // Starts the write transaction and holds, until it ends, the lock named
  // `nom`: another session asking for it waits (on SQLite the transaction's
  // write lock already keeps every other writer out).
  void verrou_transaction(std::string_view nom);
  bool transaction_ouverte() const;
  // The connection this session holds (borrowed now if it holds none), told
  // apart from every other this process opened.
  std::uint64_t numero_connexion();
  bool ecritures_en_attente() const { return transaction_ouverte(); }
  long long nombre_requetes() const { return requetes_; }
  long long nombre_commits() const { return commits_; }
  void observer(Observateur* o) { observateur_ = o; }

  // Used by the templates above.
  void inserer(const Table& t, void* objet);
  void mettre_a_jour(const Table& t, const void* objet);
  void inserer_lot(const Table& t, const std::vector<void*>& objets, Envoi envoi = Envoi::par_lots);
  void mettre_a_jour_lot(const Table& t, const std::vector<const void*>& objets, Envoi envoi = Envoi::par_lots);
  void supprimer(const Table& t, const Cellule& pk);
  void selectionner(const Table& t, const std::string& suite, const std::vector<Param>& params,
                    const std::function<void(const std::vector<Cellule>&)>& ligne);
  long long compter(const Table& t, const std::string& suite, const std::vector<Param>& params);
  std::string liste_select(const Table& t) const;

  struct Impl;

 private:
  Base& base_;
  std::unique_ptr<Impl> impl_;
  long long requetes_ = 0;
  long long commits_ = 0;
  Observateur* observateur_ = nullptr;
  void debuter_ecriture();
  friend struct Impl;
  friend class Base;
};

// ------------------------------------------------------------------ database
// A database and its pool of connections.
class Base {
 public:
  // "postgresql://user:pass@host:port/name", "sqlite:///path" or a SQLite file path.
  explicit Base(const std::string& adresse, std::size_t taille_pool = 16);
  ~Base();
  Dialecte dialecte() const { return dialecte_; }
  const std::string& adresse() const { return adresse_; }

  // Runs f in a transaction of its own on another connection and commits it:
  // the caller's pending work is neither committed nor rolled back. That
  // connection may go beyond the pool's size: the caller already holds one, and
  // waiting for a free one could wait for ever when every holder does the same.
  void autonome(const std::function<void(Session&)>& f);

  // Bytes SQLite keeps in the page caches of the idle connections (0 on PostgreSQL).
  std::int64_t octets_en_cache() const;

  struct Connexion;
  std::unique_ptr<Connexion> emprunter(bool au_dela_du_pool = false);
  void rendre(std::unique_ptr<Connexion> c);

 private:
  std::string adresse_;
  std::string connexion_soci_;
  Dialecte dialecte_;
  struct Pool;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Connexion> ouvrir();
};

// "postgresql://u:p@h:5432/db?sslmode=require" -> "host=h port=5432 user=u password=p dbname=db sslmode=require"
std::string conninfo_libpq(const std::string& url);

// The organisation's database, opened at start.
Base& principale();
void ouvrir_principale(const std::string& adresse);
bool principale_ouverte();

// ------------------------------------------------------------------ template bodies
template <class T>
std::string Requete<T>::clause() const {
  std::string c;
  for (std::size_t i = 0; i < conditions_.size(); ++i) c += (i ? ") AND (" : " WHERE (") + conditions_[i];
  if (!conditions_.empty()) c += ")";
  if (!ordre_.empty()) c += " ORDER BY " + ordre_;
  if (limite_ >= 0) c += " LIMIT " + std::to_string(limite_);
  if (decalage_ > 0) c += " OFFSET " + std::to_string(decalage_);
  return c;
}

template <class T>
std::vector<T> Requete<T>::all() {
  // Each row is read in place, then moved once into a result of the right size:
  // a vector growing by doubling would move (and page in) every record again.
  std::deque<T> lus;  // its records keep their place while others are added
  const Table& t = T::table();
  detail::LectureEnregistrements lecture(t);  // after `lus`: done with them before they go
  s_.selectionner(t, clause(), params_,
                  [&](const std::vector<Cellule>& cellules) { lecture.ligne(&lus.emplace_back(), cellules); });
  lecture.finir();
  std::vector<T> r;
  r.reserve(lus.size());
  for (auto& o : lus) r.push_back(std::move(o));
  return r;
}

template <class T>
std::optional<T> Requete<T>::first() {
  long long l = limite_;
  limite_ = 1;
  auto r = all();
  limite_ = l;
  if (r.empty()) return std::nullopt;
  return std::move(r.front());
}

template <class T>
long long Requete<T>::count() {
  std::string c;
  for (std::size_t i = 0; i < conditions_.size(); ++i) c += (i ? ") AND (" : " WHERE (") + conditions_[i];
  if (!conditions_.empty()) c += ")";
  return s_.compter(T::table(), c, params_);
}

}  // namespace solvenar::db
