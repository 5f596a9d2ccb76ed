/*
 * Serves one administration page: GET shows the dated backups and the registered organisations,
 * POST runs the action named by the form's kind field. Actions report through flash messages and
 * redirect back to the page, so reloading it does not send the form again. Backups and restores
 * work on the SQLite file under the configured data directory, and are refused when a database URL
 * is configured. A restore swaps the database under the running program, so it holds exclusive
 * access, closes the pool, and writes its audit entry only after the pool is open again.
 */
#include "settings/routes_sauvegardes.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "accounts/auth.h"
#include "core/acces_exclusif.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/config.h"
#include "core/dates.h"
#include "core/db.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/noyau_records.h"
#include "core/registre_organisations.h"
#include "core/sauvegardes.h"

namespace solvenar {
namespace fs = std::filesystem;

namespace {

// A field left blank is stored as absent rather than as an empty string.
std::optional<std::string> ou_aucun(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Gives two spellings of a directory one form, so that they can be compared with ==. For example
// "/srv/a/../data/" becomes "/srv/data/" and then, once the empty last component is dropped,
// "/srv/data". The has_relative_path test ends the loop at "/", whose parent is itself. Symbolic
// links are not followed.
fs::path absolu(const fs::path& p) {
  fs::path r = fs::absolute(p).lexically_normal();
  while (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
  return r;
}

// This installation's database is not a SQLite file that can be copied here.
bool base_postgresql() {
  return !config().database_url.empty();
}

// Kept in French because it is the key given to rq.t, which needs the request and so translates it
// at each use.
const char* MESSAGE_POSTGRESQL =
    "La base de données de cette installation est PostgreSQL, pas un fichier SQLite : sauvegardez-la et "
    "restaurez-la avec les outils de PostgreSQL (pg_dump, pg_restore).";

Response vers_la_page() {
  return redirect(url_for("sauvegardes_view"));
}

Response afficher(Request& rq) {
  Organisation org = Organisation::get(rq.db());
  json dates = json::array();
  for (auto& nom : sauvegardes::lister_sauvegardes(config().data_dir))
    dates.push_back(
        {{"nom", nom},
         {"confirmation", remplir(rq.t("Restaurer la sauvegarde du {date} ? L’état actuel sera lui-même "
                                       "conservé par sécurité, mais toute donnée saisie depuis cette "
                                       "date sera écrasée."),
                                  {{"date", nom}})}});
  // Normalised once, then compared with the directory of each registered organisation.
  fs::path ici = absolu(config().data_dir);
  json organisations = json::array();
  json slug_en_cours = nullptr;
  for (auto& o : registre::lister_organisations(false)) {
    // The first entry whose directory matches is the current one. Once the slug is set the test
    // stops matching, so two entries sharing a directory never both show as current. With no match
    // the slug stays null.
    bool en_cours = slug_en_cours.is_null() && absolu(o.data_dir) == ici;
    if (en_cours) slug_en_cours = o.slug;
    organisations.push_back(
        {{"slug", o.slug},
         {"nom_affiche", o.nom_affiche},
         {"data_dir", o.data_dir},
         {"port", o.port},
         {"actif", o.actif == 1},
         {"cree_le", o.cree_le},
         {"en_cours", en_cours},
         {"confirmation_archiver",
          remplir(
              rq.t("Archiver « {nom} » ? Les données sont conservées, mais cette organisation ne sera plus "
                   "accessible tant qu’elle ne sera pas réactivée."),
              {{"nom", o.nom_affiche}})}});
  }
  return rq.render("settings/sauvegardes.html",
                   {{"titre", rq.t("Sauvegardes")},
                    {"organisation",
                     {{"sauvegarde_destination_dossier", org.sauvegarde_destination_dossier.value_or("")},
                      {"sauvegarde_s3_bucket", org.sauvegarde_s3_bucket.value_or("")}}},
                    {"dates_sauvegardes", dates},
                    {"a_des_sauvegardes", !dates.empty()},
                    {"organisations", organisations},
                    {"slug_en_cours", slug_en_cours},
                    {"aujourdhui", date_iso(aujourdhui())},
                    {"base_postgresql", base_postgresql()},
                    {"message_postgresql", rq.t(MESSAGE_POSTGRESQL)},
                    {"url_action", url_for("sauvegardes_view")}});
}

Response config_sauvegarde(Request& rq) {
  db::Session& s = rq.db();
  Organisation org = Organisation::get(s);
  std::string dossier = rogner(rq.form.get("destination_dossier"));
  // Tested before the record is touched: a refused folder leaves the bucket setting unchanged too.
  if (!sauvegardes::destination_recevable(dossier)) {
    rq.flash("danger",
             rq.t("Dossier de destination refusé : indiquez le chemin complet d'un dossier (par exemple "
                  "/media/cle-usb/sauvegardes), pas un fichier ni un chemin relatif."));
    return vers_la_page();
  }
  org.sauvegarde_destination_dossier = ou_aucun(dossier);
  org.sauvegarde_s3_bucket = ou_aucun(rogner(rq.form.get("s3_bucket")));
  s.update(org);
  // Logged before the commit, so that the setting and its audit entry are saved together.
  log_action(rq, "maj_config_sauvegarde", "organisation", "");
  s.commit();
  rq.flash("success", rq.t("Configuration de sauvegarde mise à jour."));
  return vers_la_page();
}

Response sauvegarde_maintenant(Request& rq) {
  if (base_postgresql()) {
    rq.flash("danger", rq.t(MESSAGE_POSTGRESQL));
    return vers_la_page();
  }
  Organisation org = Organisation::get(rq.db());
  sauvegardes::CopiesSecondaires copies;
  // An exception here means that no local backup can be reported. Failures of the secondary copies
  // do not come this way: they are returned in copies and reported further down.
  try {
    copies = sauvegardes::sauvegarder_maintenant(config().data_dir, org.sauvegarde_destination_dossier,
                                                 org.sauvegarde_s3_bucket);
  } catch (const std::exception& e) {
    rq.flash("danger", rq.t("Échec de la sauvegarde : ") + e.what());
    return vers_la_page();
  }
  // Logged even when a secondary copy failed, since the local backup exists by then.
  log_action(rq, "sauvegarde_manuelle", "sauvegarde", "");
  rq.db().commit();
  if (copies.reussies()) {
    rq.flash("success", rq.t("Sauvegarde effectuée avec succès."));
    return vers_la_page();
  }
  // The local backup is there; the copy meant to survive this machine is not.
  if (copies.echec_dossier)
    rq.flash("danger",
             remplir(rq.t("Sauvegarde locale effectuée, mais la copie vers le dossier de destination a "
                          "échoué : {erreur}"),
                     {{"erreur", *copies.echec_dossier}}));
  // Not an else: the folder and the bucket can both fail in one run, and each then gets its own
  // message.
  if (copies.echec_bucket)
    rq.flash("danger",
             remplir(rq.t("Sauvegarde locale effectuée, mais l'envoi vers le bucket S3 a échoué : {erreur}"),
                     {{"erreur", *copies.echec_bucket}}));
  return vers_la_page();
}

Response restauration(Request& rq) {
  std::string date = rogner(rq.form.get("date"));
  if (date.empty()) {
    rq.flash("danger", rq.t("Aucune date de sauvegarde sélectionnée."));
    return vers_la_page();
  }
  if (base_postgresql()) {
    rq.flash("danger", rq.t(MESSAGE_POSTGRESQL));
    return vers_la_page();
  }
  try {
    // No other request runs while the database file is replaced.
    avec_acces_exclusif([&] {
      // Read before the pool is swapped: once the in-memory database is opened, the main database
      // no longer carries the file's address.
      std::string adresse = db::principale().adresse();
      sauvegardes::restaurer(
          config().data_dir, date,
          [&] {
            // This request's connection goes back first, then the whole pool closes.
            rq.drop_ext<std::shared_ptr<db::Session>>();
            // Opening an in-memory database as the main one takes the pool off the file, which can
            // then be replaced. The second callback reopens the saved address.
            db::ouvrir_principale(":memory:");
          },
          [&] { db::ouvrir_principale(adresse); });
    });
  } catch (const sauvegardes::SauvegardeIntrouvable& e) {
    rq.flash("danger", e.what());
    return vers_la_page();
  }
  // The session was dropped during the restore, so rq.db() has to supply a new one. Logging at
  // this point puts the entry in the restored database; written earlier, it would have gone into
  // the file being replaced.
  log_action(rq, "restaurer_sauvegarde", "sauvegarde", date);
  rq.db().commit();
  rq.flash("warning", rq.t("Sauvegarde restaurée. Fermez puis rouvrez l'application maintenant pour que le "
                           "changement soit pleinement pris en compte."));
  return vers_la_page();
}

Response organisation_creer(Request& rq) {
  std::string nom = rogner(rq.form.get("nom"));
  if (nom.empty()) {
    rq.flash("danger", rq.t("Le nom de l'organisation est obligatoire."));
    return vers_la_page();
  }
  auto o = registre::creer_organisation(nom);
  // The slug comes from the registry and identifies the organisation in the audit log; the typed
  // name is used only in the message.
  log_action(rq, "creer_organisation", "organisation", o.slug);
  rq.db().commit();
  rq.flash(
      "success",
      remplir(rq.t("Organisation « {nom} » créée. Fermez puis rouvrez l'application pour la sélectionner."),
              {{"nom", nom}}));
  return vers_la_page();
}

// Serves both directions, with actif as the wanted state. The slug is looked up first, so a form
// naming an unknown organisation changes nothing and logs nothing.
Response organisation_actif(Request& rq, bool actif) {
  std::string slug = rogner(rq.form.get("slug"));
  if (!registre::obtenir_organisation(slug)) {
    rq.flash("danger", rq.t("Organisation introuvable."));
    return vers_la_page();
  }
  if (actif)
    registre::reactiver_organisation(slug);
  else
    registre::archiver_organisation(slug);
  log_action(rq, actif ? "reactiver_organisation" : "archiver_organisation", "organisation", slug);
  rq.db().commit();
  rq.flash("success",
           actif ? rq.t("Organisation réactivée.") : rq.t("Organisation archivée (données conservées)."));
  return vers_la_page();
}

// The kind values must match those sent by the page's forms. An unknown one changes nothing and is
// reported.
Response sauvegardes_view(Request& rq) {
  if (rq.method != "POST") return afficher(rq);
  std::string kind = rq.form.get("kind");
  if (kind == "backup_config") return config_sauvegarde(rq);
  if (kind == "backup_maintenant") return sauvegarde_maintenant(rq);
  if (kind == "restaurer") return restauration(rq);
  if (kind == "organisation_creer") return organisation_creer(rq);
  if (kind == "organisation_archiver") return organisation_actif(rq, false);
  if (kind == "organisation_reactiver") return organisation_actif(rq, true);
  rq.flash("danger", rq.t("Action inconnue."));
  return vers_la_page();
}

}  // namespace

void enregistrer_routes_sauvegardes(App& app) {
  auto m = app.module("routes_sauvegardes");
  // One path serves both the display and the forms, so the login and module conditions cover the
  // actions as well. The url_for calls above use the name sauvegardes_view: keep them in step with
  // the handler.
  m.get_post("/administration/sauvegardes", EP(sauvegardes_view),
             {login_required(), module_required("parametres", "administration")});
}

}  // namespace solvenar
