// Inside a salary budget version: budgeted positions (add, edit, delete,
// generation from staff), raise hypotheses with the per-position rate preview,
// and the funding allocations of a position.
#include <map>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/formulaire_domaines.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "funding/financement_records.h"
#include "hr/personnel_records.h"
#include "payroll_outputs/routes_budget_salarial_internes.h"

namespace solvenar::budget_pages {

namespace {

// Edits what a budget version contains: its positions, the raise hypotheses by year and the shares
// that funders pay of each position. Handlers load the version, then the row beneath it, and
// answer not found unless that row belongs to its parent in the address. Those that write then
// test the lock, validate the whole form, save, log and commit, so a refusal leaves the stored
// data as it was. Adding and editing a position go through one form reader. The hypotheses page
// also previews the rate each position would get per year, with the same resolver for all of them.
const ChampsSuivis CHAMPS_AUDIT_MODIFICATION_POSTE_BUDGET{
    {"intitule_poste", "Intitulé du poste"},
    {"departement", "Département"},
    {"centre_cout", "Centre de coût"},
    {"categorie", "Catégorie"},
    {"echelon", "Échelon"},
    {"localisation", "Localisation"},
    {"type_contrat", "Type de contrat"},
    {"date_debut_ligne", "Date de début"},
    {"date_fin_ligne", "Date de fin"},
    {"salaire_base_mensuel", "Salaire de base mensuel"},
    {"salaire_brut_contractuel", "Salaire brut contractuel"},
    {"avantage_nature_mensuel", "Avantage en nature mensuel"},
    {"indemnite_responsabilite", "Indemnité de responsabilité"},
    {"statut_poste", "Statut du poste"},
    {"date_recrutement_prevue", "Date de recrutement prévue"},
    {"methode_provision", "Méthode de provision"},
    {"scenario_sortie", "Scénario de sortie"},
};

// refus_choix takes its allowed values as strings, while the code tables hold string views.
template <std::size_t N>
std::vector<std::string> codes(const std::array<std::string_view, N>& a) {
  return {a.begin(), a.end()};
}

// An id typed in a form: none when blank or not a positive number.
std::optional<std::int64_t> id_saisi(const Formulaire& f, const std::string& champ) {
  // Blank, "abc", "0" and "-3" all give none. Callers therefore test for a blank field first, to
  // tell "nothing chosen" from "bad choice".
  auto v = lire_entier(f.rogne(champ));
  if (!v || *v <= 0) return std::nullopt;
  return *v;
}

// Asks refus_choix to judge "?" against an empty list, which has to fail, and borrows its message.
// Ids thus get the same wording as the coded choices.
std::string non_reconnu(Request& rq, const char* champ, const char* libelle) {
  return refus_choix(champ, "?", {}, rq.t(libelle))->message;
}

// The position form shared by add and edit: the fields written onto `p`, or the first refusal.
std::optional<std::string> _lire_champs_poste_depuis_formulaire(Request& rq, const Formulaire& f,
                                                                const BudgetSalarialVersion& v,
                                                                BudgetPosteLigne& p) {
  db::Session& s = rq.db();
  // Everything is read into locals first; `p` is written only once the single fields have passed.
  const std::string intitule = f.rogne("intitule_poste");
  if (intitule.empty()) return rq.t("L'intitulé du poste est obligatoire.");
  const std::pair<const char*, const char*> textes[] = {{"intitule_poste", "Intitulé du poste"},
                                                        {"departement", "Département"},
                                                        {"centre_cout", "Centre de coût"},
                                                        {"categorie", "Catégorie"},
                                                        {"echelon", "Échelon"},
                                                        {"localisation", "Localisation"}};
  // The length is measured on the trimmed text, which is also the text saved further down.
  for (auto& [champ, libelle] : textes)
    if (auto r = refus_longueur<BudgetPosteLigne>(champ, f.rogne(champ), rq.t(libelle))) return r->message;

  std::optional<std::int64_t> employe;
  // No employee means a vacant position; an id that cannot be read or found is refused instead of
  // quietly making the position vacant.
  if (!f.rogne("employee_id").empty()) {
    employe = id_saisi(f, "employee_id");
    if (!employe || !s.find<Employee>(*employe)) return non_reconnu(rq, "employee_id", "Employé");
  }
  // The status is derived and never read from the form, so it cannot contradict the employee
  // field: with an employee the position is occupe, without one vacant.
  const std::string statut = employe ? "occupe" : "vacant";

  // Returns whether the text is acceptable, not whether a date was given. Blank is accepted and
  // leaves the date empty; a typed text must be a readable date within the bounds.
  auto date = [](const std::string& texte, std::optional<Date>& lu) {
    if (texte.empty()) return true;
    lu = lire_date_iso(texte);
    return lu && date_dans_les_bornes(*lu);
  };
  std::optional<Date> debut, fin, recrutement;
  if (!date(f.rogne("date_debut_ligne"), debut) || !date(f.rogne("date_fin_ligne"), fin))
    return rq.t("Date invalide.");
  // The planned recruitment date is read for a vacant position only. For an occupied one it is
  // ignored, even if malformed, and saved as none, which clears an earlier date once someone is
  // assigned.
  if (statut == "vacant" && !date(f.rogne("date_recrutement_prevue"), recrutement))
    return rq.t("Date de recrutement prévue invalide.");

  std::string contrat = f.rogne("type_contrat");
  // A blank contract type falls back to CDI, the same way a blank provision method becomes
  // progressive below.
  if (contrat.empty()) contrat = "CDI";
  if (contrat != "CDI" && contrat != "CDD") return non_reconnu(rq, "type_contrat", "Type de contrat");
  std::string methode = f.rogne("methode_provision");
  if (methode.empty()) methode = "progressive";
  if (auto r = refus_choix("methode_provision", methode, codes(METHODES_PROVISION_BUDGET),
                           rq.t("Méthode de provision")))
    return r->message;
  // The exit scenario has no default: blank is saved as none, and only a given code is checked
  // against the list.
  auto scenario = f.rogne_ou_rien("scenario_sortie");
  if (scenario)
    if (auto r = refus_choix("scenario_sortie", *scenario, codes(SCENARIOS_SORTIE_POSTE),
                             rq.t("Scénario de sortie")))
      return r->message;
  std::optional<std::int64_t> devise;
  // As with the employee, blank is a valid answer and an unknown id is not.
  if (!f.rogne("devise_id").empty()) {
    devise = id_saisi(f, "devise_id");
    if (!devise || !s.find<Currency>(*devise)) return non_reconnu(rq, "devise_id", "Devise");
  }

  // Amounts: blank reads 0; typed text that is not an amount is refused, never saved as 0.
  const std::pair<const char*, const char*> montants[] = {
      {"salaire_base_mensuel", "Salaire de base mensuel"},
      {"salaire_brut_contractuel", "Salaire brut contractuel"},
      {"avantage_nature_mensuel", "Avantage en nature mensuel"},
      {"indemnite_responsabilite", "Indemnité de responsabilité"}};
  // The slots follow the order of montants: 0 base salary, 1 contractual gross, 2 benefit in kind,
  // 3 responsibility allowance. The assignments at the end rely on these positions, so both must
  // change together.
  double lus[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<double> lu;
    if (auto r = refus_montant<BudgetPosteLigne>(montants[i].first, f.rogne(montants[i].first),
                                                 rq.t(montants[i].second), lu))
      return r->message;
    lus[i] = lu.value_or(0.0);
  }
  // Unlike the amounts, a blank exchange rate stays none and is not turned into 0.
  std::optional<double> taux_change;
  if (auto r = refus_montant<BudgetPosteLigne>("taux_change", f.rogne("taux_change"), rq.t("Taux de change"),
                                               taux_change))
    return r->message;

  p.intitule_poste = intitule;
  p.employee_id = employe;
  p.statut_poste = statut;
  // Without its own start date a position begins with the budget; a missing end date stays open.
  p.date_debut_ligne = debut.value_or(v.date_debut);
  p.date_fin_ligne = fin;
  p.date_recrutement_prevue = recrutement;
  // Optional texts are saved as none when blank, so an emptied field erases the former value.
  p.departement = f.rogne_ou_rien("departement");
  p.centre_cout = f.rogne_ou_rien("centre_cout");
  p.categorie = f.rogne_ou_rien("categorie");
  p.echelon = f.rogne_ou_rien("echelon");
  p.localisation = f.rogne_ou_rien("localisation");
  p.scenario_sortie = scenario;
  p.type_contrat = contrat;
  p.methode_provision = methode;
  p.devise_id = devise;
  p.taux_change = taux_change;
  p.salaire_base_mensuel = lus[0];
  p.salaire_brut_contractuel = lus[1];
  p.avantage_nature_mensuel = lus[2];
  p.indemnite_responsabilite = lus[3];
  // The rules that involve the position as a whole need the filled record, so this test comes
  // last. A refusal here leaves `p` already changed: callers must pass a new record or a copy and
  // drop it on error.
  if (auto r = refus_domaine_poste(p)) return r->message;
  return std::nullopt;
}

// The lock is tested on the version named in the address. Without the comparison, a position of
// locked version 3 could be reached through the address of draft version 5; here it gives none and
// the page answers not found.
std::optional<BudgetPosteLigne> poste_de(Request& rq, std::int64_t version_id, std::int64_t ligne_id) {
  auto p = rq.db().find<BudgetPosteLigne>(ligne_id);
  if (!p || p->version_id != version_id) return std::nullopt;
  return p;
}

// ---------------------------------------------------------------- positions
Response budget_salarial_poste_ajouter(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  // Tested before the form is read, so a locked budget gets the lock message whatever was typed.
  if (auto r = refus_verrou(rq, *v,
                            "Ce budget est verrouillé (statut « {statut} ») : impossible d'ajouter un poste.",
                            url_detail(v->id)))
    return *r;
  // The version link is set by hand because the form reader does not touch it.
  BudgetPosteLigne p;
  p.version_id = v->id;
  // The refusal goes back to the detail page, while the edit handler redraws its own form with the
  // typed values.
  if (auto erreur = _lire_champs_poste_depuis_formulaire(rq, Formulaire::depuis(rq.form), *v, p))
    return rq.refuse("danger", *erreur, url_detail(v->id));
  rq.db().insert(p);
  log_action(rq, "ajout_poste_budget_salarial", "budget_poste_ligne", std::to_string(p.id), p.intitule_poste);
  rq.db().commit();
  rq.flash("success", remplir(rq.t("Poste « {poste} » ajouté."), {{"poste", p.intitule_poste}}));
  return redirect(url_detail(v->id));
}

// Keys are the form's field names, so the same template can be filled from a stored position or
// from a rejected post. Absent values become empty texts. The status is missing on purpose: the
// reader derives it from employee_id.
json valeurs_poste(const BudgetPosteLigne& p) {
  auto d = [](const std::optional<Date>& x) { return x ? date_iso(*x) : std::string(); };
  return {{"intitule_poste", p.intitule_poste},
          {"employee_id", p.employee_id ? std::to_string(*p.employee_id) : ""},
          {"departement", p.departement.value_or("")},
          {"centre_cout", p.centre_cout.value_or("")},
          {"categorie", p.categorie.value_or("")},
          {"echelon", p.echelon.value_or("")},
          {"localisation", p.localisation.value_or("")},
          {"type_contrat", p.type_contrat},
          {"date_debut_ligne", date_iso(p.date_debut_ligne)},
          {"date_fin_ligne", d(p.date_fin_ligne)},
          {"date_recrutement_prevue", d(p.date_recrutement_prevue)},
          {"salaire_base_mensuel", repr_float(p.salaire_base_mensuel)},
          {"salaire_brut_contractuel", repr_float(p.salaire_brut_contractuel)},
          {"avantage_nature_mensuel", repr_float(p.avantage_nature_mensuel)},
          {"indemnite_responsabilite", repr_float(p.indemnite_responsabilite)},
          {"devise_id", p.devise_id ? std::to_string(*p.devise_id) : ""},
          {"taux_change", p.taux_change ? repr_float(*p.taux_change) : ""},
          {"methode_provision", p.methode_provision},
          {"scenario_sortie", p.scenario_sortie.value_or("")}};
}

Response page_modifier(Request& rq, const BudgetSalarialVersion& v, const BudgetPosteLigne& p, json valeurs) {
  // Takes both the stored position and the values to show. The title of the line comes from `p`,
  // so after a refusal the page still names the position as it is saved, not as it was typed.
  json vue = referentiels_budget(rq.db());
  // Each list knows its chosen entry, so the template decides nothing.
  auto choisir = [&](json& liste, const std::string& champ, const char* cle) {
    for (auto& e : liste) {
      // Values are compared as text because posted values are text: an id of 7 becomes "7". With a
      // key the entries are objects such as an employee; without one they are plain codes.
      std::string valeur =
          cle ? (e[cle].is_string() ? e[cle].get<std::string>() : std::to_string(e[cle].get<long long>()))
              : e.get<std::string>();
      // A plain code cannot carry a mark, so it is wrapped: "progressive" becomes an object with
      // valeur "progressive" and choisi true or false.
      json x = cle ? e : json{{"valeur", valeur}};
      // A field missing from valeurs reads as an empty text and so selects nothing.
      x["choisi"] = valeurs.value(champ, "") == valeur;
      e = x;
    }
  };
  choisir(vue["employes"], "employee_id", "id");
  choisir(vue["devises"], "devise_id", "id");
  choisir(vue["scenarios_sortie"], "scenario_sortie", nullptr);
  choisir(vue["methodes_provision"], "methode_provision", nullptr);
  vue["cdd"] = valeurs.value("type_contrat", "") == "CDD";
  vue.update({{"titre", rq.t("Modifier le poste")},
              {"version", vue_version(rq, v)},
              {"ligne", {{"id", p.id}, {"intitule_poste", p.intitule_poste}}},
              {"valeurs", valeurs},
              {"longueurs", longueurs_colonnes(BudgetPosteLigne::table())},
              {"url_retour", url_detail(v.id)}});
  return rq.render("payroll_outputs/budget_salarial_poste_modifier.html", vue);
}

Response budget_salarial_poste_modifier(Request& rq, std::int64_t version_id, std::int64_t ligne_id) {
  auto v = version_de(rq, version_id);
  // The position is looked up only if the version exists, so a found position also guarantees that
  // `v` can be used below.
  auto p = v ? poste_de(rq, version_id, ligne_id) : std::nullopt;
  if (!p) return not_found();
  // Applies to the display as well as to the post: a locked budget does not even open the form.
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de modifier un poste.",
          url_detail(v->id)))
    return *r;
  if (rq.method != "POST") return page_modifier(rq, *v, *p, valeurs_poste(*p));
  auto f = Formulaire::depuis(rq.form);
  // The snapshot must be taken before the changes, as diff_champs compares it with the new record
  // for the log. Only the fields listed in the audit table take part.
  const auto avant = instantane_champs(*p, CHAMPS_AUDIT_MODIFICATION_POSTE_BUDGET);
  // The reader works on a copy because it can refuse after writing; `p` then still holds the
  // stored position for the redrawn page.
  BudgetPosteLigne nouveau = *p;
  if (auto erreur = _lire_champs_poste_depuis_formulaire(rq, f, *v, nouveau)) {
    rq.flash("danger", *erreur);
    // Shows the posted texts untrimmed and unparsed, so a wrong date or amount can be corrected
    // rather than typed again.
    json valeurs = json::object();
    for (auto& [k, x] : f.champs) valeurs[k] = x;
    return page_modifier(rq, *v, *p, valeurs);
  }
  rq.db().update(nouveau);
  log_action(rq, "modification_poste_budget_salarial", "budget_poste_ligne", std::to_string(nouveau.id),
             diff_champs(avant, nouveau, CHAMPS_AUDIT_MODIFICATION_POSTE_BUDGET));
  rq.db().commit();
  rq.flash("success", remplir(rq.t("Poste « {poste} » modifié."), {{"poste", nouveau.intitule_poste}}));
  return redirect(url_detail(v->id));
}

Response budget_salarial_poste_supprimer(Request& rq, std::int64_t version_id, std::int64_t ligne_id) {
  auto v = version_de(rq, version_id);
  auto p = v ? poste_de(rq, version_id, ligne_id) : std::nullopt;
  if (!p) return not_found();
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de supprimer un poste.",
          url_detail(v->id)))
    return *r;
  // Allocations first: SQLite does not enforce the foreign key, PostgreSQL would refuse.
  rq.db().execute("DELETE FROM budget_allocation_lignes WHERE poste_ligne_id = ?", {p->id});
  // `p` is a copy in memory, so its id and title remain available for the log and the message
  // after the row is gone.
  rq.db().remove(*p);
  log_action(rq, "suppression_poste_budget_salarial", "budget_poste_ligne", std::to_string(p->id),
             p->intitule_poste);
  rq.db().commit();
  rq.flash("success", remplir(rq.t("Poste « {poste} » supprimé."), {{"poste", p->intitule_poste}}));
  return redirect(url_detail(v->id));
}

Response budget_salarial_generer_depuis_paie(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de générer des postes.",
          url_detail(v->id)))
    return *r;
  // Returns how many positions were created for the version; employees already budgeted in it are
  // not added again, as the message below says.
  const int crees = generer_postes_depuis_paie(rq.db(), *v);
  // With nothing created there is nothing to log, so the transaction is closed by a rollback and
  // the user gets a warning rather than an error.
  if (crees == 0) {
    rq.db().rollback();
    return rq.refuse(
        "warning",
        rq.t("Aucun nouveau poste à générer (tous les employés actifs sont déjà budgétés dans cette "
             "version)."),
        url_detail(v->id));
  }
  log_action(rq, "generation_postes_budget_salarial_depuis_paie", "budget_salarial_version",
             std::to_string(v->id), std::to_string(crees) + " poste(s)");
  rq.db().commit();
  rq.flash("success", remplir(rq.t("{nb} poste(s) généré(s) depuis les employés actifs."),
                              {{"nb", std::to_string(crees)}}));
  return redirect(url_detail(v->id));
}

// ---------------------------------------------------------------- hypotheses
std::string taux_pourcent_texte(double taux) {
  // A rate is stored as a fraction and shown as a percentage of at most 4 decimals. The rounding
  // removes binary noise: 0.07 * 100 gives 7.000000000000001, which becomes 70000 after scaling
  // and rounding, then 7.
  return repr_float(std::nearbyint(taux * 100.0 * 10000.0) / 10000.0);
}

Response budget_salarial_hypotheses(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  db::Session& s = rq.db();
  const bool modifiable = _version_modifiable(*v);
  // A sorted map, so years come out in ascending order and a year without hypotheses has no group
  // at all.
  std::map<int, json> groupes;
  for (auto& h : s.query<HypotheseAugmentation>()
                     .where("version_id = ?", {v->id})
                     .order_by("annee_index, dimension, id")
                     .all()) {
    auto& g = groupes[h.annee_index];
    // A year met for the first time has a null entry, which is made an array before the first
    // hypothesis is added.
    if (g.is_null()) g = json::array();
    std::string libelle = rq.t(libelle_de(LIBELLES_DIMENSION_HYPOTHESE, h.dimension));
    g.push_back({{"id", h.id},
                 {"dimension", h.dimension},
                 {"libelle_dimension", libelle},
                 {"valeur_dimension", h.valeur_dimension},
                 {"taux_pourcent", taux_pourcent_texte(h.taux)},
                 {"url_supprimer", url_version("budget_salarial_hypothese_supprimer", v->id,
                                               {{"hypothese_id", std::to_string(h.id)}})}});
  }
  json par_annee = json::array();
  for (auto& [annee, liste] : groupes) par_annee.push_back({{"annee", annee}, {"hypotheses", liste}});

  // Second read of the hypotheses, in the form the resolver takes. It is done once, as are the
  // employees, so 10 positions over 3 years need 30 resolutions but no query for each.
  const auto hypotheses = _hypotheses_brutes(s, v->id);
  const auto employes = employes_des_postes(s, v->id);
  json apercu = json::array();
  for (auto& p :
       s.query<BudgetPosteLigne>().where("version_id = ?", {v->id}).order_by("intitule_poste, id").all()) {
    // Remains null for a vacant position or an employee not in the map; the attributes are then
    // built from the position without an employee record.
    const EmployePourBudget* e = nullptr;
    if (p.employee_id)
      if (auto it = employes.find(*p.employee_id); it != employes.end()) e = &it->second;
    const auto attrs = _attrs_employee_pour_hypothese(p, e);
    json annees = json::array();
    // Every year of the budget is shown, even one with no hypothesis of its own; the resolver
    // decides which rate applies.
    for (int a = 1; a <= v->duree_annees; ++a) {
      auto r = resoudre_taux_augmentation(hypotheses, a, attrs);
      // Besides the rate, the preview names the hypothesis that gave it. The two flags tell an
      // absent dimension or value from an empty one, since both are sent as an empty text.
      annees.push_back({{"annee", a},
                        {"taux_pourcent", taux_pourcent_texte(r.taux)},
                        {"dimension", r.dimension.value_or("")},
                        {"valeur", r.valeur.value_or("")},
                        {"a_dimension", r.dimension.has_value()},
                        {"a_valeur", r.valeur.has_value()}});
    }
    apercu.push_back({{"poste", p.intitule_poste}, {"annees", annees}});
  }
  // The same labels go out in two shapes: an ordered array for the choice list and an object for
  // finding a label by its code.
  json dimensions = json::array(), libelles = json::object();
  for (auto& [c, l] : LIBELLES_DIMENSION_HYPOTHESE) {
    dimensions.push_back({{"code", std::string(c)}, {"libelle", rq.t(l)}});
    libelles[std::string(c)] = rq.t(l);
  }
  return rq.render("payroll_outputs/budget_salarial_hypotheses.html",
                   {{"titre", rq.t("Hypothèses d'augmentation")},
                    {"version", vue_version(rq, *v)},
                    {"par_annee", par_annee},
                    {"apercu", apercu},
                    {"modifiable", modifiable},
                    {"dimensions", dimensions},
                    {"libelles_dimension", libelles},
                    {"url_ajouter", url_version("budget_salarial_hypothese_ajouter", v->id)},
                    {"url_retour", url_detail(v->id)}});
}

std::optional<int> annee_saisie(const Formulaire& f, const BudgetSalarialVersion& v) {
  // Shared by hypotheses and allocations. Years are relative to the budget, not calendar years:
  // with a length of 3, the entries 1 to 3 pass, while 0, 4, 2027 and blank give none.
  auto a = lire_entier(f.rogne("annee_index"));
  if (!a || *a < 1 || *a > v.duree_annees) return std::nullopt;
  return static_cast<int>(*a);
}

Response budget_salarial_hypothese_ajouter(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  const std::string retour = url_version("budget_salarial_hypotheses", v->id);
  // The return address is the hypotheses page, not the detail page, so the user stays where the
  // change was tried.
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de modifier les hypothèses.",
          retour))
    return *r;
  auto f = Formulaire::depuis(rq.form);
  auto annee = annee_saisie(f, *v);
  if (!annee) return rq.refuse("danger", rq.t("Année invalide."), retour);
  std::string dimension = f.rogne("dimension");
  // A blank dimension means the single rate for all.
  if (dimension.empty()) dimension = "global";
  if (std::ranges::find(DIMENSIONS_HYPOTHESE_AUGMENTATION, dimension) ==
      DIMENSIONS_HYPOTHESE_AUGMENTATION.end())
    return rq.refuse("danger", rq.t("Dimension invalide."), retour);
  // The value is forced to empty for the global dimension, whatever was typed. This keeps one
  // global hypothesis per year, since the search below matches on the value too.
  std::string valeur = dimension == "global" ? "" : f.rogne("valeur_dimension");
  if (dimension != "global" && valeur.empty())
    return rq.refuse("danger",
                     rq.t("La valeur de la dimension est obligatoire (sauf pour un taux unique global)."),
                     retour);
  if (auto r = refus_longueur<HypotheseAugmentation>("valeur_dimension", valeur, rq.t("Valeur")))
    return rq.refuse("danger", r->message, retour);
  // The rate has no default: a blank or unreadable one is refused rather than taken as 0.
  auto taux = lire_reel(f.rogne("taux_pourcent"));
  if (!taux) return rq.refuse("danger", rq.t("Le taux est obligatoire."), retour);
  // The limits are in percent, so they are tested on the typed number, before the division by 100.
  if (auto r = refus_nombre_lu("taux_pourcent", *taux, rq.t("Taux (%)"), TAUX_HYPOTHESE_MIN_POURCENT,
                               TAUX_HYPOTHESE_MAX_POURCENT))
    return rq.refuse("danger", r->message, retour);

  db::Session& s = rq.db();
  // Version, year, dimension and value identify a hypothesis. Posting the same four again updates
  // its rate instead of adding a rival row: year 2 global at 3, then at 4, leaves one row going
  // from 0.03 to 0.04.
  auto existante = s.query<HypotheseAugmentation>()
                       .where("version_id = ? AND annee_index = ? AND dimension = ? AND valeur_dimension = ?",
                              {v->id, *annee, dimension, valeur})
                       .first();
  // The log keeps the percentage as typed, not the stored fraction.
  const std::string pct = repr_float(*taux);
  const std::string debut = "année " + std::to_string(*annee) + ", " + dimension + "=" + valeur;
  if (existante) {
    // Percent to fraction: 3.5 is stored as 0.035, and taux_pourcent_texte turns it back for
    // display.
    existante->taux = *taux / 100.0;
    s.update(*existante);
    log_action(rq, "modification_hypothese_augmentation", "budget_hypothese_augmentation",
               std::to_string(existante->id), debut + " -> " + pct + "%");
  } else {
    HypotheseAugmentation h;
    h.version_id = v->id;
    h.annee_index = *annee;
    h.dimension = dimension;
    h.valeur_dimension = valeur;
    h.taux = *taux / 100.0;
    s.insert(h);
    log_action(rq, "ajout_hypothese_augmentation", "budget_hypothese_augmentation", std::to_string(h.id),
               debut + " = " + pct + "%");
  }
  s.commit();
  rq.flash("success", rq.t("Hypothèse enregistrée."));
  return redirect(retour);
}

Response budget_salarial_hypothese_supprimer(Request& rq, std::int64_t version_id,
                                             std::int64_t hypothese_id) {
  auto v = version_de(rq, version_id);
  auto h = v ? rq.db().find<HypotheseAugmentation>(hypothese_id) : std::nullopt;
  // As for positions, the row must belong to the version whose lock is tested below.
  if (!h || h->version_id != version_id) return not_found();
  const std::string retour = url_version("budget_salarial_hypotheses", v->id);
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de modifier les hypothèses.",
          retour))
    return *r;
  rq.db().remove(*h);
  log_action(rq, "suppression_hypothese_augmentation", "budget_hypothese_augmentation",
             std::to_string(h->id));
  rq.db().commit();
  rq.flash("success", rq.t("Hypothèse supprimée."));
  return redirect(retour);
}

// ---------------------------------------------------------------- allocations
json _referentiels_allocation(db::Session& s) {
  // Projects carry the id of their funder and budget lines that of their project, or null without
  // one, so the page can narrow one list by the choice made in another. Inactive entries are left
  // out at all three levels.
  json funders = json::array(), projets = json::array(), lignes = json::array();
  for (auto& x : s.query<TimesheetProject>().where("actif = ?", {true}).order_by("ordre, code").all())
    funders.push_back({{"id", x.id}, {"code", x.code}, {"nom", x.nom}});
  for (auto& x : s.query<TimesheetProjectCode>().where("actif = ?", {true}).order_by("ordre, code").all())
    projets.push_back({{"id", x.id},
                       {"code", x.code},
                       {"nom", x.nom},
                       {"funder_id", x.funder_id ? json(*x.funder_id) : json(nullptr)}});
  for (auto& x : s.query<TimesheetBudgetLine>().where("actif = ?", {true}).order_by("ordre, code").all())
    lignes.push_back({{"id", x.id},
                      {"code", x.code},
                      {"nom", x.nom},
                      {"project_id", x.project_id ? json(*x.project_id) : json(nullptr)}});
  // Projects and lines are sent twice: as data for the template and as ready JSON text.
  return {{"funders", funders},
          {"project_codes", projets},
          {"budget_lines", lignes},
          {"project_codes_json", projets.dump()},
          {"budget_lines_json", lignes.dump()}};
}

Response budget_salarial_allocations(Request& rq, std::int64_t version_id, std::int64_t ligne_id) {
  auto v = version_de(rq, version_id);
  auto p = v ? poste_de(rq, version_id, ligne_id) : std::nullopt;
  if (!p) return not_found();
  db::Session& s = rq.db();
  // Lookup tables for the codes of the three funding levels, read once and used for every
  // allocation below.
  const auto [bailleurs, projets, lignes_budget] = codes_financement(s);
  // Grouped by year in ascending order; a year without any allocation does not appear on the page.
  std::map<int, std::vector<BudgetAllocationLigne>> par_annee;
  for (auto& a : s.query<BudgetAllocationLigne>()
                     .where("poste_ligne_id = ?", {p->id})
                     .order_by("annee_index, id")
                     .all())
    par_annee[a.annee_index].push_back(a);
  json annees = json::array(), totaux = json::object(), validite = json::object();
  for (auto& [annee, liste] : par_annee) {
    json lignes = json::array();
    // Shares are collected next to the display rows because the check needs the numbers, not their
    // short texts.
    std::vector<double> pcts;
    for (auto& a : liste) {
      pcts.push_back(a.pourcentage);
      lignes.push_back({{"id", a.id},
                        {"bailleur", code_financement(bailleurs, a.funder_id)},
                        {"projet", code_financement(projets, a.project_id)},
                        {"ligne_budgetaire", code_financement(lignes_budget, a.budget_line_id)},
                        {"pourcentage", nombre_court(a.pourcentage)},
                        {"url_supprimer", url_version("budget_salarial_allocation_supprimer", v->id,
                                                      {{"ligne_id", std::to_string(p->id)},
                                                       {"allocation_id", std::to_string(a.id)}})}});
    }
    double total = 0;
    for (double x : pcts) total += x;
    // A year can be incomplete while it is being filled in, for example at 60 out of 100: it is
    // shown as not valid, and nothing is blocked here.
    const bool valide = verifier_allocation_100(pcts);
    // JSON object keys must be text, hence the conversion of the year. These totals stay numbers,
    // while the year's own entry holds the short text.
    totaux[std::to_string(annee)] = total;
    validite[std::to_string(annee)] = valide;
    annees.push_back(
        {{"annee", annee}, {"allocations", lignes}, {"total", nombre_court(total)}, {"valide", valide}});
  }
  json vue = _referentiels_allocation(s);
  vue.update({{"titre", rq.t("Allocations du poste")},
              {"version", vue_version(rq, *v)},
              {"poste", {{"id", p->id}, {"intitule_poste", p->intitule_poste}}},
              {"par_annee", annees},
              {"totaux_par_annee", totaux},
              {"validite_par_annee", validite},
              {"modifiable", _version_modifiable(*v)},
              {"url_ajouter", url_version("budget_salarial_allocation_ajouter", v->id,
                                          {{"ligne_id", std::to_string(p->id)}})},
              {"url_retour", url_detail(v->id)}});
  return rq.render("payroll_outputs/budget_salarial_allocations.html", vue);
}

Response budget_salarial_allocation_ajouter(Request& rq, std::int64_t version_id, std::int64_t ligne_id) {
  auto v = version_de(rq, version_id);
  auto p = v ? poste_de(rq, version_id, ligne_id) : std::nullopt;
  if (!p) return not_found();
  const std::string retour =
      url_version("budget_salarial_allocations", v->id, {{"ligne_id", std::to_string(p->id)}});
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de modifier les allocations.",
          retour))
    return *r;
  auto f = Formulaire::depuis(rq.form);
  auto annee = annee_saisie(f, *v);
  if (!annee) return rq.refuse("danger", rq.t("Année invalide."), retour);
  auto pct = lire_reel(f.rogne("pourcentage"));
  // A share of 0 or less is refused, as is a blank or unreadable one, all with the same message.
  if (!pct || *pct <= 0) return rq.refuse("danger", rq.t("Le pourcentage doit être positif."), retour);
  db::Session& s = rq.db();
  // Shares above the whole cost would charge the funders more than the position costs.
  double deja = 0;
  // The sum covers this position and this year only, so each year has its own full share to
  // distribute.
  for (auto& x : s.query<BudgetAllocationLigne>()
                     .where("poste_ligne_id = ? AND annee_index = ?", {p->id, *annee})
                     .all())
    deja += x.pourcentage;
  // The margin of 0.01 absorbs decimal rounding in the shares. With a maximum of 100 and 60
  // already given, 45 makes 105 and is refused with 40 left, while 40 fits. The remainder in the
  // message is held at 0 when the year is already slightly over.
  if (deja + *pct > PART_ALLOCATION_MAX_POURCENT + 0.01)
    return rq.refuse(
        "danger",
        remplir(rq.t("Pourcentage : l'année {annee} est déjà allouée à {deja} % ; {reste} % au plus."),
                {{"annee", std::to_string(*annee)},
                 {"deja", nombre_court(deja)},
                 {"reste", nombre_court(std::max(0.0, PART_ALLOCATION_MAX_POURCENT - deja))}}),
        retour);
  // Filled in memory and inserted only after the funding ids have been checked.
  BudgetAllocationLigne a;
  a.poste_ligne_id = p->id;
  a.annee_index = *annee;
  a.pourcentage = *pct;
  // Ids as sent would dangle on SQLite and break the foreign key on PostgreSQL.
  struct Niveau {
    const char* champ;
    const char* libelle;
    // A reference into `a`: writing cible writes the allocation's own field. The table must
    // therefore not outlive `a`.
    std::optional<std::int64_t>& cible;
    // The lookup differs by record type, so each row brings its own; the lambdas capture nothing,
    // which lets them convert to a plain function pointer.
    bool (*existe)(db::Session&, std::int64_t);
  };
  Niveau niveaux[] = {
      {"funder_id", "Bailleur", a.funder_id,
       [](db::Session& x, std::int64_t id) { return x.find<TimesheetProject>(id).has_value(); }},
      {"project_id", "Projet", a.project_id,
       [](db::Session& x, std::int64_t id) { return x.find<TimesheetProjectCode>(id).has_value(); }},
      {"budget_line_id", "Ligne budgétaire", a.budget_line_id,
       [](db::Session& x, std::int64_t id) { return x.find<TimesheetBudgetLine>(id).has_value(); }},
  };
  for (auto& n : niveaux) {
    // Each level is optional: a blank one stays none and the next is read.
    if (f.rogne(n.champ).empty()) continue;
    n.cible = id_saisi(f, n.champ);
    // The first condition protects the second, which reads the id.
    if (!n.cible || !n.existe(s, *n.cible))
      return rq.refuse("danger", non_reconnu(rq, n.champ, n.libelle), retour);
  }
  s.insert(a);
  log_action(rq, "ajout_allocation_budget_salarial", "budget_allocation_ligne", std::to_string(a.id),
             "poste " + p->intitule_poste + ", année " + std::to_string(a.annee_index) + ", " +
                 repr_float(a.pourcentage) + "%");
  s.commit();
  rq.flash("success", rq.t("Allocation ajoutée."));
  return redirect(retour);
}

Response budget_salarial_allocation_supprimer(Request& rq, std::int64_t version_id, std::int64_t ligne_id,
                                              std::int64_t allocation_id) {
  auto v = version_de(rq, version_id);
  auto p = v ? poste_de(rq, version_id, ligne_id) : std::nullopt;
  // Each lookup depends on the one before, so a found allocation implies that version and position
  // exist. The comparison that follows completes the chain from allocation to position to version.
  auto a = p ? rq.db().find<BudgetAllocationLigne>(allocation_id) : std::nullopt;
  if (!a || a->poste_ligne_id != ligne_id) return not_found();
  const std::string retour =
      url_version("budget_salarial_allocations", v->id, {{"ligne_id", std::to_string(p->id)}});
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible de modifier les allocations.",
          retour))
    return *r;
  rq.db().remove(*a);
  log_action(rq, "suppression_allocation_budget_salarial", "budget_allocation_ligne", std::to_string(a->id));
  rq.db().commit();
  rq.flash("success", rq.t("Allocation supprimée."));
  return redirect(retour);
}

}  // namespace

void enregistrer_routes_budget_salarial_postes(Module& m) {
  // Same guards as in the main page file: login first, then the module right. Positions and
  // allocations are edited at the gestion level, whereas the hypotheses need administration to
  // change, and both reading pages need lecture.
  auto niveau = [](const char* n) {
    return std::vector<Guard>{login_required(), module_required("budget_salarial", n)};
  };
  // Common start of all the addresses here; the ids after it reach the handler as arguments, in
  // the order of the path.
  const std::string v = "/budget-salarial/<int:version_id>";
  m.post(v + "/postes/ajouter", EP(budget_salarial_poste_ajouter), niveau("gestion"));
  m.get_post(v + "/postes/<int:ligne_id>/modifier", EP(budget_salarial_poste_modifier), niveau("gestion"));
  m.post(v + "/postes/<int:ligne_id>/supprimer", EP(budget_salarial_poste_supprimer), niveau("gestion"));
  m.post(v + "/postes/generer-depuis-paie", EP(budget_salarial_generer_depuis_paie), niveau("gestion"));
  m.get(v + "/hypotheses", EP(budget_salarial_hypotheses), niveau("lecture"));
  m.post(v + "/hypotheses/ajouter", EP(budget_salarial_hypothese_ajouter), niveau("administration"));
  m.post(v + "/hypotheses/<int:hypothese_id>/supprimer", EP(budget_salarial_hypothese_supprimer),
         niveau("administration"));
  m.get(v + "/postes/<int:ligne_id>/allocations", EP(budget_salarial_allocations), niveau("lecture"));
  m.post(v + "/postes/<int:ligne_id>/allocations/ajouter", EP(budget_salarial_allocation_ajouter),
         niveau("gestion"));
  m.post(v + "/postes/<int:ligne_id>/allocations/<int:allocation_id>/supprimer",
         EP(budget_salarial_allocation_supprimer), niveau("gestion"));
}

}  // namespace solvenar::budget_pages
