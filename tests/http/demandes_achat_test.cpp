// Purchase requests on the circuit's pages, on SQLite and PostgreSQL: from draft to approval
// through the supervisor, the budget holders of its projects and the administrator, with the
// extended status at each stage; the reservation on activity budget lines and its release; the
// separation of duties between steps; edits in circuit that reopen only what they touch and are
// not checked again; bad input that changes nothing; decisions sent at once; the two PDFs and the
// attachments.
#include "demandes_achat_test.h"

#include "outils_pdf.h"

using namespace solvenar;
using namespace solvenar::test;

namespace demandes_achat_http_test {

// Drives purchase requests through the web pages as several logged-in clients, then reads the
// tables to confirm what the pages say. A requester creates a request, adds lines charged to one
// project or split by percentage, and submits it. The supervisor decides step 1, each budget
// holder decides for his own project, and an administrator decides step 2. Each test calls
// equipe_achats and makes its own requests, and checks the result both in the message shown to the
// user and in the stored statuses, counters or audit rows.
TEST_P(DemandesAchat, SuperviseurTitulairesPuisAdministrateur) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto id = creer(dem);
  ASSERT_GT(id, 0);
  auto d = demande(id);
  EXPECT_TRUE(std::regex_match(d.numero, std::regex("DA-[0-9]{4}-[0-9]{4}")));
  EXPECT_EQ(d.demandeur_id, e.responsable.employe) << "a self-service account asks for itself";
  EXPECT_EQ(d.priorite, "Haute");
  EXPECT_EQ(libelle_liste(dem, id), "Brouillon");
  EXPECT_EQ(message(dem, dem.post(detail(id) + "/soumettre")),
            attendu("danger", "Ajoutez au moins un article/service avant de soumettre la demande."));
  EXPECT_EQ(ligne(dem, id, "Ramettes", "5", "1000", e.projet_a, e.drl_a),
            attendu("success", "Article/service ajouté."));
  EXPECT_EQ(audit("ajout_ligne_demande_achat", id)->details, "Ramettes : 5000.0");
  // A line split 60/40 over both projects; incomplete until its shares reach 100 %.
  ligne(dem, id, "Ordinateur", "1", "10000");
  auto l2 = lignes(id)[1].id;
  EXPECT_EQ(part(dem, id, l2, "60", e.projet_a, e.drl_a), attendu("success", "Imputation ajoutée."));
  EXPECT_EQ(audit("ajout_imputation_ligne_demande_achat", id)->details, "Ordinateur : +60.0%");
  EXPECT_EQ(
      message(dem, dem.post(detail(id) + "/soumettre")),
      attendu("danger",
              "Renseignez le Bailleur, le Projet et la DRL de chaque ligne avant de soumettre (imputation "
              "incomplète : Ordinateur)."));
  EXPECT_EQ(audits("refus_periode_projet_demande_achat", id), 0)
      << "an incomplete charge leaves no audit row";
  part(dem, id, l2, "40", e.projet_b, e.drl_b);
  auto r = dem.post(detail(id) + "/soumettre");
  EXPECT_EQ(r.location(), "/mes-demandes-achat");
  EXPECT_EQ(message(dem, r), attendu("success", "Demande d'achat soumise pour approbation."));
  EXPECT_EQ(libelle_liste(dem, id), "En attente Superviseur");
  EXPECT_EQ(audit("soumission_demande_achat", id)->details, d.numero);

  // The administrator's step waits for the supervisor, then for the budget holders.
  admin->get("/achats/approbations");
  // There are two kinds of refusal: while step 1 is undecided the administrator gets a 403; once
  // it is decided, the same post below gets a message, since only the budget holders are missing.
  EXPECT_EQ(admin->post(decision(id, "approuver")).status, 403);
  Client& chef = *e.chef.client;
  EXPECT_NE(chef.get("/achats/approbations").body.find(d.numero), std::string::npos);
  EXPECT_EQ(message(chef, chef.post(decision(id, "approuver"))),
            attendu("success", "Demande d'achat " + d.numero + " approuvée."));
  // After step 1 there is one amount per project, built from the shares: A gets the whole 5000
  // line plus 60% of 10000, so 11000, and B gets the other 40%, so 4000.
  auto rg = rangs(id);
  ASSERT_EQ(rg.size(), 2u);
  EXPECT_DOUBLE_EQ(rg[e.projet_a].montant, 5000 + 6000);
  EXPECT_DOUBLE_EQ(rg[e.projet_b].montant, 4000);
  EXPECT_EQ(libelle_liste(dem, id), "En attente Budget Holder");
  EXPECT_EQ(
      message(*admin, admin->post(decision(id, "approuver"))),
      attendu("danger",
              "Cette étape ne peut pas encore être décidée : l'approbation budgétaire par projet n'est pas "
              "terminée."));

  Client& ta = *e.titulaire_a.client;
  EXPECT_EQ(ta.get(detail(id)).status, 200) << "a budget holder sees the whole request";
  // Being a budget holder is not enough: the right is checked project by project, so the holder of
  // A cannot decide for B.
  EXPECT_EQ(ta.post(bh(id, e.projet_b, "approuver")).status, 403);
  EXPECT_EQ(message(ta, ta.post(bh(id, e.projet_a, "approuver"))),
            attendu("success", "Approbation budgétaire du projet " + code(e.projet_a) + " enregistrée."));
  EXPECT_EQ(libelle_liste(dem, id), "Validation budgétaire partielle");
  Client& tb = *e.titulaire_b.client;
  tb.get(detail(id));
  message(tb, tb.post(bh(id, e.projet_b, "approuver")));
  EXPECT_EQ(libelle_liste(dem, id), "En attente Approbation finale");
  // The stored statut stays soumis until the last decision, while the label in the list moves
  // through the finer stages.
  EXPECT_EQ(demande(id).statut, "soumis");
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("success", "Demande d'achat " + d.numero + " approuvée."));
  d = demande(id);
  EXPECT_EQ(d.statut, "approuve");
  EXPECT_TRUE(d.decide_le);
  EXPECT_EQ(d.pdf_archive_filename, std::to_string(id) + "_officiel.pdf");
  EXPECT_EQ(libelle_liste(dem, id), "Transmis aux Achats");
  EXPECT_NE(admin->get("/achats/approbations").body.find(d.numero), std::string::npos) << "in the history";

  // The official copy is the one approved: the chain with both holders after the supervisor.
  auto officiel = dem.get("/achats/" + std::to_string(id) + "/demande-achat-officielle.pdf");
  ASSERT_EQ(officiel.status, 200);
  EXPECT_NE(officiel.header("Content-Disposition").find(d.numero + "_officiel.pdf"), std::string::npos);
  PdfLu lu(officiel.body, "demande_achat_officielle");
  const auto texte = lu.texte_aplati();
  // The elements are all std::string because a braced list in a range-for needs a single type. The
  // split line shows Multi instead of one project, and the total is 5000 + 10000.
  for (const std::string& attendu_pdf :
       {"DEMANDE D'ACHAT — " + d.numero, std::string("Ordinateur 1.00 10 000 - Multi (voir récap.) -"),
        std::string("TOTAL (devise de tenue) 15 000"), "Budget Holder (" + code(e.projet_a) + ")",
        std::string("Document généré automatiquement par Solvenar - module Achats.")})
    EXPECT_NE(texte.find(attendu_pdf), std::string::npos) << attendu_pdf << " in:\n" << texte;
  auto vivant = dem.get("/achats/" + std::to_string(id) + "/demande-achat.pdf");
  ASSERT_EQ(vivant.status, 200);
  EXPECT_NE(vivant.header("Content-Disposition").find(d.numero + ".pdf"), std::string::npos);
  EXPECT_EQ(audits("export_demande_achat_pdf", id), 1);
}

// Approval reserves the amount on the activity line that the request line points to and on the
// budget line behind it; cancelling takes both back. drl_activite is a different budget line from
// those of the shares, so a reservation made in the wrong place would show.
TEST_P(DemandesAchat, ReservationALApprobationEtLiberationALAnnulation) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto drl_activite = drl(e.projet_a);
  auto act = activite_liee(e.responsable.employe, 1000000, drl_activite);
  auto id = creer(dem, {{"activite_id", std::to_string(act.activite)}});
  ASSERT_GT(id, 0);
  // A line split 60/40: the whole amount is reserved on the activity line's own budget line.
  ligne(dem, id, "Chaises", "1", "500000", std::nullopt, std::nullopt,
        {{"activite_budget_ligne_id", std::to_string(act.ligne)}});
  auto l = lignes(id)[0].id;
  part(dem, id, l, "60", e.projet_a, e.drl_a);
  part(dem, id, l, "40", e.projet_b, e.drl_b);
  message(dem, dem.post(detail(id) + "/soumettre"));
  // With step 2 removed, the supervisor's step is the only one left. The budget holders then
  // decide last, so the approval and its reservation must happen inside the final holder's post,
  // without an administrator.
  executer(
      "DELETE FROM workflow_step_instances WHERE document_type = 'demande_achat' AND ordre = 2 AND "
      "document_id = " +
      std::to_string(id));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  for (auto* p : {&e.titulaire_a, &e.titulaire_b}) {
    p->client->get(detail(id));
    message(*p->client, p->client->post(bh(id, p == &e.titulaire_a ? e.projet_a : e.projet_b, "approuver")));
  }
  ASSERT_EQ(demande(id).statut, "approuve") << "the last budget holder completes a one-step chain";
  // The pair holds the activity line's consumption, then that of the budget line passed in. Both
  // carry the full 1 × 500000, not the 300000 of the 60% share.
  EXPECT_EQ(compteurs(act, drl_activite), (std::pair<double, double>{500000, 500000}));
  EXPECT_EQ(compteurs(act, e.drl_a).second, 0) << "never the shares' budget lines";

  // Cancelling releases the same amounts, never below 0.
  executer("UPDATE activite_budget_lignes SET montant_consomme = 100000 WHERE id = ?", {act.ligne});
  auto r = dem.post(detail(id) + "/annuler");
  EXPECT_EQ(r.location(), "/mes-demandes-achat");
  EXPECT_EQ(message(dem, r), attendu("success", "Demande d'achat annulée."));
  EXPECT_EQ(compteurs(act, drl_activite), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(audit("annulation_demande_achat", id)->details, demande(id).numero);
  EXPECT_EQ(dem.get("/achats/" + std::to_string(id) + "/demande-achat-officielle.pdf").status, 200)
      << "the official copy outlives the cancellation";
  EXPECT_EQ(message(dem, dem.post(detail(id) + "/annuler")),
            attendu("danger", "Cette demande est déjà annulée."));
}

TEST_P(DemandesAchat, DisponibiliteDesLignesDActivite) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto act = activite_liee(e.responsable.employe, 1000, std::nullopt);
  // With a ceiling of 1000 and 200 consumed, 800 is left. Submitting reserves nothing, so each
  // case below starts from the same 800 even though earlier requests are already in circuit.
  executer("UPDATE activite_budget_lignes SET montant_consomme = 200 WHERE id = ?", {act.ligne});
  struct Cas {
    std::string nom;
    std::vector<std::string> prix;  // of each line linked to the activity line
    std::string message;            // empty: submitted
  } cas[] = {
      {"two lines each within what is left pass: lines are not added up", {"600", "600"}, ""},
      {"consumed + amount equal to the ceiling passes", {"800"}, ""},
      {"one franc over is refused",
       {"1000.6"},
       "Budget insuffisant sur la ligne « Location salle ACT-DA" /* numbered below */},
  };
  // 600 and 600 pass because each is compared with 800, though together they make 1200. 800 passes
  // since 200 + 800 equals the ceiling. 1000.6 would bring consumption to 1200.6 and is refused;
  // the message rounds it to 1,001.
  for (const auto& c : cas) {
    auto id = creer(dem, {{"activite_id", std::to_string(act.activite)}});
    for (const auto& p : c.prix)
      ligne(dem, id, "Bancs", "1", p, e.projet_a, e.drl_a,
            {{"activite_budget_ligne_id", std::to_string(act.ligne)}});
    auto texte = message(dem, dem.post(detail(id) + "/soumettre"));
    if (c.message.empty()) {
      EXPECT_EQ(demande(id).statut, "soumis") << c.nom;
      continue;
    }
    EXPECT_EQ(demande(id).statut, "brouillon") << c.nom;
    // Only the start of the message is compared, as the activity's number goes on after ACT-DA.
    // html escapes the text the way the page does.
    EXPECT_NE(texte.find("danger: " + html(c.message)), std::string::npos) << c.nom << texte;
    EXPECT_NE(texte.find(html("pour l'article « Bancs » : 1,001 demandés, 800 disponibles.")),
              std::string::npos)
        << c.nom << texte;
    // An administrator goes on, the refused messages in the forced audit row.
    admin->get(detail(id));
    EXPECT_EQ(message(*admin, admin->post(detail(id) + "/soumettre")),
              attendu("success", "Demande d'achat soumise pour approbation."));
    EXPECT_NE(audit("depassement_budget_demande_achat_force", id)->details->find("1,001 demandés"),
              std::string::npos);
  }
}

TEST_P(DemandesAchat, UnDecideurParEtape) {
  // The supervisor is an administrator: he decides step 1, never step 2 of the same cycle.
  auto chef = personne_connectee("Chef Admin", {}, "admin_validateur", "/achats/approbations");
  auto dem = employe("Demandeur DA", chef.employe);
  auto e = equipe_achats();
  Client& c = *dem.client;
  auto id = creer(c);
  ligne(c, id, "Encre", "1", "100", e.projet_a, e.drl_a);
  message(c, c.post(detail(id) + "/soumettre"));
  message(*chef.client, chef.client->post(decision(id, "approuver")));
  e.titulaire_a.client->get(detail(id));
  message(*e.titulaire_a.client, e.titulaire_a.client->post(bh(id, e.projet_a, "approuver")));
  chef.client->get(detail(id));
  // The budget holder has approved, so step 2 is open and the role would allow the decision. What
  // stops him is his own decision on step 1, and he is told so in a message rather than with a
  // 403.
  auto r = chef.client->post(decision(id, "approuver"));
  EXPECT_EQ(r.location(), "/achats/approbations");
  EXPECT_EQ(
      message(*chef.client, r),
      attendu(
          "danger",
          "Vous avez déjà décidé une étape de cette demande : une autre personne doit décider celle-ci."));
  // A refused attempt must not use up the step: it stays pending, so another administrator can
  // still finish the request.
  EXPECT_EQ(statut_etape(id, 2), "en_attente");
  EXPECT_EQ(chef.client->get(detail(id)).status, 200) << "his decided step still lets him see it";
  message(*admin, admin->post(decision(id, "approuver")));
  EXPECT_EQ(demande(id).statut, "approuve");
}

// An edit after submission restarts the decisions it affects: step 1 in both edits made here, and
// the budget decision of the project whose amount changes. The test first collects every approval
// but the administrator's, so that there is something to reopen.
TEST_P(DemandesAchat, EditionEnCircuitRouvreSansControlerDeNouveau) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto id = soumise(e);
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  Client& ta = *e.titulaire_a.client;
  Client& tb = *e.titulaire_b.client;
  ta.get(detail(id));
  message(ta, ta.post(bh(id, e.projet_a, "approuver")));
  tb.get(detail(id));
  message(tb, tb.post(bh(id, e.projet_b, "approuver")));
  // Project B closes after submission: edits are not checked again.
  executer("UPDATE timesheet_project_codes SET date_fin = '2020-06-30' WHERE id = ?", {e.projet_b});
  auto l = lignes(id)[0];
  dem.get(detail(id));
  // The unchanged fields are sent along with the new price, but the audit text names only what
  // differs: the price from 1000 to 1200, and the amount that follows from it, 5 × 1200 = 6000.
  auto r = dem.post(detail(id) + "/ligne/" + std::to_string(l.id) + "/modifier",
                    {{"article_service", "Ramettes"},
                     {"quantite", "5"},
                     {"prix_estime", "1200"},
                     {"project_id", std::to_string(e.projet_a)},
                     {"budget_line_id", std::to_string(e.drl_a)}});
  EXPECT_EQ(message(dem, r), attendu("success", "Article/service mis à jour."));
  EXPECT_EQ(audit("modification_ligne_demande_achat", id)->details,
            "Prix estimé : 1000.0 → 1200.0 ; Montant : 5000.0 → 6000.0");
  EXPECT_EQ(statut_etape(id, 1), "en_attente") << "the supervisor decides again";
  // The edited line is charged to A, so its holder must decide again, now on 6000. B's amount did
  // not move and its approval stands.
  auto rg = rangs(id);
  EXPECT_EQ(rg[e.projet_a].statut, "en_attente");
  EXPECT_DOUBLE_EQ(rg[e.projet_a].montant, 6000);
  EXPECT_EQ(rg[e.projet_b].statut, "approuve") << "an untouched project keeps its decision";
  EXPECT_EQ(libelle_liste(dem, id), "En attente Superviseur");

  // A header save in circuit without any change: audited, step 1 reopened again.
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  ASSERT_EQ(statut_etape(id, 1), "approuve");
  auto avant = audits("modification_entete_demande_achat", id);
  dem.get(detail(id));
  // Haute is the priority the request already has, so the header stays the same, and yet the save
  // counts as an edit.
  EXPECT_EQ(message(dem, dem.post(detail(id) + "/enregistrer", {{"priorite", "Haute"}})),
            attendu("success", "Demande d'achat mise à jour."));
  EXPECT_EQ(audits("modification_entete_demande_achat", id), avant + 1);
  EXPECT_EQ(statut_etape(id, 1), "en_attente");
}

TEST_P(DemandesAchat, SaisiesRefuseesSansRienEcrire) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  // The two activities differ in status. The request is linked to the approved one; the draft one
  // serves as a refused link and, through its budget line, as a line that belongs to another
  // activity.
  auto brouillon = activite_liee(e.responsable.employe, 1000, std::nullopt, "brouillon");
  auto approuvee = activite_liee(e.responsable.employe, 1000, std::nullopt);
  auto id = creer(dem, {{"activite_id", std::to_string(approuvee.activite)}});
  ASSERT_GT(id, 0);
  ligne(dem, id, "Ramettes", "5", "1000", e.projet_a, e.drl_a);
  auto l = lignes(id)[0].id;
  const std::string creer_url = "/mes-demandes-achat/creer", ajout = detail(id) + "/ligne/ajouter";
  const std::string partage = detail(id) + "/ligne/" + std::to_string(l) + "/imputation/ajouter";
  const std::string longue(300, 'x');
  // Each case gives a description, the client, the address, the fields and the message expected.
  // Many values are well formed and fail on a further rule: 1e19 is a number but too large,
  // 9999-12-31 is a real calendar date, 100.5 is just past the limit, and drl_a exists but belongs
  // to project A while B is sent. nan and inf, which common number parsers accept, must count as
  // not numeric.
  std::vector<PostRefuse> cas = {
      {"a draft activity",
       &dem,
       creer_url,
       {{"activite_id", std::to_string(brouillon.activite)}},
       "Activité liée : sélectionnez une activité approuvée."},
      {"an activity of no record",
       &dem,
       creer_url,
       {{"activite_id", "999999"}},
       "Activité liée : sélectionnez une activité approuvée."},
      {"a mission order of no record",
       &dem,
       creer_url,
       {{"mission_order_id", "999999"}},
       "Mission liée : sélectionnez un ordre de mission approuvé."},
      {"a funder of no record",
       &dem,
       creer_url,
       {{"funder_id", "999999"}},
       "Bailleur : sélectionnez un bailleur valide."},
      {"a project of no record",
       &dem,
       creer_url,
       {{"project_id", "999999"}},
       "Projet : sélectionnez un projet valide."},
      {"a desired date out of range",
       &dem,
       creer_url,
       {{"date_souhaitee", "9999-12-31"}},
       "Date souhaitée invalide."},
      {"a header saved with a draft activity",
       &dem,
       detail(id) + "/enregistrer",
       {{"activite_id", std::to_string(brouillon.activite)}},
       "Activité liée : sélectionnez une activité approuvée."},
      {"an article of no record",
       &dem,
       ajout,
       {{"article_service", "Stylos"}, {"article_id", "999999"}},
       "Sélectionnez un article valide."},
      {"a quantity that is no number",
       &dem,
       ajout,
       {{"article_service", "Stylos"}, {"quantite", "nan"}},
       "Quantité et prix estimé doivent être numériques."},
      {"a quantity of 0",
       &dem,
       ajout,
       {{"article_service", "Stylos"}, {"quantite", "0"}},
       "La quantité doit être positive, le prix estimé ne peut pas être négatif."},
      {"a price beyond any amount",
       &dem,
       ajout,
       {{"article_service", "Stylos"}, {"prix_estime", "1e19"}},
       "Montant de la ligne trop grand."},
      {"a designation longer than its column",
       &dem,
       ajout,
       {{"article_service", longue}},
       "Désignation : 255 caractères au plus."},
      {"a budget line of another project",
       &dem,
       ajout,
       {{"article_service", "Stylos"},
        {"project_id", std::to_string(e.projet_b)},
        {"budget_line_id", std::to_string(e.drl_a)}},
       "La DRL sélectionnée n'appartient pas au projet choisi."},
      {"an activity line of another activity",
       &dem,
       ajout,
       {{"article_service", "Stylos"}, {"activite_budget_ligne_id", std::to_string(brouillon.ligne)}},
       "La ligne de budget sélectionnée n'appartient pas à l'activité de cette demande."},
      {"a currency of no record",
       &dem,
       ajout,
       {{"article_service", "Stylos"}, {"devise_id", "999999"}},
       "Sélectionnez une devise valide."},
      {"a share of 0 %",
       &dem,
       partage,
       {{"pourcentage", "0"}},
       "Le pourcentage doit être compris entre 0 (exclu) et 100."},
      {"a share over 100 %",
       &dem,
       partage,
       {{"pourcentage", "100.5"}},
       "Le pourcentage doit être compris entre 0 (exclu) et 100."},
      {"a share that is no number",
       &dem,
       partage,
       {{"pourcentage", "inf"}},
       "Le pourcentage doit être numérique."},
      {"a share on a budget line of no record",
       &dem,
       partage,
       {{"pourcentage", "50"}, {"budget_line_id", "999999"}},
       "DRL introuvable."},
  };
  for (const auto& c : cas) refuse_sans_rien_ecrire(c, detail(id));
  // An unknown line in the address gives a 404, unlike an unknown id in a field, which gives a
  // message. A person with no part in the request gets a 403.
  EXPECT_EQ(dem.post(detail(id) + "/ligne/999999/imputation/ajouter", {{"pourcentage", "50"}}).status, 404);
  EXPECT_EQ(employe("Tiers DA").client->post(ajout, {{"article_service", "Stylos"}}).status, 403);
}

// Two budget holders approve at the same moment, when only their decisions are missing. If each
// post saw the other project as pending, neither would complete the request; if both completed it,
// the reservation would be made twice.
TEST_P(DemandesAchat, DeuxDernieresApprobationsEnMemeTemps) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto drl_activite = drl(e.projet_a);
  auto act = activite_liee(e.responsable.employe, 100000, drl_activite);
  auto id = creer(dem, {{"activite_id", std::to_string(act.activite)}});
  // Only this line points to the activity's budget line, so 5 × 1000 = 5000 is the whole
  // reservation, and making it twice would give 10000. The second line, also worth 5000, adds
  // nothing there.
  ligne(dem, id, "Ramettes", "5", "1000", e.projet_a, e.drl_a,
        {{"activite_budget_ligne_id", std::to_string(act.ligne)}});
  ligne(dem, id, "Cartouches", "2", "2500", e.projet_b, e.drl_b);
  message(dem, dem.post(detail(id) + "/soumettre"));
  executer(
      "DELETE FROM workflow_step_instances WHERE document_type = 'demande_achat' AND ordre = 2 AND "
      "document_id = " +
      std::to_string(id));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  ASSERT_EQ(rangs(id).size(), 2u);
  e.titulaire_a.client->get(detail(id));
  e.titulaire_b.client->get(detail(id));
  Reponse r1, r2;
  simultanement({[&] { r1 = e.titulaire_a.client->post(bh(id, e.projet_a, "approuver")); },
                 [&] { r2 = e.titulaire_b.client->post(bh(id, e.projet_b, "approuver")); }});
  // Neither holder may get an error for coming second: both posts end in a redirect, and both
  // decisions are audited below.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(demande(id).statut, "approuve") << "never left waiting with nothing pending";
  EXPECT_EQ(compteurs(act, drl_activite), (std::pair<double, double>{5000, 5000})) << "reserved once";
  EXPECT_EQ(audits("approbation_budget_holder_demande_achat", id), 2);
}

TEST_P(DemandesAchat, DocumentsEtPiecesJointes) {
  auto e = equipe_achats();
  Client& dem = *e.responsable.client;
  auto id = creer(dem, {{"justification", "Atelier <B> & C"}});
  ligne(dem, id, "Ramettes", "5", "1000", e.projet_a, e.drl_a);
  const std::string pdf = "/achats/" + std::to_string(id) + "/demande-achat.pdf";
  const std::string officiel = "/achats/" + std::to_string(id) + "/demande-achat-officielle.pdf";
  // The two documents have different conditions: the live PDF needs a submitted request, the
  // official one a copy archived on full approval. Asked for too early, each answers with a
  // message instead of a file.
  EXPECT_EQ(message(dem, dem.get(pdf)),
            attendu("danger", "Le document n'est disponible qu'une fois la demande soumise."));
  message(dem, dem.post(detail(id) + "/soumettre"));
  auto vivant = dem.get(pdf);
  ASSERT_EQ(vivant.status, 200);
  PdfLu lu(vivant.body, "demande_achat_soumise");
  EXPECT_NE(lu.texte_aplati().find("Justification Atelier <B> & C"), std::string::npos) << lu.texte_aplati();
  EXPECT_EQ(
      message(dem, dem.get(officiel)),
      attendu("danger",
              "Aucune version officielle archivée : disponible uniquement une fois la demande entièrement "
              "approuvée."));
  EXPECT_EQ(employe("Tiers PDF").client->get(pdf).status, 403);

  // The declared type is application/octet-stream for each upload, so it cannot explain why one
  // file is accepted and another refused: the name and the content decide.
  auto joindre = [&](const std::string& nom, const std::string& contenu) {
    return message(dem, dem.post_multipart(detail(id) + "/piece-jointe/ajouter",
                                           {{"fichier", contenu, nom, "application/octet-stream"}}));
  };
  // The name and the content must both fit: devis has PDF content but no extension, and note.docx
  // has an allowed extension but content starting with MZ. Devis.PDF shows that capitals in the
  // extension do not matter.
  struct Cas {
    std::string nom, fichier, contenu, message;
  } cas[] = {
      {"an extension in capitals", "Devis.PDF", "%PDF-1.4\n", attendu("success", "Pièce jointe ajoutée.")},
      {"a workbook", "Devis.xlsx", std::string("PK\x03\x04rest", 8),
       attendu("success", "Pièce jointe ajoutée.")},
      {"an executable", "outil.exe", "MZ",
       attendu("danger", "Format non supporté (PDF, image, Excel ou Word uniquement).")},
      {"an executable named .docx", "note.docx", "MZ\x90",
       attendu("danger", "Format non supporté (PDF, image, Excel ou Word uniquement).")},
      {"no extension", "devis", "%PDF-1.4",
       attendu("danger", "Format non supporté (PDF, image, Excel ou Word uniquement).")},
  };
  for (const auto& c : cas) EXPECT_EQ(joindre(c.fichier, c.contenu), c.message) << c.nom;
  db::Session s(serveur->base());
  auto pieces = s.query<DemandeAchatPieceJointe>().where("demande_achat_id = ?", {id}).order_by("id").all();
  // The three refused files left no row. In id order the first piece is the PDF, whose bytes must
  // come back unchanged.
  ASSERT_EQ(pieces.size(), 2u);
  auto telecharge = dem.get("/mes-demandes-achat/piece-jointe/" + std::to_string(pieces[0].id));
  EXPECT_EQ(telecharge.body, "%PDF-1.4\n");
  EXPECT_EQ(employe("Tiers PJ")
                .client->get("/mes-demandes-achat/piece-jointe/" + std::to_string(pieces[0].id))
                .status,
            403);
  message(dem, dem.post(detail(id) + "/annuler"));
  // A PDF was accepted before the cancellation, so it is the lock on the request that refuses this
  // one.
  EXPECT_EQ(joindre("Devis.pdf", "%PDF-1.4\n"),
            attendu("danger", "Cette demande est verrouillée : impossible d'ajouter une pièce jointe."));
}

INSTANTIATE_TEST_SUITE_P(Bases, DemandesAchat, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace demandes_achat_http_test
