// The backups and organisations page end to end, the start-up backup, a restore
// read back (encrypted columns included) before and after a restart, the
// PostgreSQL answers, and the session cookie kept per organisation.
#include "core/sauvegardes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/config.h"
#include "core/crypto.h"
#include "core/noyau_records.h"
#include "serveur.h"

using namespace solvenar;
using namespace solvenar::test;
namespace fs = std::filesystem;

namespace {

// Shared by the account rows and the sign-in form, so both sides of a test agree on it.
const std::string MDP = "motdepasse-sur-10";

bool contient(const Reponse& r, const std::string& texte) {
  return r.body.find(texte) != std::string::npos;
}

// Turns a message into the form it takes in the page's HTML: "l'organisation" becomes
// "l&apos;organisation". Only the apostrophe is replaced, so an expected message holding & or <
// would need more than this.
std::string echappe(std::string s) {
  std::string r;
  for (char c : s) r += c == '\'' ? std::string("&apos;") : std::string(1, c);
  return r;
}

// The redirect to "/" is what proves the sign-in. The returned client keeps the session cookie, so
// the test goes on with it as this administrator.
Client administrateur(Serveur& s, const std::string& nom = "admin-sauvegardes") {
  s.creer_compte(nom, "admin_validateur", MDP);
  Client c(s);
  EXPECT_EQ(c.connecter(nom, MDP).location(), "/");
  return c;
}

// Posts one form of the page and returns the page it leads to.
Reponse action(Client& c, std::vector<std::pair<std::string, std::string>> champs) {
  // This first visit puts the page's current form token in the client, which post then adds to the
  // fields.
  c.get("/administration/sauvegardes");
  auto r = c.post("/administration/sauvegardes", std::move(champs));
  // Accepted or refused, an action must lead back to the page. Its message appears on the visit
  // that follows, which is why that page is returned and not the answer to the form.
  EXPECT_EQ(r.location(), "/administration/sauvegardes");
  return c.get("/administration/sauvegardes");
}

// Reads the table directly, with a new session at each call. An empty entite_id counts the rows
// that store an empty string; a NULL would not match the = of the query.
long long audits(Serveur& s, const std::string& action, const std::string& entite_id) {
  db::Session ses(s.base());
  return ses
      .scalaire("SELECT COUNT(*) FROM audit_log WHERE action = ? AND entite_id = ?", {action, entite_id})
      ->en_entier();
}

std::string jour_sauvegarde() {
  return sauvegardes::date_du_jour();
}

}  // namespace

TEST(PageSauvegardes, FormulairesEtRegistre) {
  Serveur s;
  // The constructor returns once /healthz answers 200, so this also checks that the start-up
  // backup is finished by then.
  EXPECT_TRUE(fs::exists(s.data_dir() / "backups" / jour_sauvegarde() / "payroll.db"))
      << "the first start backs up";
  Client anonyme(s);
  // rfind with position 0 is a "starts with" test: /login followed by a query string passes too.
  EXPECT_EQ(anonyme.get("/administration/sauvegardes").location().rfind("/login", 0), 0u);
  s.creer_compte("prep-sauv", "preparateur", MDP);
  Client preparateur(s);
  preparateur.connecter("prep-sauv", MDP);
  // Signed in but without the right: sent to the home page, where the anonymous visitor above is
  // sent to /login.
  EXPECT_EQ(preparateur.get("/administration/sauvegardes").location(), "/")
      << "needs parametres/administration";

  Client c = administrateur(s);
  auto page = c.get("/administration/sauvegardes");
  ASSERT_EQ(page.status, 200);
  for (const char* t :
       {"Sauvegarde automatique", "Réplication hors de ce poste (optionnelle)", "Sauvegardes disponibles",
        "Créer une organisation", "Organisation par défaut", "en cours", "secrets/master.key",
        "la base de données, la clé de chiffrement et le dossier uploads/ seulement. Les documents des "
        "employés, "
        "leurs photos et les autres dossiers de pièces jointes"})
    EXPECT_TRUE(contient(page, t)) << t;
  EXPECT_TRUE(contient(page, "data-sauvegarde=\"" + jour_sauvegarde() + "\""));

  struct Cas {
    std::vector<std::pair<std::string, std::string>> champs;
    std::string message;
  };
  // The order matters. "ACME Mali" must be created before the cases that archive and reactivate
  // its slug acme-mali, and the two refused folders come after the accepted one, so the check
  // below shows that a refusal leaves the stored value alone. The padded values check that spaces
  // around a folder, a name or a slug are dropped. The refused date is quoted with its path as
  // joined, the ".." left in.
  const std::vector<Cas> cas = {
      {{{"kind", "backup_config"}, {"destination_dossier", "  /srv/copie  "}, {"s3_bucket", " "}},
       "Configuration de sauvegarde mise à jour."},
      {{{"kind", "backup_config"}, {"destination_dossier", "copie/relative"}, {"s3_bucket", ""}},
       "Dossier de destination refusé : indiquez le chemin complet d'un dossier"},
      {{{"kind", "backup_config"},
        {"destination_dossier", (s.data_dir() / "instance" / "payroll.db").string()},
        {"s3_bucket", ""}},
       "Dossier de destination refusé : indiquez le chemin complet d'un dossier"},
      {{{"kind", "restaurer"}, {"date", "  "}}, "Aucune date de sauvegarde sélectionnée."},
      {{{"kind", "restaurer"}, {"date", "../../instance"}},
       "Aucune sauvegarde pour la date « ../../instance » dans " +
           (s.data_dir() / "backups" / "../../instance").string()},
      {{{"kind", "organisation_creer"}, {"nom", "   "}}, "Le nom de l'organisation est obligatoire."},
      {{{"kind", "organisation_creer"}, {"nom", "  ACME Mali  "}},
       "Organisation « ACME Mali » créée. Fermez puis rouvrez l'application pour la sélectionner."},
      {{{"kind", "organisation_archiver"}, {"slug", "inconnue"}}, "Organisation introuvable."},
      {{{"kind", "organisation_archiver"}, {"slug", " acme-mali "}},
       "Organisation archivée (données conservées)."},
      {{{"kind", "organisation_reactiver"}, {"slug", "acme-mali"}}, "Organisation réactivée."},
      {{{"kind", "organisation_reactiver"}, {"slug", "nulle-part"}}, "Organisation introuvable."},
      {{{"kind", "autre"}}, "Action inconnue."},
  };
  for (auto& k : cas) {
    auto r = action(c, k.champs);
    EXPECT_TRUE(contient(r, echappe(k.message))) << k.message;
  }
  {
    // Read from the database and not from the page: the stored folder is the trimmed "/srv/copie"
    // of the first case, not one of the two refused after it.
    db::Session ses(s.base());
    auto org = ses.find<Organisation>(1LL);
    ASSERT_TRUE(org);
    EXPECT_EQ(org->sauvegarde_destination_dossier, "/srv/copie");
    EXPECT_FALSE(org->sauvegarde_s3_bucket) << "empty stores none";
  }
  // Three backup_config forms were posted and one accepted, so one row: a refusal leaves no trace
  // here. This count has to come before the further backup_config posts below, which would change
  // it.
  EXPECT_EQ(audits(s, "maj_config_sauvegarde", ""), 1);
  EXPECT_EQ(audits(s, "creer_organisation", "acme-mali"), 1);
  EXPECT_EQ(audits(s, "archiver_organisation", "acme-mali"), 1);
  EXPECT_EQ(audits(s, "reactiver_organisation", "acme-mali"), 1);
  // The last action on acme-mali was its reactivation, so its folder has also outlived the
  // archiving.
  EXPECT_TRUE(fs::is_directory(s.data_dir() / "organisations" / "acme-mali"));
  page = c.get("/administration/sauvegardes");
  EXPECT_TRUE(contient(page, "data-organisation=\"acme-mali\""));

  // A forced backup, its second copy without the key, the message and its audit row.
  auto copie = dossier_temporaire("solvenar-copie");
  // The folder was just created and its path is absolute, which the settings form requires.
  action(c, {{"kind", "backup_config"}, {"destination_dossier", copie.string()}, {"s3_bucket", ""}});
  auto r = action(c, {{"kind", "backup_maintenant"}});
  EXPECT_TRUE(contient(r, "Sauvegarde effectuée avec succès."));
  EXPECT_EQ(audits(s, "sauvegarde_manuelle", ""), 1);
  EXPECT_TRUE(fs::exists(copie / jour_sauvegarde() / "payroll.db"));
  // The local backup and its second copy differ on purpose here: the key must not leave with the
  // data it decrypts.
  EXPECT_FALSE(fs::exists(copie / jour_sauvegarde() / "secrets"));
  // A second copy that fails is told, not hidden behind a success.
  fs::remove_all(copie);
  // A plain file now stands where the folder was, so nothing can be created at copie/dessous. The
  // temporary stream closes at the end of the statement, which puts the file in place before the
  // settings are posted.
  std::ofstream(copie.string()) << "un fichier";
  action(
      c,
      {{"kind", "backup_config"}, {"destination_dossier", (copie / "dessous").string()}, {"s3_bucket", ""}});
  r = action(c, {{"kind", "backup_maintenant"}});
  // The local part did succeed, yet the plain success message must be absent: the answer has to
  // name the failed half.
  EXPECT_FALSE(contient(r, "Sauvegarde effectuée avec succès."));
  EXPECT_TRUE(contient(
      r, echappe("Sauvegarde locale effectuée, mais la copie vers le dossier de destination a échoué")));
  fs::remove(copie);

  // In English, the page and its messages follow.
  c.get("/langue/en");
  // The language chosen just before holds for the later requests of the same client, the message
  // after a redirect included.
  page = action(c, {{"kind", "organisation_archiver"}, {"slug", "inconnue"}});
  EXPECT_TRUE(contient(page, "Organisation not found."));
  EXPECT_TRUE(contient(page, "Available backups"));
}

// The folder is made here and handed to both servers, so neither deletes it. The inner block ends
// the first server before the second starts on the same files.
TEST(PageSauvegardes, RestaurationRelueAvantEtApresRedemarrage) {
  auto dossier = dossier_temporaire();
  std::string jour = jour_sauvegarde();
  {
    Serveur s({.data_dir = dossier});
    // Needed before ecrire_secret and lire_secret, which encrypt and decrypt smtp_password in the
    // test's own process.
    s.charger_cle();
    // Writes the same mark in an encrypted column and in a plain one. After the restart, smtp_user
    // tells whether the right database came back and smtp_password whether the key still fits it.
    auto ecrire_secret = [&](const char* valeur) {
      db::Session ses(s.base());
      Organisation o = Organisation::get(ses);
      o.smtp_password = valeur;
      o.smtp_user = std::string("compte-") + valeur;
      ses.update(o);
      ses.commit();
    };
    auto lire_secret = [&] {
      db::Session ses(s.base());
      auto o = ses.find<Organisation>(1LL);
      return o ? o->smtp_password.texte() : "(aucune)";
    };
    Client c = administrateur(s);
    ecrire_secret("secret-avant");
    fs::create_directories(s.data_dir() / "uploads");
    std::ofstream(s.data_dir() / "uploads" / "logo_organisation.png") << "ancien logo";
    // The start-up already made a backup under today's date, before this secret existed. Restoring
    // that date gives "secret-avant" only if the forced backup replaced the earlier one.
    EXPECT_TRUE(contient(action(c, {{"kind", "backup_maintenant"}}), "Sauvegarde effectuée avec succès."));
    // From here on, everything written is what the restore must undo: the new secret and the extra
    // upload.
    ecrire_secret("secret-apres");
    std::ofstream(s.data_dir() / "uploads" / "apres.png") << "ajouté après";

    // Other requests during the restore wait for it; none fails.
    std::atomic<int> echecs{0};
    // Atomic because the main thread sets it while four others read it; echecs is shared the other
    // way round.
    std::atomic<bool> fin{false};
    std::vector<std::thread> autres;
    for (int i = 0; i < 4; ++i)
      autres.emplace_back([&] {
        // One client per thread, as a Client changes its cookies and token at each answer without
        // any lock.
        Client a(s);
        while (!fin) {
          auto r = a.get("/login");
          if (r.status != 200) ++echecs;
        }
      });
    // Done just before the restore, after the last direct write. The next lire_secret or audits
    // call opens the database again, on the restored file.
    s.fermer_base();
    auto r = action(c, {{"kind", "restaurer"}, {"date", jour}});
    // Set only once the restore has answered and the page has been read again, so the other
    // requests cover its whole length.
    fin = true;
    // The threads use s, fin and echecs by reference: they must end before the count is read and
    // before the block destroys them.
    for (auto& t : autres) t.join();
    EXPECT_EQ(echecs, 0);
    EXPECT_TRUE(
        contient(r, echappe("Sauvegarde restaurée. Fermez puis rouvrez l'application maintenant pour que le "
                            "changement soit pleinement pris en compte.")))
        << r.body.substr(0, 3000);
    EXPECT_EQ(lire_secret(), "secret-avant") << "the encrypted column, read back";
    EXPECT_FALSE(fs::exists(s.data_dir() / "uploads" / "apres.png"));
    // A row written before the file was replaced would have vanished with the old database, so
    // finding it shows that it was added afterwards.
    EXPECT_EQ(audits(s, "restaurer_sauvegarde", jour), 1) << "written in the restored database";
    auto liste = sauvegardes::lister_sauvegardes(s.data_dir());
    ASSERT_FALSE(liste.empty());
    // The restore leaves an entry of its own at the head of the list, ahead of the dated one.
    EXPECT_EQ(liste[0].rfind("avant-restauration-", 0), 0u);
    EXPECT_EQ(c.get("/administration/sauvegardes").status, 200)
        << "the application goes on, on the restored file";
  }
  // Restarted on the same folder: the key and the database agree.
  Serveur s({.data_dir = dossier});
  // Reads the key file again after the restart. Had the second start written another key, the
  // password below could not be decrypted.
  s.charger_cle();
  db::Session ses(s.base());
  auto o = ses.find<Organisation>(1LL);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->smtp_password.texte(), "secret-avant");
  EXPECT_FALSE(o->smtp_password.illisible());
  EXPECT_EQ(o->smtp_user, "compte-secret-avant");
  fs::remove_all(dossier);
}

TEST(PageSauvegardes, SauvegardeDuDemarrageSelonLesReglages) {
  auto dossier = dossier_temporaire();
  auto copie = dossier_temporaire("solvenar-copie-demarrage");
  {
    Serveur s({.data_dir = dossier});
    db::Session ses(s.base());
    Organisation o = Organisation::get(ses);
    // Set after the first start has made its backup, so that backup went without a second copy.
    o.sauvegarde_destination_dossier = copie.string();
    ses.update(o);
    ses.commit();
  }
  // The same day: nothing taken again, nothing sent.
  { Serveur s({.data_dir = dossier}); }
  // The copy folder is now set, so its lack of a dated folder shows that this start found the
  // day's backup and took none.
  EXPECT_FALSE(fs::exists(copie / jour_sauvegarde()));
  // The day's backup gone: the next start takes one, with the settings' second copy.
  fs::remove_all(dossier / "backups" / jour_sauvegarde());
  { Serveur s({.data_dir = dossier}); }
  EXPECT_TRUE(fs::exists(dossier / "backups" / jour_sauvegarde() / "payroll.db"));
  EXPECT_TRUE(fs::exists(copie / jour_sauvegarde() / "payroll.db"));
  fs::remove_all(dossier);
  fs::remove_all(copie);
}

TEST(PageSauvegardes, BasePostgreSQL) {
  if (!postgres_disponible()) GTEST_SKIP() << "PostgreSQL absent";
  // The data folder is still a local one; only the database is elsewhere, which is why the lack of
  // a backups folder can be checked.
  Serveur s({.base = Base::postgres});
  EXPECT_FALSE(fs::exists(s.data_dir() / "backups")) << "no start-up backup";
  Client c = administrateur(s);
  const std::string message = echappe(
      "La base de données de cette installation est PostgreSQL, pas un fichier SQLite : sauvegardez-la et "
      "restaurez-la avec les outils de PostgreSQL (pg_dump, pg_restore).");
  // The notice belongs to the page itself: it is there on a plain visit, before any action.
  EXPECT_TRUE(contient(c.get("/administration/sauvegardes"), message));
  // Both actions must end in an error message on the page. champs[0] is the kind field, so a
  // failure names the action concerned.
  for (auto champs : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"kind", "backup_maintenant"}}, {{"kind", "restaurer"}, {"date", jour_sauvegarde()}}}) {
    auto r = action(c, champs);
    EXPECT_TRUE(contient(r, "message-danger")) << champs[0].second;
    EXPECT_FALSE(contient(r, "Sauvegarde effectuée avec succès.")) << champs[0].second;
  }
  // The refused actions leave nothing behind, neither a folder nor an audit row.
  EXPECT_FALSE(fs::exists(s.data_dir() / "backups"));
  EXPECT_EQ(audits(s, "sauvegarde_manuelle", ""), 0);
}

TEST(CookieDeSession, UnNomEtUneOrganisationParDossier) {
  // Two organisations served at once with the same signing key, in one browser.
  std::map<std::string, std::string> env = {{"PAYROLL_SECRET_KEY", "cle-partagee-entre-deux-organisations"}};
  // The same key on both sides makes a signature valid for either server, so the refusal below has
  // to come from the organisation. Each server gets its own temporary folder, from which the
  // cookie name is derived.
  Serveur a({.env = env}), b({.env = env});
  std::string nom_a = nom_cookie_session(a.data_dir()), nom_b = nom_cookie_session(b.data_dir());
  EXPECT_NE(nom_a, nom_b);
  // The same user name exists in both databases: a missing account cannot explain the refusal
  // either.
  a.creer_compte("meme-nom", "admin_validateur", MDP);
  b.creer_compte("meme-nom", "admin_validateur", MDP);
  Client ca = Client(a);
  ca.connecter("meme-nom", MDP);
  ASSERT_TRUE(ca.cookies.count(nom_a));
  // Browsers do not separate cookies by port, so one common name would let two servers on the same
  // host overwrite each other's session.
  EXPECT_FALSE(ca.cookies.count("session"));
  EXPECT_EQ(ca.get("/utilisateurs").status, 200);
  // A's cookie handed to B, under B's name: not B's organisation, so anonymous.
  Client cb(b);
  cb.cookies[nom_b] = ca.cookies[nom_a];
  EXPECT_EQ(cb.get("/utilisateurs").location().rfind("/login", 0), 0u);
  // A session survives a restart of its own organisation.
  auto dossier = a.data_dir();
  // The same folder gives the same cookie name and env gives the same key. A new client is needed
  // because the port differs.
  Serveur a2({.env = env, .data_dir = dossier});
  Client encore(a2);
  encore.cookies[nom_a] = ca.cookies[nom_a];
  EXPECT_EQ(encore.get("/utilisateurs").status, 200);
}
