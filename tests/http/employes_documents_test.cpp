// Documents, photo, quick reviews and trainings of the employee's dossier, end
// to end on SQLite and PostgreSQL: files checked by content, stored under unique
// names, served back, and removed once their rows are gone.
#include <gtest/gtest.h>

#include <filesystem>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "employes_test.h"
#include "hr/performance_formation_records.h"

using namespace solvenar;
using namespace solvenar::test;
namespace fs = std::filesystem;

namespace {

// Encodes a real 2 x 2 picture of four RGB pixels, so its bytes match the format asked for and
// pass the check on content. The file name and type sent with it are chosen by each test.
std::string image(bool png) {
  const unsigned char pixels[] = {200, 30, 30, 30, 200, 30, 30, 30, 200, 250, 250, 250};
  std::string r;
  // stb hands over the file in one or several pieces, so each call appends to the string passed as
  // context.
  auto ecrire = [](void* c, void* d, int n) {
    static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
  };
  // For PNG the last argument is the length of a row in bytes, 2 pixels of 3 bytes = 6; for JPEG
  // it is the quality, 90 out of 100.
  if (png)
    stbi_write_png_to_func(ecrire, &r, 2, 2, 3, pixels, 6);
  else
    stbi_write_jpg_to_func(ecrire, &r, 2, 2, 3, pixels, 90);
  return r;
}
// Starts with the %PDF- signature and is accepted as a PDF by the upload pages. Text added at its
// end keeps it accepted, which lets a test tell two uploads apart.
const std::string PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";

// Works on one employee's dossier through the pages, then looks at the three places where a
// request leaves traces: the rows, the audit log and the files under the server's data folder.
// Each test creates its own employee, so counts by employee_id start from zero.
class DossierEmploye : public ServeurParBase<DossierEmploye> {
 protected:
  // Returns the answer to the upload itself, normally a redirect; the message is on the page that
  // suivre() then fetches.
  Reponse envoyer(const std::string& chemin, httplib::MultipartFormDataItems items) {
    return admin->post_multipart(chemin, items);
  }
  std::string url(std::int64_t id, const std::string& suite) {
    return "/employes/" + std::to_string(id) + suite;
  }
  fs::path fichier(const std::string& dossier, const std::string& nom) {
    return serveur->data_dir() / dossier / nom;
  }
  // Stored files of one employee in a sub-folder.
  int fichiers_de(const std::string& dossier, std::int64_t id) {
    fs::path d = serveur->data_dir() / dossier;
    // The folder may not exist before the first file is stored, and directory_iterator throws on a
    // missing one.
    if (!fs::exists(d)) return 0;
    int n = 0;
    // The underscore belongs to the prefix: without it, employee 1 would also count the files of
    // employee 12. The comparison is true when the prefix is found at position 0, and then adds 1.
    for (auto& f : fs::directory_iterator(d))
      n += f.path().filename().string().rfind(std::to_string(id) + "_", 0) == 0;
    return n;
  }
};

TEST_P(DossierEmploye, DocumentsVerifiesParLeurContenu) {
  auto id = creer(unique("Porteur Documents"));
  admin->get(fiche(id));
  struct Cas {
    const char* nom;
    std::string type, fichier, contenu, message;
  };
  // Each case breaks one rule and respects the others, so its message tells which check answered.
  // The last two are real pictures of an accepted format under another format's name: the bytes
  // must fit the extension, not just some allowed type.
  const Cas cas[] = {
      {"sans type", "", "a.pdf", PDF, "Sélectionnez un type de document avant d'envoyer."},
      {"fichier sans nom", "Diplôme", "", "", "Sélectionnez un fichier avant d'envoyer."},
      {"extension refusée", "Diplôme", "cv.docx", PDF,
       "Format non supporté : utilisez un fichier PDF, PNG ou JPG."},
      {"faux PDF", "Diplôme", "cv.pdf", "<html>bonjour</html>",
       "Le contenu du fichier ne correspond pas à son format"},
      {"PNG nommé PDF", "Diplôme", "cv.pdf", image(true),
       "Le contenu du fichier ne correspond pas à son format"},
      {"JPEG nommé PNG", "Diplôme", "cv.png", image(false),
       "Le contenu du fichier ne correspond pas à son format"},
  };
  for (auto& c : cas) {
    httplib::MultipartFormDataItems items = {{"type_document", c.type, "", ""},
                                             {"date_expiration", "", "", ""},
                                             {"fichier", c.contenu, c.fichier, "application/octet-stream"}};
    auto r = suivre(envoyer(url(id, "/documents/ajouter"), items));
    EXPECT_TRUE(contient(r, c.message)) << c.nom;
  }
  auto date = suivre(envoyer(url(id, "/documents/ajouter"), {{"type_document", "Diplôme", "", ""},
                                                             {"date_expiration", "31/12/2026", "", ""},
                                                             {"fichier", PDF, "a.pdf", "application/pdf"}}));
  EXPECT_TRUE(contient(date, "Date d'expiration invalide."));
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<EmployeeDocument>().where("employee_id = ?", {id}).count(), 0)
      << "every refusal writes nothing";
  EXPECT_EQ(fichiers_de("employe_documents", id), 0) << "and stores nothing";

  // Accepted: the extension read in lower case; two uploads of one name never meet.
  for (int i = 0; i < 2; ++i) {
    // The content ends in 0, then in 1, while the name stays the same, so the download below can
    // show which file a row leads to.
    auto ok =
        suivre(envoyer(url(id, "/documents/ajouter"),
                       {{"type_document", "Contrat signé", "", ""},
                        {"libelle", "Contrat initial", "", ""},
                        {"date_expiration", "2026-12-31", "", ""},
                        {"fichier", PDF + std::to_string(i), "Contrat Été 2026.PDF", "application/pdf"}}));
    EXPECT_TRUE(contient(ok, "Document ajouté."));
  }
  auto docs = s.query<EmployeeDocument>().where("employee_id = ?", {id}).order_by("id").all();
  ASSERT_EQ(docs.size(), 2u);
  // The name stays readable for the user: accents dropped, spaces turned into underscores, the
  // extension's capitals left as they were.
  EXPECT_EQ(docs[0].nom_fichier, "Contrat_Ete_2026.PDF");
  EXPECT_NE(docs[0].chemin_stockage, docs[1].chemin_stockage);
  // Employee id, digits, eight hexadecimal characters, then the cleaned name. The leading id is
  // what fichiers_de() counts by.
  EXPECT_TRUE(
      std::regex_match(docs[0].chemin_stockage,
                       std::regex(std::to_string(id) + "_[0-9]+_[0-9a-f]{8}_Contrat_Ete_2026\\.PDF")));
  auto e = employe(id);
  EXPECT_EQ(audits(e->matricule, "ajout_document_employe").at(0).details, "Contrat signé");
  auto t = admin->get("/employes/document/" + std::to_string(docs[1].id) + "/telecharger");
  EXPECT_EQ(t.status, 200);
  // The final 1 marks the second upload, so this row leads to its own file and not to the first
  // one's.
  EXPECT_EQ(t.body, PDF + "1");
  EXPECT_EQ(t.header("Content-Type").rfind("application/pdf", 0), 0u);
  EXPECT_NE(t.header("Content-Disposition").find("Contrat_Ete_2026.PDF"), std::string::npos);

  // Deleting: the row, then the file; a file already gone never blocks it.
  auto chemin = fichier("employe_documents", docs[0].chemin_stockage);
  ASSERT_TRUE(fs::exists(chemin));
  admin->get(fiche(id));
  EXPECT_TRUE(contient(suivre(admin->post("/employes/document/" + std::to_string(docs[0].id) + "/supprimer")),
                       "Document supprimé."));
  EXPECT_FALSE(fs::exists(chemin));
  // Removed behind the server's back: the download then answers 404, yet the deletion below still
  // takes the row away and writes its audit row, the second of the two counted.
  fs::remove(fichier("employe_documents", docs[1].chemin_stockage));
  EXPECT_EQ(admin->get("/employes/document/" + std::to_string(docs[1].id) + "/telecharger").status, 404);
  admin->get(fiche(id));
  admin->post("/employes/document/" + std::to_string(docs[1].id) + "/supprimer");
  EXPECT_EQ(s.query<EmployeeDocument>().where("employee_id = ?", {id}).count(), 0);
  EXPECT_EQ(audits(e->matricule, "suppression_document_employe").size(), 2u);
}

TEST_P(DossierEmploye, PhotoRemplaceeEtServieSansDevinerLeType) {
  auto id = creer(unique("Porteur Photo"));
  admin->get(fiche(id));
  // Real PNG bytes under a refused extension, then an accepted extension over bytes that are no
  // PNG or JPG: both the name and the content have to pass.
  EXPECT_TRUE(contient(
      suivre(envoyer(url(id, "/photo/televerser"), {{"photo", image(true), "portrait.gif", "image/gif"}})),
      "Format non supporté : utilisez une image PNG ou JPG."));
  EXPECT_TRUE(contient(
      suivre(envoyer(url(id, "/photo/televerser"), {{"photo", "GIF89a...", "portrait.png", "image/png"}})),
      "Le contenu du fichier n'est pas une image PNG ou JPG valide."));
  EXPECT_EQ(admin->get(url(id, "/photo")).status, 404) << "no photo yet";

  EXPECT_TRUE(contient(
      suivre(envoyer(url(id, "/photo/televerser"), {{"photo", image(false), "portrait.JPEG", "image/jpeg"}})),
      "Photo mise à jour."));
  auto premiere = *employe(id)->photo_filename;
  EXPECT_TRUE(premiere.ends_with(".jpeg")) << premiere;
  auto vue = admin->get(url(id, "/photo"));
  EXPECT_EQ(vue.status, 200);
  // Compared as a prefix, since parameters may follow the type. nosniff tells the browser to keep
  // to that type instead of guessing one from the bytes, and inline lets the photo show in the
  // page.
  EXPECT_EQ(vue.header("Content-Type").rfind("image/jpeg", 0), 0u);
  EXPECT_EQ(vue.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(vue.header("Content-Disposition").rfind("inline", 0), 0u);

  admin->get(fiche(id));
  // No deletion in between: replacing has to remove the old file by itself. A name that changes
  // with the photo lets the two files be told apart here.
  envoyer(url(id, "/photo/televerser"), {{"photo", image(true), "portrait.png", "image/png"}});
  auto seconde = *employe(id)->photo_filename;
  EXPECT_NE(seconde, premiere);
  EXPECT_FALSE(fs::exists(fichier("employe_photos", premiere))) << "the previous photo is removed";
  EXPECT_TRUE(fs::exists(fichier("employe_photos", seconde)));

  admin->get(fiche(id));
  EXPECT_TRUE(contient(suivre(admin->post(url(id, "/photo/supprimer"))), "Photo supprimée."));
  EXPECT_FALSE(employe(id)->photo_filename);
  EXPECT_FALSE(fs::exists(fichier("employe_photos", seconde)));
  auto m = employe(id)->matricule;
  // The deletion just made already wrote a row, so the second attempt is measured against this
  // count and not against zero.
  auto avant = audits(m, "photo_employe_supprimee").size();
  admin->get(fiche(id));
  auto rien = suivre(admin->post(url(id, "/photo/supprimer")));
  EXPECT_FALSE(contient(rien, "Photo supprimée.")) << "without photo: no message";
  EXPECT_EQ(audits(m, "photo_employe_supprimee").size(), avant) << "and nothing written";
}

TEST_P(DossierEmploye, EntretiensEtFormations) {
  auto id = creer(unique("Porteur Entretiens"));
  auto m = employe(id)->matricule;
  admin->get(fiche(id));
  EXPECT_TRUE(
      contient(suivre(admin->post(url(id, "/entretiens/ajouter"), {{"date_entretien", "14/12/2026"}})),
               "Date d'entretien invalide."));
  // Text, a negative rate, two that are too large, and NaN. NaN reads as a number in many parsers
  // and compares false with either bound, so a check that only refuses below or above would let it
  // in.
  for (const char* taux : {"cinq", "-500", "1e308", "1001", "NaN"})
    EXPECT_TRUE(contient(suivre(admin->post(url(id, "/entretiens/ajouter"), {{"date_entretien", "2026-12-14"},
                                                                            {"taux_augmentation_performance", taux}})),
                         "Taux d'augmentation invalide."))
        << taux;
  EXPECT_TRUE(contient(suivre(admin->post(url(id, "/entretiens/ajouter"), {{"date_entretien", "9999-12-14"}})),
                       "Date d'entretien invalide."));
  EXPECT_EQ(db::Session(serveur->base()).query<EmployeePerformanceReview>().where("employee_id = ?", {id}).count(), 0);
  EXPECT_TRUE(contient(
      suivre(admin->post(url(id, "/entretiens/ajouter"), {{"date_entretien", "2026-12-14"},
                                                          {"evaluateur", " Chef "},
                                                          {"taux_augmentation_performance", "2,5"}})),
      "Entretien enregistré."));
  db::Session s(serveur->base());
  auto revue = s.query<EmployeePerformanceReview>().where("employee_id = ?", {id}).first();
  ASSERT_TRUE(revue);
  // The form takes a percentage, here with a decimal comma, and the record keeps a fraction: 2,5
  // is 2.5 / 100 = 0.025.
  EXPECT_DOUBLE_EQ(*revue->taux_augmentation_performance, 0.025);
  EXPECT_EQ(revue->evaluateur, "Chef");
  EXPECT_FALSE(revue->appreciation);
  EXPECT_FALSE(revue->cycle_id);
  EXPECT_EQ(audits(m, "ajout_entretien_performance").size(), 1u);
  admin->get(fiche(id));
  EXPECT_TRUE(contient(suivre(admin->post("/employes/entretien/" + std::to_string(revue->id) + "/supprimer")),
                       "Entretien supprimé."));

  EXPECT_TRUE(contient(suivre(envoyer(url(id, "/formations/ajouter"), {{"intitule", " ", "", ""}})),
                       "L'intitulé de la formation est obligatoire."));
  EXPECT_TRUE(
      contient(suivre(envoyer(url(id, "/formations/ajouter"),
                              {{"intitule", "Excel", "", ""}, {"fichier", "MZ\x90", "setup.exe", ""}})),
               "Format non supporté : utilisez un fichier PDF, PNG ou JPG."));
  EXPECT_EQ(s.query<EmployeeTraining>().where("employee_id = ?", {id}).count(), 0);
  EXPECT_EQ(fichiers_de("employe_formations", id), 0);
  // Dates that do not read, out of 1900-2100, or an end before the start: refused, nothing stored.
  struct CasDates {
    const char *debut, *fin, *message;
  };
  // One bad value per case: a month 13, a year 0000, then two valid dates in the wrong order. The
  // message names the field at fault.
  const CasDates refusees[] = {
      {"2026-13-01", "2026-11-30", "Date de début : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {"2026-11-01", "0000-01-01", "Date de fin : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {"2026-11-30", "2026-11-01", "Date de fin : la date ne peut pas précéder « Date de début »."},
  };
  // A valid certificate goes with each refused training, so a file stored before the dates are
  // checked and not taken back would show in the count below.
  for (auto& c : refusees) {
    auto r = suivre(envoyer(url(id, "/formations/ajouter"), {{"intitule", "Sécurité incendie", "", ""},
                                                            {"date_debut", c.debut, "", ""},
                                                            {"date_fin", c.fin, "", ""},
                                                            {"fichier", PDF, "attestation.pdf", "application/pdf"}}));
    EXPECT_TRUE(contient(r, c.message)) << c.debut << " " << c.fin;
  }
  EXPECT_EQ(s.query<EmployeeTraining>().where("employee_id = ?", {id}).count(), 0);
  EXPECT_EQ(fichiers_de("employe_formations", id), 0) << "no certificate left behind";
  // The start date is optional: left empty it is saved as null, and the end date then has nothing
  // to be compared with.
  auto ok = suivre(
      envoyer(url(id, "/formations/ajouter"), {{"intitule", "Sécurité incendie", "", ""},
                                               {"date_debut", "", "", ""},
                                               {"date_fin", "2026-11-30", "", ""},
                                               {"fichier", PDF, "attestation.pdf", "application/pdf"}}));
  EXPECT_TRUE(contient(ok, "Formation ajoutée."));
  auto f = s.query<EmployeeTraining>().where("employee_id = ?", {id}).first();
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->date_debut);
  EXPECT_TRUE(f->date_fin);
  EXPECT_EQ(f->nom_fichier, "attestation.pdf");
  EXPECT_EQ(admin->get("/employes/formation/" + std::to_string(f->id) + "/telecharger").body, PDF);
  EXPECT_EQ(audits(m, "ajout_formation_employe").at(0).details, "Sécurité incendie");
  // chemin_stockage is optional here, unlike a document's, since a training can be saved without a
  // certificate.
  auto chemin = fichier("employe_formations", *f->chemin_stockage);
  admin->get(fiche(id));
  admin->post("/employes/formation/" + std::to_string(f->id) + "/supprimer");
  EXPECT_FALSE(fs::exists(chemin));
  EXPECT_EQ(audits(m, "suppression_formation_employe").at(0).details, "Sécurité incendie");

  // A training without certificate has nothing to download.
  envoyer(url(id, "/formations/ajouter"), {{"intitule", "Sans certificat", "", ""}});
  auto sans = s.query<EmployeeTraining>().where("employee_id = ?", {id}).first();
  EXPECT_EQ(admin->get("/employes/formation/" + std::to_string(sans->id) + "/telecharger").status, 404);
}

TEST_P(DossierEmploye, UneSectionRefuseeGardeLaSaisieEtNommeLeChamp) {
  auto id = creer(unique("Porteur Saisies"));
  admin->get(fiche(id));
  // formulaire is the id of the form on the page, champ the field expected to carry the error. The
  // photo case has no gardes, as a file field can't be filled in again.
  struct Cas {
    const char* section;
    std::string chemin;
    httplib::MultipartFormDataItems items;
    std::string formulaire, champ;
    std::vector<std::string> gardes;  // what the form shows again
  };
  // Values are looked for as the HTML holds them. The label with angle brackets must come back
  // escaped, and the wrong entries, such as 31/12/2030 or 3 pour cent, must come back as typed so
  // the user can correct them.
  const Cas cas[] = {
      {"document",
       url(id, "/documents/ajouter"),
       {{"type_document", "Diplôme", "", ""},
        {"libelle", "Master <2024>", "", ""},
        {"date_expiration", "31/12/2030", "", ""},
        {"fichier", PDF, "m.pdf", "application/pdf"}},
       "ajout-document",
       "date_expiration",
       {"value=\"Master &lt;2024&gt;\"", "value=\"31/12/2030\"", "<option value=\"Diplôme\" selected>"}},
      {"document sans fichier",
       url(id, "/documents/ajouter"),
       {{"type_document", "Contrat signé", "", ""}, {"libelle", "Avenant", "", ""}},
       "ajout-document",
       "fichier",
       {"value=\"Avenant\"", "<option value=\"Contrat signé\" selected>"}},
      {"entretien",
       url(id, "/entretiens/ajouter"),
       {{"date_entretien", "2026-12-01", "", ""},
        {"evaluateur", "Chef Koné", "", ""},
        {"commentaire", "Très bien", "", ""},
        {"taux_augmentation_performance", "3 pour cent", "", ""}},
       "ajout-entretien",
       "taux_augmentation_performance",
       {"value=\"Chef Koné\"", "value=\"Très bien\"", "value=\"3 pour cent\"", "value=\"2026-12-01\""}},
      {"formation",
       url(id, "/formations/ajouter"),
       {{"intitule", "", "", ""}, {"organisme", "CFP Bamako", "", ""}, {"duree_libelle", "3 jours", "", ""}},
       "ajout-formation",
       "intitule",
       {"value=\"CFP Bamako\"", "value=\"3 jours\""}},
      {"photo",
       url(id, "/photo/televerser"),
       {{"photo", "GIF89a", "p.gif", "image/gif"}},
       "photo-identite",
       "photo",
       {}},
  };
  for (auto& c : cas) {
    auto page = suivre(envoyer(c.chemin, c.items));
    // The search is limited to one form, from its id to the next closing form tag, so a value or
    // an error shown elsewhere on the page doesn't count. The ASSERT stops the test when the id is
    // missing, since npos can't serve as a start.
    auto debut = page.body.find("id=\"" + c.formulaire + "\"");
    ASSERT_NE(debut, std::string::npos) << c.section;
    std::string formulaire = page.body.substr(debut, page.body.find("</form>", debut) - debut);
    EXPECT_NE(formulaire.find("data-champ-erreur=\"" + c.champ + "\""), std::string::npos) << c.section;
    for (auto& g : c.gardes) EXPECT_NE(formulaire.find(g), std::string::npos) << c.section << ": " << g;
    // The refused entry serves one display: on the next visit no part of the page still marks the
    // field. The whole body is searched this time, not just the form.
    auto encore = admin->get(fiche(id));
    EXPECT_EQ(encore.body.find("data-champ-erreur=\"" + c.champ + "\""), std::string::npos)
        << c.section << ": shown once";
  }
}

// Each section's page sends the user back to the dossier at that section, with
// its message in the page's category: a refusal as danger, a change as success.
TEST_P(DossierEmploye, RetourALaSectionEtCategorieDesMessages) {
  auto id = creer(unique("Porteur Sections"));
  admin->get(fiche(id));
  struct Cas {
    std::string chemin;
    httplib::MultipartFormDataItems items;
    std::string ancre, categorie, message;
  };
  // The order matters. The photo can only be deleted because the case before it stored one, and
  // the accepted document, review and training are the rows deleted at the end.
  std::vector<Cas> cas = {
      {url(id, "/documents/ajouter"),
       {{"type_document", "", "", ""}},
       "#section-documents",
       "danger",
       "Sélectionnez un type de document avant d'envoyer."},
      {url(id, "/documents/ajouter"),
       {{"type_document", "Diplôme", "", ""}, {"fichier", PDF, "d.pdf", "application/pdf"}},
       "#section-documents",
       "success",
       "Document ajouté."},
      {url(id, "/photo/televerser"),
       {{"photo", image(true), "p.gif", "image/gif"}},
       "#section-identite",
       "danger",
       "Format non supporté : utilisez une image PNG ou JPG."},
      {url(id, "/photo/televerser"),
       {{"photo", image(true), "p.png", "image/png"}},
       "#section-identite",
       "success",
       "Photo mise à jour."},
      {url(id, "/photo/supprimer"), {}, "#section-identite", "success", "Photo supprimée."},
      {url(id, "/entretiens/ajouter"),
       {{"date_entretien", "hier", "", ""}},
       "#section-performance",
       "danger",
       "Date d'entretien invalide."},
      {url(id, "/entretiens/ajouter"),
       {{"date_entretien", "2026-03-01", "", ""}},
       "#section-performance",
       "success",
       "Entretien enregistré."},
      {url(id, "/formations/ajouter"),
       {{"intitule", "", "", ""}},
       "#section-formation",
       "danger",
       "L'intitulé de la formation est obligatoire."},
      {url(id, "/formations/ajouter"),
       {{"intitule", "Sécurité", "", ""}},
       "#section-formation",
       "success",
       "Formation ajoutée."},
  };
  // Checks the redirect itself before following it, because the fragment is part of the address
  // and is not sent with the next request. The message goes through html() since it is looked for
  // in the page's source, where special characters are escaped.
  auto verifier = [&](const Reponse& r, const std::string& ancre, const std::string& categorie,
                      const std::string& message) {
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location(), fiche(id) + ancre);
    EXPECT_NE(suivre(r).body.find("<div class=\"message message-" + categorie + "\" role=\"status\">" +
                                  html(message)),
              std::string::npos);
  };
  for (auto& c : cas) {
    SCOPED_TRACE(c.chemin + " " + c.message);
    verifier(envoyer(c.chemin, c.items), c.ancre, c.categorie, c.message);
  }
  db::Session s(serveur->base());
  auto doc = s.query<EmployeeDocument>().where("employee_id = ?", {id}).first();
  auto revue = s.query<EmployeePerformanceReview>().where("employee_id = ?", {id}).first();
  auto formation = s.query<EmployeeTraining>().where("employee_id = ?", {id}).first();
  // One row of each kind is left by the accepted cases; the test stops if one is missing, since
  // the three are dereferenced below.
  ASSERT_TRUE(doc && revue && formation);
  // These addresses carry the id of the record and not the employee's, so the page has to find the
  // way back to the dossier from the row it deletes.
  verifier(admin->post("/employes/document/" + std::to_string(doc->id) + "/supprimer"), "#section-documents",
           "success", "Document supprimé.");
  verifier(admin->post("/employes/entretien/" + std::to_string(revue->id) + "/supprimer"),
           "#section-performance", "success", "Entretien supprimé.");
  verifier(admin->post("/employes/formation/" + std::to_string(formation->id) + "/supprimer"),
           "#section-formation", "success", "Formation supprimée.");
  auto matricule = employe(id)->matricule;
  EXPECT_EQ(audits(matricule, "photo_employe_televersee").size(), 1u) << "the refused photo writes nothing";
  EXPECT_EQ(audits(matricule, "suppression_entretien_performance").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Bases, DossierEmploye, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
