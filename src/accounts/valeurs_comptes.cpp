/*
 * Gives the templates of a signed-in account what they need to know about it and builds the menu
 * it may see. Once installed, valeurs_du_compte works out the account's rank in each module,
 * checks it against the designated ids, then hands the ranks to menu_du_compte, which filters,
 * marks and groups the entries. The ranks therefore have to be in the view before the menu is
 * built. The designated ids are shared between requests; the rest is computed from the request.
 */
#include "accounts/valeurs_comptes.h"

#include <algorithm>
#include <array>
#include <map>

#include "accounts/auth.h"
#include "core/barrieres.h"
#include "core/db.h"
#include "core/garde_jusqu_au_commit.h"
#include "core/http.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"

namespace solvenar {

std::string role_libelle(const std::string& role) {
  static const std::map<std::string, std::string> t = {
      {"admin_validateur", "Administrateur / Validateur"},
      {"preparateur", "Préparateur"},
      {"lecture_seule", "Lecture seule"},
      {"employe_timesheet", "Employé (Timesheet)"},
      {"gestionnaire_stocks", "Gestionnaire Stocks"},
      {"super_view", "Super Vue (lecture seule)"},
      {"assistant_rh", "Assistant RH"},
      {"assistant_logistique_achats", "Assistant Logistique & Achats"},
      {"assistant_comptable", "Assistant Comptable"}};
  return libelle_dans_table(t, role);
}

void installer_valeurs_comptes(App& app) {
  ajouter_libelle_template("role_libelle", role_libelle);
  app.fournisseur_contexte(valeurs_du_compte);
}

namespace {
// The three accounts designated on the settings row for the mission-order and
// training circuits: every page of a signed-in account asks, and the row seldom
// changes.
std::array<std::int64_t, 3> designations_missions(db::Session& s) {
  // A single static holder serves all calls, and its key is always 0 because the query reads just
  // one row, id 1.
  static db::GardeJusquAuCommit<int, std::array<std::int64_t, 3>> gardees;
  return gardees.obtenir(0, [&] {
    // Zeroed first, so a missing settings row yields three zeros, the same value a null column
    // gets.
    std::array<std::int64_t, 3> ids{};
    static const std::string sql =
        "SELECT chef_securite_user_id, autorite_finale_user_id, "
        "responsable_formation_user_id FROM \"" +
        Organisation::table().nom + "\" WHERE id = 1";
    auto lignes = s.lignes(sql);
    // Columns fill the array by position, and the loop stops at the shorter of the two: a column
    // added to the SELECT is ignored until the array grows too.
    if (!lignes.empty())
      for (std::size_t i = 0; i < ids.size() && i < lignes[0].size(); ++i)
        ids[i] = lignes[0][i].est_nul() ? 0 : lignes[0][i].en_entier();
    return ids;
  });
}
}  // namespace

namespace {
bool entree_visible(Request& rq, const CompteConnecte& c, const json& rangs, const EntreeMenu& e) {
  const App& a = solvenar::app();
  // An entry whose endpoint has no route stops here, so menu_du_compte never asks url_for for its
  // address.
  if (!a.router.par_endpoint(e.endpoint) || !a.endpoint_ouvert_au_role(c.role, e.endpoint)) return false;
  if (!plateforme_administrative_active() && _endpoint_appartient_plateforme_administrative(e.endpoint))
    return false;
  if (!e.roles.empty() && std::find(e.roles.begin(), e.roles.end(), c.role) == e.roles.end()) return false;
  // A module absent from the ranks counts as 0, which hides the entry unless its minimum level
  // ranks 0 or lower.
  if (!e.module.empty() && rangs.value(e.module, 0) < rang_niveau(e.niveau_min)) return false;
  return !e.visible || e.visible(rq);
}

// Whether `chemin` lies under the page at `url` ("/paie/periodes/3" under "/paie/periodes").
bool sous_page(const std::string& chemin, const std::string& url) {
  // The root "/" is refused because it starts every path. The path must also be strictly longer
  // than the address, which keeps the index on the next line in range.
  if (url.size() <= 1 || chemin.size() <= url.size() || chemin.compare(0, url.size(), url) != 0) return false;
  // The match must end on a slash: "/paie/periodes2" starts with "/paie/periodes" but is not under
  // it.
  return url.back() == '/' || chemin[url.size()] == '/';
}
}  // namespace

json menu_du_compte(Request& rq, const CompteConnecte& c, const json& rangs) {
  struct Vue {
    const EntreeMenu* e;
    std::string url;
  };
  // Filled completely before `parent` is taken: that pointer aims into this vector and is compared
  // by address below, so adding an element later would break it.
  std::vector<Vue> visibles;
  for (auto& e : entrees_menu())
    if (entree_visible(rq, c, rangs, e)) visibles.push_back({&e, url_for(e.endpoint)});
  // A page that is no entry of the menu belongs to the entry whose address is the
  // longest start of its own: that entry is marked and named in the trail.
  const Vue* parent = nullptr;
  bool exacte = false;
  for (auto& v : visibles) exacte = exacte || rq.endpoint == v.e->endpoint;
  // With entries at "/paie" and "/paie/periodes", the path "/paie/periodes/3" lies under both and
  // the second, longer one wins. Only visible entries compete.
  if (!exacte)
    for (auto& v : visibles)
      if (sous_page(rq.path, v.url) && (!parent || v.url.size() > parent->url.size())) parent = &v;
  auto entree = [&](const Vue& v) {
    return json{{"libelle", rq.t(v.e->libelle)},
                {"url", v.url},
                {"icone", v.e->icone_svg},
                {"actif", rq.endpoint == v.e->endpoint},
                {"parent", &v == parent}};
  };
  json tete = json::array();
  json groupes = json::array();
  // Stays null when no parent was found, or when the parent stands above the groups, since only
  // the group loop fills it.
  json trail = nullptr;
  for (auto& v : visibles)
    if (v.e->groupe.empty()) tete.push_back(entree(v));
  for (auto& g : groupes_menu()) {
    json liste = json::array();
    bool ouvert = false;
    for (auto& v : visibles) {
      // An entry naming a group that was never declared matches no pass of this loop and appears
      // nowhere in the menu.
      if (v.e->groupe != g.cle) continue;
      json j = entree(v);
      ouvert = ouvert || j["actif"].get<bool>() || &v == parent;
      // The label is copied out of `j` here, before the push below moves it away.
      if (&v == parent) trail = {{"groupe", rq.t(g.libelle)}, {"libelle", j["libelle"]}, {"url", v.url}};
      liste.push_back(std::move(j));
    }
    if (liste.empty()) continue;
    groupes.push_back({{"cle", g.cle},
                       {"libelle", rq.t(g.libelle)},
                       {"icone", g.icone_svg},
                       {"ouvert", ouvert},
                       {"entrees", std::move(liste)}});
  }
  // Read before the return statement moves `tete` out.
  const bool a_tete = !tete.empty();
  return {{"a_tete", a_tete},
          {"tete", std::move(tete)},
          {"groupes", std::move(groupes)},
          {"parent", std::move(trail)}};
}

void valeurs_du_compte(Request& rq, json& vue) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c) return;
  db::Session& s = rq.db();
  // As with the other keys below, a value already in the view is kept; ranks placed there
  // beforehand are also the ones the menu uses.
  if (!vue.contains("mes_rangs_module")) {
    json rangs = json::object();
    for (auto& [cle, libelle] : MODULES()) rangs[cle] = rang_niveau(niveau_effectif(s, c->role, cle));
    vue["mes_rangs_module"] = rangs;
  }
  if (!vue.contains("designe_approbateur_mission")) {
    auto d = designations_missions(s);
    vue["designe_approbateur_mission"] = std::find(d.begin(), d.end(), c->id) != d.end();
  }
  if (!vue.contains("compte"))
    vue["compte"] = {{"username", c->username},
                     {"nom_complet", c->nom_complet},
                     {"role", c->role},
                     {"role_libelle", role_libelle(c->role)}};
  if (!vue.contains("menu")) vue["menu"] = menu_du_compte(rq, *c, vue["mes_rangs_module"]);
}

}  // namespace solvenar
