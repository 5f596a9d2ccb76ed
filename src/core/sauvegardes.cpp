/*
 * Copies the database, the key file and the uploads folder into dated folders, prunes old ones and
 * restores from a chosen one. A backup is built in a "<date>.tmp" folder, put in place, followed
 * by pruning, and only then sent to the second destinations. A restore saves the current database
 * as a safety copy, has the caller release the live database, replaces the files and has it
 * reopened, after a failed replacement too. Backup and restore hold the same mutex from start to
 * end, so two of them never overlap in one process.
 */
#include "core/sauvegardes.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/aws.h"
#include "core/config.h"
#include "core/log.h"

namespace solvenar::sauvegardes {
namespace fs = std::filesystem;

namespace {

spdlog::logger& journal_sauvegarde() {
  static auto l = journal::logger("velmarosine.backup");
  return *l;
}

// One backup or restore at a time in the process: they share the "<date>.tmp" folders.
std::mutex& verrou() {
  static std::mutex m;
  return m;
}

std::string horodatage_local(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

bool est_date(const std::string& nom) {
  static const std::regex re("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  return std::regex_match(nom, re);
}

// A backward search starting at position 0 can only match at the very beginning, so this is a
// prefix test.
bool est_copie_de_securite(const std::string& nom) { return nom.rfind(PREFIXE_AVANT_RESTAURATION, 0) == 0; }

// Working folders left by an interrupted run carry these marks; the listing and the pruning of
// safety copies pass over them.
bool est_temporaire(const std::string& nom) {
  return nom.find(".tmp") != std::string::npos || nom.find(".ancien") != std::string::npos;
}

// SQLITE_DONE is accepted as well because a statement stepped to its end returns it instead of
// SQLITE_OK. Without a connection the message comes from the code alone.
void verifier_sqlite(int rc, sqlite3* db, const std::string& quoi) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE)
    throw std::runtime_error(quoi + " : " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// A consistent copy of the live database, taken on a connection of its own, even
// while write-ahead-log changes are not merged into the file yet.
void copier_base(const fs::path& source, const fs::path& cible) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing source is an error, not a new empty database.
  int rc = sqlite3_open_v2(source.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can hand back a connection even when opening fails, so the guard is in place before the
  // result is checked.
  struct Fermer {
    sqlite3* db;
    ~Fermer() { sqlite3_close(db); }
  } fermer{db};
  verifier_sqlite(rc, db, "Ouverture de " + source.string());
  // Waits up to ten seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  verifier_sqlite(sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &st, nullptr), db, "VACUUM INTO");
  // An empty file made owner-only first: the copy keeps its mode (people's data).
  int fd = ::open(cible.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL refuses a target that already exists, so callers pass a path in a folder they have just
  // made. VACUUM INTO accepts an existing file only when it is empty, as this one is.
  if (fd < 0) throw std::runtime_error("Création impossible : " + cible.string());
  ::close(fd);
  std::string c = cible.string();
  sqlite3_bind_text(st, 1, c.c_str(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(st);
  // Finalised before the result is checked, because the check may throw.
  sqlite3_finalize(st);
  verifier_sqlite(rc, db, "Copie de la base vers " + cible.string());
}

// A file copied with its permissions and times, written aside then renamed.
void copier_fichier_fidele(const fs::path& source, const fs::path& cible) {
  fs::path tmp = cible;
  tmp += ".copie-tmp";
  // Clears what an interrupted copy may have left under this name.
  fs::remove(tmp);
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing);
  fs::permissions(tmp, fs::status(source).permissions(), fs::perm_options::replace);
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) {
    timespec temps[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, tmp.c_str(), temps, 0);
  }
  // The temporary file sits in the target's own folder, so the rename stays on one file system and
  // replaces the target in a single step.
  fs::rename(tmp, cible);
}

// Serves both ways: into a backup being built, and back into the data folder on restore. The
// folder is narrowed to its owner before the key arrives in it.
void copier_cle(const fs::path& source, const fs::path& dossier_secrets) {
  fs::create_directories(dossier_secrets);
  fs::permissions(dossier_secrets, fs::perms::owner_all, fs::perm_options::replace);
  copier_fichier_fidele(source, dossier_secrets / "master.key");
}

// The finished folder takes the place of `cible` in one step when the system
// allows it (an exchange), else by two renames; the replaced one is removed.
void mettre_en_place(const fs::path& pret, const fs::path& cible) {
  if (!fs::exists(cible)) {
    fs::rename(pret, cible);
    return;
  }
  if (::renameat2(AT_FDCWD, pret.c_str(), AT_FDCWD, cible.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange `pret` names the replaced folder, so this removes the old content. An
    // error is ignored: the new folder is already in place, and the next run clears the same
    // temporary name.
    std::error_code ec;
    fs::remove_all(pret, ec);
    return;
  }
  fs::path ancien = cible;
  ancien += ".ancien";
  std::error_code ec;
  // A leftover with content would make the rename below fail.
  fs::remove_all(ancien, ec);
  fs::rename(cible, ancien);
  fs::rename(pret, cible);
  fs::remove_all(ancien, ec);
}

// Prunes daily backups and safety copies as two separate lists. Names that fit neither form, such
// as "2024-03-05.tmp", are left alone.
void retention(const fs::path& backups) {
  std::vector<std::string> dates, copies;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(backups, ec)) {
    if (!e.is_directory(ec)) continue;
    std::string n = e.path().filename().string();
    if (est_date(n)) dates.push_back(n);
    else if (est_copie_de_securite(n) && !est_temporaire(n)) copies.push_back(n);
  }
  auto elaguer = [&](std::vector<std::string>& noms, int garder) {
    std::sort(noms.begin(), noms.end());
    // The names hold year, month and day in that order, so sorting puts the oldest first. With 16
    // names and 14 to keep, i takes 0 and 1 and the two oldest go. Adding to i rather than
    // subtracting from the size avoids an unsigned wrap-around when there are fewer names than the
    // limit.
    for (std::size_t i = 0; i + garder < noms.size(); ++i) {
      std::error_code ec2;
      fs::remove_all(backups / noms[i], ec2);
    }
  };
  elaguer(dates, BACKUPS_A_CONSERVER);
  elaguer(copies, COPIES_AVANT_RESTAURATION_A_CONSERVER);
}

// The key stays on this machine: second copies go where others may read them,
// and a key beside the data it opens protects nothing.
bool hors_copie_secondaire(const fs::path& relatif) {
  // Only the first component counts: "secrets/master.key" is held back, while "uploads/secrets/x"
  // is copied.
  auto it = relatif.begin();
  return it != relatif.end() && *it == "secrets";
}

// A folder of backups readable by its owner only.
void creer_dossier_prive(const fs::path& dossier) {
  fs::create_directories(dossier);
  fs::permissions(dossier, fs::perms::owner_all, fs::perm_options::replace);
}

// The failure's message, none when the copy is made.
std::optional<std::string> copie_dossier(const fs::path& jour, const std::string& date, const fs::path& destination,
                                         bool forcer) {
  try {
    fs::path cible = destination / date;
    // An unforced run leaves an existing copy of that date as it is and reports no failure.
    if (fs::exists(cible) && !forcer) return std::nullopt;
    fs::path tmp = destination / (date + ".tmp");
    fs::remove_all(tmp);
    creer_dossier_prive(tmp);
    for (auto it = fs::recursive_directory_iterator(jour); it != fs::recursive_directory_iterator(); ++it) {
      fs::path rel = fs::relative(it->path(), jour);
      if (hors_copie_secondaire(rel)) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) fs::create_directories(tmp / rel);
      else fs::copy_file(it->path(), tmp / rel, fs::copy_options::overwrite_existing);
    }
    // The copy gets its final name only once every file is written, so an interrupted one is not
    // taken for a complete one.
    mettre_en_place(tmp, cible);
    return std::nullopt;
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove_all(destination / (date + ".tmp"), ec);
    journal_sauvegarde().error(
        "Echec de la copie de la sauvegarde du {} vers la destination secondaire ({}) - la sauvegarde locale reste "
        "disponible. ({})",
        date, destination.string(), e.what());
    return std::string(e.what());
  }
}

std::optional<std::string> copie_bucket(const fs::path& jour, const std::string& date, const std::string& bucket) {
  try {
    for (auto it = fs::recursive_directory_iterator(jour); it != fs::recursive_directory_iterator(); ++it) {
      fs::path rel = fs::relative(it->path(), jour);
      if (hors_copie_secondaire(rel)) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      // Folders are not sent by themselves; their path lives on in the object keys, for example
      // "2024-03-05/uploads/a.pdf".
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string donnees((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file that cannot be opened leaves the stream failed without end of file, and throws here
      // rather than being sent as an empty object.
      if (!in && !in.eof()) throw std::runtime_error("Lecture impossible : " + it->path().string());
      aws::s3_deposer(bucket, date + "/" + rel.generic_string(), donnees, "AES256");
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    journal_sauvegarde().error(
        "Echec de l'envoi de la sauvegarde du {} vers S3 (bucket {}) - la sauvegarde locale reste disponible. ({})",
        date, bucket, e.what());
    return std::string(e.what());
  }
}

// The common path of the automatic and the forced backup. Failures of the local backup are thrown;
// those of the second copies come back in the result, so a failing folder does not prevent the
// sending to the bucket.
CopiesSecondaires sauvegarder(const fs::path& data_dir, const Destinations& dest, bool forcer) {
  std::lock_guard garde(verrou());
  fs::path base = data_dir / "instance" / "payroll.db";
  // Without a database there is nothing to save; the empty result counts as a success.
  if (!fs::exists(base)) return {};
  std::string date = date_du_jour();
  fs::path backups = data_dir / NOM_DOSSIER_BACKUPS;
  fs::path cible = backups / date;
  // This test limits the automatic backup to one a day; a forced one goes on and replaces the
  // day's folder.
  if (fs::exists(cible) && !forcer) return {};
  fs::path tmp = backups / (date + ".tmp");
  try {
    fs::remove_all(tmp);
    creer_dossier_prive(backups);
    creer_dossier_prive(tmp);
    copier_base(base, tmp / "payroll.db");
    fs::path cle = data_dir / "secrets" / "master.key";
    if (fs::exists(cle)) copier_cle(cle, tmp / "secrets");
    fs::path uploads = data_dir / "uploads";
    if (fs::exists(uploads)) fs::copy(uploads, tmp / "uploads", fs::copy_options::recursive);
    mettre_en_place(tmp, cible);
  } catch (...) {
    std::error_code ec;
    // Removes the unfinished folder. If the failure came before the exchange, an earlier backup of
    // the same day is untouched.
    fs::remove_all(tmp, ec);
    retention(backups);
    throw;
  }
  retention(backups);
  CopiesSecondaires r;
  // Second copies are read from the finished local backup, not from the live files, so they hold
  // the same state.
  if (dest.dossier) r.echec_dossier = copie_dossier(cible, date, fs::path(*dest.dossier), forcer);
  if (dest.bucket) r.echec_bucket = copie_bucket(cible, date, *dest.bucket);
  return r;
}

// An empty setting counts as absent, which lets the environment variable apply.
std::optional<std::string> non_vide(const std::optional<std::string>& s) {
  if (s && !s->empty()) return s;
  return std::nullopt;
}

}  // namespace

std::string date_du_jour() { return horodatage_local("%Y-%m-%d"); }

Destinations destinations(const std::optional<std::string>& destination, const std::optional<std::string>& bucket) {
  Destinations d;
  d.dossier = non_vide(destination);
  if (!d.dossier) d.dossier = env_non_vide("VELMAROSINE_BACKUP_DESTINATION");
  d.bucket = non_vide(bucket);
  if (!d.bucket) d.bucket = env_non_vide("VELMAROSINE_BACKUP_S3_BUCKET");
  return d;
}

void sauvegarder_si_necessaire(const fs::path& data_dir, const std::optional<std::string>& destination,
                               const std::optional<std::string>& bucket) {
  try {
    sauvegarder(data_dir, destinations(destination, bucket), false);
  } catch (const std::exception& e) {
    journal_sauvegarde().error(
        "Echec de la sauvegarde automatique quotidienne (poursuite du demarrage malgre tout - verifier l'espace disque "
        "disponible). {}",
        e.what());
  }
}

CopiesSecondaires sauvegarder_maintenant(const fs::path& data_dir, const std::optional<std::string>& destination,
                                         const std::optional<std::string>& bucket) {
  return sauvegarder(data_dir, destinations(destination, bucket), true);
}

bool destination_recevable(std::string_view dossier) {
  if (dossier.empty()) return true;
  fs::path p(dossier);
  // A relative path would depend on the folder the process was started in.
  if (!p.is_absolute()) return false;
  std::error_code ec;
  return !fs::exists(p, ec) || fs::is_directory(p, ec);
}

std::vector<std::string> lister_sauvegardes(const fs::path& data_dir) {
  std::vector<std::string> noms;
  std::error_code ec;
  // A missing backups folder sets the error code and gives an empty list.
  for (auto& e : fs::directory_iterator(data_dir / NOM_DOSSIER_BACKUPS, ec)) {
    std::error_code ec2;
    if (!e.is_directory(ec2)) continue;
    std::string n = e.path().filename().string();
    if (!est_temporaire(n)) noms.push_back(n);
  }
  // Sorting through reverse iterators gives descending order. Letters come after digits in ASCII,
  // so "avant-restauration-2024-03-05T10-00-00" comes before "2024-03-05", itself before
  // "2024-03-04".
  std::sort(noms.rbegin(), noms.rend());
  return noms;
}

void restaurer(const fs::path& data_dir, const std::string& nom, const std::function<void()>& liberer_base,
               const std::function<void()>& rouvrir_base) {
  std::lock_guard garde(verrou());
  fs::path backups = data_dir / NOM_DOSSIER_BACKUPS;
  fs::path source = backups / nom;
  auto noms = lister_sauvegardes(data_dir);
  // Only a name of the listing: nothing typed in the form reaches another path.
  if (std::find(noms.begin(), noms.end(), nom) == noms.end() || !fs::is_regular_file(source / "payroll.db"))
    throw SauvegardeIntrouvable("Aucune sauvegarde pour la date « " + nom + " » dans " + source.string() + ".");

  fs::path instance = data_dir / "instance";
  fs::path base = instance / "payroll.db";
  std::string horodatage = horodatage_local("%Y-%m-%dT%H-%M-%S");
  fs::path securite = backups / (PREFIXE_AVANT_RESTAURATION + horodatage);
  // A second restore within the same second gets the suffix "-2", then "-3", instead of writing
  // into an existing safety copy.
  for (int i = 2; fs::exists(securite); ++i)
    securite = backups / (PREFIXE_AVANT_RESTAURATION + horodatage + "-" + std::to_string(i));
  creer_dossier_prive(securite);
  // A safety copy holds the database only. Restoring one therefore leaves the current key and
  // uploads in place, through the existence tests further down.
  if (fs::exists(base)) copier_base(base, securite / "payroll.db");
  retention(backups);

  // Must come before any file is touched: a connection still open would go on using the replaced
  // file and its removed journal.
  liberer_base();
  try {
    fs::create_directories(instance);
    // A journal left beside the file would be replayed into the restored database.
    for (const char* suffixe : {"-wal", "-shm"}) {
      fs::path p = base;
      p += suffixe;
      fs::remove(p);
    }
    copier_fichier_fidele(source / "payroll.db", base);
    if (fs::exists(source / "secrets" / "master.key")) copier_cle(source / "secrets" / "master.key", data_dir / "secrets");
    if (fs::exists(source / "uploads")) {
      // The uploads are copied in full beside the current folder before that one is removed, so a
      // failed copy leaves the current uploads intact.
      fs::path uploads = data_dir / "uploads", nouveau = data_dir / "uploads.restauration-tmp";
      fs::remove_all(nouveau);
      fs::copy(source / "uploads", nouveau, fs::copy_options::recursive);
      fs::remove_all(uploads);
      fs::rename(nouveau, uploads);
    }
  } catch (...) {
    // The application gets its database back even when the replacement fails; the error then goes
    // on to the caller.
    rouvrir_base();
    throw;
  }
  rouvrir_base();
}

}  // namespace solvenar::sauvegardes
