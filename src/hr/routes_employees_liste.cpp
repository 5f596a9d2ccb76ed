// The employee list (search, filters, counters, seniority positions), the
// contracts view with expiry statuses, the payroll suspension and reactivation
// of an employee, and the guarded deletion of a record never used.
#include <algorithm>
#include <set>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/fichiers_uploads.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/moteur_mustache.h"
#include "hr/employes_formulaire.h"
#include "hr/employes_liste.h"
#include "hr/employes_suppression.h"
#include "hr/personnel_records.h"
#include "hr/routes_employees_internes.h"
#include "hr/vue_fiche_employe.h"

namespace solvenar {

namespace {

// The French label does three jobs: it is the value the suspension form posts, the key given to
// rq.t for display, and the start of the motive stored on the employee.
struct CategorieSuspension {
  const char* libelle;
  bool protegee;  // paid leave keeps accruing
};
// Built on the first call and kept for the rest of the program, so callers may hold the reference.
// employee_suspend compares the posted text with these labels character for character: rewording
// one here also changes what it recognises as protected, while motives already stored keep the
// former wording.
const std::vector<CategorieSuspension>& CATEGORIES_SUSPENSION() {
  static const std::vector<CategorieSuspension> c = {
      {"Accident du travail / maladie professionnelle", true},
      {"Congé de maternité", true},
      {"Maladie de moins de 6 mois", true},
      {"Congé sans solde / disponibilité", false},
      {"Autre", false},
  };
  return c;
}

// Rank of the connected account on the "employes" module, or -1 when no account is connected.
// employees_list compares it by >= with the ranks of "gestion" and "administration", so what
// counts is the order of the levels, not their exact names.
int rang_employes(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  return c ? rang_niveau(niveau_effectif(rq.db(), c->role, "employes")) : -1;
}

// `champ` is a pointer to the member to read, which lets one function serve departments and
// categories. The set removes duplicates and sorts by bytes: two spellings that differ by case
// stay two entries, and a name starting with an accented letter in UTF-8 comes after those
// starting with Z. Absent and empty values are left out.
json valeurs_distinctes(const std::vector<LigneEmploye>& lignes,
                        std::optional<std::string> LigneEmploye::*champ) {
  std::set<std::string> v;
  for (auto& e : lignes)
    if (auto& x = e.*champ; x && !x->empty()) v.insert(*x);
  return json(std::vector<std::string>(v.begin(), v.end()));
}

// Takes an array of strings, since get<std::string> throws on another JSON type. The match with
// `choisi` is exact; a filter value found nowhere in the array simply leaves no option selected.
json options_filtre(const json& valeurs, const std::string& choisi) {
  json r = json::array();
  for (auto& v : valeurs) r.push_back({{"valeur", v}, {"choisi", v.get<std::string>() == choisi}});
  return r;
}

// ---------------------------------------------------------------- list
Response employees_list(Request& rq) {
  db::Session& s = rq.db();
  // The values are positional, so their order must follow the order of the members in
  // FiltresEmployes: a swap would still compile and would filter one column by the text of
  // another.
  FiltresEmployes f{rogner(rq.args.get("q")), rogner(rq.args.get("departement")),
                    rogner(rq.args.get("categorie")), rogner(rq.args.get("statut")),
                    rogner(rq.args.get("type_contrat"))};
  // The rows are loaded before any filter because the seniority ranks, the counters and the filter
  // options are computed on the full list; filtering first would renumber the ranks and shrink the
  // choices offered.
  auto lignes = charger_lignes_employes(s);
  auto rangs = _rangs_anciennete(lignes);
  int niveau = rang_employes(rq);
  // These two flags go to the page. The suspension and deletion routes carry their own guards, set
  // at registration with the same two levels, and the two places have to stay in step.
  bool peut_gerer = niveau >= rang_niveau("gestion"),
       peut_supprimer = niveau >= rang_niveau("administration");

  // Addresses of a row differ only by the id: built once, then filled in (the
  // row actions take theirs from the table, with the id of their row).
  const std::string marque = "999999999";
  // The mark is made of digits because it stands where the routes expect <int:emp_id>. The page
  // receives it as `marque_id`, along with the model addresses.
  auto modele = [&](const char* endpoint) { return url_for(endpoint, {{"emp_id", marque}}); };
  std::string u_modifier = modele("employee_edit"), u_suspendre = modele("employee_suspend");
  // Replaces the first occurrence of the mark: with id 42, a path ending in /999999999/suspendre
  // ends in /42/suspendre. The address must contain the mark, otherwise find returns npos and
  // replace throws std::out_of_range.
  auto remplir_id = [&](const std::string& u, const std::string& id) {
    std::string r = u;
    r.replace(r.find(marque), marque.size(), id);
    return r;
  };

  // A list of thousands of rows, as a table: each row carries only what it
  // shows, a status flag only when it is set; an active row ends at `actif`.
  auto filtres = filtrer_employes(lignes, f);
  // Cells are matched to these 16 names by position, so the emplace_back calls below must keep
  // this exact order. Adding a column before `actif` also shifts the sizes 12, 15 and 16 used in
  // the loop.
  json employes =
      mustache::tableau({"id", "matricule", "url_modifier", "prenom_nom", "fonction", "departement",
                         "categorie", "echelon", "date_embauche", "rang", "type_contrat", "actif", "suspendu",
                         "motif_suspension", "suspension_protegee", "inactif"});
  // A reference into `employes`, not a copy: it must not be used once `employes` has been moved
  // into the view at the end.
  auto& rangees = mustache::lignes(employes);
  rangees.reserve(filtres.size());
  for (const LigneEmploye* e : filtres) {
    json::array_t l;
    // Sized for the longest form of each case: 11 common cells plus `actif` make 12, and a row
    // reaching `inactif` needs 16.
    l.reserve(e->actif && !e->suspendu ? 12 : 16);
    l.emplace_back(e->id);
    l.emplace_back(e->matricule);
    l.emplace_back(remplir_id(u_modifier, std::to_string(e->id)));
    l.emplace_back(e->prenom_nom);
    l.emplace_back(e->fonction.value_or(""));
    l.emplace_back(e->departement.value_or(""));
    l.emplace_back(e->categorie.value_or(""));
    l.emplace_back(e->echelon.value_or(""));
    l.emplace_back(date_fr(e->date_embauche));
    l.emplace_back(rangs[e->id]);
    // A missing or empty contract type is shown as CDI here, whereas contrats_list shows it blank.
    l.emplace_back(e->type_contrat && !e->type_contrat->empty() ? *e->type_contrat : "CDI");
    // Inactive is tested first, so an employee who is both inactive and suspended appears as
    // inactive, without the motive.
    if (!e->actif) {
      // The row holds 11 cells at this point; resizing to 15 adds four nulls, for `actif`,
      // `suspendu`, `motif_suspension` and `suspension_protegee`, so that the next value lands in
      // the sixteenth column, `inactif`.
      l.resize(15);
      l.emplace_back(true);
    } else if (e->suspendu) {
      // The null fills `actif`, which keeps the following true under `suspendu`.
      l.emplace_back(nullptr);
      l.emplace_back(true);
      l.emplace_back(e->motif_suspension.value_or(""));
      // The last cell is added only for a protected motive; otherwise the row stops at 14 cells.
      if (e->suspension_protegee) l.emplace_back(true);
    } else {
      l.emplace_back(true);
    }
    rangees.emplace_back(std::move(l));
  }
  json departements = valeurs_distinctes(lignes, &LigneEmploye::departement);
  json categories = valeurs_distinctes(lignes, &LigneEmploye::categorie);
  json categories_suspension = json::array();
  // The value stays in French while the label is translated: employee_suspend compares the posted
  // value with the untranslated text, so posting a translation would lose the protected status.
  for (auto& c : CATEGORIES_SUSPENSION())
    categories_suspension.push_back(
        {{"valeur", c.libelle}, {"libelle", rq.t(c.libelle)}, {"protegee", c.protegee}});
  json statuts = json::array();
  for (auto [code, libelle] :
       {std::pair{"actif", "Actifs"}, std::pair{"suspendu", "Suspendus"}, std::pair{"inactif", "Inactifs"}})
    statuts.push_back({{"valeur", code}, {"libelle", rq.t(libelle)}, {"choisi", f.statut == code}});
  json types = json::array();
  for (auto& t : TYPES_CONTRAT()) types.push_back({{"valeur", t}, {"choisi", f.type_contrat == t}});

  // A suspension refused just before: its dialog opens again with what was typed.
  json suspension_refusee = nullptr;
  // The refused entry is recognised by the form name and by page_employe(id), the same pair
  // employee_suspend gives to refuser_saisie. The employee is searched in `lignes`, not in the
  // filtered rows, so the dialog can reopen even when the current filters hide that person.
  // Otherwise suspension_refusee stays null.
  if (auto saisie = reprendre_saisie(rq);
      saisie && saisie->formulaire == "formulaire-suspension" && peut_gerer)
    if (auto e = std::find_if(lignes.begin(), lignes.end(),
                              [&](auto& l) { return page_employe(l.id) == saisie->sujet; });
        e != lignes.end()) {
      json v = valeurs_formulaire(saisie, "formulaire-suspension",
                                  {{"categorie_suspension", ""}, {"motif_suspension_detail", ""}});
      suspension_refusee = {{"url", remplir_id(u_suspendre, std::to_string(e->id))},
                            {"nom", e->prenom_nom},
                            {"detail", v["motif_suspension_detail"]},
                            {"categorie", v["categorie_suspension"]},
                            {"champ", v["champ_erreur"]}};
    }
  // Counted before `employes` is moved away. It is the number of filtered rows, whereas nb_actifs
  // and nb_sans_superviseur are computed on the full list.
  std::size_t nb_resultats = rangees.size();
  json vue = {{"titre", rq.t("Employés")},
              {"nb_resultats", nb_resultats},
              {"q", f.q},
              {"nb_actifs", nb_actifs(lignes)},
              {"nb_sans_superviseur", nb_sans_superviseur(lignes)},
              {"departement_filtre", f.departement},
              {"categorie_filtre", f.categorie},
              {"statut_filtre", f.statut},
              {"type_contrat_filtre", f.type_contrat},
              {"options_departements", options_filtre(departements, f.departement)},
              {"options_categories", options_filtre(categories, f.categorie)},
              {"options_statuts", statuts},
              {"options_types_contrat", types},
              {"categories_suspension", categories_suspension},
              {"suspension_refusee", suspension_refusee},
              {"peut_gerer", peut_gerer},
              {"peut_supprimer", peut_supprimer},
              {"modele_url_suspendre", u_suspendre},
              {"modele_url_reactiver", modele("employee_reactivate")},
              {"modele_url_supprimer", modele("employee_delete")},
              {"marque_id", marque},
              {"url_nouveau", url_for("employee_new")},
              {"url_import_modele", url_for("employees_import_modele")},
              {"url_import", url_for("employees_import")},
              {"url_export", url_for("employees_export_xlsx")},
              {"url_export_tous", url_for("employees_export_xlsx", {{"inclure_inactifs", "1"}})},
              {"url_contrats", url_for("contrats_list")},
              {"url_liste", url_for("employees_list")}};
  vue["employees"] = std::move(employes);  // thousands of rows: moved, not copied
  return rq.render("hr/employees_list.html", std::move(vue));
}

// ---------------------------------------------------------------- contracts
Response contrats_list(Request& rq) {
  db::Session& s = rq.db();
  FiltresContrats f{rogner(rq.args.get("type")), rogner(rq.args.get("departement")),
                    rogner(rq.args.get("statut"))};
  // The date is read once, so the statuses and the date printed on the page agree even if midnight
  // passes during the request.
  Date jour = aujourdhui();
  auto actifs = charger_lignes_employes(s, true);
  VueContrats v = contrats(actifs, f, jour);
  json lignes = json::array();
  // A `jours` of 9999 is sent as null so that it is not shown as a number of days; other values
  // pass unchanged. The two booleans spare the template a comparison of status codes.
  for (auto& l : v.lignes)
    lignes.push_back(
        {{"id", l.employe->id},
         {"matricule", l.employe->matricule},
         {"prenom_nom", l.employe->prenom_nom},
         {"departement", l.employe->departement.value_or("")},
         {"type_contrat", l.employe->type_contrat.value_or("")},
         {"date_embauche", date_fr(l.employe->date_embauche)},
         {"date_fin_contrat", date_ou_vide(l.employe->date_fin_contrat)},
         {"statut", l.statut},
         {"expire", l.statut == "expire"},
         {"expirant", l.statut == "expirant"},
         {"jours", l.jours == 9999 ? json(nullptr) : json(l.jours)},
         {"url_modifier", url_for("employee_edit", {{"emp_id", std::to_string(l.employe->id)}})}});
  // Taken from the rows before filtering, so choosing one department does not remove the others
  // from the menu.
  json departements = valeurs_distinctes(actifs, &LigneEmploye::departement);
  json statuts = json::array();
  for (auto [code, libelle] : {std::pair{"expirant", "Expire bientôt"}, std::pair{"expire", "Expiré"},
                               std::pair{"actif", "En cours"}})
    statuts.push_back({{"valeur", code}, {"libelle", rq.t(libelle)}, {"choisi", f.statut == code}});
  json types = json::array();
  for (auto& t : TYPES_CONTRAT()) types.push_back({{"valeur", t}, {"choisi", f.type == t}});
  return rq.render("hr/contrats_list.html",
                   {{"titre", rq.t("Contrats")},
                    {"lignes", std::move(lignes)},
                    {"aujourdhui", date_fr(jour)},
                    {"nb_actifs", v.nb_actifs},
                    {"nb_expirant", v.nb_expirant},
                    {"nb_expires", v.nb_expires},
                    {"type_filtre", f.type},
                    {"departement_filtre", f.departement},
                    {"statut_filtre", f.statut},
                    {"departements_disponibles", departements},
                    {"options_departements", options_filtre(departements, f.departement)},
                    {"options_statuts", statuts},
                    {"options_types", types},
                    {"url_liste", url_for("employees_list")},
                    {"url_contrats", url_for("contrats_list")}});
}

// ---------------------------------------------------------------- suspension
Response employee_suspend(Request& rq, std::int64_t emp_id) {
  // The input is checked in full before the employee is modified, then the employee, the
  // suspension period and the log entry go through one session with a single commit at the end.
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string liste = url_for("employees_list");
  std::string categorie = rogner(rq.form.get("categorie_suspension"));
  std::string detail = rogner(rq.form.get("motif_suspension_detail"));
  // Sends the user back to the list with the entry kept under this employee's page key and this
  // form name, which employees_list looks for in order to reopen the dialog on the field named by
  // `champ`.
  auto refus = [&](const std::string& champ, const std::string& message) {
    return refuser_saisie(rq, page_employe(e->id), "formulaire-suspension", {champ, message}, liste);
  };
  if (categorie.empty())
    return refus("categorie_suspension", rq.t("Choisissez un motif de suspension avant de confirmer."));
  auto& cats = CATEGORIES_SUSPENSION();
  // The protected status is worked out here from the category instead of being read from the form.
  // A text equal to no protected label gives false.
  bool protegee =
      std::any_of(cats.begin(), cats.end(), [&](auto& x) { return x.protegee && categorie == x.libelle; });
  std::string motif = detail.empty() ? categorie : categorie + " — " + detail;
  // The limit applies to the assembled motive, in characters rather than bytes: "Autre" with the
  // detail "Mission" gives "Autre — Mission", 15 characters including 3 for the separator. The
  // refusal points at the detail, the part the user can shorten.
  if (auto max = longueur_colonne<Employee>("motif_suspension"); nombre_caracteres(motif) > *max)
    return refus("motif_suspension_detail",
                 remplir(rq.t("Détail du motif : le motif complet ne peut dépasser {max} caractères."),
                         {{"max", std::to_string(*max)}}));

  e->suspendu = true;
  e->motif_suspension = motif;
  e->suspension_protegee = protegee;
  e->suspendu_le = maintenant_utc();
  s.update(*e);
  // A period with no end date is the one in progress, and a second is not opened beside it.
  // Suspending someone already suspended therefore updates the motive on the employee, while the
  // open period keeps its first motive and start date.
  if (s.query<EmployeeSuspension>().where("employee_id = ? AND date_fin IS NULL", {e->id}).count() == 0) {
    EmployeeSuspension x;
    x.employee_id = e->id;
    x.date_debut = aujourdhui();
    x.motif = motif;
    x.protegee = protegee;
    s.insert(x);
  }
  log_action(s, "suspension_employe", "employee", e->matricule, motif);
  s.commit();
  std::string message = remplir(rq.t("{nom} est suspendu(e) du calcul de paie. Aucun impact sur son contrat "
                                     "- réactivable à tout moment."),
                                {{"nom", e->prenom_nom}});
  if (protegee)
    message += " " + rq.t(
                         "Motif protégé (Art. L.149) : le solde de congés continuera de s'accumuler pendant "
                         "la suspension.");
  rq.flash("warning", message);
  return redirect(liste);
}

// Clears the suspension on the employee and closes the period opened by employee_suspend.
// `suspendu_le` is left as it is, so it still tells when the last suspension was made.
Response employee_reactivate(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  e->suspendu = false;
  e->motif_suspension.reset();
  e->suspension_protegee = false;
  s.update(*e);
  // Picks the newest open period, the one with the highest id. With none open, the employee is
  // still reactivated and no period is touched.
  if (auto x = s.query<EmployeeSuspension>()
                   .where("employee_id = ? AND date_fin IS NULL", {e->id})
                   .order_by("id DESC")
                   .first()) {
    // Setting the end date takes the row out of the "date_fin IS NULL" search, so the next
    // suspension starts a new period.
    x->date_fin = aujourdhui();
    s.update(*x);
  }
  log_action(s, "reactivation_employe", "employee", e->matricule);
  s.commit();
  rq.flash("success",
           remplir(rq.t("{nom} est réintégré(e) dans le calcul de paie à partir de la prochaine période."),
                   {{"nom", e->prenom_nom}}));
  return redirect(url_for("employees_list"));
}

// ---------------------------------------------------------------- deletion
Response employee_delete(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string liste = url_for("employees_list");
  // Each entry names something the record is attached to, and one is enough to refuse. The refusal
  // returns before anything is deleted or logged.
  auto blocages = blocages_suppression(s, e->id);
  if (!blocages.empty()) {
    std::string texte;
    // Joins the reasons with a comma before each one but the first: "a" and "b" give "a, b".
    for (auto& b : blocages) texte += (texte.empty() ? "" : ", ") + b;
    return rq.refuse(
        "danger",
        remplir(rq.t("Impossible de supprimer {nom} : cette fiche est rattachée à {blocages}. Utilisez "
                     "plutôt « Suspendre » pour l'exclure des prochaines périodes de paie."),
                {{"nom", e->prenom_nom}, {"blocages", texte}}),
        liste);
  }
  // `e` stays usable after this call as the copy in memory, which the log entries and the final
  // message rely on for the name and number.
  auto r = supprimer_employe(s, *e);
  // Set when the deletion also disabled a user account; that side effect gets its own log entry,
  // ahead of the commit like the deletion's.
  if (r.compte_desactive)
    log_action(s, "desactivation_utilisateur", "user", *r.compte_desactive,
               "Fiche employé " + e->matricule + " supprimée");
  log_action(s, "suppression_employe", "employee", e->matricule, e->prenom_nom);
  s.commit();
  supprimer_fichiers(r.fichiers);  // only once the rows are gone for good
  rq.flash("success", remplir(rq.t("Fiche employé {nom} (matricule {matricule}) supprimée définitivement."),
                              {{"nom", e->prenom_nom}, {"matricule", e->matricule}}));
  return redirect(liste);
}

}  // namespace

// Reading asks for "lecture", suspending and reactivating for "gestion", deleting for
// "administration"; the three changes are reachable by POST alone. The parameter name emp_id must
// match the one given to url_for in the pages above.
void enregistrer_routes_employees_liste(Module& m) {
  m.get("/employes", EP(employees_list), {login_required(), module_required("employes", "lecture")});
  m.get("/employes/contrats", EP(contrats_list), {login_required(), module_required("employes", "lecture")});
  m.post("/employes/<int:emp_id>/suspendre", EP(employee_suspend),
         {login_required(), module_required("employes", "gestion")});
  m.post("/employes/<int:emp_id>/reactiver", EP(employee_reactivate),
         {login_required(), module_required("employes", "gestion")});
  m.post("/employes/<int:emp_id>/supprimer", EP(employee_delete),
         {login_required(), module_required("employes", "administration")});
}

}  // namespace solvenar
