// Free payslip lines of the period detail, and the recurring lines page.
#include <algorithm>
#include <map>

#include "accounts/auth.h"
#include "core/commun/texte.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/dates.h"
#include "hr/employes_regles.h"
#include "payroll/periodes_paie.h"
#include "payroll/routes_payroll.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Both free-line handlers come back here, on success and on refusal, so the user stays on the
// period being edited.
std::string url_detail(std::int64_t id) {
  return url_for("period_detail", {{"period_id", std::to_string(id)}});
}

// Back to the referring page when it is one of this site's, else to the list.
std::string _redirection_ligne_recurrente(Request& rq) {
  // Deactivation, modification and deletion return through this helper; creation goes straight to
  // the list instead.
  return url_retour(rq, url_for("lignes_recurrentes_list"));
}

// The period is checked first, then the line, and the form is left to ajouter_ligne_libre, whose
// `refus` is turned into a message here. A refusal returns before the success flash.
Response ligne_libre_add(Request& rq, std::int64_t period_id, std::int64_t line_id) {
  db::Session& s = rq.db();
  auto p = s.find<PayrollPeriod>(period_id);
  if (!p) return not_found();
  // Tested before the line lookup, so a closed period gives its message even when line_id matches
  // nothing.
  if (p->statut == "cloture")
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
  auto l = s.find<PayrollLine>(line_id);
  // The two ids come separately from the address. A line of period 8 posted under period 7 is
  // answered with a 404 instead of being changed through the wrong period.
  if (!l || l->period_id != period_id) return not_found();
  // The four form values go in as received; missing or invalid amounts come back as `requis` or
  // `montant_invalide`.
  auto r = ajouter_ligne_libre(s, *p, *l, rq.form.get("libelle_ligne_libre"), rq.form.get("montant_ligne_libre"),
                               rq.form.get("sens_ligne_libre"), rq.form.get("rubrique_id_ligne_libre"));
  // Closure is handled again here because the service makes its own check. A result outside these
  // three cases falls through to the success message.
  switch (r.refus) {
    case ResultatLigneLibre::cloturee:
      return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(period_id));
    case ResultatLigneLibre::requis:
      return rq.refuse("danger", rq.t("Libellé et montant requis pour une ligne libre."), url_detail(period_id));
    case ResultatLigneLibre::montant_invalide:
      return rq.refuse("danger", rq.t("Montant de ligne libre invalide."), url_detail(period_id));
    default:
      break;
  }
  // The label and name shown come from the result, not from the form, so they reflect what the
  // service reports.
  rq.flash("success", remplir(rq.t("Ligne libre « {libelle} » ajoutée pour {nom}."), {{"libelle", r.libelle}, {"nom", r.nom}}));
  return redirect(url_detail(period_id));
}

// The address holds only the free line's id. The period to return to is read from the result,
// which therefore has to carry period_id on a refusal as well as on success.
Response ligne_libre_delete(Request& rq, std::int64_t ligne_libre_id) {
  db::Session& s = rq.db();
  auto libre = s.find<LigneBulletinLibre>(ligne_libre_id);
  if (!libre) return not_found();
  auto r = supprimer_ligne_libre(s, *libre);
  if (r.refus == ResultatLigneLibre::cloturee)
    return rq.refuse("danger", rq.t("Période clôturée : modification impossible."), url_detail(r.period_id));
  rq.flash("success", remplir(rq.t("Ligne libre « {libelle} » supprimée."), {{"libelle", r.libelle}}));
  return redirect(url_detail(r.period_id));
}

// Read by both creation and modification, so the two accept the same fields. The values fill
// SaisieRecurrente by position: keep this order in step with its members. The last one is true
// only when the trimmed field is exactly "oui"; other text gives false.
SaisieRecurrente saisie_recurrente(Request& rq) {
  return {rq.form.get("employee_id"), rq.form.get("rubrique_id"),
          rq.form.get("libelle"),     rq.form.get("montant"),
          rq.form.get("sens"),        rogner(rq.form.get("inclus_dans_brut_contractuel")) == "oui"};
}

// Serves the page on GET and creates a line on POST. Every POST outcome ends in a refusal or a
// redirect, so the listing below runs for GET only.
Response lignes_recurrentes_list(Request& rq) {
  db::Session& s = rq.db();
  std::string ici = url_for("lignes_recurrentes_list");
  if (rq.method == "POST") {
    auto r = creer_ligne_recurrente(s, saisie_recurrente(rq));
    switch (r.refus) {
      case ResultatRecurrente::requis:
        return rq.refuse("danger", rq.t("Employé, rubrique, libellé et montant sont tous obligatoires."), ici);
      // The duplicate is described with the rubrique and employee names returned by the service,
      // since the form only holds their ids.
      case ResultatRecurrente::doublon:
        return rq.refuse("danger",
                         remplir(rq.t("« {rubrique} » est déjà une ligne récurrente active pour {nom} — pas de doublon "
                                      "possible."),
                                 {{"rubrique", r.rubrique}, {"nom", r.nom}}),
                         ici);
      case ResultatRecurrente::montant_invalide:
        return rq.refuse("danger", rq.t("Montant invalide."), ici);
      default:
        break;
    }
    rq.flash("success", remplir(rq.t("Ligne récurrente « {libelle} » créée pour {nom} — appliquée à la période en cours "
                                     "(si non clôturée) et à chaque nouvelle période."),
                                {{"libelle", r.libelle}, {"nom", r.nom}}));
    // Redirecting after the creation means that reloading the page repeats a GET, not the POST.
    return redirect(ici);
  }
  // All employees are loaded once, inactive ones included, because a listed line may belong to
  // someone no longer active. This also avoids a query per line.
  std::map<std::int64_t, Employee> employes;
  for (auto& e : s.query<Employee>().all()) employes.emplace(e.id, e);
  auto lignes = s.query<LigneBulletinRecurrente>().order_by("cree_le, id").all();
  lignes = _trier_par_matricule(std::move(lignes), [&](const LigneBulletinRecurrente& l) -> std::string {
    // A line whose employee isn't in the map sorts under an empty key and still appears in the
    // list.
    auto it = employes.find(l.employee_id);
    return it == employes.end() ? std::string() : it->second.matricule;
  });
  // One query feeds two structures: the map gives a line's rubrique name by id, the array supplies
  // the choices of the forms.
  std::map<std::int64_t, std::string> rubriques_noms;
  json rubriques = json::array();
  for (auto& r : s.query<RubriquePaieConfig>().order_by("ordre, id").all()) {
    rubriques_noms[r.id] = r.libelle;
    rubriques.push_back({{"id", r.id}, {"libelle", r.libelle}});
  }
  // Holds line ids. It is searched for each row's `verrouillee` flag and also passed whole to the
  // template.
  auto verrou = lignes_recurrentes_verrouillees(s);
  json liste = json::array();
  for (auto& l : lignes) {
    auto it = employes.find(l.employee_id);
    std::string id = std::to_string(l.id);
    // The sign carries the direction: -5000 is shown with its sign in `montant`, becomes 5000 in
    // `montant_saisie`, and sets `retenue` to true. The edit form thus gets a positive amount,
    // with the direction apart.
    double m = l.montant;
    // The options are rebuilt for each line because `choisi` depends on that line's own rubrique.
    json opts = json::array();
    for (auto& r : rubriques)
      opts.push_back({{"id", r["id"]}, {"libelle", r["libelle"]}, {"choisi", r["id"] == l.rubrique_id}});
    // A missing employee gives an empty matricule and name. An unknown rubrique gives an empty
    // name too, as operator[] inserts an empty string for a key it doesn't find.
    liste.push_back({{"id", l.id},
                     {"matricule", it == employes.end() ? "" : it->second.matricule},
                     {"nom", it == employes.end() ? "" : it->second.prenom_nom},
                     {"rubrique", rubriques_noms[l.rubrique_id]},
                     {"rubriques", opts},
                     {"libelle", l.libelle},
                     {"montant", montant_espaces(m)},
                     {"montant_saisie", montant_espaces(std::abs(m))},
                     {"retenue", m < 0},
                     {"actif", l.actif},
                     {"inclus_dans_brut_contractuel", l.inclus_dans_brut_contractuel},
                     {"verrouillee", std::find(verrou.begin(), verrou.end(), l.id) != verrou.end()},
                     {"url_desactiver", url_for("ligne_recurrente_desactiver", {{"ligne_id", id}})},
                     {"url_modifier", url_for("ligne_recurrente_modifier", {{"ligne_id", id}})},
                     {"url_supprimer", url_for("ligne_recurrente_supprimer", {{"ligne_id", id}})}});
  }
  json actifs = json::array();
  // Only active employees are offered for a new line, unlike the map above, which must also name
  // the others.
  auto par_nom = s.query<Employee>().where("actif = ?", {true}).order_by("prenom_nom, id").all();
  for (auto& e : par_nom) actifs.push_back({{"id", e.id}, {"matricule", e.matricule}, {"prenom_nom", e.prenom_nom}});
  return rq.render("payroll/lignes_recurrentes.html", {{"titre", rq.t("Lignes récurrentes")},
                                                       {"lignes", liste},
                                                       {"employees", actifs},
                                                       {"rubriques", rubriques},
                                                       {"lignes_verrouillees", verrou},
                                                       {"url_creer", ici},
                                                       {"url_periodes", url_for("periods_list")}});
}

// No refusal is examined here: once the line is found, the handler reports success.
Response ligne_recurrente_desactiver(Request& rq, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<LigneBulletinRecurrente>(ligne_id);
  if (!l) return not_found();
  auto r = desactiver_ligne_recurrente(s, *l);
  rq.flash("success", remplir(rq.t("Ligne récurrente « {libelle} » désactivée — ne s'appliquera plus aux périodes "
                                   "futures."),
                              {{"libelle", r.libelle}}));
  return redirect(_redirection_ligne_recurrente(rq));
}

// Takes the same input as creation, but its missing-fields message leaves out the employee, and a
// duplicate means another active line than this one.
Response ligne_recurrente_modifier(Request& rq, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<LigneBulletinRecurrente>(ligne_id);
  if (!l) return not_found();
  std::string retour = _redirection_ligne_recurrente(rq);
  auto r = modifier_ligne_recurrente(s, *l, saisie_recurrente(rq));
  switch (r.refus) {
    case ResultatRecurrente::requis:
      return rq.refuse("danger", rq.t("Rubrique, libellé et montant sont tous obligatoires."), retour);
    case ResultatRecurrente::doublon:
      return rq.refuse("danger",
                       remplir(rq.t("« {rubrique} » est déjà une autre ligne récurrente active pour {nom} — pas de "
                                    "doublon possible."),
                               {{"rubrique", r.rubrique}, {"nom", r.nom}}),
                       retour);
    case ResultatRecurrente::montant_invalide:
      return rq.refuse("danger", rq.t("Montant invalide."), retour);
    default:
      break;
  }
  std::string m = remplir(rq.t("Ligne récurrente « {libelle} » modifiée."), {{"libelle", r.libelle}});
  // The second sentence is added only when periods were touched: with 2 updated periods it reports
  // 2, with 0 the message stops after the label.
  if (r.periodes_mises_a_jour > 0)
    m += " " + remplir(rq.t("— {n} période(s) non clôturée(s) mise(s) à jour."),
                 {{"n", std::to_string(r.periodes_mises_a_jour)}});
  rq.flash("success", m);
  return redirect(retour);
}

Response ligne_recurrente_supprimer(Request& rq, std::int64_t ligne_id) {
  db::Session& s = rq.db();
  auto l = s.find<LigneBulletinRecurrente>(ligne_id);
  if (!l) return not_found();
  std::string retour = _redirection_ligne_recurrente(rq);
  auto r = supprimer_ligne_recurrente(s, *l);
  // A line already used on a closed period is kept, and the message points to deactivation, which
  // stops it for future months without removing it.
  if (r.refus == ResultatRecurrente::verrouillee)
    return rq.refuse("danger",
                     remplir(rq.t("Impossible de supprimer « {libelle} » : déjà utilisée sur une période clôturée. "
                                  "Désactivez-la plutôt pour arrêter son application aux mois futurs."),
                             {{"libelle", r.libelle}}),
                     retour);
  rq.flash("success", remplir(rq.t("Ligne récurrente « {libelle} » supprimée."), {{"libelle", r.libelle}}));
  return redirect(retour);
}

}  // namespace

// Each route asks for "gestion" on the "paie" module, including the GET of the recurring list.
// Placeholder names such as ligne_id must match the keys given to url_for above.
void enregistrer_routes_payroll_lignes(App& app) {
  auto m = app.module("routes_payroll");
  m.post("/periodes/<int:period_id>/ligne/<int:line_id>/ligne-libre", EP(ligne_libre_add),
         {module_required("paie", "gestion")});
  m.post("/lignes-libres/<int:ligne_libre_id>/supprimer", EP(ligne_libre_delete), {module_required("paie", "gestion")});
  // The same handler receives both methods and tells them apart through rq.method; the other
  // routes here accept POST only.
  m.get_post("/lignes-recurrentes", EP(lignes_recurrentes_list), {module_required("paie", "gestion")});
  m.post("/lignes-recurrentes/<int:ligne_id>/desactiver", EP(ligne_recurrente_desactiver),
         {module_required("paie", "gestion")});
  m.post("/lignes-recurrentes/<int:ligne_id>/modifier", EP(ligne_recurrente_modifier),
         {module_required("paie", "gestion")});
  m.post("/lignes-recurrentes/<int:ligne_id>/supprimer", EP(ligne_recurrente_supprimer),
         {module_required("paie", "gestion")});
}

}  // namespace solvenar
