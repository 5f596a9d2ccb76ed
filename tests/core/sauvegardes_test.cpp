// Daily backups, forced backups, second copies (a folder, the S3 stand-in),
// retention, listing and restore, on real SQLite files in write-ahead-log mode.
#include "core/sauvegardes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/aws.h"
#include "core/db.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::sauvegardes;
namespace fs = std::filesystem;

namespace {

// A SQLite connection kept open, like the running application's.
class Sqlite {
 public:
  // The handle stays open for the object's lifetime. SQLite merges the write-ahead log when the
  // last connection closes, so closing early would undo the condition these tests depend on.
  explicit Sqlite(const fs::path& p) {
    sqlite3_open(p.c_str(), &db_);
    executer("PRAGMA journal_mode=WAL");
    // Nothing merged into the main file: a plain file copy would miss the rows.
    executer("PRAGMA wal_autocheckpoint=0");
  }
  // Closing the last connection normally merges the log into the main file and removes the -wal
  // and -shm files, so resetting the pointer leaves a single database file.
  ~Sqlite() { sqlite3_close(db_); }
  // A failing statement marks the test as failed but lets it run on. The message is allocated by
  // SQLite and has to go back through sqlite3_free.
  void executer(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "");
      sqlite3_free(err);
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// Reads the first column of the first row as text through a read-only connection of its own.
// "(erreur)" means the statement could not be prepared, for example because the file or table is
// absent; an empty string means no row or a NULL.
std::string valeur(const fs::path& base, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(base.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string r = "(erreur)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    r = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
            ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
            : "";
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  // Finalizing a null statement does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

// Creates the missing parent folders and replaces any previous content. The temporary stream is
// destroyed at the end of the statement, so the text has been flushed when the function returns.
void ecrire(const fs::path& p, const std::string& contenu) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contenu;
}

// Returns the names of files as well as folders. Passing an error code turns a missing folder into
// an empty list instead of an exception, and sorting is needed because directory iteration has no
// defined order.
std::vector<std::string> sous_dossiers(const fs::path& d) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(d, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

// Each test gets its own tree: a live database with its row still in the log, a key, nested
// uploads, and an attachment folder that backups must leave out.
class Sauvegardes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Variables inherited from the shell would add a second destination to tests that pass none.
    for (const char* v : {"VELMAROSINE_BACKUP_DESTINATION", "VELMAROSINE_BACKUP_S3_BUCKET"}) unsetenv(v);
    racine = fs::temp_directory_path() / test::unique("solvenar-sauvegardes-");
    data = racine / "donnees";
    fs::create_directories(data / "instance");
    base = std::make_unique<Sqlite>(data / "instance" / "payroll.db");
    base->executer("CREATE TABLE t (v TEXT)");
    base->executer("INSERT INTO t VALUES ('avant')");
    ecrire(data / "secrets" / "master.key", "cle-maitre-de-test");
    // Exactly 0600, so that the permissions of the copied key can be compared with a known value.
    fs::permissions(data / "secrets" / "master.key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    ecrire(data / "uploads" / "logo_organisation.png", "logo");
    ecrire(data / "uploads" / "sous" / "signature_user_1.png", "signature");
    ecrire(data / "employe_documents" / "contrat.pdf", "jamais sauvegardé");
    jour = date_du_jour();
  }
  void TearDown() override {
    // The connection closes before its files are deleted from under it.
    base.reset();
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing out of the teardown.
    fs::remove_all(racine, ec);
  }
  fs::path dossier_jour() const { return data / "backups" / jour; }

  fs::path racine, data;
  // Held by pointer so that a test can close the connection midway, as an application does before
  // a restore.
  std::unique_ptr<Sqlite> base;
  std::string jour;
};

}  // namespace

// Follows one day through three calls: the first takes the backup, the second must do nothing, and
// the forced one must replace both copies.
TEST_F(Sauvegardes, PremiereOuvertureDuJourPuisPlusRien) {
  fs::path copie = racine / "cle-usb";
  sauvegarder_si_necessaire(data, copie.string(), std::nullopt);
  fs::path j = dossier_jour();
  // The database sits at the root of the backup, not under "instance" as in the live tree.
  // Comparing the whole list also catches extra entries.
  EXPECT_EQ(sous_dossiers(j), (std::vector<std::string>{"payroll.db", "secrets", "uploads"}));
  EXPECT_EQ(valeur(j / "payroll.db", "SELECT v FROM t"), "avant")
      << "rows still in the write-ahead log are there";
  EXPECT_EQ(test::lire_fichier(j / "secrets" / "master.key"), "cle-maitre-de-test");
  EXPECT_EQ(fs::status(j / "secrets" / "master.key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Equal times show that the copy keeps the modification time instead of taking the moment of the
  // copy.
  EXPECT_EQ(fs::last_write_time(j / "secrets" / "master.key"),
            fs::last_write_time(data / "secrets" / "master.key"));
  EXPECT_EQ(test::lire_fichier(j / "uploads" / "sous" / "signature_user_1.png"), "signature");
  EXPECT_FALSE(fs::exists(j / "employe_documents")) << "other attachment folders are not part of a backup";

  // The second copy holds everything but the key.
  EXPECT_EQ(sous_dossiers(copie), std::vector<std::string>{jour});
  EXPECT_EQ(sous_dossiers(copie / jour), (std::vector<std::string>{"payroll.db", "uploads"}));

  // A second start the same day: nothing taken, nothing sent.
  base->executer("UPDATE t SET v = 'apres'");
  // With the second copy removed, a call that still sent something would recreate the folder and
  // be noticed.
  fs::remove_all(copie);
  sauvegarder_si_necessaire(data, copie.string(), std::nullopt);
  EXPECT_EQ(valeur(j / "payroll.db", "SELECT v FROM t"), "avant");
  EXPECT_FALSE(fs::exists(copie));

  // A forced backup replaces the day's, and its second copy.
  sauvegarder_maintenant(data, copie.string(), std::nullopt);
  EXPECT_EQ(valeur(j / "payroll.db", "SELECT v FROM t"), "apres");
  EXPECT_EQ(valeur(copie / jour / "payroll.db", "SELECT v FROM t"), "apres");
  EXPECT_EQ(sous_dossiers(data / "backups"), std::vector<std::string>{jour}) << "no temporary folder left";
}

// With no database there is nothing to save: both entry points return quietly, even the forced
// one, and the backups folder is not created.
TEST_F(Sauvegardes, SansBaseRienNEstEcrit) {
  base.reset();
  fs::remove_all(data / "instance");
  sauvegarder_si_necessaire(data, std::nullopt, std::nullopt);
  EXPECT_NO_THROW(sauvegarder_maintenant(data, std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(data / "backups"));
  EXPECT_TRUE(lister_sauvegardes(data).empty());
}

// Fourteen old days plus today's make 15 dated folders, one above the limit, so 2020-01-01 goes.
// The two safety copies are not counted among them: 14 + 2 = 16 entries remain.
TEST_F(Sauvegardes, RetentionSepareeDesCopiesDeSecurite) {
  for (int d = 1; d <= 14; ++d)
    ecrire(data / "backups" / fmt::format("2020-01-{:02d}", d) / "payroll.db", "x");
  ecrire(data / "backups" / "avant-restauration-2020-02-01T10-00-00" / "payroll.db", "x");
  ecrire(data / "backups" / "avant-restauration-2020-02-02T10-00-00" / "payroll.db", "x");
  sauvegarder_si_necessaire(data, std::nullopt, std::nullopt);
  auto l = lister_sauvegardes(data);
  ASSERT_EQ(l.size(), 16u) << "14 days and both safety copies";
  EXPECT_EQ(l[0], "avant-restauration-2020-02-02T10-00-00") << "safety copies first";
  EXPECT_EQ(l[1], "avant-restauration-2020-02-01T10-00-00");
  EXPECT_EQ(l[2], jour) << "then the days, newest first";
  EXPECT_EQ(l.back(), "2020-01-02") << "the oldest day went";
}

// The two entry points treat the same failure differently: the daily one swallows it, the forced
// one throws. Neither may leave a partial folder behind.
TEST_F(Sauvegardes, EchecDeCopieNeLaisseRienEtLaRetentionPasse) {
  // Fifteen old days and no backup for today: reaching 14 proves that the retention runs even
  // though the copy failed.
  for (int d = 1; d <= 15; ++d)
    ecrire(data / "backups" / fmt::format("2020-01-{:02d}", d) / "payroll.db", "x");
  // A file that cannot be copied in the uploads folder.
  ASSERT_EQ(mkfifo((data / "uploads" / "tube").c_str(), 0600), 0);
  sauvegarder_si_necessaire(data, racine.string() + "/copie", std::nullopt);  // logged, never raised
  EXPECT_FALSE(fs::exists(dossier_jour()));
  // A leftover working folder would carry the day's name with a .tmp suffix.
  EXPECT_FALSE(fs::exists(data / "backups" / (jour + ".tmp")));
  EXPECT_EQ(lister_sauvegardes(data).size(), 14u) << "the retention ran";
  EXPECT_FALSE(fs::exists(racine / "copie")) << "no second copy of a failed backup";

  // A forced backup that fails keeps the day's backup it would have replaced.
  fs::remove(data / "uploads" / "tube");
  // With the pipe gone this backup succeeds and stores 'avant'. The pipe is then put back, so the
  // next attempt fails with an existing backup at stake.
  sauvegarder_maintenant(data, std::nullopt, std::nullopt);
  ASSERT_EQ(mkfifo((data / "uploads" / "tube").c_str(), 0600), 0);
  base->executer("UPDATE t SET v = 'perdu'");
  EXPECT_THROW(sauvegarder_maintenant(data, std::nullopt, std::nullopt), std::exception);
  // 'avant' and not 'perdu': the day's folder may only be replaced once the new copy is complete.
  EXPECT_EQ(valeur(dossier_jour() / "payroll.db", "SELECT v FROM t"), "avant");
  EXPECT_FALSE(fs::exists(data / "backups" / (jour + ".tmp")));
}

TEST_F(Sauvegardes, DestinationSecondaireSelonReglageEtEnvironnement) {
  fs::path env = racine / "env", reglage = racine / "reglage" / "plus" / "loin";
  setenv("VELMAROSINE_BACKUP_DESTINATION", env.c_str(), 1);
  // An absent folder setting falls back to the variable. The empty bucket setting gives no bucket,
  // its own variable having been cleared in SetUp.
  auto d = destinations(std::nullopt, std::string(""));
  EXPECT_EQ(d.dossier, env.string()) << "empty setting: the environment's folder";
  EXPECT_FALSE(d.bucket);
  d = destinations(reglage.string(), std::nullopt);
  EXPECT_EQ(d.dossier, reglage.string()) << "the setting wins";

  EXPECT_TRUE(sauvegarder_maintenant(data, reglage.string(), std::nullopt).reussies());
  EXPECT_TRUE(fs::exists(reglage / jour / "payroll.db")) << "created with its parents";
  // The variable is still set at this point, so the missing folder shows that the setting replaces
  // it and does not add a second destination.
  EXPECT_FALSE(fs::exists(env));

  // Unreachable: the local backup stands, and the failed copy is reported.
  ecrire(racine / "fichier", "pas un dossier");
  CopiesSecondaires copies;
  // No folder can be created beneath a regular file, whatever the user's rights, so this
  // destination fails even when the tests run as root.
  EXPECT_NO_THROW(copies =
                      sauvegarder_maintenant(data, (racine / "fichier" / "dessous").string(), std::nullopt));
  EXPECT_TRUE(fs::exists(dossier_jour() / "payroll.db"));
  // Each destination reports its own failure. No bucket was configured, so only the folder's flag
  // is raised.
  EXPECT_FALSE(copies.reussies());
  EXPECT_TRUE(copies.echec_dossier);
  EXPECT_FALSE(copies.echec_bucket);
  unsetenv("VELMAROSINE_BACKUP_DESTINATION");
}

TEST_F(Sauvegardes, DestinationRecevableSeulementUnDossierAbsolu) {
  ecrire(racine / "fichier", "pas un dossier");
  // Empty is accepted and stands for no second copy. An absolute path may not exist yet, but it
  // must not name a regular file. Relative paths are refused, with or without a leading dot.
  const std::pair<std::string, bool> cas[] = {
      {"", true},
      {racine.string(), true},
      {(racine / "pas-encore").string(), true},
      {(racine / "fichier").string(), false},
      {"sauvegardes/copie", false},
      {"./copie", false},
  };
  for (auto& [dossier, attendu] : cas) EXPECT_EQ(destination_recevable(dossier), attendu) << dossier;
}

// People's data is readable by its owner only: the live database, its log, the
// backups and their second copies.
TEST_F(Sauvegardes, FichiersReservesAuProprietaire) {
  // The mask keeps the nine read, write and execute bits and drops setuid, setgid and sticky,
  // which would disturb the comparison.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const auto prive_fichier = fs::perms::owner_read | fs::perms::owner_write;
  fs::path neuve = racine / "neuve" / "payroll.db";
  fs::create_directories(neuve.parent_path());
  {
    // The checks stay inside this block because the -wal and -shm files last only while a
    // connection is open.
    db::Base b(neuve.string(), 1);
    db::Session s(b);
    s.execute("CREATE TABLE t (v TEXT)");
    s.commit();
    for (auto* suffixe : {"", "-wal", "-shm"}) {
      fs::path f = neuve.string() + suffixe;
      ASSERT_TRUE(fs::exists(f)) << f;
      EXPECT_EQ(mode(f), prive_fichier) << f;
    }
  }
  // Starts from 0744, so that opening the database has to take away the execute bit as well as the
  // access of group and others.
  fs::permissions(data / "instance" / "payroll.db",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  { db::Base ancienne((data / "instance" / "payroll.db").string(), 1); }
  EXPECT_EQ(mode(data / "instance" / "payroll.db"), prive_fichier) << "an older file is brought to it";

  fs::path copie = racine / "copie";
  ASSERT_TRUE(sauvegarder_maintenant(data, copie.string(), std::nullopt).reussies());
  EXPECT_EQ(mode(dossier_jour() / "payroll.db"), prive_fichier);
  EXPECT_EQ(mode(data / "backups"), fs::perms::owner_all);
  EXPECT_EQ(mode(dossier_jour()), fs::perms::owner_all);
  EXPECT_EQ(mode(copie / jour), fs::perms::owner_all);
  EXPECT_EQ(mode(copie / jour / "payroll.db"), prive_fichier);
}

TEST_F(Sauvegardes, CopieVersUnBucketS3) {
  EXIGER_STAND_INS();
  std::string bucket = test::nouveau_bucket();
  // Both settings are absent in the call below, so the bucket can only come from this variable. It
  // is cleared right after, and the later forced backup names the bucket by argument.
  setenv("VELMAROSINE_BACKUP_S3_BUCKET", bucket.c_str(), 1);
  sauvegarder_si_necessaire(data, std::nullopt, std::nullopt);
  unsetenv("VELMAROSINE_BACKUP_S3_BUCKET");
  // An object's key is the day, a slash, then the path inside the backup, with subfolders kept.
  EXPECT_EQ(aws::s3_lire(bucket, jour + "/uploads/sous/signature_user_1.png"), "signature");
  EXPECT_EQ(aws::s3_lire(bucket, jour + "/payroll.db"), test::lire_fichier(dossier_jour() / "payroll.db"));
  EXPECT_THROW(aws::s3_lire(bucket, jour + "/secrets/master.key"), aws::ErreurService)
      << "the key stays here";

  // A bucket that cannot be reached only adds a log line.
  setenv("AWS_ENDPOINT_URL_S3", "http://127.0.0.1:9", 1);
  EXPECT_NO_THROW(sauvegarder_maintenant(data, std::nullopt, bucket));
  EXPECT_TRUE(fs::exists(dossier_jour() / "payroll.db"));
}

TEST_F(Sauvegardes, RestaurationRefuseCeQuiNEstPasUneSauvegarde) {
  sauvegarder_si_necessaire(data, std::nullopt, std::nullopt);
  ecrire(data / "backups" / "2020-05-05" / "autre.txt", "sans base");
  // A real file outside the backups: from data/backups, "../../ailleurs" climbs to the root of the
  // test tree and reaches it. The name itself must therefore be refused, not just a missing
  // database.
  ecrire(racine / "ailleurs" / "payroll.db", "x");
  int appels = 0;
  auto compter = [&] { ++appels; };
  for (const std::string& nom :
       std::vector<std::string>{"../../ailleurs", "../donnees/backups/" + jour, "2020-05-05", "1999-01-01",
                                jour + "/..", "/etc", "."}) {
    try {
      restaurer(data, nom, compter, compter);
      ADD_FAILURE() << nom << " restored";
    } catch (const SauvegardeIntrouvable& e) {
      // The path in the message follows std::filesystem joining, where an absolute right side
      // replaces the left: for "/etc" it reads "/etc", not a path under backups.
      EXPECT_EQ(std::string(e.what()), "Aucune sauvegarde pour la date « " + nom + " » dans " +
                                           (data / "backups" / nom).string() + ".");
    }
  }
  // A refusal comes before either callback, so the application's connections are never closed for
  // a name that cannot be restored.
  EXPECT_EQ(appels, 0);
  // The dated folder without payroll.db is still listed, although restoring it was refused above.
  EXPECT_EQ(lister_sauvegardes(data), (std::vector<std::string>{jour, "2020-05-05"}))
      << "no safety copy made";
}

TEST_F(Sauvegardes, RestaurationComplete) {
  sauvegarder_si_necessaire(data, std::nullopt, std::nullopt);
  base->executer("UPDATE t SET v = 'depuis'");
  ecrire(data / "uploads" / "ajoute_apres.png", "nouveau");
  ecrire(data / "secrets" / "master.key", "autre-cle");
  std::vector<std::string> ordre;
  // The first callback must release the database before its files are replaced, and the second
  // runs once the restored files are in place.
  restaurer(
      data, jour,
      [&] {
        ordre.push_back("liberer");
        base.reset();  // the application's connections close here
      },
      [&] { ordre.push_back("rouvrir"); });
  EXPECT_EQ(ordre, (std::vector<std::string>{"liberer", "rouvrir"}));
  fs::path b = data / "instance" / "payroll.db";
  // A leftover log belongs to the replaced database and must not sit beside the restored one. This
  // is checked before valeur opens the file, since reading a database in this mode can create a
  // log.
  EXPECT_FALSE(fs::exists(data / "instance" / "payroll.db-wal"));
  EXPECT_EQ(valeur(b, "SELECT v FROM t"), "avant");
  EXPECT_EQ(test::lire_fichier(data / "secrets" / "master.key"), "cle-maitre-de-test");
  EXPECT_FALSE(fs::exists(data / "uploads" / "ajoute_apres.png")) << "uploads replaced entirely";
  EXPECT_EQ(test::lire_fichier(data / "uploads" / "logo_organisation.png"), "logo");

  auto l = lister_sauvegardes(data);
  ASSERT_EQ(l.size(), 2u);
  ASSERT_EQ(l[0].rfind("avant-restauration-", 0), 0u);
  // The time of the restore is not known in advance, so only the length is compared: a
  // 19-character prefix and a 19-character timestamp, 38 in all.
  EXPECT_EQ(l[0].size(), std::string("avant-restauration-2026-09-20T14-05-33").size());
  EXPECT_EQ(valeur(data / "backups" / l[0] / "payroll.db", "SELECT v FROM t"), "depuis")
      << "the state before";
  // The safety copy holds the database alone, neither key nor uploads, which is why restoring it
  // below must leave the current uploads untouched.
  EXPECT_EQ(sous_dossiers(data / "backups" / l[0]), std::vector<std::string>{"payroll.db"});

  // A safety copy restores like a day; without uploads the current ones stay.
  ecrire(data / "uploads" / "garde.png", "reste");
  restaurer(
      data, l[0], [] {}, [] {});
  EXPECT_EQ(valeur(b, "SELECT v FROM t"), "depuis");
  EXPECT_EQ(test::lire_fichier(data / "uploads" / "garde.png"), "reste");
}

TEST_F(Sauvegardes, CopiesDeSecuriteSousLeurPropreLimite) {
  sauvegarder_si_necessaire(data, std::nullopt, std::nullopt);
  // Sixteen names that differ by their last two digits, all older than the copy the restore is
  // about to make, which brings the total to 17 before trimming.
  for (int i = 0; i < 16; ++i)
    ecrire(data / "backups" / fmt::format("avant-restauration-2020-01-01T00-00-{:02d}", i) / "payroll.db",
           "x");
  restaurer(
      data, jour, [] {}, [] {});
  auto l = lister_sauvegardes(data);
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](auto& n) { return n.rfind("avant-restauration-", 0) == 0; }),
            COPIES_AVANT_RESTAURATION_A_CONSERVER);
  EXPECT_NE(std::find(l.begin(), l.end(), jour), l.end()) << "the day's backup stays";
}
