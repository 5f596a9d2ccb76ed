// Uploaded files kept in storage: safe names, checks of the content against
// the name, unique storage names, and removal once the database change is
// committed.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace solvenar {

const std::vector<std::string>& EXTENSIONS_DOCUMENT_AUTORISEES();  // .pdf .png .jpg .jpeg
const std::vector<std::string>& EXTENSIONS_PHOTO_AUTORISEES();     // .png .jpg .jpeg

// ".pdf" for "Contrat.PDF"; empty without extension.
std::string extension_minuscule(const std::string& nom);
// Accents dropped, separators and white space runs made "_", only letters,
// digits, "_", "." and "-" kept, dots and underscores trimmed at both ends.
std::string nom_fichier_sur(const std::string& nom);
// The safe name kept as download name; a name with nothing left of its stem
// becomes "document" with the extension.
std::string nom_telechargement(const std::string& nom_envoye);
// Whether the bytes are what the extension says: a PDF by its signature, a PNG
// or JPEG by its signature and by decoding the image, a workbook or Word document
// by the ZIP signature.
bool contenu_conforme(const std::string& contenu, const std::string& extension);

// "<owner>_<seconds>_<random>_<name>": two uploads of one name never meet.
std::string nom_stockage(std::int64_t proprietaire_id, const std::string& nom_sur);
std::string nom_stockage_photo(std::int64_t proprietaire_id, const std::string& extension);

// From the name's extension; "application/octet-stream" when unknown.
std::string type_contenu_fichier(const std::string& nom);

// Removes stored files after the commit: a failure is logged, never raised.
void supprimer_fichiers(const std::vector<std::pair<std::string, std::string>>& fichiers);

}  // namespace solvenar
