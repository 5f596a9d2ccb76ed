/*
 * Backs the supplier pages with access checks and takes a justifying document from the form to
 * storage and back out as a download. The file is stored before a row names it, so a handler calls
 * enregistrer_document, inserts its row, then commits through valider_avec_document.
 * telecharger_document later finds the file by the storage name kept in that row.
 */
#include "suppliers/pages_fournisseurs.h"

#include "accounts/auth.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/fichiers_uploads.h"
#include "core/stockage.h"

namespace solvenar {

Guard fournisseurs_lecture() {
  return module_required("fournisseurs", "lecture");
}
Guard fournisseurs_gestion() {
  return module_required("fournisseurs", "gestion");
}

std::string url_fournisseur(std::int64_t id) {
  return url_for("fournisseur_detail", {{"fournisseur_id", std::to_string(id)}});
}

// Levels are compared by rank, so a higher one satisfies a lower one; without a signed-in account
// the answer is false.
bool niveau_fournisseurs(Request& rq, const std::string& niveau) {
  const CompteConnecte* c = compte_connecte(rq);
  return c && rang_niveau(niveau_effectif(rq.db(), c->role, "fournisseurs")) >= rang_niveau(niveau);
}

LectureDocument enregistrer_document(Request& rq, const std::string& dossier, std::int64_t fournisseur_id) {
  LectureDocument r;
  const UploadedFile* f = rq.file("document");
  // A form without a file is no refusal: both fields stay empty and the caller goes on.
  if (!f || f->nom_fichier.empty()) return r;
  std::string ext = extension_minuscule(f->nom_fichier);
  const auto& permises = EXTENSIONS_DOCUMENT_AUTORISEES();
  // Extension and content must both pass before anything is written.
  if (std::find(permises.begin(), permises.end(), ext) == permises.end() ||
      !contenu_conforme(f->contenu, ext)) {
    r.refus = rq.t("Format de document non supporté (PDF, PNG ou JPG uniquement).");
    return r;
  }
  DocumentEnvoye d;
  d.nom = tronquer_caracteres(nom_telechargement(f->nom_fichier), 200);
  d.stocke = nom_stockage(fournisseur_id, d.nom);
  sauvegarder_upload(dossier, d.stocke, f->contenu);
  r.document = d;
  return r;
}

void valider_avec_document(db::Session& s, const std::string& dossier,
                           const std::optional<DocumentEnvoye>& d) {
  try {
    s.commit();
  } catch (...) {
    s.rollback();
    if (d) supprimer_fichiers({{dossier, d->stocke}});
    throw;
  }
}

Response telecharger_document(const std::string& dossier, const std::optional<std::string>& chemin,
                              const std::optional<std::string>& nom) {
  if (!chemin || chemin->empty()) return not_found();
  auto contenu = lire_upload(dossier, *chemin);
  if (!contenu) return not_found();
  // Without a shown name, the storage name serves, and then also decides the content type.
  std::string n = nom.value_or(*chemin);
  return telechargement(std::move(*contenu), n, type_contenu_fichier(n));
}

}  // namespace solvenar
