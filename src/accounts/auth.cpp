/*
 * Settles who is signed in and what that account may do. Early in a request the installed step
 * turns the session's user id and token into a CompteConnecte; the guards then read it and return
 * either a response that stops the request or nothing to let it through. Module levels come from
 * the saved matrix, or else from the declared defaults, through a cache shared by all threads that
 * must be emptied whenever the matrix changes. The last functions widen a supervisor's reach to
 * the delegates of the day.
 */
#include "accounts/auth.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "accounts/barrieres_comptes.h"
#include "accounts/comptes_records.h"
#include "core/config.h"
#include "core/crypto.h"
#include "core/db.h"
#include "core/i18n.h"

namespace solvenar {

const std::vector<std::string>& ROLES() {
  static const std::vector<std::string> r = {
      "admin_validateur",    "preparateur", "lecture_seule", "employe_timesheet",
      "gestionnaire_stocks", "super_view",  "assistant_rh",  "assistant_logistique_achats",
      "assistant_comptable"};
  return r;
}

const std::vector<std::string>& ROLES_PERMISSION_CONFIGURABLES() {
  static const std::vector<std::string> r = {"preparateur", "lecture_seule", "assistant_rh",
                                             "assistant_logistique_achats", "assistant_comptable"};
  return r;
}

namespace {
struct ModuleDeclare {
  int rang;
  std::string cle, libelle, niveau_defaut;
};
// Built at its first call, so that a declaration made during static initialisation finds it ready.
std::vector<ModuleDeclare>& modules_declares() {
  static std::vector<ModuleDeclare> m;
  return m;
}
std::vector<std::pair<std::string, std::string>>& liste_modules() {
  static std::vector<std::pair<std::string, std::string>> m;
  return m;
}
}  // namespace

// Keeps the modules sorted by rank whatever the order of the calls: with 10 and 30 present, 20
// goes in before 30. A key or a rank used twice throws. No lock is taken and the public list is
// rebuilt each time, so declarations must be over before other threads read MODULES().
void declarer_module(int rang, std::string cle, std::string libelle, std::string niveau_defaut) {
  auto& v = modules_declares();
  for (auto& m : v)
    if (m.cle == cle || m.rang == rang) throw std::logic_error("module déclaré deux fois : " + cle);
  auto pos = std::find_if(v.begin(), v.end(), [&](const ModuleDeclare& m) { return m.rang > rang; });
  v.insert(pos, ModuleDeclare{rang, std::move(cle), std::move(libelle), std::move(niveau_defaut)});
  liste_modules().clear();
  for (auto& m : v) liste_modules().emplace_back(m.cle, m.libelle);
}

const std::vector<std::pair<std::string, std::string>>& MODULES() {
  return liste_modules();
}

// The order carries meaning: a level's position is its rank, from 0 for "aucun" to 3 for
// "administration". Inserting or moving an entry changes what the guards let through.
const std::vector<std::string>& NIVEAUX_PERMISSION() {
  static const std::vector<std::string> n = {"aucun", "lecture", "gestion", "administration"};
  return n;
}

bool role_connu(const std::string& role) {
  const auto& r = ROLES();
  return std::find(r.begin(), r.end(), role) != r.end();
}

// An unknown level ranks -1, below "aucun", so a stray value in the matrix grants less than any
// known level.
int rang_niveau(const std::string& niveau) {
  const auto& n = NIVEAUX_PERMISSION();
  auto it = std::find(n.begin(), n.end(), niveau);
  return it == n.end() ? -1 : static_cast<int>(it - n.begin());
}

std::string niveau_par_defaut(const std::string& module) {
  for (auto& m : modules_declares())
    if (m.cle == module) return m.niveau_defaut;
  return "aucun";
}

namespace {
// Guards both the cache and its generation number, which have to change together.
std::mutex verrou_cache;
std::unordered_map<std::string, std::string> cache_niveaux;
// Grows at every emptying: a level read before the matrix was saved is never
// put back into the emptied cache.
std::uint64_t generation_cache = 0;

// These two roles bypass the matrix and the role lists altogether.
bool est_administrateur(const std::string& role) {
  return role == "admin_validateur" || role == "super_view";
}

Response vers_connexion(Request& rq) {
  // The sign-in manager's own message: always French.
  rq.flash("warning", "Veuillez vous connecter pour accéder à cette page.");
  // The full address, query included, goes along as `next`, so that the visitor can be brought
  // back to it after signing in.
  std::string suivant = rq.path;
  if (!rq.query_string.empty()) suivant += "?" + rq.query_string;
  return redirect(url_for("login", {{"next", suivant}}));
}

Response refus(Request& rq) {
  return rq.refuse("danger", rq.t("Accès refusé : rôle insuffisant pour cette action."),
                   url_for("dashboard"));
}
}  // namespace

std::string niveau_effectif(db::Session& s, const std::string& role, const std::string& module) {
  if (est_administrateur(role)) return "administration";
  const std::string cle = role + "|" + module;
  // The lock is released while the database is read, so another thread may empty the cache
  // meanwhile. The generation noted here reveals it: noted as 4 and found to be 5 afterwards, the
  // level is still returned for this request but not kept.
  std::uint64_t generation;
  {
    std::lock_guard l(verrou_cache);
    if (auto it = cache_niveaux.find(cle); it != cache_niveaux.end()) return it->second;
    generation = generation_cache;
  }
  auto ligne = s.query<RoleModulePermission>().where("role = ? AND module = ?", {role, module}).first();
  std::string niveau = ligne ? ligne->niveau : niveau_par_defaut(module);
  std::lock_guard l(verrou_cache);
  if (generation == generation_cache) cache_niveaux.emplace(cle, niveau);
  return niveau;
}

// To be called once the new matrix is committed. Any earlier, a reader could fetch the old level
// under the new generation and keep it in the cache.
void invalider_cache_permissions_module() {
  std::lock_guard l(verrou_cache);
  cache_niveaux.clear();
  ++generation_cache;
}

Guard login_required() {
  return [](Request& rq) -> std::optional<Response> {
    if (!compte_connecte(rq)) return vers_connexion(rq);
    return std::nullopt;
  };
}

Guard role_required(std::vector<std::string> roles) {
  return [roles = std::move(roles)](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c) return vers_connexion(rq);
    // The administrator roles pass even when the list does not name them.
    if (est_administrateur(c->role) || std::find(roles.begin(), roles.end(), c->role) != roles.end())
      return std::nullopt;
    return refus(rq);
  };
}

Guard module_required(std::string module, std::string niveau_min) {
  return [module = std::move(module),
          niveau_min = std::move(niveau_min)](Request& rq) -> std::optional<Response> {
    const CompteConnecte* c = compte_connecte(rq);
    if (!c) return vers_connexion(rq);
    // Levels are compared by rank, so a higher one includes the lower: where "gestion" (2) is
    // asked, "lecture" (1) is refused and "administration" (3) passes.
    if (rang_niveau(niveau_effectif(rq.db(), c->role, module)) < rang_niveau(niveau_min)) return refus(rq);
    return std::nullopt;
  };
}

// A visitor who is not signed in gets this same refusal, not the sign-in page, so a route that
// wants the latter needs login_required as well.
std::optional<Response> refus_sans_fiche(Request& rq) {
  const auto* c = compte_connecte(rq);
  if (c && c->employee_id) return std::nullopt;
  return rq.refuse("danger", rq.t("Ce compte n'est relié à aucune fiche employé."), url_for("dashboard"));
}

namespace {
std::function<void()>& action_apres_connexion() {
  static std::function<void()> f;
  return f;
}
}  // namespace

// Holds a single action: a second call replaces the first.
void apres_connexion(std::function<void()> f) {
  action_apres_connexion() = std::move(f);
}

void lancer_apres_connexion() {
  if (auto& f = action_apres_connexion()) f();
}

void connecter(Request& rq, User& u) {
  // A new browser session: nothing of the anonymous one carries over but the language.
  std::string langue = rq.session.get_string("locale");
  rq.session.clear();
  if (!langue.empty()) rq.session.set("locale", langue);
  rq.session.set("_user_id", u.id);
  // An account without a token gets an empty one here, which the loading step rejects at the next
  // request.
  rq.session.set("_jeton", u.jeton_session.value_or(""));
  // Names this browser session, so that its sign-out can end it for good.
  rq.session.set("_sid", crypto::hex(crypto::octets_aleatoires(16)));
  rq.session.set_permanent(true);
}

// Must run before deconnecter, which erases the `_sid` it reads. Rows past their limit are deleted
// on the way, so the table does not keep growing, and a second sign-out of the same session adds
// nothing.
void terminer_session(Request& rq) {
  std::string sid = rq.session.get_string("_sid");
  if (sid.empty()) return;
  db::Session& s = rq.db();
  Horodatage maintenant = maintenant_utc();
  s.execute("DELETE FROM sessions_terminees WHERE expire_le < ?", {maintenant});
  if (s.query<SessionTerminee>().where("identifiant = ?", {sid}).count() > 0) return;
  SessionTerminee t;
  // The limit is the timeout plus one minute: 30 gives 31 minutes, and a setting of 0 or less
  // counts as 1 and gives 2.
  t.identifiant = sid;
  // The cookie's own limit is the inactivity time since it was last issued.
  t.expire_le =
      maintenant + std::chrono::minutes(std::max<long long>(1, config().session_timeout_minutes) + 1);
  s.insert(t);
}

void deconnecter(Request& rq) {
  rq.session.erase("_user_id");
  rq.session.erase("_jeton");
  rq.session.erase("_poignee");
  rq.session.erase("_sid");
  // Also drops the account already loaded, so that the rest of this request no longer sees anyone
  // signed in.
  rq.drop_ext<CompteConnecte>();
}

void installer_chargement_compte(App& app) {
  app.installer(etapes::charger_compte, [](Request& rq) -> std::optional<Response> {
    // A missing id, or one that is not an integer, leaves the request anonymous without touching
    // the database.
    json id = rq.session.get("_user_id");
    if (!id.is_number_integer()) return std::nullopt;
    // The account, unless this browser session was signed out (a cookie kept from before does not
    // sign in again): one statement, as every request pays it. A session without a name matches no
    // signed-out one.
    auto u = rq.db()
                 .query<User>()
                 .where("id = ? AND NOT EXISTS (SELECT 1 FROM sessions_terminees WHERE identifiant = ?)",
                        {id.get<std::int64_t>(), rq.session.get_string("_sid")})
                 .first();
    std::string jeton = rq.session.get_string("_jeton");
    // The token must equal the one stored on the account, so changing the stored one ends all the
    // account's sessions at once. Deactivating the account has the same effect at the next
    // request.
    if (!u || !u->actif || !u->jeton_session || jeton.empty() || *u->jeton_session != jeton) {
      deconnecter(rq);
      return std::nullopt;
    }
    // Filled from the row just read, not from the cookie, so a change of role or employee record
    // applies from the next request.
    CompteConnecte& c = rq.ext<CompteConnecte>();
    c.id = u->id;
    c.username = u->username;
    c.nom_complet = u->nom_complet;
    c.role = u->role;
    c.employee_id = u->employee_id;
    c.doit_changer_mdp = u->doit_changer_mdp;
    return std::nullopt;
  });
}

bool superviseur_ou_delegue(db::Session& s, std::optional<std::int64_t> superviseur_id,
                            const CompteConnecte* c) {
  if (!superviseur_id || !c || !c->employee_id) return false;
  if (*c->employee_id == *superviseur_id) return true;
  // ISO dates sort as text in calendar order, and both ends count: a delegation from 2026-03-01 to
  // 2026-03-10 still holds on the 10th.
  std::string jour = date_iso(aujourdhui());
  auto n = s.scalaire(
      "SELECT COUNT(*) FROM leave_delegations WHERE superviseur_id = ? AND delegue_id = ? AND actif = ? "
      "AND date_debut <= ? AND date_fin >= ?",
      {*superviseur_id, *c->employee_id, true, jour, jour});
  return n && n->en_entier() > 0;
}

SousRequete employes_geres_sous_requete(const CompteConnecte* c) {
  // Without an employee record the query is still valid but yields no row, so a caller can embed
  // it without a special case.
  if (!c || !c->employee_id) return {"SELECT id FROM employees WHERE 1 = 0", {}};
  // The parameters follow the order of the question marks. The employee id comes twice: once as
  // direct supervisor, once as delegate of another.
  std::string jour = date_iso(aujourdhui());
  return {
      "SELECT id FROM employees WHERE superviseur_id = ? OR superviseur_id IN (SELECT superviseur_id FROM "
      "leave_delegations WHERE delegue_id = ? AND actif = ? AND date_debut <= ? AND date_fin >= ?)",
      {*c->employee_id, *c->employee_id, true, jour, jour}};
}

std::vector<std::int64_t> employes_geres_par_avec_delegation(db::Session& s, const CompteConnecte* c) {
  std::vector<std::int64_t> r;
  if (!c || !c->employee_id) return r;
  auto q = employes_geres_sous_requete(c);
  for (auto& l : s.lignes(q.sql, q.params)) r.push_back(l[0].en_entier());
  return r;
}

bool peut_designer_autrui_comme_demandeur(const CompteConnecte* c) {
  // Narrower than est_administrateur: "super_view" is not accepted here.
  return c && (c->role == "admin_validateur" || c->role == "preparateur");
}

}  // namespace solvenar
