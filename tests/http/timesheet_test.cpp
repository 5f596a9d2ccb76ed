// Monthly timesheets end to end on SQLite and PostgreSQL: a month from the empty
// grid to the decision, the refusals of a line and of the cells with their exact
// texts, the 40-hour rule, nobody deciding his own sheet, the first executive,
// the pending badge, the follow-up dashboard, the export limit and the workbook
// read back, and the reminders through the SMTP stand-in.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "funding/financement_records.h"
#include "leave/conges_timesheet_records.h"
#include "lecture_xlsx.h"
#include "payroll/paie_records.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;

namespace test_timesheet_http {

// Follows monthly timesheets from the empty grid to approval, then the dashboard, the workbook and
// the reminders. Tests act through the HTTP clients of signed-in people and read the result back
// in a fresh database session, since a redirect alone does not tell success from refusal. The
// usual path is agent(), which opens July 2026 and so creates the draft, then ajouter() for a
// line, grille() for the cells, and a post that saves or submits. Funders, projects and budget
// lines come from financement(), with codes kept distinct by a shared counter.
struct Financement {
  std::int64_t bailleur = 0, projet = 0, ligne = 0;
  std::string code_bailleur, code_projet;
};

class Timesheets : public ServeurParBase<Timesheets> {
 protected:
  // The address given last is the July 2026 grid, whose display creates the draft; tests can
  // therefore call feuille() right after agent(). Without a supervisor id the employee has nobody
  // above him.
  Personne agent(const std::string& prefixe, std::optional<std::int64_t> superviseur = std::nullopt,
                 const std::string& email = "", const std::string& role = "employe_timesheet",
                 bool premier = false) {
    return personne_connectee(
        prefixe,
        [&](Employee& e) {
          e.superviseur_id = superviseur;
          e.premier_responsable_organisation = premier;
          if (!email.empty()) e.email = email;
        },
        role, "/mon-timesheet?annee=2026&mois=7");
  }
  // A funder with one project open from 2020 to 2030 (or suspended) and one budget line.
  Financement financement(bool suspendu = false) {
    Financement f;
    db::Session s(serveur->base());
    // The counter separates several funders made in one test. With process id 12345 and a third
    // call the suffix is 345-3, giving the codes B345-3, P345-3 and L345-3.
    const std::string suffixe = std::to_string(::getpid() % 1000) + "-" + std::to_string(++compteur_);
    TimesheetProject b;
    b.code = "B" + suffixe;
    b.nom = "Bailleur " + suffixe;
    // The inserts go from funder to project to budget line, because each one sets the id that the
    // next record refers to.
    s.insert(b);
    TimesheetProjectCode p;
    p.funder_id = b.id;
    p.code = "P" + suffixe;
    p.nom = "Projet " + suffixe;
    p.date_debut = Date{std::chrono::year{2020}, std::chrono::month{1}, std::chrono::day{1}};
    p.date_fin = Date{std::chrono::year{2030}, std::chrono::month{12}, std::chrono::day{31}};
    // The reason given here is the one quoted in the message that refuses a line on this project.
    if (suspendu) p.changer_etat("SUSPENDU", "audit en cours", std::nullopt);
    s.insert(p);
    TimesheetBudgetLine l;
    l.project_id = p.id;
    l.code = "L" + suffixe;
    l.nom = "Ligne " + suffixe;
    s.insert(l);
    s.commit();
    return {b.id, p.id, l.id, b.code, p.code};
  }
  // Adds a line to July 2026; the message shown.
  std::string ajouter(Personne& a, const std::string& bailleur, const std::string& ligne,
                      const std::string& mois = "7") {
    // The field project_id carries the funder's id, not the project's; the project follows from
    // the budget line. A caller passing f.projet here would test another case.
    auto r = a.client->post(
        "/mon-timesheet/ligne/ajouter",
        {{"annee", "2026"}, {"mois", mois}, {"project_id", bailleur}, {"budget_line_id", ligne}});
    // Accepted and refused lines both answer with a redirect, so only the returned message tells
    // them apart.
    EXPECT_EQ(r.status, 302);
    return message(*a.client, r);
  }
  std::vector<TimesheetRow> lignes(std::int64_t ts_id) {
    db::Session s(serveur->base());
    // Ordering by id puts the line added first at index 0, which the tests use to find its id.
    return s.query<TimesheetRow>().where("timesheet_id = ?", {ts_id}).order_by("id").all();
  }
  Timesheet feuille(std::int64_t employe, int mois = 7, int annee = 2026) {
    db::Session s(serveur->base());
    auto ts = s.query<Timesheet>()
                  .where("employee_id = ? AND annee = ? AND mois = ?", {employe, annee, mois})
                  .first();
    EXPECT_TRUE(ts) << employe << " " << mois << "/" << annee;
    // A missing sheet marks the test as failed but does not stop it; the empty Timesheet keeps the
    // caller from reading an absent value.
    return ts.value_or(Timesheet{});
  }
  // The cells of every line of July 2026: `h` on each weekday, some cells given apart.
  Champs grille(std::int64_t ts_id, const std::string& h,
                const std::map<std::string, std::string>& autres = {}) {
    Champs c = {{"annee", "2026"}, {"mois", "7"}};
    // The lines are read from the database at each call, so a line must be added before the grid
    // is built; without one, only the year and month are posted.
    for (auto& row : lignes(ts_id))
      for (unsigned j = 1; j <= 31; ++j) {
        Date d{std::chrono::year{2026}, std::chrono::month{7}, std::chrono::day{j}};
        std::chrono::weekday w{std::chrono::sys_days{d}};
        // July 2026 has 31 days and 8 weekend days, which leaves 23 cells per line. A replacement
        // value given for a weekend date is ignored.
        if (w == std::chrono::Saturday || w == std::chrono::Sunday) continue;
        // A cell is named by its row id and ISO date, for example h_12_2026-07-06 for row 12. A
        // replacement value applies to that date on each line of the sheet.
        std::string nom = "h_" + std::to_string(row.id) + "_" + date_iso(d);
        auto it = autres.find(date_iso(d));
        c.emplace_back(nom, it != autres.end() ? it->second : h);
      }
    return c;
  }
  long long nb_entrees(std::int64_t ts_id) {
    db::Session s(serveur->base());
    // Entries hold only their row id, so the count passes through the rows of the sheet. An entry
    // of 0 hours counts like the others.
    auto n = s.scalaire(
        "SELECT COUNT(*) FROM timesheet_entries WHERE row_id IN (SELECT id FROM timesheet_rows WHERE "
        "timesheet_id = ?)",
        {ts_id});
    return n->en_entier();
  }
  // The pending count of one circuit in the page header, -1 without badge.
  int badge(Client& c, const std::string& circuit) {
    auto page = c.get("/mon-timesheet?annee=2026&mois=7");
    std::smatch m;
    // Returning -1 keeps an absent badge distinct from one showing 0. The circuit name goes into
    // the pattern unescaped, so it must hold no regular expression characters.
    if (!std::regex_search(page.body, m, std::regex("data-" + circuit + "=\"([0-9]+)\""))) return -1;
    return std::stoi(m[1]);
  }
  std::vector<AuditLog> audits_ts(std::int64_t ts_id, const std::string& action) {
    db::Session s(serveur->base());
    // The audit log stores the entity id as text, hence the conversion before the comparison.
    return s.query<AuditLog>()
        .where("entite = 'timesheet' AND entite_id = ? AND action = ?", {std::to_string(ts_id), action})
        .all();
  }
  // Shared by the tests of this fixture on both databases, so a suffix is not reused within the
  // process even when a test makes several funders.
  static inline int compteur_ = 0;
};

// The steps depend on each other: every decision or refusal starts from the status left by the
// previous one, so moving a block changes what the later ones check.
TEST_P(Timesheets, UnMoisDeLaGrilleALaDecision) {
  auto f = financement();
  // The supervisor is created first because the employee's file stores his id.
  Personne chef = agent("Chef");
  Personne awa = agent("Awa", chef.employe);
  // Showing the month created and committed an empty draft.
  Timesheet ts = feuille(awa.employe);
  EXPECT_EQ(ts.statut, "brouillon");

  EXPECT_EQ(ajouter(awa, std::to_string(f.bailleur), std::to_string(f.ligne)),
            attendu("success", "Ligne ajoutée."));
  // The size is asserted before index 0 is read, since reading an empty vector would be undefined.
  ASSERT_EQ(lignes(ts.id).size(), 1u);
  const std::string row = std::to_string(lignes(ts.id)[0].id);

  // Every bad cell in one message; nothing stored.
  auto r = awa.client->post(
      "/mon-timesheet/enregistrer",
      grille(ts.id, "8", {{"2026-07-06", "7,5"}, {"2026-07-07", "7,255"}, {"2026-07-08", "8h"}}));
  // Three cells are unusual but two are refused: 7,5 is a valid number with a decimal comma, while
  // 7,255 has three decimals. It is quoted back as 7.255, so the comma was already converted; 8h
  // is quoted as typed.
  EXPECT_EQ(
      message(*awa.client, r),
      attendu("danger", "Valeur invalide pour 2 cellule(s) - un nombre décimal entre 0 et 24 est attendu : " +
                            f.code_bailleur + " 07/07 : « 7.255 » ; " + f.code_bailleur +
                            " 08/07 : « 8h ». Aucune modification n'a été enregistrée."));
  // The other cells held a valid 8, so a count of 0 shows that a single bad cell blocks the whole
  // save.
  EXPECT_EQ(nb_entrees(ts.id), 0);

  // A week of 38.5 hours is refused, the hours are kept.
  r = awa.client->post("/mon-timesheet/soumettre", grille(ts.id, "8", {{"2026-07-06", "6,5"}}));
  // The week of 6 July holds 6.5 + 4 × 8 = 38.5 hours. The three days from 1 to 3 July form an
  // incomplete week and are not listed, although they add up to 24.
  EXPECT_EQ(message(*awa.client, r),
            attendu("danger",
                    "Chaque semaine complète doit totaliser exactement 40 heures avant soumission. Écart "
                    "constaté : 06/07–10/07 : 38.5h (attendu 40h)."));
  // The refused submission still saved one entry per weekday, unlike the invalid cells above, and
  // left the sheet a draft.
  EXPECT_EQ(nb_entrees(ts.id), 23);
  EXPECT_EQ(feuille(awa.employe).statut, "brouillon");

  // 7,5 + 8,5 + 8 + 8 + 8 passes; an emptied cell keeps its entry at 0.
  r = awa.client->post(
      "/mon-timesheet/soumettre",
      grille(ts.id, "8", {{"2026-07-06", "7,5"}, {"2026-07-07", "8,5"}, {"2026-07-01", ""}}));
  // Emptying 1 July does not block the submission, because that day belongs to the incomplete
  // first week and the 40-hour rule covers complete weeks.
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Timesheet soumis pour approbation."));
  ts = feuille(awa.employe);
  EXPECT_EQ(ts.statut, "soumis");
  EXPECT_TRUE(ts.soumis_le);
  EXPECT_EQ(nb_entrees(ts.id), 23);
  // Exactly one record after two attempts: the refused submission left no trace under this action.
  ASSERT_EQ(audits_ts(ts.id, "soumission_timesheet").size(), 1u);
  EXPECT_EQ(audits_ts(ts.id, "soumission_timesheet")[0].details, "7/2026");

  // Locked for its employee.
  r = awa.client->post("/mon-timesheet/enregistrer", grille(ts.id, "8"));
  EXPECT_EQ(message(*awa.client, r), attendu("danger", "Ce timesheet est verrouillé (soumis ou approuvé)."));
  r = awa.client->post("/mon-timesheet/ligne/" + row + "/supprimer");
  EXPECT_EQ(message(*awa.client, r),
            attendu("danger", "Ce timesheet est verrouillé : impossible de supprimer une ligne."));

  // The supervisor sees it pending, in his list and his badge.
  EXPECT_EQ(badge(*chef.client, "timesheet"), 1);
  auto liste = chef.client->get("/timesheet/approbations");
  EXPECT_TRUE(contient(liste, awa.nom));
  auto detail = chef.client->get("/timesheet/approbations/" + std::to_string(ts.id));
  EXPECT_EQ(detail.status, 200);
  // The first day counts 0, and 7.5 + 8.5 equals two normal days, so the total is 22 × 8 = 176.
  // The closing angle bracket in the searched text rules out 176.5 or 1760.
  EXPECT_NE(detail.body.find("id=\"total-general\">176<"), std::string::npos);

  // Rejection needs a comment; the employee corrects and submits again; approval.
  const std::string base = "/timesheet/approbations/" + std::to_string(ts.id);
  // Two spaces count as no comment, so a reason made of blanks is refused like an empty one.
  r = chef.client->post(base + "/rejeter", {{"commentaire", "  "}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger",
                    "Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir quoi "
                    "corriger)."));
  r = chef.client->post(base + "/rejeter", {{"commentaire", "Semaine 2 à revoir"}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("warning", "Timesheet de " + awa.nom + " rejeté et renvoyé pour correction."));
  EXPECT_EQ(feuille(awa.employe).statut, "rejete");
  r = awa.client->post("/mon-timesheet/enregistrer", grille(ts.id, "8"));
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Timesheet enregistré (brouillon)."));
  // Saving a correction keeps the status at rejete, even though the message speaks of a draft;
  // submitting is what moves the sheet on.
  EXPECT_EQ(feuille(awa.employe).statut, "rejete");
  awa.client->post("/mon-timesheet/soumettre", grille(ts.id, "8"));
  EXPECT_EQ(feuille(awa.employe).statut, "soumis");
  // Submitting again clears the previous rejection comment, so the approver does not face a reason
  // that belongs to the earlier version.
  EXPECT_FALSE(feuille(awa.employe).commentaire_rejet);
  r = chef.client->post(base + "/approuver");
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Timesheet de " + awa.nom + " approuvé."));
  ts = feuille(awa.employe);
  EXPECT_EQ(ts.statut, "approuve");
  // The approver is recorded by account id, not by employee id.
  EXPECT_EQ(ts.approuve_par_id, chef.compte);
  // A second decision is refused and changes nothing.
  r = chef.client->post(base + "/approuver");
  EXPECT_EQ(message(*chef.client, r), attendu("danger", "Ce timesheet n'est pas en attente d'approbation."));
  // With nothing left to decide the badge disappears instead of showing 0. The start of the
  // approvals page is printed on failure to show what is still pending.
  EXPECT_EQ(badge(*chef.client, "timesheet"), -1)
      << chef.client->get("/timesheet/approbations").body.substr(0, 4000);
}

TEST_P(Timesheets, LignesRefusees) {
  auto f = financement();
  // A second complete funder, whose valid budget line serves to test a line that belongs to
  // someone else.
  auto autre = financement();
  auto suspendu = financement(true);
  // Filled inside the block below with a funder that has no project, the case that financement()
  // cannot produce. The id is kept after the session closes.
  std::int64_t sans_projet;
  {
    db::Session s(serveur->base());
    TimesheetProject b;
    b.code = "V" + std::to_string(::getpid() % 1000) + "-" + std::to_string(++compteur_);
    b.nom = "Vide";
    s.insert(b);
    s.commit();
    sans_projet = b.id;
  }
  Personne moussa = agent("Moussa");
  struct Cas {
    std::string bailleur, ligne, message;
  };
  // The cases follow the order of the checks. An empty or non-numeric funder is refused even with
  // a valid line, and a funder without project is reported before the missing line. The text 12x
  // is not read as 12: it gets the same answer as another funder's line.
  const Cas cas[] = {
      {"", std::to_string(f.ligne), "Sélectionnez un bailleur avant d'ajouter une ligne."},
      {"abc", std::to_string(f.ligne), "Sélectionnez un bailleur avant d'ajouter une ligne."},
      {std::to_string(sans_projet), "",
       "Ce bailleur n'a aucun projet configuré. Contactez votre administrateur (page Listes) avant de "
       "pouvoir "
       "l'utiliser."},
      {std::to_string(f.bailleur), "", "Sélectionnez un projet avant d'ajouter cette ligne."},
      {std::to_string(f.bailleur), std::to_string(autre.ligne),
       "Ce projet n'appartient pas au bailleur sélectionné."},
      {std::to_string(f.bailleur), "12x", "Ce projet n'appartient pas au bailleur sélectionné."},
  };
  for (auto& c : cas) {
    EXPECT_EQ(ajouter(moussa, c.bailleur, c.ligne), attendu("danger", c.message))
        << c.bailleur << "/" << c.ligne;
  }
  // A suspended project cannot take the month; the reason is quoted.
  EXPECT_EQ(ajouter(moussa, std::to_string(suspendu.bailleur), std::to_string(suspendu.ligne)),
            attendu("danger", "Imputation refusée sur le projet « " + suspendu.code_projet +
                                  " » pour 7/2026 : projet suspendu (audit en cours)."));
  // Checked after the whole table and the suspended project, so one line wrongly stored by an
  // earlier refusal would show here.
  EXPECT_TRUE(lignes(feuille(moussa.employe).id).empty());
  // A month outside 1-12 or not a number: a French message, never a 500.
  for (const char* mois : {"13", "0", "7.5", "juillet"}) {
    auto g = moussa.client->get(std::string("/mon-timesheet?annee=2026&mois=") + mois);
    EXPECT_EQ(g.status, 302) << mois;
    EXPECT_EQ(message(*moussa.client, g), attendu("danger", "Mois invalide : indiquez un mois de 1 à 12."))
        << mois;
    // Funder and line are valid here, so the month alone explains the refusal.
    EXPECT_EQ(ajouter(moussa, std::to_string(f.bailleur), std::to_string(f.ligne), mois),
              attendu("danger", "Mois invalide : indiquez un mois de 1 à 12."))
        << mois;
  }
  // Submitting a sheet without line rolls back.
  auto r = moussa.client->post("/mon-timesheet/soumettre", {{"annee", "2026"}, {"mois", "7"}});
  EXPECT_EQ(message(*moussa.client, r),
            attendu("danger", "Ajoutez au moins une ligne (bailleur) avant de soumettre."));
  // Another employee's line cannot be deleted.
  ajouter(moussa, std::to_string(f.bailleur), std::to_string(f.ligne));
  Personne intrus = agent("Intrus");
  // at(0) throws when the line was not added, instead of reading past an empty vector.
  auto row = lignes(feuille(moussa.employe).id).at(0).id;
  // An existing line of another employee answers 403 and an unknown id 404. The owner's deletion
  // afterwards succeeds, which shows that the refused attempt left the line in place.
  EXPECT_EQ(intrus.client->post("/mon-timesheet/ligne/" + std::to_string(row) + "/supprimer").status, 403);
  EXPECT_EQ(intrus.client->post("/mon-timesheet/ligne/99999999/supprimer").status, 404);
  r = moussa.client->post("/mon-timesheet/ligne/" + std::to_string(row) + "/supprimer");
  EXPECT_EQ(message(*moussa.client, r), attendu("success", "Ligne supprimée."));
}

// Nobody decides his own sheet: neither an administrator linked to its employee
// nor an employee named delegate of his own supervisor.
TEST_P(Timesheets, PersonneNeDecideSaPropreFeuille) {
  auto f = financement();
  Personne chef = agent("Chef");
  // This account has the administrator role and an employee file under the same supervisor, so
  // both its role and the approval circuit come into play.
  Personne admin_lie = agent("Admin", chef.employe, "", "admin_validateur");
  Personne adjoint = agent("Adjoint", chef.employe);
  // The period from 2020 to 2035 keeps the delegation active on the day the test runs, as no date
  // is faked. The supervisor's id comes first, then the delegate's.
  executer(
      "INSERT INTO leave_delegations (superviseur_id, delegue_id, date_debut, date_fin, actif) VALUES (?, ?, "
      "?, "
      "?, ?)",
      {chef.employe, adjoint.employe,
       Date{std::chrono::year{2020}, std::chrono::month{1}, std::chrono::day{1}},
       Date{std::chrono::year{2035}, std::chrono::month{1}, std::chrono::day{1}}, true});
  for (Personne* a : {&admin_lie, &adjoint}) {
    Timesheet ts = feuille(a->employe);
    ajouter(*a, std::to_string(f.bailleur), std::to_string(f.ligne));
    a->client->post("/mon-timesheet/soumettre", grille(ts.id, "8"));
    // Both sheets must be pending before the refusals are tested; otherwise a refusal could come
    // from the status rather than from the person.
    ASSERT_EQ(feuille(a->employe).statut, "soumis") << a->nom;
  }
  const auto ts_admin = feuille(admin_lie.employe).id, ts_adjoint = feuille(adjoint.employe).id;
  // Viewing, approving and rejecting are each tried on the person's own sheet. The rejection
  // carries a comment, so it cannot fail merely for lack of one.
  for (auto [a, ts] : {std::pair{&admin_lie, ts_admin}, std::pair{&adjoint, ts_adjoint}}) {
    const std::string base = "/timesheet/approbations/" + std::to_string(ts);
    EXPECT_EQ(a->client->get(base).status, 403) << a->nom;
    EXPECT_EQ(a->client->post(base + "/approuver").status, 403) << a->nom;
    EXPECT_EQ(a->client->post(base + "/rejeter", {{"commentaire", "non"}}).status, 403) << a->nom;
  }
  // The statuses are read back because a 403 alone would not show that the decision had no effect.
  EXPECT_EQ(feuille(admin_lie.employe).statut, "soumis");
  EXPECT_EQ(feuille(adjoint.employe).statut, "soumis");
  // The delegate sees the other subordinate's sheet, never his own.
  auto liste = adjoint.client->get("/timesheet/approbations");
  EXPECT_TRUE(contient(liste, admin_lie.nom));
  EXPECT_FALSE(contient(liste, adjoint.nom));
  // Two sheets of the same supervisor are pending, yet the delegate's badge counts 1: his own is
  // left out of the count as well as of the list.
  EXPECT_EQ(badge(*adjoint.client, "timesheet"), 1);
  // The delegate decides the other one; the unlinked administrator decides any.
  EXPECT_EQ(adjoint.client->post("/timesheet/approbations/" + std::to_string(ts_admin) + "/approuver").status,
            302);
  // A refusal may also answer 302, as in the tests above, so the status read from the database is
  // what proves the approval.
  EXPECT_EQ(feuille(admin_lie.employe).statut, "approuve");
  EXPECT_EQ(admin->post("/timesheet/approbations/" + std::to_string(ts_adjoint) + "/approuver").status, 302);
  EXPECT_EQ(feuille(adjoint.employe).statut, "approuve");
  // Nothing left for the linked administrator: the home page shows no "to do" line for a count of 0.
  auto accueil = admin_lie.client->get("/");
  ASSERT_EQ(accueil.status, 200);
  EXPECT_EQ(accueil.body.find("class=\"a-traiter\""), std::string::npos);
  // Someone outside the circuit: 403; an unknown sheet: 404.
  Personne autre = agent("Autre");
  // A known sheet outside the person's circuit gives 403, while an id without sheet gives 404.
  EXPECT_EQ(autre.client->get("/timesheet/approbations/" + std::to_string(ts_admin)).status, 403);
  EXPECT_EQ(autre.client->get("/timesheet/approbations/99999999").status, 404);
}

// A self-service account without employee file reads why on the grid page: the
// dashboard it would be sent to is closed to its role and sends it back here.
// Opening a month of a year no one works in writes no sheet and says why.
TEST_P(Timesheets, AnneeHorsDesFeuillesSansFeuilleCreee) {
  Personne awa = agent("Hors");
  // 1999 lies just below the first accepted year, and 9999 lies far above the range. The expected
  // text stops before the upper bound, which this test does not fix.
  for (const std::string annee : {"1900", "1999", "9999"}) {
    auto r = awa.client->get("/mon-timesheet?annee=" + annee + "&mois=1");
    EXPECT_EQ(r.status, 302) << annee;
    EXPECT_TRUE(contient(awa.client->suivre(r), "Année hors des feuilles de temps : de 2000 à")) << annee;
  }
  db::Session s(serveur->base());
  // The July 2026 sheet created by agent() falls outside both conditions, so a count of 0 means
  // that none of the refused requests left a sheet.
  EXPECT_EQ(s.query<Timesheet>().where("employee_id = ? AND annee < 2000", {awa.employe}).count(), 0);
  EXPECT_EQ(s.query<Timesheet>().where("employee_id = ? AND annee > 2100", {awa.employe}).count(), 0);
}

TEST_P(Timesheets, CompteSansFicheSansBoucle) {
  Client seul = connecte("employe_timesheet");
  // connecte() makes an account with a role but no employee file. The grid page must answer 200
  // itself, since another redirect would send the account round in circles.
  auto page = seul.get("/mon-timesheet");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(contient(page, "Ce compte n'est relié à aucune fiche employé."));
  // Reading explains the missing file, but writing is refused outright because there is no
  // employee to attach a sheet to.
  EXPECT_EQ(seul.post("/mon-timesheet/enregistrer", {{"annee", "2026"}, {"mois", "7"}}).status, 403);
  auto liste = seul.get("/timesheet/approbations");
  EXPECT_EQ(liste.status, 302);
}

TEST_P(Timesheets, PremierResponsableApprouveEnSoumettant) {
  auto f = financement();
  // No supervisor is given and the last argument marks the employee as first executive; the role
  // stays the ordinary self-service one, so the approval comes from that mark.
  Personne dg = agent("DG", std::nullopt, "", "employe_timesheet", true);
  Timesheet ts = feuille(dg.employe);
  ajouter(dg, std::to_string(f.bailleur), std::to_string(f.ligne));
  auto r = dg.client->post("/mon-timesheet/soumettre", grille(ts.id, "8"));
  EXPECT_EQ(message(*dg.client, r),
            attendu("success",
                    "Timesheet soumis et approuvé automatiquement (premier responsable de l'organisation)."));
  ts = feuille(dg.employe);
  EXPECT_EQ(ts.statut, "approuve");
  // Nobody is recorded as approver, and the two equal times show that submission and approval
  // happened in one step.
  EXPECT_FALSE(ts.approuve_par_id);
  EXPECT_EQ(ts.approuve_le, ts.soumis_le);
  ASSERT_EQ(audits_ts(ts.id, "soumission_timesheet").size(), 1u);
  // The single submission record also mentions the automatic approval, which is how the audit log
  // tells it from an ordinary submission.
  EXPECT_EQ(audits_ts(ts.id, "soumission_timesheet")[0].details,
            "7/2026 - approbation automatique (premier responsable de l'organisation)");
}

// Several steps share March 2027: the sheet is made and rejected, the export is read, then the
// month is approved to open April. The period inserted at the start fixes the month the dashboard
// shows by default.
TEST_P(Timesheets, TableauDeBordLimiteEtClasseur) {
  auto f = financement();
  // March 2027 is used by this test alone.
  executer(
      "INSERT INTO payroll_periods (date_debut, date_fin, statut, type_periode) VALUES (?, ?, 'brouillon', "
      "'mensuelle')",
      {Date{std::chrono::year{2027}, std::chrono::month{3}, std::chrono::day{1}},
       Date{std::chrono::year{2027}, std::chrono::month{3}, std::chrono::day{31}}});
  Personne awa = agent("=Awa");  // a name that a spreadsheet would take for a formula
  Personne bina = agent("Bina");
  // Opening the month creates the sheet for this employee only. The other one never opens it and
  // so gives the exported row of someone without a sheet.
  awa.client->get("/mon-timesheet?annee=2027&mois=3");
  awa.client->post("/mon-timesheet/ligne/ajouter", {{"annee", "2027"},
                                                    {"mois", "3"},
                                                    {"project_id", std::to_string(f.bailleur)},
                                                    {"budget_line_id", std::to_string(f.ligne)}});
  const auto ts = feuille(awa.employe, 3, 2027);
  // Stops here if feuille() returned its empty fallback, before the statements below write with
  // that id.
  ASSERT_EQ(ts.annee, 2027);
  const auto row = lignes(ts.id).at(0).id;
  // Written directly, as one entry of 7.5 hours would not make the full weeks needed to submit. 2
  // March falls in column H, since G holds day 1.
  executer("INSERT INTO timesheet_entries (row_id, jour, heures) VALUES (?, ?, 7.5)",
           {row, Date{std::chrono::year{2027}, std::chrono::month{3}, std::chrono::day{2}}});
  executer("UPDATE timesheets SET statut = 'rejete' WHERE id = ?", {ts.id});

  // The dashboard of the latest open period's month: a rejected sheet is not submitted.
  auto page = admin->get("/timesheet-dashboard");
  EXPECT_NE(page.body.find("— 3/2027"), std::string::npos);
  // The pattern allows any matricule in the first cell and expects the name in the next one, so it
  // ties the status to this employee's row. The name is escaped as in the page.
  EXPECT_TRUE(std::regex_search(page.body,
                                std::regex("data-statut=\"non_soumis\"><td>[^<]*</td><td>" + html(awa.nom))));

  // Asking for April: held back to March, with the warning.
  auto avril = admin->get("/timesheet-dashboard/export?annee=2027&mois=4");
  EXPECT_TRUE(contient(avril,
                       "Période non ouverte : les timesheets de Mars 27 doivent d'abord être tous approuvés "
                       "avant d'accéder au mois suivant."))
      << avril.body.substr(0, 3000);
  auto fichier_avril = admin->get("/timesheet-dashboard/export.xlsx?annee=2027&mois=4");
  // The page shows the warning in place, but the download cannot carry one and redirects to the
  // month that is still open.
  EXPECT_EQ(fichier_avril.status, 302);
  EXPECT_NE(fichier_avril.location().find("mois=3"), std::string::npos);

  auto fichier = admin->get("/timesheet-dashboard/export.xlsx?annee=2027&mois=3");
  ASSERT_EQ(fichier.status, 200);
  EXPECT_NE(fichier.header("Content-Disposition").find("Timesheets_03-2027.xlsx"), std::string::npos);
  auto x = lire_xlsx(fichier.body);
  EXPECT_EQ(x.titre_feuille, "Timesheets 03-2027");
  // Freezing at G2 keeps the header row and the columns A to F visible while the days scroll.
  EXPECT_EQ(x.volet_fige, "G2");
  EXPECT_EQ(x.valeur("A1"), "Matricule");
  EXPECT_EQ(x.valeur("F1"), "DRL");
  EXPECT_EQ(x.valeur("G1"), "01 Lun");
  // Day d stands in column 6 + d, so 31 March is column 37, AK, and the total follows in AL. March
  // has the full 31 days; 1 March 2027 is a Monday.
  EXPECT_EQ(x.valeur("AK1"), "31 Mer");
  EXPECT_EQ(x.valeur("AL1"), "Total");
  // The file holds each width plus the writer's padding of 0.71.
  EXPECT_NEAR(x.largeurs.at(1), 12.7, 0.1);
  // The keys are column numbers counted from 1: 2 is B, 7 is the first day and 38 is the total. An
  // expected 26.7 is thus a width of 26 plus the padding, within 0.1.
  EXPECT_NEAR(x.largeurs.at(2), 26.7, 0.1);
  EXPECT_NEAR(x.largeurs.at(6), 14.7, 0.1);
  EXPECT_NEAR(x.largeurs.at(7), 6.7, 0.1);
  EXPECT_NEAR(x.largeurs.at(38), 10.7, 0.1);
  const std::string entete = x.description_style(x.cellules.at("A1").style);
  EXPECT_NE(entete.find("1A2B4C"), std::string::npos) << entete;
  EXPECT_NE(entete.find("FFFFFF"), std::string::npos) << entete;
  EXPECT_NE(entete.find("C8CDD6"), std::string::npos) << entete;
  // Rows by employee name; find ours by matricule.
  std::string ligne_awa, ligne_bina;
  for (auto& [ref, c] : x.cellules) {
    // Keeps the name column without its header. The last column is AL, so a reference starting
    // with B cannot belong to a two-letter column, and the text after the B is the row number: B5
    // gives 5.
    if (ref[0] != 'B' || ref == "B1") continue;
    if (c.valeur == awa.nom) ligne_awa = ref.substr(1);
    if (c.valeur == bina.nom) ligne_bina = ref.substr(1);
  }
  ASSERT_FALSE(ligne_awa.empty());
  ASSERT_FALSE(ligne_bina.empty());
  // The name starts with an equals sign and must be stored as text; as a formula, a spreadsheet
  // would evaluate it on opening.
  EXPECT_TRUE(x.cellules.at("B" + ligne_awa).texte);
  EXPECT_FALSE(x.cellules.at("B" + ligne_awa).formule);
  EXPECT_NE(x.description_style(x.cellules.at("B" + ligne_awa).style).find("F0F0F0"), std::string::npos);
  EXPECT_EQ(x.valeur("C" + ligne_awa), "Rejeté");
  EXPECT_EQ(x.valeur("D" + ligne_awa), f.code_bailleur);
  EXPECT_EQ(x.valeur("H" + ligne_awa), "7.5");
  // The total equals the only entry, so days without an entry add nothing.
  EXPECT_EQ(x.valeur("AL" + ligne_awa), "7.5");
  // Bina never opened March: one row, no funder, a total of 0.
  EXPECT_EQ(x.valeur("C" + ligne_bina), "Non soumis");
  EXPECT_EQ(x.valeur("D" + ligne_bina), "—");
  EXPECT_EQ(x.valeur("AL" + ligne_bina), "0");
  {
    db::Session s(serveur->base());
    // One record after two download requests: the April one that was redirected did not log an
    // export of March.
    EXPECT_EQ(s.query<AuditLog>().where("action = 'export_timesheets' AND entite_id = '3/2027'").count(), 1);
  }
  // Once every expected sheet of March is approved, April opens.
  executer(
      "INSERT INTO timesheets (employee_id, annee, mois, statut) SELECT e.id, 2027, 3, 'approuve' FROM "
      "employees e "
      "WHERE NOT EXISTS (SELECT 1 FROM timesheets t WHERE t.employee_id = e.id AND t.annee = 2027 AND t.mois "
      "= 3)");
  // The insert gave an approved sheet to each employee who had none, and this update approves
  // those that existed, including the rejected one. Employees left by other tests are covered too,
  // as the statements do not filter on this test's people.
  executer("UPDATE timesheets SET statut = 'approuve' WHERE annee = 2027 AND mois = 3");
  // The same address was redirected earlier, so the change of answer comes from the approvals
  // alone.
  EXPECT_EQ(admin->get("/timesheet-dashboard/export.xlsx?annee=2027&mois=4").status, 200);
  EXPECT_EQ(admin->get("/timesheet-dashboard/export?annee=2027&mois=13").status, 302);
  // Removes the period so that later tests on this database do not find March 2027 as the latest
  // open one.
  executer("DELETE FROM payroll_periods WHERE date_debut = ?",
           {Date{std::chrono::year{2027}, std::chrono::month{3}, std::chrono::day{1}}});
}

TEST_P(Timesheets, RappelsParCourriel) {
  EXIGER_STAND_INS();
  // The process id and the database name make the addresses differ between the two runs, so a
  // message found later belongs to this one.
  const std::string suffixe = std::to_string(::getpid()) + nom_base(GetParam());
  const std::string mail_chef = "chef.ts." + suffixe + "@exemple.ml",
                    mail_awa = "awa.ts." + suffixe + "@exemple.ml";
  Personne chef = agent("Chef", std::nullopt, mail_chef, "preparateur");  // not expected to file
  Personne awa = agent("Awa", chef.employe, mail_awa);
  // This employee has no address and no May sheet, which tests that a person who cannot be
  // reminded gets no sheet created.
  Personne sans = agent("Sansmail", chef.employe);
  auto f = financement();
  // Awa's July sheet waits for approval.
  Timesheet juillet = feuille(awa.employe);
  ajouter(awa, std::to_string(f.bailleur), std::to_string(f.ligne));
  awa.client->post("/mon-timesheet/soumettre", grille(juillet.id, "8"));
  // The approval reminder needs a pending sheet, so the test stops if the submission was refused.
  ASSERT_EQ(feuille(awa.employe).statut, "soumis");

  // Without e-mail settings nothing is sent, but the dates are recorded.
  auto r = admin->post("/timesheet-dashboard/rappels", {{"annee", "2026"}, {"mois", "5"}});
  EXPECT_EQ(message(*admin, r),
            attendu("success", "Rappels envoyés : 0 rappel(s) de soumission, 0 rappel(s) d'approbation."));
  // The employee opened July only, so the May sheet found here was created by the reminder to hold
  // its date. The approval date lands on the July sheet although May was requested.
  EXPECT_EQ(feuille(awa.employe, 5).dernier_rappel_soumission_le, aujourdhui());
  EXPECT_EQ(feuille(awa.employe).dernier_rappel_approbation_le, aujourdhui());
  {
    db::Session s(serveur->base());
    // Creating the sheet depends on having an address: without one there is no reminder to record.
    EXPECT_EQ(s.query<Timesheet>().where("employee_id = ? AND mois = 5", {sans.employe}).count(), 0);
  }

  serveur->smtp_vers_stand_in();
  // Sent again on the same day: the dates recorded by the first request do not prevent the
  // messages, which are expected below.
  r = admin->post("/timesheet-dashboard/rappels", {{"annee", "2026"}, {"mois", "5"}});
  // Only the start is compared, because the counts depend on the other employees present in the
  // database.
  EXPECT_NE(message(*admin, r).find("success: Rappels envoyés"), std::string::npos);
  auto soumission = message_smtp(mail_awa);
  ASSERT_TRUE(soumission) << serveur->journal();
  EXPECT_EQ((*soumission)["sujet"], "Rappel : timesheet 5/2026 non soumis");
  // Mail text uses CRLF line ends; they are reduced to LF so that the body can be compared as one
  // string.
  std::string corps =
      std::regex_replace((*soumission)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(
      corps,
      "Bonjour " + awa.nom +
          ",\n\nVotre timesheet du mois 5/2026 n'a pas encore été soumis. Merci de le compléter et de le "
          "soumettre dès que possible.\n\nSolvenar");
  auto approbation = message_smtp(mail_chef);
  ASSERT_TRUE(approbation);
  // The message goes to the supervisor and concerns the pending July sheet, even though the
  // reminders were requested for May.
  EXPECT_EQ((*approbation)["sujet"], "Rappel : timesheet de " + awa.nom + " en attente d'approbation");
  corps =
      std::regex_replace((*approbation)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps, "Bonjour " + chef.nom + ",\n\nLe timesheet de " + awa.nom +
                       " pour 7/2026 est en attente de votre approbation depuis le " +
                       date_fr(aujourdhui_utc()) + ".\n\nSolvenar");
  {
    db::Session s(serveur->base());
    // The request was posted twice, so the newest record is taken. It names the month requested,
    // not the month of the pending sheet.
    auto a = s.query<AuditLog>().where("action = 'envoi_rappels_timesheet'").order_by("id DESC").first();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entite_id, "5/2026");
  }
  // Clears the mail host again, since the first half of this test and other tests on this server
  // expect no e-mail settings.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// The database name becomes the suffix of each test, so a failure shows which database it came
// from.
INSTANTIATE_TEST_SUITE_P(Bases, Timesheets, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace test_timesheet_http
