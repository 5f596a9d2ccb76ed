// What the supplier register's page files share: the module guards, the
// upload of a justifying document, and the supplier's detail address.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/db.h"
#include "core/http.h"

namespace solvenar {

Guard fournisseurs_lecture();
Guard fournisseurs_gestion();
std::string url_fournisseur(std::int64_t id);

// The optional file `document` of a supplier form, stored in `dossier` under a
// name of its own; none when no file was sent. A file that is not a PDF, PNG or
// JPEG (by name and content) is refused with its message (`refus` set).
struct DocumentEnvoye {
  std::string nom;     // the safe name shown and offered for download
  std::string stocke;  // the storage name
};
struct LectureDocument {
  std::optional<DocumentEnvoye> document;
  std::optional<std::string> refus;
};
LectureDocument enregistrer_document(Request& rq, const std::string& dossier, std::int64_t fournisseur_id);

// Commits; a stored file whose row was not committed is removed.
void valider_avec_document(db::Session& s, const std::string& dossier,
                           const std::optional<DocumentEnvoye>& d);

// A stored document offered for download; 404 without one.
Response telecharger_document(const std::string& dossier, const std::optional<std::string>& chemin,
                              const std::optional<std::string>& nom);

// Whether the signed-in account has at least `niveau` on the supplier module.
bool niveau_fournisseurs(Request& rq, const std::string& niveau);

}  // namespace solvenar
