// Bonuses (module `paie`): the rules and their calculation bases under the
// payroll settings, the simulation of a rule for a year, its generation into pay
// lines, the record of every computed amount and its manual correction.
#include "payroll/routes_primes.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/idempotence.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "payroll/libelles_paie.h"
#include "payroll/periodes_paie.h"
#include "payroll/primes.h"
#include "payroll/primes_gestion.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace {
using json = nlohmann::json;
using pdf::fmt;

// Page identity for reprendre_saisie and refuser_saisie. A handler must pass the same constant and
// form name to both, because the refusal is issued in one request and the input is taken up again
// in the next.
const SujetPage PAGE_REGLE{"prime_rule", 0};
const SujetPage PAGE_BASE{"prime_base", 0};

// url_for takes its arguments as text, so every id passes through here before it goes into an
// address. The forms also compare ids in this text form.
std::string id_texte(std::int64_t id) {
  return std::to_string(id);
}
std::string url_simulation(std::int64_t id) {
  return url_for("primes_simulation", {{"rule_id", id_texte(id)}});
}
std::string url_calcul(std::int64_t id) {
  return url_for("primes_calcul_detail", {{"calcul_id", id_texte(id)}});
}
// With no id this is the creation address, otherwise the address that edits that rule.
// formulaire_regle uses the result both as the form's action and as the return address after a
// refused input.
std::string url_regle_form(std::optional<std::int64_t> id) {
  return id ? url_for("primes_rule_form_modifier", {{"rule_id", id_texte(*id)}})
            : url_for("primes_rule_form");
}
// Same convention as url_regle_form: an empty id means a new base.
std::string url_base_form(std::optional<std::int64_t> id) {
  return id ? url_for("primes_base_form_modifier", {{"base_id", id_texte(*id)}})
            : url_for("primes_base_form");
}

// Id recorded as the author of a saved rule or a generation. It stays empty when no account is
// connected, and the callee receives that empty value rather than a made-up id.
std::optional<std::int64_t> auteur(Request& rq) {
  const auto* c = compte_connecte(rq);
  return c ? std::optional<std::int64_t>(c->id) : std::nullopt;
}

// Compares ranks rather than names, so a level ranked above "gestion" passes too. The detail page
// uses the answer to tell its template whether managing is possible; the correction route has its
// own guard and does not depend on it.
bool peut_gerer(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  return c && rang_niveau(niveau_effectif(rq.db(), c->role, "paie")) >= rang_niveau("gestion");
}

// An unset amount gives an empty text and not a zero, so that "no floor" and "a floor of 0" stay
// distinct on screen. The conversion to double serves display only.
std::string texte_decimal(const std::optional<Decimal>& d) {
  return d ? nombre_court(d->to_double()) : "";
}
std::string texte_reel(const std::optional<double>& d) {
  return d ? nombre_court(*d) : "";
}

// One shape for a rule, shared by the list, the form, the simulation and the calculation pages; a
// key renamed here must follow in all their templates. Optional amounts arrive as ready-made text,
// empty when unset. `actif` and `archivee` are two separate flags, so a status that is neither
// leaves both false.
json vue_regle(const PrimeRule& r) {
  return {{"id", r.id},
          {"code", r.code},
          {"version", r.version},
          {"libelle", r.libelle},
          {"description", r.description.value_or("")},
          {"type_prime", r.type_prime},
          {"frequence", r.frequence},
          {"methode_calcul", r.methode_calcul},
          {"mode_bulletin", r.mode_bulletin},
          {"regle_prorata", r.regle_prorata},
          {"statut", r.statut},
          {"actif", r.statut == "actif"},
          {"archivee", r.statut == "archivee"},
          {"taux", texte_reel(r.taux)},
          {"montant_fixe", texte_decimal(r.montant_fixe)},
          {"plancher", texte_decimal(r.plancher)},
          {"plafond", texte_decimal(r.plafond)},
          {"url_modifier", url_regle_form(r.id)},
          {"url_statut", url_for("primes_rule_toggle_statut", {{"rule_id", id_texte(r.id)}})},
          {"url_simulation", url_simulation(r.id)},
          {"url_calculs", url_for("primes_calculs_list", {{"rule_id", id_texte(r.id)}})}};
}

// A list of codes as options, `choisi` on the current one.
json options(const auto& liste, const std::string& courant) {
  json r = json::array();
  // Both sides are compared as std::string, so the content decides. If `courant` matches no code,
  // for instance when it is empty, no option is marked.
  for (auto v : liste) r.push_back({{"valeur", std::string(v)}, {"choisi", std::string(v) == courant}});
  return r;
}

// ---------------------------------------------------------------- rules
Response primes_rules_list(Request& rq) {
  // Archived versions are kept apart from the others and shown as history, newest first. The id
  // closes each sort so that rules with the same label or creation time keep a stable order
  // between two displays.
  db::Session& s = rq.db();
  json regles = json::array(), historique = json::array();
  for (auto& r : s.query<PrimeRule>().where("statut <> ?", {"archivee"}).order_by("libelle, id").all())
    regles.push_back(vue_regle(r));
  for (auto& r :
       s.query<PrimeRule>().where("statut = ?", {"archivee"}).order_by("cree_le DESC, id DESC").all())
    historique.push_back(vue_regle(r));
  return rq.render("payroll/primes_rules_list.html", {{"titre", rq.t("Règles de primes")},
                                                      {"regles", regles},
                                                      {"historique", historique},
                                                      {"url_nouvelle", url_regle_form(std::nullopt)},
                                                      {"url_bases", url_for("primes_bases_list")}});
}

// Serves creation and editing, display and saving. An empty `rule_id` means creation; an id that
// matches nothing answers 404 before the method is looked at. A successful POST redirects to the
// list, while a refused field goes through refuser_saisie back to this same address, where the GET
// part rebuilds the form.
Response formulaire_regle(Request& rq, std::optional<std::int64_t> rule_id) {
  db::Session& s = rq.db();
  std::optional<PrimeRule> regle;
  if (rule_id) {
    regle = s.find<PrimeRule>(*rule_id);
    if (!regle) return not_found();
  }
  const std::string retour = url_regle_form(rule_id);
  const std::string refus_archivee = rq.t("Cette version est archivée : elle ne peut plus être modifiée.");
  if (rq.method == "POST") {
    // An archived version is refused before the form is read. The same message serves when
    // enregistrer_regle_prime itself reports the rule as archived. Only saving is blocked here: a
    // GET on an archived rule still displays it.
    if (regle && regle->statut == "archivee") return texte(refus_archivee, 400);
    auto f = Formulaire::depuis(rq.form);
    auto r = enregistrer_regle_prime(s, rule_id, f, auteur(rq));
    // `r.regle` is read only in the `aucun` case, where the save succeeded. The default branch
    // takes the remaining refusals as faults of one field, named by `r.champ`, so a new refusal
    // that concerns no field needs its own case above it.
    switch (r.refus) {
      case ResultatRegle::aucun:
        rq.flash("success",
                 remplir(rq.t("Règle « {libelle} » enregistrée."), {{"libelle", r.regle->libelle}}));
        return redirect(url_for("primes_rules_list"));
      case ResultatRegle::archivee:
        return texte(refus_archivee, 400);
      case ResultatRegle::introuvable:
        return not_found();
      default:
        return refuser_saisie(rq, PAGE_REGLE, "formulaire-regle", r.champ, retour);
    }
  }

  // For a new rule, a default-constructed PrimeRule supplies the starting method, prorata, exit
  // treatment and payslip mode. Changing the defaults of that type therefore changes what the
  // empty form proposes.
  const PrimeRule v = regle.value_or(PrimeRule{});
  // Eligibility criteria live in a separate record that a rule may not have. An empty one then
  // stands in, and every criterion shows as blank.
  std::optional<PrimeRuleEligibilite> elig;
  if (regle) elig = regle->eligibilite(s);
  const PrimeRuleEligibilite e = elig.value_or(PrimeRuleEligibilite{});
  // Every value is text, including ids and month numbers, because these defaults share their keys
  // with the posted form and texte_de reads strings only. An unset optional becomes an empty text.
  // A new rule starts with the frequency "annuelle", set here and not taken from PrimeRule.
  json defauts = {{"code", regle ? v.code : ""},
                  {"libelle", regle ? v.libelle : ""},
                  {"description", v.description.value_or("")},
                  {"type_prime", regle ? v.type_prime : ""},
                  {"frequence", regle ? v.frequence : "annuelle"},
                  {"methode_calcul", v.methode_calcul},
                  {"base_id", v.base_id ? id_texte(*v.base_id) : ""},
                  {"mois_reference", v.mois_reference ? std::to_string(*v.mois_reference) : ""},
                  {"taux", texte_reel(v.taux)},
                  {"montant_fixe", texte_decimal(v.montant_fixe)},
                  {"plancher", texte_decimal(v.plancher)},
                  {"plafond", texte_decimal(v.plafond)},
                  {"regle_prorata", v.regle_prorata},
                  {"traitement_sortie", v.traitement_sortie},
                  {"mode_bulletin", v.mode_bulletin},
                  {"rubrique_id", v.rubrique_id ? id_texte(*v.rubrique_id) : ""},
                  {"elig_departement", e.departement.value_or("")},
                  {"elig_categorie", e.categorie.value_or("")},
                  {"elig_type_contrat", e.type_contrat.value_or("")},
                  {"elig_statut_professionnel", e.statut_professionnel.value_or("")},
                  {"elig_centre_cout", e.centre_cout.value_or("")},
                  {"elig_anciennete_minimum_mois",
                   e.anciennete_minimum_mois ? std::to_string(*e.anciennete_minimum_mois) : ""}};
  // Page constant and form name must be the ones given to refuser_saisie above, otherwise a
  // refused input would not be matched with this form. From here on the selected options are
  // worked out from `valeurs`, not from the stored rule.
  json valeurs = valeurs_formulaire(reprendre_saisie(rq, PAGE_REGLE), "formulaire-regle", defauts);
  // Reads a form value without ever throwing on its type: a key that is absent or null gives an
  // empty text, whereas calling get<std::string>() on a null would raise an exception.
  auto texte_de = [&](const char* cle) {
    return valeurs[cle].is_string() ? valeurs[cle].get<std::string>() : "";
  };

  json bases = json::array(), rubriques = json::array(), departements = json::array(),
       categories = json::array();
  // The selected base is found by comparing texts: with "12" in `valeurs`, the base of id 12 is
  // marked. An empty value marks none, since no id is written as an empty text.
  for (auto& b : s.query<PrimeBaseConfig>().order_by("libelle, id").all())
    bases.push_back({{"id", b.id},
                     {"libelle", b.libelle},
                     {"code", b.code},
                     {"choisi", texte_de("base_id") == id_texte(b.id)}});
  for (auto& r : s.query<RubriquePaieConfig>().order_by("libelle, id").all())
    rubriques.push_back(
        {{"id", r.id}, {"libelle", r.libelle}, {"choisi", texte_de("rubrique_id") == id_texte(r.id)}});
  // Departments and categories are matched by their name or label, not by id, because eligibility
  // stores the text itself. A stored text that equals none of the current entries leaves no option
  // marked.
  for (auto& d : s.query<Department>().order_by("nom, id").all())
    departements.push_back({{"nom", d.nom}, {"choisi", texte_de("elig_departement") == d.nom}});
  for (auto& c : s.query<CategoryGrade>().order_by("ordre, id").all())
    categories.push_back({{"libelle", c.libelle}, {"choisi", texte_de("elig_categorie") == c.libelle}});
  // These are mere suggestions, so they carry no `choisi` mark, unlike the method and prorata
  // lists. The current type reaches the template through `valeurs`.
  json types = json::array();
  for (auto t : PrimeRule::TYPES_PRIME_SUGGERES) types.push_back(std::string(t));

  return rq.render(
      "payroll/primes_rule_form.html",
      {{"titre", regle ? rq.t("Modifier la règle de prime") : rq.t("Nouvelle règle de prime")},
       {"rule", regle ? vue_regle(*regle) : json(nullptr)},
       {"deja_utilisee", regle && regle->a_des_calculs(s)},
       {"valeurs", valeurs},
       {"bases", bases},
       {"rubriques", rubriques},
       {"departements", departements},
       {"categories", categories},
       {"types_suggeres", types},
       {"methodes", options(PrimeRule::METHODES_CALCUL_PRIME, texte_de("methode_calcul"))},
       {"regles_prorata", options(PrimeRule::REGLES_PRORATA_PRIME, texte_de("regle_prorata"))},
       {"traitements_sortie", options(PrimeRule::TRAITEMENTS_SORTIE_PRIME, texte_de("traitement_sortie"))},
       {"modes_bulletin", options(PrimeRule::MODES_BULLETIN_PRIME, texte_de("mode_bulletin"))},
       {"longueurs", longueurs_colonnes(PrimeRule::table())},
       {"url_action", retour},
       {"url_liste", url_for("primes_rules_list")}});
}

// An empty id selects the creation branch of formulaire_regle; the route below passes the id of
// the rule to edit. Both answer GET and POST.
Response primes_rule_form(Request& rq) {
  return formulaire_regle(rq, std::nullopt);
}
Response primes_rule_form_modifier(Request& rq, std::int64_t rule_id) {
  return formulaire_regle(rq, rule_id);
}

Response primes_rule_toggle_statut(Request& rq, std::int64_t rule_id) {
  db::Session& s = rq.db();
  auto regle = s.find<PrimeRule>(rule_id);
  if (!regle) return not_found();
  // The archived test comes first and, through the short circuit, basculer_statut_regle is not
  // called for such a rule. When that function itself returns false, the user gets the same
  // message with a 400.
  if (regle->statut == "archivee" || !basculer_statut_regle(s, *regle))
    return texte(rq.t("Cette version est archivée : son statut ne change plus."), 400);
  rq.flash("success", rq.t("Statut mis à jour."));
  return redirect(url_for("primes_rules_list"));
}

// Both outcomes lead back to the simulation, which recomputes the population and the list of
// exclusions on display. Only a refusal leaves a message. The employee id goes on as raw form
// text, so reading and checking it belongs to ajouter_exclusion.
Response primes_exclusion_add(Request& rq, std::int64_t rule_id) {
  db::Session& s = rq.db();
  auto regle = s.find<PrimeRule>(rule_id);
  if (!regle) return not_found();
  if (auto refus = ajouter_exclusion(s, *regle, rq.form.get("employee_id"), rq.form.get("motif")))
    rq.flash("danger", refus->message);
  return redirect(url_simulation(rule_id));
}

// The address carries only the exclusion's id; the rule to return to comes from the row itself.
// `x` is a local object, which is why its `rule_id` can still be read after the row has been
// removed and the commit done.
Response primes_exclusion_delete(Request& rq, std::int64_t exclusion_id) {
  db::Session& s = rq.db();
  auto x = s.find<PrimeRuleExclusion>(exclusion_id);
  if (!x) return not_found();
  s.remove(*x);
  s.commit();
  return redirect(url_simulation(x->rule_id));
}

// ---------------------------------------------------------------- bases
Response primes_bases_list(Request& rq) {
  db::Session& s = rq.db();
  json bases = json::array();
  // For each base, its system fields and its pay items are read from two child tables. A system
  // field needs only its label, while a pay item needs a lookup of its configuration; one that is
  // not found is left out of the list and the base is still shown.
  for (auto& b : s.query<PrimeBaseConfig>().order_by("libelle, id").all()) {
    json champs = json::array();
    for (auto& c : s.enfants<PrimeBaseChampSysteme>("base_id", b.id))
      champs.push_back(libelle_champ_base_prime(c.champ));
    json rubriques = json::array();
    for (auto& r : s.enfants<PrimeBaseRubrique>("base_id", b.id))
      if (auto rub = s.find<RubriquePaieConfig>(r.rubrique_id)) rubriques.push_back(rub->libelle);
    bases.push_back({{"id", b.id},
                     {"code", b.code},
                     {"libelle", b.libelle},
                     {"champs", champs},
                     {"rubriques", rubriques},
                     {"url_modifier", url_base_form(b.id)}});
  }
  return rq.render("payroll/primes_bases_list.html", {{"titre", rq.t("Bases de calcul des primes")},
                                                      {"bases", bases},
                                                      {"url_nouvelle", url_base_form(std::nullopt)},
                                                      {"url_regles", url_for("primes_rules_list")}});
}

// Same course as formulaire_regle: an empty id creates, an unknown id gives 404, and `retour` is
// both form action and return address. The two multiple choices are read with get_all, since each
// ticked box posts one value under the same name.
Response formulaire_base(Request& rq, std::optional<std::int64_t> base_id) {
  db::Session& s = rq.db();
  std::optional<PrimeBaseConfig> base;
  if (base_id) {
    base = s.find<PrimeBaseConfig>(*base_id);
    if (!base) return not_found();
  }
  const std::string retour = url_base_form(base_id);
  if (rq.method == "POST") {
    auto r = enregistrer_base_prime(s, base_id, rq.form.get("code"), rq.form.get("libelle"),
                                    rq.form.get_all("champs_systeme"), rq.form.get_all("rubrique_ids"));
    // Here every refusal is treated as the fault of a field, so there is no separate answer by
    // case. `r.base` is read only past this test, once the save has succeeded.
    if (r.refus != ResultatBase::aucun)
      return refuser_saisie(rq, PAGE_BASE, "formulaire-base", r.champ, retour);
    rq.flash("success", remplir(rq.t("Base « {libelle} » enregistrée."), {{"libelle", r.base->libelle}}));
    return redirect(url_for("primes_bases_list"));
  }
  // Both sets stay empty for a new base, so no box starts ticked. They are filled once and then
  // only looked up, which avoids a query for each box.
  std::set<std::string> champs_selectionnes;
  std::set<std::int64_t> rubriques_selectionnees;
  if (base) {
    for (auto& c : s.enfants<PrimeBaseChampSysteme>("base_id", base->id)) champs_selectionnes.insert(c.champ);
    for (auto& r : s.enfants<PrimeBaseRubrique>("base_id", base->id))
      rubriques_selectionnees.insert(r.rubrique_id);
  }
  json valeurs =
      valeurs_formulaire(reprendre_saisie(rq, PAGE_BASE), "formulaire-base",
                         {{"code", base ? base->code : ""}, {"libelle", base ? base->libelle : ""}});
  json champs = json::array(), rubriques = json::array();
  // The boxes follow the full list of known fields, not the fields stored for the base, so that
  // unticked ones are offered as well. A field absent from that list would have no box even if the
  // base had it.
  for (auto c : PrimeBaseChampSysteme::CHAMPS_SYSTEME_BASE_PRIME)
    champs.push_back({{"champ", std::string(c)},
                      {"libelle", libelle_champ_base_prime(std::string(c))},
                      {"choisi", champs_selectionnes.count(std::string(c)) > 0}});
  for (auto& r : s.query<RubriquePaieConfig>().order_by("libelle, id").all())
    rubriques.push_back(
        {{"id", r.id}, {"libelle", r.libelle}, {"choisi", rubriques_selectionnees.count(r.id) > 0}});
  return rq.render("payroll/primes_base_form.html",
                   {{"titre", base ? rq.t("Modifier la base de calcul") : rq.t("Nouvelle base de calcul")},
                    {"base", base ? json{{"id", base->id}, {"code", base->code}, {"libelle", base->libelle}}
                                  : json(nullptr)},
                    {"valeurs", valeurs},
                    {"champs_systeme", champs},
                    {"rubriques", rubriques},
                    {"longueurs", longueurs_colonnes(PrimeBaseConfig::table())},
                    {"url_action", retour},
                    {"url_liste", url_for("primes_bases_list")}});
}

Response primes_base_form(Request& rq) {
  return formulaire_base(rq, std::nullopt);
}
Response primes_base_form_modifier(Request& rq, std::int64_t base_id) {
  return formulaire_base(rq, base_id);
}

// ---------------------------------------------------------------- simulation and generation
// The year asked (query or form), the current year when empty or refused, with the
// refusal's message when it is no whole number from 1900 to 2100.
struct AnneeDemandee {
  int annee;
  // Empty when `annee` can be used as asked. The two callers treat a refusal differently: the
  // simulation shows the message and goes on with the current year, while the generation stops, so
  // as not to create pay for a year nobody asked for.
  std::optional<std::string> refus;
};
AnneeDemandee annee_demandee(Request& rq, const std::string& texte) {
  std::optional<long long> lu;
  const int courante = static_cast<int>(aujourdhui().year());
  if (auto refus = refus_entier("annee", texte, rq.t("Année"), lu, ANNEE_MIN_SAISIE, ANNEE_MAX_SAISIE))
    return {courante, std::move(refus->message)};
  // The cast loses nothing, as the value has already been held between the two bounds. With "2024"
  // the result is 2024; with an empty text `lu` stays unset and the current year is taken; with
  // "1850" the branch above returns the current year and the message.
  return {lu ? static_cast<int>(*lu) : courante, std::nullopt};
}

// Computes and displays the rule's amounts for the year asked, creating no pay line. The page
// gathers the suggested employees with their amounts, the other active employees who can be added
// by hand, and the exclusions.
Response primes_simulation(Request& rq, std::int64_t rule_id) {
  db::Session& s = rq.db();
  auto regle = s.find<PrimeRule>(rule_id);
  if (!regle) return not_found();
  const auto demandee = annee_demandee(rq, rq.args.get("annee"));
  const int annee = demandee.annee;
  const json erreur = demandee.refus ? json(*demandee.refus) : json(nullptr);
  // The population is asked for at today's date, whatever year is simulated. Choosing an earlier
  // year changes the computed amounts but not the date given for eligibility.
  const auto population = _population_eligible(s, *regle, aujourdhui());
  const auto resultats = calculer_montants_primes(s, *regle, population, annee);
  json lignes = json::array();
  double total = 0.0;
  std::set<std::int64_t> suggeres;
  // Results are tied to employees by position only: `resultats[i]` belongs to `population[i]`.
  // Sorting or filtering one of the two before this loop would give employees each other's
  // amounts.
  for (std::size_t i = 0; i < population.size(); ++i) {
    const auto& e = population[i];
    const auto& r = resultats[i];
    suggeres.insert(e.id);
    // Adds the raw amounts and not the formatted texts, so the total is formatted just once, at
    // render time.
    total += r.montant;
    // The three optional results without a text default are sent as null rather than as empty
    // text, so the template can tell a missing base, prorata or warning from a value that exists.
    lignes.push_back(
        {{"employee", {{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}}},
         {"montant", fmt(r.montant)},
         {"base_retenue", r.base_retenue ? json(fmt(*r.base_retenue)) : json(nullptr)},
         {"mois_utilises", r.mois_utilises.value_or("")},
         {"taux_applique", texte_reel(r.taux_applique)},
         {"prorata_applique", r.prorata_applique ? json(nombre_court(*r.prorata_applique)) : json(nullptr)},
         {"avertissement", r.avertissement ? json(*r.avertissement) : json(nullptr)}});
  }
  // The picker needs only the names: no encrypted column read.
  struct Choix {
    std::int64_t id;
    std::string matricule, prenom_nom;
  };
  std::vector<Choix> tous;
  // Cells are read by position, so their order must follow the columns of the SELECT: id,
  // matricule, name.
  for (auto& l : s.lignes("SELECT id, matricule, prenom_nom FROM employees WHERE actif = ?", {true}))
    tous.push_back({l[0].en_entier(), l[1].en_texte(), l[2].en_texte()});
  // The lambda's return type is spelled out to hand back a reference; without it each access to
  // the key would copy the string.
  tous =
      _trier_par_matricule(std::move(tous), [](const Choix& e) -> const std::string& { return e.matricule; });
  // Holds pointers into `tous`, so that vector must not grow, shrink or be sorted again once the
  // loop below has started filling this map.
  std::map<std::int64_t, const Choix*> actifs;
  json employes_tous = json::array(), autres = json::array();
  for (auto& e : tous) {
    json v = {{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}};
    employes_tous.push_back(v);
    // Keeps the active employees who are not already suggested. With active ids 1, 2 and 3 and
    // only 2 in the population, `autres` holds 1 and 3, while `employes_tous` holds all three.
    if (!suggeres.count(e.id)) autres.push_back(v);
    actifs.emplace(e.id, &e);
  }
  json exclusions = json::array();
  for (auto& x : regle->exclusions(s)) {
    std::string prenom_nom, matricule;
    // Names come first from the active employees already loaded. An excluded person who is no
    // longer active is not among them and is looked up individually. If that fails too, the
    // exclusion is still listed with blank names, so it can still be removed.
    if (auto it = actifs.find(x.employee_id); it != actifs.end()) {
      prenom_nom = it->second->prenom_nom;
      matricule = it->second->matricule;
    } else if (auto emp = s.find<Employee>(x.employee_id)) {
      prenom_nom = emp->prenom_nom;
      matricule = emp->matricule;
    }
    exclusions.push_back(
        {{"id", x.id},
         {"prenom_nom", prenom_nom},
         {"matricule", matricule},
         {"motif", x.motif.value_or("")},
         {"url_supprimer", url_for("primes_exclusion_delete", {{"exclusion_id", id_texte(x.id)}})}});
  }
  // `separe` is true for every payslip mode other than "fusionne". The proposed reference date is
  // today, independent of the year simulated.
  return rq.render("payroll/primes_simulation.html",
                   {{"titre", rq.t("Simulation de prime")},
                    {"rule", vue_regle(*regle)},
                    {"separe", regle->mode_bulletin != "fusionne"},
                    {"resultats", lignes},
                    {"total", fmt(total)},
                    {"annee", annee},
                    {"erreur", erreur},
                    {"exclusions", exclusions},
                    {"employes_tous", employes_tous},
                    {"employes_autres", autres},
                    {"date_defaut", date_iso(aujourdhui())},
                    {"url_generer", url_for("primes_generer", {{"rule_id", id_texte(rule_id)}})},
                    {"url_exclusion", url_for("primes_exclusion_add", {{"rule_id", id_texte(rule_id)}})},
                    {"url_calculs", url_for("primes_calculs_list", {{"rule_id", id_texte(rule_id)}})},
                    {"url_regles", url_for("primes_rules_list")}});
}

// Turns the simulation's selection into pay lines. The year is checked here, while the employee
// ids and the reference date go on as raw text and are judged by generer_prime. Every refusal
// returns to the simulation with its own message; success leads to the pay period concerned.
Response primes_generer(Request& rq, std::int64_t rule_id) {
  db::Session& s = rq.db();
  auto regle = s.find<PrimeRule>(rule_id);
  if (!regle) return not_found();
  const std::string retour = url_simulation(rule_id);
  const auto annee = annee_demandee(rq, rq.form.get("annee"));
  if (annee.refus) return rq.refuse("danger", *annee.refus, retour);
  auto r = generer_prime(s, rule_id, annee.annee, rq.form.get_all("employee_ids"),
                         rq.form.get("date_reference"), auteur(rq));
  // There is no default branch: a value that is not handled would run on into the success messages
  // and the reading of `r.periode`. A refusal added to ResultatGeneration therefore needs its case
  // here.
  switch (r.refus) {
    case ResultatGeneration::inactive:
      return rq.refuse("danger", rq.t("Cette règle n'est pas active : génération impossible."), retour);
    case ResultatGeneration::aucun_employe:
      return rq.refuse("danger", rq.t("Sélectionnez au moins un employé."), retour);
    case ResultatGeneration::employe_inconnu:
      return rq.refuse(
          "danger", remplir(rq.t("{champ} : valeur non reconnue."), {{"champ", rq.t("Employés")}}), retour);
    case ResultatGeneration::date_invalide:
      return rq.refuse("danger", rq.t("Date invalide."), retour);
    case ResultatGeneration::date_prise:
      return rq.refuse(
          "danger",
          rq.t("Un bulletin existe déjà à cette date exacte — choisissez une autre date (ex. un autre "
               "jour du même mois)."),
          retour);
    case ResultatGeneration::pas_de_periode_ouverte:
      return rq.refuse(
          "danger",
          rq.t("Aucune période mensuelle ouverte à fusionner — ouvrez d'abord la période du mois "
               "concerné."),
          retour);
    case ResultatGeneration::aucun:
      break;
  }
  // Skipped employees do not make the generation fail. Those without a line in the open period and
  // those who already received the bonus are named in separate warnings, next to the count of
  // those actually served, so one generation can leave up to three messages.
  if (!r.sans_ligne.empty())
    rq.flash("warning", remplir(rq.t("Ignorés (aucune ligne sur la période ouverte) : {noms}."),
                                {{"noms", joindre(r.sans_ligne, ", ")}}));
  if (!r.deja_generes.empty())
    rq.flash("warning", remplir(rq.t("Déjà générée pour (ignorés, pas de double paiement) : {noms}."),
                                {{"noms", joindre(r.deja_generes, ", ")}}));
  rq.flash("success", remplir(rq.t("Prime générée pour {n} employé(s)."), {{"n", std::to_string(r.n)}}));
  // `r.periode` is dereferenced without a test, which relies on it being set whenever `refus` is
  // `aucun`.
  return redirect(url_for("period_detail", {{"period_id", id_texte(r.periode->id)}}));
}

// ---------------------------------------------------------------- calculation records
json vue_calcul(const PrimeCalculLigne& c, const std::optional<Employee>& e) {
  // The justification decides whether a record counts as corrected, not a difference between
  // amounts. A record computed at 1000 and corrected to 1000 with a reason shows a final amount;
  // without a justification `montant_final` is null even though the column holds a value.
  const bool corrige = c.justification_modification.has_value();
  // A missing employee gives blank names, and a record without a period has a null link. The
  // timestamp is cut to its first 16 characters, which leaves date, hour and minutes.
  // `ligne_supprimee` is deduced from the absence of a pay line id: the record of the computation
  // outlives its line.
  return {
      {"id", c.id},
      {"matricule", e ? e->matricule : ""},
      {"prenom_nom", e ? e->prenom_nom : ""},
      {"montant_calcule", fmt(static_cast<double>(c.montant_calcule))},
      {"montant_final", corrige ? json(fmt(static_cast<double>(c.montant_final))) : json(nullptr)},
      {"justification", c.justification_modification.value_or("")},
      {"base_retenue", c.base_retenue ? json(fmt(*c.base_retenue)) : json(nullptr)},
      {"taux_applique", texte_reel(c.taux_applique)},
      {"prorata_applique", c.prorata_applique ? json(nombre_court(*c.prorata_applique)) : json(nullptr)},
      {"calcule_le", db::texte_horodatage(c.calcule_le).substr(0, 16)},
      {"ligne_supprimee", !c.payroll_line_id.has_value()},
      {"url_periode",
       c.period_id ? json(url_for("period_detail", {{"period_id", id_texte(*c.period_id)}})) : json(nullptr)},
      {"url", url_calcul(c.id)}};
}

Response primes_calculs_list(Request& rq, std::int64_t rule_id) {
  db::Session& s = rq.db();
  auto regle = s.find<PrimeRule>(rule_id);
  if (!regle) return not_found();
  auto calculs =
      s.query<PrimeCalculLigne>().where("rule_id = ?", {rule_id}).order_by("calcule_le DESC, id DESC").all();
  // Loads in a single query every employee this rule has records for, instead of one lookup per
  // record. The same employee may appear in several records, hence the map by id.
  std::map<std::int64_t, Employee> employes;
  for (auto& e :
       s.query<Employee>()
           .where("id IN (SELECT employee_id FROM prime_calcul_lignes WHERE rule_id = ?)", {rule_id})
           .all())
    employes.emplace(e.id, e);
  json vues = json::array();
  for (auto& c : calculs) {
    // A record whose employee is not found stays in the list, with blank names from vue_calcul, so
    // that no computed amount disappears from view.
    auto it = employes.find(c.employee_id);
    vues.push_back(vue_calcul(c, it == employes.end() ? std::nullopt : std::optional<Employee>(it->second)));
  }
  return rq.render("payroll/primes_calculs_list.html", {{"titre", rq.t("Calculs de prime")},
                                                        {"rule", vue_regle(*regle)},
                                                        {"calculs", vues},
                                                        {"url_regles", url_for("primes_rules_list")}});
}

Response primes_calcul_detail(Request& rq, std::int64_t calcul_id) {
  db::Session& s = rq.db();
  auto c = s.find<PrimeCalculLigne>(calcul_id);
  if (!c) return not_found();
  // The rule may be missing without blocking the page: the template then receives a null `rule`,
  // and the record itself is still displayed.
  auto regle = s.find<PrimeRule>(c->rule_id);
  // Stays null when the months are absent, empty or not a JSON object; it becomes an array only
  // once an object has been read. `a_mois` further requires at least one entry, so an empty object
  // shows no month table.
  json mois = nullptr;
  if (c->mois_utilises && !c->mois_utilises->empty()) {
    // Kept in the stored order, which is the date order.
    auto decode = nlohmann::ordered_json::parse(*c->mois_utilises, nullptr, false);
    // Parsing was asked not to throw, so malformed text yields a discarded value, which is not an
    // object and fails this test. An unreadable detail thus costs the month table but not the
    // page.
    if (decode.is_object()) {
      mois = json::array();
      // Each entry becomes a row. For example {"2024-01": 2500, "2024-02": null} gives a formatted
      // amount for the first month and the text "null" for the second, since whatever is not a
      // number is shown as its JSON text.
      for (auto& [cle, valeur] : decode.items())
        mois.push_back(
            {{"mois", cle}, {"valeur", valeur.is_number() ? fmt(valeur.get<double>()) : valeur.dump()}});
    }
  }
  json vue = vue_calcul(*c, s.find<Employee>(c->employee_id));
  return rq.render(
      "payroll/primes_calcul_detail.html",
      {{"titre", rq.t("Calcul de prime")},
       {"calcul", vue},
       {"rule", regle ? vue_regle(*regle) : json(nullptr)},
       {"mois_utilises", mois},
       {"a_mois", mois.is_array() && !mois.empty()},
       {"peut_gerer", peut_gerer(rq)},
       {"url_modifier", url_for("primes_calcul_modifier", {{"calcul_id", id_texte(calcul_id)}})}});
}

// Corrects the final amount of one record. Amount and justification are passed as raw text, and
// both are required. Whether refused or accepted, the request ends on the record's page, where
// vue_calcul shows the correction once a justification is stored.
Response primes_calcul_modifier(Request& rq, std::int64_t calcul_id) {
  db::Session& s = rq.db();
  auto c = s.find<PrimeCalculLigne>(calcul_id);
  if (!c) return not_found();
  const std::string retour = url_calcul(calcul_id);
  auto r = corriger_calcul_prime(s, *c, rq.form.get("montant_final"), rq.form.get("justification"));
  if (r.refus == ResultatCorrection::requis)
    return rq.refuse("danger",
                     rq.t("Montant et justification sont obligatoires pour toute modification manuelle."),
                     retour);
  // Only these two refusals are answered here; any other value of `refus` would be announced as a
  // success, so a new one must be handled before the flash below.
  if (r.refus == ResultatCorrection::cloturee)
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), retour);
  rq.flash("success", rq.t("Montant corrigé."));
  return redirect(retour);
}

}  // namespace

// Binds each address to its handler and guards. The names in angle brackets are also the keys
// passed to url_for by the helpers and handlers above, so renaming a parameter in a path means
// changing those calls too.
void enregistrer_routes_primes(App& app) {
  auto m = app.module("routes_primes");
  // Each call builds a fresh guard list for one route, with the login check placed ahead of the
  // module check. Consulting needs "lecture" and anything that changes data needs "gestion".
  const auto lecture = [] {
    return std::vector<Guard>{login_required(), module_required("paie", "lecture")};
  };
  const auto gestion = [] {
    return std::vector<Guard>{login_required(), module_required("paie", "gestion")};
  };
  m.get("/parametres/paie/primes", EP(primes_rules_list), lecture());
  m.get_post("/parametres/paie/primes/nouvelle", EP(primes_rule_form), gestion());
  m.get_post("/parametres/paie/primes/<int:rule_id>/modifier", EP(primes_rule_form_modifier), gestion());
  m.post("/parametres/paie/primes/<int:rule_id>/statut", EP(primes_rule_toggle_statut), gestion());
  m.post("/parametres/paie/primes/<int:rule_id>/exclusions", EP(primes_exclusion_add), gestion());
  m.post("/parametres/paie/primes/exclusions/<int:exclusion_id>/supprimer", EP(primes_exclusion_delete),
         gestion());
  m.get("/parametres/paie/primes/bases", EP(primes_bases_list), lecture());
  m.get_post("/parametres/paie/primes/bases/nouvelle", EP(primes_base_form), gestion());
  m.get_post("/parametres/paie/primes/bases/<int:base_id>/modifier", EP(primes_base_form_modifier),
             gestion());

  // The simulation asks for "gestion" although it is a plain GET: it is the page from which
  // generation and exclusions are launched, and both require that level.
  m.get("/paie/primes/<int:rule_id>/simulation", EP(primes_simulation), gestion());
  m.post("/paie/primes/<int:rule_id>/generer", EP(primes_generer), gestion());
  m.get("/paie/primes/<int:rule_id>/calculs", EP(primes_calculs_list), lecture());
  m.get("/paie/primes/calcul/<int:calcul_id>", EP(primes_calcul_detail), lecture());
  m.post("/paie/primes/calcul/<int:calcul_id>/modifier", EP(primes_calcul_modifier), gestion());
  // The menu entry asks for the same "lecture" level as the list it opens, so the two should
  // change together; otherwise the menu could offer a page its reader cannot open.
  ajouter_entree_menu({"paie", "Primes", "primes_rules_list", "percent", "paie", "lecture", {}, 40});
}

}  // namespace solvenar
