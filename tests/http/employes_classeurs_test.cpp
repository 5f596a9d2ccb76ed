// The personnel file's spreadsheets end to end, on SQLite and PostgreSQL: the
// template download, an import whose credentials are shown once, a file that
// cannot be read saving nothing, and the export by access level.
#include "hr/employes_classeurs.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "employes_test.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Drives the import and export pages through the admin client of the base class. The helpers build
// an upload from the template the server itself serves, so a test gives only data rows, and a
// change to the template's title or headings follows into the upload.
class ClasseursEmployesPages : public ServeurParBase<ClasseursEmployesPages> {
 protected:
  // The template as downloaded, with rows written over its example row.
  std::string modele_rempli(const std::vector<std::vector<std::string>>& lignes) {
    auto r = admin->get("/employes/import/modele.xlsx");
    EXPECT_EQ(r.status, 200);
    // Only the title and the first row of the downloaded sheet are kept: the example row is left
    // behind because the new workbook starts empty.
    auto lu = xlsx::lire_feuille_active(r.body);
    xlsx::Classeur c;
    auto& f = c.feuille(lu.titre);
    for (std::size_t col = 0; col < lu.lignes[0].size(); ++col) f.texte(0, int(col), lu.lignes[0][col].texte);
    for (std::size_t i = 0; i < lignes.size(); ++i)
      for (std::size_t col = 0; col < lignes[i].size(); ++col)
        if (!lignes[i][col].empty()) f.texte(int(i) + 1, int(col), lignes[i][col]);
    return c.octets();
  }
  Reponse importer(const std::string& octets, const std::string& nom = "employes.xlsx") {
    return admin->post_multipart("/employes/import", {{"fichier", octets, nom, xlsx::TYPE_MIME_XLSX}});
  }
  // Name, hire date and category in B, F and K.
  static std::vector<std::string> ligne(const std::string& nom, const std::string& enfants = "") {
    // Indexes count from zero, so 1 is column B, 5 is F, 10 is K and 13, the number of children,
    // is N. The other columns stay empty, and so does N when enfants is not given.
    std::vector<std::string> l(31);
    l[1] = nom;
    l[5] = "15/01/2024";
    l[10] = "Cat 2";
    l[13] = enfants;
    return l;
  }
};

TEST_P(ClasseursEmployesPages, ModeleImportEtIdentifiantsUneFois) {
  auto modele = admin->get("/employes/import/modele.xlsx");
  EXPECT_EQ(modele.status, 200);
  EXPECT_NE(modele.header("Content-Type").find("spreadsheetml"), std::string::npos);
  EXPECT_NE(modele.header("Content-Disposition").find("Modele_import_employes.xlsx"),
            std::string::npos);

  std::string a = unique("Import Awa"), b = unique("Import Binta"), c = unique("Sans date");
  auto sans_date = ligne(c);
  sans_date[5] = "";
  auto r = importer(modele_rempli({ligne(a), ligne(b), sans_date}));
  ASSERT_EQ(r.status, 302);
  EXPECT_EQ(r.location(), "/employes/import/resultat");
  auto page = admin->get("/employes/import/resultat");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(contient(page, "Ligne 4 (" + c + ") : date d'embauche manquante ou invalide - ligne ignorée."));
  EXPECT_TRUE(contient(page, "2 employé(s) créé(s) — voir les identifiants Timesheet générés sur la page suivante."));
  auto ea = employe_nomme(a), eb = employe_nomme(b);
  ASSERT_TRUE(ea && eb);
  EXPECT_TRUE(contient(page, ea->matricule));
  EXPECT_TRUE(contient(page, "Retour à la liste des employés"));
  EXPECT_EQ(audits(ea->matricule, "import_masse_employe").size(), 1u);

  // The first view used the result up: asking again leads back to the list with a notice, so the
  // credentials are not shown twice.
  auto encore = admin->get("/employes/import/resultat");
  EXPECT_EQ(encore.location(), "/employes");
  EXPECT_TRUE(contient(suivre(encore), "Aucun résultat à afficher (déjà consulté ou session expirée)."));
}

TEST_P(ClasseursEmployesPages, FichierIllisibleOuAbsent) {
  auto avant = contenu_base(serveur->base());
  std::string a = unique("Illisible Awa");
  // The second row has a word where column N wants a number. The first row is valid, and its
  // absence afterwards shows that one unreadable cell stops the whole file.
  auto r = suivre(importer(modele_rempli({ligne(a), ligne(unique("Illisible Binta"), "deux")}), "liste.xlsx"));
  EXPECT_TRUE(contient(r, "Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."));
  EXPECT_FALSE(employe_nomme(a)) << "nothing of the file is saved";
  EXPECT_NE(serveur->journal().find("Echec de l'import Excel des employes (fichier=liste.xlsx)"), std::string::npos);
  // Opens with the signature of a zip, which an xlsx is, but no archive follows: looking at the
  // first bytes is not enough to accept it.
  r = suivre(importer("PK\x03\x04 pas un zip"));
  EXPECT_TRUE(contient(r, "Fichier Excel illisible"));
  r = suivre(admin->post_multipart("/employes/import", {{"fichier", "", "", "application/octet-stream"}}));
  EXPECT_TRUE(contient(r, "Sélectionnez un fichier Excel à importer."));
  r = suivre(importer(modele_rempli({})));
  EXPECT_TRUE(contient(r, "Aucune ligne exploitable dans le fichier importé."));
  auto changees = tables_changees(serveur->base(), avant);
  changees.erase(std::remove(changees.begin(), changees.end(), "audit_log"), changees.end());
  // front() is evaluated only when the expectation fails, that is when the list has an element.
  EXPECT_TRUE(changees.empty()) << changees.front();
}

TEST_P(ClasseursEmployesPages, ExportSelonLeNiveau) {
  std::string nom = unique("Export Awa");
  auto id = creer(nom, {{"email", "awa.export@exemple.ml"}, {"numero_inps", "INPS-77"}});
  auto r = admin->get("/employes/export.xlsx?inclure_inactifs=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Fiche_employes_avec_sortis.xlsx"), std::string::npos);
  // Returns a pointer into the sheet it is given, so the sheet must outlive the result: hence the
  // named complet and partiel. Rows too short to have a column B are passed over.
  auto trouver = [&](const xlsx::FeuilleLue& f) -> const std::vector<xlsx::CelluleLue>* {
    for (auto& l : f.lignes)
      if (l.size() > 1 && l[1].texte == nom) return &l;
    return nullptr;
  };
  auto complet = xlsx::lire_feuille_active(r.body);
  auto* l = trouver(complet);
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[26].texte, "awa.export@exemple.ml");
  EXPECT_EQ((*l)[32].texte, "INPS-77");

  Client lecteur = connecte("lecture_seule");
  auto lu = lecteur.get("/employes/export.xlsx");
  ASSERT_EQ(lu.status, 200);
  EXPECT_NE(lu.header("Content-Disposition").find("Fiche_employes_actifs.xlsx"), std::string::npos);
  auto partiel = xlsx::lire_feuille_active(lu.body);
  l = trouver(partiel);
  ASSERT_TRUE(l);
  // The row keeps its full width: withheld values are blanked in place, so the columns after them
  // don't shift.
  EXPECT_EQ(l->size(), 35u);
  EXPECT_TRUE((*l)[26].est_vide());
  EXPECT_TRUE((*l)[32].est_vide());
  EXPECT_EQ(lecteur.get("/employes/import/modele.xlsx").status, 302) << "the template needs gestion";
  (void)id;
}

// Every message of an import reaches the page, however many rows failed; the
// credentials wait on the server for the account, so a browser that gave up on
// the import (it never got the answer's cookie) still finds them on its next visit.
TEST_P(ClasseursEmployesPages, MessagesEntiersEtResultatGardePourLeCompte) {
  std::vector<std::vector<std::string>> lignes;
  std::string cree = unique("Import Entier");
  lignes.push_back(ligne(cree));
  lignes.back()[10] = "Catégorie inconnue";
  for (int i = 0; i < 40; ++i) {
    lignes.push_back(ligne(unique("Sans date numéro " + std::to_string(i))));
    lignes.back()[5] = "";
  }
  auto modele = modele_rempli(lignes);
  auto r = importer(modele);
  ASSERT_EQ(r.location(), "/employes/import/resultat");
  auto page = admin->get("/employes/import/resultat");
  EXPECT_TRUE(contient(page, "1 employé(s) créé(s)"));
  EXPECT_TRUE(contient(page, "catégorie « Catégorie inconnue » inconnue"));
  EXPECT_TRUE(contient(page, "Ligne 3 (")) << "the first row error";
  EXPECT_TRUE(contient(page, "Ligne 42 (" + lignes.back()[1] + ") : date d'embauche manquante"))
      << "the last one";

  std::string perdu = unique("Import Perdu");
  {
    Client navigateur(*serveur);
    ASSERT_EQ(navigateur.connecter("rh", "motdepasse-rh-2026").status, 302);
    navigateur.get("/employes");
    // The redirect is not followed, so the result page stays unread and the credentials are still
    // waiting when this client goes.
    auto rep = navigateur.post_multipart("/employes/import", {{"fichier", modele_rempli({ligne(perdu)}),
                                                               "employes.xlsx", xlsx::TYPE_MIME_XLSX}});
    ASSERT_EQ(rep.status, 302);
  }  // the browser is gone with its cookies
  Client retour(*serveur);
  ASSERT_EQ(retour.connecter("rh", "motdepasse-rh-2026").status, 302);
  auto resultat = retour.get("/employes/import/resultat");
  ASSERT_EQ(resultat.status, 200);
  auto e = employe_nomme(perdu);
  ASSERT_TRUE(e);
  EXPECT_TRUE(contient(resultat, e->matricule));
}

// A file is read and checked whole before anything is written, the rows then
// written in short transactions: a file too long is refused with nothing saved,
// and other accounts' sign-ins and saves go through while an import runs.
TEST_P(ClasseursEmployesPages, ImportBorneEtLesAutresEcriventPendant) {
  std::vector<std::vector<std::string>> trop(LIGNES_MAX_IMPORT_EMPLOYES + 1, ligne(unique("Trop")));
  auto r = suivre(importer(modele_rempli(trop)));
  EXPECT_TRUE(contient(r, "Fichier trop long : 1000 lignes au plus par import."));
  EXPECT_FALSE(employe_nomme(trop[0][1]));

  std::vector<std::vector<std::string>> lignes;
  // Imported names continue with " n" and those typed by hand with " à la main", so the two LIKE
  // patterns at the end count them apart.
  const std::string prefixe = unique("Pendant");
  for (int i = 0; i < 60; ++i) lignes.push_back(ligne(prefixe + " n" + std::to_string(i)));
  auto fichier = modele_rempli(lignes);
  Client autre = connecte("admin_validateur");
  autre.get("/employes/nouveau");
  // Written by the import thread and read after join(), which orders the two accesses, so no lock
  // is needed.
  int statut_import = 0;
  // Statuses are gathered here and checked after join(): an ASSERT that returned while the thread
  // was still joinable would end the program in std::terminate.
  std::vector<int> connexions, creations;
  // The import goes through admin while the loop below works through other clients, so the two
  // threads share no client.
  std::thread import([&] { statut_import = importer(fichier).status; });
  for (int i = 0; i < 3; ++i) {
    Client c(*serveur);
    connexions.push_back(c.connecter("rh", "motdepasse-rh-2026").status);
    creations.push_back(
        autre.post("/employes/nouveau", formulaire(prefixe + " à la main " + std::to_string(i))).status);
    autre.get("/employes/nouveau");
  }
  import.join();
  EXPECT_EQ(statut_import, 302);
  for (int s : connexions) EXPECT_EQ(s, 302);
  for (int s : creations) EXPECT_EQ(s, 302);
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<Employee>().where("prenom_nom LIKE ?", {prefixe + " n%"}).count(), 60);
  EXPECT_EQ(s.query<Employee>().where("prenom_nom LIKE ?", {prefixe + " à la main%"}).count(), 3);
}

INSTANTIATE_TEST_SUITE_P(Bases, ClasseursEmployesPages, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
