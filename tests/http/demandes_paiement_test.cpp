// The payment request pages end to end, on SQLite and PostgreSQL: creation from an invoice, the
// save rules on the remaining amount, the checklist and the triangulation at submission (and its
// forcing), the approval chain reserving the amount on the invoice (checked again at the last
// approval, so that two approvals at once never reserve more than is left), the payment by
// someone other than the requester, cancellation, and the PDF.
#include "factures_paiements_test.h"
#include "outils_pdf.h"
#include "simultane.h"

namespace factures_http_test {

// Drives payment requests through their web pages and checks the outcome in rows read back from
// the database, on each backend listed at the end. A test builds a requester and supervisor with
// equipe(), then an order and an invoice, opens a draft with creer(), and sends the requester's
// actions through poster() and the approvers' through decider(). The state that links the tests'
// steps is the invoice's montant_engage, which the last approval raises and which limits what
// later requests may ask. The tolerance on the organisation row also decides whether a submission
// passes, so tests that depend on it set it first.
class DemandesPaiement : public FacturesPaiements {
 protected:
  static std::string url_demande(std::int64_t id) {
    return "/mes-demandes-paiement/demande/" + std::to_string(id);
  }
  // Approving, rejecting, paying and downloading the PDF go through this path; the requester's
  // saving, submitting and cancelling go through url_demande().
  static std::string url_decision(std::int64_t id, const std::string& action) {
    return "/demandes-paiement/" + std::to_string(id) + "/" + action;
  }
  // A requester with a supervisor, both signed in (the default chain: supervisor, then an administrator).
  struct Equipe {
    Personne chef, demandeur;
  };
  // `role` applies to the requester alone. The supervisor is created first because the requester's
  // record needs that employee id.
  Equipe equipe(const std::string& role = "employe_timesheet") {
    Equipe e;
    e.chef = employe("Chef paiement");
    auto chef = e.chef.employe;
    e.demandeur = personne_connectee(
        "Demandeur paiement", [chef](Employee& x) { x.superviseur_id = chef; }, role);
    return e;
  }
  // The id is read out of the redirect address, so this helper suits creations expected to
  // succeed. Tests of a refused creation post to the same address themselves, to read the message.
  std::int64_t creer(Client& c, std::int64_t facture_id) {
    c.get(url_facture(facture_id));
    auto r = c.post(url_facture(facture_id) + "/demande-paiement/creer");
    c.get(r.location());
    return id_de(r, "/mes-demandes-paiement/demande/");
  }
  // The declaration must stay last: CircuitCompletJusquAuPaiement removes it with pop_back() to
  // get an incomplete checklist.
  static Champs checklist() {
    return {{"checklist_bc_conforme", "on"},      {"checklist_reception_conforme", "on"},
            {"checklist_facture_verifiee", "on"}, {"checklist_montants_concordants", "on"},
            {"checklist_aucun_doublon", "on"},    {"declaration_signee", "on"}};
  }
  // Loads the request's page, posts the action and returns the resulting message, ready to compare
  // with attendu(). The client need not be the requester: the triangulation test also submits as
  // an administrator.
  std::string poster(Client& c, std::int64_t id, const std::string& action, const Champs& champs = {}) {
    c.get(url_demande(id));
    return message(c, c.post(url_demande(id) + "/" + action, champs));
  }
  // Same pattern as poster(), but starting from the approvals list, which is where a decider
  // works. Used for approving and rejecting; payments are posted from the request's page.
  std::string decider(Client& c, std::int64_t id, const std::string& action, const Champs& champs = {}) {
    c.get("/demandes-paiement/approbations");
    return message(c, c.post(url_decision(id, action), champs));
  }
  // Opens a new session on each call, so the result is what the server has stored and not an
  // object loaded earlier. The result of find is dereferenced unchecked, so `id` must belong to a
  // stored request.
  DemandePaiement lire_demande(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<DemandePaiement>(id);
  }
  // Sets the allowed gap in percent, or NULL for no tolerance. The update has no WHERE clause and
  // stays in force until the next call.
  void tolerance(std::optional<double> t) {
    db::Session s(serveur->base());
    // Both branches are wrapped in db::Param because a double and nullptr have no common type for
    // the conditional.
    s.execute("UPDATE organisation SET tolerance_triangulation_paiement_pourcentage = ?",
              {t ? db::Param(*t) : db::Param(nullptr)});
    s.commit();
  }
  // An approved request of `montant` on the invoice, seeded as a record with the reservation.
  void approuvee(std::int64_t facture_id, std::int64_t demandeur, double montant) {
    db::Session s(serveur->base());
    DemandePaiement d;
    d.numero = code("DP-T-");
    d.facture_id = facture_id;
    d.demandeur_id = demandeur;
    d.montant_demande = montant;
    d.statut = "approuve";
    s.insert(d);
    // The reservation is made in the same session and before the commit, so the approved request
    // and the invoice's committed amount are stored together. No submission check or approval step
    // runs on this route.
    Facture::deplacer_engage(s, facture_id, montant);
    s.commit();
  }
};

// Ordered, received and invoiced amounts are all 1000, so triangulation finds no gap even without
// tolerance. The invoice's committed amount is 0 after the supervisor's approval, 1000 after the
// administrator's, and still 1000 once paid.
TEST_P(DemandesPaiement, CircuitCompletJusquAuPaiement) {
  tolerance(std::nullopt);
  // The requester gets the same role as the cashier who pays later, so the 403 on paying comes
  // from being the requester and not from a missing level.
  auto e = equipe("admin_validateur");
  auto c = commande(fournisseur(), e.demandeur.employe, 1000, 1000);
  auto fid = facture(*e.demandeur.client, c.bc, code("P"), "1000");
  auto id = creer(*e.demandeur.client, fid);
  ASSERT_GT(id, 0);
  auto d = lire_demande(id);
  EXPECT_EQ(d.statut, "brouillon");
  // A new draft asks for all that is left on the invoice, here 1000 - 0.
  EXPECT_EQ(d.montant_demande, 1000.0);
  EXPECT_EQ(d.demandeur_id, e.demandeur.employe);
  EXPECT_EQ(d.numero.substr(0, 3), "DP-");
  EXPECT_EQ(audit("creation_demande_paiement", id)->details, d.numero);
  EXPECT_EQ(message(*e.demandeur.client, e.demandeur.client->get(url_decision(id, "demande-paiement.pdf"))),
            attendu("danger", "Le document n'est disponible qu'une fois la demande soumise."));

  // One box left unticked: nothing recorded.
  auto partielle = checklist();
  // Drops declaration_signee, the last entry of checklist().
  partielle.pop_back();
  EXPECT_EQ(
      poster(*e.demandeur.client, id, "soumettre", partielle),
      attendu("danger",
              "Tous les éléments de la check-list et la déclaration doivent être cochés avant soumission."));
  // This box was ticked in the refused post, so finding it false shows that the valid boxes are
  // not saved either.
  EXPECT_FALSE(lire_demande(id).checklist_bc_conforme);
  EXPECT_EQ(poster(*e.demandeur.client, id, "soumettre", checklist()),
            attendu("success", "Demande de paiement soumise pour approbation."));
  d = lire_demande(id);
  EXPECT_EQ(d.statut, "soumis");
  EXPECT_TRUE(d.checklist_complete());
  EXPECT_EQ(poster(*e.demandeur.client, id, "soumettre", checklist()),
            attendu("danger", "Cette demande est déjà soumise ou traitée."));

  // The refused rejection leaves the step open: the same supervisor approves it just after.
  EXPECT_EQ(decider(*e.chef.client, id, "rejeter"),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(decider(*e.chef.client, id, "approuver", {{"commentaire", "  vu  "}}),
            attendu("success", "Demande de paiement " + d.numero + " approuvée."));
  EXPECT_EQ(lire_facture(fid).montant_engage, 0.0) << "reserved only at the last step";
  EXPECT_EQ(decider(*admin, id, "approuver"),
            attendu("success", "Demande de paiement " + d.numero + " approuvée."));
  d = lire_demande(id);
  EXPECT_EQ(d.statut, "approuve");
  EXPECT_TRUE(d.decide_le);
  EXPECT_EQ(lire_facture(fid).montant_engage, 1000.0);
  EXPECT_NE(e.chef.client->get("/demandes-paiement/approbations").body.find(d.numero), std::string::npos)
      << "in the history of a decider";
  EXPECT_EQ(decider(*admin, id, "approuver"),
            attendu("danger", "Cette demande n'est pas en attente d'approbation."));

  // The requester may not pay his own request, even with the level to pay.
  // The requester, an administrator with every level, may not pay his own request.
  e.demandeur.client->get(url_demande(id));
  EXPECT_EQ(e.demandeur.client->post(url_decision(id, "payer"), {{"mode_paiement", "Virement"}}).status, 403);
  e.chef.client->get(url_demande(id));
  // The response is ignored; the proof is the status read next, still "approuve".
  e.chef.client->post(url_decision(id, "payer"), {{"mode_paiement", "Virement"}});
  EXPECT_EQ(lire_demande(id).statut, "approuve") << "no level on payments";
  auto caissier = connecte("admin_validateur");
  caissier.get(url_demande(id));
  // A mode made of blanks counts as empty, and the request stays payable for the next post.
  EXPECT_EQ(message(caissier, caissier.post(url_decision(id, "payer"), {{"mode_paiement", "  "}})),
            attendu("danger", "Le mode de paiement est obligatoire."));
  caissier.get(url_demande(id));
  // The spaces around the mode are removed before storage, as the exact comparison with "Virement"
  // below shows.
  EXPECT_EQ(message(caissier, caissier.post(url_decision(id, "payer"), {{"mode_paiement", " Virement "},
                                                                        {"reference_paiement", "VIR-77"}})),
            attendu("success", "Demande de paiement " + d.numero + " marquée comme payée."));
  d = lire_demande(id);
  EXPECT_EQ(d.statut, "payee");
  EXPECT_EQ(d.mode_paiement, "Virement");
  EXPECT_EQ(d.reference_paiement, "VIR-77");
  EXPECT_EQ(audit("paiement_demande_paiement", id)->details, d.numero + " : Virement");
  EXPECT_EQ(lire_facture(fid).montant_engage, 1000.0) << "paying changes nothing on the invoice";
  caissier.get(url_demande(id));
  EXPECT_EQ(message(caissier, caissier.post(url_decision(id, "payer"), {{"mode_paiement", "Espèces"}})),
            attendu("danger", "Seule une demande approuvée peut être marquée comme payée."));
  EXPECT_EQ(poster(*e.demandeur.client, id, "annuler"),
            attendu("danger", "Cette demande ne peut plus être annulée."));

  auto pdf = e.demandeur.client->get(url_decision(id, "demande-paiement.pdf"));
  ASSERT_EQ(pdf.status, 200);
  PdfLu lu(pdf.body, "demande_paiement_payee");
  EXPECT_TRUE(lu.rendu_sans_erreur("demande_paiement_payee"));
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Demande de paiement - " + d.numero);
  auto texte = lu.texte_aplati();
  for (const std::string& attendu_texte : std::vector<std::string>{
           "DEMANDE DE PAIEMENT — " + d.numero, "Montant demandé 1 000", "Bon de commande " + c.numero,
           "Check-list du préparateur", "Déclaration d'exactitude signée par le préparateur Oui",
           "Paiement effectué", "Mode : Virement — Référence : VIR-77", "Chaîne d'approbation",
           "module Achats."})
    EXPECT_NE(texte.find(attendu_texte), std::string::npos) << attendu_texte << "\n" << texte;
}

// With 600 of the 1000 already reserved, 400 is left: that is both the draft's default amount and
// the highest amount it can save.
TEST_P(DemandesPaiement, MontantSelonLeResteDeLaFacture) {
  auto e = equipe();
  auto c = commande(fournisseur(), e.demandeur.employe, 1000, 1000);
  auto fid = facture(*e.demandeur.client, c.bc, code("R"), "1000");
  approuvee(fid, e.demandeur.employe, 600);
  auto id = creer(*e.demandeur.client, fid);
  ASSERT_GT(id, 0);
  EXPECT_EQ(lire_demande(id).montant_demande, 400.0);
  const std::string depasse =
      "Le montant demandé doit être positif et ne peut pas dépasser le reste dû sur la facture (400).";
  // The cases run in order on one draft, and `stocke` is the amount expected after each. Refused
  // values leave the earlier 400. An empty amount is refused like 0, while "1e400", too large for
  // a double, is refused like text. The last case puts 400 back after 250.5, which the checks
  // below rely on.
  struct Cas {
    std::string montant, message;
    double stocke;
  } cas[] = {{"401", depasse, 400},
             {"0", depasse, 400},
             {"", depasse, 400},
             {"-5", depasse, 400},
             {"abc", "Montant invalide.", 400},
             {"1e400", "Montant invalide.", 400},
             {"250.5", "", 250.5},
             {"400", "", 400}};
  for (const auto& k : cas) {
    auto m = poster(*e.demandeur.client, id, "enregistrer",
                    {{"montant_demande", k.montant}, {"reference_comptable", " CPT-1 "}});
    EXPECT_EQ(m, k.message.empty() ? attendu("success", "Demande de paiement mise à jour.")
                                   : attendu("danger", k.message))
        << k.montant;
    EXPECT_EQ(lire_demande(id).montant_demande, k.stocke) << k.montant;
  }
  EXPECT_EQ(lire_demande(id).reference_comptable, "CPT-1");
  // The amount 10 is valid by itself, but a reference of 101 characters refuses the whole save, so
  // 400 remains.
  EXPECT_EQ(poster(*e.demandeur.client, id, "enregistrer",
                   {{"montant_demande", "10"}, {"reference_comptable", std::string(101, 'R')}}),
            attendu("danger", "Référence comptable : 100 caractères au plus."));
  EXPECT_EQ(lire_demande(id).montant_demande, 400.0);

  // Covered whole by approved requests: no further request.
  approuvee(fid, e.demandeur.employe, 400);
  // 600 + 400 now reserve the full 1000, while the draft opened earlier still asks for 400.
  e.demandeur.client->get(url_facture(fid));
  EXPECT_EQ(
      message(*e.demandeur.client, e.demandeur.client->post(url_facture(fid) + "/demande-paiement/creer")),
      attendu("danger",
              "Cette facture est déjà entièrement couverte par des demandes de paiement approuvées."));
  // The amount saved earlier no longer fits at submission: refused, checklist left unticked.
  EXPECT_EQ(poster(*e.demandeur.client, id, "soumettre", checklist()),
            attendu("danger", "Le montant demandé dépasse le reste dû sur la facture (0)."));
  EXPECT_FALSE(lire_demande(id).declaration_signee);
  EXPECT_EQ(lire_demande(id).statut, "brouillon");
  // An employee with no part in the request gets 403, whereas an id that matches no request gives
  // 404.
  EXPECT_EQ(employe("Tiers paiement").client->get(url_demande(id)).status, 403);
  EXPECT_EQ(e.demandeur.client->get(url_demande(999999)).status, 404);
}

// Two comparisons are covered: the invoice against the value received, and the sum of the order's
// invoices against the amount ordered. For 60 + 60 on an order of 100, each invoice matches the 60
// received, but 120 exceeds the 110 that a tolerance of 10 allows. The excess reported is 20,
// counted from the order and not from the limit. An invoice of 1050 on 1000 with tolerance 5
// passes, so the limit itself is accepted.
TEST_P(DemandesPaiement, TriangulationALaSoumission) {
  auto e = equipe();
  struct Cas {
    std::string nom;
    std::optional<double> tolerance;
    double commande, recu;
    std::vector<double> factures;  // the last one is the request's
    // Messages expected when the requester submits; an empty list means the submission goes
    // through.
    std::vector<std::string> messages;
  } cas[] = {
      {"received and invoiced alike, no tolerance", std::nullopt, 100, 100, {100}, {}},
      {"received 99",
       std::nullopt,
       100,
       99,
       {100},
       {"Écart de triangulation : la facture (100) ne correspond pas à la valeur reçue sur le bon de "
        "commande (99), "
        "écart de 1.0% au-delà de la tolérance autorisée."}},
      {"nothing received",
       5,
       100,
       0,
       {100},
       {"Écart de triangulation : la facture (100) ne correspond pas à la valeur reçue sur le bon de "
        "commande (0), "
        "écart de N/A au-delà de la tolérance autorisée."}},
      {"two invoices of 60 on 100, tolerance 10",
       10,
       100,
       60,
       {60, 60},
       {"Écart de triangulation : le cumul des factures sur ce bon de commande (120) dépasse le montant "
        "commandé "
        "(100) au-delà de la tolérance autorisée (dépassement de 20)."}},
      {"within tolerance", 5, 1000, 1000, {1050}, {}},
  };
  for (const auto& k : cas) {
    tolerance(k.tolerance);
    auto c = commande(fournisseur(), e.demandeur.employe, k.commande, k.recu);
    std::int64_t fid = 0;
    // `fid` ends on the last invoice, the one the request is made on; earlier ones only add to the
    // order's total.
    for (double m : k.factures) fid = facture(*e.demandeur.client, c.bc, code("T"), std::to_string(m));
    auto id = creer(*e.demandeur.client, fid);
    ASSERT_GT(id, 0) << k.nom;
    std::string attendus;
    for (const auto& m : k.messages) attendus += attendu("danger", m);
    auto obtenu = poster(*e.demandeur.client, id, "soumettre", checklist());
    if (k.messages.empty()) {
      EXPECT_EQ(obtenu, attendu("success", "Demande de paiement soumise pour approbation.")) << k.nom;
      // Only refused cases go on to the administrator's forced submission.
      continue;
    }
    EXPECT_EQ(obtenu, attendus) << k.nom;
    EXPECT_EQ(lire_demande(id).statut, "brouillon") << k.nom;
    EXPECT_FALSE(lire_demande(id).checklist_bc_conforme) << k.nom;
    // An administrator goes on, leaving the forced check's audit row.
    EXPECT_EQ(poster(*admin, id, "soumettre", checklist()),
              attendu("success", "Demande de paiement soumise pour approbation."))
        << k.nom;
    // The audit row keeps the very message that the requester was refused with. front() is valid
    // here because cases without a message have already moved on.
    auto trace = audit("depassement_triangulation_paiement_force", id);
    ASSERT_TRUE(trace) << k.nom;
    EXPECT_EQ(trace->details, k.messages.front()) << k.nom;
  }
  // The last case left a tolerance of 5; it is cleared so that it does not carry over.
  tolerance(std::nullopt);
}

// Cancelling an approved request gives its amount back to the invoice, and the committed amount
// never goes below 0.
TEST_P(DemandesPaiement, AnnulationEtFactureAnnulee) {
  tolerance(std::nullopt);
  auto e = equipe();
  auto c = commande(fournisseur(), e.demandeur.employe, 1000, 1000);
  auto fid = facture(*e.demandeur.client, c.bc, code("C"), "1000");
  // Cancelling an approved request of 600 when only 500 is committed brings it to 0.
  auto id = creer(*e.demandeur.client, fid);
  poster(*e.demandeur.client, id, "enregistrer", {{"montant_demande", "600"}});
  poster(*e.demandeur.client, id, "soumettre", checklist());
  decider(*e.chef.client, id, "approuver");
  decider(*admin, id, "approuver");
  ASSERT_EQ(lire_facture(fid).montant_engage, 600.0);
  {
    db::Session s(serveur->base());
    // Writes straight to the table to get a reservation smaller than the request: 500 - 600 would
    // give -100, and the cancellation must stop at 0.
    s.execute("UPDATE factures SET montant_engage = 500 WHERE id = ?", {fid});
    s.commit();
  }
  EXPECT_EQ(poster(*e.demandeur.client, id, "annuler"), attendu("success", "Demande de paiement annulée."));
  EXPECT_EQ(lire_facture(fid).montant_engage, 0.0);
  EXPECT_EQ(lire_demande(id).statut, "annule");
  EXPECT_EQ(poster(*e.demandeur.client, id, "annuler"),
            attendu("danger", "Cette demande ne peut plus être annulée."));

  // A draft on an invoice cancelled meanwhile cannot be submitted; no new request on it.
  auto brouillon = creer(*e.demandeur.client, fid);
  ASSERT_GT(brouillon, 0);
  e.demandeur.client->get(url_facture(fid));
  ASSERT_EQ(message(*e.demandeur.client, e.demandeur.client->post(url_facture(fid) + "/annuler")),
            attendu("success", "Facture annulée."));
  EXPECT_EQ(poster(*e.demandeur.client, brouillon, "soumettre", checklist()),
            attendu("danger", "La demande de paiement ne peut être soumise que sur une facture active."));
  EXPECT_EQ(lire_demande(brouillon).statut, "brouillon");
  e.demandeur.client->get(url_facture(fid));
  EXPECT_EQ(
      message(*e.demandeur.client, e.demandeur.client->post(url_facture(fid) + "/demande-paiement/creer")),
      attendu("danger", "La demande de paiement ne peut être créée que sur une facture active."));
}

// Both requests ask for the full 400 of one invoice. Submission and the supervisor's approval
// reserve nothing, so both reach the last step, where only one can fit.
TEST_P(DemandesPaiement, DeuxApprobationsSimultaneesNeReserventQueLeReste) {
  tolerance(std::nullopt);
  auto e = equipe();
  auto c = commande(fournisseur(), e.demandeur.employe, 400, 400);
  auto fid = facture(*e.demandeur.client, c.bc, code("D"), "400");
  std::int64_t ids[2];
  for (auto& id : ids) {
    id = creer(*e.demandeur.client, fid);
    ASSERT_EQ(poster(*e.demandeur.client, id, "soumettre", checklist()),
              attendu("success", "Demande de paiement soumise pour approbation."));
    // Leaves each request one approval away from its reservation, so the two simultaneous posts
    // compete for the same 400.
    decider(*e.chef.client, id, "approuver");
  }
  // Each approval has its own signed-in client, so the two posts share no client object.
  Client deux[2] = {connecte("admin_validateur"), connecte("admin_validateur")};
  // The pages are loaded beforehand so that the simultaneous part holds nothing but the two
  // approvals.
  for (auto& client : deux) client.get("/demandes-paiement/approbations");
  Reponse reponses[2];
  // Each call writes only to its own slot of `reponses`, which is read once both have finished.
  simultanement(2, [&](int i) { reponses[i] = deux[i].post(url_decision(ids[i], "approuver")); });
  // Two reservations would give 800.
  EXPECT_EQ(lire_facture(fid).montant_engage, 400.0);
  int approuvees = 0;
  for (int i = 0; i < 2; ++i) {
    auto d = lire_demande(ids[i]);
    if (d.statut == "approuve") {
      ++approuvees;
      // Either request may win, so the checks after this point apply to whichever one was refused.
      continue;
    }
    EXPECT_EQ(d.statut, "soumis");
    // The remainder quoted is 0 because the other approval had already taken the 400: the amount
    // is checked again at approval, with the same wording as at submission.
    EXPECT_EQ(message(deux[i], reponses[i]),
              attendu("danger", "Le montant demandé dépasse le reste dû sur la facture (0)."));
    db::Session s(serveur->base());
    // Exactly one pending step means that the refusal did not use up the administrator's step, and
    // that the supervisor's approval still stands.
    EXPECT_EQ(s.query<WorkflowStepInstance>()
                  .where("document_type = 'demande_paiement' AND document_id = ? AND statut = 'en_attente'",
                         {ids[i]})
                  .count(),
              1)
        << "the last step stays pending";
  }
  // Also rules out the case where both approvals are refused, which the loop alone would accept.
  EXPECT_EQ(approuvees, 1);
}

// Runs each test above once per database. GoogleTest requires the generated suffixes to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bases, DemandesPaiement, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace factures_http_test
