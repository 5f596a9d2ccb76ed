// The reference-list page: the ribbon of the sections the areas declare, one
// section's values, and the creation forms, each handed to the section that
// declared its kind.
#include "settings/routes_listes.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "core/noyau_records.h"
#include "core/templates.h"
#include "core/valeurs_templates.h"
#include "settings/routes_listes_internes.h"

namespace solvenar {

namespace {
using namespace listes;

Response afficher_listes(Request& rq) {
  const Section* active = nullptr;
  if (auto n = lire_entier(rq.args.get("section"), {.blancs = ""}))
    if (*n >= 1 && *n <= std::numeric_limits<int>::max()) active = section(static_cast<int>(*n));
  json ruban = json::array();
  for (auto& x : sections())
    ruban.push_back({{"n", x.rang},
                     {"titre", rq.t(x.titre)},
                     {"actif", active == &x},
                     {"url", url_for("lists_view", {{"section", std::to_string(x.rang)}})}});
  json vue = {{"titre", rq.t("Listes de référence")}, {"ruban", ruban}, {"section_active", nullptr}};
  if (active) {
    vue["section_active"] = active->rang;
    vue["section_" + std::to_string(active->rang)] = true;
    vue["section_titre"] = rq.t(active->titre);
    Organisation org = Organisation::get(rq.db());
    vue["org"] = {{"banques_mali_derniere_maj",
                   org.banques_mali_derniere_maj
                       ? date_iso(std::chrono::floor<std::chrono::days>(*org.banques_mali_derniere_maj))
                       : ""},
                  {"banques_mali_dernier_statut", org.banques_mali_dernier_statut.value_or("")}};
    if (active->vue) active->vue(rq, vue);
    // The area's fragment sees the page's values, the form token included.
    vue["csrf_token"] = csrf_token(rq);
    if (!active->fragment.empty())
      vue["section_html"] = app().templates().rendre(active->fragment, vue, rq.locale());
  }
  return rq.render("settings/lists_view.html", vue);
}

Response lists_view(Request& rq) {
  if (rq.method != "POST") return afficher_listes(rq);
  std::string kind = rq.form.get("kind");
  const Section* cible = section_du_kind(kind);
  if (!cible) return vers_listes();
  db::Session& s = rq.db();
  // "Liste mise à jour." only when a record was written; a refusal or an
  // ignored form shows its own message alone.
  if (cible->creations.at(kind)(rq) == Issue::ecrit) {
    s.commit();
    rq.flash("success", rq.t("Liste mise à jour."));
  } else {
    s.rollback();
  }
  return redirect(url_for("lists_view", {{"section", std::to_string(cible->rang)}}));
}

}  // namespace

void enregistrer_routes_listes(App& app) {
  auto m = app.module("routes_config");
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.get_post("/listes", EP(lists_view), g);
  listes::enregistrer_listes_financement(m);
  listes::enregistrer_listes_devises(m);
  ajouter_entree_menu({"parametres", "Listes", "lists_view", "list", "parametres", "administration", {}, 20});
}

}  // namespace solvenar
