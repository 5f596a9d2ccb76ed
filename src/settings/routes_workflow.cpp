/*
 * Serves the settings page for approval circuits: GET gathers the reference lists, roles and rules
 * for display, POST passes the form to one handler according to its kind field. The handlers share
 * a pattern: read and check the fields, flash a message or simply return when something is wrong,
 * then write the record and an audit entry. None of them commits; the dispatcher does so once
 * after the handler returns, so a record and its audit entry are saved together. This relies on
 * handlers finishing their checks before their first write, because a refusal does not roll back.
 */
#include "settings/routes_workflow.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "accounts/comptes_records.h"
#include "approvals/approval_engine.h"
#include "approvals/workflow_records.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "core/valeurs_templates.h"
#include "funding/financement_records.h"
#include "missions/missions_records.h"

namespace solvenar {
namespace {
using listes::ordre_suivant;

Response vers_page() {
  return redirect(url_for("parametres_workflow"));
}

// Missing or not an integer: absent.
std::optional<std::int64_t> id_champ(Request& rq, const std::string& champ) {
  // Zero, negative or unknown numbers pass through here, so callers look the record up before
  // using the identifier.
  auto n = lire_entier(rogner(rq.form.get(champ)), {.blancs = ""});
  if (!n) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

// For optional columns: blank text is stored as absent, not as an empty string.
std::optional<std::string> texte_ou_aucun(Request& rq, const std::string& champ) {
  std::string v = rogner(rq.form.get(champ));
  if (v.empty()) return std::nullopt;
  return v;
}

// Spelling used in the audit details, as in "actif=True".
std::string vrai_faux(bool v) {
  return v ? "True" : "False";
}

// ---------------------------------------------------------------- the page

Response afficher(Request& rq) {
  db::Session& s = rq.db();
  // Names by identifier, filled while the lists are read and used afterwards to label records that
  // refer to them. The order of the blocks below therefore matters: regions before cercles, users
  // before roles, and everything before the rules.
  std::map<std::int64_t, std::string> noms_comptes, noms_regions, libelles_roles, codes_projets,
      codes_bailleurs, libelles_types;
  json utilisateurs = json::array();
  // Inactive accounts are read too, so that a role or step still naming one can show its name.
  for (auto& u : s.query<User>().order_by("username").all()) {
    noms_comptes[u.id] = u.nom_complet;
    utilisateurs.push_back(
        {{"id", u.id}, {"username", u.username}, {"nom_complet", u.nom_complet}, {"actif", u.actif}});
  }
  json regions = json::array();
  for (auto& r : s.query<Region>().order_by("nom").all()) {
    noms_regions[r.id] = r.nom;
    regions.push_back({{"id", r.id}, {"nom", r.nom}, {"actif", r.actif}});
  }
  json cercles = json::array();
  // The region's name comes from the map filled just above; an identifier missing from it gives an
  // empty name.
  for (auto& c : s.query<Cercle>().order_by("nom").all())
    cercles.push_back(
        {{"id", c.id}, {"nom", c.nom}, {"region", noms_regions[c.region_id]}, {"actif", c.actif}});
  json types = json::array();
  for (auto& t : s.query<ActiviteType>().order_by("ordre, libelle").all()) {
    libelles_types[t.id] = t.libelle;
    types.push_back({{"id", t.id}, {"code", t.code}, {"libelle", t.libelle}, {"actif", t.actif}});
  }
  json natures = json::array();
  for (auto& n : s.query<NatureDepense>().order_by("ordre, libelle").all())
    natures.push_back({{"id", n.id}, {"libelle", n.libelle}, {"actif", n.actif}});
  json roles = json::array();
  for (auto& r : s.query<ApprovalRole>().order_by("libelle").all()) {
    libelles_roles[r.id] = r.libelle;
    // Each role carries its own list of accounts with the current holder marked. The accounts
    // follow the map's order, by identifier rather than by username. A role without a holder marks
    // none, since an empty optional equals no identifier.
    json choix = json::array();
    for (auto& [id, nom] : noms_comptes)
      choix.push_back({{"id", id}, {"nom", nom}, {"choisi", r.user_id == id}});
    roles.push_back({{"id", r.id},
                     {"code", r.code},
                     {"libelle", r.libelle},
                     {"titulaire", r.user_id ? noms_comptes[*r.user_id] : ""},
                     {"choix_titulaires", choix},
                     {"actif", r.actif}});
  }
  json funders = json::array();
  // Only active funders are offered for new rules. As the map is filled from the same query, a
  // rule tied to an inactive funder shows its number instead of its code.
  for (auto& f : s.query<TimesheetProject>().where("actif = ?", {true}).order_by("ordre, code").all()) {
    codes_bailleurs[f.id] = f.code;
    funders.push_back({{"id", f.id}, {"code", f.code}, {"nom", f.nom}});
  }
  json projects = json::array();
  // The same restriction to active records applies to projects, with the same effect on existing
  // rules.
  for (auto& p : s.query<TimesheetProjectCode>().where("actif = ?", {true}).order_by("ordre, code").all()) {
    codes_projets[p.id] = p.code;
    projects.push_back({{"id", p.id}, {"code", p.code}, {"nom", p.nom}});
  }
  // No identifier gives an empty text, a known one its name, and one missing from the map its
  // number: 12 becomes "#12". It uses find because operator[] would add an empty entry to the map
  // and hide the number.
  auto nom_de = [](std::map<std::int64_t, std::string>& m, const std::optional<std::int64_t>& id) {
    if (!id) return std::string();
    auto it = m.find(*id);
    return it == m.end() ? "#" + std::to_string(*id) : it->second;
  };
  json regles = json::array();
  // Within a document type the highest priority comes first, and equal priorities go by
  // identifier: priorities 0, 10, 10 with identifiers 1, 2, 3 are listed as 2, 3, 1.
  for (auto& r : s.query<WorkflowApprovalRule>().order_by("document_type, ordre_priorite DESC, id").all()) {
    json etapes = json::array();
    for (auto& e : s.enfants<WorkflowApprovalRuleStep>("rule_id", r.id, "ordre"))
      etapes.push_back({{"id", e.id},
                        {"ordre", e.ordre},
                        {"libelle_etape", e.libelle_etape.value_or("")},
                        {"strategie", e.strategie},
                        {"role", nom_de(libelles_roles, e.approval_role_id)},
                        {"utilisateur", nom_de(noms_comptes, e.utilisateur_fixe_id)}});
    // The amount bounds are tested for presence, not value: a bound of 0 is displayed, while an
    // absent one gives an empty text.
    regles.push_back({{"id", r.id},
                      {"document_type", r.document_type},
                      {"libelle", r.libelle.value_or("")},
                      {"montant_min", r.montant_min ? repr_float(*r.montant_min) : ""},
                      {"montant_max", r.montant_max ? repr_float(*r.montant_max) : ""},
                      {"projet", nom_de(codes_projets, r.project_id)},
                      {"bailleur", nom_de(codes_bailleurs, r.funder_id)},
                      {"departement", r.departement.value_or("")},
                      {"activite_type", nom_de(libelles_types, r.activite_type_id)},
                      {"ordre_priorite", r.ordre_priorite},
                      {"actif", r.actif},
                      {"etapes", etapes}});
  }
  json strategies = json::array();
  // The same list that ajouter_etape checks against, so a strategy offered by the page is one it
  // accepts.
  for (auto st : STRATEGIES_ETAPE) strategies.push_back(st);
  return rq.render("settings/parametres_workflow_regles.html", {{"titre", rq.t("Circuits d'approbation")},
                                                                {"regions", regions},
                                                                {"cercles", cercles},
                                                                {"activite_types", types},
                                                                {"natures", natures},
                                                                {"roles", roles},
                                                                {"regles", regles},
                                                                {"utilisateurs", utilisateurs},
                                                                {"strategies", strategies},
                                                                {"funders", funders},
                                                                {"projects", projects}});
}

// ---------------------------------------------------------------- the changes

// A text longer than its column is refused, naming the field.
template <class T>
bool trop_long(Request& rq, const std::string& colonne, const std::string& valeur, const char* libelle) {
  // T selects the record type whose column limit applies. A true result means that the message is
  // already queued, so callers only have to return.
  if (auto r = refus_longueur<T>(colonne, valeur, rq.t(libelle))) {
    rq.flash("danger", r->message);
    return true;
  }
  return false;
}

void creer_region(Request& rq) {
  db::Session& s = rq.db();
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty() || trop_long<Region>(rq, "nom", nom, "Nom")) return;
  // Inactive regions count as well: a name stays taken after its region is switched off. A
  // duplicate ends here without a message.
  if (s.query<Region>().where("nom = ?", {nom}).count()) return;
  Region r;
  r.nom = nom;
  s.insert(r);
  log_action(rq, "creation_region", "region", nom);
}

void creer_cercle(Request& rq) {
  db::Session& s = rq.db();
  auto region = id_champ(rq, "region_id");
  // The parent must exist before anything else is examined; a missing, non-numeric or unknown
  // region gets the same message.
  if (!region || !s.find<Region>(*region)) {
    rq.flash("danger", rq.t("Sélectionnez la région à laquelle rattacher ce cercle."));
    return;
  }
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty() || trop_long<Cercle>(rq, "nom", nom, "Nom")) return;
  // A name is unique within its region only, so two regions may each have a cercle of the same
  // name.
  if (s.query<Cercle>().where("region_id = ? AND nom = ?", {*region, nom}).count()) return;
  Cercle c;
  c.region_id = *region;
  c.nom = nom;
  s.insert(c);
  log_action(rq, "creation_cercle", "cercle", nom);
}

void creer_activite_type(Request& rq) {
  db::Session& s = rq.db();
  // Put in capitals before the length and duplicate checks, so that "ate" is compared and stored
  // as "ATE" and cannot be added beside it.
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string libelle = rogner(rq.form.get("libelle"));
  if (code.empty() || libelle.empty()) return;
  if (trop_long<ActiviteType>(rq, "code", code, "Code") ||
      trop_long<ActiviteType>(rq, "libelle", libelle, "Libellé"))
    return;
  if (s.query<ActiviteType>().where("code = ?", {code}).count()) {
    rq.flash("warning", rq.t("Un type d'activité porte déjà ce code."));
    return;
  }
  ActiviteType t;
  t.code = code;
  t.libelle = libelle;
  // Supplies the sort position; the page lists types by ordre, then by label.
  t.ordre = ordre_suivant(s, "activite_types");
  s.insert(t);
  log_action(rq, "creation_activite_type", "activite_type", code);
}

void creer_nature(Request& rq) {
  db::Session& s = rq.db();
  std::string libelle = rogner(rq.form.get("libelle"));
  if (libelle.empty() || trop_long<NatureDepense>(rq, "libelle", libelle, "Libellé")) return;
  // This list has no code, so the label is what must be unique, inactive entries included.
  if (s.query<NatureDepense>().where("libelle = ?", {libelle}).count()) {
    rq.flash("warning", rq.t("Une nature de dépense porte déjà ce libellé."));
    return;
  }
  NatureDepense n;
  n.libelle = libelle;
  n.ordre = ordre_suivant(s, "natures_depense");
  s.insert(n);
  log_action(rq, "creation_nature_depense", "nature_depense", libelle);
}

// A record chosen in a list: absent when not given (or not a number); an
// identifier naming no record is refused, naming the field.
template <class T>
bool choix(Request& rq, const std::string& champ, const char* libelle, std::optional<std::int64_t>& sortie) {
  // The output is written before the lookup. After a refusal it holds the unknown identifier, so
  // the caller must give up its record without saving it.
  sortie = id_champ(rq, champ);
  if (sortie && !rq.db().find<T>(*sortie)) {
    rq.flash("danger", remplir(rq.t("{champ} : choix introuvable."), {{"champ", rq.t(libelle)}}));
    return false;
  }
  return true;
}

void creer_role(Request& rq) {
  db::Session& s = rq.db();
  std::string code = majuscules(rogner(rq.form.get("code")));
  std::string libelle = rogner(rq.form.get("libelle"));
  if (code.empty() || libelle.empty()) return;
  if (trop_long<ApprovalRole>(rq, "code", code, "Code") ||
      trop_long<ApprovalRole>(rq, "libelle", libelle, "Libellé"))
    return;
  if (s.query<ApprovalRole>().where("code = ?", {code}).count()) {
    rq.flash("warning", rq.t("Un rôle d'approbation porte déjà ce code."));
    return;
  }
  ApprovalRole r;
  r.code = code;
  r.libelle = libelle;
  // The holder is optional: a blank field creates the role without one. An unknown account stops
  // here, before the insert.
  if (!choix<User>(rq, "user_id", "Titulaire", r.user_id)) return;
  s.insert(r);
  log_action(rq, "creation_approval_role", "approval_role", code);
}

void maj_titulaire(Request& rq) {
  db::Session& s = rq.db();
  auto id = id_champ(rq, "role_id");
  auto r = id ? s.find<ApprovalRole>(*id) : std::nullopt;
  if (!r) return;
  // A blank choice clears the field, so this form also removes a holder. On refusal only the local
  // copy has changed, as the update comes after.
  if (!choix<User>(rq, "user_id", "Titulaire", r->user_id)) return;
  s.update(*r);
  log_action(rq, "maj_titulaire_approval_role", "approval_role", r->code);
}

// An amount bound: none when blank; a refusal naming the field when it is not a number.
bool lire_montant(Request& rq, const std::string& champ, const char* libelle, std::optional<double>& sortie) {
  std::string texte = rogner(rq.form.get(champ));
  // Cleared first, so that a blank or refused field leaves no earlier bound behind. Blank returns
  // true because having no bound is a valid answer.
  sortie.reset();
  if (texte.empty()) return true;
  auto v = lire_reel(texte);
  if (!v) {
    rq.flash("danger", remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t(libelle)}}));
    return false;
  }
  sortie = *v;
  return true;
}

// Builds the rule in memory and inserts it only once every check has passed. Only the document
// type is required; the other criteria stay absent when blank. The rule is created without steps,
// which ajouter_etape adds one at a time.
void creer_regle(Request& rq) {
  db::Session& s = rq.db();
  std::string type = rogner(rq.form.get("document_type"));
  if (type.empty()) {
    rq.flash("danger", rq.t("Le type de document est obligatoire."));
    return;
  }
  WorkflowApprovalRule r;
  r.document_type = type;
  r.libelle = texte_ou_aucun(rq, "libelle");
  r.departement = texte_ou_aucun(rq, "departement");
  // Absent texts are checked as empty ones. The || stops at the first refusal, so one submission
  // reports one field at a time, here and in the two groups of checks that follow.
  if (trop_long<WorkflowApprovalRule>(rq, "document_type", type, "Type de document") ||
      trop_long<WorkflowApprovalRule>(rq, "libelle", r.libelle.value_or(""), "Libellé") ||
      trop_long<WorkflowApprovalRule>(rq, "departement", r.departement.value_or(""), "Département"))
    return;
  if (!lire_montant(rq, "montant_min", "Montant minimum", r.montant_min) ||
      !lire_montant(rq, "montant_max", "Montant maximum", r.montant_max))
    return;
  if (!choix<TimesheetProjectCode>(rq, "project_id", "Projet", r.project_id) ||
      !choix<TimesheetProject>(rq, "funder_id", "Bailleur", r.funder_id) ||
      !choix<ActiviteType>(rq, "activite_type_id", "Type d'activité", r.activite_type_id))
    return;
  // The range is tested before narrowing to int: 3000000000 exceeds INT32_MAX (2147483647) and
  // becomes 0 instead of a wrapped value. A blank or non-numeric priority also gives 0, without a
  // message.
  auto priorite = lire_entier(rogner(rq.form.get("ordre_priorite")), {.blancs = ""});
  r.ordre_priorite =
      priorite && *priorite >= INT32_MIN && *priorite <= INT32_MAX ? static_cast<int>(*priorite) : 0;
  r.actif = true;
  s.insert(r);
  log_action(rq, "creation_regle_workflow", "workflow_approval_rule", type);
}

void ajouter_etape(Request& rq) {
  db::Session& s = rq.db();
  auto id = id_champ(rq, "rule_id");
  auto regle = id ? s.find<WorkflowApprovalRule>(*id) : std::nullopt;
  std::string strategie = rq.form.get("strategie");
  bool connue = false;
  // The strategy is compared exactly as sent, without trimming, and must equal one of the known
  // values.
  for (auto st : STRATEGIES_ETAPE) connue = connue || st == strategie;
  if (!regle || !connue) {
    rq.flash("danger", rq.t("Règle ou stratégie d'étape invalide."));
    return;
  }
  WorkflowApprovalRuleStep e;
  e.rule_id = regle->id;
  // After the highest step: deleted steps leave their gaps.
  auto m = s.scalaire("SELECT MAX(ordre) FROM workflow_approval_rule_steps WHERE rule_id = ?", {regle->id});
  // MAX over no rows is null, so a first step gets 1. With steps 1 and 3 left after a deletion the
  // next gets 4; counting the rows would give 3 again.
  e.ordre = (m && !m->est_nul() ? static_cast<int>(m->en_entier()) : 0) + 1;
  e.libelle_etape = texte_ou_aucun(rq, "libelle_etape");
  if (trop_long<WorkflowApprovalRuleStep>(rq, "libelle_etape", e.libelle_etape.value_or(""),
                                          "Libellé de l'étape"))
    return;
  e.strategie = strategie;
  // Both references are optional, but an identifier that is given must name an existing record.
  if (!choix<ApprovalRole>(rq, "approval_role_id", "Rôle d'approbation", e.approval_role_id) ||
      !choix<User>(rq, "utilisateur_fixe_id", "Utilisateur", e.utilisateur_fixe_id))
    return;
  s.insert(e);
  // Filed under the rule's identifier, as is the deletion of a step, so a rule's audit trail also
  // covers its steps.
  log_action(rq, "ajout_etape_regle_workflow", "workflow_approval_rule", std::to_string(regle->id));
}

void supprimer_etape(Request& rq) {
  db::Session& s = rq.db();
  auto id = id_champ(rq, "step_id");
  auto e = id ? s.find<WorkflowApprovalRuleStep>(*id) : std::nullopt;
  if (!e) return;
  // The remaining steps are not renumbered. The local copy outlives the removal, which lets the
  // audit entry still read its rule_id.
  s.remove(*e);
  log_action(rq, "suppression_etape_regle_workflow", "workflow_approval_rule", std::to_string(e->rule_id));
}

void basculer_regle(Request& rq) {
  db::Session& s = rq.db();
  auto id = id_champ(rq, "rule_id");
  auto r = id ? s.find<WorkflowApprovalRule>(*id) : std::nullopt;
  if (!r) return;
  // Flips the stored state instead of taking one from the form: sending the form twice returns the
  // rule to where it was. The audit detail records the new state.
  r->actif = !r->actif;
  s.update(*r);
  log_action(rq, "maj_regle_workflow", "workflow_approval_rule", std::to_string(r->id),
             "actif=" + vrai_faux(r->actif));
}

// Step instances of documents already routed keep the rule they came from: a
// rule they name is switched off, never deleted.
void supprimer_regle(Request& rq) {
  db::Session& s = rq.db();
  auto id = id_champ(rq, "rule_id");
  auto r = id ? s.find<WorkflowApprovalRule>(*id) : std::nullopt;
  if (!r) return;
  // One instance naming the rule is enough to refuse, whatever the state of that step.
  if (s.query<WorkflowStepInstance>().where("rule_id = ?", {r->id}).count()) {
    rq.flash("danger", rq.t("Cette règle a déjà servi à des documents : elle ne peut pas être supprimée. "
                            "Désactivez-la pour qu'elle ne serve plus."));
    return;
  }
  s.remove(*r);
  log_action(rq, "suppression_regle_workflow", "workflow_approval_rule", std::to_string(r->id));
}

// Works for any record type with an id and an actif field. T decides which record is changed;
// table serves only as the audit label and must be kept in step with T by the caller. The action
// name is built from kind, so "region_toggle" is logged as "maj_region_toggle".
template <class T>
void basculer(Request& rq, const std::string& kind, const std::string& table) {
  db::Session& s = rq.db();
  auto id = id_champ(rq, "obj_id");
  auto x = id ? s.find<T>(*id) : std::nullopt;
  if (!x) return;
  x->actif = !x->actif;
  s.update(*x);
  log_action(rq, "maj_" + kind, table, std::to_string(x->id), "actif=" + vrai_faux(x->actif));
}

// The kind values must match those sent by the page's forms. An unknown one runs no handler and
// leads back to the page without a message.
Response parametres_workflow(Request& rq) {
  if (rq.method != "POST") return afficher(rq);
  std::string kind = rq.form.get("kind");
  if (kind == "region")
    creer_region(rq);
  else if (kind == "cercle")
    creer_cercle(rq);
  else if (kind == "activite_type")
    creer_activite_type(rq);
  else if (kind == "nature_depense")
    creer_nature(rq);
  else if (kind == "approval_role")
    creer_role(rq);
  else if (kind == "approval_role_titulaire")
    maj_titulaire(rq);
  else if (kind == "regle")
    creer_regle(rq);
  else if (kind == "regle_etape")
    ajouter_etape(rq);
  else if (kind == "regle_etape_supprimer")
    supprimer_etape(rq);
  else if (kind == "regle_toggle")
    basculer_regle(rq);
  else if (kind == "regle_supprimer")
    supprimer_regle(rq);
  else if (kind == "region_toggle")
    basculer<Region>(rq, kind, "regions");
  else if (kind == "cercle_toggle")
    basculer<Cercle>(rq, kind, "cercles");
  else if (kind == "activite_type_toggle")
    basculer<ActiviteType>(rq, kind, "activite_types");
  else if (kind == "nature_depense_toggle")
    basculer<NatureDepense>(rq, kind, "natures_depense");
  else if (kind == "approval_role_toggle")
    basculer<ApprovalRole>(rq, kind, "approval_roles");
  // The only commit for the handlers above. After a refusal nothing has been written, so there is
  // no partial record to save.
  rq.db().commit();
  return vers_page();
}

}  // namespace

void enregistrer_routes_workflow(App& app) {
  auto m = app.module("routes_workflow", Module::plateforme_administrative);
  m.get_post("/parametres/workflow", EP(parametres_workflow),
             {login_required(), module_required("parametres", "administration")});
  // The menu entry names the page as url_for does, and repeats the module and section required by
  // the route; change them together, or the menu and the access condition will disagree.
  ajouter_entree_menu({"parametres",
                       "Circuits d'approbation",
                       "parametres_workflow",
                       "shield",
                       "parametres",
                       "administration",
                       {},
                       30});
}

}  // namespace solvenar
