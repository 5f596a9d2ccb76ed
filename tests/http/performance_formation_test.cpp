// Appraisal cycles, review import and training requests end to end on SQLite and
// PostgreSQL: HR's cycle from creation to close, an employee's objectives, the
// supervisor's results and decisions with their rights, an import through
// preview and confirmation (twice at once), the template read back, and a
// training request through its three levels with its programme file, e-mails,
// two deciders at once and the feedback.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "employes_test.h"
#include "simultane.h"
#include "core/stockage.h"
#include "hr/performance_formation_records.h"
#include "leave/conges_timesheet_records.h"
#include "lecture_xlsx.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;

namespace test_performance_formation_http {

// Plays the appraisal and training processes with one logged-in client per person, so each step is
// tried both by those who may take it and by those who may not. A step is posted as a form, its
// notice is compared word for word, and the stored row is then read in a fresh session to check
// states and dates. The steps of a test build on one another: a review or request must reach each
// state in order before the next check means anything. Races are run with two clients at once and
// judged by what the database holds afterwards.
const std::string PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";

class PagesPerformance : public ServeurParBase<PagesPerformance> {
 protected:
  // An employee with an account of `role` (self-service by default).
  Personne personne(const std::string& prefixe, std::optional<std::int64_t> superviseur = std::nullopt,
                    const std::string& departement = "Finances", const std::string& email = "",
                    const std::string& role = "employe_timesheet") {
    // The lambda fills in the employee's record. The e-mail is set only when one is given, so most
    // people in these tests have no address and only the e-mail test supplies some.
    return personne_connectee(
        prefixe,
        [&](Employee& e) {
          e.superviseur_id = superviseur;
          e.departement = departement;
          if (!email.empty()) e.email = email;
        },
        role, "/mes-formations");
  }
  // Returns a copy of the row as committed when it is called. The copy does not follow later
  // requests, hence the repeated calls after each step. The row must exist, since the result of
  // find is dereferenced without a test.
  template <class T>
  T lire(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<T>(id);
  }
  // Counts instead of listing, so a test can show that a repeated or refused action added no
  // second entry. The entity id is compared as text, which is why callers pass it through
  // to_string.
  long long audits(const std::string& action, const std::string& entite_id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, entite_id}).count();
  }
  // Reads the number after a path prefix in a redirect: "/performance/cycles/12" with
  // "/performance/cycles/" gives 12. A location without such a number gives 0, which callers test
  // with ASSERT_NE before they build addresses from it.
  static std::int64_t id_de(const std::string& location, const std::string& motif) {
    std::smatch m;
    if (!std::regex_search(location, m, std::regex(motif + "([0-9]+)"))) return 0;
    return std::stoll(m[1]);
  }
};

// ---------------------------------------------------------------- cycles and reviews
TEST_P(PagesPerformance, CycleDeLaCreationALaCloture) {
  // A department of its own limits the cycle's scope to the people created here, which makes the
  // number of generated reviews predictable.
  const std::string dept = unique("Audit");
  Personne chef = personne("Chef", std::nullopt, dept);
  Personne awa = personne("Awa", chef.employe, dept);

  struct Refus {
    Champs champs;
    const char* message;
  };
  // Each form breaks a single rule: a label made only of a space, a day-first date where the ISO
  // form is expected, then a deadline before the start.
  const Refus refus[] = {
      {{{"libelle", " "}, {"type_cycle", "annuel"}, {"date_debut", "2026-01-01"}, {"date_limite", "2026-02-01"}},
       "Le libellé et le type de cycle sont obligatoires."},
      {{{"libelle", "C"}, {"type_cycle", "annuel"}, {"date_debut", "01/01/2026"}, {"date_limite", "2026-02-01"}},
       "Dates invalides."},
      {{{"libelle", "C"}, {"type_cycle", "annuel"}, {"date_debut", "2026-03-01"}, {"date_limite", "2026-02-01"}},
       "La date limite ne peut pas être antérieure à la date de début."},
  };
  for (auto& r : refus) EXPECT_EQ(message(*admin, admin->post("/performance/cycles/creer", r.champs)), attendu("danger", r.message));

  const std::string libelle = unique("Campagne");
  auto r = admin->post("/performance/cycles/creer", {{"libelle", libelle},
                                                     {"type_cycle", "annuel"},
                                                     {"date_debut", "2026-01-05"},
                                                     {"date_limite", "2026-02-27"},
                                                     {"departement", dept}});
  auto cycle_id = id_de(r.location(), "/performance/cycles/");
  ASSERT_NE(cycle_id, 0);
  EXPECT_EQ(message(*admin, r), attendu("success", "Cycle « " + libelle + " » créé."));
  EXPECT_EQ(lire<PerformanceCycle>(cycle_id).statut, "planifie");
  const std::string url_cycle = "/performance/cycles/" + std::to_string(cycle_id);
  // The states run one way, planned, open, closed. Closing a planned cycle is refused here, and
  // opening is refused both while the cycle is open and after it is closed.
  r = admin->post(url_cycle + "/cloturer");
  EXPECT_EQ(message(*admin, r), attendu("danger", "Seul un cycle ouvert peut être clôturé."));
  r = admin->post(url_cycle + "/ouvrir");
  // Two reviews: the supervisor and Awa are the only members of the department at that moment.
  EXPECT_EQ(message(*admin, r), attendu("success", "Cycle ouvert — 2 évaluation(s) générée(s)."));
  EXPECT_EQ(audits("ouverture_cycle_performance", std::to_string(cycle_id)), 1);
  r = admin->post(url_cycle + "/ouvrir");
  EXPECT_EQ(message(*admin, r), attendu("danger", "Ce cycle a déjà été ouvert."));
  // Joining the scope after the opening gives no review.
  Personne tard = personne("Tard", chef.employe, dept);
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<EmployeePerformanceReview>().where("cycle_id = ?", {cycle_id}).count(), 2);
  }
  // The page works out the scope again at each display, whereas the reviews were fixed at the
  // opening. The late arrival therefore appears by name although the count of reviews is still
  // two.
  auto page = admin->get(url_cycle);
  EXPECT_TRUE(contient(page, tard.nom)) << "listed in today's scope, without review";

  // Awa's own review.
  auto liste = awa.client->get("/mon-evaluation");
  std::smatch m;
  // The review was generated by the opening, so its id is known only from the link on Awa's own
  // list.
  ASSERT_TRUE(std::regex_search(liste.body, m, std::regex("href=\"/mon-evaluation/([0-9]+)\"")));
  const std::int64_t review = std::stoll(m[1]);
  const std::string url = "/mon-evaluation/" + std::to_string(review);
  // A generated review takes the cycle's deadline, 27 February 2026, as its interview date.
  EXPECT_EQ(lire<EmployeePerformanceReview>(review).date_entretien,
            (Date{std::chrono::year{2026}, std::chrono::month{2}, std::chrono::day{27}}));
  awa.client->get(url);
  r = awa.client->post(url + "/soumettre");
  EXPECT_EQ(message(*awa.client, r), attendu("danger", "Ajoutez au moins un objectif avant de soumettre."));
  // An unreadable weight and an unreadable target share one message. The first case leaves the
  // title blank with a valid weight, so only the title can be the cause.
  const Refus objectifs_refuses[] = {
      {{{"objectif", " "}, {"poids", "30"}}, "L'objectif est obligatoire."},
      {{{"objectif", "X"}, {"poids", "trente"}}, "Poids ou valeur cible invalide."},
      {{{"objectif", "X"}, {"poids", "30"}, {"valeur_cible", "dix"}}, "Poids ou valeur cible invalide."},
  };
  for (auto& o : objectifs_refuses)
    EXPECT_EQ(message(*awa.client, awa.client->post(url + "/objectif/ajouter", o.champs)), attendu("danger", o.message));
  // The three weights are 30, 70 and an empty one that counts as 0, a total of 100. The third
  // objective has no target either, which gives the unscored case further down.
  r = awa.client->post(url + "/objectif/ajouter",
                       {{"objectif", "Clôturer les comptes"}, {"valeur_cible", "10"}, {"poids", "30"}, {"unite", "jours"}});
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Objectif ajouté."));
  message(*awa.client,
          awa.client->post(url + "/objectif/ajouter", {{"objectif", "Réduire les retards"}, {"valeur_cible", "10"}, {"poids", "70"}}));
  message(*awa.client, awa.client->post(url + "/objectif/ajouter", {{"objectif", "Sans cible"}, {"poids", ""}}));
  std::vector<PerformanceObjective> objs;
  {
    db::Session s(serveur->base());
    // Ordering by id gives the order of creation, so objs[0], objs[1] and objs[2] match the three
    // forms above.
    objs = s.query<PerformanceObjective>().where("review_id = ?", {review}).order_by("id").all();
  }
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[2].poids, 0.0) << "an empty weight is 0";
  EXPECT_FALSE(objs[2].valeur_cible);
  r = awa.client->post(url + "/enregistrer", {{"commentaire_employe", "Année chargée"}});
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Commentaire enregistré."));
  r = awa.client->post(url + "/soumettre");
  EXPECT_EQ(r.location(), "/mon-evaluation");
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Évaluation soumise pour validation."));
  auto rv = lire<EmployeePerformanceReview>(review);
  EXPECT_EQ(rv.statut, "soumis");
  EXPECT_TRUE(rv.soumis_le);
  EXPECT_EQ(rv.commentaire_employe, "Année chargée");
  // Submitting locks the review for its owner. The refusal is a notice and not a 403, since the
  // account keeps its access to the page.
  r = awa.client->post(url + "/objectif/ajouter", {{"objectif", "Trop tard"}});
  EXPECT_EQ(message(*awa.client, r), attendu("danger", "Cette évaluation est verrouillée : impossible d'ajouter un objectif."));

  // The supervisor: results, then validation. The employee may not.
  auto attente = chef.client->get("/performance/approbations");
  EXPECT_NE(attente.body.find("data-id=\"" + std::to_string(review) + "\""), std::string::npos);
  // Takes the client as an argument so that the same post can be tried by the employee, who is
  // refused, and by the supervisor.
  auto resultat = [&](Client& c, const PerformanceObjective& o, const std::string& v) {
    return c.post(url + "/objectif/" + std::to_string(o.id) + "/resultat", {{"valeur_realisee", v}});
  };
  EXPECT_EQ(resultat(*awa.client, objs[0], "12").status, 403);
  EXPECT_EQ(resultat(*chef.client, objs[0], "douze").status, 302);
  EXPECT_EQ(message(*chef.client, resultat(*chef.client, objs[0], "douze")), attendu("danger", "Valeur réalisée invalide."));
  // With a target of 10 and a weight of 30, a result of 12 would give 30 x 12 / 10 = 36, cut down
  // to 30. A result of 0 against the second target scores 0. The third result has no target to
  // compare with, so it gives neither a score nor a new status.
  resultat(*chef.client, objs[0], "12");
  resultat(*chef.client, objs[1], "0");
  resultat(*chef.client, objs[2], "5");
  {
    db::Session s(serveur->base());
    auto o = s.query<PerformanceObjective>().where("review_id = ?", {review}).order_by("id").all();
    EXPECT_EQ(o[0].statut, "atteint");
    EXPECT_EQ(o[0].score(), 30.0) << "capped at the weight";
    EXPECT_EQ(o[1].statut, "non_atteint");
    EXPECT_EQ(o[1].score(), 0.0);
    EXPECT_EQ(o[2].statut, "en_cours") << "no target: status unchanged";
    EXPECT_FALSE(o[2].score());
  }
  // Clearing a result keeps the status reached.
  resultat(*chef.client, objs[0], "");
  EXPECT_EQ(lire<PerformanceObjective>(objs[0].id).statut, "atteint");
  // Puts the result back after the clearing, otherwise the first objective would bring nothing to
  // the total checked next.
  resultat(*chef.client, objs[0], "12");
  page = chef.client->get(url);
  // The total is 30 + 0, the unscored objective adding nothing, while the weights still add up to
  // 30 + 70 + 0 = 100.
  EXPECT_NE(page.body.find("id=\"score-total\">30<"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"poids-total\">100<"), std::string::npos);
  EXPECT_EQ(awa.client->post("/performance/" + std::to_string(review) + "/valider").status, 403);

  // Closing the cycle leaves the review open to its decision.
  r = admin->post(url_cycle + "/cloturer");
  EXPECT_EQ(message(*admin, r), attendu("success", "Cycle clôturé — validation finale effectuée."));
  // A closed cycle gets the same answer as an open one, so there is no way to open it a second
  // time.
  EXPECT_EQ(message(*admin, admin->post(url_cycle + "/ouvrir")), attendu("danger", "Ce cycle a déjà été ouvert."));
  chef.client->get(url);
  r = chef.client->post("/performance/" + std::to_string(review) + "/valider", {{"commentaire_manager", "Très bien"}});
  EXPECT_EQ(r.location(), "/performance/approbations");
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Évaluation de " + awa.nom + " validée."));
  rv = lire<EmployeePerformanceReview>(review);
  EXPECT_EQ(rv.statut, "valide_manager");
  EXPECT_TRUE(rv.valide_le);
  EXPECT_EQ(rv.commentaire_manager, "Très bien");
  EXPECT_EQ(audits("validation_evaluation_performance", std::to_string(review)), 1);
  // Once validated, the review refuses even the supervisor who decided it.
  EXPECT_EQ(chef.client->post("/performance/" + std::to_string(review) + "/valider").status, 403) << "final";
}

// Sets four positions against one another: the supervisor, a deputy who is both his subordinate
// and his delegate, an outsider, and an administrator without a supervisor. The reviews are
// written directly in the submitted state, so the test starts at the decision.
TEST_P(PagesPerformance, RenvoiEtDroitsDeDecision) {
  Personne chef = personne("Chef");
  Personne adjoint = personne("Adjoint", chef.employe);
  Personne autre = personne("Autre");
  const std::string dept = unique("Dept");
  Personne orphelin = personne("Orphelin", std::nullopt, dept, "", "admin_validateur");
  // The chef delegates to his own deputy today.
  {
    db::Session s(serveur->base());
    LeaveDelegation l;
    l.superviseur_id = chef.employe;
    l.delegue_id = adjoint.employe;
    // The delegation starts and ends today and must already count, so both bounds are included. It
    // opens the supervisor's waiting list to the deputy, whose own review is on that list.
    l.date_debut = aujourdhui();
    l.date_fin = aujourdhui();
    s.insert(l);
    s.commit();
  }
  // Writes a submitted review outside any cycle, with one objective whose target is 10, and
  // returns both ids. The review goes in first because the objective needs its id.
  auto creer_review = [&](std::int64_t emp) {
    db::Session s(serveur->base());
    EmployeePerformanceReview r;
    r.employee_id = emp;
    r.date_entretien = aujourdhui();
    r.cycle_id = std::nullopt;
    r.statut = "soumis";
    r.soumis_le = maintenant_utc();
    s.insert(r);
    PerformanceObjective o;
    o.review_id = r.id;
    o.objectif = "Objectif";
    o.valeur_cible = 10;
    s.insert(o);
    s.commit();
    return std::make_pair(r.id, o.id);
  };
  auto [r_adjoint, o_adjoint] = creer_review(adjoint.employe);
  auto [r_orphelin, o_orphelin] = creer_review(orphelin.employe);
  const std::string id = std::to_string(r_adjoint);
  // The deputy finds his own review among the waiting ones, yet may not decide it.
  auto attente = adjoint.client->get("/performance/approbations");
  EXPECT_NE(attente.body.find("data-id=\"" + id + "\""), std::string::npos);
  EXPECT_EQ(adjoint.client->post("/performance/" + id + "/valider").status, 403);
  EXPECT_EQ(adjoint.client->post("/performance/" + id + "/renvoyer", {{"commentaire_manager", "x"}}).status, 403);
  // Entering a result follows the same rule as deciding: the delegation does not let the deputy
  // fill in his own review.
  EXPECT_EQ(adjoint.client->post("/mon-evaluation/" + id + "/objectif/" + std::to_string(o_adjoint) + "/resultat",
                                 {{"valeur_realisee", "5"}})
                .status,
            403);
  // 404 before 403: an objective of another review.
  EXPECT_EQ(autre.client->post("/mon-evaluation/" + id + "/objectif/" + std::to_string(o_orphelin) + "/resultat").status,
            404);
  // An unknown review is a 404 for anyone, while an existing one that the account may not read,
  // just below, is a 403.
  EXPECT_EQ(autre.client->post("/mon-evaluation/999999/objectif/1/resultat").status, 404);
  EXPECT_EQ(autre.client->get("/mon-evaluation/" + id).status, 403);
  // An administrator without supervisor decides others' but not his own.
  EXPECT_EQ(orphelin.client->post("/performance/" + std::to_string(r_orphelin) + "/valider").status, 403);
  EXPECT_EQ(admin->post("/performance/" + id + "/valider").status, 403) << "the employee has a supervisor";

  chef.client->get("/mon-evaluation/" + id);
  // A comment made only of spaces counts as missing, and the review stays submitted: the refusal
  // must leave it ready for a proper decision.
  auto r = chef.client->post("/performance/" + id + "/renvoyer", {{"commentaire_manager", "  "}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger",
                    "Indiquez le motif du renvoi : le commentaire est obligatoire (l'employé doit savoir quoi corriger)."));
  EXPECT_EQ(lire<EmployeePerformanceReview>(r_adjoint).statut, "soumis");
  r = chef.client->post("/performance/" + id + "/renvoyer", {{"commentaire_manager", "Chiffrez les cibles"}});
  EXPECT_EQ(message(*chef.client, r), attendu("warning", "Évaluation renvoyée à " + adjoint.nom + " pour correction."));
  auto rv = lire<EmployeePerformanceReview>(r_adjoint);
  // Sending back undoes the submission, date included, so that the next one records its own. The
  // reason stays on the review for the employee to read.
  EXPECT_EQ(rv.statut, "brouillon");
  EXPECT_FALSE(rv.soumis_le);
  EXPECT_EQ(rv.commentaire_manager, "Chiffrez les cibles");
  // The objectives stay and can be edited again; deleting needs the review's own objective.
  adjoint.client->get("/mon-evaluation/" + id);
  // The objective exists but belongs to another review. Checking that the two ids go together
  // keeps an employee from deleting someone else's objective through his own address.
  EXPECT_EQ(adjoint.client->post("/mon-evaluation/" + id + "/objectif/" + std::to_string(o_orphelin) + "/supprimer").status,
            404);
  r = adjoint.client->post("/mon-evaluation/" + id + "/objectif/" + std::to_string(o_adjoint) + "/supprimer");
  EXPECT_EQ(message(*adjoint.client, r), attendu("success", "Objectif supprimé."));
  // Validation with an empty comment keeps the manager's earlier one.
  adjoint.client->post("/mon-evaluation/" + id + "/objectif/ajouter", {{"objectif", "Nouveau"}});
  adjoint.client->post("/mon-evaluation/" + id + "/soumettre");
  chef.client->get("/performance/approbations");
  chef.client->post("/performance/" + id + "/valider", {{"commentaire_manager", ""}});
  rv = lire<EmployeePerformanceReview>(r_adjoint);
  EXPECT_EQ(rv.statut, "valide_manager");
  EXPECT_EQ(rv.commentaire_manager, "Chiffrez les cibles");
  // Outside-cycle reviews are not on the self-service list; no employee link: to the dashboard.
  EXPECT_EQ(adjoint.client->get("/mon-evaluation").body.find("/mon-evaluation/" + id + "\""), std::string::npos);
  r = admin->get("/mon-evaluation");
  EXPECT_EQ(message(*admin, r), attendu("danger", "Ce compte n'est relié à aucune fiche employé."));
  // The cycle pages are HR's.
  EXPECT_NE(chef.client->get("/performance/cycles").status, 200);
}

// ---------------------------------------------------------------- import
TEST_P(PagesPerformance, ImportParApercuPuisConfirmation) {
  Personne awa = personne("Awa");
  Personne ali = personne("Ali");
  // Sends each file with the declared type text/csv, the .xls and .xlsx ones too. The different
  // answers below can therefore come only from the name and the content.
  auto envoyer = [&](const std::string& nom, const std::string& contenu) {
    admin->get("/performance/import");
    return admin->post_multipart("/performance/import/analyser", {{"fichier", contenu, nom, "text/csv"}});
  };
  struct Refus {
    const char* nom;
    std::string contenu;
    const char* categorie;
    const char* message;
  };
  // An empty name stands for a form sent without a file, even though there is content. In
  // latin1.csv the byte E8 followed by s is not valid UTF-8. The .xlsx begins with the signature
  // of a zip archive and holds none. In the last file the only row carries an EXEMPLE number, as
  // in the template, and is skipped, which leaves nothing to import.
  const Refus refus[] = {
      {"", "x", "danger", "Sélectionnez un fichier Excel ou CSV à importer."},
      {"evaluations.xls", "x", "danger", "Format non supporté : utilisez un fichier .xlsx ou .csv."},
      {"latin1.csv", "Matricule;Date\nM1;01/06/2026;Tr\xE8s bien\n", "danger",
       "Fichier illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."},
      {"abime.xlsx", "PK\x03\x04 abîmé", "danger",
       "Fichier illisible : vérifiez qu'il s'agit bien du modèle généré par l'application."},
      {"exemple.csv", "Matricule,Date\nEXEMPLE 1,01/06/2026\n", "warning", "Aucune ligne exploitable dans le fichier importé."},
  };
  long long lots_avant;
  {
    // The count is taken before the refusals and compared after them, so batches already in the
    // database do not matter.
    db::Session s(serveur->base());
    lots_avant = s.query<PerformanceImportBatch>().count();
  }
  for (auto& r : refus) EXPECT_EQ(message(*admin, envoyer(r.nom, r.contenu)), attendu(r.categorie, r.message)) << r.nom;
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<PerformanceImportBatch>().count(), lots_avant) << "nothing stored";
  }
  EXPECT_NE(serveur->journal().find("abime.xlsx"), std::string::npos) << "the file name is logged";

  // The columns are in another order than in the template and one heading has lost its accent, so
  // they must be matched by name. The byte order mark is a literal of its own because the D of
  // "Date" is a hexadecimal digit: joined, the compiler would read it as part of the last escape.
  const std::string csv = "\xEF\xBB\xBF" "Date;Matricule;Commentaire;Appréciation;Evaluateur\n01/06/2026;" + awa.matricule +
                          ";Bien;Très bien;DRH\n02/06/2026;" + ali.matricule + ";;Bien;DRH\n01/06/2026;INCONNU;;;\n";
  auto r = envoyer("entretiens.csv", csv);
  auto lot = id_de(r.location(), "/performance/import/");
  ASSERT_NE(lot, 0) << r.location();
  auto apercu = admin->get(r.location());
  EXPECT_NE(apercu.body.find("id=\"nb-ok\">2<"), std::string::npos);
  EXPECT_NE(apercu.body.find("id=\"nb-erreurs\">1<"), std::string::npos);
  EXPECT_TRUE(contient(apercu, "Employé introuvable pour le matricule « INCONNU »."));
  auto b = lire<PerformanceImportBatch>(lot);
  EXPECT_EQ(b.statut, "apercu");
  EXPECT_NE(b.donnees_json.find("Très bien"), std::string::npos) << "accents written out";
  {
    db::Session s(serveur->base());
    EXPECT_EQ(s.query<EmployeePerformanceReview>().where("employee_id = ?", {awa.employe}).count(), 0)
        << "the analysis writes no review";
  }
  // Two confirmations at once write the reviews once.
  Client second(*serveur);
  // Copying the cookies gives a second browser in the same login session, so the two confirmations
  // differ only in their timing.
  second.cookies = admin->cookies;
  second.get("/performance/import");
  Reponse r1, r2;
  const std::string url = "/performance/import/" + std::to_string(lot);
  test::simultanement({[&] { r1 = admin->post(url + "/confirmer"); }, [&] { r2 = second.post(url + "/confirmer"); }});
  std::vector<std::string> messages = {message(*admin, r1), message(second, r2)};
  // Either request may win, so the two notices are counted instead of being tied to r1 or r2: one
  // success and one "already processed".
  EXPECT_EQ(std::count(messages.begin(), messages.end(), attendu("success", "2 évaluation(s) importée(s).")), 1)
      << ::testing::PrintToString(messages);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), attendu("warning", "Cet import a déjà été traité.")), 1);
  b = lire<PerformanceImportBatch>(lot);
  EXPECT_EQ(b.statut, "confirme");
  EXPECT_EQ(b.nb_importes, 2);
  EXPECT_TRUE(b.confirme_le);
  EXPECT_EQ(audits("confirmation_import_performance", std::to_string(lot)), 1);
  {
    db::Session s(serveur->base());
    // Two reviews in all, one per employee, show that the losing request wrote nothing before it
    // was turned away.
    EXPECT_EQ(s.query<EmployeePerformanceReview>().where("employee_id IN (?, ?)", {awa.employe, ali.employe}).count(), 2);
  }
  EXPECT_EQ(message(*admin, admin->get(url + "/apercu")), attendu("warning", "Cet import a déjà été traité."));

  // The same file again: conflicts, one ticked; then a cancelled batch.
  r = envoyer("entretiens.csv", csv);
  lot = id_de(r.location(), "/performance/import/");
  admin->get(r.location());
  r = admin->post("/performance/import/" + std::to_string(lot) + "/confirmer", {{"remplacer", "3"}});
  EXPECT_EQ(message(*admin, r), attendu("success", "1 évaluation(s) importée(s)."));
  r = envoyer("entretiens.csv", csv);
  lot = id_de(r.location(), "/performance/import/");
  admin->get(r.location());
  r = admin->post("/performance/import/" + std::to_string(lot) + "/annuler");
  EXPECT_EQ(message(*admin, r), attendu("success", "Import annulé — aucune donnée n'a été écrite."));
  // A cancelled batch keeps its row and changes only its status, so the trace of the upload
  // remains.
  EXPECT_EQ(lire<PerformanceImportBatch>(lot).statut, "annule");
  EXPECT_EQ(admin->get("/performance/import/999999/apercu").status, 404);
  EXPECT_NE(awa.client->get("/performance/import").status, 200) << "HR only";
}

TEST_P(PagesPerformance, ModeleDImportRelu) {
  auto r = admin->get("/performance/import/modele.xlsx");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(r.header("Content-Disposition").find("Modele_import_evaluations.xlsx"), std::string::npos);
  auto c = lire_xlsx(r.body);
  EXPECT_EQ(c.titre_feuille, "Évaluations");
  // Freezing at A2 keeps the heading row in view while the rows below scroll.
  EXPECT_EQ(c.volet_fige, "A2");
  const char* entetes[] = {"Matricule", "Date entretien", "Évaluateur", "Appréciation", "Commentaire"};
  const char* exemple[] = {"EXEMPLE 0001", "01/06/2026", "Chef Service", "Très satisfaisant", "À supprimer avant import"};
  const double largeurs[] = {16, 16, 22, 22, 40};
  // Checks one column per turn: i = 0 gives the letter A for the cells, while the widths are
  // numbered from 1, hence i + 1.
  for (int i = 0; i < 5; ++i) {
    const std::string col(1, static_cast<char>('A' + i));
    EXPECT_EQ(c.valeur(col + "1"), entetes[i]);
    EXPECT_EQ(c.valeur(col + "2"), exemple[i]);
    // A date stored as text keeps its day-first form whatever the language of the spreadsheet
    // program.
    EXPECT_TRUE(c.cellules.at(col + "2").texte) << "the example is text, its date too";
    EXPECT_NEAR(c.largeurs.at(i + 1), largeurs[i] + 0.7, 0.1) << "as the writer stores a width";
  }
  // The style is described as text and searched for fragments, because its index depends on the
  // order in which the writer created the styles.
  auto entete = c.description_style(c.cellules.at("A1").style);
  for (auto attendu : {"1A2B4C", "FFFFFF", "C8CDD6", "<b", "val=\"10\"", "wrapText=\"1\"", "vertical=\"center\""})
    EXPECT_NE(entete.find(attendu), std::string::npos) << attendu << " in " << entete;
  auto ex = c.description_style(c.cellules.at("C2").style);
  for (auto attendu : {"FFF6DE", "8A6D00", "C8CDD6", "<i", "val=\"9\""})
    EXPECT_NE(ex.find(attendu), std::string::npos) << attendu << " in " << ex;
  EXPECT_NE(c.parties.at("xl/worksheets/sheet1.xml").find("ht=\"28\""), std::string::npos) << "row 1 is 28 points";
  db::Session s(serveur->base());
  // At least one and not exactly one, as this action is counted without an id that would tie it to
  // the present download.
  EXPECT_GE(s.query<AuditLog>().where("action = 'export_modele_import_performance'").count(), 1);
}

// ---------------------------------------------------------------- training requests
class Formations : public PagesPerformance {
 protected:
  // Takes account ids, not employee ids, and sets both levels at each call: nullopt empties a
  // level. The update touches row 1 alone and would change nothing, without an error, if that row
  // were absent; the get before it is called for its effect, since its result is not used.
  void designer(std::optional<std::int64_t> responsable, std::optional<std::int64_t> autorite) {
    db::Session s(serveur->base());
    Organisation::get(s);
    s.execute("UPDATE organisation SET responsable_formation_user_id = ?, autorite_finale_user_id = ? WHERE id = 1",
              {responsable, autorite});
    s.commit();
  }
  // Creates a draft through the form, as the employee would, with a cost written with a space
  // between the thousands. Returns the id from the redirect, or 0 if the form was refused. The
  // request still has to be submitted before anyone can decide it.
  std::int64_t creer(Personne& p, const std::string& intitule = "Excel avancé", const std::string& date = "2026-09-14") {
    p.client->get("/mes-formations/nouvelle");
    auto r = p.client->post("/mes-formations/creer", {{"intitule", intitule},
                                                      {"organisme", "CESAG"},
                                                      {"date_prevue", date},
                                                      {"duree_libelle", "3 jours"},
                                                      {"cout_estime", "150 000"}});
    return id_de(r.location(), "/mes-formations/demande/");
  }
  static std::string url(std::int64_t id, const std::string& suite = "") {
    return "/mes-formations/demande/" + std::to_string(id) + suite;
  }
  // Decisions have their own address family, apart from the owner's pages under /mes-formations
  // built by url. In both, the suffix brings its own leading slash.
  static std::string decision(std::int64_t id, const std::string& suite) {
    return "/formations/" + std::to_string(id) + suite;
  }
};

// Follows one request along its whole path: Awa's supervisor, then the designated training
// manager, then the final authority. At each level those whose turn it is not are tried first, so
// a right granted too early would show.
TEST_P(Formations, TroisNiveauxPuisEvaluation) {
  Personne chef = personne("Chef");
  Personne awa = personne("Awa", chef.employe);
  Personne rf = personne("RF", chef.employe, "RH", "", "preparateur");
  Personne dg = personne("DG", std::nullopt, "Direction", "", "admin_validateur");
  designer(rf.compte, dg.compte);

  struct Refus {
    Champs champs;
    const char* message;
  };
  // A negative cost gets the same answer as an unreadable one. The planned date is accepted only
  // in ISO form.
  const Refus refus[] = {
      {{{"intitule", "  "}}, "L'intitulé de la formation est obligatoire."},
      {{{"intitule", "X"}, {"cout_estime", "-100"}}, "Coût estimé invalide."},
      {{{"intitule", "X"}, {"cout_estime", "cent"}}, "Coût estimé invalide."},
      {{{"intitule", "X"}, {"date_prevue", "14/09/2026"}}, "Date prévue invalide."},
  };
  for (auto& r : refus)
    EXPECT_EQ(message(*awa.client, awa.client->post("/mes-formations/creer", r.champs)), attendu("danger", r.message));
  // The content is that of a PDF, but the name ends in .DOCX and that is enough for a refusal. The
  // capital letters of .PDF further down are accepted.
  auto r = awa.client->post_multipart("/mes-formations/creer",
                                      {{"intitule", "X", "", ""}, {"programme", PDF, "Plan de cours.DOCX", "application/octet-stream"}});
  EXPECT_EQ(message(*awa.client, r), attendu("danger", "Format non supporté : utilisez un fichier PDF, PNG ou JPG."));

  awa.client->get("/mes-formations/nouvelle");
  r = awa.client->post_multipart("/mes-formations/creer", {{"intitule", "Excel avancé", "", ""},
                                                          {"date_prevue", "2026-09-14", "", ""},
                                                          {"organisme", "CESAG", "", ""},
                                                          {"duree_libelle", "3 jours", "", ""},
                                                          {"cout_estime", "", "", ""},
                                                          {"programme", PDF, "Plan de cours.PDF", "application/pdf"}});
  auto id = id_de(r.location(), "/mes-formations/demande/");
  ASSERT_NE(id, 0);
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Demande de formation enregistrée en brouillon."));
  auto d = lire<TrainingRequest>(id);
  EXPECT_EQ(d.statut, "brouillon");
  EXPECT_FALSE(d.cout_estime) << "an empty cost is none";
  EXPECT_EQ(d.devise, "XOF");
  // The spaces of the uploaded name become underscores and the capitals of the extension are kept:
  // "Plan de cours.PDF" is stored as "Plan_de_cours.PDF".
  EXPECT_EQ(d.nom_fichier_programme, "Plan_de_cours.PDF");
  EXPECT_EQ(audits("creation_demande_formation", std::to_string(id)), 1);
  // Saved again within the same second under the same name: both files kept.
  r = awa.client->post_multipart(url(id, "/enregistrer"), {{"intitule", "Excel avancé", "", ""},
                                                          {"date_prevue", "2026-09-14", "", ""},
                                                          {"organisme", "CESAG", "", ""},
                                                          {"programme", PDF + "v2", "Plan de cours.PDF", "application/pdf"}});
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Demande de formation enregistrée."));
  auto d2 = lire<TrainingRequest>(id);
  // Both paths are optional and are dereferenced in the lines that follow, so a missing one must
  // stop the test here.
  ASSERT_TRUE(d2.chemin_stockage_programme && d.chemin_stockage_programme);
  EXPECT_NE(*d2.chemin_stockage_programme, *d.chemin_stockage_programme);
  EXPECT_EQ(d2.nom_fichier_programme, "Plan_de_cours.PDF");
  // The name shown to the user is the same for both uploads, while the stored names differ. The
  // first content must still be readable under its own path after the second save.
  EXPECT_EQ(lire_upload(serveur->data_dir(), "formation_programmes", *d.chemin_stockage_programme), PDF)
      << "the first file is not replaced";
  EXPECT_EQ(lire_upload(serveur->data_dir(), "formation_programmes", *d2.chemin_stockage_programme), PDF + "v2");
  // The stored name begins with the employee's id and an underscore; rfind at position 0 tests a
  // prefix.
  EXPECT_EQ(d2.chemin_stockage_programme->rfind(std::to_string(awa.employe) + "_", 0), 0u);
  auto telechargement = awa.client->get(url(id, "/programme"));
  ASSERT_EQ(telechargement.status, 200);
  EXPECT_EQ(telechargement.body, PDF + "v2");
  // With nosniff the browser does not guess another type from the content, and as an attachment
  // the file is saved instead of being shown inside the application's pages.
  EXPECT_EQ(telechargement.header("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(telechargement.header("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_NE(telechargement.header("Content-Disposition").find("Plan_de_cours.PDF"), std::string::npos);
  Personne etranger = personne("Étranger");
  EXPECT_EQ(etranger.client->get(url(id, "/programme")).status, 403);
  EXPECT_EQ(etranger.client->get(url(id)).status, 403);

  // Level 1, then 2, then 3.
  EXPECT_EQ(message(*chef.client, chef.client->post(decision(id, "/approuver"))),
            attendu("danger", "Cette demande n'est pas en attente d'approbation."));
  awa.client->get(url(id));
  r = awa.client->post(url(id, "/soumettre"));
  EXPECT_EQ(r.location(), "/mes-formations");
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Demande de formation soumise pour approbation."));
  // Three accounts that may not take level 1: the owner, an administrator as long as the employee
  // has a supervisor, and the training manager, whose turn comes after the supervisor's.
  EXPECT_EQ(awa.client->post(decision(id, "/approuver")).status, 403) << "never the owner";
  EXPECT_EQ(admin->post(decision(id, "/approuver")).status, 403) << "administrator, employee with a supervisor";
  EXPECT_EQ(rf.client->post(decision(id, "/approuver")).status, 403) << "not yet level 2";
  chef.client->get("/formations/approbations");
  r = chef.client->post(decision(id, "/approuver"));
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Demande de formation de " + awa.nom + " approuvée (Superviseur)."));
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "approuve_superviseur");
  auto attente = rf.client->get("/formations/approbations");
  EXPECT_NE(attente.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos);
  r = rf.client->post(decision(id, "/approuver"));
  EXPECT_EQ(message(*rf.client, r),
            attendu("success", "Demande de formation de " + awa.nom + " approuvée (Responsable Formation)."));
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "approuve_responsable_formation");
  {
    db::Session s(serveur->base());
    auto a = s.query<AuditLog>().where("action = 'approbation_demande_formation' AND entite_id = ?", {std::to_string(id)})
                 .order_by("id").all();
    // Two entries so far, as the final authority has not decided yet. The index 1 used below is
    // then the second level.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].details, "Niveau 2 (Responsable Formation)");
  }
  dg.client->get("/formations/approbations");
  r = dg.client->post(decision(id, "/approuver"));
  EXPECT_EQ(message(*dg.client, r),
            attendu("success", "Demande de formation de " + awa.nom + " approuvée (Autorité finale (DG/CD/PDG))."));
  d = lire<TrainingRequest>(id);
  EXPECT_EQ(d.statut, "approuve");
  EXPECT_TRUE(d.decide_le);
  // The link to the training record is optional until the last approval fills it, and it is
  // dereferenced on the next line.
  ASSERT_TRUE(d.training_id);
  auto t = lire<EmployeeTraining>(*d.training_id);
  EXPECT_EQ(t.employee_id, awa.employe);
  EXPECT_EQ(t.intitule, "Excel avancé");
  // The planned date of the request becomes the start of the training, and the account that gave
  // the last approval is recorded as its creator.
  EXPECT_EQ(t.date_debut, (Date{std::chrono::year{2026}, std::chrono::month{9}, std::chrono::day{14}}));
  EXPECT_EQ(t.cree_par_id, dg.compte);
  {
    db::Session s(serveur->base());
    auto decisions = s.query<TrainingApproval>().where("training_request_id = ?", {id}).order_by("id").all();
    // One row per level, in the order of the decisions, so the last one carries level 3 and the
    // final authority's account.
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(decisions[2].niveau, 3);
    EXPECT_EQ(decisions[2].approbateur_id, dg.compte);
  }
  auto historique = dg.client->get("/formations/approbations");
  // The request no longer waits for anyone, yet the page still shows it, among the decisions
  // already taken.
  EXPECT_NE(historique.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos);

  // Feedback, twice: one record, overwritten.
  const std::string evaluer = "/mes-formations/suivi/" + std::to_string(t.id) + "/evaluer";
  EXPECT_EQ(chef.client->post(evaluer, {{"utilite", "x"}}).status, 403);
  awa.client->get("/mes-formations");
  r = awa.client->post(evaluer, {{"confirmation_suivie", "1"}, {"utilite", "Très utile"}});
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Évaluation de la formation enregistrée. Merci !"));
  // The second form leaves out confirmation_suivie, as a browser does for an unticked box. The
  // missing field must set the stored answer back to false and not leave the earlier true.
  awa.client->post(evaluer, {{"utilite", "Utile"}, {"competences_acquises", "Tableaux croisés"}});
  {
    db::Session s(serveur->base());
    auto f = s.query<TrainingFeedback>().where("training_id = ?", {t.id}).all();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_FALSE(f[0].confirmation_suivie);
    EXPECT_EQ(f[0].utilite, "Utile");
    EXPECT_EQ(f[0].competences_acquises, "Tableaux croisés");
  }
  // Cancelling an approved request keeps its training record.
  awa.client->get(url(id));
  r = awa.client->post(url(id, "/annuler"));
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Demande de formation annulée."));
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "annule");
  EXPECT_EQ(lire<EmployeeTraining>(t.id).intitule, "Excel avancé");
  // Cancelling works once: a cancelled request refuses it, just as a draft does in the next test.
  EXPECT_EQ(message(*awa.client, awa.client->post(url(id, "/annuler"))), attendu("danger", "Cette demande ne peut plus être annulée."));
  EXPECT_EQ(admin->post("/mes-formations/suivi/999999/evaluer").status, 404);
}

TEST_P(Formations, RejetEtNouveauPassage) {
  Personne chef = personne("Chef");
  Personne awa = personne("Awa", chef.employe);
  Personne rf = personne("RF", std::nullopt, "RH", "", "preparateur");
  // Neither upper level has a holder, which lets the test see what becomes of a request that
  // passes the supervisor and finds nobody after him.
  designer(std::nullopt, std::nullopt);
  auto id = creer(awa);
  awa.client->get(url(id));
  EXPECT_EQ(message(*awa.client, awa.client->post(url(id, "/annuler"))), attendu("danger", "Cette demande ne peut plus être annulée."))
      << "a draft cannot be cancelled";
  message(*awa.client, awa.client->post(url(id, "/soumettre")));
  chef.client->get(url(id));
  // A blank reason is refused and the request stays submitted, so the supervisor can try again
  // with a real one.
  auto r = chef.client->post(decision(id, "/rejeter"), {{"commentaire", " "}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger",
                    "Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir quoi corriger)."));
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "soumis");
  r = chef.client->post(decision(id, "/rejeter"), {{"commentaire", "Précisez l'organisme"}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("warning", "Demande de formation de " + awa.nom + " rejetée (Superviseur) et renvoyée pour correction."));
  auto d = lire<TrainingRequest>(id);
  EXPECT_EQ(d.statut, "rejete");
  EXPECT_TRUE(d.decide_le);
  // A rejected request waits for its owner and not for a decision: the supervisor cannot go back
  // on the rejection by approving.
  EXPECT_EQ(message(*chef.client, chef.client->post(decision(id, "/approuver"))),
            attendu("danger", "Cette demande n'est pas en attente d'approbation."));
  // The owner edits and resubmits: a new pass from level 1, the earlier decision kept.
  awa.client->get(url(id));
  r = awa.client->post(url(id, "/enregistrer"), {{"intitule", "Excel avancé (CESAG)"}});
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Demande de formation enregistrée."));
  message(*awa.client, awa.client->post(url(id, "/soumettre")));
  d = lire<TrainingRequest>(id);
  EXPECT_EQ(d.statut, "soumis");
  // The new submission clears the date of the earlier decision, so a request that is waiting again
  // does not look decided.
  EXPECT_FALSE(d.decide_le);
  EXPECT_EQ(d.intitule, "Excel avancé (CESAG)");
  r = awa.client->post(url(id, "/enregistrer"), {{"intitule", "Autre"}});
  EXPECT_EQ(message(*awa.client, r),
            attendu("danger", "Cette demande est verrouillée (soumise ou traitée) : modification impossible."));
  chef.client->get(url(id));
  chef.client->post(decision(id, "/approuver"));
  // Without a training manager it waits; nobody decides level 2, administrators included.
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "approuve_superviseur");
  // Unlike level 1, where administrators stand in for an employee without a supervisor, level 2
  // has no substitute. The role preparateur does not open it either: only the designation does.
  EXPECT_EQ(admin->post(decision(id, "/approuver")).status, 403);
  EXPECT_EQ(rf.client->post(decision(id, "/approuver")).status, 403);
  // A designated manager's own request never passes his level.
  designer(rf.compte, std::nullopt);
  Personne rf_emp = personne("RF2", chef.employe, "RH", "", "preparateur");
  // Replaces the earlier designation, so from here on RF2 holds level 2 and is also the owner of
  // the next request.
  designer(rf_emp.compte, std::nullopt);
  auto propre = creer(rf_emp);
  rf_emp.client->get(url(propre));
  rf_emp.client->post(url(propre, "/soumettre"));
  chef.client->get(url(propre));
  chef.client->post(decision(propre, "/approuver"));
  EXPECT_EQ(lire<TrainingRequest>(propre).statut, "approuve_superviseur");
  auto attente = rf_emp.client->get("/formations/approbations");
  EXPECT_EQ(attente.body.find("data-id=\"" + std::to_string(propre) + "\""), std::string::npos);
  // The same list must show Awa's request and hide the manager's own: what is filtered is
  // ownership, not the level.
  EXPECT_NE(attente.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos);
  EXPECT_EQ(rf_emp.client->post(decision(propre, "/approuver")).status, 403);
  {
    db::Session s(serveur->base());
    // Two rows: the rejection of the first pass and the supervisor's approval of the second.
    EXPECT_EQ(s.query<TrainingApproval>().where("training_request_id = ?", {id}).count(), 2)
        << "the rejection stays in the history of the new pass";
  }
  EXPECT_EQ(admin->get(url(999999)).status, 404);
  r = admin->get("/mes-formations");
  EXPECT_EQ(message(*admin, r), attendu("danger", "Ce compte n'est relié à aucune fiche employé."));
}

TEST_P(Formations, DeuxDecideursEnMemeTempsUneSeuleFormation) {
  Personne awa = personne("Awa");  // no supervisor: administrators decide level 1
  Personne rf = personne("RF", std::nullopt, "RH", "", "preparateur");
  Personne dg = personne("DG", std::nullopt, "Direction", "", "admin_validateur");
  // The final authority is also an administrator, so at level 1 both it and the main administrator
  // may decide, which makes the first race possible.
  designer(rf.compte, dg.compte);
  auto id = creer(awa);
  awa.client->get(url(id));
  awa.client->post(url(id, "/soumettre"));
  admin->get("/formations/approbations");
  dg.client->get("/formations/approbations");
  // Level 1 by two administrators at once: one decision.
  Reponse r1, r2;
  test::simultanement({[&] { r1 = admin->post(decision(id, "/approuver")); },
                       [&] { r2 = dg.client->post(decision(id, "/approuver")); }});
  // The later one finds level 2 expected, which neither may decide (403), or the
  // status moved under it ("not waiting").
  const std::string succes = attendu("success", "Demande de formation de " + awa.nom + " approuvée (Superviseur).");
  int succes_vus = 0;
  // Pointers pair each reply with the client that received it, without copying either. The reply
  // may be a 403, which carries no notice to compare and is passed over.
  for (auto [r, c] : {std::pair{&r1, admin.get()}, std::pair{&r2, dg.client.get()}}) {
    if (r->status == 403) continue;
    ASSERT_EQ(r->status, 302);
    auto m = message(*c, *r);
    if (m == succes)
      ++succes_vus;
    else
      EXPECT_EQ(m, attendu("danger", "Cette demande n'est pas en attente d'approbation."));
  }
  // Exactly one success: none would mean that the two requests blocked each other, two that the
  // level was decided twice.
  EXPECT_EQ(succes_vus, 1);
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "approuve_superviseur");
  rf.client->get("/formations/approbations");
  rf.client->post(decision(id, "/approuver"));
  // Level 3, twice at once from the final authority's two browsers.
  Client second(*serveur);
  // The same login in a second browser, so both requests have every right to decide level 3 and
  // only the timing separates them.
  second.cookies = dg.client->cookies;
  second.get("/formations/approbations");
  dg.client->get("/formations/approbations");
  test::simultanement({[&] { r1 = dg.client->post(decision(id, "/approuver")); },
                       [&] { r2 = second.post(decision(id, "/approuver")); }});
  db::Session s(serveur->base());
  // The last approval creates the training record, so a second one passing the check would leave
  // two. Three decisions in all, one per level, show that the loser of each race left no row.
  EXPECT_EQ(s.query<EmployeeTraining>().where("employee_id = ?", {awa.employe}).count(), 1);
  EXPECT_EQ(s.query<TrainingApproval>().where("training_request_id = ?", {id}).count(), 3);
  EXPECT_EQ(s.find<TrainingRequest>(id)->statut, "approuve");
}

TEST_P(Formations, AvisParCourrielALEtapeSuivante) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process id and the database name make the addresses unique to this run, so a message found
  // at one of them belongs to this test.
  const std::string suffixe = std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  Personne chef = personne("Chef", std::nullopt, "Finances", "chef.formation." + suffixe);
  Personne delegue = personne("Délégué", std::nullopt, "Finances", "delegue.formation." + suffixe);
  Personne awa = personne("Awa", chef.employe);
  Personne rf = personne("RF", std::nullopt, "RH", "rf.formation." + suffixe, "preparateur");
  Personne dg = personne("DG", std::nullopt, "Direction", "dg.formation." + suffixe, "admin_validateur");
  designer(rf.compte, dg.compte);
  auto id = creer(awa, "Gestion de projet");
  awa.client->get(url(id));
  awa.client->post(url(id, "/soumettre"));
  auto recu = message_smtp("chef.formation." + suffixe);
  // On failure the server's log is printed, as that is where the reason for a message that was not
  // sent can be read.
  ASSERT_TRUE(recu) << serveur->journal();
  EXPECT_EQ((*recu)["sujet"], "Demande de formation à approuver — " + awa.nom);
  // Lines in a mail end with CR LF; they are reduced to LF so the body can be compared with an
  // ordinary literal.
  std::string corps = std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps, "Bonjour,\n\nUne demande de formation de " + awa.nom +
                       " (Gestion de projet) attend votre décision.\n\nConnectez-vous à Solvenar (Formation > "
                       "Approbations) pour l'examiner.\n\nSolvenar");
  chef.client->get(url(id));
  // Each approval is followed by a look at the next person's address, so the notice is tied to the
  // step that has just been taken.
  chef.client->post(decision(id, "/approuver"));
  EXPECT_TRUE(message_smtp("rf.formation." + suffixe)) << "level 2 is told, through its account's employee";
  rf.client->get(url(id));
  rf.client->post(decision(id, "/approuver"));
  EXPECT_TRUE(message_smtp("dg.formation." + suffixe));
  dg.client->get(url(id));
  dg.client->post(decision(id, "/approuver"));
  EXPECT_EQ(lire<TrainingRequest>(id).statut, "approuve");
  EXPECT_FALSE(message_smtp("delegue.formation." + suffixe, 500)) << "never a delegate";
  // Leaves the organisation row without a mail host, so whatever runs next on this database does
  // not send through this one.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// Each fixture needs its own instantiation, since the derived one does not take over that of its
// parent. The tests declared on PagesPerformance are not run again under Formations.
INSTANTIATE_TEST_SUITE_P(Bases, PagesPerformance, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });
INSTANTIATE_TEST_SUITE_P(Bases, Formations, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace test_performance_formation_http
