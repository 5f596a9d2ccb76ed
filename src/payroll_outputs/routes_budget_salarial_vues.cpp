// The figures of a salary budget version (multi-year grid, syntheses, dashboard
// with its alerts) and its workbooks (import template, import, export). Every
// figure comes from `_projections_tous_postes`, recomputed per view.
#include "accounts/auth.h"
#include "core/audit.h"
#include "core/dates.h"
#include "core/i18n.h"
#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "payroll_outputs/routes_budget_salarial_internes.h"

namespace solvenar::budget_pages {

namespace {

// The amounts leave here as montant returns them, so sums are made on the raw doubles beforehand
// and never on this JSON. The dashboard adds its own "annee" key to the result.
json vue_totaux(const TotauxAnneeBudget& t) {
  return {{"salaire", montant(t.salaire)},
          {"charges", montant(t.charges)},
          {"avantages", montant(t.avantages)},
          {"provision", montant(t.provision)},
          {"total", montant(t.total)}};
}

// A null key becomes a translated label, with "absent" set to true so that the page can tell it
// from a real key holding the same text. The order is that of the map received.
json vue_montants(Request& rq, const MontantParCle& m) {
  json r = json::array();
  for (auto& [cle, valeur] : m)
    r.push_back(
        {{"cle", cle ? *cle : rq.t("(non renseigné)")}, {"absent", !cle}, {"montant", montant(valeur)}});
  return r;
}

// The closure holds rq by reference, so it must not be kept beyond the request. It lets the
// calculation and import functions translate their messages without receiving the Request.
Traduire traducteur(Request& rq) {
  return [&rq](std::string_view texte) { return rq.t(texte); };
}

// One pass over the posts builds the rows and adds their raw yearly totals into the columns; the
// grand total is then the sum of the columns. Two posts at 100, 110 and 200, 220 give columns 300,
// 330 and a grand total of 630.
Response budget_salarial_vue_pluriannuelle(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  const auto p = _projections_tous_postes(rq.db(), *v);
  // Sized by the length of the version, but indexed below by the position in each post's own
  // par_annee, which therefore must not be longer than duree_annees.
  std::vector<double> par_annee(static_cast<std::size_t>(v->duree_annees), 0.0);
  json projections = json::array();
  for (const auto& pp : p.postes) {
    json annees = json::array();
    for (std::size_t i = 0; i < pp.par_annee.size(); ++i) {
      par_annee[i] += pp.par_annee[i].total;
      annees.push_back(vue_totaux(pp.par_annee[i]));
    }
    // A post without an employee or a department still gets its row, with empty strings in those
    // cells.
    projections.push_back(
        {{"poste", pp.poste.intitule_poste},
         {"employe", pp.employe ? pp.employe->matricule + " — " + pp.employe->prenom_nom : ""},
         {"departement", pp.poste.departement.value_or("")},
         {"par_annee", annees},
         {"total", montant(pp.total)}});
  }
  json total_par_annee = json::array();
  double total_general = 0;
  for (std::size_t i = 0; i < par_annee.size(); ++i) {
    total_general += par_annee[i];
    // Years are ranks within the budget, starting at 1, not calendar years.
    total_par_annee.push_back({{"annee", i + 1}, {"total", montant(par_annee[i])}});
  }
  return rq.render("payroll_outputs/budget_salarial_vue_pluriannuelle.html",
                   {{"titre", rq.t("Vue pluriannuelle")},
                    {"version", vue_version(rq, *v)},
                    {"projections", projections},
                    {"total_par_annee", total_par_annee},
                    {"total_general", montant(total_general)},
                    {"url_retour", url_detail(v->id)}});
}

Response budget_salarial_synthese(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  // The query argument is not used again after this call: the value returned here drives the
  // grouping, the selected link and the label, so the three agree.
  const std::string dimension = dimension_synthese(rq.args.get("dimension"));
  const auto p = _projections_tous_postes(rq.db(), *v);
  const auto lignes = synthese_par_annee(p, v->duree_annees, dimension);
  json par_annee = json::array();
  for (std::size_t i = 0; i < lignes.size(); ++i)
    par_annee.push_back({{"annee", i + 1}, {"lignes", vue_montants(rq, lignes[i])}});
  json libelles = json::array();
  // Each choice links back to this same page with another dimension, and following it runs the
  // projection again.
  for (auto& [cle, libelle] : LIBELLES_DIMENSION_SYNTHESE)
    libelles.push_back(
        {{"cle", std::string(cle)},
         {"libelle", rq.t(libelle)},
         {"choisie", cle == dimension},
         {"url", url_version("budget_salarial_synthese", v->id, {{"dimension", std::string(cle)}})}});
  const std::string libelle_choisi = rq.t(libelle_de(LIBELLES_DIMENSION_SYNTHESE, dimension));
  return rq.render("payroll_outputs/budget_salarial_synthese.html", {{"titre", rq.t("Synthèse du budget")},
                                                                     {"version", vue_version(rq, *v)},
                                                                     {"dimension", dimension},
                                                                     {"libelle_dimension", libelle_choisi},
                                                                     {"libelles_dimension", libelles},
                                                                     {"lignes_par_annee", par_annee},
                                                                     {"url_retour", url_detail(v->id)}});
}

Response budget_salarial_dashboard(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  const auto p = _projections_tous_postes(rq.db(), *v);
  // Today's date and the translator are passed in, so the dashboard calculation works from its
  // arguments and the database without knowing the request.
  const auto d = tableau_de_bord(rq.db(), *v, p, aujourdhui(), traducteur(rq));
  json totaux = json::array();
  for (std::size_t i = 0; i < d.totaux_par_annee.size(); ++i) {
    json t = vue_totaux(d.totaux_par_annee[i]);
    t["annee"] = i + 1;
    totaux.push_back(t);
  }
  json alertes = json::array();
  // Messages are shown as tableau_de_bord wrote them through the translator it was given;
  // translating them again here would look up finished sentences.
  for (auto& a : d.alertes) alertes.push_back({{"type", a.type}, {"message", a.message}});
  return rq.render("payroll_outputs/budget_salarial_dashboard.html",
                   {{"titre", rq.t("Tableau de bord du budget")},
                    {"version", vue_version(rq, *v)},
                    {"nb_postes", d.nb_postes},
                    {"nb_salaries", d.nb_salaries},
                    {"salaire_total", montant(d.salaire_total)},
                    {"charges_total", montant(d.charges_total)},
                    {"provision_total", montant(d.provision_total)},
                    {"cout_total", montant(d.cout_total)},
                    {"totaux_par_annee", totaux},
                    {"cout_par_departement", vue_montants(rq, d.cout_par_departement)},
                    {"cout_par_bailleur", vue_montants(rq, d.cout_par_bailleur)},
                    {"cout_par_projet", vue_montants(rq, d.cout_par_projet)},
                    {"alertes", alertes},
                    {"url_retour", url_detail(v->id)}});
}

// ---------------------------------------------------------------- workbooks
Response budget_salarial_postes_import_modele(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  auto octets = _construire_modele_import_postes_budget_xlsx();
  // The workbook is built first, so a build that throws leaves no audit entry. No budget data
  // changes in this GET; the commit is there for the entry.
  log_action(rq, "export_modele_import_postes_budget", "budget_salarial_version", std::to_string(v->id));
  rq.db().commit();
  return telechargement(std::move(octets), "Modele_import_postes_budget.xlsx", xlsx::TYPE_MIME_XLSX);
}

// The checks run from cheapest to dearest: version, lock, presence of a file, then the parsing.
// After that the outcome rests on whether at least one post was created, not on the absence of
// errors.
Response budget_salarial_postes_import(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  const std::string retour = url_detail(v->id);
  if (auto r = refus_verrou(
          rq, *v, "Ce budget est verrouillé (statut « {statut} ») : impossible d'importer des postes.",
          retour))
    return *r;
  const auto* fichier = rq.file("fichier");
  // A browser that submits the form with nothing chosen still sends the field, with an empty file
  // name, hence the two tests.
  if (!fichier || fichier->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier Excel à importer."), retour);
  db::Session& s = rq.db();
  ResultatImportBudget r;
  // Only an unreadable workbook is turned into a message here; any other exception leaves the
  // handler.
  try {
    r = _importer_postes_budget_depuis_excel(s, fichier->contenu, *v, traducteur(rq));
  } catch (const xlsx::ClasseurIllisible&) {
    // Drops whatever the import had pending in the session before the user is sent back.
    s.rollback();
    return rq.refuse(
        "danger",
        rq.t("Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."),
        retour);
  }
  // A partly good file is kept: with 10 posts created and 2 errors, the 10 are committed with
  // their audit entry, and the 2 errors are shown beside the success message.
  if (!r.crees.empty()) {
    log_action(rq, "import_masse_postes_budget", "budget_salarial_version", std::to_string(v->id),
               std::to_string(r.crees.size()) + " poste(s)");
    s.commit();
    rq.flash("success", remplir(rq.t("{nb} poste(s) importé(s) avec succès."),
                                {{"nb", std::to_string(r.crees.size())}}));
  } else {
    s.rollback();
    rq.flash("warning", rq.t("Aucun poste importé - vérifiez le fichier."));
  }
  // Shown after both outcomes, so a file that created nothing still tells the user why.
  for (auto& a : r.avertissements) rq.flash("warning", a);
  for (auto& e : r.erreurs) rq.flash("danger", e);
  return redirect(retour);
}

Response budget_salarial_export_xlsx(Request& rq, std::int64_t version_id) {
  auto v = version_de(rq, version_id);
  if (!v) return not_found();
  // Same projection call as the screens, so the exported figures start from the same calculation
  // as the grid and the dashboard.
  const auto p = _projections_tous_postes(rq.db(), *v);
  auto octets = classeur_export_budget(rq.db(), *v, p);
  log_action(rq, "export_budget_salarial", "budget_salarial_version", std::to_string(v->id));
  rq.db().commit();
  return telechargement(std::move(octets), "Budget_salarial_" + nom_sur_budget(v->nom) + ".xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

}  // namespace

// The endpoint names are also written as strings where links are built, as in the synthesis page,
// so renaming a handler means changing those strings too.
void enregistrer_routes_budget_salarial_vues(Module& m) {
  // Returns a new guard list per route, with the login check placed ahead of the module level
  // check.
  auto niveau = [](const char* n) {
    return std::vector<Guard>{login_required(), module_required("budget_salarial", n)};
  };
  const std::string v = "/budget-salarial/<int:version_id>";
  m.get(v + "/vue-pluriannuelle", EP(budget_salarial_vue_pluriannuelle), niveau("lecture"));
  m.get(v + "/synthese", EP(budget_salarial_synthese), niveau("lecture"));
  m.get(v + "/dashboard", EP(budget_salarial_dashboard), niveau("lecture"));
  // The template asks for the same level as the import it feeds, whereas the export further down
  // needs only reading rights.
  m.get(v + "/postes/import/modele.xlsx", EP(budget_salarial_postes_import_modele), niveau("gestion"));
  m.post(v + "/postes/import", EP(budget_salarial_postes_import), niveau("gestion"));
  m.get(v + "/export.xlsx", EP(budget_salarial_export_xlsx), niveau("lecture"));
}

}  // namespace solvenar::budget_pages
