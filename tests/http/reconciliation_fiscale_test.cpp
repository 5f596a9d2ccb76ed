// The tax and social reconciliation pages end to end, on SQLite and PostgreSQL:
// closed-period checks, deposits with their refusals and proofs, the approval
// circuit (self-approval refused), due dates and penalty settings, the alert
// list, the two workbooks read back and the PDF report.
#include <gtest/gtest.h>

#include <thread>

#include "employes_test.h"
#include "simultane.h"
#include "lecture_xlsx.h"
#include "outils_pdf.h"
#include "approvals/workflow_records.h"
#include "payroll/paie_records.h"
#include "payroll_outputs/virements_budget_reconciliation_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace reconciliation_fiscale_http_test {

// Drives the reconciliation pages through HTTP and then reads the database, the workbooks or the
// PDF to check what was really stored. A typical test inserts a pay period with the periode
// helper, opens its page so that the server creates the obligations, looks up an obligation id,
// then posts forms and searches the returned page for the expected message. That order matters:
// before the first visit the lookup finds nothing. Tests work on separate months of 2025. Those
// that change something global, such as an approval rule or a trigger, undo it before they end.
const std::string PDF_MINI = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
// Two lock messages exist because the server words a refused deposit differently from a refused
// change. Declarations, payments, receipts and justifications are deposits; a due date or a
// justification's status is a change.
const std::string VERROU_DEPOT = "Cette période est en cours de vérification ou clôturée : aucun dépôt n'est possible.";
const std::string VERROU_MODIF =
    "Cette période est en cours de vérification ou clôturée : aucune modification n'est possible.";
const std::string FORMAT = "Format de document non supporté (PDF, PNG ou JPG uniquement).";

// The helpers split the work in two: periode, obligation and compter go straight to the database,
// while envoyer and envoyer_fichier go through the server as a browser would.
class PagesReconciliation : public ServeurParBase<PagesReconciliation> {
 protected:
  // A closed monthly period with two pay lines; returns its id.
  std::int64_t periode(int annee, unsigned mois, const char* statut = "cloture") {
    // The commit at the end is what makes the rows visible to the server, which reads through its
    // own connections. The insert of the period must come before the lines because it fills in
    // p.id.
    db::Session s(serveur->base());
    PayrollPeriod p;
    p.date_debut = std::chrono::year{annee} / std::chrono::month{mois} / 1;
    // The end is the real last day of the month, for instance 30 June 2025. The automatic due date
    // is counted from it, so a fixed day here would shift the dates expected further down.
    p.date_fin = std::chrono::year_month_day_last(std::chrono::year{annee}, std::chrono::month_day_last{std::chrono::month{mois}});
    p.statut = statut;
    s.insert(p);
    for (int i = 0; i < 2; ++i) {
      Employee e;
      // Matricule and name are generated because several tests, and both turns of this loop,
      // insert employees that could otherwise collide.
      e.matricule = unique("M");
      e.prenom_nom = unique("Employé fiscal");
      e.date_embauche = std::chrono::year{2020} / 1 / 1;
      s.insert(e);
      PayrollLine l;
      l.period_id = p.id;
      l.employee_id = e.id;
      // The expected totals come from these figures, doubled for two lines: ITS 2 x 50000 =
      // 100000, INPS 2 x (3600 + 16400) = 40000, AMO 2 x (3060 + 3500) = 13120. Changing one means
      // changing the assertions on pages, alerts and exports.
      l.its_net = 50000;
      l.inps_salarial = 3600;
      l.inps_patronal = 16400;
      l.amo_salarial = 3060;
      l.amo_patronal = 3500;
      l.taxe_logement = 1000;
      l.cfe = 3500;
      s.insert(l);
    }
    s.commit();
    return p.id;
  }
  // Returns 0 when the period has no obligation of that type, which is the case until its page has
  // been opened while the period is closed. Callers open the page first, or use the 0 to prove
  // that nothing was created.
  std::int64_t obligation(std::int64_t period_id, const std::string& type) {
    db::Session s(serveur->base());
    auto o = s.query<ObligationFiscaleSociale>()
                 .where("period_id = ? AND type_impot_cotisation = ?", {period_id, type})
                 .first();
    return o ? o->id : 0;
  }
  static std::string page(std::int64_t period_id) { return "/fiscal-social/periode/" + std::to_string(period_id); }
  static std::string depot(std::int64_t obligation_id, const std::string& quoi) {
    return "/fiscal-social/obligation/" + std::to_string(obligation_id) + "/" + quoi + "/ajouter";
  }
  // Posts a form from the period page and returns the page it comes back to.
  std::string envoyer(Client& c, std::int64_t period_id, const std::string& chemin, const Champs& champs) {
    return apres_post(c, page(period_id), chemin, champs);
  }
  std::string envoyer_fichier(Client& c, std::int64_t period_id, const std::string& chemin, const Champs& champs,
                              const std::string& nom, const std::string& contenu) {
    // The plain fields carry an empty file name and type; only the document part has a name. Note
    // the order inside a part: content comes before file name, the reverse of this method's own
    // parameters.
    c.get(page(period_id));
    httplib::MultipartFormDataItems items;
    for (auto& [k, v] : champs) items.push_back({k, v, "", ""});
    items.push_back({"document", contenu, nom, "application/octet-stream"});
    auto r = c.post_multipart(chemin, items);
    // A refusal is also a redirect, with its message shown on the next page, so 302 is expected
    // for good and bad files alike. The caller tells them apart by the text returned.
    EXPECT_EQ(r.status, 302) << chemin << ": " << r.body.substr(0, 300);
    return lisible(c.suivre(r).body);
  }
  // The argument is pasted after FROM, so a caller may add a WHERE clause to the table name, as
  // the test on failed payments does.
  long long compter(const std::string& table) {
    db::Session s(serveur->base());
    return s.scalaire("SELECT COUNT(*) FROM " + table)->en_entier();
  }
};

TEST_P(PagesReconciliation, PeriodesIntrouvablesOuNonCloturees) {
  auto ouverte = periode(2025, 2, "brouillon");
  // An unknown period is a 404 on all four addresses, whereas a known but open one is sent back to
  // the list with an explanation.
  for (const char* suffixe : {"", "/historique", "/export.xlsx", "/export.pdf"})
    EXPECT_EQ(admin->get("/fiscal-social/periode/999999" + std::string(suffixe)).status, 404) << suffixe;
  for (const char* suffixe : {"", "/export.xlsx", "/export.pdf"}) {
    auto r = admin->get(page(ouverte) + suffixe);
    ASSERT_EQ(r.status, 302) << suffixe;
    EXPECT_NE(r.location().find("/fiscal-social/periodes"), std::string::npos);
    EXPECT_NE(lisible(admin->suivre(r).body)
                  .find("La réconciliation fiscale n'est disponible que pour une période clôturée."),
              std::string::npos)
        << suffixe;
  }
  EXPECT_EQ(admin->get(page(ouverte) + "/historique").status, 200) << "the history needs no closed period";
  admin->get("/fiscal-social/periodes");
  auto r = admin->post(page(ouverte) + "/soumettre");
  EXPECT_NE(lisible(admin->suivre(r).body)
                .find("La réconciliation fiscale n'est disponible que pour une période clôturée."),
            std::string::npos);
  EXPECT_EQ(obligation(ouverte, "its"), 0) << "nothing refreshed for an open period";
  // Neither the visits nor the attempted submission may leave a reconciliation row behind for an
  // open period.
  db::Session s(serveur->base());
  EXPECT_FALSE(s.query<ReconciliationFiscalePeriode>().where("period_id = ?", {ouverte}).first());
  // With no reconciliation row for this period there is nothing to decide on, hence 404. Both
  // texts are sent so that a missing reason cannot be the cause of the refusal.
  for (const char* q : {"approuver", "rejeter", "reouvrir"})
    EXPECT_EQ(admin->post(page(ouverte) + "/" + q, {{"commentaire", "x"}, {"motif", "x"}}).status, 404) << q;

  auto lecteur = connecte("lecture_seule");
  // Only the absence of the page is required here: a redirect and a 403 both satisfy the check.
  EXPECT_NE(lecteur.get("/fiscal-social/parametres-penalites").status, 200);
}

TEST_P(PagesReconciliation, DepotsEtLeursRefus) {
  auto mars = periode(2025, 3);
  auto page_mars = lisible(admin->get(page(mars)).body);
  EXPECT_NE(page_mars.find("Déclaration manquante"), std::string::npos);
  // These ids exist only because the page was fetched just above; that visit created the
  // obligations from the pay lines.
  auto its = obligation(mars, "its"), inps = obligation(mars, "inps");
  ASSERT_NE(its, 0);
  {
    db::Session s(serveur->base());
    EXPECT_DOUBLE_EQ(s.find<ObligationFiscaleSociale>(inps)->montant_du, 40000) << "both shares of both lines";
  }
  // Both forms are valid as they stand. Each refusal below replaces one field through avec, so the
  // message can only come from that field.
  const Champs decl{{"type_declaration", "initiale"}, {"montant_declare", "100000"}, {"date_declaration", "2025-04-10"}};
  const Champs paie{{"montant", "60000"}, {"date_paiement", "2025-04-12"}, {"moyen_paiement", "virement"}};
  // The numeric cases include a decimal comma, a space between thousands, and \"nan\" and \"inf\",
  // which C++ number parsing can accept as floating-point values. Zero and negative payments are
  // numbers, so they get the message about sign instead. The date 2025-13-01 has the right shape
  // but no such month.
  struct Cas {
    std::string quoi;
    Champs champs;
    std::string message;
  } refus[] = {
      {"declaration", avec(decl, {{"type_declaration", "autre"}}), "Type de déclaration invalide."},
      {"declaration", avec(decl, {{"montant_declare", "1,5"}}), "Le montant déclaré doit être numérique."},
      {"declaration", avec(decl, {{"montant_declare", "nan"}}), "Le montant déclaré doit être numérique."},
      {"declaration", avec(decl, {{"montant_declare", "inf"}}), "Le montant déclaré doit être numérique."},
      {"declaration", avec(decl, {{"date_declaration", "10/04/2025"}}), "Date de déclaration invalide."},
      {"paiement", avec(paie, {{"montant", "abc"}}), "Le montant doit être numérique."},
      {"paiement", avec(paie, {{"montant", "0"}}), "Le montant du paiement doit être positif."},
      {"paiement", avec(paie, {{"montant", "-5"}}), "Le montant du paiement doit être positif."},
      {"paiement", avec(paie, {{"date_paiement", ""}}), "Date de paiement invalide."},
      {"paiement", avec(paie, {{"moyen_paiement", "carte"}}), "Moyen de paiement invalide."},
      {"recu", {{"numero", "  "}, {"montant", "1"}, {"date_recu", "2025-04-20"}}, "Le numéro du reçu est obligatoire."},
      {"recu", {{"numero", "X"}, {"montant", "1 000"}, {"date_recu", "2025-04-20"}}, "Le montant doit être numérique."},
      {"recu", {{"numero", "X"}, {"montant", "1"}, {"date_recu", "2025-13-01"}}, "Date du reçu invalide."},
      {"justification-ecart", {{"justification", " "}}, "La justification est obligatoire."},
      {"justification-ecart", {{"justification", "x"}, {"decision_traitement", "oubli"}},
       "Décision de traitement invalide."},
      {"justification-ecart", {{"justification", "x"}, {"date_cible", "demain"}}, "Date cible invalide."},
  };
  // Taken after the first visit, otherwise the obligations created by it would count as changes.
  // Since envoyer returns to the period page each time, the comparison also shows that repeated
  // visits write nothing.
  auto avant = contenu_base(serveur->base());
  for (auto& c : refus) {
    auto retour = envoyer(*admin, mars, depot(its, c.quoi), c.champs);
    EXPECT_NE(retour.find(c.message), std::string::npos) << c.quoi << ": " << c.message;
  }
  // Name and content are both checked: valid PDF bytes are refused under .gif or with no
  // extension, and plain text is refused under .pdf.
  for (auto [nom, contenu] : {std::pair{"preuve.gif", PDF_MINI}, {"preuve", PDF_MINI}, {"faux.pdf", std::string("texte")}}) {
    auto retour = envoyer_fichier(*admin, mars, depot(its, "declaration"), decl, nom, contenu);
    EXPECT_NE(retour.find(FORMAT), std::string::npos) << nom;
  }
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty()) << "no refusal writes anything";
  // The form is valid here, so the 404 is due to the obligation id alone.
  EXPECT_EQ(admin->post(depot(999999, "paiement"), paie).status, 404);

  // Accepted: a declaration with a proof, two instalments, a justification, a receipt.
  auto retour = envoyer_fichier(*admin, mars, depot(its, "declaration"), avec(decl, {{"montant_declare", "-0.5"}}),
                                "Déclaration ITS.PDF", PDF_MINI);
  // A declared amount may be negative, here -0.5, while a payment must be above zero. The
  // upper-case extension is accepted too.
  EXPECT_NE(retour.find("Déclaration enregistrée."), std::string::npos);
  // The same file name is sent again at once, so that a storage name built from the name and the
  // time alone would overwrite the first proof.
  envoyer_fichier(*admin, mars, depot(its, "declaration"), avec(decl, {{"reference", "=1+1"}}), "Déclaration ITS.PDF",
                  PDF_MINI);
  EXPECT_NE(envoyer(*admin, mars, depot(its, "paiement"), paie).find("Paiement enregistré."), std::string::npos);
  // Two instalments of 60000 make 120000 paid on 100000 due. This overpayment of 20000 is the gap
  // that the justification records later.
  envoyer(*admin, mars, depot(its, "paiement"), avec(paie, {{"montant", "60000"}}));
  db::Session s(serveur->base());
  // Ordering by id makes decls[0] the -0.5 declaration and decls[1] the one with a reference.
  auto decls = s.query<DeclarationFiscale>().where("obligation_id = ?", {its}).order_by("id").all();
  ASSERT_EQ(decls.size(), 2u);
  // The accent is dropped and the space becomes an underscore, but the case of the extension is
  // kept.
  EXPECT_EQ(decls[0].nom_fichier, "Declaration_ITS.PDF");
  EXPECT_NE(decls[0].chemin_stockage, decls[1].chemin_stockage) << "one name, one second: two files";
  auto doc = admin->get("/fiscal-social/declaration/" + std::to_string(decls[0].id) + "/document");
  EXPECT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body, PDF_MINI);
  // The upload announced application/octet-stream, so the type served is not simply the one the
  // client sent.
  EXPECT_EQ(doc.header("Content-Type"), "application/pdf");
  EXPECT_EQ(admin->get("/fiscal-social/paiement/999999/document").status, 404);
  auto paiement = s.query<PaiementFiscal>().where("obligation_id = ?", {its}).first();
  EXPECT_EQ(admin->get("/fiscal-social/paiement/" + std::to_string(paiement->id) + "/document").status, 404)
      << "no proof";
  // This takes the oldest declaration deposit in the whole base, not the oldest for this
  // obligation. A test that files a declaration on the same base beforehand would break the two
  // checks below.
  auto audit = s.query<AuditLog>().where("action = 'depot_declaration_fiscale'").order_by("id").first();
  EXPECT_EQ(audit->details, "type=its ; initiale ; montant=-0.5");
  EXPECT_EQ(audit->entite_id, std::to_string(its));

  envoyer(*admin, mars, depot(its, "justification-ecart"), {{"justification", "Double virement"}});
  envoyer(*admin, mars, depot(its, "paiement"), avec(paie, {{"montant", "1"}}));
  auto j = s.query<JustificationEcartFiscal>().where("obligation_id = ?", {its}).first();
  // The gap is stored when the justification is written. The later payment of 1 brings the real
  // gap to 20001, yet the record must still say 20000.
  EXPECT_DOUBLE_EQ(j->ecart, 20000) << "paid 120 000 on 100 000 due, taken once";
  EXPECT_EQ(j->statut, "ouvert");
  auto url_statut = "/fiscal-social/justification-ecart/" + std::to_string(j->id) + "/statut";
  // An unknown status is refused first and leaves the justification usable, so the valid change
  // that follows succeeds.
  EXPECT_NE(envoyer(*admin, mars, url_statut, {{"statut", "ferme"}}).find("Statut invalide."), std::string::npos);
  EXPECT_NE(envoyer(*admin, mars, url_statut, {{"statut", "resolu"}}).find("Statut mis à jour."), std::string::npos);
  EXPECT_EQ(admin->post("/fiscal-social/justification-ecart/999999/statut", {{"statut", "resolu"}}).status, 404);
  EXPECT_EQ(admin->get("/fiscal-social/justification-ecart/" + std::to_string(j->id) + "/document").status, 404);
  // A proof gone from storage answers 404.
  std::filesystem::remove_all(serveur->data_dir() / "declarations_fiscales");
  // The database row still names the file, but its folder was just deleted: the download must
  // answer 404 rather than fail.
  EXPECT_EQ(admin->get("/fiscal-social/declaration/" + std::to_string(decls[0].id) + "/document").status, 404);
  // Locked by a submission, the justification's status no longer changes.
  executer("INSERT INTO reconciliations_fiscales_periode (period_id, statut, workflow_cycle_actuel) VALUES (?, 'soumis', 1)",
           {mars});
  // The submitted state was inserted by SQL with no approval step, so the refusal rests on the
  // reconciliation's status alone.
  EXPECT_NE(envoyer(*admin, mars, url_statut, {{"statut", "ouvert"}}).find(VERROU_MODIF), std::string::npos);
  // A rejected reconciliation accepts deposits again; without this, the March receipts below would
  // be refused as locked.
  executer("UPDATE reconciliations_fiscales_periode SET statut = 'rejete' WHERE period_id = ?", {mars});

  // Receipt numbers: unique per administration across periods, trimmed, case-sensitive.
  auto avril = periode(2025, 4);
  // April needs its own visit before its obligations can be looked up.
  admin->get(page(avril));
  auto inps_avril = obligation(avril, "inps"), its_avril = obligation(avril, "its");
  const Champs recu{{"numero", "R-1"}, {"montant", "100"}, {"date_recu", "2025-04-20"}};
  EXPECT_NE(envoyer(*admin, mars, depot(inps, "recu"), recu).find("Reçu enregistré."), std::string::npos);
  auto premier = s.query<RecuAdministration>().where("numero = 'R-1'").first()->id;
  // The spaces are trimmed before comparison, so \" R-1 \" matches the March receipt although the
  // period differs. The message points to the first receipt by its id and the start date of its
  // period.
  auto doublon = envoyer(*admin, avril, depot(inps_avril, "recu"), avec(recu, {{"numero", " R-1 "}}));
  EXPECT_NE(doublon.find("Ce numéro de reçu est déjà enregistré pour cette administration (reçu #" +
                         std::to_string(premier) + ", période du 01/03/2025)."),
            std::string::npos);
  EXPECT_NE(envoyer(*admin, avril, depot(inps_avril, "recu"), avec(recu, {{"numero", "r-1"}})).find("Reçu enregistré."),
            std::string::npos);
  // The same number R-1 passes because ITS and INPS belong to different administrations;
  // uniqueness holds within one administration.
  EXPECT_NE(envoyer(*admin, avril, depot(its_avril, "recu"), recu).find("Reçu enregistré."), std::string::npos);
  auto autre_paiement = std::to_string(paiement->id);
  // The payment belongs to the March ITS obligation, so it cannot be attached to April's. The next
  // call reuses R-2 with the right obligation and succeeds, which also proves that this refusal
  // did not reserve the number.
  EXPECT_NE(envoyer(*admin, avril, depot(its_avril, "recu"), {{"numero", "R-2"}, {"montant", "1"}, {"date_recu", "2025-04-20"}, {"paiement_id", autre_paiement}})
                .find("Paiement sélectionné invalide."),
            std::string::npos)
      << "a payment of another obligation";
  EXPECT_NE(envoyer(*admin, mars, depot(its, "recu"), {{"numero", "R-2"}, {"montant", "1"}, {"date_recu", "2025-04-20"}, {"paiement_id", autre_paiement}})
                .find("Reçu enregistré."),
            std::string::npos);
}

TEST_P(PagesReconciliation, CircuitSansAutoApprobation) {
  auto p = periode(2025, 5);
  admin->get(page(p));
  auto its = obligation(p, "its");
  auto r = envoyer(*admin, p, page(p) + "/soumettre", {});
  EXPECT_NE(r.find("Réconciliation soumise pour vérification."), std::string::npos);
  db::Session s(serveur->base());
  auto rec = *s.query<ReconciliationFiscalePeriode>().where("period_id = ?", {p}).first();
  EXPECT_EQ(rec.statut, "soumis");
  EXPECT_EQ(rec.workflow_cycle_actuel, 1);
  // No rule is set up in this test, and the circuit then has a single step. One approval is
  // therefore enough to close the reconciliation below.
  EXPECT_EQ(s.query<WorkflowStepInstance>()
                .where("document_type = 'reconciliation_fiscale_periode' AND document_id = ?", {rec.id})
                .count(),
            1);
  EXPECT_NE(envoyer(*admin, p, page(p) + "/soumettre", {}).find("Cette réconciliation est déjà soumise ou clôturée."),
            std::string::npos);

  // Locked: every deposit and change refused; downloads still answer.
  EXPECT_NE(envoyer(*admin, p, depot(its, "paiement"), {{"montant", "1"}, {"date_paiement", "2025-06-01"}}).find(VERROU_DEPOT),
            std::string::npos);
  // Setting a due date is a change and not a deposit, hence the other lock message.
  EXPECT_NE(envoyer(*admin, p, "/fiscal-social/obligation/" + std::to_string(its) + "/echeance/definir",
                    {{"date_echeance", "2025-06-15"}})
                .find(VERROU_MODIF),
            std::string::npos);
  EXPECT_EQ(admin->get(page(p) + "/export.pdf").status, 200);
  EXPECT_NE(envoyer(*admin, p, depot(its, "justification-ecart"), {{"justification", "x"}}).find(VERROU_DEPOT),
            std::string::npos);

  // The submitter, an administrator without employee, never decides his own reconciliation.
  auto page_soumetteur = admin->get(page(p));
  // The form is hidden from the submitter, and the direct posts that follow are refused with 403,
  // so the rule does not depend on the page alone.
  EXPECT_EQ(page_soumetteur.body.find("form-approuver"), std::string::npos);
  EXPECT_EQ(admin->post(page(p) + "/approuver").status, 403);
  EXPECT_EQ(admin->post(page(p) + "/rejeter", {{"commentaire", "non"}}).status, 403);

  auto verificateur = connecte("admin_validateur");
  EXPECT_NE(verificateur.get(page(p)).body.find("form-approuver"), std::string::npos);
  // A blank reason leaves the step pending, which is why the same checker can reject properly in
  // the next call.
  EXPECT_NE(envoyer(verificateur, p, page(p) + "/rejeter", {{"commentaire", "  "}})
                .find("Indiquez le motif du rejet : le préparateur doit savoir quoi corriger."),
            std::string::npos);
  EXPECT_NE(envoyer(verificateur, p, page(p) + "/rejeter", {{"commentaire", "ITS à revoir"}})
                .find("Réconciliation rejetée et renvoyée au préparateur."),
            std::string::npos);
  // The rejection ended the step, so a late approval finds nothing waiting and cannot revive the
  // cycle.
  EXPECT_NE(envoyer(verificateur, p, page(p) + "/approuver", {}).find("Cette réconciliation n'est pas en attente de décision."),
            std::string::npos);
  // No means of payment is sent and the payment is still recorded: the field is checked when given
  // but may be left out.
  EXPECT_NE(envoyer(*admin, p, depot(its, "paiement"), {{"montant", "1"}, {"date_paiement", "2025-06-01"}}).find("Paiement enregistré."),
            std::string::npos)
      << "deposits resume after a rejection";
  envoyer(*admin, p, page(p) + "/soumettre", {});
  rec = *s.find<ReconciliationFiscalePeriode>(rec.id);
  // Submitting again after a rejection opens a new cycle, so the number goes from 1 to 2.
  EXPECT_EQ(rec.workflow_cycle_actuel, 2);
  // The reconciliation is only submitted at this point. Reopening is reserved for a closed one,
  // even with a reason given.
  EXPECT_NE(envoyer(*admin, p, page(p) + "/reouvrir", {{"motif", "x"}}).find("Seule une réconciliation clôturée peut être réouverte."),
            std::string::npos);
  EXPECT_NE(envoyer(verificateur, p, page(p) + "/approuver", {{"commentaire", "ok"}}).find("Réconciliation clôturée."),
            std::string::npos);
  rec = *s.find<ReconciliationFiscalePeriode>(rec.id);
  EXPECT_EQ(rec.statut, "cloture");
  EXPECT_TRUE(rec.cloture_le);

  EXPECT_NE(envoyer(*admin, p, page(p) + "/reouvrir", {{"motif", " "}}).find("Le motif de réouverture est obligatoire."),
            std::string::npos);
  EXPECT_NE(envoyer(*admin, p, page(p) + "/reouvrir", {{"motif", "Reçu INPS arrivé"}})
                .find("Réconciliation réouverte : les dépôts sont de nouveau possibles."),
            std::string::npos);
  rec = *s.find<ReconciliationFiscalePeriode>(rec.id);
  EXPECT_EQ(rec.statut, "brouillon");
  // Reopening itself moves the cycle from 2 to 3 and clears the closing date, while the reopening
  // record keeps 2 as the cycle that had been closed.
  EXPECT_EQ(rec.workflow_cycle_actuel, 3);
  EXPECT_FALSE(rec.cloture_le);
  auto reouverture = s.query<ReconciliationFiscaleReouverture>().where("reconciliation_id = ?", {rec.id}).first();
  EXPECT_EQ(reouverture->cycle_precedent, 2);
  envoyer(*admin, p, page(p) + "/soumettre", {});
  // The number was already raised by the reopening, so this submission keeps 3. Only a submission
  // that follows a rejection adds one, and counting here as well would skip a cycle.
  EXPECT_EQ(s.find<ReconciliationFiscalePeriode>(rec.id)->workflow_cycle_actuel, 3) << "no further increment";

  auto historique = lisible(admin->get(page(p) + "/historique").body);
  for (const char* a : {"Soumis pour vérification", "Rejeté", "Étape approuvée", "Réouvert", "Paiement enregistré"})
    EXPECT_NE(historique.find(a), std::string::npos) << a;
}

TEST_P(PagesReconciliation, EcheancesParametresEtAlertes) {
  admin->get("/fiscal-social/periodes");
  auto p = periode(2025, 6);
  admin->get(page(p));
  auto its = obligation(p, "its");
  const std::string parametres = "/fiscal-social/parametres-penalites";
  EXPECT_EQ(admin->get(parametres).status, 200);
  EXPECT_EQ(compter("parametres_penalite_fiscale"), 5);
  // Only the ITS fields are sent; the form is accepted without those of the other types.
  auto champs = [](const std::string& delai, const std::string& taux, const std::string& methode) {
    return Champs{{"type_its_delai_jours_echeance", delai},
                  {"type_its_taux_penalite_retard", taux},
                  {"type_its_methode_penalite", methode}};
  };
  auto avant = contenu_base(serveur->base());
  // These posts return to the settings page and not to a period, so the envoyer helper does not
  // fit.
  auto refus = lisible(admin->suivre(admin->post(parametres, champs("quinze", "0.05", "mois"))).body);
  EXPECT_NE(refus.find("ITS (Impôt sur les Traitements et Salaires) : le délai d'échéance doit être un nombre entier de jours."),
            std::string::npos);
  admin->get(parametres);
  // The rate is a fraction with a decimal point: 0.05 means 5 %. A percentage typed with a comma
  // is refused.
  refus = lisible(admin->suivre(admin->post(parametres, champs("15", "5,0", "mois"))).body);
  EXPECT_NE(refus.find("ITS (Impôt sur les Traitements et Salaires) : le taux de pénalité doit être un nombre (0.05 pour 5 %)."),
            std::string::npos);
  EXPECT_TRUE(tables_changees(serveur->base(), avant).empty());

  const std::string echeance = "/fiscal-social/obligation/" + std::to_string(its) + "/echeance/definir";
  // This must run before the settings are saved: both attempts so far were refused, so ITS still
  // has no delay to count from.
  EXPECT_NE(envoyer(*admin, p, echeance, {{"calculer_depuis_delai", "1"}})
                .find("Aucun délai n'est configuré pour ce type d'obligation (Paramètres > Pénalités fiscales)."),
            std::string::npos);
  admin->get(parametres);
  // An unknown method does not block the form. The delay and the rate are saved and the method is
  // left empty, since the match is case-sensitive.
  EXPECT_NE(lisible(admin->suivre(admin->post(parametres, champs("15", "0.05", "Mois"))).body).find("Paramètres enregistrés."),
            std::string::npos);
  db::Session s(serveur->base());
  auto reglage = s.query<ParametrePenaliteFiscale>().where("type_impot_cotisation = 'its'").first();
  EXPECT_EQ(reglage->delai_jours_echeance, 15);
  EXPECT_FALSE(reglage->methode_penalite) << "\"Mois\" is no method";
  EXPECT_NE(envoyer(*admin, p, echeance, {{"calculer_depuis_delai", "1"}}).find("Échéance enregistrée."),
            std::string::npos);
  // The delay runs from the end of the period: 30 June 2025 plus 15 days gives 15 July 2025.
  EXPECT_EQ(s.find<ObligationFiscaleSociale>(its)->date_echeance, std::chrono::year{2025} / 7 / 15);
  EXPECT_NE(envoyer(*admin, p, echeance, {}).find("Indiquez une date d'échéance ou demandez le calcul automatique."),
            std::string::npos);
  EXPECT_NE(envoyer(*admin, p, echeance, {{"date_echeance", "15-04-2025"}}).find("Date d'échéance invalide."),
            std::string::npos);

  // Due yesterday and not reconciled: late by one day, 5 % of the amount due per started month.
  auto hier = aujourdhui();
  // A calendar date has no subtraction by days, so it is turned into a day count and back, which
  // also handles the first of a month.
  hier = Date{std::chrono::sys_days{hier} - std::chrono::days{1}};
  envoyer(*admin, p, echeance, {{"date_echeance", date_iso(hier)}});
  auto alertes = lisible(admin->get("/fiscal-social/alertes").body);
  // The closing quote keeps obligation 1 from matching 12. The text is then cut at the end of the
  // table row, so that another obligation's alert cannot satisfy the checks.
  auto ligne = alertes.find("data-obligation=\"" + std::to_string(its) + "\"");
  ASSERT_NE(ligne, std::string::npos);
  auto fin = alertes.find("</tr>", ligne);
  auto tr = alertes.substr(ligne, fin - ligne);
  EXPECT_NE(tr.find("En retard"), std::string::npos);
  // The penalty is computed although the method was left empty by the save above, and one day late
  // already counts as a whole month.
  EXPECT_NE(tr.find("5 000"), std::string::npos) << tr;  // 100 000 x 0.05
  EXPECT_NE(tr.find("Déclaration manquante"), std::string::npos);
}

TEST_P(PagesReconciliation, ClasseursEtRapportPdf) {
  auto p = periode(2025, 7);
  admin->get(page(p));
  auto its = obligation(p, "its");
  envoyer(*admin, p, depot(its, "declaration"),
          {{"type_declaration", "initiale"}, {"montant_declare", "100000"}, {"date_declaration", "2025-04-10"},
           {"reference", "=SUM(A1:A2)"}});
  // Declared and paid amounts both equal the 100000 due, so the receipt is the one thing missing
  // and the status becomes \"Reçu manquant\".
  envoyer(*admin, p, depot(its, "paiement"), {{"montant", "100000"}, {"date_paiement", "2025-04-12"}});

  auto synthese = admin->get("/fiscal-social/periodes/export.xlsx");
  ASSERT_EQ(synthese.status, 200);
  EXPECT_NE(synthese.header("Content-Disposition").find("Synthese_reconciliation_fiscale.xlsx"), std::string::npos);
  auto cs = lire_xlsx(synthese.body);
  EXPECT_EQ(cs.titre_feuille, "Synthèse");
  EXPECT_EQ(cs.valeur("A1"), "Période");
  EXPECT_EQ(cs.valeur("G1"), "Échéance");
  // The pane is frozen at A2, which keeps the heading row in view while scrolling.
  EXPECT_EQ(cs.volet_fige, "A2");
  EXPECT_DOUBLE_EQ(cs.hauteurs[1], 24);
  EXPECT_NE(cs.description_style(cs.cellules["A1"].style).find("1A2B4C"), std::string::npos);

  auto r = admin->get(page(p) + "/export.xlsx");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.header("Content-Disposition").find("Reconciliation_fiscale_07-2025.xlsx"), std::string::npos);
  auto c = lire_xlsx(r.body);
  // The order of the sheets matters below: the reader takes a position counted from 1, so 2 is
  // \"Déclarations\" and 6 is \"Historique\".
  EXPECT_EQ(c.titres_feuilles,
            (std::vector<std::string>{"Obligations", "Déclarations", "Paiements", "Reçus", "Justifications", "Historique"}));
  EXPECT_EQ(c.valeur("A2"), "AMO (salarial + patronal)");
  // Both shares of both pay lines: 2 x (3060 + 3500) = 13120.
  EXPECT_EQ(c.valeur("C2"), "13120");
  EXPECT_EQ(c.valeur("A5"), "ITS (Impôt sur les Traitements et Salaires)");
  EXPECT_EQ(c.valeur("B5"), "Reçu manquant");
  EXPECT_EQ(c.valeur("D5"), "100000");
  EXPECT_EQ(c.valeur("D2"), "") << "no declaration: an empty cell";
  auto d = lire_xlsx(r.body, 2);
  EXPECT_EQ(d.valeur("E2"), "=SUM(A1:A2)");
  // The cell's kind is checked along with its value, because a reference starting with an equals
  // sign would be calculated by the spreadsheet if it were written as a formula.
  EXPECT_TRUE(d.cellules["E2"].texte && !d.cellules["E2"].formule) << "user text stays text";
  EXPECT_EQ(d.valeur("D2"), "10/04/2025");
  auto h = lire_xlsx(r.body, 6);
  // The declaration was filed before the payment and stands in the first data row, so the history
  // runs from oldest to newest.
  EXPECT_EQ(h.valeur("B2"), "Déclaration déposée");

  auto pdf = admin->get(page(p) + "/export.pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_NE(pdf.header("Content-Disposition").find("Reconciliation_fiscale_07-2025.pdf"), std::string::npos);
  PdfLu lu(pdf.body);
  EXPECT_TRUE(lu.rendu_sans_erreur("reconciliation_fiscale"));
  EXPECT_EQ(lu.titre(), "Réconciliation fiscale et sociale 07/2025");
  auto texte = lu.texte();
  // \"Brouillon\" is expected because this reconciliation was never submitted; the report does not
  // need it closed.
  for (const char* attendu : {"RÉCONCILIATION FISCALE ET SOCIALE — 07/2025", "TOTAL", "100 000", "Brouillon",
                              "01/07/2025 – 31/07/2025", "Reçu manquant"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  db::Session s(serveur->base());
  // The summary covers all periods, so its audit entry carries \"*\" instead of an id. The count
  // of one holds as long as nothing else on this base exports the summary.
  for (auto [action, id] : {std::pair{"export_synthese_fiscale_xlsx", std::string("*")},
                            {"export_reconciliation_fiscale_xlsx", std::to_string(p)},
                            {"export_reconciliation_fiscale_pdf", std::to_string(p)}})
    EXPECT_EQ(s.query<AuditLog>().where("action = ? AND entite_id = ?", {std::string(action), id}).count(), 1)
        << action;
}

// A deposit whose record cannot be written leaves no file behind.
TEST_P(PagesReconciliation, PreuveRetireeQuandRienNEstEnregistre) {
  if (GetParam() != Base::sqlite) GTEST_SKIP() << "the failure is provoked by a SQLite trigger";
  auto p = periode(2025, 9);
  admin->get(page(p));
  auto its = obligation(p, "its");
  // The form is valid, so the request gets as far as the insert and fails there. The trigger hits
  // payments for every obligation, which is why it is dropped right after the request, before any
  // check.
  executer("CREATE TRIGGER panne_paiement BEFORE INSERT ON paiements_fiscaux BEGIN SELECT RAISE(ABORT, 'panne'); END");
  admin->get(page(p));
  httplib::MultipartFormDataItems items{{"montant", "10", "", ""}, {"date_paiement", "2025-10-01", "", ""},
                                        {"document", PDF_MINI, "virement.pdf", "application/pdf"}};
  auto r = admin->post_multipart(depot(its, "paiement"), items);
  executer("DROP TRIGGER panne_paiement");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(compter("paiements_fiscaux WHERE obligation_id = " + std::to_string(its)), 0);
  auto dossier = serveur->data_dir() / "paiements_fiscaux";
  // Counts the files whose name starts with the obligation id and an underscore; the underscore
  // keeps id 1 from matching 12. The folder is tested first because iterating over a missing one
  // throws.
  int fichiers = 0;
  if (std::filesystem::exists(dossier))
    for (auto& f : std::filesystem::directory_iterator(dossier))
      fichiers += f.path().filename().string().rfind(std::to_string(its) + "_", 0) == 0;
  EXPECT_EQ(fichiers, 0);
}

// Two checkers approving at the same moment: one decision is recorded, the
// other is told so; neither ends on the error page.
TEST_P(PagesReconciliation, DecisionsSimultanees) {
  auto p = periode(2025, 10);
  admin->get(page(p));
  envoyer(*admin, p, page(p) + "/soumettre", {});
  Client un = connecte("admin_validateur"), deux = connecte("admin_validateur");
  // Both open the page before either decides, so each starts from a reconciliation still waiting
  // for approval.
  un.get(page(p));
  deux.get(page(p));
  Reponse r1, r2;
  test::simultanement({[&] { r1 = un.post(page(p) + "/approuver"); }, [&] { r2 = deux.post(page(p) + "/approuver"); }});
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  // Which checker wins is not fixed, so the two pages are joined and searched together for one
  // success and one refusal.
  auto messages = lisible(un.suivre(r1).body) + lisible(deux.suivre(r2).body);
  EXPECT_NE(messages.find("Réconciliation clôturée."), std::string::npos);
  // The loser reads either that nothing waits any more or that the step was decided meanwhile.
  EXPECT_NE(messages.find("class=\"message message-danger\""), std::string::npos);
  db::Session s(serveur->base());
  auto rec = *s.query<ReconciliationFiscalePeriode>().where("period_id = ?", {p}).first();
  EXPECT_EQ(rec.statut, "cloture");
  // A single audit entry proves that the losing request recorded no second approval, beyond having
  // shown a message.
  EXPECT_EQ(s.query<AuditLog>()
                .where("action = 'approbation_reconciliation_fiscale' AND entite_id = ?", {std::to_string(rec.id)})
                .count(),
            1);
}

// A chain of three named checkers: rejected at the second step, then submitted
// again; the third step of the first cycle stays pending and is never offered.
TEST_P(PagesReconciliation, ChaineDeTroisEtapes) {
  // Checkers read the period page; the right to decide comes from the step alone.
  executer("INSERT INTO role_module_permissions (role, module, niveau) VALUES ('preparateur', 'reconciliation_fiscale', "
           "'lecture')");
  std::int64_t ids[3];
  std::vector<std::unique_ptr<Client>> verificateurs;
  for (int i = 0; i < 3; ++i) {
    // The base's name is part of the login, giving each of the two runs its own accounts.
    std::string nom = "chaine-" + std::to_string(i) + "-" + nom_base(GetParam());
    ids[i] = serveur->creer_compte(nom, "preparateur", "motdepasse-test-2026");
    verificateurs.push_back(std::make_unique<Client>(*serveur));
    verificateurs.back()->connecter(nom, "motdepasse-test-2026");
  }
  std::int64_t regle = 0;
  {
    db::Session s(serveur->base());
    // The rule and its steps are written together and committed before the submission, which
    // builds the approval steps from them. Each step names one account, and its order starts at 1
    // while the loop starts at 0.
    WorkflowApprovalRule r;
    r.document_type = "reconciliation_fiscale_periode";
    r.libelle = "Trois contrôles";
    s.insert(r);
    regle = r.id;
    for (int i = 0; i < 3; ++i) {
      WorkflowApprovalRuleStep e;
      e.rule_id = r.id;
      e.ordre = i + 1;
      e.libelle_etape = "Contrôle " + std::to_string(i + 1);
      e.strategie = "utilisateur_fixe";
      e.utilisateur_fixe_id = ids[i];
      s.insert(e);
    }
    s.commit();
  }
  auto p = periode(2025, 8);
  admin->get(page(p));
  envoyer(*admin, p, page(p) + "/soumettre", {});
  Client &a = *verificateurs[0], &b = *verificateurs[1], &c = *verificateurs[2];
  c.get(page(p));
  // The third checker is part of the chain, but his turn has not come: step 1 is still undecided.
  EXPECT_EQ(c.post(page(p) + "/approuver").status, 403) << "not the current step's checker";
  // An approval that is not the last one passes the file on and does not close it, hence a
  // different message from the single-step circuit.
  EXPECT_NE(envoyer(a, p, page(p) + "/approuver", {}).find("Étape approuvée, transmise à l'étape suivante."),
            std::string::npos);
  EXPECT_NE(envoyer(b, p, page(p) + "/rejeter", {{"commentaire", "CFE à revoir"}})
                .find("Réconciliation rejetée et renvoyée au préparateur."),
            std::string::npos);
  envoyer(*admin, p, page(p) + "/soumettre", {});
  db::Session s(serveur->base());
  auto rec = *s.query<ReconciliationFiscalePeriode>().where("period_id = ?", {p}).first();
  EXPECT_EQ(rec.workflow_cycle_actuel, 2);
  auto etapes = [&](int cycle, const char* statut) {
    return s.query<WorkflowStepInstance>()
        .where("document_type = 'reconciliation_fiscale_periode' AND document_id = ? AND cycle = ? AND statut = ?",
               {rec.id, cycle, std::string(statut)})
        .count();
  };
  // In cycle 1 the first step was approved and the second rejected, leaving the third pending. In
  // cycle 2 all three start pending, so that status alone does not say whose turn it is; cycle and
  // order decide.
  EXPECT_EQ(etapes(1, "en_attente"), 1) << "the first cycle's third step is left as it was";
  EXPECT_EQ(etapes(2, "en_attente"), 3);
  // The third checker has a pending step in both cycles and still gets neither the form nor the
  // right to post. The first checker is asked again, because his approval in cycle 1 does not
  // carry over.
  EXPECT_EQ(c.get(page(p)).body.find("form-approuver"), std::string::npos);
  EXPECT_EQ(c.post(page(p) + "/approuver").status, 403);
  EXPECT_NE(a.get(page(p)).body.find("form-approuver"), std::string::npos);
  // The rule is switched off so that later submissions on this base return to the single-step
  // circuit the other tests count on.
  s.execute("UPDATE workflow_approval_rules SET actif = ? WHERE id = ?", {false, regle});
  s.commit();
}

// Each test runs once per database, and the base's name becomes part of the test name, so a
// failure shows which one is concerned.
INSTANTIATE_TEST_SUITE_P(Bases, PagesReconciliation, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace reconciliation_fiscale_http_test
