// The personnel file's spreadsheets end to end, on SQLite and PostgreSQL: the
// template download, an import whose credentials are shown once, a file that
// cannot be read saving nothing, and the export by access level.
#include <gtest/gtest.h>

#include "core/xlsx.h"
#include "core/xlsx_lecture.h"
#include "employes_test.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

class ClasseursEmployesPages : public ServeurParBase<ClasseursEmployesPages> {
 protected:
  // The template as downloaded, with rows written over its example row.
  std::string modele_rempli(const std::vector<std::vector<std::string>>& lignes) {
    auto r = admin->get("/employes/import/modele.xlsx");
    EXPECT_EQ(r.status, 200);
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

  auto encore = admin->get("/employes/import/resultat");
  EXPECT_EQ(encore.location(), "/employes");
  EXPECT_TRUE(contient(suivre(encore), "Aucun résultat à afficher (déjà consulté ou session expirée)."));
}

TEST_P(ClasseursEmployesPages, FichierIllisibleOuAbsent) {
  auto avant = contenu_base(serveur->base());
  std::string a = unique("Illisible Awa");
  auto r = suivre(importer(modele_rempli({ligne(a), ligne(unique("Illisible Binta"), "deux")}), "liste.xlsx"));
  EXPECT_TRUE(contient(r, "Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."));
  EXPECT_FALSE(employe_nomme(a)) << "nothing of the file is saved";
  EXPECT_NE(serveur->journal().find("Echec de l'import Excel des employes (fichier=liste.xlsx)"), std::string::npos);
  r = suivre(importer("PK\x03\x04 pas un zip"));
  EXPECT_TRUE(contient(r, "Fichier Excel illisible"));
  r = suivre(admin->post_multipart("/employes/import", {{"fichier", "", "", "application/octet-stream"}}));
  EXPECT_TRUE(contient(r, "Sélectionnez un fichier Excel à importer."));
  r = suivre(importer(modele_rempli({})));
  EXPECT_TRUE(contient(r, "Aucune ligne exploitable dans le fichier importé."));
  auto changees = tables_changees(serveur->base(), avant);
  changees.erase(std::remove(changees.begin(), changees.end(), "audit_log"), changees.end());
  EXPECT_TRUE(changees.empty()) << changees.front();
}

TEST_P(ClasseursEmployesPages, ExportSelonLeNiveau) {
  std::string nom = unique("Export Awa");
  auto id = creer(nom, {{"email", "awa.export@exemple.ml"}, {"numero_inps", "INPS-77"}});
  auto r = admin->get("/employes/export.xlsx?inclure_inactifs=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Fiche_employes_avec_sortis.xlsx"), std::string::npos);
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
  EXPECT_EQ(l->size(), 35u);
  EXPECT_TRUE((*l)[26].est_vide());
  EXPECT_TRUE((*l)[32].est_vide());
  EXPECT_EQ(lecteur.get("/employes/import/modele.xlsx").status, 302) << "the template needs gestion";
  (void)id;
}

INSTANTIATE_TEST_SUITE_P(Bases, ClasseursEmployesPages, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
