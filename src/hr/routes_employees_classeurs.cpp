// The personnel file as spreadsheets: template download, import, the one-time
// page of the credentials created, and the export.
#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/remise.h"
#include "core/travaux_lourds.h"
#include "core/xlsx.h"
#include "hr/employes_classeurs.h"
#include "hr/routes_employees_internes.h"

namespace solvenar {

namespace {

Response employees_import_modele(Request& rq) {
  db::Session& s = rq.db();
  std::string octets = _construire_modele_import_employes_xlsx(s);
  log_action(rq, "export_modele_import_employes", "employee", "");
  s.commit();
  return telechargement(std::move(octets), "Modele_import_employes.xlsx", xlsx::TYPE_MIME_XLSX);
}

// The import is one transaction: an exception undoes it whole, a normal return commits it.
// Problems listed in `erreurs` do not undo it; they are shown next to whatever was created.
Response employees_import(Request& rq) {
  const UploadedFile* f = rq.file("fichier");
  // A form sent with no file chosen can still carry the field, with neither name nor contents, so
  // the pointer alone is not enough. A named but empty file goes on to the import.
  if (!f || (f->nom_fichier.empty() && f->contenu.empty())) {
    rq.flash("danger", rq.t("Sélectionnez un fichier Excel à importer."));
    return redirect(url_for("employees_list"));
  }
  db::Session& s = rq.db();
  ResultatImportEmployes r;
  try {
    r = _importer_employes_depuis_excel(s, f->contenu);
  } catch (const ImportTropLong&) {
    // Drops what the import may already have written in this session. This case has its own
    // handler so that the user learns the limit instead of being told the file is unreadable.
    s.rollback();
    rq.flash("danger", remplir(rq.t("Fichier trop long : {n} lignes au plus par import."),
                               {{"n", std::to_string(LIGNES_MAX_IMPORT_EMPLOYES)}}));
    return redirect(url_for("employees_list"));
  } catch (const std::exception& e) {
    s.rollback();
    // The cause goes to the log with the file's name; the user gets only a general message.
    journal::app().error("Echec de l'import Excel des employes (fichier={}) : {}", f->nom_fichier, e.what());
    rq.flash(
        "danger",
        rq.t("Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."));
    return redirect(url_for("employees_list"));
  }
  // Committed before the credentials are handed over, so that the next page shows none for
  // employees who were not recorded.
  s.commit();
  const bool crees = !r.crees.empty();
  if (crees) {
    const std::string n = std::to_string(r.crees.size());
    // The list travels to employees_import_resultat under this name, which must stay the same on
    // both sides; the flash message carries only the count.
    deposer_remise(rq, "identifiants_generes_masse", {{"identifiants_generes_masse", r.crees}});
    rq.flash("success",
             remplir(rq.t("{n} employé(s) créé(s) — voir les identifiants Timesheet générés sur la page "
                          "suivante."),
                     {{"n", n}}));
  }
  if (!r.avertissements.empty()) rq.flash("warning", joindre(r.avertissements, " | "));
  if (!r.erreurs.empty()) rq.flash("danger", joindre(r.erreurs, " | "));
  // Without this, a file that produced nothing at all would send the user back with no message.
  if (!crees && r.avertissements.empty() && r.erreurs.empty())
    rq.flash("warning", rq.t("Aucune ligne exploitable dans le fichier importé."));
  // The result page is chosen only when something was deposited for it; otherwise it would answer
  // that there is nothing to show.
  return redirect(url_for(crees ? "employees_import_resultat" : "employees_list"));
}

// The credentials generated in bulk (this import, or the user administration), shown once.
Response employees_import_resultat(Request& rq) {
  // Takes the deposit away as it reads it, so reloading the page ends in the warning below.
  auto r = retirer_remise(rq, "identifiants_generes_masse");
  if (!r) {
    rq.flash("warning", rq.t("Aucun résultat à afficher (déjà consulté ou session expirée)."));
    return redirect(url_for("employees_list"));
  }
  // The import deposits only the list, so the title and the return page are optional: the title is
  // then null and the link leads to the employees. A depositor that sets the return page gives a
  // route name, since it is passed to url_for.
  std::string retour = r->value("identifiants_generes_masse_retour", std::string());
  json vue = {{"crees", r->value("identifiants_generes_masse", json::array())},
              {"titre", r->value("identifiants_generes_masse_titre", json(nullptr))},
              {"retour_url", url_for(retour.empty() ? "employees_list" : retour)},
              {"retour_label",
               retour == "users_list" ? "Retour aux utilisateurs" : "Retour à la liste des employés"}};
  return rq.render("hr/employees_import_resultat.html", vue);
}

Response employees_export_xlsx(Request& rq) {
  db::Session& s = rq.db();
  // Only the exact value "1" adds the employees who have left; a missing or different value
  // exports the active ones.
  const bool inclure_inactifs = rq.args.get("inclure_inactifs") == "1";
  // The values encrypted at rest leave the application only for those who may manage the file.
  const CompteConnecte* c = compte_connecte(rq);
  // Ranks are compared, not names, so a level above "gestion" qualifies too. Below it the export
  // is still produced, with the flag false.
  const bool protegees = c && rang_niveau(niveau_effectif(s, c->role, "employes")) >= rang_niveau("gestion");
  std::string octets = _construire_export_employes_xlsx(s, inclure_inactifs, protegees);
  // The log keeps which of the two exports was taken, as the file name does.
  log_action(rq, "export_fiche_employes", "employee", "",
             inclure_inactifs ? "inclure_inactifs=True" : "inclure_inactifs=False");
  s.commit();
  return telechargement(std::move(octets),
                        inclure_inactifs ? "Fiche_employes_avec_sortis.xlsx" : "Fiche_employes_actifs.xlsx",
                        xlsx::TYPE_MIME_XLSX);
}

}  // namespace

// The import pages require "gestion", the result page included, since it shows credentials.
void enregistrer_routes_employees_classeurs(Module& m) {
  m.get("/employes/import/modele.xlsx", EP(employees_import_modele),
        {login_required(), module_required("employes", "gestion")});
  m.post("/employes/import", EP(employees_import),
         {login_required(), module_required("employes", "gestion")});
  m.get("/employes/import/resultat", EP(employees_import_resultat),
        {login_required(), module_required("employes", "gestion")});
  // "lecture" is enough to reach this route because the handler settles the question of the
  // protected values itself. It is the only one of the four wrapped as heavy work.
  m.get("/employes/export.xlsx", travail_lourd(EP(employees_export_xlsx)),
        {login_required(), module_required("employes", "lecture")});
}

}  // namespace solvenar
