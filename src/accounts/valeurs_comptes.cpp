#include "accounts/valeurs_comptes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>

#include "accounts/auth.h"
#include "core/barrieres.h"
#include "core/db.h"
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
// training circuits. Every page of a signed-in account asks, and the row seldom
// changes: it is read again after any commit of this process, and at least every
// two seconds for a change made by another program.
std::array<std::int64_t, 3> designations_missions(db::Session& s) {
  struct Memoire {
    std::mutex verrou;
    bool lue = false;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point quand;
    std::array<std::int64_t, 3> ids{};
  };
  static Memoire m;
  auto maintenant = std::chrono::steady_clock::now();
  std::uint64_t generation = db::generation_des_ecritures();
  {
    std::lock_guard l(m.verrou);
    if (m.lue && m.generation == generation && maintenant - m.quand < std::chrono::seconds(2)) return m.ids;
  }
  std::array<std::int64_t, 3> ids{};
  static const std::string sql =
      "SELECT chef_securite_user_id, autorite_finale_user_id, "
      "responsable_formation_user_id FROM \"" +
      Organisation::table().nom + "\" WHERE id = 1";
  auto lignes = s.lignes(sql);
  if (!lignes.empty())
    for (std::size_t i = 0; i < ids.size() && i < lignes[0].size(); ++i)
      ids[i] = lignes[0][i].est_nul() ? 0 : lignes[0][i].en_entier();
  std::lock_guard l(m.verrou);
  m.lue = true;
  m.generation = generation;
  m.quand = maintenant;
  m.ids = ids;
  return ids;
}
}  // namespace

void valeurs_du_compte(Request& rq, json& vue) {
  const CompteConnecte* c = compte_connecte(rq);
  if (!c) return;
  db::Session& s = rq.db();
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
  if (!vue.contains("menu")) {
    json menu = json::array();
    for (auto& e : entrees_menu()) {
      const App& a = solvenar::app();
      if (!a.router.par_endpoint(e.endpoint) || !a.endpoint_ouvert_au_role(c->role, e.endpoint)) continue;
      if (!plateforme_administrative_active() && _endpoint_appartient_plateforme_administrative(e.endpoint))
        continue;
      if (!e.roles.empty() && std::find(e.roles.begin(), e.roles.end(), c->role) == e.roles.end()) continue;
      if (!e.module.empty() && vue["mes_rangs_module"].value(e.module, 0) < rang_niveau(e.niveau_min))
        continue;
      menu.push_back({{"libelle", rq.t(e.libelle)},
                      {"url", url_for(e.endpoint)},
                      {"icone", e.icone_svg},
                      {"actif", rq.endpoint == e.endpoint}});
    }
    vue["menu"] = menu;
  }
}

}  // namespace solvenar
