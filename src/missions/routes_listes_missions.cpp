/*
 * Adds the mission funders to the shared page of reference lists and handles their creation,
 * change and deletion. Registration declares a section with its view and its creation function,
 * then two POST routes for change and deletion. Creation reports an Issue and leaves the commit to
 * its caller, while the change commits by itself. Deletion passes a usage test and a removal
 * function to a shared helper, so that a funder used by a mission leg is kept.
 */
#include "missions/routes_listes_missions.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "missions/bailleurs_missions.h"
#include "missions/missions_records.h"

namespace solvenar {

namespace {
using namespace listes;

// The set of funders in use is read once for the whole list, and each row is then looked up in it
// instead of being queried.
void vue_bailleurs_missions(Request& rq, json& vue) {
  db::Session& s = rq.db();
  auto utilises = bailleurs_missions_utilises(s);
  json r = json::array();
  for (auto& f : s.query<Funder>().order_by("code").all())
    r.push_back({{"id", f.id},
                 {"code", f.code},
                 {"nom", f.nom.value_or("")},
                 {"actif", f.actif},
                 {"utilise", utilises.count(f.id) > 0},
                 {"url_modifier", url_for("funder_update", {{"funder_id", std::to_string(f.id)}})},
                 {"url_supprimer", url_for("funder_delete", {{"funder_id", std::to_string(f.id)}})}});
  vue["funders"] = r;
  vue["bailleurs_utilises"] = utilises;
}

// The code is trimmed and put in capitals before the checks, so " eu " is tested and stored as
// "EU". An empty code goes through ignorer_champ_vide instead of the refusals below.
Issue creer_bailleur_mission(Request& rq) {
  std::string code = majuscules(rogner(rq.form.get("code")));
  if (code.empty()) return ignorer_champ_vide(rq, rq.t("Code"));
  std::string nom = rogner(rq.form.get("nom"));
  if (auto r = refus_longueur<Funder>("code", code, rq.t("Code"))) return refuser(rq, "danger", r->message);
  if (auto r = refus_longueur<Funder>("nom", nom, rq.t("Nom"))) return refuser(rq, "danger", r->message);
  Funder f;
  f.code = code;
  // A blank name stays null, as in funder_update.
  if (!nom.empty()) f.nom = nom;
  if (!ajouter_bailleur_mission(rq.db(), f))
    return refuser(rq, "warning", rq.t("Un bailleur porte déjà ce code."));
  return Issue::ecrit;
}

// The code can't be changed here: only the name and the active flag are read from the form.
Response funder_update(Request& rq, std::int64_t funder_id) {
  db::Session& s = rq.db();
  auto f = s.find<Funder>(funder_id);
  if (!f) return not_found();
  std::string nom = rogner(rq.form.get("nom"));
  if (auto r = refus_longueur<Funder>("nom", nom, rq.t("Nom")))
    return rq.refuse("danger", r->message, url_for("lists_view"));
  f->nom = nom.empty() ? std::nullopt : std::optional<std::string>(nom);
  // A browser leaves an unticked box out of the form, so a missing field means inactive.
  f->actif = !rq.form.get("actif").empty();
  maj_bailleur_mission(s, *f);
  s.commit();
  rq.flash("success", remplir(rq.t("Bailleur « {code} » mis à jour."), {{"code", f->code}}));
  return vers_listes();
}

Response funder_delete(Request& rq, std::int64_t funder_id) {
  db::Session& s = rq.db();
  auto f = s.find<Funder>(funder_id);
  if (!f) return not_found();
  return _supprimer_entite_liste_reference(
      rq, f->id,
      {"funders",
       f->code,
       [&]() -> std::optional<std::string> {
         // A message blocks the deletion and nullopt allows it.
         if (bailleur_mission_utilise(s, *f))
           return remplir(rq.t("Impossible de supprimer « {code} » : déjà utilisé sur au moins un itinéraire "
                               "de mission."),
                          {{"code", f->code}});
         return std::nullopt;
       },
       [&] { s.remove(*f); },
       {},
       "suppression_bailleur",
       "funder",
       "Bailleur"});
}

}  // namespace

// Both routes need a login and the administration level on the settings module, since they are
// reached without going through the section.
void enregistrer_listes_missions(App& app) {
  declarer_section({13,
                    "Bailleurs de missions",
                    "missions/listes_bailleurs_missions.html",
                    vue_bailleurs_missions,
                    {{"funder", creer_bailleur_mission}}});
  auto m = app.module("routes_listes_missions");
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.post("/listes/bailleur/<int:funder_id>/modifier", EP(funder_update), g);
  m.post("/listes/bailleur/<int:funder_id>/supprimer", EP(funder_delete), g);
}

}  // namespace solvenar
