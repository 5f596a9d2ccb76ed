/*
 * Turns the name a user sent into a download name and a distinct storage name, and checks that the
 * bytes match the extension. nom_telechargement relies on nom_fichier_sur for the cleaning and on
 * extension_minuscule for the original extension, and its kind of result can be passed to
 * nom_stockage. Extensions are compared in lower case with their dot throughout.
 */
#include "core/fichiers_uploads.h"

#include <uninorm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/crypto.h"
#include "core/log.h"
#include "core/stockage.h"

namespace solvenar {

const std::vector<std::string>& EXTENSIONS_DOCUMENT_AUTORISEES() {
  static const std::vector<std::string> e = {".pdf", ".png", ".jpg", ".jpeg"};
  return e;
}
const std::vector<std::string>& EXTENSIONS_PHOTO_AUTORISEES() {
  static const std::vector<std::string> e = {".png", ".jpg", ".jpeg"};
  return e;
}
std::string extension_minuscule(const std::string& nom) {
  auto point = nom.rfind('.');
  auto separateur = nom.find_last_of("/\\");
  // A dot before the last separator belongs to a folder, so "v1.2/notes" has no extension; both
  // slash styles count.
  if (point == std::string::npos || (separateur != std::string::npos && separateur > point)) return "";
  std::string e = nom.substr(point);
  if (e.size() == 1) return "";
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

std::string nom_fichier_sur(const std::string& nom) {
  std::size_t n = 0;
  // NFKD splits é into e and a combining accent, whose bytes are all 0x80 or above and are dropped
  // below. A letter without a decomposition, such as œ, vanishes. If normalising fails, the result
  // is empty.
  uint8_t* nfkd =
      u8_normalize(UNINORM_NFKD, reinterpret_cast<const uint8_t*>(nom.data()), nom.size(), nullptr, &n);
  std::string ascii;
  if (nfkd) {
    for (std::size_t i = 0; i < n; ++i)
      if (nfkd[i] < 0x80) ascii.push_back(static_cast<char>(nfkd[i]));
    std::free(nfkd);
  }
  std::replace(ascii.begin(), ascii.end(), '/', ' ');
  std::replace(ascii.begin(), ascii.end(), '\\', ' ');
  std::istringstream mots(ascii);
  std::string joint;
  for (std::string m; mots >> m;) joint += (joint.empty() ? "" : "_") + m;
  std::string garde;
  for (char c : joint)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') garde.push_back(c);
  auto debut = garde.find_first_not_of("._");
  if (debut == std::string::npos) return "";
  return garde.substr(debut, garde.find_last_not_of("._") - debut + 1);
}

std::string nom_telechargement(const std::string& nom_envoye) {
  std::string sur = nom_fichier_sur(nom_envoye);
  std::string ext = extension_minuscule(nom_envoye);
  std::string sur_min = sur;
  std::transform(sur_min.begin(), sur_min.end(), sur_min.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // For "日本.pdf" the cleaned name is just "pdf", its leading dot trimmed; 3 characters are not
  // more than the 4 of ".pdf", so "document.pdf" is returned. A name without extension becomes
  // "document".
  if (!ext.empty() && sur_min.size() > ext.size() && sur_min.ends_with(ext)) return sur;
  return "document" + ext;
}

bool contenu_conforme(const std::string& contenu, const std::string& extension) {
  // rfind with position 0 can match only at the start, so it tests a prefix without searching the
  // whole file.
  if (extension == ".pdf") return contenu.rfind("%PDF-", 0) == 0;
  if (extension == ".png") return contenu.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && image_valide(contenu);
  if (extension == ".jpg" || extension == ".jpeg")
    return contenu.rfind("\xFF\xD8\xFF", 0) == 0 && image_valide(contenu);
  // Workbooks and Word documents are ZIP archives.
  if (extension == ".xlsx" || extension == ".docx") return contenu.rfind("PK\x03\x04", 0) == 0;
  return false;
}

std::string nom_stockage(std::int64_t proprietaire_id, const std::string& nom_sur) {
  // The storage refuses ".." anywhere in a name; the download name keeps its dots.
  std::string nom = nom_sur;
  // One dot goes at a time until no pair is left: "a...b" becomes "a..b", then "a.b".
  for (auto p = nom.find(".."); p != std::string::npos; p = nom.find("..")) nom.erase(p, 1);
  auto secondes =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(proprietaire_id) + "_" + std::to_string(secondes.count()) + "_" +
         crypto::hex(crypto::octets_aleatoires(4)) + "_" + nom;
}

// Takes no part of the sent name, only the extension, which must include its dot.
std::string nom_stockage_photo(std::int64_t proprietaire_id, const std::string& extension) {
  auto secondes =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(proprietaire_id) + "_" + std::to_string(secondes.count()) + "_" +
         crypto::hex(crypto::octets_aleatoires(4)) + extension;
}

std::string type_contenu_fichier(const std::string& nom) {
  std::string e = extension_minuscule(nom);
  if (e == ".pdf") return "application/pdf";
  if (e == ".png") return "image/png";
  if (e == ".jpg" || e == ".jpeg") return "image/jpeg";
  if (e == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (e == ".docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  return "application/octet-stream";
}

void supprimer_fichiers(const std::vector<std::pair<std::string, std::string>>& fichiers) {
  for (auto& [dossier, nom] : fichiers) {
    // The try sits inside the loop, so one file that cannot be removed does not keep the following
    // ones from being tried.
    try {
      supprimer_upload(dossier, nom);
    } catch (const std::exception& e) {
      journal::logger("velmarosine.storage")
          ->warn("Suppression de {}/{} impossible : {}", dossier, nom, e.what());
    }
  }
}

}  // namespace solvenar
