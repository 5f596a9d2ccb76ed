// Accounts, roles and module permissions: the levels, their per-process cache,
// the page guards and the signed-in identity of a request.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/compte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/rangs.h"

namespace solvenar {
struct User;
namespace db {
class Session;
}

const std::vector<std::string>& ROLES();
const std::vector<std::string>& ROLES_PERMISSION_CONFIGURABLES();
// The modules of the permission matrix, by rank: each area declares its own.
void declarer_module(int rang, std::string cle, std::string libelle, std::string niveau_defaut = "aucun");
const std::vector<std::pair<std::string, std::string>>& MODULES();  // (key, label)
const std::vector<std::string>& NIVEAUX_PERMISSION();               // lowest first
bool role_connu(const std::string& role);

// Position of a level in NIVEAUX_PERMISSION, -1 for an unknown text.
int rang_niveau(const std::string& niveau);
// The level of a module without a stored row: the one its area declared (organigramme
// `lecture`), else `aucun`.
std::string niveau_par_defaut(const std::string& module);

// admin_validateur and super_view: administration everywhere; otherwise the
// stored row, else the module's default, kept in the process-wide cache.
std::string niveau_effectif(db::Session& s, const std::string& role, const std::string& module);
void invalider_cache_permissions_module();

// Page guards. An anonymous visitor goes to the sign-in page with `next`; a
// refused account gets the one refusal message and goes to the dashboard.
Guard login_required();
Guard role_required(std::vector<std::string> roles);  // always admits admin_validateur and super_view
Guard module_required(std::string module, std::string niveau_min = "lecture");
// For the self-service pages: a refusal when the account has no employee record, else none.
std::optional<Response> refus_sans_fiche(Request& rq);

// Signs the account in for this browser session (made permanent) / out.
void connecter(Request& rq, User& u);
void deconnecter(Request& rq);
// What a successful sign-in also starts once committed (the bank list refresh),
// registered by the area that owns it; run by the sign-in page.
void apres_connexion(std::function<void()> f);
void lancer_apres_connexion();
// Records the end of this browser session (in the request's transaction): its
// cookie, kept from before, is refused afterwards; other sessions of the
// account go on.
void terminer_session(Request& rq);
// Loads the signed-in account of each request from its session: an unknown or
// inactive account, or a session of an older password, reads as anonymous.
void installer_chargement_compte(App& app);

// Whether the account may act as the supervisor `superviseur_id` (itself or its
// active leave delegate on today's local date).
bool superviseur_ou_delegue(db::Session& s, std::optional<std::int64_t> superviseur_id,
                            const CompteConnecte* c);
std::vector<std::int64_t> employes_geres_par_avec_delegation(db::Session& s, const CompteConnecte* c);
// The same employees as a sub-query ("SELECT id FROM employees ..."), for counts in one statement.
struct SousRequete {
  std::string sql;
  std::vector<db::Param> params;
};
SousRequete employes_geres_sous_requete(const CompteConnecte* c);
bool peut_designer_autrui_comme_demandeur(const CompteConnecte* c);

}  // namespace solvenar
