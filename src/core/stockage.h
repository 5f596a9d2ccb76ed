// Attachment storage: files by sub-folder and name under the data folder's uploads.
#pragma once
#include <optional>
#include <string>

namespace solvenar {

// A storage name never leaves its sub-folder: "/", "\", "..", NUL are refused.
bool nom_de_stockage_valide(const std::string& nom);
void sauvegarder_upload(const std::string& sous_dossier, const std::string& nom, const std::string& contenu);
std::optional<std::string> lire_upload(const std::string& sous_dossier, const std::string& nom);
bool supprimer_upload(const std::string& sous_dossier, const std::string& nom);

// Whether the bytes decode as a PNG or JPEG image.
bool image_valide(const std::string& contenu);

}  // namespace solvenar
