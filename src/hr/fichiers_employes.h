// Files of the employee file (documents, photos, training certificates): their
// folders and document kinds; the upload helpers themselves are the core's.
#pragma once
#include <string>
#include <vector>

#include "core/fichiers_uploads.h"

namespace solvenar {

inline constexpr const char* DOSSIER_DOCUMENTS = "employe_documents";
inline constexpr const char* DOSSIER_PHOTOS = "employe_photos";
inline constexpr const char* DOSSIER_FORMATIONS = "employe_formations";

const std::vector<std::string>& TYPES_DOCUMENT_EMPLOYE();

}  // namespace solvenar
