// The organisation chart pages end to end, on SQLite and PostgreSQL: the tree,
// the JSON card and what it never holds, the team page, the self-service
// account that loses its last subordinate, the bulk assignment with its loop
// and unknown-supervisor refusals, the department normalisation, and the
// three exports read back as a reader would.
#include <gtest/gtest.h>

#include <fstream>

#include "core/commun/texte.h"
#include "core/xlsx_lecture.h"
#include "employes_test.h"
#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace {

// Drives the chart's pages over HTTP with an administrator's client, once per database. Each test
// writes its employees straight into the database through inserer, then requests a page, JSON
// document or export and looks for those same ids or unique names in the reply, so rows from
// elsewhere do not disturb it. Changes made through a form are read back from the database as well
// as from the message on the page. The rows must be committed before the request, because the
// server reads them in a session of its own.
class OrganigrammePages : public ServeurParBase<OrganigrammePages> {
 protected:
  std::int64_t inserer(const std::string& nom, const std::string& departement = "",
                       std::optional<std::int64_t> superviseur = std::nullopt, bool actif = true) {
    db::Session s(serveur->base());
    static int n = 0;
    Employee e;
    // The counter is static, so it runs on across the tests of one process and a number never
    // comes back within a run. With process id 41237 the second employee is ORG-1237-2.
    e.matricule = "ORG-" + std::to_string(::getpid() % 10000) + "-" + std::to_string(++n);
    e.prenom_nom = nom;
    e.date_embauche = std::chrono::year{2024} / 1 / 15;
    // An empty argument leaves the department unset instead of storing an empty string.
    if (!departement.empty()) e.departement = departement;
    e.superviseur_id = superviseur;
    e.actif = actif;
    e.fonction = "Agent";
    // Fixed salary and bank values that ArbreCarteEtEquipe searches for in the raw card. Changing
    // either one here without changing the search there would leave that check passing for
    // nothing.
    e.salaire_base_mensuel = 123456;
    e.numero_compte_bancaire = "ML-000-BANQUE";
    s.insert(e);
    s.commit();
    return e.id;
  }
  // Depth-first search that tests a node before its children and returns nullptr when the id is
  // nowhere in the tree. The pointer leads into the caller's document, which must outlive it. Each
  // node needs an "enfants" key, empty for a leaf, since operator[] on a const json does not
  // create a missing one.
  static const json* chercher(const json& arbre, std::int64_t id) {
    for (auto& n : arbre) {
      if (n["id"] == id) return &n;
      if (auto* t = chercher(n["enfants"], id)) return t;
    }
    return nullptr;
  }
};

TEST_P(OrganigrammePages, ArbreCarteEtEquipe) {
  std::string chef = unique("Org Chef"), adjoint = unique("Org Adjoint");
  auto a = inserer(chef, "Direction");
  auto b = inserer(adjoint, "Finance", a);
  auto c = inserer(unique("Org Agent"), "Finance", b);
  auto parti = inserer(unique("Org Parti"), "Finance", a, false);

  auto page = admin->get("/employes/organigramme");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(contient(page, chef));
  auto donnees = admin->get("/organigramme/donnees.json");
  ASSERT_EQ(donnees.status, 200);
  json j = json::parse(donnees.body);
  const json* na = chercher(j["arbre"], a);
  ASSERT_TRUE(na);
  // The chain is a, then b, then c: two people below a at any depth, but only b directly. The
  // inactive employee also has a as supervisor and counts in neither figure.
  EXPECT_EQ((*na)["effectif_total"], 2);
  EXPECT_EQ((*na)["directs"], 1);
  EXPECT_FALSE(chercher(j["arbre"], parti)) << "inactive employees are not on the chart";

  auto detail = admin->get("/organigramme/employe/" + std::to_string(b) + ".json");
  ASSERT_EQ(detail.status, 200);
  json d = json::parse(detail.body);
  // The whole set of keys is compared, not just the presence of some, so a field added to the card
  // fails here until someone decides that chart readers may see it.
  std::set<std::string> cles;
  for (auto& [k, v] : d.items()) cles.insert(k);
  EXPECT_EQ(cles, (std::set<std::string>{"id", "matricule", "nom", "initiales", "fonction", "departement", "categorie",
                                          "departement_cle", "couleur", "type_contrat", "date_embauche", "statut",
                                          "statut_libelle", "superviseur_id", "superviseur_nom", "a_photo", "equipe",
                                          "effectif_total", "url_dossier", "url_equipe"}));
  EXPECT_EQ(d["superviseur_nom"], chef);
  EXPECT_EQ(d["equipe"].size(), 1u);
  EXPECT_EQ(d["effectif_total"], 1);
  // The search runs on the raw body, so the value would be found under any key and at any depth.
  EXPECT_EQ(detail.body.find("123456"), std::string::npos) << "no salary";
  EXPECT_EQ(detail.body.find("ML-000"), std::string::npos) << "no bank detail";

  EXPECT_EQ(admin->get("/organigramme/employe/" + std::to_string(parti) + ".json").status, 404);
  EXPECT_EQ(admin->get("/organigramme/photo/" + std::to_string(c)).status, 404) << "no photo";
  // The team page separates two cases that the card does not: an inactive employee still has a
  // page, without members, while an id that matches nobody is a 404.
  EXPECT_EQ(admin->get("/organigramme/equipe/" + std::to_string(parti)).status, 200) << "inactive: empty team";
  EXPECT_EQ(admin->get("/organigramme/equipe/987654321").status, 404);
  auto equipe = admin->get("/organigramme/equipe/" + std::to_string(a));
  EXPECT_TRUE(contient(equipe, adjoint));
}

// The chart's two short lists: who has no supervisor, and whose supervisor
// left, each by lower-case name with the older record first between equal names.
TEST_P(OrganigrammePages, ListesSansSuperviseurEtSuperviseurParti) {
  const std::string m = unique("T");
  auto chef = inserer("chef " + m, "Direction");
  auto parti = inserer("Parti " + m, "Direction", std::nullopt, false);
  // Inserted out of order on purpose. "Alpha" and "alpha" are equal in lower case, so the lower id
  // decides and "Alpha" comes first. "Élan" ends up after "zeta" because its first UTF-8 byte, C3,
  // is above that of z, 7A; a language-aware collation would put it before, so both databases must
  // be made to agree on byte order.
  for (const char* prenom : {"zeta ", "Alpha ", "alpha ", "Élan ", "beta "}) inserer(prenom + m);
  // Compared without lowering the case, "Yann" would come first, as Y is 59 and c is 63 in
  // hexadecimal. The expected list has "carl" first.
  for (const char* prenom : {"Yann ", "carl "}) inserer(prenom + m, "Finance", parti);
  inserer("encadre " + m, "Finance", chef);

  auto page = admin->get("/employes/organigramme");
  ASSERT_EQ(page.status, 200);
  // Cuts one list out of the page by its id and returns its names in page order, without the
  // suffix m. It uses EXPECT because an ASSERT needs a function that returns void.
  auto liste = [&](const std::string& id) {
    auto debut = page.body.find("<ul id=\"" + id + "\">");
    EXPECT_NE(debut, std::string::npos) << id;
    std::string ul = page.body.substr(debut, page.body.find("</ul>", debut) - debut);
    std::vector<std::string> noms;
    for (auto p = ul.find("<li>"); p != std::string::npos; p = ul.find("<li>", p + 1)) {
      // The name lies between the tag and the opening bracket. In "<li>Alpha T1 (" the tag is at 0
      // and " (" at 12, so the name starts at 4 and is 12 - 0 - 4 = 8 characters long.
      std::string nom = ul.substr(p + 4, ul.find(" (", p) - p - 4);
      // Keeps only this test's people. The size is tested first because the subtraction on
      // unsigned sizes would wrap for a name shorter than the suffix.
      if (nom.size() > m.size() && nom.compare(nom.size() - m.size(), m.size(), m) == 0)
        noms.push_back(nom.substr(0, nom.size() - m.size()));
    }
    return noms;
  };
  EXPECT_EQ(liste("sans-superviseur"),
            (std::vector<std::string>{"Alpha ", "alpha ", "beta ", "chef ", "zeta ", "Élan "}));
  EXPECT_EQ(liste("superviseur-parti"), (std::vector<std::string>{"carl ", "Yann "}));
}

TEST_P(OrganigrammePages, CompteTimesheetPerdSonDernierSubordonne) {
  auto chef = inserer(unique("Org Encadrant"));
  auto sub = inserer(unique("Org Seul Subordonne"), "", chef);
  // The database name is part of the login, so the SQLite and PostgreSQL runs of one process use
  // different accounts.
  std::string u = "org-ts-" + std::to_string(::getpid() % 10000) + nom_base(GetParam());
  serveur->creer_compte(u, "employe_timesheet", "motdepasse-test-2026", false, chef);
  Client ts(*serveur);
  ASSERT_EQ(ts.connecter(u, "motdepasse-test-2026").status, 302);
  EXPECT_EQ(ts.get("/employes/organigramme").status, 200);
  EXPECT_NE(ts.get("/mon-timesheet").body.find("href=\"/employes/organigramme\""), std::string::npos)
      << "its menu shows the chart";
  EXPECT_EQ(ts.get("/organigramme/rattachements").status, 302) << "management screens are not for this account";
  // The change goes directly to the database and the client stays logged in. The refusal that
  // follows therefore shows that the right to see the chart is worked out at each request, not
  // kept from the login.
  executer("UPDATE employees SET actif = ? WHERE id = ?", {false, sub});
  auto r = ts.get("/employes/organigramme");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location(), "/mon-timesheet");
  EXPECT_EQ(ts.get("/mon-timesheet").body.find("href=\"/employes/organigramme\""), std::string::npos);
}

TEST_P(OrganigrammePages, RattachementsEnMasse) {
  std::string na = unique("Org A"), nb = unique("Org B"), nc = unique("Org C");
  auto a = inserer(na), b = inserer(nb), c = inserer(nc);
  admin->get("/organigramme/rattachements");
  // The field name carries the employee's id and the value the supervisor's. Neither a nor b has a
  // supervisor beforehand, so the loop exists only between two lines of this same form: the check
  // on b must take into account the link just accepted for a.
  auto r = admin->post("/organigramme/rattachements", {{"superviseur__" + std::to_string(a), std::to_string(b)},
                                                       {"superviseur__" + std::to_string(b), std::to_string(a)},
                                                       {"superviseur__" + std::to_string(c), "abc"}});
  ASSERT_EQ(r.status, 302);
  auto page = suivre(r);
  EXPECT_TRUE(contient(page, "1 rattachement(s) enregistré(s)."));
  EXPECT_TRUE(contient(page, "Refusé pour " + nb + " : le rattachement créerait une boucle hiérarchique."));
  EXPECT_TRUE(contient(page, "Refusé pour " + nc + " : superviseur introuvable."));
  EXPECT_EQ(employe(a)->superviseur_id, b);
  EXPECT_FALSE(employe(b)->superviseur_id);
  auto audit = audits(employe(a)->matricule, "modification_superviseur");
  ASSERT_EQ(audit.size(), 1u);
  // One entry, for the accepted link alone, with "aucun" standing for the absent former
  // supervisor.
  EXPECT_EQ(audit[0].details.value_or(""), "Superviseur : aucun → " + nb);

  // A number that matches no employee gets the same refusal as the text "abc" above. The value
  // "aucun" removes a's supervisor.
  r = admin->post("/organigramme/rattachements", {{"superviseur__" + std::to_string(c), "987654321"},
                                                  {"superviseur__" + std::to_string(a), "aucun"}});
  page = suivre(r);
  EXPECT_TRUE(contient(page, "Refusé pour " + nc + " : superviseur introuvable."));
  EXPECT_FALSE(employe(a)->superviseur_id) << "the other link of the submission is saved";
  page = suivre(admin->post("/organigramme/rattachements", {}));
  EXPECT_TRUE(contient(page, "Aucune modification."));
}

TEST_P(OrganigrammePages, NormalisationDesDepartements) {
  std::string suffixe = std::to_string(::getpid() % 1000) + nom_base(GetParam());
  std::string cible = "Finance" + suffixe;
  // Three spellings of one group: a trailing space, an accent and capitals. The group key is the
  // form without any of them, which is why one cle reaches both active employees.
  auto a = inserer(unique("Org Dep A"), "finance" + suffixe + " ");
  auto b = inserer(unique("Org Dep B"), "Financé" + suffixe);
  auto inactif = inserer(unique("Org Dep C"), "FINANCE" + suffixe, std::nullopt, false);
  executer("INSERT INTO departments (nom) VALUES (?), (?)", {"finance" + suffixe, "Financé" + suffixe});
  admin->get("/organigramme/departements");
  std::string cle = "finance" + minuscules(suffixe);
  auto page = suivre(admin->post("/organigramme/departements", {{"cle", cle}, {"libelle_cible", cible}}));
  EXPECT_TRUE(contient(page, "2 fiche(s) mise(s) à jour."));
  EXPECT_EQ(employe(a)->departement, cible);
  EXPECT_EQ(employe(b)->departement, cible);
  EXPECT_EQ(employe(inactif)->departement, "FINANCE" + suffixe) << "inactive employees keep their label";
  db::Session s(serveur->base());
  // The search goes by the suffix, so it finds whatever spelling is left. Two variants went in and
  // neither was the target label, yet exactly the target must remain.
  std::vector<std::string> restants;
  for (auto& l : s.lignes("SELECT nom FROM departments WHERE lower(nom) LIKE ?", {"%" + minuscules(suffixe)}))
    restants.push_back(l[0].en_texte());
  EXPECT_EQ(restants, std::vector<std::string>{cible});
  // Sending the same form again changes nothing. The inactive employee's old label is not counted
  // as work left to do.
  page = suivre(admin->post("/organigramme/departements", {{"cle", cle}, {"libelle_cible", cible}}));
  EXPECT_TRUE(contient(page, "Aucune fiche à modifier pour ce groupe."));
  page = suivre(admin->post("/organigramme/departements", {{"cle", cle}, {"libelle_cible", " "}}));
  EXPECT_TRUE(contient(page, "Choisissez un libellé à conserver."));
}

TEST_P(OrganigrammePages, ExportsClasseurEtPdf) {
  std::string chef = unique("Org Export Chef"), agent = unique("Org Export Agent");
  auto a = inserer(chef, "Export");
  inserer(agent, "Export", a);
  auto x = admin->get("/organigramme/export.xlsx");
  ASSERT_EQ(x.status, 200);
  EXPECT_NE(x.header("Content-Disposition").find("Organigramme_" + date_iso(aujourdhui()) + ".xlsx"),
            std::string::npos);
  auto f = xlsx::lire_feuille_active(x.body);
  EXPECT_EQ(f.titre, "Organigramme");
  EXPECT_EQ(f.cellule("K1").texte, "Effectif encadré");
  bool trouve = false;
  // Column C holds the indented name. The agent is one level below the chef, hence one group of
  // four no-break spaces, and the row's first column must hold at least 2. The size test protects
  // l[2] on short rows.
  for (auto& l : f.lignes)
    if (l.size() > 2 && l[2].texte == "\u00A0\u00A0\u00A0\u00A0" + agent) trouve = l[0].nombre >= 2;
  EXPECT_TRUE(trouve) << "indented by four no-break spaces a level";

  auto p = admin->get("/organigramme/export.pdf");
  ASSERT_EQ(p.status, 200);
  PdfLu pdf(p.body, "organigramme");
  EXPECT_TRUE(pdf.rendu_sans_erreur("organigramme_liste"));
  auto texte = pdf.texte();
  EXPECT_NE(texte.find("ORGANIGRAMME"), std::string::npos);
  EXPECT_NE(texte.find(agent), std::string::npos);
  EXPECT_NE(texte.find("Encadrés"), std::string::npos);
  // A4 in landscape, in points: 297 mm x 72 / 25.4 = 841.89 and 210 mm gives 595.276.
  EXPECT_NE(pdf.info().find("841.89 x 595.276"), std::string::npos) << pdf.info();
  EXPECT_EQ(pdf.titre().rfind("Organigramme - ", 0), 0u);
}

TEST_P(OrganigrammePages, ExportVisuel) {
  auto actif = inserer(unique("Org Visuel Actif"));
  auto inactif = inserer(unique("Org Visuel Inactif"), "", std::nullopt, false);
  // Both carry a photo on disk; only the active one may show it.

  std::filesystem::create_directories(serveur->data_dir() / "employe_photos");
  std::string photo = "org-" + std::to_string(actif) + ".png";
  {
    // A 1x1 red PNG.
    const unsigned char px[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                                0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
                                0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
                                0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(serveur->data_dir() / "employe_photos" / photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(px), sizeof px);
  }
  // Both records name the same file, so the only difference between the two drawings below is
  // whether the employee is active.
  executer("UPDATE employees SET photo_filename = ? WHERE id IN (?, ?)", {photo, actif, inactif});
  admin->get("/employes/organigramme");
  auto poster = [&](const json& corps) {
    return admin->post_brut("/organigramme/export-visuel.pdf", corps.dump(), "application/json");
  };
  // A box that is valid by default, so that each refusal below has a single cause. The id is a
  // json value because the cases pass an integer, a decimal and a string.
  auto boite = [](json id, double x = 10) {
    return json{{"id", id}, {"x", x}, {"y", 10}, {"w", 170}, {"h", 110}, {"nom", "Awa Traoré"}, {"fonction", "DG"}};
  };
  // One more than the 500 boxes accepted at the end of the test. In the same way the height 20001
  // below is one above the accepted 20000.
  json trop = json::array();
  for (int i = 0; i < 501; ++i) trop.push_back(boite(i));
  const std::vector<std::pair<const char*, json>> refus = {
      {"501 boîtes", {{"boites", trop}, {"largeur", 800}, {"hauteur", 600}}},
      {"largeur 0", {{"boites", {boite(1)}}, {"largeur", 0}, {"hauteur", 600}}},
      {"hauteur 20001", {{"boites", {boite(1)}}, {"largeur", 800}, {"hauteur", 20001}}},
      {"sans boîte", {{"boites", json::array()}, {"largeur", 800}, {"hauteur", 600}}},
      {"id décimal", {{"boites", {boite(1.5)}}, {"largeur", 800}, {"hauteur", 600}}},
      {"x en texte", {{"boites", {json{{"id", 1}, {"x", "a"}, {"y", 1}, {"w", 1}, {"h", 1}, {"nom", "A"}}}},
                      {"largeur", 800}, {"hauteur", 600}}},
      {"sans nom", {{"boites", {json{{"id", 1}, {"x", 1}, {"y", 1}, {"w", 1}, {"h", 1}}}}, {"largeur", 800},
                    {"hauteur", 600}}},
      {"liste", json::array()},
  };
  for (auto& [nom, corps] : refus) EXPECT_EQ(poster(corps).status, 400) << nom;
  EXPECT_EQ(admin->post_brut("/organigramme/export-visuel.pdf", "{pas du json", "application/json").status, 400);

  // Sends the employee's id as text and gives the second box a negative id, which belongs to no
  // employee; both forms are accepted.
  auto avec = [&](std::int64_t id) {
    json b = boite(std::to_string(id));
    json enfant = boite(-3, 300);
    enfant["superviseur"] = id;
    return poster({{"boites", {b, enfant}}, {"largeur", 800}, {"hauteur", 600}});
  };
  auto r = avec(actif);
  ASSERT_EQ(r.status, 200);
  PdfLu pdf(r.body, "visuel");
  EXPECT_TRUE(pdf.rendu_sans_erreur("organigramme_visuel"));
  // Pixels become points at three quarters: 800 x 0.75 = 600 and 600 x 0.75 = 450.
  EXPECT_NE(pdf.info().find("600 x 450 pts"), std::string::npos) << pdf.info();
  EXPECT_NE(pdf.texte().find("Awa Traoré"), std::string::npos);
  EXPECT_NE(pdf.images().find("image"), std::string::npos) << "the active employee's photo";
  PdfLu sans(avec(inactif).body, "visuel_inactif");
  auto images = sans.images();
  EXPECT_EQ(images.find(" image "), std::string::npos) << "an inactive employee's photo is never drawn: " << images;

  json grande = json::array();
  // Fifty positions across, from 10 to 10 + 49 x 200 = 9810, shared by ten boxes each. The right
  // edge, 9810 + 170 = 9980, stays inside the width of 20000.
  for (int i = 0; i < 500; ++i) grande.push_back(boite(i, 10 + (i % 50) * 200));
  auto g = poster({{"boites", grande}, {"largeur", 20000}, {"hauteur", 20000}});
  ASSERT_EQ(g.status, 200);
  PdfLu grand(g.body, "visuel_grand");
  // 20000 x 0.75 = 15000: the largest drawing keeps its scale and stays on a single page.
  EXPECT_NE(grand.info().find("15000 x 15000 pts"), std::string::npos) << grand.info();
  EXPECT_EQ(grand.pages(), 1);

}

INSTANTIATE_TEST_SUITE_P(Bases, OrganigrammePages, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace
