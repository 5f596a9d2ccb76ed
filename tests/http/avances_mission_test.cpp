// Mission advances on SQLite and PostgreSQL: from the form to the disbursement through the
// supervisor and the administrator, the counters of the activity line and its DRL moved once and
// given back on cancelling; the conversion at the mission's monthly rate; the ceilings at
// submission and again at the final approval; the rights of each page; bad input that writes
// nothing.
#include "avances_mission_test.h"

#include "simultane.h"

using namespace solvenar;
using namespace solvenar::test;

namespace avances_http_test {

// Follows one advance from draft to disbursement, reading the stored row again after the steps
// that matter because `avance` and `ligne` return copies taken in their own sessions. The amount
// is saved twice, 500 then 1000 units of the currency, so the counters can only be right if they
// take the last saved value. They move at the second approval alone, and the refused steps before
// and after it must leave status and counters as they were.
TEST_P(Avances, DuBrouillonAuDecaissementSurUneLigneDActivite) {
  auto e = equipe();
  // The DRL starts at 50 rather than 0, so the later check of 656007 (50 + 655957) tells an
  // addition from an overwrite.
  auto l = ligne_activite(1000000, 0, 50);
  auto m = mission(e.agent.employe, std::nullopt, l.activite);
  Client& agent = *e.agent.client;
  // The rate is stored for November 2025, the month of the mission's default start date; that
  // month decides the conversion, not the day the test runs.
  auto eur = devise("division", 655.957);
  // 500 x 655.957 gives the 327978.5 expected below. The spaces around the reason are there to see
  // them trimmed before storage.
  auto id = creer(agent, m, "500",
                  {{"devise_id", std::to_string(eur)},
                   {"activite_budget_ligne_id", std::to_string(l.ligne)},
                   {"motif", "  Carburant et per diem  "}});
  ASSERT_GT(id, 0);
  auto a = avance(id);
  EXPECT_TRUE(std::regex_match(a.numero, std::regex("AVM-2025-[0-9]{4}"))) << "the mission's start year";
  EXPECT_EQ(a.statut, "brouillon");
  EXPECT_NEAR(a.montant_monnaie_locale, 327978.5, 1e-6);
  EXPECT_EQ(a.taux_change, 655.957);
  EXPECT_EQ(a.motif, "Carburant et per diem");
  EXPECT_EQ(audit("creation_avance_mission", id)->details, a.numero);

  // Saved again at the mission's rate, then submitted: the list of its owner shows it.
  agent.get(detail(id));
  // The form is saved whole: no `motif` is sent here, so the earlier reason must become null
  // instead of surviving. The local amount is computed again, 1000 x 655.957 = 655957.
  EXPECT_EQ(message(agent, agent.post(detail(id) + "/enregistrer",
                                      {{"montant_demande", "1000"},
                                       {"devise_id", std::to_string(eur)},
                                       {"activite_budget_ligne_id", std::to_string(l.ligne)}})),
            attendu("success", "Demande d'avance mise à jour."));
  EXPECT_NEAR(avance(id).montant_monnaie_locale, 655957, 1e-6);
  EXPECT_EQ(avance(id).motif, std::nullopt);
  EXPECT_EQ(soumettre(agent, id), attendu("success", "Demande d'avance soumise pour approbation."));
  EXPECT_NE(agent.get("/mes-avances-mission").body.find(a.numero), std::string::npos);
  // Had this save got through after submission, the amount of 1 without currency would replace
  // 655957 and the counter checks after the approvals would fail too.
  EXPECT_EQ(
      message(agent, agent.post(detail(id) + "/enregistrer", {{"montant_demande", "1"}})),
      attendu("danger", "Cette avance est verrouillée (soumise ou traitée) : modification impossible."));

  // The supervisor, then the administrator: the line and its DRL take the local amount once.
  EXPECT_EQ(admin->get("/avances-mission/approbations").status, 200);
  EXPECT_EQ(approuver(*e.chef.client, id), attendu("success", "Avance " + a.numero + " approuvée."));
  // The supervisor's approval gives the same message as the final one, so only the status and the
  // counters tell an intermediate step from the last.
  EXPECT_EQ(ligne(l.ligne).montant_consomme, 0.0) << "nothing moves before the last step";
  EXPECT_EQ(approuver(*admin, id), attendu("success", "Avance " + a.numero + " approuvée."));
  EXPECT_EQ(avance(id).statut, "approuve");
  EXPECT_TRUE(avance(id).decide_le);
  // The line had consumed nothing and takes 655957. The DRL takes the same local amount on top of
  // its 50, not the 1000 of the foreign currency.
  EXPECT_NEAR(ligne(l.ligne).montant_consomme, 655957, 1e-6);
  EXPECT_NEAR(engage(l.drl), 656007, 1e-6);
  // One audit row is written per approved step, hence two for the single advance.
  EXPECT_EQ(audits("approbation_avance_mission", id), 2);

  // Disbursement: never the beneficiary, never a reader; the mode is required.
  EXPECT_EQ(message(agent, agent.post(decision(id, "decaisser"), {{"mode_decaissement", "Espèces"}})),
            attendu("warning", "Ce compte n'a accès qu'à l'espace Timesheet."))
      << "the self-service barrier sends the beneficiary away";
  // The message alone would not prove that nothing was written, so the status is read again after
  // the refused attempt.
  EXPECT_EQ(avance(id).statut, "approuve");
  Client lecteur = connecte("lecture_seule");
  // The reader may open the page but not act on it. Only the unchanged status is asserted here,
  // not the form the refusal takes.
  lecteur.get(detail(id));
  lecteur.post(decision(id, "decaisser"), {{"mode_decaissement", "Espèces"}});
  EXPECT_EQ(avance(id).statut, "approuve");
  Client preparateur = connecte("preparateur");
  EXPECT_NE(preparateur.get(detail(id)).body.find("id=\"decaissement\""), std::string::npos);
  // A mode made of spaces counts as empty once trimmed, so the advance stays approved and the next
  // post can still disburse it.
  EXPECT_EQ(message(preparateur, preparateur.post(decision(id, "decaisser"), {{"mode_decaissement", "  "}})),
            attendu("danger", "Le mode de décaissement est obligatoire."));
  EXPECT_EQ(
      message(preparateur, preparateur.post(decision(id, "decaisser"), {{"mode_decaissement", " Chèque "},
                                                                        {"reference_decaissement", ""}})),
      attendu("success", "Avance " + a.numero + " marquée comme décaissée."));
  // `a` is a snapshot from before the approvals and must be refreshed before its disbursement
  // fields are compared.
  a = avance(id);
  EXPECT_EQ(a.statut, "decaisse");
  EXPECT_EQ(a.mode_decaissement, "Chèque");
  // An empty reference is stored as null, not as an empty string.
  EXPECT_EQ(a.reference_decaissement, std::nullopt);
  EXPECT_TRUE(a.decaisse_le);
  EXPECT_EQ(audit("decaissement_avance_mission", id)->details, a.numero + " (Chèque)");
  // The amount was counted at the final approval; counting it again here would bring the line to
  // 1311914.
  EXPECT_NEAR(ligne(l.ligne).montant_consomme, 655957, 1e-6) << "the disbursement moves no counter";
  EXPECT_EQ(
      message(preparateur, preparateur.post(decision(id, "decaisser"), {{"mode_decaissement", "Espèces"}})),
      attendu("danger", "Seule une avance approuvée peut être décaissée."));
  // An approved advance can still be cancelled by its owner, but a disbursed one cannot, so the
  // counters keep their amounts.
  EXPECT_EQ(message(agent, agent.post(detail(id) + "/annuler")),
            attendu("danger", "Cette avance ne peut plus être annulée."));
  EXPECT_NE(admin->get("/avances-mission/approbations").body.find(a.numero), std::string::npos)
      << "a disbursed advance stays in the history";
}

// The beneficiary also holds the administrator role. That role lets him exceed a ceiling at
// submission, yet it gives him no decision and no disbursement on his own advance, whichever step
// is pending.
TEST_P(Avances, LeBeneficiaireAdministrateurNeDecideNiNeDecaisseLaSienne) {
  auto chef = personne_connectee("Chef Adm");
  auto moi = personne_connectee(
      "Admin Benef", [&](Employee& x) { x.superviseur_id = chef.employe; }, "admin_validateur");
  // 0.0 is a real budget, unlike the helper's default of none: 0 engaged + 10 requested > 0, so
  // the ceiling is crossed by the smallest request.
  auto m = mission(moi.employe, 0.0);
  Client& c = *moi.client;
  auto id = creer(c, m, "10");
  // A budget of 0 refuses any advance without line, but the administrator may force it.
  EXPECT_EQ(soumettre(c, id), attendu("success", "Demande d'avance soumise pour approbation."));
  // The audit row of a forced submission keeps the full ceiling sentence with its figures, so the
  // excess can be read later even though the user saw a success.
  EXPECT_EQ(audit("depassement_plafond_avance_mission_force", id)->details,
            "Plafond dépassé pour le budget estimé de la mission : 0 déjà engagés + 10 demandés > budget 0.");
  EXPECT_EQ(c.post(decision(id, "approuver")).status, 403) << "not his own step, even as administrator";
  EXPECT_EQ(c.get("/avances-mission/approbations").body.find(avance(id).numero), std::string::npos);
  approuver(*chef.client, id);
  // The supervisor has now decided and the administrator's step is pending. The beneficiary would
  // qualify by role, so this 403 comes from the advance being his own.
  EXPECT_EQ(c.post(decision(id, "approuver")).status, 403);
  approuver(*admin, id);
  EXPECT_EQ(avance(id).statut, "approuve");
  c.get(detail(id));
  // Approval by others changes nothing for him: disbursing his own advance is refused too, and the
  // status is read again to show it.
  EXPECT_EQ(c.post(decision(id, "decaisser"), {{"mode_decaissement", "Espèces"}}).status, 403);
  EXPECT_EQ(avance(id).statut, "approuve");
}

// Each case creates a draft on the same mission and checks the amount and rate stored with it. The
// drafts are not submitted, so no ceiling interferes with the conversion.
TEST_P(Avances, ConversionAuTauxDuMoisDeLaMission) {
  auto e = equipe();
  Client& agent = *e.agent.client;
  auto m = mission(e.agent.employe);  // starts in November 2025
  // In this table a `devise` of 0 means that no currency is sent, and a `taux` of 0 that no rate
  // is stored. The figures are 2 x 250 = 500, 2 / 0.004 = 500, and 2 x 3 = 6 with the June rate
  // serving a November mission because no later one exists.
  struct Cas {
    const char* nom;
    std::int64_t devise;
    const char* montant;
    double local, taux;
  } cas[] = {
      {"division multiplies", devise("division", 250), "2", 500, 250},
      {"multiplication divides", devise("multiplication", 0.004), "2", 500, 0.004},
      {"the latest earlier month", devise("division", 3, 2025, 6), "2", 6, 3},
      {"without currency, the amount as it is", 0, "1500.5", 1500.5, 0},
  };
  for (const auto& c : cas) {
    Champs f;
    // The field is left out entirely when there is no currency; sending "0" would test an unknown
    // identifier instead.
    if (c.devise) f.emplace_back("devise_id", std::to_string(c.devise));
    auto id = creer(agent, m, c.montant, f);
    ASSERT_GT(id, 0) << c.nom;
    EXPECT_DOUBLE_EQ(avance(id).montant_monnaie_locale, c.local) << c.nom;
    // `value_or(0)` lets the case without currency, where the rate is null, share the comparison
    // with the others.
    EXPECT_EQ(avance(id).taux_change.value_or(0), c.taux) << c.nom;
  }
}

// Goes through the bad input of the creation form, then the same rule on saving, then the
// identifiers and people the pages must turn away. Requests are posted directly because `creer`
// reduces a refusal to 0 and hides its message.
TEST_P(Avances, SaisiesRefuseesSansRienEcrire) {
  auto e = equipe();
  auto l = ligne_activite(1000);
  // A perfectly valid line, but of another activity than the mission's: existing is not enough, it
  // must belong.
  auto autre = ligne_activite(1000);
  auto m = mission(e.agent.employe, std::nullopt, l.activite);
  // Without an activity no line can belong to the mission, so even the valid line `l` is refused
  // there.
  auto sans_activite = mission(e.agent.employe);
  Client& agent = *e.agent.client;
  const std::string creer_sur = "/mes-missions/mission/" + std::to_string(m) + "/avance/creer";
  const std::string creer_hors = "/mes-missions/mission/" + std::to_string(sans_activite) + "/avance/creer";
  // One sentence covers empty, non-numeric, zero, negative and non-finite amounts, and also 1e400,
  // which no double can hold. 1e300 is finite and positive, so it reaches a different check with
  // its own message.
  const std::string positif = "Le montant demandé doit être positif.";
  const std::string ligne_invalide = "Ligne de budget invalide pour cette mission.";
  // The last currency has a rate for December 2025 only. The mission starts in November, and a
  // later month's rate is not borrowed, so the request is refused rather than converted at a
  // future rate.
  const PostRefuse cas[] = {
      {"empty amount", &agent, creer_sur, {{"montant_demande", ""}}, positif},
      {"zero", &agent, creer_sur, {{"montant_demande", "0"}}, positif},
      {"negative", &agent, creer_sur, {{"montant_demande", "-5"}}, positif},
      {"text", &agent, creer_sur, {{"montant_demande", "cent"}}, positif},
      {"infinity", &agent, creer_sur, {{"montant_demande", "inf"}}, positif},
      {"infinity spelt out", &agent, creer_sur, {{"montant_demande", "Infinity"}}, positif},
      {"not a number", &agent, creer_sur, {{"montant_demande", "nan"}}, positif},
      {"beyond a double", &agent, creer_sur, {{"montant_demande", "1e400"}}, positif},
      {"too large", &agent, creer_sur, {{"montant_demande", "1e300"}}, "Le montant demandé est trop grand."},
      {"another activity's line",
       &agent,
       creer_sur,
       {{"montant_demande", "5"}, {"activite_budget_ligne_id", std::to_string(autre.ligne)}},
       ligne_invalide},
      {"a line naming nothing",
       &agent,
       creer_sur,
       {{"montant_demande", "5"}, {"activite_budget_ligne_id", "99999999"}},
       ligne_invalide},
      {"a line as text",
       &agent,
       creer_sur,
       {{"montant_demande", "5"}, {"activite_budget_ligne_id", "x"}},
       ligne_invalide},
      {"a line on a mission without activity",
       &agent,
       creer_hors,
       {{"montant_demande", "5"}, {"activite_budget_ligne_id", std::to_string(l.ligne)}},
       ligne_invalide},
      {"a currency naming nothing",
       &agent,
       creer_sur,
       {{"montant_demande", "5"}, {"devise_id", "99999999"}},
       "Devise : valeur non reconnue."},
      {"a currency without rate up to the mission",
       &agent,
       creer_sur,
       {{"montant_demande", "5"}, {"devise_id", std::to_string(devise("division", 2, 2025, 12))}},
       "Aucun taux de change disponible pour cette devise à la date de la mission."},
  };
  for (const auto& c : cas) refuse_sans_rien_ecrire(c, nouvelle(m));

  // The same checks on saving; a mission that does not exist answers 404, another's mission 403.
  auto id = creer(agent, m, "5");
  // Negative infinity checks that saving an existing draft applies the amount rule of creation,
  // instead of trusting what the draft already passed.
  refuse_sans_rien_ecrire(
      {"saving infinity", &agent, detail(id) + "/enregistrer", {{"montant_demande", "-inf"}}, positif},
      detail(id));
  EXPECT_EQ(agent.get(nouvelle(99999999)).status, 404);
  EXPECT_EQ(agent.post("/mes-missions/mission/99999999/avance/creer", {{"montant_demande", "5"}}).status,
            404);
  // This employee is neither the beneficiary nor his supervisor. The mission and the advance
  // exist, so he gets 403 where an unknown number gives 404.
  auto etranger = personne_connectee("Etranger Av");
  EXPECT_EQ(etranger.client->get(nouvelle(m)).status, 403);
  EXPECT_EQ(etranger.client->post(creer_sur, {{"montant_demande", "5"}}).status, 403);
  EXPECT_EQ(etranger.client->get(detail(id)).status, 403);
  EXPECT_EQ(agent.get(detail(99999999)).status, 404);
}

// Two ceilings are tested one after the other: the budget line's when the advance names one, the
// mission's estimated budget otherwise. In both, reaching the ceiling exactly is accepted and only
// going beyond is refused.
TEST_P(Avances, PlafondsALaSoumission) {
  auto e = equipe();
  Client& agent = *e.agent.client;
  // A line of 500 consuming 400: 101 is refused with the figures, 100 reaches it and passes.
  auto l = ligne_activite(500, 400);
  // The mission's budget of 0 would refuse any amount, so the success below shows that naming a
  // line replaces that check.
  auto m = mission(e.agent.employe, 0.0, l.activite);
  const Champs sur_ligne{{"activite_budget_ligne_id", std::to_string(l.ligne)}};
  // 400 + 101 = 501 is one over the 500 available. Creating the draft is accepted; the ceiling is
  // looked at when it is submitted.
  auto trop = creer(agent, m, "101", sur_ligne);
  EXPECT_EQ(soumettre(agent, trop),
            attendu("danger", "Plafond dépassé pour la ligne de budget « " + ligne(l.ligne).description +
                                  " » : 400 déjà engagés + 101 demandés > disponible 500."));
  EXPECT_EQ(avance(trop).statut, "brouillon");
  // A refusal leaves no forced row: that trace is kept for an administrator who goes past the
  // ceiling.
  EXPECT_EQ(audits("depassement_plafond_avance_mission_force", trop), 0);
  // 400 + 100 = 500 passes although the refused draft of 101 still exists. A line's ceiling counts
  // what the line has consumed, not the drafts waiting on it.
  EXPECT_EQ(soumettre(agent, creer(agent, m, "100", sur_ligne)),
            attendu("success", "Demande d'avance soumise pour approbation."))
      << "a line's ceiling, the mission's budget of 0 not looked at";

  // A mission budget of 1 500 000 holding a disbursed 1 200 000 and a justified 100 000: 250 000
  // is refused (comma groups, no decimals), 200 000 passes; a rejected or cancelled advance holds
  // nothing.
  auto budget = mission(e.agent.employe, 1500000.0);
  // Takes the first 1 200 000 through both approvals and the disbursement, under the budget of 1
  // 500 000 and without a budget line.
  auto d = decaissee(e, budget, "1200000");
  ASSERT_EQ(avance(d).statut, "decaisse");
  auto j = creer(agent, budget, "100000");
  {
    db::Session s(serveur->base());
    // The status is set directly because only its effect on the budget matters here. The commit is
    // needed for the server's own connection to see it.
    s.execute("UPDATE avances_mission SET statut = 'justifiee' WHERE id = ?", {j});
    s.commit();
  }
  // If the cancelled 900 000 still counted, the total held would be 2 200 000 and the messages
  // below would show other figures.
  auto annulee = creer(agent, budget, "900000");
  agent.post(detail(annulee) + "/annuler");
  // The decimals check the message's rounding: 250000.4 is printed as 250,000, while 1 300 000 +
  // 250 000.4 is over 1 500 000.
  auto refusee = creer(agent, budget, "250000.4");
  EXPECT_EQ(soumettre(agent, refusee),
            attendu("danger",
                    "Plafond dépassé pour le budget estimé de la mission : 1,300,000 déjà engagés + 250,000 "
                    "demandés > budget 1,500,000."));
  // The refused draft still holds its share until it is cancelled.
  agent.post(detail(refusee) + "/annuler");
  // 1 300 000 + 200 000 reaches the budget exactly. It passes only because the refused draft was
  // cancelled first: unlike a line, a mission's budget also counts drafts.
  EXPECT_EQ(soumettre(agent, creer(agent, budget, "200000")),
            attendu("success", "Demande d'avance soumise pour approbation."));
}

// Shows that passing the ceiling at submission does not reserve the money. Two advances of 300 on
// a line of 500 are both submitted, and the second is stopped when its final approval sees what
// the first consumed.
TEST_P(Avances, PlafondReverifieALApprobationFinale) {
  // A rule of one supervisor step for this department: the supervisor decides the last step.
  const std::string dept = "Dept av " + suffixe();
  {
    // The rule is inserted before its step because the step needs the rule's identifier. The fresh
    // department name keeps the rule away from the employees of other tests.
    db::Session s(serveur->base());
    WorkflowApprovalRule r;
    r.document_type = "avance_mission";
    r.libelle = "Superviseur seul";
    r.departement = dept;
    r.ordre_priorite = 50;
    s.insert(r);
    WorkflowApprovalRuleStep st;
    st.rule_id = r.id;
    st.ordre = 1;
    st.libelle_etape = "Superviseur";
    st.strategie = "superviseur_direct";
    s.insert(st);
    s.commit();
  }
  // Only the beneficiary is put in the department, and it is his department that selects the
  // one-step rule.
  auto e = equipe(dept);
  Client& agent = *e.agent.client;
  auto l = ligne_activite(500, 0, 0);
  auto m = mission(e.agent.employe, std::nullopt, l.activite);
  const Champs sur_ligne{{"activite_budget_ligne_id", std::to_string(l.ligne)}};
  // Both pass at submission: neither is approved yet.
  auto premiere = creer(agent, m, "300", sur_ligne);
  // At each submission the line has consumed nothing, so 0 + 300 is within 500 both times.
  auto seconde = creer(agent, m, "300", sur_ligne);
  soumettre(agent, premiere);
  EXPECT_EQ(soumettre(agent, seconde), attendu("success", "Demande d'avance soumise pour approbation."));
  EXPECT_EQ(approuver(*e.chef.client, premiere),
            attendu("success", "Avance " + avance(premiere).numero + " approuvée."));
  // With a single step the supervisor's approval is the final one, so the line moves at once from
  // 0 to 300.
  EXPECT_EQ(ligne(l.ligne).montant_consomme, 300.0);
  // The second, checked again on the figures of its final approval: refused, nothing changed.
  EXPECT_EQ(approuver(*e.chef.client, seconde),
            attendu("danger", "Plafond dépassé pour la ligne de budget « " + ligne(l.ligne).description +
                                  " » : 300 déjà engagés + 300 demandés > disponible 500."));
  // The refusal undoes the whole decision: 300 + 300 = 600 is over 500, the advance stays
  // submitted, the line stays at 300 and no approval row is left.
  EXPECT_EQ(avance(seconde).statut, "soumis");
  EXPECT_EQ(ligne(l.ligne).montant_consomme, 300.0);
  EXPECT_EQ(audits("approbation_avance_mission", seconde), 0);
  // The administrator may decide any step: his approval goes on and leaves its forced row.
  EXPECT_EQ(approuver(*admin, seconde),
            attendu("success", "Avance " + avance(seconde).numero + " approuvée."));
  EXPECT_EQ(avance(seconde).statut, "approuve");
  // The forced approval consumes for real, bringing the line to 600, above its own 500.
  EXPECT_EQ(ligne(l.ligne).montant_consomme, 600.0);
  EXPECT_EQ(audits("depassement_plafond_avance_mission_force", seconde), 1);

  // Cancelling an approved advance gives back its amount, never below 0.
  {
    db::Session s(serveur->base());
    // Both counters are put below the 300 about to be given back, so that 200 - 300 and 100 - 300
    // must each stop at 0.
    s.execute("UPDATE activite_budget_lignes SET montant_consomme = 200 WHERE id = ?", {l.ligne});
    s.execute("UPDATE timesheet_budget_lines SET montant_engage = 100 WHERE id = ?", {l.drl});
    s.commit();
  }
  EXPECT_EQ(message(agent, agent.post(detail(seconde) + "/annuler")),
            attendu("success", "Demande d'avance annulée."));
  EXPECT_EQ(avance(seconde).statut, "annule");
  EXPECT_EQ(ligne(l.ligne).montant_consomme, 0.0);
  EXPECT_EQ(engage(l.drl), 0.0);
  EXPECT_EQ(audit("annulation_avance_mission", seconde)->details, avance(seconde).numero);
}

// Two administrators approve the last step at the same time. The supervisor's step is settled
// beforehand, so both compete for the one decision that moves the counters.
TEST_P(Avances, DerniereEtapeApprouveeDeuxFoisALaFois) {
  auto e = equipe();
  auto l = ligne_activite(100000, 0, 0);
  auto m = mission(e.agent.employe, std::nullopt, l.activite);
  Client& agent = *e.agent.client;
  auto id = creer(agent, m, "7000", {{"activite_budget_ligne_id", std::to_string(l.ligne)}});
  soumettre(agent, id);
  approuver(*e.chef.client, id);
  Client autre_admin = connecte("admin_validateur");
  // Both open the approvals page before the race, leaving only the two posts to run together.
  admin->get("/avances-mission/approbations");
  autre_admin.get("/avances-mission/approbations");
  Reponse r1, r2;
  // Each call writes to its own answer, so the lambdas share no variable that both modify.
  simultanement({[&] { r1 = admin->post(decision(id, "approuver")); },
                 [&] { r2 = autre_admin.post(decision(id, "approuver")); }});
  // Neither side gets a server error: the loser is redirected like the winner. Which of them won
  // is deliberately not asserted, since it can vary.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(avance(id).statut, "approuve");
  // Applying the approval twice would give 14000 here and on the DRL.
  EXPECT_EQ(ligne(l.ligne).montant_consomme, 7000.0) << "raised once";
  EXPECT_EQ(engage(l.drl), 7000.0);
  EXPECT_EQ(audits("approbation_avance_mission", id), 2) << "the supervisor's and one administrator's";
}

// Separates being listed from being opened, then follows a rejection into its second cycle. The
// advance is submitted early because the viewers are tested on one waiting for a decision.
TEST_P(Avances, DroitsDeVueListesEtRejet) {
  auto e = equipe();
  Client& agent = *e.agent.client;
  auto m = mission(e.agent.employe, 1000.0, std::nullopt, "2025-11-03", "brouillon");
  // Requested on a mission in draft; the form suggests what is left of the mission's budget.
  auto id = creer(agent, m, "300");
  ASSERT_GT(id, 0);
  // 1000 - 300 = 700: the draft is already deducted from what the form suggests, before any
  // submission.
  EXPECT_NE(agent.get(nouvelle(m)).body.find("700"), std::string::npos);
  auto numero = avance(id).numero;
  soumettre(agent, id);
  Client vue = connecte("super_view");
  EXPECT_NE(vue.get("/mes-avances-mission").body.find(numero), std::string::npos) << "super_view lists them";
  EXPECT_EQ(vue.get(detail(id)).status, 403) << "but opens none it may not decide";
  // The read-only role opens the detail that `super_view` is refused, so seeing the list and
  // opening an advance are separate rights.
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get(detail(id)).status, 200);
  EXPECT_EQ(e.chef.client->get(detail(id)).status, 200) << "the decider of a step";
  auto etranger = personne_connectee("Etranger Vue");
  EXPECT_EQ(etranger.client->get("/mes-avances-mission").body.find(numero), std::string::npos);

  // Rejection needs its comment, then sends the advance back for a new cycle.
  Client& chef = *e.chef.client;
  chef.get("/avances-mission/approbations");
  // The comment of spaces is refused without touching the advance, which is why the next rejection
  // still finds it pending.
  EXPECT_EQ(message(chef, chef.post(decision(id, "rejeter"), {{"commentaire", "  "}})),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(message(chef, chef.post(decision(id, "rejeter"), {{"commentaire", "Montant à revoir"}})),
            attendu("warning", "Avance " + numero + " rejetée et renvoyée pour correction."));
  EXPECT_EQ(avance(id).statut, "rejete");
  // A rejected advance cannot be approved directly by the person who rejected it; it has to be
  // submitted again.
  EXPECT_EQ(message(chef, chef.post(decision(id, "approuver"))),
            attendu("danger", "Cette avance n'est pas en attente d'approbation."));
  // The rejected advance is resubmitted without being edited. This opens cycle 2, and a second
  // submission in that cycle is refused.
  EXPECT_EQ(soumettre(agent, id), attendu("success", "Demande d'avance soumise pour approbation."));
  EXPECT_EQ(avance(id).workflow_cycle_actuel, 2);
  EXPECT_EQ(soumettre(agent, id), attendu("danger", "Cette avance est déjà soumise ou traitée."));
}

// Each test of the fixture runs once per database, and the name function puts the database in the
// test's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Bases, Avances, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& info) { return nom_base(info.param); });

}  // namespace avances_http_test
