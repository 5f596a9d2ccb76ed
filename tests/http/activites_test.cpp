// Activities on the circuit's pages, on SQLite and PostgreSQL: from draft to approval through the
// supervisor, the budget holders of its projects and the administrator; later steps held back
// while a project waits; the rights on a budget-holder row; edits in circuit that reopen only what
// they touch; bad input that changes nothing; and decisions sent at once.
#include "activites_test.h"

using namespace solvenar;
using namespace solvenar::test;

namespace activites_http_test {

// The full path with two projects charged. Each stage is tried too early before it is allowed, so
// the order of the calls is the subject of the test: submitting before any budget line exists, the
// administrator before the supervisor, then the administrator before the budget holders.
TEST_P(Activites, SuperviseurTitulairesPuisAdministrateur) {
  auto e = equipe();
  Client& resp = *e.responsable.client;
  auto id = creer(resp);
  ASSERT_GT(id, 0);
  auto a = activite(id);
  EXPECT_TRUE(std::regex_match(a.numero, std::regex("ACT-2026-[0-9]{4}"))) << "the start date's year";
  EXPECT_EQ(a.statut, "brouillon");
  EXPECT_EQ(a.responsable_id, e.responsable.employe) << "the creator's own employee by default";
  // Must come before the first budget line is added, as the refusal depends on an empty budget.
  // The activity stays a draft and the same post succeeds further down.
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/soumettre")),
            attendu("danger", "Ajoutez au moins une ligne de budget avant de soumettre l'activité."));
  EXPECT_EQ(ligne(resp, id, e.projet_a, "5000"), attendu("success", "Ligne de budget ajoutée."));
  // The helper's last argument is a unit cost, not a total. Its lines carry a quantity of 2, so
  // 5000 is recorded as 10000, and the 2500 passed for the second project gives 5000.
  EXPECT_EQ(audit("ajout_ligne_budget_activite", id)->details, "Per diem : 10000.0");
  ligne(resp, id, e.projet_b, "2500");
  EXPECT_DOUBLE_EQ(lignes(id)[1].montant_monnaie_locale, 5000);
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/soumettre")),
            attendu("success", "Activité soumise pour approbation."));
  EXPECT_EQ(activite(id).statut, "soumis");
  EXPECT_TRUE(rangs(id).empty()) << "the phase opens after the first step";

  // The administrator's step waits for the supervisor, then for the budget holders.
  EXPECT_EQ(admin->post(decision(id, "approuver")).status, 403);
  // Until the supervisor has decided, the administrator gets a plain 403. Once this approval is
  // in, the same post is let through to the step but answered with a message, because the budget
  // phase has opened and is not finished.
  Client& chef = *e.chef.client;
  chef.get("/activites/approbations");
  EXPECT_EQ(message(chef, chef.post(decision(id, "approuver"))),
            attendu("success", "Activité " + a.numero + " approuvée."));
  // One row per charged project, keyed by project, whose amount comes from that project's lines:
  // 10000 for A and 5000 for B. The size is asserted first because the lines below index both
  // projects.
  auto r = rangs(id);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_DOUBLE_EQ(r[e.projet_a].montant, 10000);
  EXPECT_DOUBLE_EQ(r[e.projet_b].montant, 5000);
  EXPECT_EQ(r[e.projet_a].statut, "en_attente");
  admin->get("/activites/approbations");
  EXPECT_EQ(
      message(*admin, admin->post(decision(id, "approuver"))),
      attendu("danger",
              "Cette étape ne peut pas encore être décidée : l'approbation budgétaire par projet n'est pas "
              "terminée."));
  // The refused attempt must leave the second step undecided, or the final approval below would
  // have nothing to decide.
  EXPECT_EQ(statut_etape(id, 2), "en_attente");

  // Each budget holder sees the activity among its approvals and decides its own row only.
  Client& ta = *e.titulaire_a.client;
  EXPECT_NE(ta.get("/activites/approbations").body.find(a.numero), std::string::npos);
  EXPECT_EQ(ta.get(detail(id)).status, 200) << "a budget holder sees the activity";
  EXPECT_EQ(ta.post(bh(id, e.projet_b, "approuver")).status, 403);
  // The comment is sent with spaces around it and read back as "vu", so it is trimmed before being
  // stored. The audit entry, by contrast, holds the project's code and not the comment.
  EXPECT_EQ(message(ta, ta.post(bh(id, e.projet_a, "approuver"), {{"commentaire", " vu "}})),
            attendu("success", "Approbation budgétaire du projet " + code(e.projet_a) + " enregistrée."));
  EXPECT_EQ(audit("approbation_budget_holder_activite", id)->details, code(e.projet_a));
  EXPECT_EQ(rangs(id)[e.projet_a].commentaire, "vu");
  EXPECT_NE(resp.get(detail(id)).body.find("Approbation budgétaire partielle, 1 projet(s) sur 2 approuvé(s)"),
            std::string::npos);
  // The holder still has the right to this row, so a second decision is met with a message and not
  // with the 403 given for another project's row.
  EXPECT_EQ(message(ta, ta.post(bh(id, e.projet_a, "approuver"))),
            attendu("danger", "Cette approbation budgétaire a déjà été décidée."));
  Client& tb = *e.titulaire_b.client;
  tb.get(detail(id));
  message(tb, tb.post(bh(id, e.projet_b, "approuver")));
  // Completing the rows does not approve the activity while a step of the chain is undecided. The
  // reverse case, where the last row does conclude it, is in DecisionsSimultanees.
  EXPECT_EQ(activite(id).statut, "soumis") << "the administrator's step is still pending";
  EXPECT_NE(resp.get(detail(id)).body.find("Approbation budgétaire complète"), std::string::npos);

  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("success", "Activité " + a.numero + " approuvée."));
  a = activite(id);
  EXPECT_EQ(a.statut, "approuve");
  EXPECT_TRUE(a.decide_le);
  // One entry for the supervisor and one for the administrator. The budget holders' approvals are
  // audited under their own action and do not count here.
  EXPECT_EQ(audits("approbation_activite", id), 2);
  EXPECT_NE(admin->get("/activites/approbations").body.find(a.numero), std::string::npos) << "history";
  // Approval is not final for the owner: an approved activity can still be cancelled.
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/annuler")), attendu("success", "Activité annulée."));
  EXPECT_EQ(activite(id).statut, "annule");
}

// Tells apart three kinds of answer on a budget-holder row: a redirect with a message when the
// activity's status does not allow a decision, 404 when the activity has no such row, and 403 when
// the row exists but the user may not decide it.
TEST_P(Activites, DroitsSurUneLigneBudgetaire) {
  auto e = equipe();
  // The responsible employee is the budget holder of a third project.
  auto projet_soi = projet("PS", e.responsable.employe);
  // A project with no holder still gets its row, so somebody else has to be able to decide it, or
  // the activity would wait for ever.
  auto sans_titulaire = projet("PN", std::nullopt);
  Client& resp = *e.responsable.client;
  auto id = creer(resp);
  ligne(resp, id, e.projet_a, "100");
  ligne(resp, id, projet_soi, "100");
  ligne(resp, id, sans_titulaire, "100");
  // Posted twice on purpose: the first call checks that the reply is a redirect, the second reads
  // the message it leaves. A draft has no rows either, so this also shows that the status is
  // looked at before the row.
  EXPECT_EQ(admin->post(bh(id, e.projet_a, "approuver")).status, 302);
  EXPECT_EQ(message(*admin, admin->post(bh(id, e.projet_a, "approuver"))),
            attendu("danger", "Cette activité n'est pas en attente d'approbation."))
      << "a draft";
  message(resp, resp.post(detail(id) + "/soumettre"));
  EXPECT_EQ(admin->post(bh(id, e.projet_a, "approuver")).status, 404) << "no row before the first step";
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  // Three rows, the project without a holder included. The cases below need them to exist, or they
  // would meet a 404 in place of the 403 they expect.
  ASSERT_EQ(rangs(id).size(), 3u);

  auto autre = employe("Autre Act");
  // The 404 cases use the administrator, who may decide a row, so that the reply can come from the
  // missing row or activity and not from a lack of rights.
  struct Cas {
    std::string nom;
    Client* client;
    std::int64_t projet;
    int statut;
  } cas[] = {
      {"the owner, budget holder of its project", &resp, projet_soi, 403},
      {"another project's budget holder", e.titulaire_b.client.get(), e.projet_a, 403},
      {"an employee with no project", autre.client.get(), e.projet_a, 403},
      {"a project without budget holder, for a plain employee", autre.client.get(), sans_titulaire, 403},
      {"a project not charged", admin.get(), e.projet_b, 404},
      {"an unknown activity", admin.get(), e.projet_a, 404},
  };
  for (auto& c : cas) {
    // The case is picked out by its text, so this string and the one in the table must stay
    // identical. Otherwise the last case would go to the real activity, where the administrator's
    // approval of project A would be accepted.
    auto url =
        c.nom == "an unknown activity" ? bh(999999, c.projet, "approuver") : bh(id, c.projet, "approuver");
    EXPECT_EQ(c.client->post(url).status, c.statut) << c.nom;
  }
  // None of the refused posts may have decided the owner's row, which the administrator approves
  // next.
  EXPECT_EQ(rangs(id)[projet_soi].statut, "en_attente");
  // An administrator decides where the owner may not and where nobody holds the project.
  message(*admin, admin->post(bh(id, projet_soi, "approuver")));
  message(*admin, admin->post(bh(id, sans_titulaire, "approuver")));
  EXPECT_EQ(rangs(id)[projet_soi].statut, "approuve");

  // A new holder decides at once; the former one no longer may.
  auto nouveau = employe("Nouveau Titulaire");
  // Written straight to the database while the project's row is already open and pending. The
  // right therefore has to follow the project's current holder, not the one it had when the phase
  // opened.
  executer("UPDATE timesheet_project_codes SET budget_holder_id = " + std::to_string(nouveau.employe) +
           " WHERE id = " + std::to_string(e.projet_a));
  EXPECT_EQ(e.titulaire_a.client->post(bh(id, e.projet_a, "approuver")).status, 403);

  // A rejection needs its reason, then rejects the whole activity.
  nouveau.client->get(detail(id));
  // The snapshot is taken after the page has been loaded, so that whatever the visit may write is
  // not put down to the post. The comparison then expects no changed table at all, the audit log
  // included.
  auto avant = contenu_base(serveur->base());
  EXPECT_EQ(
      message(*nouveau.client, nouveau.client->post(bh(id, e.projet_a, "rejeter"), {{"commentaire", "  "}})),
      attendu("danger",
              "Indiquez le motif du rejet : le commentaire est obligatoire (le responsable doit savoir quoi "
              "corriger)."));
  EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
  auto numero = activite(id).numero;
  EXPECT_EQ(message(*nouveau.client,
                    nouveau.client->post(bh(id, e.projet_a, "rejeter"), {{"commentaire", "Trop"}})),
            attendu("warning", "Activité " + numero + " rejetée (projet " + code(e.projet_a) +
                                   ") et renvoyée pour correction."));
  // A single holder's rejection settles the whole activity, although the two other projects were
  // already approved, and it sets the decision date just as an approval does.
  auto a = activite(id);
  EXPECT_EQ(a.statut, "rejete");
  EXPECT_TRUE(a.decide_le);
  EXPECT_EQ(audit("rejet_budget_holder_activite", id)->details, code(e.projet_a) + " : Trop");
  EXPECT_EQ(statut_etape(id, 2), "en_attente") << "the other steps stay as they are";

  // Resubmitted: a new cycle, whose phase opens again after its first step.
  message(resp, resp.post(detail(id) + "/soumettre"));
  // The cycle goes from 1 to 2 and the approvals given in the first one do not carry over: no row
  // is found until the supervisor has approved again.
  EXPECT_EQ(activite(id).workflow_cycle_actuel, 2);
  EXPECT_TRUE(rangs(id).empty());
  message(resp, resp.post(detail(id) + "/annuler"));
  // The new cycle has no rows yet, but the answer is the status message and not a 404: as with the
  // draft, the status comes first.
  EXPECT_EQ(message(*admin, admin->post(bh(id, e.projet_a, "approuver"))),
            attendu("danger", "Cette activité n'est pas en attente d'approbation."));
  EXPECT_EQ(activite(id).statut, "annule");
}

// Starts from the point where the supervisor and both budget holders have approved and the
// administrator has not. Each edit that follows is checked both for what it reopens and for what
// it must leave decided.
TEST_P(Activites, EditionEnCircuitRouvreCeQuElleTouche) {
  auto e = equipe();
  auto id = soumise(e);
  Client& resp = *e.responsable.client;
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  e.titulaire_a.client->get(detail(id));
  message(*e.titulaire_a.client, e.titulaire_a.client->post(bh(id, e.projet_a, "approuver")));
  e.titulaire_b.client->get(detail(id));
  message(*e.titulaire_b.client, e.titulaire_b.client->post(bh(id, e.projet_b, "approuver")));
  // Without this precondition, finding step 1 pending after the edit would not prove that the edit
  // reopened it.
  ASSERT_EQ(statut_etape(id, 1), "approuve");

  // B's line changes its amount: step 1 and B's row wait again, A keeps its decision.
  auto l = lignes(id);
  resp.get(detail(id));
  // Raises the quantity from 2 to 3 at the same unit cost of 2500, so the amount goes from 5000 to
  // 7500. The line keeps its id through the edit, as the deletion further down uses the one read
  // before it.
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/budget/" + std::to_string(l[1].id) + "/modifier",
                                    {{"nature_depense_id", std::to_string(ref().nature)},
                                     {"description", "Per diem"},
                                     {"quantite", "3"},
                                     {"cout_unitaire", "2500"},
                                     {"project_id", std::to_string(e.projet_b)}})),
            attendu("success", "Ligne de budget mise à jour."));
  // The nature, description and project are posted again with the quantity, yet the audit entry
  // lists just the values that differ, including the amount derived from them.
  EXPECT_EQ(audit("modification_ligne_budget_activite", id)->details,
            "Quantité : 2.0 → 3.0 ; Montant (devise de tenue) : 5000.0 → 7500.0");
  EXPECT_EQ(statut_etape(id, 1), "en_attente");
  auto r = rangs(id);
  EXPECT_EQ(r[e.projet_a].statut, "approuve");
  EXPECT_EQ(r[e.projet_b].statut, "en_attente");
  EXPECT_DOUBLE_EQ(r[e.projet_b].montant, 7500);

  // A new project gets its row; a project whose lines all leave loses its pending row.
  auto projet_d = projet("PD", e.titulaire_a.employe);
  // The holder of this project is the one who already approved A, but that approval does not
  // extend to D. The row also appears at once, although step 1 is waiting again: the phase stays
  // open within the cycle.
  ligne(resp, id, projet_d, "100");
  EXPECT_EQ(rangs(id)[projet_d].statut, "en_attente");
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/budget/" + std::to_string(l[1].id) + "/supprimer")),
            attendu("success", "Ligne de budget supprimée."));
  // Read again because the earlier result still holds B's row. The check uses count, since
  // indexing a missing project would create an entry and hide its absence.
  r = rangs(id);
  EXPECT_FALSE(r.count(e.projet_b)) << "its pending row is deleted";
  EXPECT_EQ(r[e.projet_a].statut, "approuve");

  // A header save in circuit leaves its audit difference.
  EXPECT_EQ(message(resp, resp.post(detail(id) + "/enregistrer", entete({{"titre", "Atelier revu"}}))),
            attendu("success", "Activité mise à jour."));
  EXPECT_EQ(audit("modification_entete_activite", id)->details,
            "Titre : Atelier de restitution → Atelier revu");
  // Editing in circuit does not send the activity back to draft.
  EXPECT_EQ(activite(id).statut, "soumis");
}

TEST_P(Activites, SaisiesRefuseesSansRienEcrire) {
  auto e = equipe();
  Client& resp = *e.responsable.client;
  auto id = creer(resp);
  auto ligne_url = detail(id) + "/budget/ajouter";
  // Starts from a filled nature and description and lets each case replace or add a field, so that
  // a refusal can be traced to that one value.
  auto l = [&](const Champs& autres) {
    return avec({{"nature_depense_id", std::to_string(ref().nature)}, {"description", "Per diem"}}, autres);
  };
  Client sans_fiche = connecte("preparateur");
  // The limits are tried one step beyond: 201 characters for a title of at most 200, 256 for a
  // description of at most 255, and an end on 8 March for a start on the 9th. A title made of one
  // space counts as empty. The user without an employee record shows that the default responsible
  // employee, filled in for other creators, can be absent, and that creation is then refused.
  const PostRefuse cas[] = {
      {"no title", &resp, "/mes-activites/creer", entete({{"titre", " "}}),
       "Titre, type d'activité et responsable sont obligatoires."},
      {"no type", &resp, "/mes-activites/creer", entete({{"type_id", ""}}),
       "Titre, type d'activité et responsable sont obligatoires."},
      {"no responsible employee", &sans_fiche, "/mes-activites/creer", entete(),
       "Titre, type d'activité et responsable sont obligatoires."},
      {"type of no record", &resp, "/mes-activites/creer", entete({{"type_id", "999999"}}),
       "Sélectionnez un type d'activité valide."},
      {"responsible of no record", &resp, "/mes-activites/creer", entete({{"responsable_id", "999999"}}),
       "Sélectionnez un responsable valide."},
      {"project of no record", &resp, "/mes-activites/creer", entete({{"project_id", "999999"}}),
       "Sélectionnez un projet valide."},
      {"title too long", &resp, "/mes-activites/creer", entete({{"titre", std::string(201, 'x')}}),
       "Titre : 200 caractères au plus."},
      {"date not ISO", &resp, "/mes-activites/creer", entete({{"date_debut", "09/03/2026"}}),
       "Dates invalides."},
      {"end before start", &resp, "/mes-activites/creer", entete({{"date_fin", "2026-03-08"}}),
       "La date de fin ne peut pas être antérieure à la date de début."},
      {"cercle of no record", &resp, "/mes-activites/creer", entete({{"cercle_id", "999999"}}),
       "Le cercle sélectionné n'appartient pas à la région choisie."},
      {"header without title", &resp, detail(id) + "/enregistrer", entete({{"titre", ""}}),
       "Le titre est obligatoire."},
      {"line without description", &resp, ligne_url, l({{"description", ""}}),
       "Nature de dépense et description sont obligatoires."},
      {"line nature of no record", &resp, ligne_url, l({{"nature_depense_id", "999999"}}),
       "Sélectionnez une nature de dépense valide."},
      {"quantity with a comma", &resp, ligne_url, l({{"quantite", "1,5"}}),
       "Quantité, nombre de jours et coût unitaire doivent être numériques."},
      {"cost not a number", &resp, ligne_url, l({{"cout_unitaire", "abc"}}),
       "Quantité, nombre de jours et coût unitaire doivent être numériques."},
      {"zero days", &resp, ligne_url, l({{"nb_jours", "0"}}),
       "Quantité et nombre de jours doivent être positifs, le coût unitaire ne peut pas être négatif."},
      {"negative cost", &resp, ligne_url, l({{"cout_unitaire", "-1"}}),
       "Quantité et nombre de jours doivent être positifs, le coût unitaire ne peut pas être négatif."},
      {"description too long", &resp, ligne_url, l({{"description", std::string(256, 'd')}}),
       "Description : 255 caractères au plus."},
      {"line project of no record", &resp, ligne_url, l({{"project_id", "999999"}}),
       "Sélectionnez un projet valide."},
      {"currency of no record", &resp, ligne_url, l({{"devise_id", "999999"}}),
       "Sélectionnez une devise valide."},
  };
  for (auto& c : cas) refuse_sans_rien_ecrire(c, "/mes-activites");
  // Left empty, the quantity and the days count 1 and the cost 0.
  EXPECT_EQ(ligne(resp, id, std::nullopt, "", {{"quantite", ""}, {"nb_jours", ""}}),
            attendu("success", "Ligne de budget ajoutée."));
  // 1 × 1 × 0 gives 0. A cost of zero is accepted, unlike a negative cost or zero days in the
  // table above.
  EXPECT_DOUBLE_EQ(lignes(id).back().montant, 0);
  // An unknown line is a 404 even for the owner, while a valid line posted by an employee
  // unconnected to the activity is a 403.
  EXPECT_EQ(resp.post(detail(id) + "/budget/999999/modifier", l({})).status, 404);
  EXPECT_EQ(employe("Tiers Act").client->post(ligne_url, l({})).status, 403);
}

// Two different races: first two decisions on the same row, where one must win, then two decisions
// on different rows, where both must count and one of them must conclude the activity.
TEST_P(Activites, DecisionsSimultanees) {
  auto e = equipe();
  auto id = soumise(e);
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  // Two administrators approve one row at once: one decision.
  Client autre_admin = connecte("admin_validateur");
  admin->get(detail(id));
  autre_admin.get(detail(id));
  Reponse r1, r2;
  // Each call has its own client and its own reply, so the two share nothing here but the row they
  // are deciding on the server.
  simultanement({[&] { r1 = admin->post(bh(id, e.projet_a, "approuver")); },
                 [&] { r2 = autre_admin.post(bh(id, e.projet_a, "approuver")); }});
  // The loser is redirected like the winner and gets no error status, so the replies cannot tell
  // them apart. The single audit entry is what proves that one decision was recorded.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(audits("approbation_budget_holder_activite", id), 1);

  // A chain reduced to its first step: the last two rows approved at once approve it once.
  auto id2 = soumise(e);
  // Removes the administrator's step, so that once the supervisor has approved, the budget rows
  // are the last thing the activity waits for.
  executer(
      "DELETE FROM workflow_step_instances WHERE document_type = 'activite' AND ordre = 2 AND document_id "
      "= " +
      std::to_string(id2));
  message(*e.chef.client, e.chef.client->post(decision(id2, "approuver")));
  ASSERT_EQ(rangs(id2).size(), 2u);
  EXPECT_EQ(activite(id2).statut, "soumis") << "the first step opened the phase and waits for it";
  e.titulaire_a.client->get(detail(id2));
  e.titulaire_b.client->get(detail(id2));
  // The two requests decide different rows, so guarding each row by itself is not enough. If each
  // saw the other's row as still pending, neither would conclude the activity and it would stay
  // submitted with nobody left to act.
  simultanement({[&] { r1 = e.titulaire_a.client->post(bh(id2, e.projet_a, "approuver")); },
                 [&] { r2 = e.titulaire_b.client->post(bh(id2, e.projet_b, "approuver")); }});
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  auto a = activite(id2);
  EXPECT_EQ(a.statut, "approuve") << "never left waiting with nothing pending";
  EXPECT_TRUE(a.decide_le);
}

// Both ends of the activity's dates are checked against the period of each project charged,
// whether it comes from the header or from a line. A refusal is all or nothing: the activity is
// not submitted for the projects that do fit.
TEST_P(Activites, ProjetHorsPeriodeRefuseLaSoumissionPourTous) {
  auto e = equipe();
  // The activity runs from 9 to 11 March 2026: its header project closes on the 10th, a line's
  // project opens on the 10th, another line's project covers it all.
  auto clos = projet("PX", e.titulaire_a.employe, "2025-01-01", "2026-03-10");
  auto tardif = projet("PT", e.titulaire_b.employe, "2026-03-10", "2027-12-31");
  Client& resp = *e.responsable.client;
  auto id = creer(resp, {{"project_id", std::to_string(clos)}});
  ligne(resp, id, e.projet_a, "100");
  ligne(resp, id, tardif, "100", {{"description", "Salle"}});
  // With no project of its own, this line falls back on the header's, which is closed. The
  // expected text names that project once, so the line adds no second message.
  ligne(resp, id, std::nullopt, "100", {{"description", "Sur le projet de l'activité"}});
  // Each message gives the day that falls outside: the 11th for the project that ends on the 10th,
  // the 9th for the one that starts on the 10th. The header's project comes first and has no line
  // description after it.
  const std::string attendus =
      attendu("danger", "Imputation refusee sur le projet " + code(clos) +
                            " au 11/03/2026 : projet expire depuis le 2026-03-10.") +
      attendu("danger", "Imputation refusee sur le projet " + code(tardif) +
                            " au 09/03/2026 : periode non commencee, debut le 2026-03-10. Ligne : Salle.");
  // Never forced: the administrator is refused as the responsible employee is.
  for (Client* c : {&resp, admin.get()}) {
    c->get(detail(id));
    auto avant = contenu_base(serveur->base());
    auto r = c->post(detail(id) + "/soumettre");
    EXPECT_EQ(r.location(), detail(id));
    EXPECT_EQ(message(*c, r), attendus);
    // The refusal itself is audited, so the audit log is the one table allowed to change. The
    // status and the cycle number stay put, and a refused attempt does not use up a cycle.
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{"audit_log"});
    auto a = activite(id);
    EXPECT_EQ(a.statut, "brouillon");
    EXPECT_EQ(a.workflow_cycle_actuel, 1);
  }
  // Two entries for two attempts, although each attempt names two projects: the reasons are joined
  // with " | " in a single entry.
  EXPECT_EQ(audits("refus_periode_projet_activite", id), 2);
  EXPECT_NE(audit("refus_periode_projet_activite", id)->details->find(" | "), std::string::npos);
  // Within the periods, the same activity goes: to the list, its creation audited with its title.
  executer(
      "UPDATE timesheet_project_codes SET date_debut = '2026-01-01', date_fin = '2026-12-31' WHERE id IN (" +
      std::to_string(clos) + ", " + std::to_string(tardif) + ")");
  auto r = resp.post(detail(id) + "/soumettre");
  EXPECT_EQ(r.location(), "/mes-activites");
  EXPECT_EQ(message(resp, r), attendu("success", "Activité soumise pour approbation."));
  EXPECT_EQ(audit("creation_activite", id)->details, activite(id).numero + " — Atelier de restitution");
  EXPECT_EQ(audit("soumission_activite", id)->details, activite(id).numero);
  r = resp.post(detail(id) + "/annuler");
  EXPECT_EQ(r.location(), "/mes-activites");
  EXPECT_EQ(message(resp, r), attendu("success", "Activité annulée."));
  // The same post sent again: success leads to the list, whereas a refusal returns to the
  // activity, as it did for the refused submissions.
  r = resp.post(detail(id) + "/annuler");
  EXPECT_EQ(r.location(), detail(id)) << "a refusal stays on the detail page";
  EXPECT_EQ(message(resp, r), attendu("danger", "Cette activité est déjà annulée."));
}

// Runs each test once per database. The last argument turns the database into the suffix of the
// test's name, which must be unique and made of characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Bases, Activites, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace activites_http_test
