// Salary budget versions: list, creation, detail, the status cycle, duplication
// and history; the shared helpers of the budget's page files and the module's
// registration.
#include "payroll_outputs/routes_budget_salarial.h"

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/i18n.h"
#include "core/idempotence.h"
#include "core/noyau_records.h"
#include "core/valeurs_templates.h"
#include "hr/personnel_records.h"
#include "payroll_outputs/routes_budget_salarial_internes.h"
#include "pdf/une_page.h"

namespace solvenar {

namespace budget_pages {

// Serves the life of a salary budget version, from the form that creates it to its archiving, and
// holds the helpers the budget's other page files share. A handler loads the version by the id in
// the address and answers not found when there is none, before it looks at the form or the status.
// In these handlers the status moves through changer_statut: draft to submitted, submitted to
// approved or back to draft, and those three to archived. Writes keep one order: check, save, log
// the action, commit, then redirect to the detail page. The registration at the end ties the
// handlers to their addresses and access levels.
std::string url_version(const char* endpoint, std::int64_t version_id,
                        std::vector<std::pair<std::string, std::string>> autres) {
  // The version id goes ahead of the extra pairs, so callers pass only what the address needs
  // beyond it, such as ligne_id.
  autres.insert(autres.begin(), {"version_id", std::to_string(version_id)});
  return url_for(endpoint, std::move(autres));
}

// Creation, duplication and status changes land here, and so do refused edits of positions.
std::string url_detail(std::int64_t version_id) {
  return url_version("budget_salarial_detail", version_id);
}

std::optional<BudgetSalarialVersion> version_de(Request& rq, std::int64_t version_id) {
  return rq.db().find<BudgetSalarialVersion>(version_id);
}

// Meant to run before the form is read or a row is touched. The model is translated first and
// filled after, so a translation must keep its {statut} marker. What goes in is the raw code, such
// as soumis, not the label from libelle_statut.
std::optional<Response> refus_verrou(Request& rq, const BudgetSalarialVersion& v, std::string_view modele,
                                     const std::string& retour) {
  if (_version_modifiable(v)) return std::nullopt;
  return rq.refuse("danger", remplir(rq.t(modele), {{"statut", v.statut}}), retour);
}

// For display only: the position edit form fills its amount fields with repr_float instead.
std::string montant(double v) {
  return pdf::fmt(v);
}

// None when no account is connected; the author or approver column then stays empty.
std::optional<std::int64_t> compte_id(Request& rq) {
  const auto* c = compte_connecte(rq);
  return c ? std::optional<std::int64_t>(c->id) : std::nullopt;
}

// Budget statuses and position statuses share this table. A code outside it comes back
// untranslated, so a new status shows as its raw code until it is added here.
std::string libelle_statut(Request& rq, const std::string& statut) {
  if (statut == "brouillon") return rq.t("Brouillon");
  if (statut == "soumis") return rq.t("Soumis");
  if (statut == "approuve") return rq.t("Approuvé");
  if (statut == "archive") return rq.t("Archivé");
  if (statut == "occupe") return rq.t("Occupé");
  if (statut == "vacant") return rq.t("Vacant");
  return statut;
}

json vue_version(Request& rq, const BudgetSalarialVersion& v) {
  // The end is worked out from the start and the length in years at each display; it is not read
  // from the record.
  auto fin = date_fin_periode(v.date_debut, v.duree_annees);
  // Years are numbered from 1, as annee_index is in hypotheses and allocations: a length of 3
  // gives [1, 2, 3].
  json annees = json::array();
  for (int a = 1; a <= v.duree_annees; ++a) annees.push_back(a);
  // Dates leave here formatted and the status translated, so templates need no logic for them. An
  // absent justification becomes an empty text with a_justification false, and an absent
  // predecessor a JSON null. The creation time is cut to 16 characters, which turns a text such as
  // 2027-07-01 10:30:00 into 2027-07-01 10:30.
  return {{"id", v.id},
          {"nom", v.nom},
          {"type_version", v.type_version},
          {"statut", v.statut},
          {"statut_libelle", libelle_statut(rq, v.statut)},
          {"date_debut", date_fr(v.date_debut)},
          {"date_fin", date_fr(fin)},
          {"duree_annees", v.duree_annees},
          {"annees", annees},
          {"justification", v.justification.value_or("")},
          {"a_justification", v.justification.has_value()},
          {"version_precedente_id", v.version_precedente_id ? json(*v.version_precedente_id) : json(nullptr)},
          {"cree_le", db::texte_horodatage(v.cree_le).substr(0, 16)},
          {"url", url_detail(v.id)}};
}

json referentiels_budget(db::Session& s) {
  json departements = json::array(), categories = json::array(), devises = json::array(),
       employes = json::array();
  // Departments and categories go out as plain names because a position stores their text, not an
  // id. They are not filtered, while currencies and employees below are limited to active ones.
  for (auto& d : s.query<Department>().order_by("nom").all()) departements.push_back(d.nom);
  for (auto& c : s.query<CategoryGrade>().order_by("ordre, libelle").all()) categories.push_back(c.libelle);
  for (auto& d : s.query<Currency>().where("actif = ?", {true}).order_by("code").all())
    devises.push_back({{"id", d.id}, {"code", d.code}, {"libelle", d.libelle}});
  // Three columns are enough for a choice list, so whole employee records are not loaded. The id
  // settles the order of people with the same name.
  for (auto& l : s.lignes(
           "SELECT id, matricule, prenom_nom FROM employees WHERE actif = ? ORDER BY prenom_nom, id", {true}))
    employes.push_back(
        {{"id", l[0].en_entier()}, {"matricule", l[1].en_texte()}, {"prenom_nom", l[2].en_texte()}});
  // The code tables are turned into JSON arrays of strings, each code copied into a string of its
  // own.
  auto liste = [](const auto& codes) {
    json r = json::array();
    for (auto c : codes) r.push_back(std::string(c));
    return r;
  };
  return {{"departements", departements},
          {"categories", categories},
          {"devises", devises},
          {"employes", employes},
          {"statuts_poste", liste(STATUTS_POSTE_BUDGET)},
          {"scenarios_sortie", liste(SCENARIOS_SORTIE_POSTE)},
          {"methodes_provision", liste(METHODES_PROVISION_BUDGET)}};
}

}  // namespace budget_pages

namespace {
using namespace budget_pages;

// ---------------------------------------------------------------- list and creation
Response budget_salarial_liste(Request& rq) {
  json versions = json::array();
  // Newest first; the id decides between versions created at the same instant.
  for (auto& v : rq.db().query<BudgetSalarialVersion>().order_by("cree_le DESC, id DESC").all())
    versions.push_back(vue_version(rq, v));
  return rq.render("payroll_outputs/budget_salarial_liste.html",
                   {{"titre", rq.t("Budget salarial pluriannuel")},
                    {"versions", versions},
                    {"url_nouveau", url_for("budget_salarial_nouveau")}});
}

// "2027-07" is July 2027; any other text a full ISO date.
std::optional<Date> lire_date_debut(const std::string& texte) {
  // The length alone tells the two forms apart: "2027-07" has 7 characters and is read as
  // "2027-07-01". A 7-character text that is no month is left for the date reader to reject.
  if (texte.size() == 7) return lire_date_iso(texte + "-01");
  return lire_date_iso(texte);
}

Response budget_salarial_nouveau(Request& rq) {
  db::Session& s = rq.db();
  // Starting values of the empty form. The keys also decide which posted fields are copied back on
  // a refusal, so a new form field needs an entry here.
  json valeurs = {
      {"nom", ""}, {"date_debut", ""}, {"duree_annees", "3"}, {"type_version", ""}, {"devise_tenue_id", ""}};
  // Captures valeurs by reference: called after the posted texts are copied in, it redraws the
  // form as the user typed it. The reference lists are read again at each call.
  auto page = [&] {
    json vue = referentiels_budget(s);
    vue["titre"] = rq.t("Nouveau budget salarial");
    vue["valeurs"] = valeurs;
    vue["longueurs"] = longueurs_colonnes(BudgetSalarialVersion::table());
    return rq.render("payroll_outputs/budget_salarial_nouveau.html", vue);
  };
  if (rq.method == "POST") {
    auto f = Formulaire::depuis(rq.form);
    // Copies the texts untrimmed, before the first check, so that any refusal below can show them
    // again.
    for (auto& [k, v] : valeurs.items()) v = f.get(k);
    auto refuser = [&](const std::string& message) {
      rq.flash("danger", message);
      return page();
    };
    const std::string nom = f.rogne("nom"), texte_debut = f.rogne("date_debut"),
                      type_version = f.rogne("type_version");
    if (nom.empty()) return refuser(rq.t("Le nom du budget est obligatoire."));
    if (texte_debut.empty()) return refuser(rq.t("La date de début est obligatoire."));
    auto debut = lire_date_debut(texte_debut);
    // The first test must come first: an unreadable date has no value to compare with the bounds.
    if (!debut || !date_dans_les_bornes(*debut)) return refuser(rq.t("Date de début invalide."));
    auto duree = lire_entier(f.rogne("duree_annees"));
    // The range check also guarantees that the later cast to int loses nothing.
    if (!duree || *duree < DUREE_ANNEES_MIN || *duree > DUREE_ANNEES_MAX)
      return refuser(
          remplir(rq.t("La durée doit être comprise entre {min} et {max} ans."),
                  {{"min", std::to_string(DUREE_ANNEES_MIN)}, {"max", std::to_string(DUREE_ANNEES_MAX)}}));
    // Lengths are checked against the table's own columns, so an overlong text gets a message on
    // the form instead of reaching the insert.
    if (auto r = refus_longueur<BudgetSalarialVersion>("nom", nom, rq.t("Nom"))) return refuser(r->message);
    if (auto r = refus_longueur<BudgetSalarialVersion>("type_version", type_version, rq.t("Type de version")))
      return refuser(r->message);
    std::optional<std::int64_t> devise;
    // A blank currency is allowed and stays none. A typed one must be a readable id of an
    // existing, active currency, as the list on the page offers only active ones.
    if (auto texte = f.rogne("devise_tenue_id"); !texte.empty()) {
      auto id = lire_entier(texte);
      auto d = id ? s.find<Currency>(*id) : std::nullopt;
      if (!d || !d->actif) return refuser(rq.t("Devise de tenue : valeur non reconnue."));
      devise = d->id;
    }
    BudgetSalarialVersion v;
    v.nom = nom;
    // A budget starts on the first of a month: a typed 2027-07-15 is stored as 2027-07-01.
    v.date_debut = debut->year() / debut->month() / std::chrono::day{1};
    v.duree_annees = static_cast<int>(*duree);
    // This is a free label shown to users; the lock and the status cycle look at statut, set to
    // brouillon below.
    v.type_version = type_version.empty() ? "Draft" : type_version;
    v.devise_tenue_id = devise;
    v.statut = "brouillon";
    v.cree_par_id = compte_id(rq);
    v.cree_le = maintenant_utc();
    // The insert comes before the log entry because the entry needs the id it gives.
    s.insert(v);
    log_action(rq, "creation_budget_salarial", "budget_salarial_version", std::to_string(v.id), v.nom);
    s.commit();
    rq.flash("success", remplir(rq.t("Budget « {nom} » créé."), {{"nom", v.nom}}));
    // Redirecting after the commit means a page reload repeats a read, not the creation.
    return redirect(url_detail(v.id));
  }
  return page();
}

Response budget_salarial_detail(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  db::Session& s = rq.db();
  // Loaded once for the whole version, so the loop below finds each position's employee in a map
  // without a query per row.
  const auto employes = employes_des_postes(s, v->id);
  const bool modifiable = _version_modifiable(*v);
  json postes = json::array();
  for (auto& p :
       s.query<BudgetPosteLigne>().where("version_id = ?", {v->id}).order_by("intitule_poste, id").all()) {
    // Stays empty for a vacant position, and also when the employee is not in the map.
    std::string employe;
    if (p.employee_id)
      if (auto it = employes.find(*p.employee_id); it != employes.end())
        employe = it->second.matricule + " — " + it->second.prenom_nom;
    // The line id travels as text in the three action addresses, next to the version id.
    const std::string id = std::to_string(p.id);
    postes.push_back(
        {{"id", p.id},
         {"intitule_poste", p.intitule_poste},
         {"employe", employe},
         {"departement", p.departement.value_or("")},
         {"type_contrat", p.type_contrat},
         {"statut_poste", libelle_statut(rq, p.statut_poste)},
         {"date_debut_ligne", date_fr(p.date_debut_ligne)},
         {"date_fin_ligne", p.date_fin_ligne ? date_fr(*p.date_fin_ligne) : ""},
         {"salaire_base_mensuel", montant(p.salaire_base_mensuel)},
         {"url_modifier", url_version("budget_salarial_poste_modifier", v->id, {{"ligne_id", id}})},
         {"url_supprimer", url_version("budget_salarial_poste_supprimer", v->id, {{"ligne_id", id}})},
         {"url_allocations", url_version("budget_salarial_allocations", v->id, {{"ligne_id", id}})}});
  }
  // The reference lists come first because the add form on this page needs them; update then adds
  // the page's own keys and would replace a list of the same name.
  json vue = referentiels_budget(s);
  // The status flags follow the starting states of the transitions below: brouillon for
  // submitting, soumis for approving or sending back, archivable for anything not yet archived.
  // They only inform the page; changer_statut checks the status again when the action is posted.
  vue.update({{"titre", v->nom},
              {"version", vue_version(rq, *v)},
              {"postes", postes},
              {"modifiable", modifiable},
              {"brouillon", v->statut == "brouillon"},
              {"soumis", v->statut == "soumis"},
              {"archivable", v->statut != "archive"},
              {"date_debut_iso", date_iso(v->date_debut)},
              {"longueurs", longueurs_colonnes(BudgetPosteLigne::table())},
              {"url_liste", url_for("budget_salarial_liste")},
              {"url_soumettre", url_version("budget_salarial_soumettre", v->id)},
              {"url_approuver", url_version("budget_salarial_approuver", v->id)},
              {"url_renvoyer", url_version("budget_salarial_renvoyer_en_brouillon", v->id)},
              {"url_archiver", url_version("budget_salarial_archiver", v->id)},
              {"url_dupliquer", url_version("budget_salarial_dupliquer", v->id)},
              {"url_historique", url_version("budget_salarial_historique", v->id)},
              {"url_ajouter", url_version("budget_salarial_poste_ajouter", v->id)},
              {"url_generer", url_version("budget_salarial_generer_depuis_paie", v->id)},
              {"url_hypotheses", url_version("budget_salarial_hypotheses", v->id)},
              {"url_vue", url_version("budget_salarial_vue_pluriannuelle", v->id)},
              {"url_synthese", url_version("budget_salarial_synthese", v->id)},
              {"url_dashboard", url_version("budget_salarial_dashboard", v->id)},
              {"url_modele", url_version("budget_salarial_postes_import_modele", v->id)},
              {"url_import", url_version("budget_salarial_postes_import", v->id)},
              {"url_export", url_version("budget_salarial_export_xlsx", v->id)}});
  return rq.render("payroll_outputs/budget_salarial_detail.html", vue);
}

// ---------------------------------------------------------------- status cycle
struct Transition {
  // Statuses the version may be in for the move to be accepted.
  std::vector<std::string_view> depuis;
  // Status code written to the version.
  const char* vers;
  // Action code for the audit log, never translated.
  const char* audit;
  // Translation key of the success message; {nom} is filled with the budget's name.
  const char* succes;
  // Translation key of the refusal, used without filling any marker.
  const char* refus;
};

Response changer_statut(Request& rq, std::int64_t version_id, const Transition& tr) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  // The status is the one just loaded, not the one the page showed. If a budget was approved
  // meanwhile, a late request to send it back to draft finds approuve, which is not in {soumis},
  // and changes nothing.
  if (std::ranges::find(tr.depuis, v->statut) == tr.depuis.end())
    return rq.refuse("danger", rq.t(tr.refus), url_detail(v->id));
  v->statut = tr.vers;
  // Approval alone records who and when. An approved version can then only move to archive, so the
  // record is not overwritten by a later approval in this cycle.
  if (v->statut == "approuve") {
    v->approuve_par_id = compte_id(rq);
    v->approuve_le = maintenant_utc();
  }
  rq.db().update(*v);
  log_action(rq, tr.audit, "budget_salarial_version", std::to_string(v->id), v->nom);
  rq.db().commit();
  rq.flash("success", remplir(rq.t(tr.succes), {{"nom", v->nom}}));
  return redirect(url_detail(v->id));
}

Response budget_salarial_soumettre(Request& rq, std::int64_t version_id) {
  return changer_statut(rq, version_id,
                        {{"brouillon"},
                         "soumis",
                         "soumission_budget_salarial",
                         "Budget « {nom} » soumis.",
                         "Seul un budget en brouillon peut être soumis."});
}
Response budget_salarial_approuver(Request& rq, std::int64_t version_id) {
  return changer_statut(rq, version_id,
                        {{"soumis"},
                         "approuve",
                         "approbation_budget_salarial",
                         "Budget « {nom} » approuvé.",
                         "Seul un budget soumis peut être approuvé."});
}
// Gives a submitted budget back for editing; an approved one cannot come back this way, and
// duplication is the way to continue from it.
Response budget_salarial_renvoyer_en_brouillon(Request& rq, std::int64_t version_id) {
  return changer_statut(rq, version_id,
                        {{"soumis"},
                         "brouillon",
                         "renvoi_brouillon_budget_salarial",
                         "Budget « {nom} » renvoyé en brouillon.",
                         "Seul un budget soumis peut être renvoyé en brouillon."});
}
// Accepts the three other statuses, so the only known one it refuses is archive itself. No
// transition leaves archive.
Response budget_salarial_archiver(Request& rq, std::int64_t version_id) {
  return changer_statut(rq, version_id,
                        {{"brouillon", "soumis", "approuve"},
                         "archive",
                         "archivage_budget_salarial",
                         "Budget « {nom} » archivé.",
                         "Ce budget est déjà archivé."});
}

// ---------------------------------------------------------------- duplication and history
Response budget_salarial_dupliquer(Request& rq, std::int64_t version_id) {
  // There is no lock test here: a submitted, approved or archived version can be duplicated, since
  // the handler saves nothing onto the source.
  auto source = version_de(rq, version_id);
  if (!source) return not_found();
  db::Session& s = rq.db();
  auto page = [&](json valeurs) {
    return rq.render("payroll_outputs/budget_salarial_dupliquer.html",
                     {{"titre", rq.t("Dupliquer le budget")},
                      {"source", vue_version(rq, *source)},
                      {"valeurs", valeurs},
                      {"longueurs", longueurs_colonnes(BudgetSalarialVersion::table())}});
  };
  // The first display suggests a name: a source called Budget 2027 gives "Budget 2027 (copie)".
  if (rq.method != "POST")
    return page({{"nom", source->nom + " (copie)"}, {"type_version", ""}, {"justification", ""}});
  auto f = Formulaire::depuis(rq.form);
  const std::string nom = f.rogne("nom"), type_version = f.rogne("type_version"),
                    justification = f.rogne("justification");
  // The texts as typed, for redrawing the form; the trimmed ones above are what is checked and
  // saved.
  json valeurs = {{"nom", f.get("nom")},
                  {"type_version", f.get("type_version")},
                  {"justification", f.get("justification")}};
  // The chain stops at the first problem, so one message is shown at a time, the missing name
  // first.
  std::optional<std::string> message;
  if (nom.empty())
    message = rq.t("Le nom de la nouvelle version est obligatoire.");
  else if (auto r = refus_longueur<BudgetSalarialVersion>("nom", nom, rq.t("Nom")))
    message = r->message;
  else if (auto r2 =
               refus_longueur<BudgetSalarialVersion>("type_version", type_version, rq.t("Type de version")))
    message = r2->message;
  if (message) {
    rq.flash("danger", *message);
    return page(valeurs);
  }
  // A blank justification is passed as none rather than as an empty text, which keeps
  // a_justification false in vue_version.
  auto copie =
      dupliquer_version(s, *source, nom, type_version,
                        justification.empty() ? std::nullopt : std::optional(justification), compte_id(rq));
  // The entry is filed under the copy's id and names the source by title and number, so the link
  // can be read from the log.
  log_action(rq, "duplication_budget_salarial", "budget_salarial_version", std::to_string(copie.id),
             "depuis « " + source->nom + " » (#" + std::to_string(source->id) + ")");
  s.commit();
  rq.flash("success", remplir(rq.t("Nouvelle version « {nom} » créée à partir de « {source} »."),
                              {{"nom", copie.nom}, {"source", source->nom}}));
  return redirect(url_detail(copie.id));
}

Response budget_salarial_historique(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  json chaine = json::array(), derivees = json::array();
  // The chain also holds other versions than the one asked for, so courante marks the entry the
  // user came from.
  for (auto& x : chaine_versions(rq.db(), *v)) {
    json j = vue_version(rq, x);
    j["courante"] = x.id == v->id;
    chaine.push_back(j);
  }
  // Direct copies only: if B was made from A and C from B, the page of A lists B here and not C.
  for (auto& x : rq.db()
                     .query<BudgetSalarialVersion>()
                     .where("version_precedente_id = ?", {v->id})
                     .order_by("cree_le, id")
                     .all())
    derivees.push_back(vue_version(rq, x));
  return rq.render("payroll_outputs/budget_salarial_historique.html",
                   {{"titre", rq.t("Historique des versions")},
                    {"version", vue_version(rq, *v)},
                    {"chaine", chaine},
                    {"derivees", derivees}});
}

}  // namespace

void enregistrer_routes_budget_salarial(App& app) {
  auto m = app.module("routes_budget_salarial");
  // Builds the guards of a route: login first, then the module right at the given level. Reading
  // needs lecture, preparing a budget gestion, and deciding on one (approve, send back, archive)
  // administration.
  auto niveau = [](const char* n) {
    return std::vector<Guard>{login_required(), module_required("budget_salarial", n)};
  };
  m.get("/budget-salarial", EP(budget_salarial_liste), niveau("lecture"));
  // The two forms that create a version are wrapped in action_unique because each accepted post
  // inserts another version. The fixed word in this address cannot be taken for a version id,
  // which must be an integer.
  m.get_post("/budget-salarial/nouveau", action_unique(EP(budget_salarial_nouveau)), niveau("gestion"));
  m.get("/budget-salarial/<int:version_id>", EP(budget_salarial_detail), niveau("lecture"));
  m.post("/budget-salarial/<int:version_id>/soumettre", EP(budget_salarial_soumettre), niveau("gestion"));
  m.post("/budget-salarial/<int:version_id>/approuver", EP(budget_salarial_approuver),
         niveau("administration"));
  m.post("/budget-salarial/<int:version_id>/renvoyer-en-brouillon", EP(budget_salarial_renvoyer_en_brouillon),
         niveau("administration"));
  m.post("/budget-salarial/<int:version_id>/archiver", EP(budget_salarial_archiver),
         niveau("administration"));
  m.get_post("/budget-salarial/<int:version_id>/dupliquer", action_unique(EP(budget_salarial_dupliquer)),
             niveau("gestion"));
  m.get("/budget-salarial/<int:version_id>/historique", EP(budget_salarial_historique), niveau("lecture"));
  // The positions file and the views file add their routes to the same module object.
  enregistrer_routes_budget_salarial_postes(m);
  enregistrer_routes_budget_salarial_vues(m);
  // The entry asks for the same module and level as the list page it opens, so it matches what
  // that route accepts.
  ajouter_entree_menu({"paie",
                       "Budget salarial",
                       "budget_salarial_liste",
                       "trending-up",
                       "budget_salarial",
                       "lecture",
                       {},
                       70});
}

}  // namespace solvenar
