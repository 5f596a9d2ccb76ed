// The loan pages end to end, on SQLite and PostgreSQL: creation with its refusals (nothing
// written, the typed form kept), early repayments, the schedule download, and the employee's
// request with its approval guards.
#include <gtest/gtest.h>

#include "employes_test.h"
#include "outils_pdf.h"
#include "payroll/primes_prets_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace prets_http_test {

// Fixture shared by the loan tests. Its helpers each open a session of their own on the server's
// database, so a check reads the stored rows themselves and not what a page says about them.
class PagesPrets : public ServeurParBase<PagesPrets> {
 protected:
  // Counts the whole table, not one employee's loans: a refused post that named another employee
  // id, such as 999999, would still show up if it had written a row.
  long long nombre_prets() {
    db::Session s(serveur->base());
    return s.query<Loan>().count();
  }
  // Builds a form that is valid by default: 3000 over 3 months, first repayment after the grant.
  // Amount and duration are strings, so a test can also send text such as "nan" or "100 000" just
  // as a user types it.
  Champs pret(std::int64_t emp, const std::string& montant = "3000", const std::string& duree = "3") {
    return {{"employee_id", std::to_string(emp)},
            {"type_pret", "Avance"},
            {"montant", montant},
            {"duree_mois", duree},
            {"date_octroi", "2026-01-05"},
            {"date_premiere_echeance", "2026-01-31"}};
  }
  // Takes the highest id, so call it right after the creation it is meant to find, before another
  // loan is inserted. The result of first() is dereferenced unchecked: at least one loan must
  // exist.
  std::int64_t dernier_pret() {
    db::Session s(serveur->base());
    return s.query<Loan>().order_by("id DESC").first()->id;
  }
};

// First a table of refusals, each starting from a valid form, then one accepted loan whose stored
// row and audit entry are read back, then the same loan posted a second time.
TEST_P(PagesPrets, CreationRefusSansRienEcrireEtFormulaireGarde) {
  auto emp = creer(unique("Awa Pret"));
  const std::string incomplet =
      "Formulaire incomplet ou invalide : vérifiez le montant, la durée, l'employé et les dates.";
  // Each case lists just the fields that differ from the valid form, so the expected message can
  // be traced to that one change. In the last case the grant moves to 2026-02-15 while the first
  // repayment stays at 2026-01-31, which puts the two dates in the wrong order.
  struct Cas {
    const char* nom;
    Champs changes;
    std::string message;
  } cas[] = {
      {"unknown employee", {{"employee_id", "999999"}}, incomplet},
      {"not a number", {{"montant", "nan"}}, incomplet},
      {"unreadable date", {{"date_octroi", "31/01/2026"}}, incomplet},
      {"kind too long", {{"type_pret", std::string(21, 'x')}}, "Type : 20 caractères au plus."},
      {"zero amount", {{"montant", "0"}}, "Le montant du prêt/avance doit être supérieur à 0."},
      {"negative duration", {{"duree_mois", "-2"}}, "La durée (en mois) doit être supérieure à 0."},
      {"amount beyond any payroll figure", {{"montant", "1e19"}},
       "Montant (FCFA) : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"duration past thirty years", {{"duree_mois", "361"}}, "Durée (mois) : nombre entier entre 1 et 360 attendu."},
      {"grant in year 1", {{"date_octroi", "0001-01-01"}},
       "Date d'octroi : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {"repayment before the grant", {{"date_octroi", "2026-02-15"}},
       "1ère échéance : la date ne peut pas précéder « Date d'octroi »."},
  };
  for (auto& c : cas) {
    admin->get("/prets/nouveau");
    Champs champs = pret(emp, "1234");
    // Overwrites the fields that have the same key. A key that pret() does not produce is skipped
    // silently and would leave the form valid, so a new case must use one of its six field names.
    for (auto& [k, v] : c.changes)
      for (auto& [k2, v2] : champs)
        if (k2 == k) v2 = v;
    // Counted again for each case, just before its post, so a row written by one case cannot be
    // blamed on the next.
    auto avant = nombre_prets();
    auto r = admin->post("/prets/nouveau", champs);
    // A refusal is a redirect and not an error status; the message appears on the page it leads
    // to. The assertion stops the test here because the next lines need a Location header.
    ASSERT_EQ(r.status, 302) << c.nom;
    // Compares from "/prets" onwards, so the check holds whether the header carries a full address
    // or a bare path. Landing back on the form is what tells a refusal from a success.
    EXPECT_EQ(r.location().substr(r.location().find("/prets")), "/prets/nouveau") << c.nom;
    auto page = lisible(admin->suivre(r).body);
    EXPECT_NE(page.find(c.message), std::string::npos) << c.nom << "\n" << page.substr(0, 2000);
    // No case changes the first repayment date, so this one value can be looked for whichever
    // field was refused.
    EXPECT_NE(page.find("value=\"2026-01-31\""), std::string::npos) << c.nom << ": the typed form is kept";
    EXPECT_EQ(nombre_prets(), avant) << c.nom;
  }
  admin->get("/prets/nouveau");
  // The amount has a space between the thousands, and must be read as 100000.
  auto liste = apres_post(*admin, "", "/prets/nouveau", pret(emp, "100 000", "3"));
  EXPECT_NE(
      liste.find(
          "Prêt / avance enregistré. La déduction sera automatique dès la prochaine période concernée."),
      std::string::npos);
  db::Session s(serveur->base());
  auto l = *s.find<Loan>(dernier_pret());
  // 100000 over 3 months is 33333.33; the stored instalment is rounded to a whole franc, 33333.
  EXPECT_DOUBLE_EQ(l.mensualite, 33333);
  EXPECT_EQ(l.statut, "En cours");
  // Newest first, since other creations may already have left entries with the same action.
  auto audit = s.query<AuditLog>().where("action = 'creation_pret'").order_by("id DESC").first();
  EXPECT_EQ(audit->entite_id, std::to_string(emp)) << "the employee's id, not the loan's";
  EXPECT_EQ(audit->details, "Avance sur 3 mois");
  // The same post again at once.
  admin->get("/prets/nouveau");
  // The form was loaded afresh before this post, so the repeat has to be recognised by what it
  // contains, not by coming from the same page.
  auto double_envoi = apres_post(*admin, "", "/prets/nouveau", pret(emp, "100 000", "3"));
  EXPECT_NE(double_envoi.find("Cette opération vient déjà d'être enregistrée."), std::string::npos);
}

// Follows one loan of 3000 from creation to settlement through its early repayment page, then
// downloads its schedule.
TEST_P(PagesPrets, PaiementAnticipeEtEcheancier) {
  auto emp = creer(unique("Bintou Pret"));
  admin->get("/prets/nouveau");
  apres_post(*admin, "", "/prets/nouveau", pret(emp));
  // Built straight after the creation, while the newest loan is still the one under test.
  const std::string page = "/prets/" + std::to_string(dernier_pret()) + "/paiement-anticipe";
  EXPECT_EQ(admin->get("/prets/999999/paiement-anticipe").status, 404);
  EXPECT_EQ(admin->get("/prets/999999/echeancier.pdf").status, 404);
  // The cases are a sequence on a single loan, so their order matters. The first four are refused
  // and leave 3000 due; 3000.6 rounds to 3001, which exceeds it. Then 1000 leaves 2000, and 2000.4
  // rounds to 2000, which settles the loan. The last payment, valid in itself, is refused because
  // the loan is no longer running.
  struct Cas {
    Champs champs;
    std::string message;
  } cas[] = {
      {{{"montant", "abc"}, {"date_paiement", "2026-02-01"}}, "Montant ou date invalide."},
      {{{"montant", "10"}, {"date_paiement", ""}}, "Montant ou date invalide."},
      {{{"montant", "-5"}, {"date_paiement", "2026-02-01"}},
       "Le montant du paiement anticipé doit être positif."},
      {{{"montant", "3000.6"}, {"date_paiement", "2026-02-01"}},
       "Le montant saisi (3 001 FCFA) dépasse le solde restant dû (3 000 FCFA)."},
      {{{"montant", "1000"}, {"date_paiement", "2026-02-10"}, {"note", "Espèces"}},
       "Paiement anticipé de 1 000 FCFA enregistré. Nouveau solde restant dû : 2 000 FCFA."},
      {{{"montant", "2000.4"}, {"date_paiement", "2026-02-11"}},
       "Paiement anticipé de 2 000 FCFA enregistré. Nouveau solde restant dû : 0 FCFA. Le prêt est désormais "
       "soldé."},
      {{{"montant", "1"}, {"date_paiement", "2026-02-12"}},
       "Ce prêt n'est plus en cours ; aucun paiement anticipé ne peut y être enregistré."},
  };
  // Accepted and refused payments both answer with a redirect, so the message on the page that
  // follows is what tells them apart.
  for (auto& c : cas) {
    admin->get(page);
    auto r = admin->post(page, c.champs);
    ASSERT_EQ(r.status, 302) << c.message;
    EXPECT_NE(lisible(admin->suivre(r).body).find(c.message), std::string::npos) << c.message;
  }
  // The loan is settled by now; its schedule must still be available.
  auto pdf = admin->get("/prets/" + std::to_string(dernier_pret()) + "/echeancier.pdf");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  EXPECT_NE(pdf.header("Content-Disposition").find("Echeancier_Avance_"), std::string::npos);
  auto texte = PdfLu(pdf.body).texte();
  // This is the note typed with the 1000 payment, so finding it shows that the schedule prints
  // early repayments, accents included.
  EXPECT_NE(texte.find("Espèces"), std::string::npos);
  db::Session s(serveur->base());
  // Here entite_id holds the loan's id, unlike the creation entry, which holds the employee's. A
  // count of exactly one also rules out a download logged twice.
  EXPECT_EQ(
      s.query<AuditLog>()
          .where("action = 'export_echeancier_pret' AND entite_id = ?", {std::to_string(dernier_pret())})
          .count(),
      1);
}

// One request goes through its whole life: refused forms, submission, a second request blocked
// while the first is pending, an approval attempt by the borrower, approval by another
// administrator, and a rejection that comes too late.
TEST_P(PagesPrets, DemandeDuSalarieEtGardesDeLApprobation) {
  auto emp = creer(unique("Coumba Demande"));
  // Detaches any account already tied to this employee, so the one created below is the sole
  // account linked to the record.
  executer("UPDATE users SET employee_id = NULL WHERE employee_id = ?", {emp});
  // Static, so it keeps counting when the test runs again for the second database in the same
  // process: salarie-1, then salarie-2.
  static int n = 0;
  std::string nom = "salarie-" + std::to_string(++n);
  serveur->creer_compte(nom, "employe_timesheet", "motdepasse-test-2026", false, emp);
  Client salarie(*serveur);
  salarie.connecter(nom, "motdepasse-test-2026");

  // An account with the same role but no employee record is sent elsewhere with an explanation,
  // since there is nobody to request a loan for.
  Client sans_fiche = connecte("employe_timesheet");
  auto r = sans_fiche.get("/mes-avances-pret");
  EXPECT_EQ(r.status, 302);
  EXPECT_NE(lisible(sans_fiche.suivre(r).body).find("Ce compte n'est relié à aucune fiche employé."),
            std::string::npos);

  salarie.get("/mes-avances-pret/demander");
  // The order of these fields matters: the code below changes them by position, 0 for the amount,
  // 1 for the duration, 2 and 3 for the dates, 4 for the reason.
  Champs demande{{"montant", "50000"},
                 {"duree_mois", "5"},
                 {"date_octroi", "2026-03-01"},
                 {"date_premiere_echeance", "2026-03-31"},
                 {"motif", "Loyer"}};
  auto bad = demande;
  bad[1].second = "x";
  EXPECT_NE(apres_post(salarie, "", "/mes-avances-pret/demander", bad)
                .find("Formulaire incomplet ou invalide : vérifiez le montant, la durée et les dates."),
            std::string::npos);
  // The self-service form has the staff form's domain, and a bounded reason.
  struct CasDemande {
    // Position of the field to replace in demande.
    std::size_t champ;
    std::string valeur, message;
  } const hors_domaine[] = {
      {0, "1e19", "Montant (FCFA) : montant trop grand (au plus 1 000 000 000 000 000)."},
      {2, "0001-01-01", "Date d'octroi : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
      {3, "9999-12-31", "1ère échéance : date invalide (AAAA-MM-JJ, années 1900 à 2100)."},
  };
  for (const auto& c : hors_domaine) {
    // A fresh copy for each case, so one bad value does not carry over into the next.
    auto champs = demande;
    champs[c.champ].second = c.valeur;
    salarie.get("/mes-avances-pret/demander");
    EXPECT_NE(apres_post(salarie, "", "/mes-avances-pret/demander", champs).find(c.message), std::string::npos)
        << c.message;
  }
  auto motif_long = demande;
  // One character past the limit of 2000.
  motif_long[4].second = std::string(2001, 'm');
  salarie.get("/mes-avances-pret/demander");
  EXPECT_NE(apres_post(salarie, "", "/mes-avances-pret/demander", motif_long).find("Motif : 2000 caractères au plus."),
            std::string::npos);
  // Succeeds only if none of the refused forms above left a pending request behind, because a
  // second pending one is turned away, as the next post shows.
  EXPECT_NE(apres_post(salarie, "", "/mes-avances-pret/demander", demande).find("Demande soumise pour approbation."),
            std::string::npos);
  salarie.get("/mes-avances-pret/demander");
  // With another reason this is no longer the same post sent twice, so the refusal has to come
  // from the request still pending.
  demande[4].second = "Autre";
  EXPECT_NE(apres_post(salarie, "", "/mes-avances-pret/demander", demande)
                .find("Vous avez déjà une demande en attente d'approbation."),
            std::string::npos);
  // A request is already a row of the loan table, and approval changes that same row, so this id
  // serves until the end of the test. Read after the blocked request, it also relies on that one
  // having inserted nothing.
  const auto id = std::to_string(dernier_pret());

  // The borrower, even as an administrator, never decides; nor does an employee.
  std::string admin_emp = "adminemp-" + std::to_string(n);
  auto emp2 = creer(unique("Coumba Admin"));
  executer("UPDATE users SET employee_id = NULL WHERE employee_id = ?", {emp2});
  serveur->creer_compte(admin_emp, "admin_validateur", "motdepasse-test-2026", false, std::nullopt);
  // The link moves from the employee's account to the administrator's. It is removed from the
  // first before it is given to the second, so the employee is not tied to both at once.
  executer("UPDATE users SET employee_id = NULL WHERE username = ?", {nom});
  executer("UPDATE users SET employee_id = ? WHERE username = ?", {emp, admin_emp});
  Client emprunteur(*serveur);
  // Logs in after the link has been moved, so the session begins with the administrator already
  // being the borrower.
  emprunteur.connecter(admin_emp, "motdepasse-test-2026");
  EXPECT_EQ(emprunteur.get("/avances-pret/" + id + "/approuver").status, 403);
  // Besides the 403 on the direct address, the list must not offer the borrower a link to approve
  // this request.
  EXPECT_EQ(emprunteur.get("/avances-pret/approbations").body.find("/avances-pret/" + id + "/approuver"),
            std::string::npos);
  EXPECT_EQ(admin->get("/avances-pret/999999/approuver").status, 404);

  // A raise is refused with nothing changed; a lower amount is approved.
  admin->get("/avances-pret/" + id + "/approuver");
  // Asks for 60000 where 50000 was requested. The amount stays at position 0, which the accepted
  // attempt changes below.
  Champs approbation{{"montant", "60000"},
                     {"duree_mois", "3"},
                     {"date_octroi", "2026-03-01"},
                     {"date_premiere_echeance", "2026-03-31"}};
  EXPECT_NE(apres_post(*admin, "", "/avances-pret/" + id + "/approuver", approbation)
                .find("Le montant approuvé ne peut pas dépasser le montant demandé (50 000 FCFA)."),
            std::string::npos);
  // Below the 50000 requested, so it is accepted; 30000 over 3 months gives the instalment of
  // 10000 read back next.
  approbation[0].second = "30000";
  EXPECT_NE(apres_post(*admin, "", "/avances-pret/" + id + "/approuver", approbation).find("Demande approuvée."),
            std::string::npos);
  {
    // The block closes this session before the next requests are sent.
    db::Session s(serveur->base());
    auto l = *s.find<Loan>(std::stoll(id));
    EXPECT_EQ(l.statut, "En cours");
    EXPECT_DOUBLE_EQ(l.mensualite, 10000);
  }
  admin->get("/avances-pret/approbations");
  // The approval has already moved the request out of the pending state, so it can no longer be
  // rejected.
  EXPECT_NE(apres_post(*admin, "", "/avances-pret/" + id + "/rejeter", {{"commentaire", "non"}})
                .find("Cette demande n'est pas en attente d'approbation."),
            std::string::npos);
}

// Runs each test of the fixture once per database. The function turns the parameter into a
// readable suffix for the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Bases, PagesPrets, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace prets_http_test
