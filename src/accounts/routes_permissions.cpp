/*
 * Shows and saves the access level that each configurable role has on each module. Both pages
 * start from the stored rows, keyed by role and module: the first lays them out as a matrix of
 * choices, the second compares them with the posted fields and writes the differences. The field
 * name niveau__role__module ties the two together, so both must build it the same way. A save that
 * changes something is logged and committed, then the cached permissions are dropped.
 */
#include "accounts/routes_permissions.h"

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "core/db.h"
#include "core/i18n.h"
#include "core/valeurs_templates.h"

namespace solvenar {

namespace {

// Keys have the form "role|module", which both pages rebuild for their lookups. If two rows held
// the same pair, emplace would keep the first one read.
std::map<std::string, RoleModulePermission> lignes_existantes(db::Session& s) {
  std::map<std::string, RoleModulePermission> r;
  for (auto& p : s.query<RoleModulePermission>().all()) r.emplace(p.role + "|" + p.module, p);
  return r;
}

Response permissions_module_list(Request& rq) {
  auto existantes = lignes_existantes(rq.db());
  json matrice = json::array();
  for (auto& [cle, libelle] : MODULES()) {
    json niveaux = json::array();
    for (auto& role : ROLES_PERMISSION_CONFIGURABLES()) {
      auto it = existantes.find(role + "|" + cle);
      // A pair without a stored row shows the default level of its module, so each role has a
      // choice marked even before the first save.
      std::string niveau = it != existantes.end() ? it->second.niveau : niveau_par_defaut(cle);
      json options = json::array();
      for (auto& n : NIVEAUX_PERMISSION())
        options.push_back({{"niveau", n},
                           {"libelle", rq.t(n == "aucun"     ? "Aucun"
                                            : n == "lecture" ? "Lecture"
                                            : n == "gestion" ? "Gestion"
                                                             : "Administration")},
                           {"choisi", n == niveau}});
      niveaux.push_back({{"role", role},
                         {"champ", "niveau__" + role + "__" + cle},
                         {"niveau", niveau},
                         {"options", options}});
    }
    matrice.push_back({{"module", cle}, {"libelle", libelle}, {"niveaux", niveaux}});
  }
  json roles = json::array();
  for (auto& r : ROLES_PERMISSION_CONFIGURABLES()) roles.push_back(r);
  return rq.render("accounts/permissions_module.html",
                   {{"titre", rq.t("Permissions par module")},
                    {"matrice", matrice},
                    {"roles", roles},
                    {"niveaux", NIVEAUX_PERMISSION()},
                    {"url_action", url_for("permissions_module_enregistrer")}});
}

Response permissions_module_enregistrer(Request& rq) {
  db::Session& s = rq.db();
  auto existantes = lignes_existantes(s);
  int changements = 0;
  for (auto& [module, libelle] : MODULES()) {
    for (auto& role : ROLES_PERMISSION_CONFIGURABLES()) {
      const std::string* v = rq.form.find("niveau__" + role + "__" + module);
      // A field missing from the form counts as "aucun", not as unchanged.
      std::string niveau = v ? *v : "aucun";
      if (rang_niveau(niveau) < 0) continue;  // not a level: that pair stays as it is
      auto it = existantes.find(role + "|" + module);
      if (it == existantes.end()) {
        // A pair gets its row at its first save, even when the posted level equals the default
        // that was shown. Saving an untouched matrix can therefore count changes once; the same
        // save repeated finds equal levels and counts none.
        RoleModulePermission p;
        p.role = role;
        p.module = module;
        p.niveau = niveau;
        s.insert(p);
        ++changements;
      } else if (it->second.niveau != niveau) {
        it->second.niveau = niveau;
        s.update(it->second);
        ++changements;
      }
    }
  }
  if (changements > 0) {
    log_action(rq, "modification_permissions_module", "role_module_permission", "",
               remplir(rq.t("{n} niveau(x) modifié(s)."), {{"n", std::to_string(changements)}}));
    s.commit();
    // Must follow the commit: a request refilling the cache before it would read the old levels
    // and keep them.
    invalider_cache_permissions_module();
    rq.flash("success", rq.t("Permissions mises à jour."));
  } else {
    rq.flash("success", rq.t("Aucun changement."));
  }
  return redirect(url_for("permissions_module_list"));
}

}  // namespace

void enregistrer_routes_permissions(App& app) {
  auto m = app.module("routes_permissions");
  m.get("/parametres/permissions", EP(permissions_module_list),
        {login_required(), role_required({"admin_validateur"})});
  m.post("/parametres/permissions/enregistrer", EP(permissions_module_enregistrer),
         {login_required(), role_required({"admin_validateur"})});
  ajouter_entree_menu({"administration",
                       "Permissions",
                       "permissions_module_list",
                       "shield",
                       "",
                       "lecture",
                       {"admin_validateur", "super_view"},
                       20});
}

}  // namespace solvenar
