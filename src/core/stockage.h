// Attachment storage: files by sub-folder and name, in the data folder or, while
// VELMAROSINE_S3_BUCKET is set (read at each call), in that S3 bucket under the
// key "<sub-folder>/<name>".
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace solvenar {

// A storage name never leaves its sub-folder: "/", "\", "..", NUL are refused.
bool nom_de_stockage_valide(const std::string& nom);

// The bucket of the attachments, when the bucket mode is on.
std::optional<std::string> bucket_uploads();

// `base_dir` is the data folder (ignored in bucket mode). Writing replaces a file
// of the same name and propagates every failure; reading gives none for a missing
// file or an error answered by the bucket service (a service out of reach
// propagates); deleting an absent file is no error.
void sauvegarder_upload(const std::filesystem::path& base_dir, const std::string& sous_dossier,
                        const std::string& nom, const std::string& contenu);
std::optional<std::string> lire_upload(const std::filesystem::path& base_dir, const std::string& sous_dossier,
                                       const std::string& nom);
void supprimer_upload(const std::filesystem::path& base_dir, const std::string& sous_dossier, const std::string& nom);

// The same in the data folder of the running application.
void sauvegarder_upload(const std::string& sous_dossier, const std::string& nom, const std::string& contenu);
std::optional<std::string> lire_upload(const std::string& sous_dossier, const std::string& nom);
void supprimer_upload(const std::string& sous_dossier, const std::string& nom);

// The largest picture taken (a 50-megapixel photograph): a few bytes of header
// can announce a picture whose decoding would take gigabytes.
inline constexpr long long PIXELS_MAX_IMAGE = 50'000'000;

// Whether the bytes decode as a PNG or JPEG image of at most PIXELS_MAX_IMAGE.
bool image_valide(const std::string& contenu);

}  // namespace solvenar
