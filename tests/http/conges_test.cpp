// Leave pages end to end on SQLite and PostgreSQL: an employee's request from
// draft to decision and cancellation, the checks with their exact texts, the
// decision right (supervisor, delegate, administrator), two decisions at once,
// attachments, the notices, the calendar and the two workbooks read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "employes_test.h"
#include "simultane.h"
#include "leave/conges_timesheet_records.h"
#include "lecture_xlsx.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;

namespace test_conges_http {

// Smallest content the upload tests expect to be taken as a PDF: it opens with the PDF signature.
// Tests append bytes to it to get a second, distinct file or one over the size limit, while the
// start stays that of a PDF.
const std::string PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";

// Fixture for all the leave tests, run once per database kind by the instantiation at the end. Its
// helpers work on two levels: creer goes through the HTTP form with its checks, while statut and
// solde_initial write straight to the tables to reach a state quickly. The readers open a new
// session on each call, so they see what the server has committed and not a cached object. Tests
// that change something acting on everybody (a holiday, a closed pay period, a policy minimum, the
// mail host) undo it before they end.
class Conges : public ServeurParBase<Conges> {
 protected:
  // An employee with an account of the self-service role, under `superviseur`.
  Personne personne(const std::string& prefixe, std::optional<std::int64_t> superviseur = std::nullopt,
                    const std::string& sexe = "M", const std::string& situation = "Célibataire",
                    const std::string& email = "") {
    // The lambda adjusts the employee record and holds references to this method's arguments, so
    // it is only valid during this call. A supervisor is named by employee id (Personne::employe),
    // not account id, so the supervisor has to be created first.
    return personne_connectee(
        prefixe,
        [&](Employee& e) {
          e.sexe = sexe;
          e.situation_matrimoniale = situation;
          e.superviseur_id = superviseur;
          // Read back in the department column of the workbook test, so changing it here breaks
          // that test.
          e.departement = "Finances";
          // An empty argument leaves the address alone. Only the mail test passes one, because it
          // has to look for the message under a known recipient.
          if (!email.empty()) e.email = email;
        },
        "employe_timesheet", "/mes-conges");
  }
  std::int64_t type_id(const std::string& code) {
    db::Session s(serveur->base());
    // The result is dereferenced without a test: the code must exist among the leave types. Ids
    // are looked up by code so that no test depends on their numbers in either database.
    return s.query<LeaveType>().where("code = ?", {code}).first()->id;
  }
  // Creates a draft through the form; returns its id (0 when refused).
  std::int64_t creer(Personne& p, const std::string& code, const std::string& debut, const std::string& fin) {
    // Both outcomes of this post are redirects, so the target tells them apart: an accepted form
    // leads to the new request's page, a refused one back to /mes-conges/nouvelle.
    auto r = p.client->post(
        "/mes-conges/creer",
        {{"leave_type_id", std::to_string(type_id(code))}, {"date_debut", debut}, {"date_fin", fin}});
    std::smatch m;
    std::string loc = r.location();
    // The pattern ends with the id, so only the plain request page counts as success. For
    // "/mes-conges/demande/17" the group holds "17" and the method returns 17; any other target
    // gives 0.
    if (!std::regex_search(loc, m, std::regex("/mes-conges/demande/([0-9]+)$"))) return 0;
    // The redirect is followed by hand, as a browser would do, so the client has opened the new
    // request's page before a test posts to it.
    p.client->get(loc);
    return std::stoll(m[1]);
  }
  static std::string url(std::int64_t id, const std::string& suite = "") {
    // Address on the employee's side. The suffix is appended as it stands and needs its own
    // leading slash: url(7, "/soumettre") gives "/mes-conges/demande/7/soumettre".
    return "/mes-conges/demande/" + std::to_string(id) + suite;
  }
  static std::string decision(std::int64_t id, const std::string& suite) {
    // Address on the approver's side for the same request id. Decisions are posted here, but a
    // refused approval may redirect to the url() page.
    return "/conges/approbations/" + std::to_string(id) + suite;
  }
  LeaveRequest demande(std::int64_t id) {
    db::Session s(serveur->base());
    // Returns a copy taken at the time of the call, so call it again after each post. The id must
    // exist, which is why tests check creer's result against 0 where a refusal is conceivable.
    return *s.find<LeaveRequest>(id);
  }
  // Sets a request's status directly (set-up of states the pages reach later).
  void statut(std::int64_t id, const std::string& v) {
    // Only the status column changes: no approval row, no movement and no balance change come with
    // it. A request set to "approuve" this way has consumed no day, which matters to tests that
    // count movements.
    executer("UPDATE leave_requests SET statut = ? WHERE id = ?", {v, id});
  }
  void solde_initial(std::int64_t employe, double jours, int annee = 2026) {
    // Inserts or overwrites, so it works whether or not the row already exists. The carry-over is
    // 0 on a new row and left untouched on an existing one. Tests store the figure for 2026 and
    // ask for leave in 2027: they rely on the 2027 balance starting from it, as in 20 stored, 5
    // taken, 15 read for 2027.
    executer(
        "INSERT INTO leave_balances (employee_id, leave_type_id, annee, solde_jours, "
        "solde_reporte_annee_precedente) VALUES (?, ?, ?, ?, 0) ON CONFLICT (employee_id, leave_type_id, "
        "annee) "
        "DO UPDATE SET solde_jours = excluded.solde_jours",
        {employe, type_id("CP"), annee, jours});
  }
  double solde(std::int64_t employe, int annee) {
    db::Session s(serveur->base());
    // This read can create the year's row, hence the commit. A test that must prove that no
    // balance row was written cannot use this helper and has to count rows itself.
    auto b = LeaveBalance::get_or_create(s, employe, type_id("CP"), annee);
    s.commit();
    return b.solde_disponible_total();
  }
  long long mouvements(std::int64_t demande_id) {
    db::Session s(serveur->base());
    // Movements add up and are not deleted: an approval that consumes days leaves 1, and a later
    // approved cancellation brings the count to 2.
    return s.query<LeaveAccrual>().where("leave_request_id = ?", {demande_id}).count();
  }
};

// Follows one request through every status in turn: brouillon, soumis, approuve,
// annulation_demandee, annule. The steps depend on each other, and the balance is read at each
// stage to show that only a decision moves it.
TEST_P(Conges, ParcoursDUneDemandeDeCongePaye) {
  Personne chef = personne("Chef");
  Personne awa = personne("Awa", chef.employe);
  solde_initial(awa.employe, 20.0);
  // Monday 1 to Friday 5 March 2027: 5 working days.
  auto id = creer(awa, "CP", "2027-03-01", "2027-03-05");
  ASSERT_NE(id, 0);
  EXPECT_EQ(demande(id).statut, "brouillon");
  EXPECT_DOUBLE_EQ(demande(id).jours_ouvres, 5.0);
  {
    db::Session s(serveur->base());
    // The audit row is found by the request id stored as text. Its detail is the type code and the
    // two ISO dates joined by an en dash without spaces, so a plain hyphen would fail the
    // comparison.
    auto a = s.query<AuditLog>()
                 .where("action = 'creation_demande_conge' AND entite_id = ?", {std::to_string(id)})
                 .first();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->details, "CP 2027-03-01–2027-03-05");
  }
  auto r = awa.client->post(url(id, "/soumettre"));
  EXPECT_EQ(r.location(), "/mes-conges");
  EXPECT_EQ(message(*awa.client, r), attendu("success", "Demande soumise pour approbation."));
  EXPECT_EQ(demande(id).statut, "soumis");
  auto panneau = awa.client->get("/mes-conges");
  // Finds the CP row by its code, skips one cell and reads the balance. It must still be 20: the 5
  // submitted days fall in 2027 and may not be deducted from the year the panel shows.
  EXPECT_TRUE(
      std::regex_search(panneau.body, std::regex("data-code=\"CP\"><td>[^<]*</td><td class=\"solde\">20 j")))
      << "a request of next year holds nothing of this year";

  // The supervisor sees it, approves it; 5 days consumed in 2027.
  auto liste = chef.client->get("/conges/approbations");
  EXPECT_NE(liste.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos);
  r = chef.client->post(decision(id, "/approuver"));
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Demande de " + awa.nom + " approuvée."));
  EXPECT_EQ(demande(id).statut, "approuve");
  EXPECT_TRUE(demande(id).decide_le);
  // 20 − 5 = 15. The days are consumed by the approval, together with exactly one movement.
  EXPECT_DOUBLE_EQ(solde(awa.employe, 2027), 15.0);
  EXPECT_EQ(mouvements(id), 1);

  // Cancellation asked by Awa, approved by the supervisor: the days come back.
  awa.client->get(url(id));
  // An approved request is not cancelled by its owner alone. This post only records the wish and
  // its reason, and the 5 days stay consumed until the supervisor decides.
  r = awa.client->post(url(id, "/annuler"), {{"motif_annulation", "Mission reportée"}});
  EXPECT_EQ(message(*awa.client, r),
            attendu("success", "Demande d'annulation envoyée à votre superviseur pour approbation."));
  EXPECT_EQ(demande(id).statut, "annulation_demandee");
  EXPECT_EQ(demande(id).motif_annulation, "Mission reportée");
  EXPECT_DOUBLE_EQ(solde(awa.employe, 2027), 15.0) << "consumed until the decision";
  chef.client->get("/conges/approbations");
  r = chef.client->post(decision(id, "/annulation/approuver"));
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Annulation de la demande de " + awa.nom +
                                                             " approuvée : le solde est recrédité."));
  EXPECT_EQ(demande(id).statut, "annule");
  // 15 + 5 = 20: the approved cancellation gives back exactly what the approval had taken.
  EXPECT_DOUBLE_EQ(solde(awa.employe, 2027), 20.0);
  db::Session s(serveur->base());
  // Ordering by id gives the order in which the decisions were made. The first one must survive
  // the cancellation, so the history holds both. The approver is compared with an account id
  // (compte), unlike supervisors and delegates, which are employee ids.
  auto decisions = s.query<LeaveApproval>().where("leave_request_id = ?", {id}).order_by("id").all();
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].decision, "approuve");
  EXPECT_EQ(decisions[1].decision, "annulation_approuvee");
  EXPECT_EQ(decisions[1].approbateur_id, chef.compte);
}

// Every refused form must return to the entry page with its own text and leave the database as it
// was. The second half covers accepted limits, and how a holiday reaches the stored number of
// working days.
TEST_P(Conges, ControlesDeSaisieDansLOrdreEtSansEffet) {
  Personne chef = personne("Chef");
  Personne moussa = personne("Moussa", chef.employe);
  // One refused form per entry. nom only labels a failure, and motif defaults to empty so that
  // just the entry about its length has to give one.
  struct Cas {
    const char* nom;
    std::string type, debut, fin;
    const char* message;
    std::string motif = "";
  };
  // Each entry is otherwise valid, so its message points to one rule. The two entries with years
  // 9999 and 1 also span far more than 366 days: getting the year message shows that the range is
  // tested before the span. The span counts both ends: 1 January 2027 to 2 January 2028 is 365 + 2
  // = 367 days, one too many. The reason has 2001 characters, one over the limit.
  const Cas cas[] = {
      {"type inconnu", "999999", "2027-03-01", "2027-03-05", "Sélectionnez un type de congé valide."},
      {"veuvage pour un homme", std::to_string(type_id("VEUVAGE")), "2027-03-01", "2027-03-05",
       "Le congé de veuvage (Art. L.34-12 du Code du travail) est réservé aux femmes salariées mariées dont "
       "le "
       "mari vient de décéder."},
      {"date absente", std::to_string(type_id("CP")), "", "2027-03-05", "Dates invalides."},
      {"date impossible", std::to_string(type_id("CP")), "2027-02-30", "2027-03-05", "Dates invalides."},
      {"fin avant début", std::to_string(type_id("CP")), "2027-03-05", "2027-03-01",
       "La date de fin ne peut pas être antérieure à la date de début."},
      {"année 9999", std::to_string(type_id("CP")), "2027-03-01", "9999-12-31",
       "Au : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {"année 1", std::to_string(type_id("CP")), "0001-01-01", "2027-03-05",
       "Du : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {"plus d'un an", std::to_string(type_id("CP")), "2027-01-01", "2028-01-02",
       "Au : une demande couvre au plus 366 jours calendaires."},
      {"motif trop long", std::to_string(type_id("CP")), "2027-03-01", "2027-03-05",
       "Motif : 2000 caractères au plus.", std::string(2001, 'm')},
  };
  // Taken after both people are created and signed in, so any table that differs afterwards was
  // changed by the refused forms themselves.
  auto avant = contenu_base(serveur->base());
  for (auto& c : cas) {
    auto r = moussa.client->post(
        "/mes-conges/creer",
        {{"leave_type_id", c.type}, {"date_debut", c.debut}, {"date_fin", c.fin}, {"motif", c.motif}});
    EXPECT_EQ(r.location(), "/mes-conges/nouvelle") << c.nom;
    EXPECT_EQ(message(*moussa.client, r), attendu("danger", c.message)) << c.nom;
  }
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());

  // A married woman may ask for widowhood leave; a weekend-only request has 0 working days.
  Personne fatou = personne("Fatou", chef.employe, "F", "Marié");
  // Same type and equally valid dates as the refused entry for Moussa. What differs is the person:
  // a married woman instead of a single man.
  EXPECT_NE(creer(fatou, "VEUVAGE", "2027-04-05", "2027-04-09"), 0);
  // A full leap year is the longest span taken.
  EXPECT_NE(creer(fatou, "SS", "2028-01-01", "2028-12-31"), 0);
  // 6 and 7 March 2027 are a Saturday and a Sunday. Having no working day is no reason to refuse a
  // draft.
  auto weekend = creer(fatou, "SS", "2027-03-06", "2027-03-07");
  ASSERT_NE(weekend, 0);
  EXPECT_DOUBLE_EQ(demande(weekend).jours_ouvres, 0.0);

  // A holiday stored after the save changes nothing until the request is saved again.
  auto id = creer(fatou, "SS", "2027-06-07", "2027-06-11");
  ASSERT_DOUBLE_EQ(demande(id).jours_ouvres, 5.0);
  // 9 June 2027 is a Wednesday inside the request's Monday to Friday week, so it takes one working
  // day away once the days are counted again.
  executer("INSERT INTO holidays (\"date\", libelle, recurrent_annuel) VALUES ('2027-06-09', 'Essai', ?)",
           {false});
  EXPECT_DOUBLE_EQ(demande(id).jours_ouvres, 5.0);
  auto r = fatou.client->post(url(id, "/enregistrer"), {{"leave_type_id", std::to_string(type_id("SS"))},
                                                        {"date_debut", "2027-06-07"},
                                                        {"date_fin", "2027-06-11"}});
  EXPECT_EQ(message(*fatou.client, r), attendu("success", "Demande enregistrée."));
  // 5 − 1 = 4. The number is computed on saving and then stored, so the 5 read just before was the
  // old stored value, and removing the holiday below does not alter the 4.
  EXPECT_DOUBLE_EQ(demande(id).jours_ouvres, 4.0);
  executer("DELETE FROM holidays WHERE libelle = 'Essai'");
  // A type that does not accrue is approved without balance test and without movement.
  message(*fatou.client, fatou.client->post(url(id, "/soumettre")));
  chef.client->get("/conges/approbations");
  // Fatou was given no paid-leave balance and no justification is sent, yet the approval goes
  // through, because this type is not measured against a balance.
  r = chef.client->post(decision(id, "/approuver"));
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Demande de " + fatou.nom + " approuvée."));
  EXPECT_EQ(mouvements(id), 0);
  // Once submitted, the request is locked.
  r = fatou.client->post(url(id, "/enregistrer"), {{"leave_type_id", std::to_string(type_id("SS"))},
                                                   {"date_debut", "2027-06-07"},
                                                   {"date_fin", "2027-06-08"}});
  EXPECT_EQ(
      message(*fatou.client, r),
      attendu("danger", "Cette demande est verrouillée (soumise ou approuvée) : modification impossible."));
}

// Showing a request reads its balance and writes no row of it, whoever looks.
TEST_P(Conges, VoirUneDemandeNEcritAucunSolde) {
  Personne chef = personne("Chef");
  Personne awa = personne("Awa", chef.employe);
  // 2033 is used by no other test, so no balance row for that year can exist beforehand. The type
  // is CP because it is the one with a balance to display.
  auto id = creer(awa, "CP", "2033-03-07", "2033-03-11");
  ASSERT_NE(id, 0);
  // Counts rows directly: solde() would create the very row whose absence is tested.
  auto lignes = [&] {
    db::Session s(serveur->base());
    return s.query<LeaveBalance>().where("employee_id = ? AND annee = 2033", {awa.employe}).count();
  };
  // Checked before any page view as well, so that a row written while creating the draft is not
  // blamed on the views.
  ASSERT_EQ(lignes(), 0);
  EXPECT_EQ(awa.client->get(url(id)).status, 200);
  EXPECT_EQ(admin->get(url(id)).status, 200);
  EXPECT_EQ(lignes(), 0);
}

// Each block sets up one reason to refuse a submission and compares the full text. A refused
// request stays a draft, so the same one can be submitted again after the obstacle is changed. The
// last block differs: a short balance warns without refusing.
TEST_P(Conges, SoumissionRefuseeAvecLesTextesExacts) {
  Personne chef = personne("Chef");
  Personne ami = personne("Aminata", chef.employe);
  // Overlap: a request waiting for its cancellation decision still holds its days.
  auto ancienne = creer(ami, "SS", "2027-03-01", "2027-03-05");
  statut(ancienne, "annulation_demandee");
  auto nouvelle = creer(ami, "SS", "2027-03-05", "2027-03-09");
  // The message quotes the stored status code as it is, so the text changes with the status of the
  // older request, as the next attempt shows.
  auto r = ami.client->post(url(nouvelle, "/soumettre"));
  EXPECT_EQ(
      message(*ami.client, r),
      attendu("danger",
              "Cette période chevauche une demande déjà annulation_demandee (01/03/2027 – 05/03/2027)."));
  EXPECT_EQ(demande(nouvelle).statut, "brouillon");
  statut(ancienne, "approuve");
  r = ami.client->post(url(nouvelle, "/soumettre"));
  EXPECT_EQ(
      message(*ami.client, r),
      attendu("danger", "Cette période chevauche une demande déjà approuve (01/03/2027 – 05/03/2027)."));
  statut(ancienne, "rejete");
  r = ami.client->post(url(nouvelle, "/soumettre"));
  EXPECT_EQ(message(*ami.client, r), attendu("success", "Demande soumise pour approbation."))
      << "a rejected request never blocks";
  // The same request again, now "soumis": only a draft can be submitted.
  r = ami.client->post(url(nouvelle, "/soumettre"));
  EXPECT_EQ(message(*ami.client, r), attendu("danger", "Cette demande est déjà soumise ou traitée."));

  // Family events: 3 days of marriage approved, then 8 days of bereavement (7 left).
  auto mariage = creer(ami, "MARSAL", "2027-04-05", "2027-04-07");
  executer(
      "INSERT INTO leave_attachments (leave_request_id, nom_fichier, chemin_stockage, depose_le) VALUES (?, "
      "'acte.pdf', 'x', CURRENT_TIMESTAMP)",
      {mariage});
  statut(mariage, "soumis");
  // Monday 3 to Wednesday 12 May 2027: 5 days in the first week and 3 in the second, 8 in all.
  // That is within the limit of 10 alone, but not after 3 others.
  auto deces = creer(ami, "DECES", "2027-05-03", "2027-05-12");
  ASSERT_DOUBLE_EQ(demande(deces).jours_ouvres, 8.0);
  // Only submitted: the marriage does not count, and the missing document refuses.
  r = ami.client->post(url(deces, "/soumettre"));
  EXPECT_EQ(
      message(*ami.client, r),
      attendu("danger", "Un justificatif est requis pour le type « Décès (conjoint / enfant / parent) »."));
  statut(mariage, "approuve");
  // Now 3 + 8 = 11 exceeds 10, with 10 − 3 = 7 days left. The document is still missing, yet the
  // limit is what gets reported, so it is tested before the document. In the attempt above, 8
  // alone passed the limit and the document was the next obstacle.
  r = ami.client->post(url(deces, "/soumettre"));
  EXPECT_EQ(message(*ami.client, r),
            attendu("danger",
                    "Plafond légal des événements familiaux dépassé (Art. L.146) : 3 j déjà pris cette "
                    "année sur 10 j/an (mariage + décès confondus), 7 j restants pour 8 j demandés."));
  EXPECT_EQ(demande(deces).statut, "brouillon");

  // Minimum split of the policy, in short form.
  executer(
      "UPDATE leave_policies SET fractionnement_min_jours = 2.5 WHERE leave_type_id = ? AND categorie IS "
      "NULL",
      {type_id("SS")});
  // Monday and Tuesday, 2 working days, just under the minimum of 2.5 set above.
  auto court = creer(ami, "SS", "2027-06-07", "2027-06-08");
  r = ami.client->post(url(court, "/soumettre"));
  EXPECT_EQ(message(*ami.client, r),
            attendu("danger", "Ce type de congé impose un minimum de 2.5 jour(s) consécutifs par demande."));
  // The minimum applies to every request of this type, so it has to be removed before anyone else
  // submits one.
  executer("UPDATE leave_policies SET fractionnement_min_jours = NULL WHERE leave_type_id = ?",
           {type_id("SS")});

  // A short balance only warns; the request goes on.
  solde_initial(ami.employe, 2.5);
  auto cp = creer(ami, "CP", "2027-07-05", "2027-07-09");
  r = ami.client->post(url(cp, "/soumettre"));
  // One response carries two messages, and message() returns them joined in the order they were
  // issued: the warning first, then the success.
  EXPECT_EQ(message(*ami.client, r),
            attendu("warning",
                    "Solde insuffisant : 2.5 j disponibles, 5 j demandés. La demande est transmise malgré "
                    "tout à votre superviseur, qui devra explicitement justifier toute approbation dans ce "
                    "cas.") +
                attendu("success", "Demande soumise pour approbation."));
  EXPECT_EQ(demande(cp).statut, "soumis");
}

// Two requests that together exceed the balance (5 + 8 = 13 for 12 days) make every approval
// depend on the other one. The test goes through who may decide, what a short balance demands, and
// how a delegation gives that right and loses it.
TEST_P(Conges, DroitDeDecisionEtJustificationDuSoldeCourt) {
  Personne chef = personne("Chef");
  Personne interim = personne("Interim");
  Personne autre = personne("Autre");
  Personne bakary = personne("Bakary", chef.employe);
  solde_initial(bakary.employe, 12.0);
  auto a = creer(bakary, "CP", "2027-03-01", "2027-03-05");  // 5 days
  auto b = creer(bakary, "CP", "2027-04-05", "2027-04-14");  // 8 days
  for (auto id : {a, b}) bakary.client->post(url(id, "/soumettre"));
  ASSERT_EQ(demande(b).statut, "soumis");
  // Each detail page deducts the other pending request.
  auto solde_affiche = [&](Client& c, std::int64_t id) {
    std::smatch m;
    auto page = c.get(url(id));
    return std::regex_search(page.body, m, std::regex("id=\"solde-actuel\">([^<]*)<")) ? m[1].str() : "?";
  };
  // 12 − 8 pending in b leaves 4 on the page of a, and 12 − 5 pending in a leaves 7 on the page of
  // b. A request never deducts its own days.
  EXPECT_EQ(solde_affiche(*bakary.client, a), "4");
  EXPECT_EQ(solde_affiche(*chef.client, b), "7");

  // Neither the employee himself nor a stranger decides; the refusal changes nothing.
  auto avant = contenu_base(serveur->base());
  // A justification is sent with each of these posts, so the 403 can only come from the missing
  // right and not from the short balance.
  EXPECT_EQ(bakary.client->post(decision(b, "/approuver"), {{"justification_solde", "x"}}).status, 403);
  autre.client->get("/conges/approbations");
  EXPECT_EQ(autre.client->post(decision(b, "/approuver"), {{"justification_solde", "x"}}).status, 403);
  EXPECT_EQ(interim.client->post(decision(b, "/approuver"), {{"justification_solde", "x"}}).status, 403);
  EXPECT_EQ(autre.client->get(url(b)).status, 403);
  // 12 available, 5 pending elsewhere: 7 < 8 needs a justification.
  chef.client->get("/conges/approbations");
  auto r = chef.client->post(decision(b, "/approuver"));
  EXPECT_EQ(r.location(), url(b));
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger",
                    "Solde insuffisant (7 j disponibles pour 8 j demandés) : une justification est "
                    "obligatoire pour approuver malgré tout."));
  // The supervisor has the right here, but a rejection without a comment is turned down and the
  // request stays pending.
  r = chef.client->post(decision(b, "/rejeter"));
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger",
                    "Indiquez le motif du rejet : le commentaire est obligatoire (l'employé doit savoir "
                    "quoi corriger)."));
  auto apres = tables_changees(serveur->base(), avant);
  // These two tables may change for reasons unrelated to the decisions, so they are taken off the
  // list. Any other name left means that a refused decision wrote something.
  apres.erase(std::remove(apres.begin(), apres.end(), "leave_balances"),
              apres.end());                                                    // rows read are created
  apres.erase(std::remove(apres.begin(), apres.end(), "users"), apres.end());  // sign-in times
  EXPECT_TRUE(apres.empty()) << ::testing::PrintToString(apres);

  // A delegation in force gives the right; deactivated, it gives nothing.
  std::string aujourdhui_iso = date_iso(aujourdhui());
  chef.client->get("/conges/delegations");
  r = chef.client->post("/conges/delegations/creer", {{"superviseur_id", std::to_string(chef.employe)},
                                                      {"delegue_id", std::to_string(interim.employe)},
                                                      {"date_debut", aujourdhui_iso},
                                                      {"date_fin", aujourdhui_iso}});
  EXPECT_EQ(message(*chef.client, r), attendu("success", "Délégation activée."));
  interim.client->get("/conges/approbations");
  // b still holds 8 pending days, so 12 − 8 = 4 are available for the 5 of a: this approval needs
  // its justification too.
  r = interim.client->post(decision(a, "/approuver"), {{"justification_solde", "Report validé"}});
  EXPECT_EQ(message(*interim.client, r), attendu("success", "Demande de " + bakary.nom + " approuvée."));
  // 12 − 5 = 7. Pending days of b only lower the figure used for the decision, not the stored
  // balance.
  EXPECT_DOUBLE_EQ(solde(bakary.employe, 2027), 7.0);
  // With the other approved first the balance is 7: a justification is still required, then stored.
  r = interim.client->post(decision(b, "/approuver"));
  EXPECT_EQ(message(*interim.client, r),
            attendu("danger",
                    "Solde insuffisant (7 j disponibles pour 8 j demandés) : une justification est "
                    "obligatoire pour approuver malgré tout."));
  r = interim.client->post(decision(b, "/approuver"), {{"justification_solde", "Accord de la direction"}});
  EXPECT_EQ(demande(b).statut, "approuve");
  // 7 − 8 = −1.
  EXPECT_DOUBLE_EQ(solde(bakary.employe, 2027), -1.0) << "a justified approval may go below zero";
  {
    db::Session s(serveur->base());
    // The justification is kept as the comment of the decision. The refused attempts left no
    // approval row, so the first row found is the real decision.
    auto d = s.query<LeaveApproval>().where("leave_request_id = ?", {b}).first();
    EXPECT_EQ(d->commentaire, "Accord de la direction");
    auto del = s.query<LeaveDelegation>().where("delegue_id = ?", {interim.employe}).first();
    ASSERT_TRUE(del);
    auto rd = chef.client->post("/conges/delegations/" + std::to_string(del->id) + "/desactiver");
    EXPECT_EQ(message(*chef.client, rd), attendu("success", "Délégation désactivée."));
  }
  auto c = creer(bakary, "SS", "2027-09-06", "2027-09-07");
  bakary.client->post(url(c, "/soumettre"));
  // The comment is present, so the 403 shows the lost right. The same account decided on two
  // requests of this employee while the delegation was active.
  EXPECT_EQ(interim.client->post(decision(c, "/rejeter"), {{"commentaire", "non"}}).status, 403);
  // A self-service account naming another supervisor is refused.
  autre.client->get("/conges/delegations");
  EXPECT_EQ(autre.client
                ->post("/conges/delegations/creer", {{"superviseur_id", std::to_string(chef.employe)},
                                                     {"delegue_id", std::to_string(interim.employe)},
                                                     {"date_debut", "2027-01-04"},
                                                     {"date_fin", "2027-01-08"}})
                .status,
            403);
  // Here the supervisor acts for himself, which is allowed. What is refused is naming the same
  // employee on both sides, with a message and not a 403.
  r = chef.client->post("/conges/delegations/creer", {{"superviseur_id", std::to_string(chef.employe)},
                                                      {"delegue_id", std::to_string(chef.employe)},
                                                      {"date_debut", "2027-01-04"},
                                                      {"date_fin", "2027-01-08"}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger", "Le délégué ne peut pas être la même personne que le superviseur absent."));
}

// Supervisor and administrator both have the right, so each post alone would succeed. Sent
// together, one must win and the other must find the request already decided, first for the
// approval and then for the cancellation.
TEST_P(Conges, DeuxDecisionsSimultaneesComptentUneFois) {
  Personne chef = personne("Chef");
  Personne oumar = personne("Oumar", chef.employe);
  solde_initial(oumar.employe, 30.0);
  auto id = creer(oumar, "CP", "2027-03-01", "2027-03-05");
  oumar.client->post(url(id, "/soumettre"));
  // Both clients open their page beforehand, so that the two threads have nothing to send but the
  // decision.
  admin->get("/conges/approbations");
  chef.client->get("/conges/approbations");
  // Each thread uses its own client and writes its own response. The messages are read afterwards,
  // one client after the other, once both posts have ended.
  auto ensemble = [&](const std::string& suite) {
    Reponse r1, r2;
    test::simultanement({[&] { r1 = chef.client->post(decision(id, suite)); },
                         [&] { r2 = admin->post(decision(id, suite)); }});
    return std::vector<std::string>{message(*chef.client, r1), message(*admin, r2)};
  };
  auto messages = ensemble("/approuver");
  EXPECT_EQ(demande(id).statut, "approuve");
  // 30 − 5 = 25; a decision counted twice would give 20.
  EXPECT_DOUBLE_EQ(solde(oumar.employe, 2027), 25.0) << "consumed once";
  EXPECT_EQ(mouvements(id), 1);
  // Which of the two wins is open, so the test counts the refusals and does not ask who received
  // one.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       attendu("danger", "Cette demande n'est pas en attente d'approbation.")),
            1)
      << ::testing::PrintToString(messages);

  // Skips the employee's own request for cancellation: only the two competing decisions matter
  // here.
  statut(id, "annulation_demandee");
  admin->get("/conges/approbations");
  chef.client->get("/conges/approbations");
  messages = ensemble("/annulation/approuver");
  EXPECT_EQ(demande(id).statut, "annule");
  // 25 + 5 = 30; restored twice it would be 35. The two movements are one for the approval and one
  // for the cancellation.
  EXPECT_DOUBLE_EQ(solde(oumar.employe, 2027), 30.0) << "restored once";
  EXPECT_EQ(mouvements(id), 2);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       attendu("danger", "Cette demande n'a pas d'annulation en attente d'approbation.")),
            1)
      << ::testing::PrintToString(messages);
}

// What a cancellation may do depends on three things tested in turn: whether the leave has begun,
// whether it was already approved, and whether a closed pay period touches it.
TEST_P(Conges, AnnulationsSelonLaDateEtLaPeriodeCloturee) {
  Personne chef = personne("Chef");
  Personne sali = personne("Sali", chef.employe);
  solde_initial(sali.employe, 30.0);
  // Starting today: no cancellation of any kind.
  auto jour = creer(sali, "SS", date_iso(aujourdhui()), date_iso(aujourdhui()));
  statut(jour, "soumis");
  auto r = sali.client->post(url(jour, "/annuler"));
  EXPECT_EQ(message(*sali.client, r),
            attendu("danger", "Impossible d'annuler une demande dont la période a déjà commencé."));
  // A submitted future request is cancelled at once.
  auto futur = creer(sali, "SS", "2027-03-01", "2027-03-02");
  statut(futur, "soumis");
  // No supervisor is involved: nothing has been approved yet, so the request goes straight to
  // "annule".
  r = sali.client->post(url(futur, "/annuler"));
  EXPECT_EQ(message(*sali.client, r), attendu("success", "Demande annulée."));
  EXPECT_EQ(demande(futur).statut, "annule");
  // An approved request touched by one day of a closed period cannot be cancelled.
  auto cp = creer(sali, "CP", "2027-01-29", "2027-02-03");
  sali.client->post(url(cp, "/soumettre"));
  chef.client->get("/conges/approbations");
  message(*chef.client, chef.client->post(decision(cp, "/approuver")));
  executer(
      "INSERT INTO payroll_periods (date_debut, date_fin, statut, type_periode, cree_le) VALUES "
      "('2027-01-01', '2027-01-29', 'cloture', 'mensuelle', CURRENT_TIMESTAMP)");
  // The page no longer offers the form, and the post that follows is refused as well: the rule
  // does not rest on the page alone.
  EXPECT_EQ(sali.client->get(url(cp)).body.find("formulaire-annuler"), std::string::npos);
  r = sali.client->post(url(cp, "/annuler"));
  EXPECT_EQ(
      message(*sali.client, r),
      attendu("danger",
              "Impossible de demander l'annulation : la période de paie de ce congé est déjà clôturée."));
  // The cancellation asked before the close can then only be refused, with a comment.
  statut(cp, "annulation_demandee");
  r = chef.client->post(decision(cp, "/annulation/approuver"));
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger",
                    "Impossible d'approuver cette annulation : la période de paie de ce congé est désormais "
                    "clôturée."));
  r = chef.client->post(decision(cp, "/annulation/rejeter"));
  EXPECT_EQ(message(*chef.client, r),
            attendu("danger", "Indiquez le motif du refus : le commentaire est obligatoire."));
  // Remembered before the refusal, which puts the status back to "approuve" and must not overwrite
  // the time of the original approval.
  auto decide = demande(cp).decide_le;
  r = chef.client->post(decision(cp, "/annulation/rejeter"), {{"commentaire", "Paie close"}});
  EXPECT_EQ(message(*chef.client, r),
            attendu("warning", "Annulation refusée : la demande de " + sali.nom + " reste approuvée."));
  EXPECT_EQ(demande(cp).statut, "approuve");
  EXPECT_EQ(demande(cp).decide_le, decide) << "the approval's time is kept";
  EXPECT_EQ(mouvements(cp), 1) << "the days stay consumed";
  // A closed period concerns every employee, so it must not remain for other tests that cancel
  // leave or read pay periods.
  executer("DELETE FROM payroll_periods WHERE date_debut = '2027-01-01'");
}

// Follows a document from upload to download: what is accepted, under which name it is shown and
// stored, who may fetch it, and what happens once its file is gone or the request is submitted.
TEST_P(Conges, JustificatifsFiltresStockesSansEcrasementEtTelecharges) {
  Personne chef = personne("Chef");
  Personne nana = personne("Nana", chef.employe);
  Personne autre = personne("Autre");
  auto id = creer(nana, "MAL", "2027-03-01", "2027-03-03");
  // The token travels as an ordinary field of the multipart form, with empty file name and type.
  // The file is always declared as octet-stream, so the PDF type expected on download cannot come
  // from this declaration.
  auto envoyer = [&](const std::string& nom, const std::string& contenu) {
    return nana.client->post_multipart(url(id, "/justificatif"),
                                       {{"justificatif", contenu, nom, "application/octet-stream"},
                                        {"csrf_token", nana.client->jeton(), "", ""}});
  };
  auto r = envoyer("ordonnance.exe", "MZ");
  EXPECT_EQ(message(*nana.client, r),
            attendu("danger", "Format non supporté : utilisez un fichier PDF, PNG ou JPG."));
  // A form without any file part gets its own message, distinct from that for a wrong format.
  r = nana.client->post_multipart(url(id, "/justificatif"), {{"csrf_token", nana.client->jeton(), "", ""}});
  EXPECT_EQ(message(*nana.client, r), attendu("danger", "Sélectionnez un fichier avant d'envoyer."));
  // Two uploads of one name within a second: two files.
  EXPECT_EQ(message(*nana.client, envoyer("../Certificat médical.PDF", PDF)),
            attendu("success", "Justificatif ajouté."));
  EXPECT_EQ(message(*nana.client, envoyer("../Certificat médical.PDF", PDF + "2")),
            attendu("success", "Justificatif ajouté."));
  db::Session s(serveur->base());
  auto pieces = s.query<LeaveAttachment>().where("leave_request_id = ?", {id}).order_by("id").all();
  ASSERT_EQ(pieces.size(), 2u);
  // The directory part is dropped, the accent removed and the space turned into an underscore,
  // while the case of the extension is kept.
  EXPECT_EQ(pieces[0].nom_fichier, "Certificat_medical.PDF");
  EXPECT_NE(pieces[0].chemin_stockage, pieces[1].chemin_stockage);
  // The stored name begins with the request's id and an underscore; rfind at position 0 tests for
  // exactly that prefix.
  EXPECT_EQ(pieces[0].chemin_stockage.rfind(std::to_string(id) + "_", 0), 0u);
  const std::string lien = "/mes-conges/justificatif/" + std::to_string(pieces[1].id);
  // Owner and supervisor both receive the second file. Its content with the added "2" and its own
  // stored path show that neither upload replaced the other. It is served as an attachment, to be
  // saved and not displayed in the page.
  for (Client* c : {nana.client.get(), chef.client.get()}) {
    auto f = c->get(lien);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, PDF + "2");
    EXPECT_EQ(f.header("Content-Type"), "application/pdf");
    EXPECT_EQ(f.header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(f.header("Content-Disposition").find("attachment"), std::string::npos);
  }
  EXPECT_EQ(autre.client->get(lien).status, 403);
  // Removes the file but keeps its row: the download must answer 404 and not fail on the missing
  // file.
  std::filesystem::remove(serveur->data_dir() / "conges_justificatifs" / pieces[0].chemin_stockage);
  EXPECT_EQ(nana.client->get("/mes-conges/justificatif/" + std::to_string(pieces[0].id)).status, 404);
  // Submitted: locked.
  message(*nana.client, nana.client->post(url(id, "/soumettre")));
  r = envoyer("autre.pdf", PDF);
  EXPECT_EQ(message(*nana.client, r),
            attendu("danger", "Cette demande est verrouillée : impossible d'ajouter un justificatif."));
}

// A file's bytes must be what its extension says; a request holds a bounded number of
// files of a bounded size, and its owner removes one while the request is a draft.
TEST_P(Conges, JustificatifsBornesEtRetiresTantQueBrouillon) {
  Personne chef = personne("Chef");
  Personne nana = personne("Nana", chef.employe);
  Personne autre = personne("Autre");
  auto id = creer(nana, "MAL", "2027-04-05", "2027-04-07");
  // Opens the request's page first, then reads the token for the form, and returns the resulting
  // message so that each upload can be compared in one line.
  auto envoyer = [&](const std::string& nom, const std::string& contenu) {
    nana.client->get(url(id));
    return message(*nana.client, nana.client->post_multipart(url(id, "/justificatif"),
                                                             {{"justificatif", contenu, nom, "application/octet-stream"},
                                                              {"csrf_token", nana.client->jeton(), "", ""}}));
  };
  // The member attendu hides the function of that name only inside the struct; the initialisers
  // still call the function. The first file has the right extension but other bytes. The second
  // starts as a proper PDF and exceeds 5 × 1024 × 1024 bytes by the length of PDF, so size alone
  // is at fault.
  struct Cas {
    std::string nom, contenu, attendu;
  } const refus[] = {
      {"faux.pdf", "MZ pas un PDF", attendu("danger", "Format non supporté : utilisez un fichier PDF, PNG ou JPG.")},
      {"lourd.pdf", PDF + std::string(5 * 1024 * 1024, ' '),
       attendu("danger", "Justificatif trop volumineux : 5 Mo au plus.")},
  };
  for (auto& c : refus) EXPECT_EQ(envoyer(c.nom, c.contenu), c.attendu) << c.nom;
  // All five succeed, which also shows that the two refused files took none of the places.
  // Repeating one name is allowed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(envoyer("piece.pdf", PDF), attendu("success", "Justificatif ajouté.")) << i;
  EXPECT_EQ(envoyer("sixieme.pdf", PDF), attendu("danger", "5 justificatifs au plus par demande."));

  auto pieces = [&] {
    db::Session s(serveur->base());
    return s.query<LeaveAttachment>().where("leave_request_id = ?", {id}).order_by("id").all();
  };
  auto premiere = pieces().at(0);
  // Removal uses the same address as upload; the field "retirer", holding the attachment's id,
  // makes the difference. The request is passed separately so that a test can name an attachment
  // through the wrong one.
  auto retirer = [&](Client& c, std::int64_t demande, std::int64_t piece) {
    return c.post(url(demande, "/justificatif"), {{"retirer", std::to_string(piece)}});
  };
  // The page offers the removal on its own form.
  EXPECT_NE(nana.client->get(url(id)).body.find("name=\"retirer\" value=\"" + std::to_string(premiere.id) + "\""),
            std::string::npos);
  autre.client->get("/mes-conges");
  EXPECT_EQ(retirer(*autre.client, id, premiere.id).status, 403);
  // A file of another request, named through this one, is not found.
  auto id_autre = creer(nana, "MAL", "2027-05-05", "2027-05-06");
  nana.client->get(url(id_autre));
  // Nana owns both requests, so the right is not in question: the attachment must belong to the
  // request named in the address.
  EXPECT_EQ(retirer(*nana.client, id_autre, premiere.id).status, 404);
  nana.client->get(url(id));
  EXPECT_EQ(message(*nana.client, retirer(*nana.client, id, premiere.id)), attendu("success", "Justificatif retiré."));
  EXPECT_EQ(pieces().size(), 4u);
  // The file leaves the disk together with its row, and a second removal of the same id then finds
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(serveur->data_dir() / "conges_justificatifs" / premiere.chemin_stockage));
  EXPECT_EQ(retirer(*nana.client, id, premiere.id).status, 404);
  // Submitted: the files stay.
  message(*nana.client, nana.client->post(url(id, "/soumettre")));
  nana.client->get(url(id));
  EXPECT_EQ(message(*nana.client, retirer(*nana.client, id, pieces().at(0).id)),
            attendu("danger", "Cette demande est verrouillée : impossible de retirer un justificatif."));
  EXPECT_EQ(pieces().size(), 4u);
}

// Submitting a request must send the supervisor a message. The test reads what the mail server
// received and compares the subject and the whole body.
TEST_P(Conges, AvisAuSuperviseurParCourriel) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process id and database name make the address unique, so the message found belongs to this
  // run and this database.
  std::string adresse = "chef." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  Personne chef = personne("Chef", std::nullopt, "M", "Célibataire", adresse);
  Personne awa = personne("Awa", chef.employe);
  auto id = creer(awa, "SS", "2027-03-01", "2027-03-02");
  awa.client->post(url(id, "/soumettre"));
  auto recu = message_smtp(adresse);
  ASSERT_TRUE(recu) << serveur->journal();
  EXPECT_EQ((*recu)["sujet"], "Demande de congé à approuver — " + awa.nom);
  // Mail lines end in CRLF. They are reduced to plain line feeds so that the expected text can be
  // written with those.
  std::string corps =
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps, "Bonjour " + chef.nom + ",\n\n" + awa.nom +
                       " a soumis une demande de congé (Congé sans solde, du 01/03/2027 au 02/03/2027) pour "
                       "approbation.\n\nConnectez-vous à Solvenar (onglet Congés > Approbations) pour "
                       "l'examiner.\n\nSolvenar");
  // Turns mail off again, so that later submissions on this database do not try to send any.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// Covers a leave that crosses into the month, the statuses shown, the length of February, who sees
// whom, and unusable month or year values.
TEST_P(Conges, CalendrierDuMois) {
  Personne chef = personne("Chef");
  Personne kadi = personne("Kadi", chef.employe);
  auto id = creer(kadi, "SS", "2027-01-28", "2027-02-03");
  statut(id, "approuve");
  auto autre = creer(kadi, "MAL", "2027-02-10", "2027-02-10");
  statut(autre, "soumis");
  auto page = chef.client->get("/conges/calendrier?annee=2027&mois=2");
  ASSERT_EQ(page.status, 200);
  std::smatch m;
  // [\s\S] is needed because a dot does not match line breaks here, and the lazy repeat stops at
  // the first closing row tag, which keeps the match inside this employee's row.
  ASSERT_TRUE(std::regex_search(
      page.body, m, std::regex("<tr data-id=\"" + std::to_string(kadi.employe) + "\">([\\s\\S]*?)</tr>")));
  std::string ligne = m[1];
  std::vector<std::string> cellules;
  std::regex re("<td class=\"[^\"]*\">([^<]*)</td>");
  for (std::sregex_iterator it(ligne.begin(), ligne.end(), re), fin; it != fin; ++it)
    cellules.push_back((*it)[1]);
  // 1 + 28 = 29 for February 2027. With the name at index 0, the index of a cell is the day of the
  // month.
  ASSERT_EQ(cellules.size(), 29u) << "the name, then one cell a day";
  // The leave runs from 28 January to 3 February, so days 1 to 3 carry its code and day 4 is
  // empty.
  EXPECT_EQ(cellules[1], "SS");
  EXPECT_EQ(cellules[3], "SS");
  EXPECT_EQ(cellules[4], "");
  EXPECT_EQ(cellules[10], "") << "submitted requests never appear";
  // A leap February has 29 days; a stranger's calendar does not show Kadi.
  page = chef.client->get("/conges/calendrier?annee=2028&mois=2");
  EXPECT_EQ(std::count(page.body.begin(), page.body.end(), '\n') > 0, true);
  EXPECT_NE(page.body.find("data-date=\"2028-02-29\""), std::string::npos);
  Personne autre_p = personne("Etranger");
  EXPECT_EQ(autre_p.client->get("/conges/calendrier?annee=2027&mois=2").body.find(kadi.nom),
            std::string::npos);
  // A month that is not a whole number, or outside 1-12: a French message, never a 500.
  for (std::string q :
       {"annee=2027&mois=13", "annee=2027&mois=abc", "annee=20x7&mois=2", "annee=2027&mois=2.5"}) {
    auto r = chef.client->get("/conges/calendrier?" + q);
    EXPECT_EQ(r.status, 302) << q;
    // The text is not compared, only its level: message() gives it as "danger: " followed by the
    // text.
    std::string msg = message(*chef.client, r);
    EXPECT_TRUE(msg.rfind("danger: ", 0) == 0) << q << " " << msg;
  }
}

// Both exports are read back as workbooks. Rows and columns are located by their content rather
// than by fixed positions, since other employees may be listed too.
TEST_P(Conges, ClasseursDesSoldesEtDesCongesPris) {
  Personne chef = personne("Chef");
  Personne ina = personne("=Ina", chef.employe);           // a name that looks like a formula stays text
  // Five days fall in July and five in August. The August report must show all 10, so the request
  // is counted whole and not cut at the month's edge.
  auto id = creer(ina, "SS", "2027-07-26", "2027-08-06");  // 10 working days from July into August
  statut(id, "approuve");
  admin->get("/conges/calendrier");
  auto f = admin->get("/conges/rapports/pris.xlsx?annee=2027&mois=8");
  ASSERT_EQ(f.status, 200);
  EXPECT_EQ(f.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(f.header("Content-Disposition").find("Conges_Pris_08-2027.xlsx"), std::string::npos);
  ClasseurLu c = lire_xlsx(f.body);
  EXPECT_EQ(c.titre_feuille, "Congés pris 08-2027");
  // Frozen at D2: the header row and the three identity columns A to C stay in view.
  EXPECT_EQ(c.volet_fige, "D2");
  EXPECT_EQ(c.valeur("A1"), "Matricule");
  EXPECT_EQ(c.valeur("B1"), "Employé");
  EXPECT_EQ(c.valeur("C1"), "Département");
  // The style is rendered as one text and searched for fragments, so the order of its properties
  // does not matter.
  std::string entete = c.description_style(c.cellules["A1"].style);
  for (const char* attendu_style : {"FF1A2B4C", "FFFFFFFF", "<b/>", "val=\"10\"", "center", "wrapText=\"1\"",
                                    "style=\"thin\"", "FFC8CDD6"})
    EXPECT_NE(entete.find(attendu_style), std::string::npos) << attendu_style << " in " << entete;
  EXPECT_NEAR(c.largeurs[1], 12.7, 0.1);
  EXPECT_NEAR(c.largeurs[2], 26.7, 0.1);
  EXPECT_NEAR(c.largeurs[3], 18.7, 0.1);
  EXPECT_NEAR(c.largeurs[4], 16.7, 0.1);
  // Ina's row: name as text, all 10 days in the unpaid-leave column and in the total.
  std::string ligne;
  // Dropping one character from "B7" leaves row "7". This holds for single-letter columns, which
  // is enough for the name column.
  for (auto& [ref, cel] : c.cellules)
    if (cel.valeur == ina.nom) ligne = ref.substr(1);
  ASSERT_FALSE(ligne.empty());
  // The name begins with "=", so it must be stored as text and not as a formula.
  EXPECT_TRUE(c.cellules["B" + ligne].texte);
  EXPECT_FALSE(c.cellules["B" + ligne].formule);
  EXPECT_EQ(c.valeur("C" + ligne), "Finances");
  // Maps each header from D to N to the value in Ina's row, so the order of the leave types is
  // free. Columns without a header are skipped, and an empty cell becomes "".
  std::map<std::string, std::string> par_entete;
  for (char col = 'D'; col <= 'N'; ++col)
    if (auto t = c.valeur(std::string(1, col) + "1"))
      par_entete[*t] = c.valeur(std::string(1, col) + ligne).value_or("");
  EXPECT_EQ(par_entete["Congé sans solde"], "10");
  EXPECT_EQ(par_entete["Total"], "10");
  EXPECT_EQ(par_entete["Congé payé annuel"], "");
  {
    db::Session s(serveur->base());
    // The export leaves one audit row whose entity is the month and year, as in the file name.
    EXPECT_EQ(s.query<AuditLog>().where("action = 'export_conges_pris' AND entite_id = '08-2027'").count(),
              1);
  }
  // Balances: CP from the closed period's pay lines only.
  f = admin->get("/conges/rapports/soldes.xlsx?annee=2027&mois=3");
  ASSERT_EQ(f.status, 200);
  EXPECT_NE(f.header("Content-Disposition").find("Soldes_Conges_2027-03.xlsx"), std::string::npos);
  c = lire_xlsx(f.body);
  EXPECT_EQ(c.titre_feuille, "Soldes congés 2027-03");
  EXPECT_EQ(c.volet_fige, "D2");
  // Finds the row by the employee's name and the column by its header, then returns "" for an
  // empty cell. It takes the workbook as an argument because the export is read before and after
  // the period is closed.
  auto cp_de_ina = [&](const ClasseurLu& classeur) {
    std::string l;
    for (auto& [ref, cel] : classeur.cellules)
      if (cel.valeur == ina.nom) l = ref.substr(1);
    std::string col;
    for (char x = 'D'; x <= 'N'; ++x)
      if (classeur.valeur(std::string(1, x) + "1") == "Congé payé annuel") col = std::string(1, x);
    return classeur.valeur(col + l).value_or("");
  };
  EXPECT_EQ(cp_de_ina(c), "") << "no closed period for March: the ledger is not used";
  // The closed monthly period of March gives the paid-leave figure of its pay line.
  executer("INSERT INTO payroll_periods (date_debut, date_fin, statut, type_periode, cree_le) VALUES "
           "('2027-03-01', '2027-03-31', 'cloture', 'mensuelle', CURRENT_TIMESTAMP)");
  {
    // The period's id is read back because the pay line refers to it. The commit is required for
    // the server, on its own connection, to see the line.
    db::Session s(serveur->base());
    auto p = s.scalaire("SELECT id FROM payroll_periods WHERE date_debut = '2027-03-01'")->en_entier();
    s.execute("INSERT INTO payroll_lines (period_id, employee_id, solde_conges_apres) VALUES (?, ?, 17.5)",
              {p, ina.employe});
    s.commit();
  }
  f = admin->get("/conges/rapports/soldes.xlsx?annee=2027&mois=3");
  EXPECT_EQ(cp_de_ina(lire_xlsx(f.body)), "17.5");
  // The line goes first because it refers to the period deleted next.
  executer("DELETE FROM payroll_lines WHERE employee_id = ?", {ina.employe});
  executer("DELETE FROM payroll_periods WHERE date_debut = '2027-03-01'");
  // The self-service role has no level on the exports.
  EXPECT_NE(ina.client->get("/conges/rapports/soldes.xlsx").status, 200);
  // Month 0 stands for the whole year, and the file name then has no month. Month 14 is refused
  // with a redirect.
  auto r = admin->get("/conges/rapports/pris.xlsx?annee=2027&mois=0");
  EXPECT_NE(r.header("Content-Disposition").find("Conges_Pris_2027.xlsx"), std::string::npos);
  r = admin->get("/conges/rapports/pris.xlsx?annee=2027&mois=14");
  EXPECT_EQ(r.status, 302);
}

// Runs every test above once on SQLite and once on PostgreSQL; the database name ends each test's
// name, so a failure shows which one it concerns.
INSTANTIATE_TEST_SUITE_P(Bases, Conges, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace test_conges_http
