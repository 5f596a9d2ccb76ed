// Import of appraisal interviews: the template, the analysis of an uploaded file
// stored as a preview batch, then its confirmation or cancellation. Leaving the
// preview is a conditional update of the batch, so a double submit writes the
// reviews once.
#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/lots_import.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "hr/import_performance.h"
#include "hr/routes_performance.h"

namespace solvenar {

namespace {

const char* const MESSAGE_DEJA_TRAITE = MESSAGE_IMPORT_DEJA_TRAITE;

std::string url_import() {
  return url_for("performance_import_view");
}

Response performance_import_view(Request& rq) {
  db::Session& s = rq.db();
  json historique = json::array();
  // Only the 20 latest batches are listed. The preview link is filled in for those still in
  // "apercu", the only ones that can be confirmed or cancelled. nb_importes stays null until a
  // confirmation sets it, so "never confirmed" differs from "confirmed with 0 written".
  for (auto& b : s.query<PerformanceImportBatch>().order_by("cree_le DESC, id DESC").limit(20).all())
    historique.push_back({{"id", b.id},
                          {"nom_fichier", b.nom_fichier},
                          {"cree_le", date_fr(b.cree_le)},
                          {"statut", b.statut},
                          {"nb_ok", b.nb_ok},
                          {"nb_erreurs", b.nb_erreurs},
                          {"nb_conflits", b.nb_conflits},
                          {"nb_importes", b.nb_importes ? json(*b.nb_importes) : json(nullptr)},
                          {"url_apercu", b.statut == "apercu" ? url_for("performance_import_apercu",
                                                                        {{"batch_id", std::to_string(b.id)}})
                                                              : ""}});
  return rq.render("hr/performance_import.html", {{"titre", rq.t("Import des évaluations")},
                                                  {"historique", historique},
                                                  {"url_modele", url_for("performance_import_modele")},
                                                  {"url_analyser", url_for("performance_import_analyser")}});
}

Response performance_import_modele(Request& rq) {
  // Built before the log entry, so a failure here records no export. The commit below is for that
  // entry alone, as the download changes nothing else.
  std::string octets = _construire_modele_import_performance_xlsx();
  db::Session& s = rq.db();
  log_action(s, "export_modele_import_performance", "performance_import_batch");
  s.commit();
  return telechargement(std::move(octets), "Modele_import_evaluations.xlsx", xlsx::TYPE_MIME_XLSX);
}

Response performance_import_analyser(Request& rq) {
  const UploadedFile* f = rq.file("fichier");
  // A form sent with no file chosen can still contain the field with an empty name, hence the
  // second test.
  if (!f || f->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier Excel ou CSV à importer."), url_import());
  const std::string extension = extension_minuscule(f->nom_fichier);
  // Judged on the name alone; whether the content matches is found out by the reading below, whose
  // failures are caught.
  if (extension != ".xlsx" && extension != ".csv")
    return rq.refuse("danger", rq.t("Format non supporté : utilisez un fichier .xlsx ou .csv."),
                     url_import());
  db::Session& s = rq.db();
  AnalyseImport a;
  // Reading and analysis share one try block, so a failure in either becomes a message on the
  // import page. The catch for a file that is too long stands before the general one because
  // handlers are tried in order.
  try {
    a = _analyser_import_performance(s, _lire_lignes_fichier(f->nom_fichier, f->contenu),
                                     [&](std::string_view t) { return rq.t(t); });
  } catch (const ImportPerformanceTropLong&) {
    s.rollback();
    return rq.refuse("danger",
                     remplir(rq.t("Fichier trop long : {n} lignes au plus par import."),
                             {{"n", std::to_string(LIGNES_MAX_IMPORT_PERFORMANCE)}}),
                     url_import());
  } catch (const std::exception& e) {
    // The file name and the exact cause go to the application log, while the user gets a general
    // message.
    journal::app().warn("Import des évaluations : fichier illisible « {} » : {}", f->nom_fichier, e.what());
    s.rollback();
    return rq.refuse(
        "danger", rq.t("Fichier illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."),
        url_import());
  }
  // A file that is readable but has no usable line creates no batch, so it leaves no trace in the
  // history.
  if (a.lignes.empty())
    return rq.refuse("warning", rq.t("Aucune ligne exploitable dans le fichier importé."), url_import());
  PerformanceImportBatch b;
  b.nom_fichier = tronquer_caracteres(f->nom_fichier, 255);
  if (auto* c = compte_connecte(rq)) b.importe_par_id = c->id;
  b.cree_le = maintenant_utc();
  // Only the analysis is stored at this stage. No review is written until
  // performance_import_confirmer moves the batch out of this status.
  b.statut = "apercu";
  // Compact JSON with accented letters kept as they are. The `replace` handler matters for files
  // in another encoding: by default dump throws on invalid UTF-8, whereas here the bad bytes
  // become replacement characters and the preview can still be shown.
  b.donnees_json = a.lignes.dump(-1, ' ', false, json::error_handler_t::replace);
  b.nb_ok = a.nb_ok;
  b.nb_erreurs = a.nb_erreurs;
  b.nb_conflits = a.nb_conflits;
  s.insert(b);
  log_action(s, "analyse_import_performance", "performance_import_batch", "", b.nom_fichier);
  s.commit();
  return redirect(url_for("performance_import_apercu", {{"batch_id", std::to_string(b.id)}}));
}

std::variant<Response, PerformanceImportBatch> lot_en_apercu(Request& rq, std::int64_t batch_id) {
  // The qualification is required: this function has the same name as the shared template and
  // hides it from an unqualified call. The wrapper fixes the batch type and the return page for
  // the preview and the confirmation.
  return solvenar::lot_en_apercu<PerformanceImportBatch>(rq, batch_id, url_import());
}

Response performance_import_apercu(Request& rq, std::int64_t batch_id) {
  auto t = lot_en_apercu(rq, batch_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& b = std::get<PerformanceImportBatch>(t);
  json lignes = json::parse(b.donnees_json);
  const std::string id = std::to_string(b.id);
  // The flags are added to the parsed copy for the page and are not saved. A "conflit" line with
  // review_id_existant 42 gets est_conflit; with null it gets none of the three flags, like a line
  // whose status is absent.
  for (auto& l : lignes) {
    const std::string st = l.value("statut_ligne", "");
    l["est_ok"] = st == "ok";
    l["est_erreur"] = st == "erreur";
    // A second line of one file has no stored review to replace: nothing to tick.
    l["est_conflit"] = st == "conflit" && l.value("review_id_existant", json()).is_number();
  }
  return rq.render("hr/performance_import_apercu.html",
                   {{"titre", rq.t("Aperçu de l'import des évaluations")},
                    {"batch",
                     {{"id", b.id},
                      {"nom_fichier", b.nom_fichier},
                      {"nb_ok", b.nb_ok},
                      {"nb_erreurs", b.nb_erreurs},
                      {"nb_conflits", b.nb_conflits}}},
                    {"lignes", lignes},
                    {"url_confirmer", url_for("performance_import_confirmer", {{"batch_id", id}})},
                    {"url_annuler", url_for("performance_import_annuler", {{"batch_id", id}})},
                    {"url_import", url_import()}});
}

Response performance_import_confirmer(Request& rq, std::int64_t batch_id) {
  auto t = lot_en_apercu(rq, batch_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& b = std::get<PerformanceImportBatch>(t);
  db::Session& s = rq.db();
  // Leaves the preview first: a second confirmation at the same time finds nothing to move.
  if (s.execute("UPDATE performance_import_batches SET statut = 'confirme', confirme_le = ? WHERE id = ? AND "
                "statut = 'apercu'",
                {maintenant_utc(), b.id}) != 1) {
    s.rollback();
    return rq.refuse("warning", rq.t(MESSAGE_DEJA_TRAITE), url_import());
  }
  // One value for each ticked box, so the conflicts the user agreed to replace; with nothing
  // ticked the set passed below is empty.
  auto cochees = rq.form.get_all("remplacer");
  const CompteConnecte* c = compte_connecte(rq);
  int n = _ecrire_reviews_import(s, b, {cochees.begin(), cochees.end()},
                                 c ? std::optional<std::int64_t>(c->id) : std::nullopt);
  // Written in a second update because the count is known only after the reviews are written. It
  // needs no status condition, as the update above has already taken the batch for this request.
  s.execute("UPDATE performance_import_batches SET nb_importes = ? WHERE id = ?", {n, b.id});
  log_action(s, "confirmation_import_performance", "performance_import_batch", std::to_string(b.id),
             std::to_string(n) + " ligne(s)");
  s.commit();
  rq.flash("success", remplir(rq.t("{n} évaluation(s) importée(s)."), {{"n", std::to_string(n)}}));
  return redirect(url_import());
}

Response performance_import_annuler(Request& rq, std::int64_t batch_id) {
  // The shared function receives the plural name for the table and the singular one for the log,
  // the same two used by the confirmation above.
  return annuler_lot_en_apercu<PerformanceImportBatch>(rq, batch_id, "performance_import_batches",
                                                       "performance_import_batch",
                                                       "annulation_import_performance", url_import());
}

}  // namespace

void enregistrer_routes_performance_import(App& app) {
  auto m = app.module("routes_performance_import");
  // All the import routes carry this guard, and the handlers check no rights of their own: a route
  // added here without it would be open.
  const std::vector<Guard> gestion = {login_required(), module_required("performance", "gestion")};
  m.get("/performance/import", EP(performance_import_view), gestion);
  m.get("/performance/import/modele.xlsx", EP(performance_import_modele), gestion);
  m.post("/performance/import/analyser", EP(performance_import_analyser), gestion);
  m.get("/performance/import/<int:batch_id>/apercu", EP(performance_import_apercu), gestion);
  // Confirmation and cancellation are POST only, while the preview is a GET that writes nothing,
  // so reloading it is harmless.
  m.post("/performance/import/<int:batch_id>/confirmer", EP(performance_import_confirmer), gestion);
  m.post("/performance/import/<int:batch_id>/annuler", EP(performance_import_annuler), gestion);
  // Repeats the module and level of the guard above, so that the entry and its page stay in step.
  ajouter_entree_menu({"evaluations",
                       "Import des évaluations",
                       "performance_import_view",
                       "folder",
                       "performance",
                       "gestion",
                       {},
                       30});
}

}  // namespace solvenar
