// What an activity carries beyond its budget, on SQLite and PostgreSQL: its participants (who
// then see it), its attachments (kept under unique names, refused once cancelled), its terms of
// reference and detailed budget read back with pdftotext and pdfinfo, and the e-mail of its
// pending step, never sent to a budget holder.
#include "accounts/comptes_records.h"
#include "activites_test.h"
#include "outils_pdf.h"
#include "stand_ins.h"

using namespace solvenar;
using namespace solvenar::test;

namespace activites_http_test {

// Drives the activity pages through logged-in clients and checks what surrounds the budget:
// participants, attachments, the two PDF documents and the approval e-mail. The helpers upload a
// file over HTTP or read the stored rows back in a session of their own, so a test compares what
// the server answered with what it committed. Most tests change the status by SQL to reach a lock
// without going through the circuit, while the PDF and e-mail tests submit and approve for real,
// because the printed decisions and the sending depend on it. Refusals are checked for their text
// and for leaving the tables as they were.
class ActivitesAnnexes : public Activites {
 protected:
  // Loads the detail page, then posts the file as a multipart form. The declared type is
  // application/octet-stream whatever the file, so the precise types checked at download cannot
  // come from the upload's own declaration.
  Reponse joindre(Client& c, std::int64_t id, const std::string& nom, const std::string& contenu) {
    c.get(detail(id));
    return c.post_multipart(detail(id) + "/piece-jointe/ajouter",
                            {{"fichier", contenu, nom, "application/octet-stream"}});
  }
  // Ordered by id, so index 0 is the oldest upload and back() the latest; the tests rely on that
  // order.
  std::vector<ActivitePieceJointe> pieces(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<ActivitePieceJointe>().where("activite_id = ?", {id}).order_by("id").all();
  }
  std::vector<ActiviteParticipant> participants(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<ActiviteParticipant>().where("activite_id = ?", {id}).order_by("id").all();
  }
  // Dereferences the result directly, so the account must exist.
  std::string nom_compte(std::int64_t compte) {
    db::Session s(serveur->base());
    return s.find<User>(compte)->nom_complet;
  }
};

// Follows one invited employee from no access, through being added, to losing access again once
// removed, with the refusals and locks checked in between.
TEST_P(ActivitesAnnexes, ParticipantsQuiVoientLActivite) {
  auto e = equipe();
  Client& resp = *e.responsable.client;
  auto id = creer(resp);
  auto numero = activite(id).numero;
  auto invite = employe("Invite Act");
  // Gives the employee a job and a department beforehand, so that adding him without a "fonction"
  // has something to copy.
  executer("UPDATE employees SET fonction = 'Comptable', departement = 'Finances' WHERE id = ?",
           {invite.employe});
  // The starting point: without this 403 and the absence from his list, the 200 seen after he is
  // added would prove nothing.
  EXPECT_EQ(invite.client->get(detail(id)).status, 403);
  EXPECT_EQ(invite.client->get("/mes-activites").body.find(numero), std::string::npos);

  const std::string ajouter = detail(id) + "/participant/ajouter";
  const std::string externe = detail(id) + "/participant-externe/ajouter";
  resp.get(detail(id));
  EXPECT_EQ(message(resp, resp.post(ajouter, {{"employee_id", std::to_string(invite.employe)}})),
            attendu("success", "Participant ajouté."));
  auto p = participants(id);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].fonction, "Comptable") << "the employee's own job when none is given";
  EXPECT_EQ(p[0].departement, "Finances");
  EXPECT_EQ(audit("ajout_participant_activite", id)->details, invite.nom);
  // The employee's record changes after the adding, but the participant row must still say
  // "Finances": the department is a copy, not a link to the record.
  executer("UPDATE employees SET departement = 'Logistique' WHERE id = ?", {invite.employe});
  EXPECT_EQ(participants(id)[0].departement, "Finances") << "copied once";
  // A participant sees the activity, in his list too; an external one gives no account a right.
  EXPECT_EQ(invite.client->get(detail(id)).status, 200);
  EXPECT_NE(invite.client->get("/mes-activites").body.find(numero), std::string::npos);
  EXPECT_EQ(invite.client->post(ajouter, {{"employee_id", std::to_string(e.chef.employe)}}).status, 403)
      << "seeing is not modifying";

  // A job typed in the form wins over the employee's own and is trimmed: " Rapporteur " is stored
  // as "Rapporteur". This is the second employee added, hence index 1 below.
  message(resp, resp.post(ajouter,
                          {{"employee_id", std::to_string(e.chef.employe)}, {"fonction", " Rapporteur "}}));
  EXPECT_EQ(participants(id)[1].fonction, "Rapporteur");
  EXPECT_EQ(message(resp, resp.post(externe, {{"nom", "Awa Traoré"}, {"organisation", "ONG Sahel"}})),
            attendu("success", "Participant externe ajouté."));
  EXPECT_EQ(audit("ajout_participant_externe_activite", id)->details, "Awa Traoré");

  // The length cases sit one past the limit, 101 characters for 100 and 51 for 50. A name made of
  // two spaces counts as missing.
  const PostRefuse refus[] = {
      {"an employee twice",
       &resp,
       ajouter,
       {{"employee_id", std::to_string(invite.employe)}},
       "Cet employé est déjà participant de cette activité."},
      {"no employee", &resp, ajouter, {{"employee_id", ""}}, "Sélectionnez un employé valide."},
      {"an employee of no record",
       &resp,
       ajouter,
       {{"employee_id", "999999"}},
       "Sélectionnez un employé valide."},
      {"a role too long",
       &resp,
       ajouter,
       {{"employee_id", std::to_string(e.titulaire_a.employe)}, {"fonction", std::string(101, 'f')}},
       "Fonction : 100 caractères au plus."},
      {"an external participant without name",
       &resp,
       externe,
       {{"nom", "  "}, {"organisation", "ONG"}},
       "Le nom du participant externe est obligatoire."},
      {"a telephone too long",
       &resp,
       externe,
       {{"nom", "Ali"}, {"telephone", std::string(51, '7')}},
       "Téléphone : 50 caractères au plus."},
  };
  for (auto& c : refus) refuse_sans_rien_ecrire(c, detail(id));

  // Removal: only a participant of this activity; then locked once approved.
  auto autre = creer(resp);
  // The external participant's id is read from the database. One row exists at this point, since
  // the refused additions above wrote nothing.
  std::int64_t externe_id = 0;
  {
    db::Session s(serveur->base());
    externe_id = s.query<ActiviteParticipantExterne>().where("activite_id = ?", {id}).first()->id;
  }
  const std::string retirer = detail(id) + "/participant/" + std::to_string(p[0].id) + "/supprimer";
  // Both ids are real but belong to the other activity, so the 404 shows that a participant is
  // looked up within the activity named in the URL, not by id alone.
  EXPECT_EQ(resp.post(detail(autre) + "/participant/" + std::to_string(p[0].id) + "/supprimer").status, 404);
  EXPECT_EQ(
      resp.post(detail(autre) + "/participant-externe/" + std::to_string(externe_id) + "/supprimer").status,
      404);
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/participant-externe/" + std::to_string(externe_id) +
                                    "/supprimer")),
            attendu("success", "Participant externe retiré."));
  // Sets the status directly, without a circuit, because the lock is what matters here. The
  // external participant had to be removed before this, as removal is refused from now on.
  executer("UPDATE activites SET statut = 'approuve' WHERE id = ?", {id});
  const PostRefuse verrous[] = {
      {"adding once approved",
       &resp,
       ajouter,
       {{"employee_id", std::to_string(e.titulaire_b.employe)}},
       "Cette activité est verrouillée : impossible d'ajouter un participant."},
      {"adding an external once approved",
       &resp,
       externe,
       {{"nom", "Ali"}},
       "Cette activité est verrouillée : impossible d'ajouter un participant."},
      {"removing once approved",
       &resp,
       retirer,
       {},
       "Cette activité est verrouillée : impossible de supprimer un participant."},
  };
  for (auto& c : verrous) refuse_sans_rien_ecrire(c, detail(id));
  // Back to draft, the same removal that was refused a moment ago goes through, which pins the
  // refusal on the status.
  executer("UPDATE activites SET statut = 'brouillon' WHERE id = ?", {id});
  EXPECT_EQ(message(resp, resp.post(retirer)), attendu("success", "Participant retiré."));
  EXPECT_EQ(audit("suppression_participant_activite", id)->details, invite.nom);
  // Access came from the participant row alone, so it ends with it.
  EXPECT_EQ(invite.client->get(detail(id)).status, 403);
}

// Checks that stored files stay apart under equal names, that the type served follows the file
// name, and which statuses still accept or serve a file.
TEST_P(ActivitesAnnexes, PiecesJointesSousDesNomsUniques) {
  auto p = employe("Resp Pieces");
  Client& c = *p.client;
  auto id = creer(c);
  // The name tests two things at once: the extension is accepted in capitals, and the space
  // becomes an underscore in the stored name.
  EXPECT_EQ(message(c, joindre(c, id, "Rapport final.PDF", "%PDF-1.4 premier")),
            attendu("success", "Pièce jointe ajoutée."));
  // Two uploads of one name in the same second: both files are kept.
  message(c, joindre(c, id, "Rapport final.PDF", "%PDF-1.4 second"));
  auto pj = pieces(id);
  ASSERT_EQ(pj.size(), 2u);
  EXPECT_EQ(pj[0].nom_fichier, "Rapport_final.PDF");
  EXPECT_NE(pj[0].chemin_stockage, pj[1].chemin_stockage);
  EXPECT_EQ(pj[0].depose_par_id, p.compte);
  EXPECT_EQ(audit("ajout_piece_jointe_activite", id)->details, "Rapport_final.PDF");
  // The URL carries the attachment's id and no activity, yet the 403 given to a third account
  // below shows that rights are still checked.
  auto telecharger = [&](Client& x, const ActivitePieceJointe& piece) {
    return x.get("/mes-activites/piece-jointe/" + std::to_string(piece.id));
  };
  auto r = telecharger(c, pj[0]);
  ASSERT_EQ(r.status, 200);
  // The two contents differ on purpose: reading "premier" here and "second" below proves that the
  // later upload did not overwrite the earlier one.
  EXPECT_EQ(r.body, "%PDF-1.4 premier");
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition").find("Rapport_final.PDF"), std::string::npos);
  EXPECT_EQ(telecharger(c, pj[1]).body, "%PDF-1.4 second");
  // The content is no real workbook, so the spreadsheet type in the answer has to come from the
  // .xlsx extension.
  message(c, joindre(c, id, "Budget 2026.xlsx", "PK classeur"));
  EXPECT_EQ(telecharger(c, pieces(id).back()).header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

  auto tiers = employe("Tiers Pieces");
  EXPECT_EQ(telecharger(*tiers.client, pj[0]).status, 403);
  EXPECT_EQ(c.get("/mes-activites/piece-jointe/999999").status, 404);
  EXPECT_EQ(joindre(*tiers.client, id, "x.pdf", "%PDF").status, 403);

  // The first three cases run on a draft, so the file is what is refused. The last has an accepted
  // extension, which leaves the cancelled status as the reason.
  struct Cas {
    std::string nom, fichier, statut, message;
  } cas[] = {
      {"a name without extension", "Rapport", "brouillon",
       "Format non supporté (PDF, image, Excel ou Word uniquement)."},
      {"a GIF image", "photo.gif", "brouillon",
       "Format non supporté (PDF, image, Excel ou Word uniquement)."},
      {"no file chosen", "", "brouillon", "Sélectionnez un fichier."},
      {"a cancelled activity", "photo.png", "annule",
       "Cette activité est verrouillée : impossible d'ajouter une pièce jointe."},
  };
  for (auto& x : cas) {
    executer("UPDATE activites SET statut = ? WHERE id = ?", {x.statut, id});
    c.get(detail(id));
    // Taken after the status update and the page load, so that the comparison covers the upload
    // alone.
    auto avant = contenu_base(serveur->base());
    EXPECT_EQ(message(c, joindre(c, id, x.fichier, "contenu")), attendu("danger", x.message)) << x.nom;
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{}) << x.nom;
  }
  // Approved, it still takes attachments; cancelled, its files are still read.
  executer("UPDATE activites SET statut = 'approuve' WHERE id = ?", {id});
  // Approval, which locks the participants, does not lock the attachments; cancelling refuses new
  // ones but leaves the download open.
  EXPECT_EQ(message(c, joindre(c, id, "annexe.docx", "PK")), attendu("success", "Pièce jointe ajoutée."));
  executer("UPDATE activites SET statut = 'annule' WHERE id = ?", {id});
  EXPECT_EQ(telecharger(c, pj[0]).status, 200);
}

// Prints both documents in the middle of the circuit, with the supervisor's step approved and the
// budget holders still pending, so that the decided and waiting states both appear in the text.
TEST_P(ActivitesAnnexes, TermesDeReferenceEtBudgetImprimes) {
  auto e = equipe();
  Client& resp = *e.responsable.client;
  // The angle brackets and the ampersand must come out as typed in the PDF text; unescaped,
  // "<les>" could be taken for markup and vanish.
  auto id = creer(resp, {{"objectif", "Former <les> agents & relais"},
                         {"lieu", "Ségou"},
                         {"transport_besoin", "Bus de 30 places"}});
  auto numero = activite(id).numero;
  resp.get(detail(id));
  message(resp,
          resp.post(detail(id) + "/participant/ajouter", {{"employee_id", std::to_string(e.chef.employe)}}));
  // With one day per line, 2.5 x 300 = 750 and 1 x 250 = 250 make a total of 1 000, hence the
  // 75.0% and 25.0% expected below. The free line has no project and yields the "Non ventilé 0
  // 0.0%" row.
  ligne(resp, id, e.projet_a, "300", {{"quantite", "2.5"}});  // 750
  ligne(resp, id, e.projet_b, "250", {{"quantite", "1"}});    // 250
  ligne(resp, id, std::nullopt, "0", {{"description", "Salle offerte"}});
  const std::string tdr = "/activites/" + std::to_string(id) + "/tdr.pdf";
  const std::string budget = "/activites/" + std::to_string(id) + "/budget.pdf";
  // While the activity is a draft both documents are refused with a message, and the refused
  // request leaves no export row in the audit.
  EXPECT_EQ(message(resp, resp.get(tdr)),
            attendu("danger", "Le TDR n'est disponible qu'une fois l'activité soumise."));
  EXPECT_EQ(message(resp, resp.get(budget)),
            attendu("danger", "Le budget n'est disponible qu'une fois l'activité soumise."));
  EXPECT_EQ(audits("export_tdr_pdf", id), 0);
  EXPECT_EQ(employe("Tiers Pdf").client->get(tdr).status, 403);
  EXPECT_EQ(resp.get("/activites/999999/budget.pdf").status, 404);

  message(resp, resp.post(detail(id) + "/soumettre"));
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  EXPECT_NE(resp.get(detail(id)).body.find(tdr), std::string::npos) << "the detail links its documents";

  auto r = resp.get(tdr);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition").find("TDR_" + numero + ".pdf"), std::string::npos);
  PdfLu lu(r.body, "tdr");
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "TDR - " + numero);
  EXPECT_TRUE(lu.rendu_sans_erreur("activite-tdr"));
  auto texte = lu.texte_aplati();
  const std::string chef = nom_compte(e.chef.compte);
  // The expected strings run across table cells, so they also fix the order of columns and rows.
  // From 9 to 11 March both ends count, hence 3 days. The loop variable hides the helper
  // attendu(), which cannot be called inside the loop.
  for (const std::string& attendu : std::vector<std::string>{
           "TERMES DE RÉFÉRENCE — " + numero, "Lieu Ségou", "Du 09/03/2026", "11/03/2026 (3 j)",
           "Objectif Former <les> agents & relais", "Besoins logistiques Transport : Bus de 30 places",
           "Participants Employé Fonction " + e.chef.nom,
           // The budget holders right after the first step, a pending one naming the current holder.
           "Superviseur " + chef + " Approuvé",
           "Budget Holder (" + code(e.projet_a) + ") " + e.titulaire_a.nom + " En attente -",
           "Budget Holder (" + code(e.projet_b) + ") " + e.titulaire_b.nom + " En attente - Administrateur"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  EXPECT_EQ(texte.find("Description"), std::string::npos) << "no heading for what is not set";
  EXPECT_EQ(texte.find("Hébergement"), std::string::npos);

  r = resp.get(budget);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Budget_" + numero + ".pdf"), std::string::npos);
  PdfLu budget_lu(r.body, "budget");
  EXPECT_EQ(budget_lu.pages(), 1);
  EXPECT_EQ(budget_lu.titre(), "Budget - " + numero);
  EXPECT_TRUE(budget_lu.rendu_sans_erreur("activite-budget"));
  texte = budget_lu.texte_aplati();
  for (const std::string& attendu :
       std::vector<std::string>{"BUDGET DÉTAILLÉ — " + numero, "Per diem 2.5 1 300 750",
                                "Per diem 1 1 250 250", "Récapitulatif budgétaire par projet",
                                code(e.projet_a) + " 750 75.0% " + e.titulaire_a.nom + " En attente",
                                code(e.projet_b) + " 250 25.0%", "Non ventilé 0 0.0% - -",
                                "Total budget 1 000", "Approuvé 0 Consommé 0 Disponible 0"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  // Searching without the first letter catches the word whether its accented initial is a capital
  // or not.
  EXPECT_EQ(texte.find("cart"), std::string::npos) << "the difference is not printed";

  // One audit row per download; a cancelled activity still prints.
  resp.get(tdr);
  // Two successful downloads of the terms of reference make two rows, and one of the budget makes
  // one; the earlier refusals are not counted.
  EXPECT_EQ(audits("export_tdr_pdf", id), 2);
  EXPECT_EQ(audits("export_budget_activite_pdf", id), 1);
  message(resp, resp.post(detail(id) + "/annuler"));
  EXPECT_EQ(resp.get(budget).status, 200);
}

// Both the supervisor and a budget holder receive an address, so the holder's silence cannot be
// put down to a missing one.
TEST_P(ActivitesAnnexes, CourrielDeLEtapeJamaisAuxTitulaires) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  auto e = equipe();
  // The process number and the name of the base keep the addresses distinct between runs, so a
  // message left by another run is not taken for this one.
  const std::string suffixe = std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  const std::string chef = "chef.act." + suffixe, titulaire = "titulaire.act." + suffixe;
  for (auto [employe, adresse] :
       {std::pair{e.chef.employe, chef}, std::pair{e.titulaire_a.employe, titulaire}}) {
    // Goes through the record rather than an SQL update, which would store the address
    // unencrypted. The change is committed before the submission that triggers the e-mail.
    db::Session s(serveur->base());  // the address is kept encrypted
    auto x = *s.find<Employee>(employe);
    x.email = adresse;
    s.update(x);
    s.commit();
  }
  auto id = soumise(e);
  auto numero = activite(id).numero;
  auto recu = message_smtp(chef);
  ASSERT_TRUE(recu) << serveur->journal();
  EXPECT_EQ((*recu)["sujet"], "Activité à approuver — " + numero);
  // Line ends are brought to a plain newline before the comparison, since mail text travels with
  // CRLF.
  EXPECT_EQ(
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n"),
      "Bonjour,\n\nL'activité " + numero +
          " (Atelier de restitution) attend votre décision.\n\nConnectez-vous à Solvenar (onglet Activités > "
          "Approbations) pour l'examiner.\n\nSolvenar");
  // The approval makes project A's holder the next to decide, which is the moment an e-mail to him
  // would be sent if there were one.
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  EXPECT_EQ(rangs(id)[e.projet_a].statut, "en_attente");
  EXPECT_FALSE(message_smtp(titulaire, 1000)) << "budget holders are never e-mailed";
  // Removes the SMTP server from the organisation, so later work on this base does not go on
  // sending to it.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

INSTANTIATE_TEST_SUITE_P(Bases, ActivitesAnnexes, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace activites_http_test
