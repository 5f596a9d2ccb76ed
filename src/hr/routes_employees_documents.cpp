// The attachment sections of the employee's dossier: administrative documents,
// the identity photo, quick performance reviews and training records. Files
// are checked by their content, stored under unique names, and removed only
// once the database change is committed.
#include <algorithm>

#include "accounts/auth.h"
#include "core/audit.h"
#include "core/commun/texte.h"
#include "core/compte.h"
#include "core/db.h"
#include "core/formulaire.h"
#include "core/http.h"
#include "core/i18n.h"
#include "core/stockage.h"
#include "hr/employes_formulaire.h"
#include "hr/fichiers_employes.h"
#include "hr/performance_formation_records.h"
#include "hr/personnel_records.h"
#include "hr/routes_employees_internes.h"

namespace solvenar {

namespace {
// Percent: ten times the salary is beyond any raise.
constexpr double TAUX_AUGMENTATION_MAX = 1000;

// Joins the edit page's address and a fragment, so the browser lands back on the section the form
// came from. With "section-documents" the result is the edit address of that employee followed by
// "#section-documents". The add handlers use it both for the success redirect and as the return
// target of a refusal.
std::string section(std::int64_t emp_id, const char* ancre) {
  return url_for("employee_edit", {{"emp_id", std::to_string(emp_id)}}) + "#" + ancre;
}

// Without a connected account this gives an empty optional, so the author column of the new row
// stays unset instead of holding an invented id.
std::optional<std::int64_t> utilisateur(Request& rq) {
  const CompteConnecte* c = compte_connecte(rq);
  return c ? std::optional<std::int64_t>(c->id) : std::nullopt;
}

// The first text field longer than its column of T, with a message naming it.
template <class T>
std::optional<RefusChamp> trop_long(Request& rq,
                                    std::initializer_list<std::pair<const char*, const char*>> champs) {
  // Pairs are tried in the order given and the first refusal wins, so the form reports one field
  // at a time. The label is translated only here, which is why callers pass the plain French text.
  for (auto& [champ, libelle] : champs)
    if (auto r = refus_longueur<T>(champ, rogner(rq.form.get(champ)), rq.t(libelle))) return r;
  return std::nullopt;
}

// The comparison is exact, case included: callers pass the extension through extension_minuscule
// first, or "PDF" would not match "pdf".
bool extension_parmi(const std::string& e, const std::vector<std::string>& permises) {
  return std::find(permises.begin(), permises.end(), e) != permises.end();
}

// Commits, and takes the new stored file back out when the commit fails.
void valider_avec_fichier(db::Session& s, const char* dossier, const std::string& nom) {
  // Expects the file to be on disk already and its row to be pending in the session. A commit
  // cannot undo a file write, so that half is undone by hand here.
  try {
    s.commit();
  } catch (...) {
    // The pending row is dropped before its file, and the exception then goes on to the caller, so
    // no success message or redirect follows a failed commit.
    s.rollback();
    supprimer_fichiers({{dossier, nom}});
    throw;
  }
}

// Shared by the document and training forms. Both texts stay untranslated here because rq.t needs
// the current request, and they are passed through it at each use.
const std::string MESSAGE_FORMAT_DOCUMENT = "Format non supporté : utilisez un fichier PDF, PNG ou JPG.";
const std::string MESSAGE_CONTENU_DOCUMENT =
    "Le contenu du fichier ne correspond pas à son format : envoyez un vrai fichier PDF, PNG ou JPG.";

// ---------------------------------------------------------------- documents
Response employee_document_ajouter(Request& rq, std::int64_t emp_id) {
  // The checks all come before the first write, so a refused form leaves neither a file nor a row.
  // After them the order is fixed: store the file, insert the row, add the audit entry, commit.
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string retour = section(emp_id, "section-documents");
  // Binds the form name and the return address once, so each check below only has to give the
  // field at fault and its message.
  auto refus = [&](const std::string& champ, const std::string& message) {
    return refuser_saisie(rq, page_employe(emp_id), "ajout-document", {champ, message}, retour);
  };
  std::string type = rogner(rq.form.get("type_document"));
  if (type.empty()) return refus("type_document", rq.t("Sélectionnez un type de document avant d'envoyer."));
  if (auto r =
          trop_long<EmployeeDocument>(rq, {{"type_document", "Type de document"}, {"libelle", "Libellé"}}))
    return refus(r->champ, r->message);
  // A form sent with no file chosen can still carry the part with an empty file name, so a null
  // pointer and an empty name are both treated as nothing selected.
  const UploadedFile* f = rq.file("fichier");
  if (!f || f->nom_fichier.empty()) return refus("fichier", rq.t("Sélectionnez un fichier avant d'envoyer."));
  std::string ext = extension_minuscule(f->nom_fichier);
  if (!extension_parmi(ext, EXTENSIONS_DOCUMENT_AUTORISEES()))
    return refus("fichier", rq.t(MESSAGE_FORMAT_DOCUMENT));
  // The extension comes from a name the sender chose, so it proves nothing by itself. A text file
  // renamed to end in .pdf gets through the list above, and this comparison of the bytes with the
  // extension is what can refuse it.
  if (!contenu_conforme(f->contenu, ext)) return refus("fichier", rq.t(MESSAGE_CONTENU_DOCUMENT));
  // Stays empty when the field is blank, which means no expiry. A date that was typed but cannot
  // be read, or lies out of bounds, is refused rather than dropped, since the document would
  // otherwise be saved as one that never expires.
  std::optional<Date> expiration;
  if (std::string d = rogner(rq.form.get("date_expiration")); !d.empty()) {
    expiration = lire_date_iso(d);
    if (!expiration || !date_dans_les_bornes(*expiration))
      return refus("date_expiration", rq.t("Date d'expiration invalide."));
  }
  // Two names are kept. This one, cut to 200 characters, is what the user gets back on download;
  // the one derived from it and the employee's id is used only to find the file in storage.
  std::string nom = tronquer_caracteres(nom_telechargement(f->nom_fichier), 200);
  std::string stocke = nom_stockage(e->id, nom);
  // Written before the row is committed, so a committed row does not point to a file still to be
  // written. The opposite case, a file whose commit fails, is handled by valider_avec_fichier.
  sauvegarder_upload(DOSSIER_DOCUMENTS, stocke, f->contenu);
  EmployeeDocument d;
  d.employee_id = e->id;
  d.type_document = type;
  d.libelle = rogne_ou_rien(rq.form.get("libelle"));
  d.nom_fichier = nom;
  d.chemin_stockage = stocke;
  d.date_expiration = expiration;
  d.depose_le = maintenant_utc();
  d.depose_par_id = utilisateur(rq);
  s.insert(d);
  // Uses the same session as the insert, so the document and its audit entry are committed or
  // rolled back together.
  log_action(s, "ajout_document_employe", "employee", e->matricule, type);
  valider_avec_fichier(s, DOSSIER_DOCUMENTS, stocke);
  rq.flash("success", rq.t("Document ajouté."));
  return redirect(retour);
}

Response employee_document_telecharger(Request& rq, std::int64_t doc_id) {
  auto d = rq.db().find<EmployeeDocument>(doc_id);
  if (!d) return not_found();
  // A row whose file can no longer be read answers not found, the same as an unknown id.
  auto contenu = lire_upload(DOSSIER_DOCUMENTS, d->chemin_stockage);
  if (!contenu) return not_found();
  // The content type is worked out from the download name, not from the storage name, so the type
  // and the name the user sees agree.
  return telechargement(std::move(*contenu), d->nom_fichier, type_contenu_fichier(d->nom_fichier));
}

Response employee_document_supprimer(Request& rq, std::int64_t doc_id) {
  db::Session& s = rq.db();
  auto d = s.find<EmployeeDocument>(doc_id);
  if (!d) return not_found();
  // The employee is needed only for the audit entry. If it cannot be found the entry carries an
  // empty matricule and the deletion still goes ahead.
  auto e = s.find<Employee>(d->employee_id);
  log_action(s, "suppression_document_employe", "employee", e ? e->matricule : "", d->type_document);
  s.remove(*d);
  s.commit();
  // Must stay after the commit: if that throws, this line is not reached and the surviving row
  // still has its file. The path is read from d, the local object, which outlives the removed row.
  supprimer_fichiers({{DOSSIER_DOCUMENTS, d->chemin_stockage}});
  rq.flash("success", rq.t("Document supprimé."));
  return redirect(section(d->employee_id, "section-documents"));
}

// ---------------------------------------------------------------- photo
Response employee_photo_afficher(Request& rq, std::int64_t emp_id) {
  auto e = rq.db().find<Employee>(emp_id);
  if (!e) return not_found();
  // Null and the empty string both mean no photo, and the same double test is repeated wherever
  // the column is read.
  if (!e->photo_filename || e->photo_filename->empty()) return not_found();
  auto contenu = lire_upload(DOSSIER_PHOTOS, *e->photo_filename);
  if (!contenu) return not_found();
  Response r =
      telechargement(std::move(*contenu), *e->photo_filename, type_contenu_fichier(*e->photo_filename), true);
  // Tells the browser to keep to the declared image type instead of guessing another from the
  // bytes.
  r.set_header("X-Content-Type-Options", "nosniff");
  return r;
}

Response employee_photo_televerser(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string retour = section(emp_id, "section-identite");
  // Takes only a message, since this form has a single field to blame.
  auto refus = [&](const std::string& message) {
    return refuser_saisie(rq, page_employe(emp_id), "photo-identite", {"photo", message}, retour);
  };
  const UploadedFile* f = rq.file("photo");
  if (!f || f->nom_fichier.empty()) return refus(rq.t("Sélectionnez une image avant d'envoyer."));
  std::string ext = extension_minuscule(f->nom_fichier);
  if (!extension_parmi(ext, EXTENSIONS_PHOTO_AUTORISEES()))
    return refus(rq.t("Format non supporté : utilisez une image PNG ou JPG."));
  if (!contenu_conforme(f->contenu, ext))
    return refus(rq.t("Le contenu du fichier n'est pas une image PNG ou JPG valide."));
  // Copied before the column is overwritten below; after that nothing else in the handler would
  // know which file to delete.
  std::optional<std::string> ancienne = e->photo_filename;
  // Built from the employee's id and the checked extension alone; unlike documents, the name of
  // the uploaded file is not kept.
  std::string stocke = nom_stockage_photo(e->id, ext);
  sauvegarder_upload(DOSSIER_PHOTOS, stocke, f->contenu);
  e->photo_filename = stocke;
  s.update(*e);
  log_action(s, "photo_employe_televersee", "employee", e->matricule);
  valider_avec_fichier(s, DOSSIER_PHOTOS, stocke);
  // The old file goes only once the new name is committed. If the commit fails,
  // valider_avec_fichier deletes the new file and throws, so the row keeps its old name and the
  // old photo is still there. On a first upload there is nothing to delete.
  if (ancienne && !ancienne->empty()) supprimer_fichiers({{DOSSIER_PHOTOS, *ancienne}});
  rq.flash("success", rq.t("Photo mise à jour."));
  return redirect(retour);
}

Response employee_photo_supprimer(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string retour = section(emp_id, "section-identite");
  // With no photo to remove, the handler returns without a message or an audit entry, so sending
  // the form twice logs one deletion.
  if (!e->photo_filename || e->photo_filename->empty()) return redirect(retour);
  // A copy, not a reference: the reset on the next line would destroy the string before the file
  // could be deleted.
  std::string ancienne = *e->photo_filename;
  e->photo_filename.reset();
  s.update(*e);
  log_action(s, "photo_employe_supprimee", "employee", e->matricule);
  s.commit();
  supprimer_fichiers({{DOSSIER_PHOTOS, ancienne}});
  rq.flash("success", rq.t("Photo supprimée."));
  return redirect(retour);
}

// ---------------------------------------------------------------- quick reviews
Response employee_performance_ajouter(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string retour = section(emp_id, "section-performance");
  auto refus = [&](const std::string& champ, const std::string& message) {
    return refuser_saisie(rq, page_employe(emp_id), "ajout-entretien", {champ, message}, retour);
  };
  // The review date is mandatory, so there is no separate case for a blank field as there is for a
  // document's expiry date.
  auto date = lire_date_iso(rogner(rq.form.get("date_entretien")));
  if (!date || !date_dans_les_bornes(*date))
    return refus("date_entretien", rq.t("Date d'entretien invalide."));
  if (auto r = trop_long<EmployeePerformanceReview>(
          rq, {{"evaluateur", "Évaluateur"}, {"appreciation", "Appréciation"}}))
    return refus(r->champ, r->message);
  // Empty means that no rate was given, which stays distinct from a typed 0.
  std::optional<double> taux;
  if (std::string texte = rogner(rq.form.get("taux_augmentation_performance")); !texte.empty()) {
    // A percentage: finite, not negative, and at most ten times the salary.
    std::optional<double> v;
    // refus_montant leaves the parsed number in v; its own refusal is used only as a yes or no,
    // and one message covers every failure. The order of the tests matters, because !v must come
    // before *v is read. A rate of 1000 passes and 1000.5 is refused.
    if (refus_montant<EmployeePerformanceReview>("taux_augmentation_performance", texte, "", v) || !v ||
        *v > TAUX_AUGMENTATION_MAX)
      return refus("taux_augmentation_performance", rq.t("Taux d'augmentation invalide."));
    // Typed as a percentage but stored as a fraction: 2.5 becomes 0.025, and the maximum of 1000
    // becomes 10. Code that displays the column has to multiply by 100 again.
    taux = *v / 100.0;
  }
  EmployeePerformanceReview r;
  r.employee_id = e->id;
  r.date_entretien = *date;
  r.evaluateur = rogne_ou_rien(rq.form.get("evaluateur"));
  r.appreciation = rogne_ou_rien(rq.form.get("appreciation"));
  r.commentaire = rogne_ou_rien(rq.form.get("commentaire"));
  r.taux_augmentation_performance = taux;
  r.cree_par_id = utilisateur(rq);
  s.insert(r);
  log_action(s, "ajout_entretien_performance", "employee", e->matricule);
  s.commit();
  rq.flash("success", rq.t("Entretien enregistré."));
  return redirect(retour);
}

Response employee_performance_supprimer(Request& rq, std::int64_t review_id) {
  db::Session& s = rq.db();
  auto r = s.find<EmployeePerformanceReview>(review_id);
  if (!r) return not_found();
  auto e = s.find<Employee>(r->employee_id);
  log_action(s, "suppression_entretien_performance", "employee", e ? e->matricule : "");
  // A review of an evaluation cycle carries its objectives: they go with it.
  s.execute("DELETE FROM performance_objectives WHERE review_id = ?", {r->id});
  // Comes after the objectives, so no objective is left naming a review that is gone. Both
  // deletions and the audit entry wait for the single commit below.
  s.remove(*r);
  s.commit();
  rq.flash("success", rq.t("Entretien supprimé."));
  return redirect(section(r->employee_id, "section-performance"));
}

// ---------------------------------------------------------------- trainings
Response employee_training_ajouter(Request& rq, std::int64_t emp_id) {
  db::Session& s = rq.db();
  auto e = s.find<Employee>(emp_id);
  if (!e) return not_found();
  std::string retour = section(emp_id, "section-formation");
  auto refus = [&](const std::string& champ, const std::string& message) {
    return refuser_saisie(rq, page_employe(emp_id), "ajout-formation", {champ, message}, retour);
  };
  std::string intitule = rogner(rq.form.get("intitule"));
  if (intitule.empty()) return refus("intitule", rq.t("L'intitulé de la formation est obligatoire."));
  if (auto r = trop_long<EmployeeTraining>(rq, {{"intitule", "Intitulé"},
                                                {"organisme", "Organisme"},
                                                {"duree_libelle", "Durée"},
                                                {"resultat", "Résultat"}}))
    return refus(r->champ, r->message);
  // Declared before the remaining checks because the loop below writes each date straight into its
  // fields through pointers. Nothing reaches the database until the insert, so a refusal simply
  // discards it.
  EmployeeTraining f;
  // A date that does not read is refused, never stored as none; the end not before the start.
  for (auto [champ, libelle, cible] : {std::tuple{"date_debut", "Date de début", &f.date_debut},
                                       std::tuple{"date_fin", "Date de fin", &f.date_fin}})
    if (auto r = refus_date(champ, rq.form.get(champ), rq.t(libelle), *cible))
      return refus(r->champ, r->message);
  // Has to follow the loop, which is what fills both dates.
  if (auto r =
          refus_ordre_dates("date_fin", f.date_debut, f.date_fin, rq.t("Date de fin"), rq.t("Date de début")))
    return refus(r->champ, r->message);
  // The attachment is optional here, unlike in the documents section. With no file chosen, the two
  // file columns stay unset and the training is saved alone.
  const UploadedFile* fichier = rq.file("fichier");
  std::optional<std::string> stocke;
  if (fichier && !fichier->nom_fichier.empty()) {
    std::string ext = extension_minuscule(fichier->nom_fichier);
    if (!extension_parmi(ext, EXTENSIONS_DOCUMENT_AUTORISEES()))
      return refus("fichier", rq.t(MESSAGE_FORMAT_DOCUMENT));
    if (!contenu_conforme(fichier->contenu, ext)) return refus("fichier", rq.t(MESSAGE_CONTENU_DOCUMENT));
    std::string nom = tronquer_caracteres(nom_telechargement(fichier->nom_fichier), 200);
    // Besides naming the file, a filled stocke records that something was written to storage,
    // which decides how the commit is done further down.
    stocke = nom_stockage(e->id, nom);
    sauvegarder_upload(DOSSIER_FORMATIONS, *stocke, fichier->contenu);
    f.nom_fichier = nom;
    f.chemin_stockage = stocke;
  }
  f.employee_id = e->id;
  f.intitule = intitule;
  f.organisme = rogne_ou_rien(rq.form.get("organisme"));
  f.duree_libelle = rogne_ou_rien(rq.form.get("duree_libelle"));
  f.resultat = rogne_ou_rien(rq.form.get("resultat"));
  f.cree_par_id = utilisateur(rq);
  s.insert(f);
  log_action(s, "ajout_formation_employe", "employee", e->matricule, intitule);
  // With an attachment, a failed commit must also take the new file back out. Without one there is
  // nothing to undo, and stocke must not be dereferenced.
  if (stocke)
    valider_avec_fichier(s, DOSSIER_FORMATIONS, *stocke);
  else
    s.commit();
  rq.flash("success", rq.t("Formation ajoutée."));
  return redirect(retour);
}

Response employee_training_telecharger(Request& rq, std::int64_t training_id) {
  auto f = rq.db().find<EmployeeTraining>(training_id);
  if (!f) return not_found();
  // A training saved without an attachment exists but has nothing to send, so the answer is not
  // found.
  if (!f->chemin_stockage || f->chemin_stockage->empty()) return not_found();
  auto contenu = lire_upload(DOSSIER_FORMATIONS, *f->chemin_stockage);
  if (!contenu) return not_found();
  // When no download name was recorded, the storage name stands in for it, and the content type
  // follows whichever name was chosen.
  std::string nom = f->nom_fichier.value_or(*f->chemin_stockage);
  return telechargement(std::move(*contenu), nom, type_contenu_fichier(nom));
}

Response employee_training_supprimer(Request& rq, std::int64_t training_id) {
  db::Session& s = rq.db();
  auto f = s.find<EmployeeTraining>(training_id);
  if (!f) return not_found();
  auto e = s.find<Employee>(f->employee_id);
  log_action(s, "suppression_formation_employe", "employee", e ? e->matricule : "", f->intitule);
  s.remove(*f);
  s.commit();
  // Tested because the attachment is optional, and run after the commit so that a failed deletion
  // keeps both the row and its file.
  if (f->chemin_stockage && !f->chemin_stockage->empty())
    supprimer_fichiers({{DOSSIER_FORMATIONS, *f->chemin_stockage}});
  rq.flash("success", rq.t("Formation supprimée."));
  return redirect(section(f->employee_id, "section-formation"));
}

}  // namespace

void enregistrer_routes_employees_documents(Module& m) {
  // Called once per route to build a new guard list, with the login guard placed before the module
  // right. Everything that changes data asks for "gestion", and so do the document and training
  // downloads.
  auto gestion = [] { return std::vector<Guard>{login_required(), module_required("employes", "gestion")}; };
  m.post("/employes/<int:emp_id>/documents/ajouter", EP(employee_document_ajouter), gestion());
  m.get("/employes/document/<int:doc_id>/telecharger", EP(employee_document_telecharger), gestion());
  m.post("/employes/document/<int:doc_id>/supprimer", EP(employee_document_supprimer), gestion());
  // The one route open with the "lecture" right, so users who may only consult employees can still
  // see the photo.
  m.get("/employes/<int:emp_id>/photo", EP(employee_photo_afficher),
        {login_required(), module_required("employes", "lecture")});
  m.post("/employes/<int:emp_id>/photo/televerser", EP(employee_photo_televerser), gestion());
  m.post("/employes/<int:emp_id>/photo/supprimer", EP(employee_photo_supprimer), gestion());
  m.post("/employes/<int:emp_id>/entretiens/ajouter", EP(employee_performance_ajouter), gestion());
  m.post("/employes/entretien/<int:review_id>/supprimer", EP(employee_performance_supprimer), gestion());
  m.post("/employes/<int:emp_id>/formations/ajouter", EP(employee_training_ajouter), gestion());
  m.get("/employes/formation/<int:training_id>/telecharger", EP(employee_training_telecharger), gestion());
  m.post("/employes/formation/<int:training_id>/supprimer", EP(employee_training_supprimer), gestion());
}

}  // namespace solvenar
