// The salary budget's pages end to end, on SQLite and PostgreSQL: creation and
// the status cycle, the lock, the position form's refusals (nothing written),
// the audit of a position change, hypotheses, allocations, the figures pages
// and the workbooks.
#include <gtest/gtest.h>

#include "core/audit.h"
#include "employes_test.h"
#include "lecture_xlsx.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace budget_salarial_http_test {

class PagesBudget : public ServeurParBase<PagesBudget> {
 protected:
  std::string page(Reponse r) { return lisible(suivre(r).body); }
  std::string url(std::int64_t v, const std::string& suite = "") {
    return "/budget-salarial/" + std::to_string(v) + suite;
  }
  // A draft made through the creation form; its id.
  std::int64_t creer_budget(const std::string& nom, const std::string& debut = "2027-01",
                            const std::string& duree = "2") {
    admin->get("/budget-salarial/nouveau");
    auto r = admin->post("/budget-salarial/nouveau",
                         {{"nom", nom}, {"date_debut", debut}, {"duree_annees", duree}});
    EXPECT_EQ(r.status, 302) << r.body.substr(0, 300);
    auto v = version_nommee(nom);
    return v ? v->id : 0;
  }
  std::optional<BudgetSalarialVersion> version_nommee(const std::string& nom) {
    db::Session s(serveur->base());
    return s.query<BudgetSalarialVersion>().where("nom = ?", {nom}).order_by("id DESC").first();
  }
  std::vector<BudgetPosteLigne> postes(std::int64_t v) {
    db::Session s(serveur->base());
    return s.query<BudgetPosteLigne>().where("version_id = ?", {v}).order_by("id").all();
  }
  long long compter(const std::string& sql, std::int64_t id) {
    db::Session s(serveur->base());
    return s.scalaire(sql, {id})->en_entier();
  }
  std::string poster(std::int64_t v, const std::string& suite, const Champs& champs) {
    return apres_post(*admin, url(v), url(v, suite), champs);
  }
  Champs poste(const std::string& titre, const Champs& autres = {}) {
    return avec({{"intitule_poste", titre},
                 {"salaire_base_mensuel", "250000"},
                 {"type_contrat", "CDI"},
                 {"methode_provision", "progressive"}},
                autres);
  }
  std::vector<AuditLog> audits(const std::string& action, const std::string& id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, id}).order_by("id").all();
  }
};

TEST_P(PagesBudget, CreationRefusEtCycleDesStatuts) {
  const std::string duree = "La durée doit être comprise entre 1 et 5 ans.";
  struct Cas {
    Champs champs;
    std::string message;
  } cas[] = {
      {{{"nom", " "}, {"date_debut", "2027-01"}, {"duree_annees", ""}}, "Le nom du budget est obligatoire."},
      {{{"nom", "B"}, {"date_debut", ""}, {"duree_annees", "2"}}, "La date de début est obligatoire."},
      {{{"nom", "B"}, {"date_debut", "2027-13"}, {"duree_annees", "2"}}, "Date de début invalide."},
      {{{"nom", "B"}, {"date_debut", "15/07/2027"}, {"duree_annees", "2"}}, "Date de début invalide."},
      {{{"nom", "B"}, {"date_debut", "2027-07"}, {"duree_annees", "0"}}, duree},
      {{{"nom", "B"}, {"date_debut", "2027-07"}, {"duree_annees", "6"}}, duree},
      {{{"nom", "B"}, {"date_debut", "2027-07"}, {"duree_annees", ""}}, duree},
      {{{"nom", "B"}, {"date_debut", "2027-07"}, {"duree_annees", "2.5"}}, duree},
      {{{"nom", std::string(151, 'n')}, {"date_debut", "2027-07"}, {"duree_annees", "2"}},
       "150 caractères au plus."},
      {{{"nom", "B"},
        {"date_debut", "2027-07"},
        {"duree_annees", "2"},
        {"type_version", std::string(61, 't')}},
       "60 caractères au plus."},
      {{{"nom", "B"}, {"date_debut", "2027-07"}, {"duree_annees", "2"}, {"devise_tenue_id", "999999"}},
       "Devise de tenue : valeur non reconnue."},
  };
  db::Session s(serveur->base());
  const auto avant = s.query<BudgetSalarialVersion>().count();
  for (auto& c : cas) {
    admin->get("/budget-salarial/nouveau");
    auto r = admin->post("/budget-salarial/nouveau", c.champs);
    EXPECT_EQ(r.status, 200) << c.message;
    EXPECT_NE(lisible(r.body).find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(lisible(r.body).find(duree),
              c.message == duree ? lisible(r.body).find(duree) : std::string::npos)
        << "only the first refusal is shown: " << c.message;
  }
  EXPECT_EQ(s.query<BudgetSalarialVersion>().count(), avant);

  const std::string nom = unique("Budget cycle");
  admin->get("/budget-salarial/nouveau");
  auto r = admin->post("/budget-salarial/nouveau",
                       {{"nom", nom}, {"date_debut", "2027-07-15"}, {"duree_annees", "3"}});
  EXPECT_NE(page(r).find("Budget « " + nom + " » créé."), std::string::npos);
  auto v = *version_nommee(nom);
  EXPECT_EQ(v.date_debut, (std::chrono::year{2027} / 7 / 1));
  EXPECT_EQ(v.type_version, "Draft");
  EXPECT_EQ(v.statut, "brouillon");
  EXPECT_EQ(audits("creation_budget_salarial", std::to_string(v.id)).size(), 1u);

  struct Etape {
    const char* action;
    std::string message;
    const char* statut;
  } etapes[] = {
      {"/approuver", "Seul un budget soumis peut être approuvé.", "brouillon"},
      {"/renvoyer-en-brouillon", "Seul un budget soumis peut être renvoyé en brouillon.", "brouillon"},
      {"/soumettre", "Budget « " + nom + " » soumis.", "soumis"},
      {"/soumettre", "Seul un budget en brouillon peut être soumis.", "soumis"},
      {"/renvoyer-en-brouillon", "Budget « " + nom + " » renvoyé en brouillon.", "brouillon"},
      {"/soumettre", "Budget « " + nom + " » soumis.", "soumis"},
      {"/approuver", "Budget « " + nom + " » approuvé.", "approuve"},
      {"/archiver", "Budget « " + nom + " » archivé.", "archive"},
      {"/archiver", "Ce budget est déjà archivé.", "archive"},
  };
  for (auto& e : etapes) {
    EXPECT_NE(poster(v.id, e.action, {}).find(e.message), std::string::npos) << e.action << " " << e.message;
    EXPECT_EQ(version_nommee(nom)->statut, e.statut) << e.action;
  }
  auto approuvee = *version_nommee(nom);
  EXPECT_TRUE(approuvee.approuve_par_id.has_value());
  EXPECT_TRUE(approuvee.approuve_le.has_value());
  EXPECT_EQ(admin->get("/budget-salarial/999999").status, 404);
  EXPECT_EQ(admin->get("/budget-salarial").status, 200);

  // An archived version still duplicates, into a draft; the history shows both.
  admin->get(url(v.id, "/dupliquer"));
  auto d = page(admin->post(url(v.id, "/dupliquer"), {{"nom", ""}}));
  EXPECT_NE(d.find("Le nom de la nouvelle version est obligatoire."), std::string::npos);
  d = page(admin->post(url(v.id, "/dupliquer"), {{"nom", nom + " V2"}, {"justification", " gel "}}));
  EXPECT_NE(d.find("Nouvelle version « " + nom + " V2 » créée à partir de « " + nom + " »."),
            std::string::npos);
  auto copie = *version_nommee(nom + " V2");
  EXPECT_EQ(copie.statut, "brouillon");
  EXPECT_EQ(copie.justification, "gel");
  auto dup = audits("duplication_budget_salarial", std::to_string(copie.id));
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(dup[0].details, "depuis « " + nom + " » (#" + std::to_string(v.id) + ")");
  auto h = lisible(admin->get(url(copie.id, "/historique")).body);
  EXPECT_LT(h.find(">" + nom + "<"), h.find(">" + nom + " V2<"));
}

TEST_P(PagesBudget, VerrouEtAdressesDUneAutreVersion) {
  auto v = creer_budget(unique("Verrou"));
  auto autre = creer_budget(unique("Autre"));
  poster(v, "/postes/ajouter", poste("Comptable"));
  poster(autre, "/postes/ajouter", poste("Ailleurs"));
  const auto p = postes(v).at(0).id, ailleurs = postes(autre).at(0).id;
  EXPECT_EQ(admin->get(url(v, "/postes/" + std::to_string(ailleurs) + "/modifier")).status, 404);
  EXPECT_EQ(admin->get(url(v, "/postes/" + std::to_string(ailleurs) + "/allocations")).status, 404);
  admin->get(url(v));
  EXPECT_EQ(admin->post(url(v, "/postes/" + std::to_string(ailleurs) + "/supprimer")).status, 404);
  EXPECT_EQ(admin->get(url(v, "/postes/" + std::to_string(p) + "/modifier")).status, 200);

  poster(v, "/soumettre", {});
  const std::string verrou = "Ce budget est verrouillé (statut « soumis ») : impossible ";
  struct Cas {
    std::string suite;
    Champs champs;
    std::string action;
  } cas[] = {
      {"/postes/ajouter", poste("Refusé"), "d'ajouter un poste."},
      {"/postes/" + std::to_string(p) + "/modifier", poste("Refusé"), "de modifier un poste."},
      {"/postes/" + std::to_string(p) + "/supprimer", {}, "de supprimer un poste."},
      {"/postes/generer-depuis-paie", {}, "de générer des postes."},
      {"/hypotheses/ajouter", {{"annee_index", "1"}, {"taux_pourcent", "5"}}, "de modifier les hypothèses."},
      {"/postes/" + std::to_string(p) + "/allocations/ajouter",
       {{"annee_index", "1"}, {"pourcentage", "100"}},
       "de modifier les allocations."},
  };
  for (auto& c : cas)
    EXPECT_NE(poster(v, c.suite, c.champs).find(verrou + c.action), std::string::npos) << c.suite;
  // Opening the edit page is refused too.
  EXPECT_NE(page(admin->get(url(v, "/postes/" + std::to_string(p) + "/modifier")))
                .find(verrou + "de modifier un poste."),
            std::string::npos);
  auto r = admin->post_multipart(url(v, "/postes/import"),
                                 {{"fichier", "x", "postes.xlsx", "application/octet-stream"}});
  EXPECT_NE(page(r).find(verrou + "d'importer des postes."), std::string::npos);
  auto liste = postes(v);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].intitule_poste, "Comptable");
}

TEST_P(PagesBudget, FormulaireDuPosteRefuseSansRienEcrire) {
  auto v = creer_budget(unique("Formulaire"));
  auto emp = creer(unique("Awa Budget"));
  struct Cas {
    Champs changes;
    std::string message;
  } cas[] = {
      {{{"intitule_poste", " "}}, "L'intitulé du poste est obligatoire."},
      {{{"intitule_poste", std::string(151, 'i')}}, "Intitulé du poste : 150 caractères au plus."},
      {{{"centre_cout", std::string(81, 'c')}}, "Centre de coût : 80 caractères au plus."},
      {{{"echelon", std::string(21, 'e')}}, "Échelon : 20 caractères au plus."},
      {{{"employee_id", "999999"}}, "Employé : valeur non reconnue."},
      {{{"type_contrat", "Stage"}}, "Type de contrat : valeur non reconnue."},
      {{{"methode_provision", "lineaire"}}, "Méthode de provision : valeur non reconnue."},
      {{{"scenario_sortie", "vendu"}}, "Scénario de sortie : valeur non reconnue."},
      {{{"devise_id", "999999"}}, "Devise : valeur non reconnue."},
      {{{"salaire_base_mensuel", "abc"}}, "Salaire de base mensuel : nombre invalide."},
      {{{"avantage_nature_mensuel", "nan"}}, "Avantage en nature mensuel : nombre invalide."},
      {{{"date_debut_ligne", "31/01/2027"}}, "Date invalide."},
      {{{"date_recrutement_prevue", "2027-02-30"}}, "Date de recrutement prévue invalide."},
      {{{"date_fin_ligne", "2026-12-31"}}, "Date de fin : la date ne peut pas précéder « Date de début »."},
      {{{"date_debut_ligne", "2027-03-01"}, {"date_fin_ligne", "2027-02-28"}},
       "Date de fin : la date ne peut pas précéder « Date de début »."},
      {{{"date_fin_ligne", "9999-12-31"}}, "Date invalide."},
      {{{"salaire_base_mensuel", "-1"}}, "Salaire de base mensuel : montant positif ou nul attendu."},
      {{{"indemnite_responsabilite", "1e19"}}, "Indemnité de responsabilité : montant trop grand"},
      {{{"taux_change", "0"}}, "Taux de change : nombre supérieur à 0 attendu."},
      {{{"taux_change", "inf"}}, "Taux de change : nombre invalide."},
  };
  for (auto& c : cas)
    EXPECT_NE(poster(v, "/postes/ajouter", poste("Refusé", c.changes)).find(c.message), std::string::npos)
        << c.message;
  EXPECT_TRUE(postes(v).empty());

  // A blank amount reads 0; a blank start is the budget's start.
  EXPECT_NE(poster(v, "/postes/ajouter",
                   poste("Occupé", {{"employee_id", std::to_string(emp)}, {"salaire_brut_contractuel", ""}}))
                .find("Poste « Occupé » ajouté."),
            std::string::npos);
  auto p = postes(v).at(0);
  EXPECT_EQ(p.statut_poste, "occupe");
  EXPECT_DOUBLE_EQ(p.salaire_brut_contractuel, 0.0);
  EXPECT_EQ(p.date_debut_ligne, (std::chrono::year{2027} / 1 / 1));

  // Clearing the employee makes the position vacant, and the audit says so.
  const std::string modifier = "/postes/" + std::to_string(p.id) + "/modifier";
  EXPECT_NE(poster(v, modifier, poste("Occupé", {{"employee_id", ""}})).find("Poste « Occupé » modifié."),
            std::string::npos);
  auto a = audits("modification_poste_budget_salarial", std::to_string(p.id));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].details, "Statut du poste : occupe → vacant");
  // A change of currency alone is not tracked: the audit row has no details.
  db::Session s(serveur->base());
  auto devise = s.query<Currency>().where("actif = ?", {true}).first();
  ASSERT_TRUE(devise);
  poster(v, modifier, poste("Occupé", {{"employee_id", ""}, {"devise_id", std::to_string(devise->id)}}));
  a = audits("modification_poste_budget_salarial", std::to_string(p.id));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].details.value_or(""), "");
  EXPECT_EQ(postes(v).at(0).devise_id, devise->id);
  // A refused edit shows the page again with what was typed.
  admin->get(url(v, modifier));
  auto refus = admin->post(url(v, modifier), poste("Tapé", {{"salaire_base_mensuel", "douze"}}));
  EXPECT_EQ(refus.status, 200);
  EXPECT_NE(lisible(refus.body).find("value=\"Tapé\""), std::string::npos);
  EXPECT_EQ(postes(v).at(0).intitule_poste, "Occupé");

  // Deleting removes the allocations with it.
  poster(v, "/postes/" + std::to_string(p.id) + "/allocations/ajouter",
         {{"annee_index", "1"}, {"pourcentage", "100"}});
  EXPECT_EQ(compter("SELECT COUNT(*) FROM budget_allocation_lignes WHERE poste_ligne_id = ?", p.id), 1);
  EXPECT_NE(
      poster(v, "/postes/" + std::to_string(p.id) + "/supprimer", {}).find("Poste « Occupé » supprimé."),
      std::string::npos);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM budget_allocation_lignes WHERE poste_ligne_id = ?", p.id), 0);
  EXPECT_TRUE(postes(v).empty());
}

TEST_P(PagesBudget, HypothesesEtAllocations) {
  auto v = creer_budget(unique("Hypothèses"));
  struct Cas {
    Champs champs;
    std::string message;
  } refus[] = {
      {{{"annee_index", "3"}, {"taux_pourcent", "5"}}, "Année invalide."},
      {{{"annee_index", "1"}, {"dimension", "pays"}, {"taux_pourcent", "5"}}, "Dimension invalide."},
      {{{"annee_index", "1"}, {"dimension", "departement"}, {"taux_pourcent", "5"}},
       "La valeur de la dimension est obligatoire (sauf pour un taux unique global)."},
      {{{"annee_index", "1"}, {"taux_pourcent", "nan"}}, "Le taux est obligatoire."},
      {{{"annee_index", "1"}, {"taux_pourcent", "5,5"}}, "Le taux est obligatoire."},
      // A rate beyond the salary itself would compound into figures no dashboard can show.
      {{{"annee_index", "1"}, {"taux_pourcent", "1e300"}}, "Taux (%) : nombre entre -100 et 100 attendu."},
      {{{"annee_index", "1"}, {"taux_pourcent", "-100.5"}}, "Taux (%) : nombre entre -100 et 100 attendu."},
      {{{"annee_index", "1"},
        {"dimension", "employee"},
        {"valeur_dimension", std::string(81, 'm')},
        {"taux_pourcent", "5"}},
       "Valeur : 80 caractères au plus."},
  };
  for (auto& c : refus)
    EXPECT_NE(poster(v, "/hypotheses/ajouter", c.champs).find(c.message), std::string::npos) << c.message;
  EXPECT_EQ(compter("SELECT COUNT(*) FROM budget_hypotheses_augmentation WHERE version_id = ?", v), 0);

  poster(v, "/hypotheses/ajouter",
         {{"annee_index", "1"},
          {"dimension", "global"},
          {"valeur_dimension", "ignoré"},
          {"taux_pourcent", "5"}});
  auto page_h = poster(v, "/hypotheses/ajouter", {{"annee_index", "1"}, {"taux_pourcent", "-2.5"}});
  EXPECT_NE(page_h.find("Hypothèse enregistrée."), std::string::npos);
  db::Session s(serveur->base());
  auto h = s.query<HypotheseAugmentation>().where("version_id = ?", {v}).all();
  ASSERT_EQ(h.size(), 1u);  // the second global replaced the first
  EXPECT_DOUBLE_EQ(h[0].taux, -0.025);
  EXPECT_EQ(h[0].valeur_dimension, "");
  EXPECT_EQ(audits("ajout_hypothese_augmentation", std::to_string(h[0].id)).back().details,
            "année 1, global= = 5.0%");
  EXPECT_EQ(audits("modification_hypothese_augmentation", std::to_string(h[0].id)).back().details,
            "année 1, global= -> -2.5%");

  // The preview shows the matching employee hypothesis over the global one.
  auto emp = creer(unique("Preview"));
  poster(v, "/postes/ajouter", poste("Analyste", {{"employee_id", std::to_string(emp)}}));
  const auto matricule = employe(emp)->matricule;
  poster(v, "/hypotheses/ajouter",
         {{"annee_index", "1"},
          {"dimension", "employee"},
          {"valeur_dimension", matricule},
          {"taux_pourcent", "7"}});
  auto apercu = lisible(admin->get(url(v, "/hypotheses")).body);
  EXPECT_NE(apercu.find("7.0 % <span class=\"aide\">(employee = " + matricule + ")"), std::string::npos)
      << apercu.substr(apercu.find("apercu"), 800);

  const auto p = postes(v).at(0).id;
  const std::string alloc = "/postes/" + std::to_string(p) + "/allocations";
  for (const char* pct : {"0", "-5", "abc", "inf"})
    EXPECT_NE(poster(v, alloc + "/ajouter", {{"annee_index", "1"}, {"pourcentage", pct}})
                  .find("Le pourcentage doit être positif."),
              std::string::npos)
        << pct;
  EXPECT_NE(
      poster(v, alloc + "/ajouter", {{"annee_index", "1"}, {"pourcentage", "50"}, {"funder_id", "999999"}})
          .find("Bailleur : valeur non reconnue."),
      std::string::npos);
  EXPECT_NE(
      poster(v, alloc + "/ajouter", {{"annee_index", "1"}, {"pourcentage", "50"}, {"project_id", "999999"}})
          .find("Projet : valeur non reconnue."),
      std::string::npos);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM budget_allocation_lignes WHERE poste_ligne_id = ?", p), 0);
  // A year's shares cover at most the whole cost: beyond it, funders would pay more than the position costs.
  EXPECT_NE(poster(v, alloc + "/ajouter", {{"annee_index", "2"}, {"pourcentage", "150"}})
                .find("Pourcentage : l'année 2 est déjà allouée à 0 % ; 100 % au plus."),
            std::string::npos);
  auto ok = poster(v, alloc + "/ajouter", {{"annee_index", "2"}, {"pourcentage", "60"}});
  EXPECT_NE(ok.find("Allocation ajoutée."), std::string::npos);
  EXPECT_NE(ok.find("non valide (doit faire 100 %)"), std::string::npos);
  auto a = s.query<BudgetAllocationLigne>().where("poste_ligne_id = ?", {p}).first();
  EXPECT_EQ(audits("ajout_allocation_budget_salarial", std::to_string(a->id)).back().details,
            "poste Analyste, année 2, 60.0%");
  EXPECT_NE(poster(v, alloc + "/ajouter", {{"annee_index", "2"}, {"pourcentage", "40.5"}})
                .find("Pourcentage : l'année 2 est déjà allouée à 60 % ; 40 % au plus."),
            std::string::npos);
  EXPECT_NE(poster(v, alloc + "/ajouter", {{"annee_index", "1"}, {"pourcentage", "40.5"}}).find("Allocation ajoutée."),
            std::string::npos);
  EXPECT_NE(poster(v, alloc + "/ajouter", {{"annee_index", "2"}, {"pourcentage", "40"}}).find("Allocation ajoutée."),
            std::string::npos);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM budget_allocation_lignes WHERE poste_ligne_id = ?", p), 3);
}

TEST_P(PagesBudget, PagesDesChiffresEtClasseurs) {
  const std::string nom = unique("A/B: C");
  auto v = creer_budget(nom, "2027-01", "3");
  poster(v, "/postes/ajouter", poste("Chargé", {{"departement", "Finance"}}));
  for (const char* p : {"/vue-pluriannuelle", "/synthese?dimension=inconnue", "/synthese?dimension=grade",
                        "/dashboard", "/hypotheses"}) {
    auto r = admin->get(url(v, p));
    EXPECT_EQ(r.status, 200) << p;
  }
  EXPECT_NE(lisible(admin->get(url(v, "/synthese?dimension=inconnue")).body).find("Finance"),
            std::string::npos);
  auto tdb = lisible(admin->get(url(v, "/dashboard")).body);
  EXPECT_NE(tdb.find("data-type=\"inflation_manquante\""), std::string::npos);

  auto modele = admin->get(url(v, "/postes/import/modele.xlsx"));
  ASSERT_EQ(modele.status, 200);
  EXPECT_NE(modele.header("Content-Disposition").find("Modele_import_postes_budget.xlsx"), std::string::npos);
  auto x = admin->get(url(v, "/export.xlsx"));
  ASSERT_EQ(x.status, 200);
  EXPECT_EQ(x.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(x.header("Content-Disposition").find("Budget_salarial_A_B_ C"), std::string::npos)
      << x.header("Content-Disposition");
  auto f = lire_xlsx(x.body, 1);
  EXPECT_EQ(*f.valeur("C2"), "Chargé");
  EXPECT_EQ(*f.valeur("X1"), "Total 3 an(s)");
  EXPECT_EQ(audits("export_budget_salarial", std::to_string(v)).size(), 1u);

  // Imports: a broken file, the untouched template, then the template with one row.
  admin->get(url(v));
  auto r = admin->post_multipart(
      url(v, "/postes/import"), {{"fichier", "PK\x03\x04 cassé", "postes.xlsx", "application/octet-stream"}});
  EXPECT_NE(page(r).find(
                "Fichier Excel illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."),
            std::string::npos);
  admin->get(url(v));
  r = admin->post_multipart(url(v, "/postes/import"),
                            {{"fichier", modele.body, "modele.xlsx", "application/octet-stream"}});
  EXPECT_NE(page(r).find("Aucun poste importé - vérifiez le fichier."), std::string::npos);
  admin->get(url(v));
  r = admin->post_multipart(url(v, "/postes/import"), {{"autre", "x", "", "text/plain"}});
  EXPECT_NE(page(r).find("Sélectionnez un fichier Excel à importer."), std::string::npos);
  EXPECT_EQ(postes(v).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Bases, PagesBudget, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace budget_salarial_http_test
