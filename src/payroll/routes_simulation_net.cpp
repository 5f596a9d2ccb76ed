// The net-pay target page of an employee's dossier: finds the contractual gross
// giving a chosen net and, on request, writes it on the employee.
#include "payroll/routes_simulation_net.h"

#include <cmath>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/nombres.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "hr/employes_regles.h"
#include "payroll/simulation_net.h"

namespace solvenar {

namespace {

// An unreadable, missing or non-finite target counts as 0.
double lire_net_vise(const std::string& texte) {
  // The text is first converted from French number writing, then parsed. The finite check matters
  // because NaN would slip past the caller's `<= 0` test; as 0 it is refused there.
  auto v = lire_reel(nombre_a_la_francaise(texte));
  return v && std::isfinite(*v) ? *v : 0.0;
}

// Gives the template one of two shapes, told apart by deja_atteint. When the target is already met
// the search never ran, so only the net without a contractual gross is passed on.
json vue_resultat(const ResultatSimulationNet& r) {
  if (r.deja_atteint)
    return {{"deja_atteint", true},
            {"net_sans_brut_contractuel", montant_espaces(r.net_sans_brut_contractuel)}};
  return {{"deja_atteint", false},
          {"salaire_brut_contractuel", montant_espaces(r.salaire_brut_contractuel)},
          {"sursalaire", montant_espaces(r.sursalaire)},
          {"net_obtenu", montant_espaces(r.net_obtenu)},
          {"ecart", montant_espaces(r.ecart)}};
}

// A GET shows the empty form. A POST runs the simulation and shows it, and only the action
// "appliquer" goes on to write the employee. Each refusal redisplays the page before anything is
// changed.
Response employee_simulation_net(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto emp = s.find<Employee>(emp_id);
  if (!emp) return not_found();
  json vue = {{"emp",
               {{"id", emp->id},
                {"prenom_nom", emp->prenom_nom},
                {"matricule", emp->matricule},
                {"salaire_brut_contractuel", montant_espaces(emp->salaire_brut_contractuel)}}},
              {"resultat", nullptr},
              {"net_vise", nullptr},
              {"url_fiche", url_for("employee_edit", {{"emp_id", std::to_string(emp_id)}})},
              {"url_action", url_for("employee_simulation_net", {{"emp_id", std::to_string(emp_id)}})}};
  // `vue` is captured by reference, so each call renders whatever has been filled in so far, such
  // as the typed target kept after an error.
  auto afficher = [&] { return rq.render("payroll/employee_simulation_net.html", vue); };
  if (rq.method != "POST") return afficher();

  const double net_vise = lire_net_vise(rq.form.get("net_vise"));
  vue["net_vise"] = net_vise;
  vue["net_vise_saisi"] = montant_espaces(net_vise);
  if (net_vise <= 0) {
    rq.flash("danger", rq.t("Indiquez un net mensuel visé strictement positif."));
    return afficher();
  }
  // A form without an action counts as a simulation, so a salary is never written without an
  // explicit request.
  const std::string action = rq.form.get("action").empty() ? "simuler" : rq.form.get("action");
  auto params = charger_parametres_simulation(s, *emp, aujourdhui());
  // The result is computed again on each POST, "appliquer" included: the gross that gets stored
  // comes from the current parameters and not from a figure sent back by the form.
  auto r = _simuler_net_vise(params, *emp, net_vise);
  // A gross that cannot be stored is no answer either.
  if (r.inatteignable || !std::isfinite(r.salaire_brut_contractuel)) {
    rq.flash("danger",
             remplir(rq.t("Net visé inatteignable pour {nom} : aucun brut contractuel ne le produit. "
                          "Rien n'a été modifié."),
                     {{"nom", emp->prenom_nom}}));
    return afficher();
  }
  vue["resultat"] = vue_resultat(r);
  if (action != "appliquer") return afficher();
  // Tested only when applying, since a simulation may show this outcome. Here
  // salaire_brut_contractuel was never computed and must not reach the employee.
  if (r.deja_atteint) {
    rq.flash(
        "danger",
        remplir(
            rq.t(
                "Impossible d'appliquer : le salaire normal de {nom} (sans brut contractuel) produit déjà un "
                "net d'environ {net} FCFA, supérieur ou égal au net visé. Aucun brut contractuel ne peut "
                "représenter cette situation — 0 désactiverait le mécanisme au lieu de l'exprimer."),
            {{"nom", emp->prenom_nom}, {"net", montant_espaces(r.net_sans_brut_contractuel)}}));
    return afficher();
  }
  // The new gross and its audit row go out in the same commit, so neither is stored without the
  // other.
  emp->salaire_brut_contractuel = r.salaire_brut_contractuel;
  s.update(*emp);
  log_action(rq, "simulation_net_vise_appliquee", "employee", emp->matricule,
             "net vise " + montant_espaces(net_vise, ',') + " -> brut contractuel " +
                 montant_espaces(r.salaire_brut_contractuel, ','));
  s.commit();
  rq.flash("success",
           remplir(rq.t("Salaire brut contractuel de {nom} mis à jour à {brut} FCFA (sursalaire estimé : "
                        "{sursalaire} FCFA). Applicable à partir de la prochaine période non clôturée."),
                   {{"nom", emp->prenom_nom},
                    {"brut", montant_espaces(r.salaire_brut_contractuel)},
                    {"sursalaire", montant_espaces(r.sursalaire)}}));
  // Redirecting after the write means that reloading the page does not send the form again.
  return redirect(url_for("employee_edit", {{"emp_id", std::to_string(emp_id)}}));
}

}  // namespace

void enregistrer_routes_simulation_net(App& app) {
  // One of the employee pages, whose module it keeps.
  auto m = app.module("routes_employees");
  // Even the plain simulation asks for the management level on employees, because the same address
  // also writes the salary.
  m.get_post("/employes/<int:emp_id>/simulation-net", EP(employee_simulation_net),
             {login_required(), module_required("employes", "gestion")});
}

}  // namespace solvenar
