// Activities on the circuit's pages, with their own fields: the header (title, type, responsible
// employee, dates, default charge, place, logistics needs) and the budget lines.
#include "missions/routes_activites.h"

#include <map>
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "approvals/pages_circuit.h"
#include "approvals/projet_validite.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "missions/activite_engine.h"
#include "missions/activites.h"
#include "missions/missions_records.h"
#include "missions/pages_activite_annexes.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Supplies the approval circuit with what is particular to activities: pages_activites fills one
// PagesCircuit with routes, templates and callbacks, and enregistrer_routes_activites hands it
// over and adds the menu entries. A posted header goes through lire_entete_activite and a posted
// budget line through lire_ligne_budget; in both cases a returned text is a refusal and nothing is
// written. Views go the other way, from records to JSON with dates and amounts already formatted
// for the templates. The callbacks that change an existing line first check that it belongs to the
// activity in the path. No callback here commits: each works in the request's session and leaves
// the transaction to its caller.
const ChampsSuivis CHAMPS_AUDIT_ACTIVITE{{"titre", "Titre"},
                                         {"funder_id", "Bailleur"},
                                         {"project_id", "Projet"},
                                         {"budget_line_id", "DRL"},
                                         {"date_debut", "Date de début"},
                                         {"date_fin", "Date de fin"},
                                         {"responsable_id", "Responsable"}};
// The funder, project and DRL of a line are left out of this list because modifier_ligne compares
// them separately, as codes rather than as raw ids.
const ChampsSuivis CHAMPS_AUDIT_LIGNE_ACTIVITE{{"description", "Description"},
                                               {"quantite", "Quantité"},
                                               {"nb_jours", "Nombre de jours"},
                                               {"cout_unitaire", "Coût unitaire"},
                                               {"montant_monnaie_locale", "Montant (devise de tenue)"}};

// Reads a posted id: " 12 " gives 12, while "0", "-3" or a text that is no integer gives nothing.
// Callers therefore cannot tell an empty choice from an unreadable one, and treat both as no
// choice.
std::optional<std::int64_t> identifiant(std::string_view texte) {
  auto id = lire_entier(rogner(texte));
  if (!id || *id <= 0) return std::nullopt;
  return *id;
}

// Passed to refus_longueurs to name the field in a refusal. A field outside the map is named by
// its own key, put through the same translation.
std::string libelle_champ(const std::string& champ) {
  static const std::map<std::string, std::string> libelles{{"titre", "Titre"}, {"lieu", "Lieu"}};
  auto it = libelles.find(champ);
  return t(it == libelles.end() ? champ : it->second);
}

// The total comes from a subquery rather than a join, so an activity with several budget lines
// still gives one row. The LEFT JOIN keeps an activity whose responsible employee is not found.
// The SQL stops at the open parenthesis because vues_dans_l_ordre receives the ids separately.
json vues_activites(Request& rq, const std::vector<std::int64_t>& ids) {
  return vues_dans_l_ordre(
      rq.db(),
      "SELECT a.id, a.numero, a.titre, a.statut, a.date_debut, a.date_fin, e.prenom_nom, "
      "(SELECT SUM(l.montant_monnaie_locale) FROM activite_budget_lignes l WHERE l.activite_id = a.id) "
      "FROM activites a LEFT JOIN employees e ON e.id = a.responsable_id WHERE a.id IN (",
      ids, [](const std::vector<db::Cellule>& l) -> json {
        // Only the first ten characters are read, so "2025-03-05 00:00:00" is taken as
        // "2025-03-05". A date that does not parse is shown as an empty text.
        auto debut = lire_date_iso(l[4].en_texte().substr(0, 10));
        auto fin = lire_date_iso(l[5].en_texte().substr(0, 10));
        // Cells are read by position, so a column added to the SELECT must keep this order. SUM
        // over no line is NULL, which is shown as a total of 0.
        return {{"id", l[0].en_entier()},
                {"numero", l[1].en_texte()},
                {"titre", l[2].en_texte()},
                {"statut", l[3].en_texte()},
                {"date_debut", debut ? date_fr(*debut) : ""},
                {"date_fin", fin ? date_fr(*fin) : ""},
                {"responsable", l[6].est_nul() ? "" : l[6].en_texte()},
                {"total", entier_groupe(l[7].est_nul() ? 0.0 : l[7].en_reel())}};
      });
}

// Each query must select the id first and the label second, since the cells are read by position.
// Without `choisi` no option is marked.
json options(db::Session& s, const std::string& sql, std::optional<std::int64_t> choisi = std::nullopt) {
  json r = json::array();
  for (auto& l : s.lignes(sql))
    r.push_back({{"id", l[0].en_entier()},
                 {"nom", l[1].en_texte()},
                 {"choisi", choisi && *choisi == l[0].en_entier()}});
  return r;
}

std::string iso(Date d) {
  return date_iso(d);
}

// The reference values of the form, projects open to a charge at `date_reference`.
json referentiels(db::Session& s, std::optional<Date> date_reference, const Activite* a) {
  // Takes a pointer to one of the optional members and reads it from `a`, or gives nothing when
  // there is no activity yet, which spares each list below its own null test.
  auto choix = [&](std::optional<std::int64_t> Activite::*m) {
    return a ? a->*m : std::optional<std::int64_t>();
  };
  json vue;
  // The type is a plain id in the record, hence the explicit wrapping. An inactive type is not
  // listed even when the activity carries it; no option is then marked, and lire_entete_activite
  // keeps the stored type if none is posted. The same holds for the responsible employee below.
  vue["types"] =
      options(s, "SELECT id, libelle FROM activite_types WHERE actif = TRUE ORDER BY ordre, libelle",
              a ? std::optional(a->type_id) : std::nullopt);
  vue["natures"] =
      options(s, "SELECT id, libelle FROM natures_depense WHERE actif = TRUE ORDER BY ordre, libelle");
  vue["regions"] =
      options(s, "SELECT id, nom FROM regions WHERE actif = TRUE ORDER BY nom", choix(&Activite::region_id));
  vue["cercles"] =
      options(s, "SELECT id, nom FROM cercles WHERE actif = TRUE ORDER BY nom", choix(&Activite::cercle_id));
  vue["cost_centers"] =
      options(s, "SELECT id, nom FROM cost_centers ORDER BY nom", choix(&Activite::cost_center_id));
  vue["funders"] =
      options(s, "SELECT id, code FROM timesheet_projects WHERE actif = TRUE ORDER BY ordre, code",
              choix(&Activite::funder_id));
  vue["budget_lines"] =
      options(s, "SELECT id, code FROM timesheet_budget_lines WHERE actif = TRUE ORDER BY ordre, code",
              choix(&Activite::budget_line_id));
  // No currency is marked here, because the currency belongs to each budget line and not to the
  // header.
  vue["currencies"] = options(s, "SELECT id, code FROM currencies ORDER BY code");
  vue["employes"] =
      options(s, "SELECT id, prenom_nom FROM employees WHERE actif = TRUE ORDER BY prenom_nom, id",
              a ? std::optional(a->responsable_id) : std::nullopt);
  json projets = json::array(), projets_json = json::array();
  // Stays empty for a new activity, which has no start date yet; the projects are then requested
  // without a reference day.
  std::optional<projet_validite::Jour> jour;
  if (date_reference) jour = projet_validite::Jour(*date_reference);
  for (const auto& p : projet_validite::projets_disponibles(s, jour)) {
    // An empty project_id never equals an id, so an activity without a project marks none of them.
    projets.push_back(
        {{"id", p.id}, {"nom", p.code + " — " + p.nom}, {"choisi", a && a->project_id == p.id}});
    // A project without a funder carries null rather than 0, so that the absence cannot be taken
    // for an id.
    projets_json.push_back({{"id", p.id},
                            {"code", p.code},
                            {"nom", p.nom},
                            {"funder_id", p.funder_id ? json(*p.funder_id) : json(nullptr)}});
  }
  vue["projects"] = projets;
  // The view receives a JSON text here, not an array, unlike the `projects` entry just above.
  // `budget_lines_json` is built the same way.
  vue["project_codes_json"] = projets_json.dump();
  json drl = json::array();
  for (auto& l : s.lignes("SELECT id, code, nom, project_id FROM timesheet_budget_lines WHERE actif = TRUE "
                          "ORDER BY ordre, code"))
    drl.push_back({{"id", l[0].en_entier()},
                   {"code", l[1].en_texte()},
                   {"nom", l[2].en_texte()},
                   {"project_id", l[3].est_nul() ? json(nullptr) : json(l[3].en_entier())}});
  vue["budget_lines_json"] = drl.dump();
  vue["devise_principale"] = "XOF";
  return vue;
}

// The charge of a line as codes, "-" when the line names none. `codes`, when given, keeps the
// codes already read (a page of many lines reads each once).
using CodesLus = std::map<std::pair<std::string, std::int64_t>, std::string>;
std::string libelle_ventilation(db::Session& s, const ActiviteBudgetLigne& l, CodesLus* codes = nullptr) {
  // Without a shared cache the function uses this one, which lives for a single call, so the
  // lambda below has only one path to follow.
  CodesLus local;
  if (!codes) codes = &local;
  std::vector<std::string> parts;
  // A table name cannot be a bound parameter, so it is joined into the SQL; the three calls below
  // pass literals, and only the id is bound.
  auto code = [&](const char* table, std::optional<std::int64_t> id) {
    if (!id) return;
    // The key pairs the table with the id because the same number can exist in several tables:
    // funder 3 and project 3 are two entries. The slot is created before the query, and `nouveau`
    // is true only the first time, so a repeated charge costs no second read.
    auto [it, nouveau] = codes->try_emplace({table, *id});
    if (nouveau) {
      auto c = s.scalaire(std::string("SELECT code FROM ") + table + " WHERE id = ?", {*id});
      // A record that is missing or has no code is shown by its id, and that fallback is cached
      // like a code.
      it->second = c && !c->est_nul() ? c->en_texte() : std::to_string(*id);
    }
    parts.push_back(it->second);
  };
  code("timesheet_projects", l.funder_id);
  code("timesheet_project_codes", l.project_id);
  code("timesheet_budget_lines", l.budget_line_id);
  // The parts keep the order funder, project, budget line, and an absent one leaves no gap: funder
  // "F1" with no project and line "L2" gives "F1 / L2".
  return parts.empty() ? "-" : joindre(parts, " / ");
}

// Serves both the blank form and the page of an existing activity. With no document, `activite` is
// set to null and the keys for budget, lines and annexes are not present, so a template has to
// test `activite` before using them.
json vue_formulaire(Request& rq, const EnteteDocument* d) {
  db::Session& s = rq.db();
  if (!d) {
    json vue = referentiels(s, std::nullopt, nullptr);
    vue["activite"] = nullptr;
    return vue;
  }
  // Precondition: `d` names a stored activity, since the result is dereferenced without a test.
  auto a = *s.find<Activite>(d->id);
  // The projects offered are those open at the activity's start date, not at today's date, so an
  // old activity still gets the projects of its own period.
  json vue = referentiels(s, a.date_debut, &a);
  auto responsable = s.find<Employee>(a.responsable_id);
  auto type = s.find<ActiviteType>(a.type_id);
  auto budget = a.budget(s);
  // Absent optional texts become empty strings. Dates go out in two forms, ISO under the plain key
  // and the French form under the `_fr` key.
  vue["activite"] = {{"id", a.id},
                     {"numero", a.numero},
                     {"titre", a.titre},
                     {"statut", a.statut},
                     {"type", type ? type->libelle : ""},
                     {"responsable", responsable ? responsable->prenom_nom : ""},
                     {"date_debut", iso(a.date_debut)},
                     {"date_fin", iso(a.date_fin)},
                     {"date_debut_fr", date_fr(a.date_debut)},
                     {"date_fin_fr", date_fr(a.date_fin)},
                     {"objectif", a.objectif.value_or("")},
                     {"description", a.description.value_or("")},
                     {"lieu", a.lieu.value_or("")},
                     {"transport_besoin", a.transport_besoin.value_or("")},
                     {"hebergement_besoin", a.hebergement_besoin.value_or("")},
                     {"restauration_besoin", a.restauration_besoin.value_or("")},
                     {"autres_besoins_logistiques", a.autres_besoins_logistiques.value_or("")}};
  vue["duree_jours"] = duree_jours(a.date_debut, a.date_fin);
  vue["budget"] = {{"total", entier_groupe(budget.total)},
                   {"approuve", entier_groupe(budget.approuve)},
                   {"consomme", entier_groupe(budget.consomme)},
                   {"disponible", entier_groupe(budget.disponible)}};
  // Currencies and natures are read whole once, so the loop over the lines needs no query for
  // either label. Inactive natures are included, because an older line may still use one.
  std::map<std::int64_t, std::string> natures, devises;
  for (auto& l : s.lignes("SELECT id, code FROM currencies")) devises[l[0].en_entier()] = l[1].en_texte();
  for (auto& l : s.lignes("SELECT id, libelle FROM natures_depense"))
    natures[l[0].en_entier()] = l[1].en_texte();
  json lignes = json::array();
  CodesLus codes;
  for (const auto& l : s.query<ActiviteBudgetLigne>().where("activite_id = ?", {a.id}).order_by("id").all()) {
    // The endpoint names passed here must be those declared in pages_activites, whose paths take
    // both an activity id and a line id.
    auto url = [&](const char* endpoint) {
      return url_for(endpoint, {{"activite_id", std::to_string(a.id)}, {"ligne_id", std::to_string(l.id)}});
    };
    // Quantity, days and unit cost go out twice: nombre_court under the plain key and
    // nombre_decimal under the `_saisie` key. Optional ids become text, empty when absent.
    // Indexing `natures` or `devises` with an unknown id yields an empty label instead of failing.
    lignes.push_back({{"id", l.id},
                      {"nature", natures[l.nature_depense_id]},
                      {"nature_depense_id", l.nature_depense_id},
                      {"description", l.description},
                      {"quantite", nombre_court(l.quantite)},
                      {"nb_jours", nombre_court(l.nb_jours)},
                      {"cout_unitaire", nombre_court(l.cout_unitaire)},
                      {"montant_monnaie_locale", entier_groupe(l.montant_monnaie_locale)},
                      {"ventilation", libelle_ventilation(s, l, &codes)},
                      {"url_modifier", url("activite_budget_ligne_modifier")},
                      {"url_dupliquer", url("activite_budget_ligne_dupliquer")},
                      {"quantite_saisie", nombre_decimal(l.quantite)},
                      {"nb_jours_saisie", nombre_decimal(l.nb_jours)},
                      {"cout_unitaire_saisie", nombre_decimal(l.cout_unitaire)},
                      {"devise_id", l.devise_id ? std::to_string(*l.devise_id) : ""},
                      {"funder_id", l.funder_id ? std::to_string(*l.funder_id) : ""},
                      {"project_id", l.project_id ? std::to_string(*l.project_id) : ""},
                      {"budget_line_id", l.budget_line_id ? std::to_string(*l.budget_line_id) : ""},
                      {"montant", entier_groupe(l.montant)},
                      {"devise", l.devise_id ? devises[*l.devise_id] : ""},
                      {"montant_consomme", entier_groupe(l.montant_consomme)},
                      {"url_supprimer", url("activite_budget_ligne_supprimer")}});
  }
  vue["lignes"] = lignes;
  // update() overwrites keys that already exist, so a key returned by vue_annexes_activite wins
  // over one of the same name set above.
  vue.update(vue_annexes_activite(rq, a));
  return vue;
}

// The header as posted, over `a`. On creation the title, type and responsible employee are
// required; on a save an empty type or responsible keeps the current one.
std::optional<std::string> lire_entete_activite(Request& rq, const Formulaire& f, Activite& a,
                                                bool creation) {
  db::Session& s = rq.db();
  std::string titre = f.rogne("titre");
  auto type_id = identifiant(f.get("type_id"));
  auto responsable_id = identifiant(f.get("responsable_id"));
  if (creation) {
    // A creation with no responsible employee chosen falls back on the employee linked to the
    // signed-in account. If the account has none, the next test refuses the form.
    if (!responsable_id) responsable_id = compte_connecte(rq)->employee_id;
    if (titre.empty() || !type_id || !responsable_id)
      return rq.t("Titre, type d'activité et responsable sont obligatoires.");
  } else if (titre.empty()) {
    return rq.t("Le titre est obligatoire.");
  }
  if (auto trop = refus_longueurs<Activite>(f, libelle_champ)) return trop->message;
  // Both dates are required on a save as well as on creation, and each must lie within the
  // accepted bounds.
  auto debut = lire_date_iso(f.rogne("date_debut"));
  auto fin = lire_date_iso(f.rogne("date_fin"));
  if (!debut || !fin || !date_dans_les_bornes(*debut) || !date_dans_les_bornes(*fin))
    return rq.t("Dates invalides.");
  // Equal dates pass, which allows a one-day activity: 5 March to 5 March is accepted, 5 March to
  // 4 March is refused.
  if (std::chrono::sys_days(*fin) < std::chrono::sys_days(*debut))
    return rq.t("La date de fin ne peut pas être antérieure à la date de début.");
  auto region_id = identifiant(f.get("region_id"));
  auto cercle_id = identifiant(f.get("cercle_id"));
  // A cercle is accepted only with its own region. A missing region counts as 0 in the comparison,
  // so a cercle of region 7 is refused when the region posted is 8 and also when it is left empty.
  if (cercle_id) {
    auto cercle = s.find<Cercle>(*cercle_id);
    if (!cercle || cercle->region_id != region_id.value_or(0))
      return rq.t("Le cercle sélectionné n'appartient pas à la région choisie.");
  }
  auto funder_id = identifiant(f.get("funder_id"));
  auto project_id = identifiant(f.get("project_id"));
  auto budget_line_id = identifiant(f.get("budget_line_id"));
  auto cost_center_id = identifiant(f.get("cost_center_id"));
  // An id naming no record is refused, naming its field.
  if (type_id && !s.find<ActiviteType>(*type_id)) return rq.t("Sélectionnez un type d'activité valide.");
  if (responsable_id && !s.find<Employee>(*responsable_id))
    return rq.t("Sélectionnez un responsable valide.");
  if (funder_id && !s.find<TimesheetProject>(*funder_id)) return rq.t("Sélectionnez un bailleur valide.");
  if (project_id && !s.find<TimesheetProjectCode>(*project_id)) return rq.t("Sélectionnez un projet valide.");
  if (budget_line_id && !s.find<TimesheetBudgetLine>(*budget_line_id))
    return rq.t("Sélectionnez une ligne budgétaire (DRL) valide.");
  if (cost_center_id && !s.find<CostCenter>(*cost_center_id))
    return rq.t("Sélectionnez un centre de coût valide.");
  if (region_id && !s.find<Region>(*region_id)) return rq.t("Sélectionnez une région valide.");
  // The record is changed only from here on, after every check, so a refusal leaves `a` as the
  // caller passed it.
  a.titre = titre;
  if (type_id) a.type_id = *type_id;
  if (responsable_id) a.responsable_id = *responsable_id;
  a.date_debut = *debut;
  a.date_fin = *fin;
  a.objectif = f.rogne_ou_rien("objectif");
  a.description = f.rogne_ou_rien("description");
  // Unlike the type and the responsible, these ids are assigned even when empty: clearing a choice
  // in the form erases the stored value. The same goes for the cost centre, region and cercle.
  a.funder_id = funder_id;
  a.project_id = project_id;
  a.budget_line_id = budget_line_id;
  a.cost_center_id = cost_center_id;
  a.region_id = region_id;
  a.cercle_id = cercle_id;
  a.lieu = f.rogne_ou_rien("lieu");
  a.transport_besoin = f.rogne_ou_rien("transport_besoin");
  a.hebergement_besoin = f.rogne_ou_rien("hebergement_besoin");
  a.restauration_besoin = f.rogne_ou_rien("restauration_besoin");
  a.autres_besoins_logistiques = f.rogne_ou_rien("autres_besoins_logistiques");
  return std::nullopt;
}

// Validates the form into a new record but does not store it. The result holds either a refusal or
// a function that inserts the record once the document number is known.
PagesCircuit::Creation lire_creation(Request& rq, const Formulaire& f) {
  PagesCircuit::Creation c;
  Activite a;
  if (auto refus = lire_entete_activite(rq, f, a, true)) {
    c.refus = refus;
    return c;
  }
  // The year is that of the start date, not of the entry: an activity entered in December 2025 and
  // starting on 2 January 2026 gives 2026.
  c.annee = static_cast<int>(a.date_debut.year());
  // The title is copied into the function, which is called after the local record has gone.
  c.details_audit = [titre = a.titre](const std::string& numero) { return numero + " — " + titre; };
  // The record and the author's id are captured by value, so the insertion depends neither on this
  // scope nor on the request. It is mutable because it completes its own copy, and the id returned
  // is the one that copy holds after the insert.
  c.inserer = [a, auteur = compte_connecte(rq)->id](db::Session& s, const std::string& numero) mutable {
    a.numero = numero;
    a.cree_par_id = auteur;
    // The starting status is set here and does not come from the form.
    a.statut = "brouillon";
    s.insert(a);
    return a.id;
  };
  return c;
}

std::optional<std::string> enregistrer_entete(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  db::Session& s = rq.db();
  auto a = *s.find<Activite>(d.id);
  // Must be taken before the form is read, because lire_entete_activite writes over `a` and the
  // old values would be lost to the comparison.
  auto avant = instantane_champs(a, CHAMPS_AUDIT_ACTIVITE);
  if (auto refus = lire_entete_activite(rq, f, a, false)) return refus;
  s.update(a);
  // Header changes are logged once the activity has been submitted; saving a draft adds no entry
  // here.
  if (d.statut == "soumis")
    log_action(rq, "modification_entete_activite", TYPE_ACTIVITE, std::to_string(d.id),
               diff_champs(avant, a, CHAMPS_AUDIT_ACTIVITE));
  return std::nullopt;
}

// The activity is loaded because lire_ligne_budget reads the line in its context. That function
// returns an untranslated refusal, so it is translated here, whereas lire_entete_activite returns
// its text already translated.
std::optional<std::string> ajouter_ligne(Request& rq, const EnteteDocument& d, const Formulaire& f) {
  db::Session& s = rq.db();
  auto a = *s.find<Activite>(d.id);
  auto lue = lire_ligne_budget(s, a, f);
  if (lue.refus) return rq.t(*lue.refus);
  s.insert(lue.ligne);
  // The entry is filed under the activity's id, not the line's, so the changes to all lines appear
  // in the history of their activity.
  log_action(rq, "ajout_ligne_budget_activite", TYPE_ACTIVITE, std::to_string(d.id),
             lue.ligne.description + " : " + repr_float(lue.ligne.montant_monnaie_locale));
  return std::nullopt;
}

// Three outcomes: {true, {}} when the line is not one of this activity's, {false, text} when the
// form is refused, and an empty result when the change is stored.
PagesCircuit::ModificationLigne modifier_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id,
                                               const Formulaire& f) {
  db::Session& s = rq.db();
  auto l = s.find<ActiviteBudgetLigne>(ligne_id);
  if (!l || l->activite_id != d.id) return {true, {}};
  auto a = *s.find<Activite>(d.id);
  auto lue = lire_ligne_budget(s, a, f);
  if (lue.refus) return {false, rq.t(*lue.refus)};
  auto avant = instantane_champs(*l, CHAMPS_AUDIT_LIGNE_ACTIVITE);
  std::string ventilation_avant = libelle_ventilation(s, *l);
  // The line read from the form is a separate record. It takes the stored id so that the update
  // reaches the existing row, and it takes over the budget code and the consumed amount, which an
  // edit must not replace with the values of a fresh line.
  lue.ligne.id = l->id;
  lue.ligne.code_budgetaire = l->code_budgetaire;
  lue.ligne.montant_consomme = l->montant_consomme;
  s.update(lue.ligne);
  std::string details = diff_champs(avant, lue.ligne, CHAMPS_AUDIT_LIGNE_ACTIVITE);
  // The charge is compared as displayed text, so the log reads as codes, for example "Ventilation
  // : F1 / L2 → F1 / L3". The separator is added only when other differences come before it.
  std::string ventilation_apres = libelle_ventilation(s, lue.ligne);
  if (ventilation_apres != ventilation_avant)
    details +=
        (details.empty() ? "" : " ; ") + ("Ventilation : " + ventilation_avant + " → " + ventilation_apres);
  // An edit may touch none of the tracked fields, such as a change of nature alone. The entry then
  // gives the description and amount instead of being empty.
  if (details.empty()) details = lue.ligne.description + " : " + repr_float(lue.ligne.montant_monnaie_locale);
  log_action(rq, "modification_ligne_budget_activite", TYPE_ACTIVITE, std::to_string(d.id), details);
  return {};
}

// Every field of the source but what it has consumed; the stored rate is kept, not resolved again.
bool dupliquer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<ActiviteBudgetLigne>(ligne_id);
  if (!l || l->activite_id != d.id) return false;
  ActiviteBudgetLigne copie = *l;
  // Cleared so that the copy does not carry the key of its source into the insert.
  copie.id = 0;
  copie.montant_consomme = 0.0;
  s.insert(copie);
  log_action(rq, "duplication_ligne_budget_activite", TYPE_ACTIVITE, std::to_string(d.id), l->description);
  return true;
}

// Returns false, with nothing removed, when the line is missing or belongs to another activity.
bool supprimer_ligne(Request& rq, const EnteteDocument& d, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<ActiviteBudgetLigne>(ligne_id);
  if (!l || l->activite_id != d.id) return false;
  s.remove(*l);
  // The description comes from the record loaded before the removal, so the log can still say
  // which line went.
  log_action(rq, "suppression_ligne_budget_activite", TYPE_ACTIVITE, std::to_string(d.id), l->description);
  return true;
}

// Declares the routes and callbacks in one place. The endpoint names are repeated as plain text in
// vue_formulaire and in the menu entries, so a renamed one has to be changed there too.
PagesCircuit pages_activites() {
  PagesCircuit p;
  p.type_cle = TYPE_ACTIVITE;
  p.module = "routes_activites";
  p.roles_confines = {"employe_timesheet"};
  // Must be the same name as the placeholder in the paths below.
  p.parametre = "activite_id";
  const std::string activite = "/mes-activites/activite/<int:activite_id>";
  p.liste = {"/mes-activites", "mes_activites"};
  p.nouvelle = {"/mes-activites/nouvelle", "activite_nouvelle"};
  p.creer = {"/mes-activites/creer", "activite_creer"};
  p.detail = {activite, "activite_detail"};
  p.enregistrer = {activite + "/enregistrer", "activite_enregistrer"};
  p.annuler = {activite + "/annuler", "activite_annuler"};
  p.ligne_ajouter = {activite + "/budget/ajouter", "activite_budget_ligne_ajouter"};
  p.ligne_modifier = {activite + "/budget/<int:ligne_id>/modifier", "activite_budget_ligne_modifier"};
  p.ligne_supprimer = {activite + "/budget/<int:ligne_id>/supprimer", "activite_budget_ligne_supprimer"};
  p.ligne_dupliquer = {activite + "/budget/<int:ligne_id>/dupliquer", "activite_budget_ligne_dupliquer"};
  p.soumettre = {activite + "/soumettre", "activite_soumettre"};
  p.approbations = {"/activites/approbations", "activites_approbations"};
  p.approuver = {"/activites/<int:activite_id>/approuver", "activite_approuver"};
  p.rejeter = {"/activites/<int:activite_id>/rejeter", "activite_rejeter"};
  // These two paths also carry a project id, because a budget holder decides for one project of
  // the activity and not for the whole document.
  p.budget_holder_approuver = {"/activites/<int:activite_id>/budget-holder/<int:project_id>/approuver",
                               "activite_budget_holder_approuver"};
  p.budget_holder_rejeter = {"/activites/<int:activite_id>/budget-holder/<int:project_id>/rejeter",
                             "activite_budget_holder_rejeter"};
  p.gabarit_liste = "missions/mes_activites.html";
  p.gabarit_formulaire = "missions/activite_form.html";
  p.gabarit_approbations = "missions/activites_approbations.html";
  p.titre_liste = "Mes activités";
  p.titre_nouvelle = "Nouvelle activité";
  p.titre_approbations = "Approbations des activités";
  p.cle_liste = "activites";
  // The same key under which vue_formulaire places the activity in its view.
  p.cle_document = "activite";
  p.retour_liste_apres_soumission_annulation = true;
  p.vues_documents = vues_activites;
  p.vue_formulaire = vue_formulaire;
  p.lire_creation = lire_creation;
  p.enregistrer_entete = enregistrer_entete;
  p.ajouter_ligne = ajouter_ligne;
  p.modifier_ligne = modifier_ligne;
  p.supprimer_ligne = supprimer_ligne;
  p.dupliquer_ligne = dupliquer_ligne;
  // The annex pages receive the activity's base path, so their addresses follow it if it changes.
  p.pages_propres = pages_annexes_activite(activite);
  p.pdfs_nommes = pdfs_activite();
  return p;
}

}  // namespace

// The menu entries point to the endpoint names set as `liste` and `approbations` in
// pages_activites. Only the first names a role, employe_timesheet; the second leaves that list
// empty.
void enregistrer_routes_activites(App& app) {
  enregistrer_pages_circuit(app, pages_activites());
  ajouter_entree_menu(
      {"mon_espace", "Mes activités", "mes_activites", "calendar", "", "lecture", {"employe_timesheet"}, 85});
  ajouter_entree_menu(
      {"missions", "Approbations activités", "activites_approbations", "calendar", "", "lecture", {}, 10});
}

}  // namespace solvenar
