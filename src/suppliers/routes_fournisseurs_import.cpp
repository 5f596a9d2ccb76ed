// Leaving the preview is a conditional update of the batch that must touch one
// row, so of two confirmations (or a confirmation and a cancellation) at once
// only one writes.
#include "suppliers/routes_fournisseurs_import.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/fichiers_uploads.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/lots_import.h"
#include "core/valeurs_templates.h"
#include "core/xlsx.h"
#include "suppliers/fournisseurs_import.h"
#include "suppliers/pages_fournisseurs.h"

namespace solvenar {

namespace {
using json = nlohmann::json;

// Imports suppliers from a spreadsheet in two steps, so that nothing is written to the register
// before the user has seen the result. The upload is analysed and its lines are saved as JSON in a
// batch with status 'apercu'; the preview page reads them back from there. Confirming moves the
// batch to 'confirme' and writes the suppliers in the same transaction, while cancelling ends the
// batch without that write. The uploaded file is not needed again after the analysis, since later
// steps work from the batch.
const char* const MESSAGE_DEJA_TRAITE = MESSAGE_IMPORT_DEJA_TRAITE;

std::string url_import() {
  return url_for("fournisseurs_import_view");
}

// Shows the import page with the latest 20 batches, newest first; the id settles the order between
// batches created at the same moment.
Response fournisseurs_import_view(Request& rq) {
  db::Session& s = rq.db();
  json historique = json::array();
  for (auto& b : s.query<FournisseurImportBatch>().order_by("cree_le DESC, id DESC").limit(20).all()) {
    const std::string id = std::to_string(b.id);
    // These counts have no value until a confirmation fills them in, so an absent one is shown as
    // an empty text, while a real 0 stays 0.
    auto nombre = [](const std::optional<int>& n) { return n ? json(*n) : json(""); };
    // Links are built only where they lead somewhere: the preview for a batch still in 'apercu',
    // the error report when nb_erreurs is not 0. Otherwise the address is an empty string.
    historique.push_back(
        {{"id", b.id},
         {"nom_fichier", b.nom_fichier},
         {"cree_le", date_fr(b.cree_le)},
         {"statut", b.statut},
         {"nb_recues", b.nb_recues},
         {"nb_ok", b.nb_ok},
         {"nb_erreurs", b.nb_erreurs},
         {"nb_conflits", b.nb_conflits},
         {"nb_crees", nombre(b.nb_crees)},
         {"nb_mises_a_jour", nombre(b.nb_mises_a_jour)},
         {"nb_doublons", nombre(b.nb_doublons)},
         {"url_apercu",
          b.statut == "apercu" ? url_for("fournisseurs_import_apercu", {{"batch_id", id}}) : ""},
         {"url_erreurs",
          b.nb_erreurs ? url_for("fournisseurs_import_rapport_erreurs", {{"batch_id", id}}) : ""}});
  }
  return rq.render("suppliers/fournisseurs_import.html",
                   {{"titre", rq.t("Import des fournisseurs")},
                    {"historique", historique},
                    {"url_modele", url_for("fournisseurs_import_modele")},
                    {"url_analyser", url_for("fournisseurs_import_analyser")},
                    {"url_liste", url_for("fournisseurs_liste")}});
}

// Builds the template workbook on request from the database session. The audit entry is the one
// thing this handler writes itself, hence a commit on what looks like a plain download.
Response fournisseurs_import_modele(Request& rq) {
  db::Session& s = rq.db();
  std::string octets = _construire_modele_import_fournisseurs_xlsx(s);
  log_action(s, "export_modele_import_fournisseurs", "fournisseur_import_batch");
  s.commit();
  return telechargement(std::move(octets), "Modele_import_fournisseurs.xlsx", xlsx::TYPE_MIME_XLSX);
}

// Analyses an uploaded file and stores the outcome as a batch to preview. Refusals come before the
// insert, so a missing, unsupported, unreadable or empty file leaves no batch behind.
Response fournisseurs_import_analyser(Request& rq) {
  const UploadedFile* f = rq.file("fichier");
  if (!f || f->nom_fichier.empty())
    return rq.refuse("danger", rq.t("Sélectionnez un fichier Excel ou CSV à importer."), url_import());
  const std::string extension = extension_minuscule(f->nom_fichier);
  if (extension != ".xlsx" && extension != ".csv")
    return rq.refuse("danger", rq.t("Format non supporté : utilisez un fichier .xlsx ou .csv."),
                     url_import());
  db::Session& s = rq.db();
  AnalyseImportFournisseurs a;
  // Reading and analysis share one handler: whatever standard exception either raises, the detail
  // goes to the application log and the user sees one general message.
  try {
    a = _analyser_import_fournisseurs(s, xlsx::lire_lignes_import(f->nom_fichier, f->contenu),
                                      [&](std::string_view t) { return rq.t(t); });
  } catch (const std::exception& e) {
    journal::app().error("Echec de l'analyse d'import fournisseurs (fichier={}) : {}",
                         nom_de_fichier_sans_reserves(f->nom_fichier), e.what());
    // The analysis works on the session, so the session is reset before the refusal is returned.
    s.rollback();
    return rq.refuse(
        "danger", rq.t("Fichier illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."),
        url_import());
  }
  if (a.lignes.empty())
    return rq.refuse("warning", rq.t("Aucune ligne exploitable dans le fichier importé."), url_import());
  FournisseurImportBatch b;
  // The stored name is cut to 255 characters, counted as characters and not bytes so that an
  // accented letter is not split.
  b.nom_fichier = tronquer_caracteres(f->nom_fichier, 255);
  if (auto* c = compte_connecte(rq)) b.importe_par_id = c->id;
  b.cree_le = maintenant_utc();
  // This status is what the confirmation's UPDATE looks for; a batch saved with another one could
  // not be confirmed.
  b.statut = "apercu";
  // With the replace handler, invalid UTF-8 coming from the file becomes a replacement character.
  // The default handler would throw here, outside the try block above.
  b.donnees_json = a.lignes.dump(-1, ' ', false, json::error_handler_t::replace);
  b.nb_recues = static_cast<int>(a.lignes.size());
  b.nb_ok = a.nb_ok;
  b.nb_erreurs = a.nb_erreurs;
  b.nb_conflits = a.nb_conflits;
  // The insert gives b its id, which the redirect to the preview needs.
  s.insert(b);
  log_action(s, "analyse_import_fournisseurs", "fournisseur_import_batch", "", b.nom_fichier);
  s.commit();
  return redirect(url_for("fournisseurs_import_apercu", {{"batch_id", std::to_string(b.id)}}));
}

// Yields either the batch, still open to preview, or the response to send back instead. The
// solvenar:: prefix is needed: without it, the name would mean this wrapper, which hides the
// shared template.
std::variant<Response, FournisseurImportBatch> lot_en_apercu(Request& rq, std::int64_t batch_id) {
  return solvenar::lot_en_apercu<FournisseurImportBatch>(rq, batch_id, url_import());
}

// Displays the lines saved by the analysis without analysing anything again, so the user sees what
// was stored in the batch.
Response fournisseurs_import_apercu(Request& rq, std::int64_t batch_id) {
  auto t = lot_en_apercu(rq, batch_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& b = std::get<FournisseurImportBatch>(t);
  json lignes = json::parse(b.donnees_json);
  for (auto& l : lignes) {
    // Two flags are derived from the line's status for the template and are not saved: "conflit"
    // gives est_conflit = true and est_erreur = false. A line without a status gets false for
    // both.
    const std::string st = l.value("statut_ligne", "");
    l["est_conflit"] = st == "conflit";
    l["est_erreur"] = st == "erreur";
  }
  const std::string id = std::to_string(b.id);
  return rq.render("suppliers/fournisseurs_import_apercu.html",
                   {{"titre", rq.t("Aperçu de l'import des fournisseurs")},
                    {"batch",
                     {{"id", b.id},
                      {"nom_fichier", b.nom_fichier},
                      {"nb_recues", b.nb_recues},
                      {"nb_ok", b.nb_ok},
                      {"nb_erreurs", b.nb_erreurs},
                      {"nb_conflits", b.nb_conflits}}},
                    {"lignes", lignes},
                    {"url_confirmer", url_for("fournisseurs_import_confirmer", {{"batch_id", id}})},
                    {"url_annuler", url_for("fournisseurs_import_annuler", {{"batch_id", id}})},
                    {"url_erreurs", url_for("fournisseurs_import_rapport_erreurs", {{"batch_id", id}})},
                    {"url_import", url_import()}});
}

Response fournisseurs_import_rapport_erreurs(Request& rq, std::int64_t batch_id) {
  db::Session& s = rq.db();
  // Looks the batch up directly instead of through lot_en_apercu, so the report can still be
  // downloaded once the batch has left the preview.
  auto b = s.find<FournisseurImportBatch>(batch_id);
  if (!b) return not_found();
  std::string csv = rapport_erreurs_import_fournisseurs(*b, [&](std::string_view t) { return rq.t(t); });
  log_action(s, "export_rapport_erreurs_import_fournisseurs", "fournisseur_import_batch",
             std::to_string(b->id));
  s.commit();
  return telechargement(std::move(csv), "Erreurs_import_fournisseurs_" + std::to_string(b->id) + ".csv",
                        "text/csv");
}

// Writes the batch to the register. The status change, the suppliers, the counters and the audit
// entry share one transaction, so a failure in any of them leaves the batch in preview.
Response fournisseurs_import_confirmer(Request& rq, std::int64_t batch_id) {
  auto t = lot_en_apercu(rq, batch_id);
  if (auto* refus = std::get_if<Response>(&t)) return std::move(*refus);
  auto& b = std::get<FournisseurImportBatch>(t);
  db::Session& s = rq.db();
  // The values of the ticked "remplacer" boxes become a set, so a repeated value counts once; the
  // writing function receives it as the user's choice of replacements.
  auto cochees = rq.form.get_all("remplacer");
  const std::set<std::string> remplacer(cochees.begin(), cochees.end());
  ResultatImportFournisseurs r;
  // Has no end condition: the loop is left by the break after a commit, by the return when the
  // batch has already moved, or by an exception. With essai running from 0 to 4, there are at most
  // five attempts.
  for (int essai = 0;; ++essai) {
    // Leaves the preview first: a second confirmation at the same time finds nothing to move.
    if (s.execute(
            "UPDATE fournisseur_import_batches SET statut = 'confirme', confirme_le = ? WHERE id = ? AND "
            "statut = 'apercu'",
            {maintenant_utc(), b.id}) != 1) {
      s.rollback();
      return rq.refuse("warning", rq.t(MESSAGE_DEJA_TRAITE), url_import());
    }
    try {
      // Assigned afresh on each attempt, so the counters and the final message describe the
      // attempt that was committed.
      r = _ecrire_import_fournisseurs(s, b, remplacer);
      s.execute(
          "UPDATE fournisseur_import_batches SET nb_crees = ?, nb_mises_a_jour = ?, nb_doublons = ? WHERE id "
          "= ?",
          {r.crees, r.mis_a_jour, r.doublons, b.id});
      log_action(s, "confirmation_import_fournisseurs", "fournisseur_import_batch", std::to_string(b.id),
                 "créés=" + std::to_string(r.crees) + " ; mis à jour=" + std::to_string(r.mis_a_jour) +
                     " ; doublons=" + std::to_string(r.doublons));
      s.commit();
      break;
    } catch (const db::ErreurBase& e) {
      // A supplier created meanwhile took one of the codes: the whole batch draws again.
      if (e.genre != db::ErreurBase::unicite || essai >= 4) throw;
      // Also undoes the move to 'confirme', which lets the next pass find the batch in 'apercu'
      // again. If another request has taken it in between, that pass ends with the
      // already-processed warning.
      s.rollback();
    }
  }
  rq.flash("success", remplir(rq.t("{c} créé(s), {m} mis à jour, {d} doublon(s) ignoré(s)."),
                              {{"c", std::to_string(r.crees)},
                               {"m", std::to_string(r.mis_a_jour)},
                               {"d", std::to_string(r.doublons)}}));
  return redirect(url_import());
}

// Leaves the work to the shared template, giving it the table, the audit entity and action names,
// and the page to return to.
Response fournisseurs_import_annuler(Request& rq, std::int64_t batch_id) {
  return annuler_lot_en_apercu<FournisseurImportBatch>(rq, batch_id, "fournisseur_import_batches",
                                                       "fournisseur_import_batch",
                                                       "annulation_import_fournisseurs", url_import());
}

}  // namespace

// Every route here, downloads included, asks for the management level, and the menu entry names
// the same level.
void enregistrer_routes_fournisseurs_import(App& app) {
  auto m = app.module("routes_fournisseurs_import");
  const std::vector<Guard> gestion = {login_required(), fournisseurs_gestion()};
  m.get("/fournisseurs/import", EP(fournisseurs_import_view), gestion);
  m.get("/fournisseurs/import/modele.xlsx", EP(fournisseurs_import_modele), gestion);
  m.post("/fournisseurs/import/analyser", EP(fournisseurs_import_analyser), gestion);
  m.get("/fournisseurs/import/<int:batch_id>/apercu", EP(fournisseurs_import_apercu), gestion);
  m.get("/fournisseurs/import/<int:batch_id>/erreurs.csv", EP(fournisseurs_import_rapport_erreurs), gestion);
  m.post("/fournisseurs/import/<int:batch_id>/confirmer", EP(fournisseurs_import_confirmer), gestion);
  m.post("/fournisseurs/import/<int:batch_id>/annuler", EP(fournisseurs_import_annuler), gestion);
  ajouter_entree_menu({"fournisseurs",
                       "Import des fournisseurs",
                       "fournisseurs_import_view",
                       "upload",
                       "fournisseurs",
                       "gestion",
                       {},
                       20});
}

}  // namespace solvenar
