// The mission orders' pages end to end, on SQLite and PostgreSQL: a mission
// split into legs, submitted and approved at its three fixed levels, its legs
// spilled into the timesheets across two months; the rights of each level; bad
// input that writes nothing; a rejection and a new cycle; two approvals of one
// level at once; the e-mail of the next level; the drafts of an activity.
#include <gtest/gtest.h>

#include <regex>

#include "accounts/comptes_records.h"
#include "core/audit.h"
#include "employes_test.h"
#include "funding/financement_records.h"
#include "leave/conges_timesheet_records.h"
#include "lecture_xlsx.h"
#include "missions/activites_avances_records.h"
#include "missions/missions_records.h"
#include "outils_pdf.h"
#include "simultane.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;
using namespace std::chrono;

namespace missions_http_test {

// Fixture shared by the tests below, run once on SQLite and once on PostgreSQL. Writes under test
// go through signed-in HTTP clients; setup that no page is used for, and the checks afterwards, go
// straight to the database in sessions of their own, so a check sees what the server really
// committed. A typical test calls financement() and equipe(), then creer(), ajouter_troncon(), a
// submission and the approvals in level order.
class Missions : public ServeurParBase<Missions> {
 protected:
  // A funder with a project and its budget line, each coded uniquely.
  struct Financement {
    // Database ids of the three records. The leg form and the timesheet rows call the first of
    // them project_id, while the second goes into project_code_id: bailleur and projet must not be
    // swapped when a test fills a form or a row.
    std::int64_t bailleur = 0, projet = 0, ligne = 0;
    std::string code_bailleur, code_projet, code_ligne;
  };
  // The code suffix joins the process number with a counter that grows at each call, so two calls
  // in one run never clash: process 41234 gives F234-1, P234-1, L234-1, then F234-2 and so on. The
  // counter is static because it must outlive the fixture object, which is built anew for each
  // test.
  Financement financement() {
    static int n = 0;
    const std::string k = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    db::Session s(serveur->base());
    Financement f;
    TimesheetProject b;
    b.code = "F" + k;
    b.nom = "Bailleur " + k;
    s.insert(b);
    // Parent first: insert fills in the id that the project, and then the budget line, need for
    // their foreign key.
    TimesheetProjectCode p;
    p.code = "P" + k;
    p.nom = "Projet " + k;
    p.funder_id = b.id;
    s.insert(p);
    TimesheetBudgetLine l;
    l.code = "L" + k;
    l.nom = "Ligne " + k;
    l.project_id = p.id;
    s.insert(l);
    // Without the commit the three records would vanish with the session, and the server, which
    // works through its own connections, would not find the ids returned here.
    s.commit();
    return {b.id, p.id, l.id, b.code, p.code, l.code};
  }

  // An employee with a file and a signed-in account. The address is set only when one is given,
  // which lets the e-mail test compare a supervisor with an address to one without. The job title
  // is fixed because the printed order is later searched for it.
  Personne employe(const std::string& nom, std::optional<std::int64_t> superviseur = std::nullopt,
                   const std::string& email = "", const std::string& role = "employe_timesheet") {
    return personne_connectee(
        nom,
        [&](Employee& e) {
          e.superviseur_id = superviseur;
          if (!email.empty()) e.email = email;
          e.fonction = "Chargé de suivi";
        },
        role, "/mes-missions");
  }
  // The employee, his supervisor, the security officer and the final authority, designated.
  struct Equipe {
    Personne chef, agent, securite, autorite;
  };
  // The supervisor is created before the employee, whose file needs his id. The supervisor is
  // linked by employee id, but the two other deciders are designated by account id in the single
  // organisation row. A second call therefore replaces the security officer and the authority of
  // an earlier team, while the earlier supervisor link stays.
  Equipe equipe(const std::string& email_chef = "") {
    Equipe e;
    e.chef = employe("Chef Mission", std::nullopt, email_chef);
    e.agent = employe("Awa Mission", e.chef.employe);
    e.securite = employe("Securite Mission", std::nullopt, "", "preparateur");
    e.autorite = employe("Autorite Mission", std::nullopt, "", "preparateur");
    executer("UPDATE organisation SET chef_securite_user_id = ?, autorite_finale_user_id = ? WHERE id = 1",
             {e.securite.compte, e.autorite.compte});
    return e;
  }

  static std::string detail(std::int64_t id) { return "/mes-missions/mission/" + std::to_string(id); }
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/missions/" + std::to_string(id) + "/" + action;
  }
  // A valid form that tests alter one field at a time. The dates lie in the future because a
  // mission can be cancelled only before its start, and the spaces around the transport are there
  // to be trimmed: the first test expects "Véhicule" back.
  static Champs champs_mission(const std::string& debut = "2031-03-02",
                               const std::string& fin = "2031-03-04") {
    return {{"destination", "Mopti"}, {"motif", "Supervision des agents"}, {"date_debut", debut},
            {"date_fin", fin},        {"moyen_transport", " Véhicule "},   {"budget_estime", "150000"}};
  }
  // Creates through the form; 0 when refused.
  std::int64_t creer(Client& c, const Champs& champs = champs_mission()) {
    // Success is recognised by the redirect alone: a location ending in the new mission's number
    // gives the id, anything else gives 0. The detail page is then fetched, as a browser following
    // the redirect would do.
    c.get("/mes-missions/nouvelle");
    auto r = c.post("/mes-missions/creer", champs);
    std::smatch m;
    // Kept in a named variable because the match holds iterators into this string, and m[1] is
    // still read after the search.
    std::string lieu = r.location();
    if (!std::regex_search(lieu, m, std::regex("/mes-missions/mission/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  // Posts a leg built from the five basic fields plus the overrides, and returns the message shown
  // afterwards. The caller reads a refusal there too, since nothing is asserted here.
  std::string ajouter_troncon(Client& c, std::int64_t id, const std::string& de, const std::string& a,
                              const std::string& debut, const std::string& fin, const Financement& f,
                              const Champs& autres = {}) {
    Champs champs{{"origine", de},
                  {"destination_troncon", a},
                  {"date_debut_troncon", debut},
                  {"date_fin_troncon", fin},
                  {"project_id", std::to_string(f.bailleur)}};
    // An override replaces the field of the same name instead of adding a second one; a name not
    // yet present is appended. With {"project_code_id", "7"} the form gets a sixth field, while
    // {"origine", "Kita"} would leave it at five.
    for (auto& [k, v] : autres) {
      auto it = std::find_if(champs.begin(), champs.end(), [&](auto& p) { return p.first == k; });
      if (it != champs.end())
        it->second = v;
      else
        champs.emplace_back(k, v);
    }
    return message(c, c.post(detail(id) + "/itineraire/ajouter", champs));
  }
  // Reads the mission afresh in a new session at each call, so a status changed by the previous
  // request is seen. The id must exist: the result is dereferenced unchecked.
  MissionOrder mission(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<MissionOrder>(id);
  }
  // Audit lines for one action on one entity, oldest first, so back() is the latest. The entity id
  // is stored as text, hence the conversion; the travel-days test uses that to pass a year instead
  // of a record id.
  std::vector<AuditLog> audits(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, std::to_string(id)})
        .order_by("id")
        .all();
  }
  long long decisions(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<MissionApproval>().where("mission_order_id = ?", {id}).count();
  }
  // The hours of an employee's timesheet entries by day ("2031-03-28" -> 8), for one funder.
  std::map<std::string, double> heures(std::int64_t employe, std::int64_t bailleur) {
    db::Session s(serveur->base());
    std::map<std::string, double> r;
    for (auto& l :
         s.lignes("SELECT e.jour, e.heures FROM timesheet_entries e JOIN timesheet_rows r ON r.id = "
                  "e.row_id JOIN timesheets t ON t.id = r.timesheet_id WHERE t.employee_id = ? AND "
                  "r.project_id = ? ORDER BY e.jour",
                  {employe, bailleur}))
      r[l[0].en_texte().substr(0, 10)] += l[1].en_reel();
    return r;
  }
  // Submits and approves the three levels.
  void approuver_trois_niveaux(Equipe& e, std::int64_t id) {
    message(*e.agent.client, e.agent.client->post(detail(id) + "/soumettre"));
    for (Personne* p : {&e.chef, &e.securite, &e.autorite}) {
      p->client->get("/missions/approbations");
      message(*p->client, p->client->post(decision(id, "approuver")));
    }
  }
};

// Follows one mission from brouillon through soumis, approuve_superviseur, approuve_securite and
// approuve to annule. The legs run from 28 March to 2 April 2031 so that the final approval must
// create one month's timesheet and reopen another that was already approved.
TEST_P(Missions, TronconsTroisNiveauxEtDeversementSurDeuxMois) {
  auto f = financement();
  auto e = equipe();
  Client& awa = *e.agent.client;
  auto id = creer(awa);
  ASSERT_GT(id, 0);
  // The creation stores what was typed after cleaning: the transport loses its outer spaces and
  // the budget text becomes a number. The audit line keeps the destination and both dates.
  auto m = mission(id);
  EXPECT_EQ(m.statut, "brouillon");
  EXPECT_EQ(m.moyen_transport, "Véhicule");
  EXPECT_EQ(m.budget_estime, 150000.0);
  ASSERT_EQ(audits("creation_mission", id).size(), 1u);
  EXPECT_EQ(audits("creation_mission", id)[0].details, "Mopti 2031-03-02–2031-03-04");

  // The second leg first: the summary follows the start dates, not the order of entry.
  EXPECT_EQ(ajouter_troncon(awa, id, "Ségou", "Mopti", "2031-03-31", "2031-04-02", f,
                            {{"project_code_id", std::to_string(f.projet)}}),
            attendu("success", "Tronçon ajouté à la mission."));
  EXPECT_EQ(ajouter_troncon(awa, id, "Bamako", "Ségou", "2031-03-28", "2031-03-31", f,
                            {{"budget_line_id", std::to_string(f.ligne)}}),
            attendu("success", "Tronçon ajouté à la mission."));
  // The legs now dictate the summary. The typed Mopti, 2 to 4 March, gives way to the chain of
  // places, the earliest start (28 March) and the latest end (2 April).
  m = mission(id);
  EXPECT_EQ(m.destination, "Bamako → Ségou → Mopti");
  EXPECT_EQ(m.date_debut, Date(2031y / March / 28d));
  EXPECT_EQ(m.date_fin, Date(2031y / April / 2d));
  auto audit_troncon = audits("ajout_itineraire_mission", id);
  ASSERT_EQ(audit_troncon.size(), 2u);
  // Index 1 is the leg entered second, although it comes first by date: audit lines follow the
  // order of entry.
  EXPECT_EQ(audit_troncon[1].details, "Bamako → Ségou");
  // Created before the session below is opened, since financement() opens and commits one of its
  // own.
  const auto autre = financement();
  {
    db::Session s(serveur->base());
    auto legs = s.enfants<MissionItinerary>("mission_order_id", id, "ordre");
    ASSERT_EQ(legs.size(), 2u);
    // Leg numbers follow the order of entry, unlike the summary. So legs[1] is Bamako to Ségou,
    // which was posted with a budget line and no project: its project can only have come from that
    // line.
    EXPECT_EQ(legs[0].ordre, 1);
    EXPECT_EQ(legs[1].ordre, 2);
    EXPECT_EQ(legs[1].project_code_id, f.projet) << "the line's project fills the leg's";
    // A leg refers to a Funder, a record distinct from the TimesheetProject chosen in the form,
    // and the two are matched by code. Two legs on the same funder must share one such record.
    auto miroir = s.query<Funder>().where("code = ?", {f.code_bailleur}).all();
    ASSERT_EQ(miroir.size(), 1u) << "the funder mirrored once";
    EXPECT_EQ(legs[0].funder_id, miroir[0].id);
    // April already approved, with an hour on another funder on a spilled day.
    Timesheet t;
    // An approved month with all its approval fields filled, so the test can later tell which ones
    // the reopening clears (the dates and the approver) and which it keeps (the rejection
    // comment). The three hours sit on 1 April, a day the mission fills as well.
    t.employee_id = e.agent.employe;
    t.annee = 2031;
    t.mois = 4;
    t.statut = "approuve";
    t.soumis_le = maintenant_utc();
    t.approuve_le = maintenant_utc();
    t.approuve_par_id = e.chef.compte;
    t.commentaire_rejet = "Corrigé";
    s.insert(t);
    TimesheetRow r;
    r.timesheet_id = t.id;
    r.project_id = autre.bailleur;
    s.insert(r);
    TimesheetEntry en;
    en.row_id = r.id;
    en.jour = 2031y / April / 1d;
    en.heures = 3;
    s.insert(en);
    s.commit();
  }
  // The saved form keeps the legs' destination and dates.
  EXPECT_EQ(
      message(awa, awa.post(detail(id) + "/enregistrer",
                            {{"motif", "Supervision"}, {"destination", "Ailleurs"}, {"date_debut", "x"}})),
      attendu("success", "Demande de mission enregistrée."));
  EXPECT_EQ(mission(id).destination, "Bamako → Ségou → Mopti");
  EXPECT_EQ(mission(id).budget_estime, std::nullopt) << "an emptied budget is no estimate";

  EXPECT_EQ(message(awa, awa.post(detail(id) + "/soumettre")),
            attendu("success", "Demande de mission soumise pour approbation."));
  EXPECT_EQ(mission(id).statut, "soumis");
  // Submission locks the mission for its owner: neither a leg nor a change of purpose is taken
  // until a rejection opens it again.
  EXPECT_EQ(
      ajouter_troncon(awa, id, "A", "B", "2031-05-01", "2031-05-02", f),
      attendu("danger",
              "Cette mission est verrouillée (soumise ou traitée) : impossible d'ajouter un itinéraire."));
  EXPECT_EQ(
      message(awa, awa.post(detail(id) + "/enregistrer", {{"motif", "x"}})),
      attendu("danger", "Cette mission est verrouillée (soumise ou traitée) : modification impossible."));

  // Each level in turn, only from its own inbox.
  struct Niveau {
    Personne* decideur;
    std::string libelle, statut;
  };
  const Niveau niveaux[] = {{&e.chef, "Superviseur", "approuve_superviseur"},
                            {&e.securite, "Chargé de sécurité", "approuve_securite"},
                            {&e.autorite, "Autorité finale (DG/CD/PDG)", "approuve"}};
  int n = 0;
  // At each level the two other deciders try first and must fail, whether their turn is past or
  // still to come; then the right one approves. At level 2, for example, the supervisor has
  // already decided and the authority is not yet due, and both get 403.
  for (auto& niv : niveaux) {
    ++n;
    for (auto& autre : niveaux) {
      if (&autre == &niv) continue;
      // The approval address is searched for, not the detail link: a decider's page may still list
      // the mission in his history, but must not offer the decision.
      EXPECT_EQ(autre.decideur->client->get("/missions/approbations").body.find(decision(id, "approuver")),
                std::string::npos)
          << autre.libelle << " at level " << n;
      EXPECT_EQ(autre.decideur->client->post(decision(id, "approuver")).status, 403) << autre.libelle;
    }
    // The administrator is refused at all three levels, level 1 included, because this employee
    // has a supervisor. The case where an administrator may step in is tested further down.
    EXPECT_EQ(admin->post(decision(id, "approuver")).status, 403) << "no role stands for level " << n;
    Client& c = *niv.decideur->client;
    EXPECT_NE(c.get("/missions/approbations").body.find(decision(id, "approuver")), std::string::npos);
    EXPECT_EQ(message(c, c.post(decision(id, "approuver"))),
              attendu("success", "Mission de " + e.agent.nom + " approuvée (" + niv.libelle + ")."));
    EXPECT_EQ(mission(id).statut, niv.statut);
    auto a = audits("approbation_mission", id);
    // Exactly n lines after level n also shows that the refused attempts left no approval in the
    // audit trail.
    ASSERT_EQ(a.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(a.back().details, "Niveau " + std::to_string(n) + " (" + niv.libelle + ")");
  }
  EXPECT_TRUE(mission(id).decide_le);
  // One spill for three approvals.
  EXPECT_EQ(audits("deversement_timesheet_mission", id).size(), 1u);

  // Weekdays only, 8 hours each, over two months: Friday 28 and Monday 31 March on the row
  // with the budget line, Monday 31 March to Wednesday 2 April on the row without.
  EXPECT_EQ(heures(e.agent.employe, f.bailleur),
            (std::map<std::string, double>{
                {"2031-03-28", 8}, {"2031-03-31", 16}, {"2031-04-01", 8}, {"2031-04-02", 8}}));
  db::Session s(serveur->base());
  auto mois = s.query<Timesheet>().where("employee_id = ?", {e.agent.employe}).order_by("mois").all();
  ASSERT_EQ(mois.size(), 2u) << "March created";
  EXPECT_EQ(mois[0].statut, "brouillon");
  EXPECT_EQ(mois[1].statut, "brouillon") << "approved April back to draft";
  EXPECT_FALSE(mois[1].soumis_le);
  EXPECT_FALSE(mois[1].approuve_le);
  EXPECT_FALSE(mois[1].approuve_par_id);
  EXPECT_EQ(mois[1].commentaire_rejet, "Corrigé");
  // Unlike heures(), this sum takes in all the funders of the April sheet: 1 and 2 April from the
  // mission, plus the three hours entered beforehand, 19 in total.
  EXPECT_EQ(s.scalaire("SELECT SUM(heures) FROM timesheet_entries e JOIN timesheet_rows r ON r.id = e.row_id "
                       "WHERE r.timesheet_id = ?",
                       {mois[1].id})
                ->en_reel(),
            8 + 8 + 3)
      << "the other funder's hours stay";
  // Two rows in March: with and without the budget line.
  EXPECT_EQ(s.query<TimesheetRow>().where("timesheet_id = ?", {mois[0].id}).count(), 2);

  // Decided: out of the inboxes, in the deciders' history; still cancellable before its start.
  EXPECT_NE(e.autorite.client->get("/missions/approbations").body.find(detail(id)), std::string::npos);
  // Full approval does not prevent cancelling as long as the start lies ahead, but the four days
  // already spilled remain. A second cancellation is refused since the status is now annule.
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/annuler")), attendu("success", "Mission annulée."));
  EXPECT_EQ(mission(id).statut, "annule");
  EXPECT_EQ(heures(e.agent.employe, f.bailleur).size(), 4u) << "cancelling reverses nothing";
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/annuler")),
            attendu("danger", "Cette mission ne peut plus être annulée."));
}

// Runs a table of bad forms against an otherwise valid request and checks the message as well as
// the untouched database. A last, valid leg shows which odd ids are tolerated rather than refused.
TEST_P(Missions, SaisiesRefuseesSansRienEcrire) {
  auto f = financement();
  auto g = financement();
  auto e = equipe();
  Client& awa = *e.agent.client;
  auto id = creer(awa);
  {
    // A budget line with no project is taken with no project.
    db::Session s(serveur->base());
    // Detaches this budget line from its project before any request is sent; the line is used at
    // the end of the test.
    s.execute("UPDATE timesheet_budget_lines SET project_id = NULL WHERE id = ?", {g.ligne});
    s.commit();
  }
  // A third, intact set of records: its project and budget line exist but belong to neither the
  // funder nor the project chosen in the leg, which separates a mismatch from an unknown id.
  auto h = financement();
  Client sans_fiche = connecte("preparateur");
  const std::string nouvelle = "/mes-missions/creer";
  const std::string troncon = detail(id) + "/itineraire/ajouter";
  // Starts from the valid form and changes only the named fields, so the expected message can come
  // from that fault alone. The lambda after it does the same for a leg.
  auto avec_mission = [](const Champs& autres) { return avec(champs_mission(), autres); };
  auto leg = [&](const Champs& autres) {
    return avec({{"origine", "Bamako"},
                 {"destination_troncon", "Kayes"},
                 {"date_debut_troncon", "2031-03-02"},
                 {"date_fin_troncon", "2031-03-03"},
                 {"project_id", std::to_string(f.bailleur)}},
                autres);
  };
  // Lengths are tested one past the limit: 201, 101 and 121. "1e400" overflows a double and 1e19
  // exceeds a 64-bit integer, whose maximum is about 9.2e18. 30 February has the right format but
  // is no date. The cases that save with a bad destination or bad dates need a mission without
  // legs, so no leg may be added before the loop. An empty message means that a plain 403 is
  // expected.
  const PostRefuse cas[] = {
      {"no dates", &awa, nouvelle, avec_mission({{"date_debut", ""}}), "Dates invalides."},
      {"unreadable date", &awa, nouvelle, avec_mission({{"date_fin", "03/04/2031"}}), "Dates invalides."},
      {"year 1", &awa, nouvelle, avec_mission({{"date_debut", "0001-01-01"}}), "Dates invalides."},
      {"year 9999", &awa, nouvelle, avec_mission({{"date_fin", "9999-12-31"}}), "Dates invalides."},
      {"end before start", &awa, nouvelle, avec_mission({{"date_fin", "2031-03-01"}}),
       "La date de fin ne peut pas être antérieure à la date de début."},
      {"no destination", &awa, nouvelle, avec_mission({{"destination", "  "}}),
       "Destination et motif sont obligatoires."},
      {"no purpose", &awa, nouvelle, avec_mission({{"motif", ""}}),
       "Destination et motif sont obligatoires."},
      {"destination too long", &awa, nouvelle, avec_mission({{"destination", std::string(201, 'x')}}),
       "Destination : 200 caractères au plus."},
      {"transport too long", &awa, nouvelle, avec_mission({{"moyen_transport", std::string(101, 'x')}}),
       "Moyen de transport : 100 caractères au plus."},
      {"budget not a number", &awa, nouvelle, avec_mission({{"budget_estime", "beaucoup"}}),
       "Budget estimé invalide."},
      {"budget infinite", &awa, nouvelle, avec_mission({{"budget_estime", "inf"}}),
       "Budget estimé invalide."},
      {"budget not-a-number", &awa, nouvelle, avec_mission({{"budget_estime", "nan"}}),
       "Budget estimé invalide."},
      {"budget beyond a double", &awa, nouvelle, avec_mission({{"budget_estime", "1e400"}}),
       "Budget estimé invalide."},
      {"no employee file", &sans_fiche, nouvelle, champs_mission(), ""},
      {"save: no purpose", &awa, detail(id) + "/enregistrer", avec_mission({{"motif", " "}}),
       "Le motif est obligatoire."},
      {"save: budget infinite", &awa, detail(id) + "/enregistrer", avec_mission({{"budget_estime", "-inf"}}),
       "Budget estimé invalide."},
      {"save: no destination", &awa, detail(id) + "/enregistrer", avec_mission({{"destination", ""}}),
       "Destination est obligatoire."},
      {"save: unreadable dates", &awa, detail(id) + "/enregistrer",
       avec_mission({{"date_debut", "2031-02-30"}}), "Dates invalides."},
      {"leg: no origin", &awa, troncon, leg({{"origine", " "}}),
       "Origine et destination du tronçon sont obligatoires."},
      {"leg: origin too long", &awa, troncon, leg({{"origine", std::string(121, 'o')}}),
       "Origine : 120 caractères au plus."},
      {"leg: unreadable date", &awa, troncon, leg({{"date_fin_troncon", "demain"}}),
       "Dates du tronçon invalides."},
      {"leg: end before start", &awa, troncon, leg({{"date_fin_troncon", "2031-03-01"}}),
       "La date de fin du tronçon ne peut pas être antérieure à sa date de début."},
      {"leg: no funder", &awa, troncon, leg({{"project_id", ""}}),
       "Sélectionnez un bailleur valide pour ce tronçon."},
      {"leg: funder of no record", &awa, troncon, leg({{"project_id", "999999"}}),
       "Sélectionnez un bailleur valide pour ce tronçon."},
      {"leg: funder 1e19", &awa, troncon, leg({{"project_id", "1e19"}}),
       "Sélectionnez un bailleur valide pour ce tronçon."},
      {"leg: project of another funder", &awa, troncon, leg({{"project_code_id", std::to_string(h.projet)}}),
       "Le projet sélectionné n'appartient pas au bailleur choisi."},
      {"leg: line of another project", &awa, troncon,
       leg({{"project_code_id", std::to_string(f.projet)}, {"budget_line_id", std::to_string(h.ligne)}}),
       "La ligne budgétaire (DRL) sélectionnée n'appartient pas au projet choisi."},
      {"leg: line of another funder's project", &awa, troncon,
       leg({{"budget_line_id", std::to_string(h.ligne)}}),
       "La ligne budgétaire (DRL) sélectionnée n'appartient pas au bailleur choisi."},
  };
  for (auto& c : cas) {
    if (c.message.empty()) {
      // A 403 brings no message to compare, so this branch takes a copy of the database contents
      // before the post and requires that no table differs afterwards.
      auto avant = contenu_base(serveur->base());
      EXPECT_EQ(c.client->post(c.chemin, c.champs).status, 403) << c.nom;
      EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{}) << c.nom;
      continue;
    }
    refuse_sans_rien_ecrire(c, detail(id));
  }
  // Ids naming nothing count as none; a line without project is taken with none.
  EXPECT_EQ(ajouter_troncon(awa, id, "Bamako", "Kayes", "2031-03-02", "2031-03-03", g,
                            {{"project_code_id", "999999"}, {"budget_line_id", std::to_string(g.ligne)}}),
            attendu("success", "Tronçon ajouté à la mission."));
  db::Session s(serveur->base());
  auto l = s.query<MissionItinerary>().where("mission_order_id = ?", {id}).first();
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->project_code_id);
  EXPECT_EQ(l->budget_line_id, g.ligne);
}

// Separates three answers: 403 for someone without rights, 404 for a record that does not exist or
// does not belong to the address, and a redirect with a message when the right is there but the
// status is wrong.
TEST_P(Missions, DroitsEtIdentifiantsInconnus) {
  auto f = financement();
  auto e = equipe();
  auto id = creer(*e.agent.client);
  auto autre = employe("Autre Mission");
  // Requests sent by an employee who is neither owner nor decider. The mission has no legs, so the
  // 403 on the leg removal shows that ownership is checked before the leg is looked up. The
  // unknown ids give 404 even on the approval addresses, where he would have no right either.
  struct Cas {
    std::string nom, methode, chemin;
    int statut;
  } cas[] = {
      {"another employee's detail", "GET", detail(id), 403},
      {"another employee's save", "POST", detail(id) + "/enregistrer", 403},
      {"another employee's submit", "POST", detail(id) + "/soumettre", 403},
      {"another employee's cancel", "POST", detail(id) + "/annuler", 403},
      {"another employee's leg", "POST", detail(id) + "/itineraire/ajouter", 403},
      {"another employee's leg removal", "POST", detail(id) + "/itineraire/1/supprimer", 403},
      {"unknown mission", "GET", detail(999999), 404},
      {"unknown mission's approval", "POST", decision(999999, "approuver"), 404},
      {"unknown mission's rejection", "POST", decision(999999, "rejeter"), 404},
      {"unknown mission's PDF", "GET", "/missions/999999/ordre-mission.pdf", 404},
      {"unknown activity", "GET", "/mes-missions/generer-depuis-activite/999999", 404},
  };
  for (auto& c : cas) {
    auto r =
        c.methode == "GET" ? autre.client->get(c.chemin) : autre.client->post(c.chemin, {{"motif", "x"}});
    EXPECT_EQ(r.status, c.statut) << c.nom;
  }
  // A leg of another mission is not this one's.
  auto id2 = creer(*autre.client);
  ajouter_troncon(*autre.client, id2, "A", "B", "2031-03-02", "2031-03-03", f);
  db::Session s(serveur->base());
  auto leg = s.query<MissionItinerary>().where("mission_order_id = ?", {id2}).first();
  ASSERT_TRUE(leg);
  EXPECT_EQ(e.agent.client->post(detail(id) + "/itineraire/" + std::to_string(leg->id) + "/supprimer").status,
            404);
  // Oversight roles and the deciders see it; a draft waits in nobody's inbox.
  EXPECT_EQ(connecte("lecture_seule").get(detail(id)).status, 200);
  for (Personne* p : {&e.chef, &e.securite, &e.autorite}) EXPECT_EQ(p->client->get(detail(id)).status, 200);
  // The supervisor has the right to decide but the mission is still a draft, so he is redirected
  // instead of refused with 403, and the second post reads the reason.
  EXPECT_EQ(e.chef.client->post(decision(id, "approuver")).status, 302);
  EXPECT_EQ(message(*e.chef.client, e.chef.client->post(decision(id, "approuver"))),
            attendu("danger", "Cette mission n'est pas en attente d'approbation."));
  // No employee file: the list sends back to the dashboard.
  Client sans_fiche = connecte("preparateur");
  EXPECT_EQ(message(sans_fiche, sans_fiche.get("/mes-missions")),
            attendu("danger", "Ce compte n'est relié à aucune fiche employé."));
  // The list redirects with an explanation, whereas the creation form answers 403 to the same
  // account.
  EXPECT_EQ(sans_fiche.get("/mes-missions/nouvelle").status, 403);
}

// Rejects at the last level, where two approvals are already recorded, so that the new cycle has
// something to reset: the status and decision date start over while the old decisions stay on
// record. Ends with the two sides of the cancellation rule.
TEST_P(Missions, RejetPuisNouveauCycleEtAnnulation) {
  auto f = financement();
  auto e = equipe();
  Client& awa = *e.agent.client;
  auto id = creer(awa);
  ajouter_troncon(awa, id, "Bamako", "Kayes", "2031-03-02", "2031-03-03", f);
  message(awa, awa.post(detail(id) + "/soumettre"));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  message(*e.securite.client, e.securite.client->post(decision(id, "approuver")));
  Client& dg = *e.autorite.client;
  dg.get(detail(id));
  // A comment made of spaces counts as empty. The status must stay at approuve_securite, so that
  // the authority can reject again with a real reason.
  EXPECT_EQ(message(dg, dg.post(decision(id, "rejeter"), {{"commentaire", "  "}})),
            attendu("danger",
                    "Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir quoi "
                    "corriger)."));
  EXPECT_EQ(mission(id).statut, "approuve_securite");
  EXPECT_EQ(message(dg, dg.post(decision(id, "rejeter"), {{"commentaire", " Dates à revoir "}})),
            attendu("warning", "Mission de " + e.agent.nom +
                                   " rejetée (Autorité finale (DG/CD/PDG)) et renvoyée pour correction."));
  auto m = mission(id);
  EXPECT_EQ(m.statut, "rejete");
  EXPECT_TRUE(m.decide_le);
  EXPECT_EQ(audits("rejet_mission", id).at(0).details, "Niveau 3 (Autorité finale (DG/CD/PDG))");
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/annuler")),
            attendu("danger", "Cette mission ne peut plus être annulée."))
      << "a rejected mission is never cancelled";

  // Corrected and submitted again: back to the supervisor, the first cycle's decisions kept.
  EXPECT_EQ(ajouter_troncon(awa, id, "Kayes", "Bamako", "2031-03-04", "2031-03-05", f),
            attendu("success", "Tronçon ajouté à la mission."));
  message(awa, awa.post(detail(id) + "/soumettre"));
  m = mission(id);
  EXPECT_EQ(m.statut, "soumis");
  // The decision date set by the rejection is emptied on resubmission; otherwise a pending mission
  // would look decided.
  EXPECT_FALSE(m.decide_le);
  // The approvals of the first cycle do not count in the second: the authority, who decided last,
  // is refused until the two lower levels have approved again.
  EXPECT_EQ(dg.post(decision(id, "approuver")).status, 403);
  EXPECT_NE(e.chef.client->get("/missions/approbations").body.find(decision(id, "approuver")),
            std::string::npos);
  auto page = awa.get(detail(id)).body;
  EXPECT_NE(page.find("Dates à revoir"), std::string::npos);
  // Two approvals and one rejection, all from the first cycle; resubmitting adds no decision and
  // deletes none.
  EXPECT_EQ(decisions(id), 3);
  // The owner cancels before the start.
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/annuler")), attendu("success", "Mission annulée."));
  EXPECT_EQ(audits("annulation_mission", id).size(), 1u);
  // A mission starting today is not cancelled.
  const std::string aujourd_hui = date_iso(aujourdhui());
  // Start and end both fall today. The submission goes through, but cancelling needs a start
  // strictly after today, even though the mission is still waiting for its first approval.
  auto id2 = creer(awa, champs_mission(aujourd_hui, aujourd_hui));
  message(awa, awa.post(detail(id2) + "/soumettre"));
  EXPECT_EQ(message(awa, awa.post(detail(id2) + "/annuler")),
            attendu("danger", "Cette mission ne peut plus être annulée."));
}

// Covers who may decide when a decider is missing or is the traveller himself. An absent
// supervisor is replaced by administrators, but an absent security officer is replaced by nobody,
// and the mission waits.
TEST_P(Missions, NiveauUnSansSuperviseurEtDesignationsAbsentes) {
  auto e = equipe();
  auto seul = employe("Seul Mission");
  auto id = creer(*seul.client);
  message(*seul.client, seul.client->post(detail(id) + "/soumettre"));
  // Without supervisor, any administrator decides level 1; a supervisor's mission never by an administrator.
  Client autre_admin = connecte("admin_validateur");
  EXPECT_NE(autre_admin.get("/missions/approbations").body.find(decision(id, "approuver")),
            std::string::npos);
  // The counterpart: this employee has a supervisor, so the same administrator who may decide the
  // other mission gets 403 here.
  auto id_agent = creer(*e.agent.client);
  message(*e.agent.client, e.agent.client->post(detail(id_agent) + "/soumettre"));
  EXPECT_EQ(autre_admin.post(decision(id_agent, "approuver")).status, 403);
  // The message still says "Superviseur": the label names the level, not the person who decided.
  EXPECT_EQ(message(autre_admin, autre_admin.post(decision(id, "approuver"))),
            attendu("success", "Mission de " + seul.nom + " approuvée (Superviseur)."));
  // Without a security officer, the mission waits in nobody's inbox.
  executer("UPDATE organisation SET chef_securite_user_id = NULL WHERE id = 1");
  // The detail link can be searched for here, because this officer has not decided the mission and
  // so has no history entry that would show it.
  EXPECT_EQ(e.securite.client->get("/missions/approbations").body.find(detail(id)), std::string::npos);
  EXPECT_EQ(e.securite.client->post(decision(id, "approuver")).status, 403);
  // The security officer never decides his own mission.
  executer("UPDATE organisation SET chef_securite_user_id = ? WHERE id = 1", {seul.compte});
  EXPECT_EQ(seul.client->get("/missions/approbations").body.find(decision(id, "approuver")),
            std::string::npos);
  EXPECT_EQ(seul.client->post(decision(id, "approuver")).status, 403);
  EXPECT_EQ(mission(id).statut, "approuve_superviseur");
}

// Sends the final approval twice at the same moment. Whichever request wins, there must be one
// decision, one audit line and one spill, and the loser gets an ordinary message instead of an
// error.
TEST_P(Missions, DeuxApprobationsSimultaneesUneSeuleDecision) {
  auto f = financement();
  auto e = equipe();
  Client& awa = *e.agent.client;
  auto id = creer(awa);
  // Two legs on one row sharing Tuesday 4 March: its entry is written once.
  ajouter_troncon(awa, id, "Bamako", "Kayes", "2031-03-03", "2031-03-04", f);
  ajouter_troncon(awa, id, "Kayes", "Nioro", "2031-03-04", "2031-03-05", f);
  message(awa, awa.post(detail(id) + "/soumettre"));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  message(*e.securite.client, e.securite.client->post(decision(id, "approuver")));
  // The final authority on two devices at once.
  Client second(*serveur);
  // The same account, signed in a second time.
  {
    db::Session s(serveur->base());
    auto u = s.find<User>(e.autorite.compte);
    ASSERT_EQ(second.connecter(u->username, "motdepasse-test-2026").status, 302);
  }
  second.get("/missions/approbations");
  e.autorite.client->get("/missions/approbations");
  // One response per thread: each lambda writes to its own variable, and both are read only after
  // simultanement has returned.
  Reponse r1, r2;
  simultanement({[&] { r1 = e.autorite.client->post(decision(id, "approuver")); },
                 [&] { r2 = second.post(decision(id, "approuver")); }});
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(mission(id).statut, "approuve");
  // Two decisions from the lower levels plus one for the final level; a fourth would mean that
  // both requests had passed the status check.
  EXPECT_EQ(decisions(id), 3) << "one decision row for the final level";
  EXPECT_EQ(audits("approbation_mission", id).size(), 3u);
  EXPECT_EQ(audits("deversement_timesheet_mission", id).size(), 1u);
  EXPECT_EQ(heures(e.agent.employe, f.bailleur),
            (std::map<std::string, double>{{"2031-03-03", 8}, {"2031-03-04", 8}, {"2031-03-05", 8}}));
  {
    db::Session s(serveur->base());
    // Counts entries for the employee without filtering by funder. It adds to the check on hours
    // above, which would not notice an entry written under another funder.
    EXPECT_EQ(
        s.scalaire("SELECT COUNT(*) FROM timesheet_entries e JOIN timesheet_rows r ON r.id = e.row_id JOIN "
                   "timesheets t ON t.id = r.timesheet_id WHERE t.employee_id = ?",
                   {e.agent.employe})
            ->en_entier(),
        3);
  }
  // Either request may lose, so the messages of both are joined and the refusal is searched for in
  // the whole.
  const auto messages = message(*e.autorite.client, r1) + message(second, r2);
  EXPECT_NE(messages.find(attendu("danger", "Cette mission n'est pas en attente d'approbation.")),
            std::string::npos)
      << messages;
}

// Submitting sends the supervisor an e-mail. The subject and body are compared in full, and a
// second team shows that a missing address does not hold up the submission.
TEST_P(Missions, CourrielDuNiveauSuivant) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process number and the database name make the address unique, so the message found is the
  // one from this run and this database.
  const std::string adresse =
      "chef.mission." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  auto e = equipe(adresse);
  Client& awa = *e.agent.client;
  auto id = creer(awa, champs_mission("2031-09-05", "2031-09-07"));
  message(awa, awa.post(detail(id) + "/soumettre"));
  auto recu = message_smtp(adresse);
  ASSERT_TRUE(recu) << serveur->journal();
  EXPECT_EQ((*recu)["sujet"], "Ordre de mission à approuver — " + e.agent.nom);
  // Mail text has CRLF line ends; they are reduced to plain line feeds to compare with the literal
  // below. With no legs on the mission, the text carries the typed destination and dates, the
  // dates in day/month/year form.
  std::string corps =
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps,
            "Bonjour,\n\nUn ordre de mission de " + e.agent.nom +
                " (Mopti, du 05/09/2031 au 07/09/2031) attend votre décision.\n\nConnectez-vous à Solvenar "
                "(onglet Missions > Approbations) pour l'examiner.\n\nSolvenar");
  // A supervisor without address: the submission goes through, nothing is sent.
  auto sans = equipe();
  auto id2 = creer(*sans.agent.client);
  EXPECT_EQ(message(*sans.agent.client, sans.agent.client->post(detail(id2) + "/soumettre")),
            attendu("success", "Demande de mission soumise pour approbation."));
  // Leaves the organisation without a mail host, so a later submission on the same database has
  // none to send through.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// Drafts generated from an activity: refused until the activity is approved, reserved to its owner
// or creator, and limited to its candidates. The activity is written directly to the database,
// with no place or region, so that the destination has to fall back on the title.
TEST_P(Missions, GenerationDepuisUneActiviteApprouvee) {
  auto e = equipe();
  auto participant = employe("Participant Mission");
  std::int64_t activite = 0;
  {
    db::Session s(serveur->base());
    ActiviteType type;
    type.code = "T" + std::to_string(::getpid() % 10000) + nom_base(GetParam()).substr(0, 2);
    type.libelle = "Atelier";
    s.insert(type);
    Activite a;
    a.type_id = type.id;
    a.numero = "ACT-" + type.code;
    a.titre = "Formation des relais";
    a.date_debut = 2031y / June / 2d;
    a.date_fin = 2031y / June / 4d;
    a.responsable_id = e.chef.employe;
    a.statut = "soumis";
    s.insert(a);
    // The supervisor is left out of the participants on purpose: he is the person in charge, and
    // the page must still propose him below.
    for (auto emp : {participant.employe, e.agent.employe}) {
      ActiviteParticipant p;
      p.activite_id = a.id;
      p.employee_id = emp;
      s.insert(p);
    }
    s.commit();
    activite = a.id;
  }
  const std::string page = "/mes-missions/generer-depuis-activite/" + std::to_string(activite);
  // Back to the activity's page, whose message is read on the employee's own list.
  auto vers_activite = [&](Client& c, const Reponse& r) {
    EXPECT_EQ(r.location(), "/mes-activites/activite/" + std::to_string(activite));
    // The page and the expression need names: the iterators refer to both throughout the loop.
    auto liste = c.get("/mes-missions").body;
    std::regex re("class=\"message message-([a-z]+)\" role=\"status\">([^<]*)<");
    std::string tous;
    for (std::sregex_iterator it(liste.begin(), liste.end(), re), fin; it != fin; ++it)
      tous += (*it)[1].str() + ": " + (*it)[2].str() + "\n";
    return tous;
  };
  Client& chef = *e.chef.client;
  EXPECT_EQ(vers_activite(chef, chef.get(page)),
            attendu("danger", "Seule une activité entièrement approuvée peut générer des missions."));
  executer("UPDATE activites SET statut = 'approuve' WHERE id = ?", {activite});
  // Being a participant is enough to be listed, not to generate. The activity is already approved
  // at this point, so the 403 can come only from the lack of rights.
  EXPECT_EQ(participant.client->get(page).status, 403) << "neither owner nor creator";
  auto r = chef.get(page);
  ASSERT_EQ(r.status, 200) << serveur->journal();
  for (auto* nom : {&e.chef.nom, &e.agent.nom, &participant.nom})
    EXPECT_NE(r.body.find(*nom), std::string::npos);
  // The same field is sent twice, as ticked boxes are. Both values are discarded, which leaves an
  // empty selection and a message rather than a server error.
  EXPECT_EQ(message(chef, chef.post(page, {{"employee_id", "abc"},
                                           {"employee_id", std::to_string(e.autorite.employe)}})),
            attendu("danger", "Sélectionnez au moins un participant."))
      << "not digits, not a candidate";
  // A lambda because the same post is made twice. Nothing remembers an earlier generation, so two
  // runs for two people give the four drafts counted below.
  auto generer = [&] {
    return vers_activite(chef, chef.post(page, {{"employee_id", std::to_string(participant.employe)},
                                                {"employee_id", std::to_string(e.agent.employe)}}));
  };
  EXPECT_EQ(generer(), attendu("success",
                               "2 mission(s) générée(s) en brouillon — à compléter et soumettre "
                               "individuellement."));
  EXPECT_EQ(generer(), attendu("success",
                               "2 mission(s) générée(s) en brouillon — à compléter et soumettre "
                               "individuellement."))
      << "a second generation creates them again";
  db::Session s(serveur->base());
  auto creees = s.query<MissionOrder>().where("activite_id = ?", {activite}).order_by("id").all();
  ASSERT_EQ(creees.size(), 4u);
  // The ids follow the order in which the employees were posted, so the first draft belongs to the
  // participant.
  EXPECT_EQ(creees[0].employee_id, participant.employe);
  EXPECT_EQ(creees[0].destination, "Formation des relais") << "no place, no region: the title";
  EXPECT_EQ(creees[0].motif, "Formation des relais");
  EXPECT_EQ(creees[0].statut, "brouillon");
  EXPECT_EQ(creees[0].date_debut, Date(2031y / June / 2d));
  EXPECT_FALSE(creees[0].budget_estime);
  // Each generation reports its own two drafts, not the running total of four.
  EXPECT_EQ(s.query<AuditLog>()
                .where("action = 'generation_missions_depuis_activite' AND entite_id = ?",
                       {std::to_string(activite)})
                .first()
                ->details,
            "2 mission(s)");
}

// A 1x1 PNG.
const std::string PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08"
    "\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00"
    "\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// Images of the 1x1 signature in the PDF (the logo is another size).
int signatures_imprimees(const PdfLu& lu) {
  const auto liste = lu.images();
  std::regex re("\\bimage\\s+1\\s+1\\s");
  return static_cast<int>(
      std::distance(std::sregex_iterator(liste.begin(), liste.end(), re), std::sregex_iterator()));
}

// Prints the order of a mission that was rejected once and then approved. The paper must show the
// second cycle alone, the legs with and without codes, the purpose exactly as typed, and a
// signature only for the decider who has one.
TEST_P(Missions, OrdreDeMissionImprimeApresDeuxCycles) {
  auto f = financement();
  auto e = equipe();
  Client& awa = *e.agent.client;
  // The markup in the purpose must come out as literal characters: if it were interpreted, the
  // tags would be missing from the text searched below.
  auto id = creer(awa, avec(champs_mission(), {{"motif", "Contrôle <b>&</b> suivi"}}));
  // The first leg has a project and a budget line, the second has neither and is expected to print
  // a dash in each of those columns.
  ajouter_troncon(
      awa, id, "Bamako", "Ségou", "2031-03-03", "2031-03-04", f,
      {{"project_code_id", std::to_string(f.projet)}, {"budget_line_id", std::to_string(f.ligne)}});
  ajouter_troncon(awa, id, "Ségou", "Mopti", "2031-03-05", "2031-03-06", f);
  const std::string pdf = "/missions/" + std::to_string(id) + "/ordre-mission.pdf";
  EXPECT_EQ(message(awa, awa.get(pdf)),
            attendu("danger",
                    "L'ordre de mission n'est disponible qu'une fois la mission entièrement approuvée "
                    "(superviseur, sécurité et autorité finale)."));
  EXPECT_EQ(employe("Autre Pdf Mission").client->get(pdf).status, 403);
  // A first cycle rejected at level 2, then the three levels; only the authority has a signature.
  message(awa, awa.post(detail(id) + "/soumettre"));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  message(*e.securite.client, e.securite.client->post(decision(id, "rejeter"), {{"commentaire", "Escorte"}}));
  // The first cycle's decisions dated in January: none of their dates is printed.
  executer("UPDATE mission_approvals SET decide_le = ? WHERE mission_order_id = ?",
           {Horodatage{sys_days{2031y / January / 10d}}, id});
  auto dg = e.autorite.client.get();
  dg->get("/changer-mdp");
  ASSERT_EQ(dg->post_multipart("/ma-signature", {{"signature", PNG, "sig.png", "image/png"}}).status, 302);
  approuver_trois_niveaux(e, id);
  ASSERT_EQ(mission(id).statut, "approuve");
  auto r = awa.get(pdf);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition")
                .find("OrdreMission_" + e.agent.matricule + "_" + std::to_string(id) + ".pdf"),
            std::string::npos);
  // One line, although the PDF was requested three times: the early request and the one by another
  // employee exported nothing and left no trace.
  EXPECT_EQ(audits("export_ordre_mission_pdf", id).size(), 1u);
  PdfLu lu(r.body, "ordre");
  EXPECT_TRUE(lu.rendu_sans_erreur("ordre_mission_" + nom_base(GetParam())));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Ordre de mission - " + e.agent.nom);
  // The printed name is the one on the decider's account, so it is read from there and not taken
  // from the employee file.
  std::map<int, std::string> decideurs;
  {
    db::Session s(serveur->base());
    decideurs[1] = s.find<User>(e.chef.compte)->nom_complet;
    decideurs[2] = s.find<User>(e.securite.compte)->nom_complet;
    decideurs[3] = s.find<User>(e.autorite.compte)->nom_complet;
  }
  // The second cycle was decided moments ago, so today's date in UTC is the one expected beside
  // each decider.
  const std::string aujourd_hui = date_fr(aujourdhui_utc());
  const auto texte = lu.texte_aplati();
  // The loop variable hides the attendu() function within this loop. The length of 4 days counts
  // both ends: 3, 4, 5 and 6 March. The first two deciders' rows end in a dash in place of a
  // signature; the authority's is given without one because an image stands there.
  for (const std::string& attendu :
       std::vector<std::string>{"ORDRE DE MISSION",
                                "Matricule " + e.agent.matricule,
                                "Fonction Chargé de suivi",
                                "Nom et prénoms " + e.agent.nom,
                                "Destination Bamako → Ségou → Mopti",
                                "Moyen de transport Véhicule",
                                "Du 03/03/2031",
                                "Au 06/03/2031 (4 j)",
                                "Objet de la mission",
                                "Contrôle <b>&</b> suivi",
                                "Budget estimé : 150 000 FCFA",
                                "1 Bamako Ségou 03/03/2031 04/03/2031 " + f.code_bailleur + " " +
                                    f.code_projet + " " + f.code_ligne,
                                "2 Ségou Mopti 05/03/2031 06/03/2031 " + f.code_bailleur + " - -",
                                "Superviseur " + decideurs[1] + " " + aujourd_hui + " -",
                                "Chargé de sécurité " + decideurs[2] + " " + aujourd_hui + " -",
                                "Autorité finale (DG/CD/PDG) " + decideurs[3] + " " + aujourd_hui,
                                "Le présent ordre de mission autorise le déplacement professionnel",
                                "Signature du missionnaire",
                                "Cachet et signature de l'autorité finale",
                                "Document généré automatiquement par Solvenar - module Missions."})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  // The mission dates are all in March, so "01/2031" could only come from the decisions dated 10
  // January.
  EXPECT_EQ(texte.find("01/2031"), std::string::npos) << "the first cycle's dates are not printed";
  // The authority's signature twice, in its row and in the signature block.
  EXPECT_EQ(signatures_imprimees(lu), 2) << lu.images();
}

// The barest order: no legs, no transport, a budget of 0 and nobody with a signature. The budget
// and itinerary parts disappear entirely, the transport shows a dash, and the signature block
// stays so that the paper can be signed by hand.
TEST_P(Missions, OrdreSansSignatureNiBudget) {
  auto e = equipe();
  Client& awa = *e.agent.client;
  auto id = creer(awa, avec(champs_mission(), {{"budget_estime", "0"}, {"moyen_transport", ""}}));
  approuver_trois_niveaux(e, id);
  auto r = e.autorite.client->get("/missions/" + std::to_string(id) + "/ordre-mission.pdf");
  ASSERT_EQ(r.status, 200) << "a decider prints it too";
  PdfLu lu(r.body, "ordre-nu");
  EXPECT_TRUE(lu.rendu_sans_erreur("ordre_mission_sans_signature_" + nom_base(GetParam())));
  EXPECT_EQ(lu.pages(), 1);
  const auto texte = lu.texte_aplati();
  EXPECT_EQ(texte.find("Budget estimé"), std::string::npos);
  EXPECT_EQ(texte.find("Itinéraires"), std::string::npos);
  EXPECT_NE(texte.find("Moyen de transport -"), std::string::npos) << texte;
  EXPECT_NE(texte.find("Cachet et signature de l'autorité finale"), std::string::npos);
  EXPECT_EQ(signatures_imprimees(lu), 0) << lu.images();
}

// The report counts calendar days, not working days: Sunday 28 December and Saturday 3 January are
// included, unlike in the timesheets. A mission across New Year is split between the two reports.
TEST_P(Missions, JoursDeVoyageDeLAnnee) {
  auto e = equipe();
  auto inactif = employe("Inactif Mission");
  // 28 December to 3 January: 4 days in the first year, 3 in the next; overlaps both counted.
  auto id = creer(*e.agent.client, champs_mission("2031-12-28", "2032-01-03"));
  // A single day inside the first mission's span. It is added and not merged, so 2031 gives 4 + 1
  // = 5.
  auto id2 = creer(*e.agent.client, champs_mission("2031-12-30", "2031-12-30"));
  auto id3 = creer(*inactif.client, champs_mission("2031-06-01", "2031-06-02"));
  auto brouillon = creer(*e.agent.client, champs_mission("2031-05-01", "2031-05-09"));
  // Statuses are set directly, without going through the levels. The nine-day draft in May is left
  // out, so a report that counted drafts would show 14 instead of 5.
  executer("UPDATE mission_orders SET statut = 'approuve' WHERE id IN (?, ?, ?)", {id, id2, id3});
  // Deactivated only now, after he has created his mission through the site. His approved June
  // days must not bring him into the report.
  executer("UPDATE employees SET actif = ? WHERE id = ?", {false, inactif.employe});
  executer("UPDATE employees SET departement = 'Programmes' WHERE id = ?", {e.agent.employe});
  (void)brouillon;
  struct Cas {
    std::string annee;
    int jours;
  } cas[] = {{"2031", 5}, {"2032", 3}};
  for (auto& c : cas) {
    auto r = admin->get("/missions/rapports/jours-voyage.xlsx?annee=" + c.annee);
    ASSERT_EQ(r.status, 200) << c.annee;
    EXPECT_NE(r.header("Content-Disposition").find("Jours_Voyage_" + c.annee + ".xlsx"), std::string::npos);
    auto x = lire_xlsx(r.body);
    EXPECT_EQ(x.titre_feuille, "Jours de voyage " + c.annee);
    // Freezing at D2 keeps the header row and the three identity columns in view while scrolling.
    EXPECT_EQ(x.volet_fige, "D2");
    EXPECT_EQ(x.valeur("A1"), "Matricule");
    EXPECT_EQ(x.valeur("D1"), "Jours de voyage");
    std::map<int, double> largeurs;  // as given to the writer, without the padding the file adds
    for (auto& [colonne, l] : x.largeurs) largeurs[colonne] = std::floor(l);
    EXPECT_EQ(largeurs, (std::map<int, double>{{1, 12}, {2, 26}, {3, 18}, {4, 16}}));
    std::optional<int> ligne_agent, ligne_chef;
    bool inactif_liste = false;
    // Walks down column A to the first missing cell. The rows are found by employee number because
    // other employees may be listed too, in an order the test does not rely on.
    for (int l = 2; x.valeur("A" + std::to_string(l)); ++l) {
      auto m = *x.valeur("A" + std::to_string(l));
      if (m == e.agent.matricule) ligne_agent = l;
      if (m == e.chef.matricule) ligne_chef = l;
      inactif_liste |= m == inactif.matricule;
    }
    // Stops here if either row is missing, as both optionals are dereferenced just below.
    ASSERT_TRUE(ligne_agent && ligne_chef) << c.annee;
    EXPECT_FALSE(inactif_liste);
    EXPECT_EQ(x.valeur("C" + std::to_string(*ligne_agent)), "Programmes");
    EXPECT_EQ(std::stod(*x.valeur("D" + std::to_string(*ligne_agent))), c.jours) << c.annee;
    EXPECT_EQ(x.valeur("C" + std::to_string(*ligne_chef)), "—");
    // Accepts a cell that is absent as well as one that is blank, but not a 0.
    EXPECT_EQ(x.valeur("D" + std::to_string(*ligne_chef)).value_or(""), "") << "no travel: an empty cell";
  }
  // The year serves as the entity id in the audit trail, so the 2032 download is not counted here.
  EXPECT_EQ(audits("export_jours_voyage", 2031).size(), 1u);
  // Values just outside both bounds, then text, exponent notation, a negative number and a number
  // too large for 64 bits. All get the same message, so none is cut short or wrapped round into a
  // valid year.
  for (auto* annee : {"1899", "2101", "abc", "1e3", "-1", "99999999999999999999"})
    EXPECT_EQ(message(*admin, admin->get(std::string("/missions/rapports/jours-voyage.xlsx?annee=") + annee)),
              attendu("danger", "Année : nombre entier entre 1900 et 2100 attendu."))
        << annee;
  EXPECT_EQ(e.agent.client->get("/missions/rapports/jours-voyage.xlsx").status, 302)
      << "not open to the self-service role";
}

// Runs each test once per database. The database name becomes the suffix of the test name, which
// GoogleTest requires to be unique and free of special characters.
INSTANTIATE_TEST_SUITE_P(Bases, Missions, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace missions_http_test
