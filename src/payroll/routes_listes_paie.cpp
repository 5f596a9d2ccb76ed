/*
 * Plugs the pay items into the reference-lists page: a section with its view and its creation
 * handler is declared to the shared list code, and changing or deleting an item gets its own POST
 * address. The view hides some items and marks those already used or belonging to the calculation
 * engine, while the deletion asks `refus_suppression_rubrique` again before removing anything.
 * Creation only reports its outcome, whereas the update commits and redirects by itself. The rules
 * on duplicates, use and engine items are held by the pay-item functions called here, and these
 * handlers turn their answers into messages.
 */
#include "payroll/routes_listes_paie.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "labour_law/chiffres_legaux.h"
#include "payroll/paie_records.h"
#include "payroll/rubriques_paie.h"

namespace solvenar {

namespace {
using namespace listes;

// Linear search by exact key. Hidden items are left out of the view only; the update and delete
// handlers do not consult this list.
bool masquee(const std::string& cle) {
  for (auto c : CLES_RUBRIQUES_MASQUEES)
    if (cle == c) return true;
  return false;
}

// Fills `vue` in place, adding its keys to what the page already holds. The set of used ids is
// fetched once and then tested per item, which avoids one query per row.
void vue_rubriques(Request& rq, json& vue) {
  db::Session& s = rq.db();
  auto utilisees = rubriques_utilisees(s);
  json r = json::array();
  for (auto& x : s.query<RubriquePaieConfig>().order_by("ordre").all()) {
    if (masquee(x.cle)) continue;
    r.push_back({{"id", x.id},
                 {"cle", x.cle},
                 {"libelle", x.libelle},
                 {"deductible_inps_amo", x.deductible_inps_amo},
                 {"deductible_its", x.deductible_its},
                 {"deductible_tl_cfe", x.deductible_tl_cfe},
                 {"systeme", x.systeme},
                 {"categorie", x.categorie.value_or("")},
                 {"moteur", rubrique_du_moteur(x.cle)},
                 {"utilisee", utilisees.count(x.id) > 0},
                 {"url_modifier", url_for("rubrique_update", {{"rubrique_id", std::to_string(x.id)}})},
                 {"url_supprimer", url_for("rubrique_delete", {{"rubrique_id", std::to_string(x.id)}})}});
  }
  vue["rubriques"] = r;
  vue["rubriques_utilisees"] = utilisees;
  // Engine keys come from the default system items, not from the database, so the list is complete
  // even when one of them is hidden or has no row.
  json cles = json::array();
  for (auto& k : RUBRIQUES_SYSTEME_DEFAUT) cles.push_back(k.cle);
  vue["cles_rubriques_moteur"] = cles;
}

// Nothing is committed here: `Issue::ecrit` tells the caller that an item was added, and the other
// outcomes come from the shared refusal helpers. A blank label is handled as an empty field, not
// as an invalid item.
Issue creer_rubrique(Request& rq) {
  std::string libelle = rogner(rq.form.get("libelle_rubrique"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé de la rubrique"));
  RubriquePaieConfig r;
  r.libelle = libelle;
  // Category and limit are first stored as text, possibly empty, so the length check below can
  // dereference them. They are turned back into none after that check.
  r.categorie = rogner(rq.form.get("categorie_rubrique"));
  r.limite_condition = rogner(rq.form.get("limite_condition_rubrique"));
  const std::tuple<const char*, std::string, const char*> textes[] = {
      {"libelle", libelle, "Libellé"},
      {"categorie", *r.categorie, "Catégorie"},
      {"limite_condition", *r.limite_condition, "Limite ou condition"}};
  // Each text is measured against the limit of its own column, and the first one too long ends the
  // creation before the item is added.
  for (auto& [champ, v, lib] : textes)
    if (auto refus = refus_longueur<RubriquePaieConfig>(champ, v, rq.t(lib)))
      return refuser(rq, "danger", refus->message);
  // Only the exact value "oui" sets a flag; any other value leaves it false.
  r.deductible_inps_amo = rq.form.get("deductible_inps_amo") == "oui";
  r.deductible_its = rq.form.get("deductible_its") == "oui";
  r.deductible_tl_cfe = rq.form.get("deductible_tl_cfe") == "oui";
  r.caractere_remboursement = rq.form.get("caractere_remboursement_rubrique") == "oui";
  if (r.categorie->empty()) r.categorie.reset();
  if (r.limite_condition->empty()) r.limite_condition.reset();
  std::string justification = rogner(rq.form.get("justification_rubrique"));
  if (!justification.empty()) r.justification_remboursement = justification;
  // The label and the key derived for the item can each collide with an existing one, and the two
  // cases get different messages.
  switch (ajouter_rubrique(rq.db(), r)) {
    case RefusRubrique::libelle_pris:
      return refuser(rq, "warning", rq.t("Une rubrique porte déjà ce libellé."));
    case RefusRubrique::cle_prise:
      return refuser(rq, "warning", rq.t("Une rubrique équivalente existe déjà."));
    case RefusRubrique::aucun:
      break;
  }
  return Issue::ecrit;
}

// Only the three deductibility flags can be changed here; label, category and key stay as they
// were created. All three are rewritten on each call, so a form must send every flag it wants to
// keep.
Response rubrique_update(Request& rq, std::int64_t rubrique_id) {
  db::Session& s = rq.db();
  auto r = s.find<RubriquePaieConfig>(rubrique_id);
  if (!r) return not_found();
  maj_deductibilite(s, *r, rq.form.get("deductible_inps_amo") == "oui",
                    rq.form.get("deductible_its") == "oui", rq.form.get("deductible_tl_cfe") == "oui");
  s.commit();
  rq.flash("success",
           remplir(rq.t("Déductibilité de « {libelle} » mise à jour."), {{"libelle", r->libelle}}));
  return vers_listes();
}

// The shared deletion helper receives what is specific to pay items: the refusal test, the removal
// and the audit names. The lambdas refer to `s` and `r` of this function, so they may only run
// during the call.
Response rubrique_delete(Request& rq, std::int64_t rubrique_id) {
  db::Session& s = rq.db();
  auto r = s.find<RubriquePaieConfig>(rubrique_id);
  if (!r) return not_found();
  return _supprimer_entite_liste_reference(
      rq, r->id,
      {"rubriques_paie_config",
       r->libelle,
       [&]() -> std::optional<std::string> {
         // An engine item is refused for its role and another one for being used on a payslip.
         // Returning none lets the deletion go ahead.
         switch (refus_suppression_rubrique(s, *r)) {
           case RefusSuppressionRubrique::moteur:
             return remplir(
                 rq.t("« {libelle} » est une rubrique structurelle du moteur de calcul : elle ne peut "
                      "pas être supprimée."),
                 {{"libelle", r->libelle}});
           case RefusSuppressionRubrique::utilisee:
             return remplir(
                 rq.t("Impossible de supprimer « {libelle} » : déjà utilisée sur au moins un bulletin."),
                 {{"libelle", r->libelle}});
           case RefusSuppressionRubrique::aucun:
             break;
         }
         return std::nullopt;
       },
       [&] { s.remove(*r); },
       {},
       "suppression_rubrique",
       "rubrique_paie_config",
       "Rubrique"});
}

}  // namespace

void enregistrer_listes_paie(App& app) {
  // The form kind "rubrique_ajout" is tied to `creer_rubrique`, so creation arrives through the
  // shared page and has no address of its own below.
  declarer_section({10,
                    "Rubriques de paie",
                    "payroll/listes_rubriques.html",
                    vue_rubriques,
                    {{"rubrique_ajout", creer_rubrique}}});
  auto m = app.module("routes_listes_paie");
  // Both addresses share these guards: a login and the "administration" level on the settings
  // module.
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.post("/listes/rubrique/<int:rubrique_id>/modifier", EP(rubrique_update), g);
  m.post("/listes/rubrique/<int:rubrique_id>/supprimer", EP(rubrique_delete), g);
}

}  // namespace solvenar
