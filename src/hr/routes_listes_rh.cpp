/*
 * Feeds the HR sections of the reference lists screen: departments, banks, mobile money operators,
 * cost centres, nationalities and the salary grid. For each section a view function fills the JSON
 * for its template and creation functions handle its forms; both are handed to declarer_section,
 * while changes and deletions get routes of their own. Creation functions report an Issue and do
 * not commit here, whereas the update handlers commit themselves and deletions are delegated to
 * one shared function. Employees refer to these entries by their text rather than by id, which is
 * why usage checks compare names.
 */
#include "hr/routes_listes_rh.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "accounts/auth.h"
#include "core/commun/nombres.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/decimal.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/listes_reference.h"
#include "hr/banques.h"
#include "hr/listes_rh.h"
#include "hr/personnel_records.h"

namespace solvenar {

namespace {
using namespace listes;

// The set makes the array sorted and free of duplicates; an empty set gives an empty array, not
// null, so a template can loop over it directly.
json noms_json(const std::set<std::string>& noms) {
  json r = json::array();
  for (auto& n : noms) r.push_back(n);
  return r;
}

// ---------------------------------------------------------------- views

void vue_departements(Request& rq, json& vue) {
  db::Session& s = rq.db();
  // The archive set holds department names, so the lookup below goes by `nom`. The flag announces
  // on the page the case in which department_update refuses a rename.
  auto archives = departements_avec_archive(s);
  json deps = json::array();
  for (auto& d : s.query<Department>().order_by("nom").all())
    deps.push_back({{"id", d.id},
                    {"nom", d.nom},
                    {"archive", archives.count(d.nom) > 0},
                    {"url_modifier", url_for("department_update", {{"dept_id", std::to_string(d.id)}})}});
  vue["departments"] = deps;
  vue["departements_avec_archive"] = noms_json(archives);
}

// Whether a bank is in use is tested on its normalised name against `cles`, so both sides must go
// through the same normalisation. The page separately receives `noms`.
void vue_banques(Request& rq, json& vue) {
  db::Session& s = rq.db();
  auto utilisees = banques_employes(s);
  json r = json::array();
  for (auto& b : banques_par_code(s))
    r.push_back({{"id", b.id},
                 {"nom", b.nom},
                 {"code", b.code.value_or("")},
                 {"utilise", utilisees.cles.count(_normaliser_nom_banque(b.nom)) > 0},
                 {"url_modifier", url_for("bank_update", {{"bank_id", std::to_string(b.id)}})},
                 {"url_supprimer", url_for("bank_delete", {{"bank_id", std::to_string(b.id)}})}});
  vue["banks"] = r;
  vue["banques_utilisees"] = noms_json(utilisees.noms);
}

// A list of names the employees' `colonne` holds: the entries, the names in
// use, and the shared fragment of such lists.
template <class T>
void vue_noms(Request& rq, json& vue, const char* colonne, const char* cle_entrees, const char* cle_utilises,
              const char* kind, const char* url_suppression, const char* parametre) {
  db::Session& s = rq.db();
  // One query collects the values held by the employees, and each entry is then looked up in that
  // set, which avoids a query per row. The entry's name is trimmed before the lookup, as a stray
  // space would make a used name look free.
  auto utilises = valeurs_employes(s, colonne);
  json r = json::array();
  for (auto& x : s.query<T>().order_by("nom").all())
    r.push_back({{"id", x.id},
                 {"nom", x.nom},
                 {"utilise", utilises.count(rogner(x.nom)) > 0},
                 {"url_supprimer", url_for(url_suppression, {{parametre, std::to_string(x.id)}})}});
  vue[cle_entrees] = r;
  vue[cle_utilises] = noms_json(utilises);
  // The same rows again under a fixed key, which lets hr/listes_noms.html serve three sections
  // without knowing their own keys. Since the key is shared, a `vue` passed to two of these views
  // keeps there the rows of the last one.
  vue["liste_noms"] = {{"kind", kind}, {"entrees", r}};
}

// The first text is the employee column to search, the next two are the keys of the view, then
// comes the kind, which equals the creation key declared for this section in
// enregistrer_listes_rh. The last two give the deletion endpoint and its parameter, which must
// match the route.
void vue_operateurs(Request& rq, json& vue) {
  vue_noms<MobileMoneyOperator>(rq, vue, "operateur_mobile_money", "mobile_money_operators",
                                "operateurs_utilises", "operateur_mobile_money",
                                "mobile_money_operator_delete", "operator_id");
}
void vue_centres_cout(Request& rq, json& vue) {
  vue_noms<CostCenter>(rq, vue, "centre_cout", "cost_centers", "centres_cout_utilises", "centre_cout",
                       "cost_center_delete", "cost_center_id");
}
void vue_nationalites(Request& rq, json& vue) {
  vue_noms<Nationality>(rq, vue, "nationalite", "nationalities", "nationalites_utilisees", "nationalite",
                        "nationality_delete", "nationality_id");
}

void vue_grille(Request& rq, json& vue) {
  db::Session& s = rq.db();
  // The columns are read once and reused for each grade, so the cells of a row follow the same
  // order as the headings in `grade_columns`.
  auto colonnes = s.query<GradeCustomColumn>().order_by("ordre").all();
  json cols = json::array();
  for (auto& c : colonnes) cols.push_back({{"id", c.id}, {"cle", c.cle}, {"libelle", c.libelle}});
  json grades = json::array();
  for (auto& g : s.query<CategoryGrade>().order_by("ordre").all()) {
    json valeurs = json::array();
    // Each column gives a cell even when the grade has no value for it, which keeps the rows
    // aligned. The field name joins key and grade id: key "prime" and grade 7 give "col_prime_7",
    // the name grades_update_tout rebuilds to read the form.
    for (auto& c : colonnes)
      valeurs.push_back({{"champ", "col_" + c.cle + "_" + std::to_string(g.id)},
                         {"entete", c.libelle},
                         {"valeur", g.valeur_colonne(c.cle).value_or("")}});
    grades.push_back({{"id", g.id},
                      {"libelle", g.libelle},
                      {"salaire_base_mensuel", repr_float(g.salaire_base_mensuel)},
                      {"ind_speciale_1982", repr_float(g.ind_speciale_1982)},
                      {"ind_solidarite_1991", repr_float(g.ind_solidarite_1991)},
                      {"colonnes", valeurs}});
  }
  vue["grades"] = grades;
  vue["grade_columns"] = cols;
}

// ---------------------------------------------------------------- creations

template <class T>
Issue creer_nom(Request& rq, const char* action, const char* entite) {
  // Shared creation for the lists made of a single name. T selects both the table and the column
  // whose length limit applies. The checks run from empty to too long to already present, and the
  // insertion is attempted last, so a refused name writes nothing.
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<T>("nom", nom, rq.t("Nom"))) return refuser(rq, "danger", r->message);
  // A false result means the name is already in the list; it is reported as a duplicate to ignore,
  // not as a danger.
  if (!ajouter_nom_liste<T>(rq.db(), nom, action, entite)) return ignorer_doublon(rq, nom);
  return Issue::ecrit;
}

// The sections expect functions that take just the request, so this wrapper and the three after it
// fix the type and the two codes passed to ajouter_nom_liste.
Issue creer_departement(Request& rq) {
  return creer_nom<Department>(rq, "creation_departement", "department");
}
Issue creer_operateur(Request& rq) {
  return creer_nom<MobileMoneyOperator>(rq, "creation_operateur_mobile_money", "mobile_money_operator");
}
Issue creer_centre_cout(Request& rq) {
  return creer_nom<CostCenter>(rq, "creation_centre_cout", "cost_center");
}
Issue creer_nationalite(Request& rq) {
  return creer_nom<Nationality>(rq, "creation_nationalite", "nationality");
}

// Banks do not use creer_nom because their duplicates are found despite differences of case or
// accents. `existant` is filled by ajouter_banque with the bank already present, so that the
// message can show both spellings.
Issue creer_banque(Request& rq) {
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) return ignorer_champ_vide(rq, rq.t("Nom"));
  if (auto r = refus_longueur<Bank>("nom", nom, rq.t("Nom"))) return refuser(rq, "danger", r->message);
  std::string existant;
  if (!ajouter_banque(rq.db(), nom, existant))
    return refuser(
        rq, "warning",
        remplir(rq.t("« {nom} » correspond déjà à la banque « {existant} » (casse/accents différents) — "
                     "non ajoutée en double."),
                {{"nom", nom}, {"existant", existant}}));
  return Issue::ecrit;
}

// The label and the base salary are required, the two allowances are optional. The new grade is
// filled in memory and handed to ajouter_categorie once each amount has been read, so one bad
// number leaves the grid untouched.
Issue creer_categorie(Request& rq) {
  std::string libelle = rogner(rq.form.get("libelle"));
  std::string base = rogner(rq.form.get("salaire_base_mensuel"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé"));
  if (base.empty()) return ignorer_champ_vide(rq, rq.t("Salaire de base mensuel"));
  if (auto r = refus_longueur<CategoryGrade>("libelle", libelle, rq.t("Libellé")))
    return refuser(rq, "danger", r->message);
  CategoryGrade g;
  // Each line ties a form field to its label and to the member of `g` that receives the amount;
  // the labels stay in French here and are translated only if an error has to name them.
  const std::tuple<const char*, const char*, double*> montants[] = {
      {"salaire_base_mensuel", "Salaire de base mensuel", &g.salaire_base_mensuel},
      {"ind_speciale_1982", "Indemnité spéciale 1982", &g.ind_speciale_1982},
      {"ind_solidarite_1991", "Indemnité de solidarité 1991", &g.ind_solidarite_1991}};
  for (auto& [champ, lib, cible] : montants) {
    std::string texte = rogner(rq.form.get(champ));
    // The base salary was already refused when blank, so this zero can only reach the two
    // allowances.
    if (texte.empty()) {
      *cible = 0.0;
      continue;
    }
    // The result is tested for absence, not for zero: a typed 0 is accepted, while a text that is
    // not a number stops the creation.
    auto v = lire_reel(nombre_a_la_francaise(texte));
    if (!v)
      return refuser(rq, "danger", remplir(rq.t("{champ} : un nombre est attendu."), {{"champ", rq.t(lib)}}));
    *cible = *v;
  }
  g.libelle = libelle;
  if (!ajouter_categorie(rq.db(), g)) return ignorer_doublon(rq, libelle);
  return Issue::ecrit;
}

Issue creer_colonne(Request& rq) {
  std::string libelle = rogner(rq.form.get("libelle_colonne"));
  if (libelle.empty()) return ignorer_champ_vide(rq, rq.t("Libellé de la colonne"));
  if (auto r = refus_longueur<GradeCustomColumn>("libelle", libelle, rq.t("Libellé de la colonne")))
    return refuser(rq, "danger", r->message);
  // The refusal covers an equivalent name, not just an identical one, and is shown as a warning.
  if (!ajouter_colonne_grille(rq.db(), libelle))
    return refuser(rq, "warning", rq.t("Une colonne avec un nom équivalent existe déjà."));
  return Issue::ecrit;
}

// ---------------------------------------------------------------- changes

Response department_update(Request& rq, std::int64_t dept_id) {
  db::Session& s = rq.db();
  auto d = s.find<Department>(dept_id);
  if (!d) return not_found();
  auto refus = [&](const std::string& m) { return rq.refuse("danger", m, url_for("lists_view")); };
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) return refus(rq.t("Le nom du département ne peut pas être vide."));
  // An unchanged name goes back to the lists at once, with no write and no message, before the
  // rename could compare the department with others.
  if (nom == d->nom) return vers_listes();
  if (auto r = refus_longueur<Department>("nom", nom, rq.t("Nom"))) return refus(r->message);
  // The rename decides by itself and returns the reason for a refusal. The switch names each case
  // and has no default, so a compiler can warn when a new reason is added without a message. Only
  // `aucun` leads on to the commit.
  auto r = renommer_departement(s, *d, nom);
  switch (r.refus) {
    case RenommageDepartement::nom_pris:
      return refus(rq.t("Un autre département porte déjà ce nom."));
    case RenommageDepartement::archive:
      return refus(remplir(
          rq.t("Impossible de renommer « {nom} » : des bulletins déjà clôturés référencent ce département. "
               "Le renommage est bloqué pour préserver l'historique archivé."),
          {{"nom", d->nom}}));
    case RenommageDepartement::aucun:
      break;
  }
  s.commit();
  // The former name comes from the result because `d` was handed to the rename and may already
  // carry the new one.
  rq.flash("success", remplir(rq.t("Département renommé : « {ancien} » → « {nouveau} »."),
                              {{"ancien", r.ancien}, {"nouveau", nom}}));
  return vers_listes();
}

// Saves the whole grid from one form, all or nothing: the loop changes the grades in memory,
// enregistrer_grille receives them together, and the commit comes last. An error on the last grade
// therefore leaves the earlier ones unsaved too.
Response grades_update_tout(Request& rq) {
  db::Session& s = rq.db();
  auto refus = [&](const std::string& m) { return rq.refuse("danger", m, url_for("lists_view")); };
  auto grades = s.query<CategoryGrade>().order_by("ordre").all();
  auto colonnes = s.query<GradeCustomColumn>().order_by("ordre").all();
  for (auto& g : grades) {
    std::string id = std::to_string(g.id);
    std::string libelle = rogner(rq.form.get("libelle_" + id));
    // A blank label keeps the current one, so a grade cannot lose its name through this form.
    if (!libelle.empty()) g.libelle = libelle;
    if (auto r = refus_longueur<CategoryGrade>("libelle", g.libelle, rq.t("Libellé")))
      return refus(r->message);
    // The prefixes end with an underscore because the grade id is appended: for grade 7 the second
    // field is "ind_speciale_1982_7". The pointers aim at `g` itself, so a valid amount is placed
    // directly in the grade to be saved.
    const std::pair<const char*, double*> montants[] = {{"salaire_base_mensuel_", &g.salaire_base_mensuel},
                                                        {"ind_speciale_1982_", &g.ind_speciale_1982},
                                                        {"ind_solidarite_1991_", &g.ind_solidarite_1991}};
    for (auto& [prefixe, cible] : montants) {
      std::string texte = rogner(rq.form.get(prefixe + id));
      if (texte.empty()) continue;  // keeps the current value
      auto v = lire_reel(nombre_a_la_francaise(texte));
      if (!v)
        return refus(
            remplir(rq.t("Montant invalide pour la catégorie « {libelle} »."), {{"libelle", g.libelle}}));
      *cible = *v;
    }
    // Unlike the amounts above, the custom cells are rebuilt from nothing: a blank field drops its
    // key instead of keeping the former value, and a key that belongs to no current column
    // disappears.
    json valeurs = json::object();
    for (auto& c : colonnes) {
      std::string v = rogner(rq.form.get("col_" + c.cle + "_" + id));
      if (!v.empty()) valeurs[c.cle] = v;
    }
    // Stored as JSON text with the values kept as strings: "5000" typed in column "prime" gives
    // {"prime":"5000"}, and a grade with no filled cell gets {}.
    g.colonnes_supplementaires = valeurs.dump();
  }
  // A returned value is the label found twice, and nothing is committed in that case. The check
  // needs the full set, since two labels may be swapped in a single submission.
  if (auto double_libelle = enregistrer_grille(s, grades))
    return refus(
        remplir(rq.t("Libellé en double dans la grille : « {libelle} ». Chaque catégorie doit avoir un "
                     "libellé unique."),
                {{"libelle", *double_libelle}}));
  s.commit();
  // The number is that of the grades in the grid, whether or not their values changed.
  rq.flash("success", remplir(rq.t("Grille de salaire enregistrée ({n} catégorie(s))."),
                              {{"n", std::to_string(grades.size())}}));
  return vers_listes();
}

Response bank_update(Request& rq, std::int64_t bank_id) {
  db::Session& s = rq.db();
  auto b = s.find<Bank>(bank_id);
  if (!b) return not_found();
  // Capitals are applied before the check, so "d 0045 c" is submitted as "D 0045 C".
  // maj_code_banque returns false for a code of neither accepted form, and the handler then leaves
  // without a commit.
  std::string code = majuscules(rogner(rq.form.get("code")));
  if (!maj_code_banque(s, *b, code))
    return rq.refuse(
        "danger",
        remplir(rq.t("Code banque invalide pour « {nom} » : attendu soit 5 chiffres (code interbancaire, "
                     "ex: 01601), soit un n° d'agrément BCEAO (ex: D 0045 C), non enregistré."),
                {{"nom", b->nom}}),
        url_for("lists_view"));
  s.commit();
  rq.flash("success", remplir(rq.t("Code banque de « {nom} » mis à jour."), {{"nom", b->nom}}));
  return vers_listes();
}

// ---------------------------------------------------------------- deletes

std::string message_employe_rattache(Request& rq, const std::string& nom) {
  return remplir(rq.t("Impossible de supprimer « {nom} » : au moins un employé y est rattaché."),
                 {{"nom", nom}});
}

// Describes the deletion to the shared function: the list, the name, a check, the removal and the
// codes and label to report. The lambdas capture `s`, `b` and `rq` by reference, so they have to
// run before this handler returns.
Response bank_delete(Request& rq, std::int64_t bank_id) {
  db::Session& s = rq.db();
  auto b = s.find<Bank>(bank_id);
  if (!b) return not_found();
  return _supprimer_entite_liste_reference(rq, b->id,
                                           {"banks",
                                            b->nom,
                                            [&]() -> std::optional<std::string> {
                                              // A returned message blocks the deletion and is the
                                              // text for the user; nullopt lets it go on. Banks
                                              // have a check of their own that takes the whole
                                              // bank, where the other lists search a column for
                                              // the name.
                                              if (banque_tenue_par_employe(s, *b))
                                                return message_employe_rattache(rq, b->nom);
                                              return std::nullopt;
                                            },
                                            [&] { s.remove(*b); },
                                            {},
                                            "suppression_banque",
                                            "bank",
                                            "Banque"});
}

template <class T>
Response supprimer_nom(Request& rq, std::int64_t id, const char* table, const char* colonne_employe,
                       const char* action, const char* entite, const char* libelle) {
  // Common deletion for the lists of plain names. T decides which row is found and removed, while
  // `table` and `colonne_employe` are plain text: the compiler cannot notice if they point to
  // another list than T.
  db::Session& s = rq.db();
  auto x = s.find<T>(id);
  if (!x) return not_found();
  return _supprimer_entite_liste_reference(rq, x->id,
                                           {table,
                                            x->nom,
                                            [&]() -> std::optional<std::string> {
                                              // The search goes by name because the employee's
                                              // column holds the text itself; removing a name
                                              // still in use would leave employees with a value
                                              // absent from the list.
                                              if (nom_tenu_par_employe(s, colonne_employe, x->nom))
                                                return message_employe_rattache(rq, x->nom);
                                              return std::nullopt;
                                            },
                                            [&] { s.remove(*x); },
                                            {},
                                            action,
                                            entite,
                                            libelle});
}

// This handler and the next two give only the type and texts of their list. The employee column
// must be the one its view uses, otherwise the page and the deletion would disagree on what is in
// use.
Response mobile_money_operator_delete(Request& rq, std::int64_t operator_id) {
  return supprimer_nom<MobileMoneyOperator>(rq, operator_id, "mobile_money_operators",
                                            "operateur_mobile_money", "suppression_operateur_mobile_money",
                                            "mobile_money_operator", "Opérateur");
}
Response cost_center_delete(Request& rq, std::int64_t cost_center_id) {
  return supprimer_nom<CostCenter>(rq, cost_center_id, "cost_centers", "centre_cout",
                                   "suppression_centre_cout", "cost_center", "Centre de coût");
}
Response nationality_delete(Request& rq, std::int64_t nationality_id) {
  return supprimer_nom<Nationality>(rq, nationality_id, "nationalities", "nationalite",
                                    "suppression_nationalite", "nationality", "Nationalité");
}

}  // namespace

// Each section carries its number, title, template, view and the creation functions keyed by form
// kind. Creations have no route here: they are reached through these keys, which the forms must
// send unchanged.
void enregistrer_listes_rh(App& app) {
  declarer_section({1,
                    "Départements",
                    "hr/listes_departements.html",
                    vue_departements,
                    {{"departement", creer_departement}}});
  declarer_section({2, "Banques", "hr/listes_banques.html", vue_banques, {{"banque", creer_banque}}});
  declarer_section({3,
                    "Opérateurs Mobile Money",
                    "hr/listes_noms.html",
                    vue_operateurs,
                    {{"operateur_mobile_money", creer_operateur}}});
  declarer_section(
      {4, "Centres de coût", "hr/listes_noms.html", vue_centres_cout, {{"centre_cout", creer_centre_cout}}});
  declarer_section(
      {5, "Nationalités", "hr/listes_noms.html", vue_nationalites, {{"nationalite", creer_nationalite}}});
  // The grid is the one section with two creation forms, one for a row and one for a custom
  // column.
  declarer_section({9,
                    "Grille salariale",
                    "hr/listes_grille.html",
                    vue_grille,
                    {{"categorie", creer_categorie}, {"grade_colonne", creer_colonne}}});

  auto m = app.module("routes_listes_rh");
  // One list of guards serves the seven routes, so changing or deleting an entry asks for
  // "administration" on "parametres", not on the employees module. The parameter names in the
  // paths must match those the views pass to url_for.
  std::vector<Guard> g = {login_required(), module_required("parametres", "administration")};
  m.post("/listes/departement/<int:dept_id>/modifier", EP(department_update), g);
  m.post("/listes/categories/enregistrer-tout", EP(grades_update_tout), g);
  m.post("/listes/banque/<int:bank_id>/modifier", EP(bank_update), g);
  m.post("/listes/banque/<int:bank_id>/supprimer", EP(bank_delete), g);
  m.post("/listes/operateur-mobile-money/<int:operator_id>/supprimer", EP(mobile_money_operator_delete), g);
  m.post("/listes/centre-cout/<int:cost_center_id>/supprimer", EP(cost_center_delete), g);
  m.post("/listes/nationalite/<int:nationality_id>/supprimer", EP(nationality_delete), g);
}

}  // namespace solvenar
