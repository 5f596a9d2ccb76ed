// Daily backups of an organisation's data folder: the SQLite database (a
// consistent copy by VACUUM INTO), the key file and the uploads folder, in
// backups/<date>/, with a second copy to a folder or an S3 bucket. The module
// stands alone: its callers hand it the data folder and the second destination.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace solvenar::sauvegardes {

inline constexpr int BACKUPS_A_CONSERVER = 14;
// Safety copies made before a restore have their own limit, so they never push
// daily backups out.
inline constexpr int COPIES_AVANT_RESTAURATION_A_CONSERVER = 14;
inline constexpr const char* NOM_DOSSIER_BACKUPS = "backups";
inline constexpr const char* PREFIXE_AVANT_RESTAURATION = "avant-restauration-";

// A second destination: the organisation's settings, else the environment.
struct Destinations {
  std::optional<std::string> dossier;
  std::optional<std::string> bucket;
};
// Each one separately: the setting when set, else VELMAROSINE_BACKUP_DESTINATION
// / VELMAROSINE_BACKUP_S3_BUCKET.
Destinations destinations(const std::optional<std::string>& destination, const std::optional<std::string>& bucket);

// The daily backup: at most one per local calendar day; never fails (logged).
void sauvegarder_si_necessaire(const std::filesystem::path& data_dir, const std::optional<std::string>& destination,
                               const std::optional<std::string>& bucket);
// What became of the second copies: the failure's message of each one tried.
struct CopiesSecondaires {
  std::optional<std::string> echec_dossier, echec_bucket;
  bool reussies() const { return !echec_dossier && !echec_bucket; }
};

// A forced backup: built aside, it replaces the day's backup only once complete.
// Errors go up; second copies log theirs and report them. Backups and their
// copies are readable by their owner only.
CopiesSecondaires sauvegarder_maintenant(const std::filesystem::path& data_dir,
                                         const std::optional<std::string>& destination,
                                         const std::optional<std::string>& bucket);

// A second destination folder the settings may hold: empty (none), or an
// absolute path that is a folder or does not exist yet.
bool destination_recevable(std::string_view dossier);

// Backups that can be restored: safety copies first, then the days, newest first.
std::vector<std::string> lister_sauvegardes(const std::filesystem::path& data_dir);

struct SauvegardeIntrouvable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Restores the backup `nom` (a name of the listing). `liberer_base` must leave no
// connection open on the live database; `rouvrir_base` opens it again.
// SauvegardeIntrouvable when the name is not a backup holding payroll.db.
void restaurer(const std::filesystem::path& data_dir, const std::string& nom,
               const std::function<void()>& liberer_base, const std::function<void()>& rouvrir_base);

// Local date "YYYY-MM-DD" of today.
std::string date_du_jour();

}  // namespace solvenar::sauvegardes
