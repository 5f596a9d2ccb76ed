// The supplier invoice pages end to end, on SQLite and PostgreSQL: registration from the order's
// page and from the list with its refusals (nothing stored, no number drawn), duplicate
// detection on the normalised number and its forcing, the frozen due date, the scan, the
// cancellation rules and the registration sheet.
#include <filesystem>
#include <map>

#include "factures_paiements_test.h"
#include "outils_pdf.h"

namespace factures_http_test {

// The client posts no due date or reception day, so both must come from the server at
// registration. The supplier's term is copied into the invoice along with the date it was counted
// from, which lets the second half change the supplier and expect the invoice to stand still.
TEST_P(FacturesPaiements, EnregistrementDepuisLaCommandeFigeLEcheance) {
  auto dem = employe("Demandeur facture");
  auto c = commande(fournisseur(30, "date_facture"), dem.employe, 1000, 1000);
  // The spaces around the number are deliberate: the stored value is expected without them, as
  // INV-100.
  auto r = poster_facture(*dem.client, c.bc, "  INV-100  ", "1000", "2026-03-01");
  auto id = id_de(r, "/factures/facture/");
  ASSERT_GT(id, 0) << r.location();
  // message() opens the page the redirect leads to and reads the flash there, so this also checks
  // that the new invoice's page displays for the requester.
  EXPECT_EQ(message(*dem.client, r), attendu("success", "Facture enregistrée."));
  auto f = lire_facture(id);
  EXPECT_EQ(f.numero.substr(0, 4), "FAC-");
  EXPECT_EQ(f.numero_facture_fournisseur, "INV-100");
  EXPECT_EQ(f.statut, "enregistree");
  EXPECT_EQ(f.montant_engage, 0.0);
  EXPECT_EQ(f.delai_paiement_jours_applique, 30);
  EXPECT_EQ(f.date_reference_paiement_utilisee, "date_facture");
  // 1 March plus the 30 days of the term gives 31 March.
  EXPECT_EQ(f.date_echeance, jour("2026-03-31"));
  EXPECT_EQ(f.date_reception_facture, aujourdhui());
  auto a = audit("creation_facture", id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->details, f.numero);

  // A later change of the supplier's term leaves the invoice as registered.
  {
    // The supplier is reached through the order because its id was passed straight to commande()
    // and not kept. Both the term and the reference date change, so a due date worked out again
    // from the supplier would have no 30 days left to add and could not be 31 March.
    db::Session s(serveur->base());
    s.execute(
        "UPDATE fournisseurs SET delai_paiement_id = NULL, date_reference_paiement = 'date_approbation' "
        "WHERE id = (SELECT fournisseur_id FROM bons_commande WHERE id = ?)",
        {c.bc});
    // The server reads through sessions of its own, so the change has to be committed before the
    // page is requested.
    s.commit();
  }
  auto page = dem.client->get(url_facture(id));
  ASSERT_EQ(page.status, 200);
  // The page and the row are checked separately: the page could work the date out afresh while the
  // row kept the old one.
  EXPECT_NE(page.body.find("31/03/2026"), std::string::npos);
  EXPECT_EQ(lire_facture(id).date_echeance, jour("2026-03-31"));
  // The order's page leads to the invoice and names its status as people read it.
  auto bc = dem.client->get(url_bc(c.bc));
  EXPECT_NE(bc.body.find("<a href=\"" + url_facture(id) + "\">" + f.numero +
                         "</a> · INV-100 · 1 000 · Enregistrée"),
            std::string::npos);
}

// Each reference date is tried with a supplier and an order of its own, so no receipt or term of
// one case can bear on another. The invoice date is the default of poster_facture(), 2026-03-01,
// and commande() sets the approval day to 2026-02-10.
TEST_P(FacturesPaiements, EcheanceSelonLaDateDeReference) {
  auto dem = employe("Demandeur échéance");
  // With no term nothing is added to the reference date, so 1 March stays 1 March. With two
  // receipts the later counts: 25 February plus 10 days is 7 March. From the approval day, 10
  // February plus 5 days is 15 February.
  struct Cas {
    std::string nom;
    std::optional<int> jours;
    std::string reference;
    std::vector<std::string> receptions;
    // An empty Date marks a due date that depends on the day of the run, which a fixed table
    // cannot hold; the loop replaces it.
    Date echeance;
  } cas[] = {
      {"no term: due on the invoice's reception day", std::nullopt, "date_facture", {}, jour("2026-03-01")},
      {"the later of two approved receipts",
       10,
       "date_reception_biens_services",
       {"2026-02-20", "2026-02-25"},
       jour("2026-03-07")},
      {"no approved receipt: the reception day", 10, "date_reception_biens_services", {}, Date{}},
      {"the order's approval day", 5, "date_approbation", {}, jour("2026-02-15")},
  };
  for (const auto& k : cas) {
    auto c = commande(fournisseur(k.jours, k.reference), dem.employe, 500, 500);
    for (const auto& d : k.receptions) reception(c.bc, d);
    // It is dated after both approved receipts so that reading it would show: the second case
    // would then fall due on 10 March instead of 7 March.
    reception(c.bc, "2026-02-28", "soumis");  // not approved: never read
    auto id = facture(*dem.client, c.bc, code("E"), "500");
    ASSERT_GT(id, 0) << k.nom;
    auto f = lire_facture(id);
    // Without an approved receipt the count starts from the day the invoice is registered, which
    // is today; the 10 days are the term of the one case that leaves its due date empty.
    Date attendue =
        k.echeance == Date{} ? Date{std::chrono::sys_days{aujourdhui()} + std::chrono::days{10}} : k.echeance;
    EXPECT_EQ(f.date_echeance, attendue) << k.nom;
    EXPECT_EQ(f.date_reference_paiement_utilisee, k.reference) << k.nom;
  }
}

// Each row breaks one rule and keeps the other fields acceptable, so the message tells which check
// refused it. The rows share the approved order, apart from the first, and since none may store
// anything their sequence does not matter.
TEST_P(FacturesPaiements, EnregistrementsRefusesSansRienEcrire) {
  auto dem = employe("Demandeur refus");
  // A term of 0 days is still a term: fournisseur() tests whether a value was given, not whether
  // it is above zero, so a term row is stored.
  auto f = fournisseur(0);
  auto c = commande(f, dem.employe, 1000, 1000);
  auto brouillon = commande(f, dem.employe, 1000, 0, "soumis");
  // Registered before the loop so that the last row has something to collide with, and so that it
  // is already part of each snapshot.
  auto existante = facture(*dem.client, c.bc, "DUP-1", "10");
  ASSERT_GT(existante, 0);
  // These bytes agree with a .pdf name, so in the duplicate row the file gives no ground for
  // refusal and only the number can.
  const std::string pdf = "%PDF-1.4\n";
  struct Cas {
    std::string nom;
    std::int64_t bc;
    // An empty `fichier` sends no document part at all. An empty `message` marks the duplicate,
    // whose expected text quotes a number the server draws at run time.
    std::string numero, montant, date, fichier, contenu, message;
  } cas[] = {
      {"order not approved", brouillon.bc, "X-1", "10", "2026-03-01", "", "",
       "La facture ne peut être enregistrée que sur un bon de commande approuvé."},
      {"blank number", c.bc, "   ", "10", "2026-03-01", "", "",
       "Le numéro de facture du fournisseur est obligatoire."},
      {"number too long", c.bc, std::string(101, 'N'), "10", "2026-03-01", "", "",
       "N° facture fournisseur : 100 caractères au plus."},
      {"date typed day first", c.bc, "X-2", "10", "05/09/2026", "", "",
       "Date de facture ou montant invalide."},
      {"amount not a number", c.bc, "X-3", "abc", "2026-03-01", "", "",
       "Date de facture ou montant invalide."},
      {"amount infinite", c.bc, "X-3b", "inf", "2026-03-01", "", "", "Date de facture ou montant invalide."},
      {"amount zero", c.bc, "X-4", "0", "2026-03-01", "", "", "Le montant de la facture doit être positif."},
      {"amount empty", c.bc, "X-4b", "", "2026-03-01", "", "", "Le montant de la facture doit être positif."},
      {"amount negative", c.bc, "X-5", "-3", "2026-03-01", "", "",
       "Le montant de la facture doit être positif."},
      {"file of another kind", c.bc, "X-6", "10", "2026-03-01", "facture.exe", "MZ",
       "Format de document non supporté (PDF, PNG ou JPG uniquement)."},
      {"not the PDF its name says", c.bc, "X-7", "10", "2026-03-01", "facture.pdf", "MZ\x90",
       "Format de document non supporté (PDF, PNG ou JPG uniquement)."},
      {"duplicate in another spelling", c.bc, "dup 1", "10", "2026-03-01", "facture.pdf", pdf, ""},
  };
  // Counts the stored scans. The folder may not exist yet, and iterating over a missing one would
  // throw, so that case counts as 0. Both returns must have the same type for the lambda to
  // compile, hence 0L and the cast.
  auto fichiers = [&] {
    auto dossier = serveur->data_dir() / "factures_fournisseurs";
    if (!std::filesystem::exists(dossier)) return 0L;
    return static_cast<long>(std::distance(std::filesystem::directory_iterator(dossier), {}));
  };
  for (const auto& k : cas) {
    // Taken afresh in each round. The page opened before the post and the one message() opens
    // after it both fall between the two snapshots, so they must not write either.
    auto avant = contenu_base(serveur->base());
    auto nb_fichiers = fichiers();
    auto r = poster_facture(*dem.client, k.bc, k.numero, k.montant, k.date, k.fichier, k.contenu);
    ASSERT_EQ(r.status, 302) << k.nom;
    // Searched for and not compared, so that a host before the path or an anchor after it makes no
    // difference.
    EXPECT_EQ(r.location().find(url_bc(k.bc)) != std::string::npos, true) << k.nom << " " << r.location();
    // The message quotes the number as typed, "dup 1", though it was matched with DUP-1 by setting
    // aside case and separators.
    std::string attendu_message =
        k.message.empty() ? "Une facture portant le numéro « dup 1 » existe déjà pour ce fournisseur (" +
                                lire_facture(existante).numero + ") : doublon probable."
                          : k.message;
    EXPECT_EQ(message(*dem.client, r), attendu("danger", attendu_message)) << k.nom;
    EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{}) << k.nom;
    // Files lie outside the database, so undoing a transaction would not remove one; they need a
    // count of their own.
    EXPECT_EQ(fichiers(), nb_fichiers) << k.nom << ": no scan left behind";
  }
}

// Two invoices clash when supplier and normalised number agree, whatever the order. Orders `a` and
// `b` therefore share a supplier, while `autre` has another one.
TEST_P(FacturesPaiements, DoublonsParFournisseurEtForcage) {
  auto dem = employe("Demandeur doublon");
  auto f = fournisseur();
  auto a = commande(f, dem.employe, 1000, 1000);
  auto b = commande(f, dem.employe, 1000, 1000);
  auto autre = commande(fournisseur(), dem.employe, 1000, 1000);
  auto premiere = facture(*dem.client, a.bc, "INV-4587", "100");
  ASSERT_GT(premiere, 0);
  // A refusal shows as 0 because the redirect then does not end in an invoice's address, the only
  // form id_de() takes an id from.
  EXPECT_EQ(facture(*dem.client, b.bc, "INV 4587", "100"), 0) << "same supplier, another order";
  EXPECT_EQ(facture(*dem.client, b.bc, "inv_4587", "100"), 0);
  EXPECT_GT(facture(*dem.client, autre.bc, "INV-4587", "100"), 0) << "another supplier";

  // An administrator goes on; the audit row names the invoice already there.
  auto forcee = facture(*admin, b.bc, "INV 4587", "100");
  ASSERT_GT(forcee, 0);
  // The row hangs on the invoice that was there first, not on the forced one; the forced one is
  // traced through its order, given in the details beside the number as typed.
  auto trace = audit("doublon_facture_force", premiere);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->entite, "facture");
  EXPECT_EQ(trace->details, "nouveau_bc=" + std::to_string(b.bc) + ", numero_fournisseur=INV 4587");

  // Once cancelled, neither counts any more.
  for (auto id : {premiere, forcee}) {
    // Opened for the form token that the post sends.
    dem.client->get(url_facture(id));
    EXPECT_EQ(message(*dem.client, dem.client->post(url_facture(id) + "/annuler")),
              attendu("success", "Facture annulée."));
  }
  // Both had to be cancelled, since either one left standing would still match INV4587. The
  // requester's client is used because an administrator's gets past a duplicate and would prove
  // nothing.
  EXPECT_GT(facture(*dem.client, b.bc, "INV4587", "100"), 0);
}

// There are two ways in with different rights: from the order's page, for those in its chain, and
// from the list, by role. The preparer fails by the first and succeeds by the second with the same
// number, L-1, which stays free because the refused attempts stored nothing.
TEST_P(FacturesPaiements, DroitsEtEnregistrementDepuisLaListe) {
  auto dem = employe("Demandeur droits");
  auto c = commande(fournisseur(), dem.employe, 1000, 1000);
  auto prep = connecte("preparateur");
  auto tiers = employe("Tiers facture");
  EXPECT_EQ(poster_facture(prep, c.bc, "L-1", "100").status, 403) << "not in the chain: not from the order";
  EXPECT_EQ(poster_facture(*tiers.client, c.bc, "L-1", "100").status, 403);
  EXPECT_EQ(poster_facture(prep, 999999, "L-1", "100").status, 404);

  // poster_facture() opens this page by itself; a direct post has to do it by hand.
  prep.get("/demandes-paiement/approbations");
  auto r = prep.post_multipart("/factures/creer", {{"numero_bc", "  " + c.numero + " ", "", ""},
                                                   {"numero_facture_fournisseur", "L-1", "", ""},
                                                   {"date_facture", "2026-03-01", "", ""},
                                                   {"montant", "100", "", ""}});
  auto id = id_de(r, "/factures/facture/");
  ASSERT_GT(id, 0) << r.location();
  EXPECT_EQ(message(prep, r),
            attendu("success", "Facture " + lire_facture(id).numero +
                                   " enregistrée et rattachée au bon de commande " + c.numero + "."));
  // The refusal leads back to the list, read under the supplier module: an administrator sees it.
  auto admin = connecte("admin_validateur");
  // This `admin` is a local client that hides the fixture's member of the same name. connecte()
  // has already shown it a page, so it can post at once.
  auto inconnu = admin.post_multipart("/factures/creer", {{"numero_bc", "BC-NULLE", "", ""},
                                                          {"numero_facture_fournisseur", "L-2", "", ""},
                                                          {"date_facture", "2026-03-01", "", ""},
                                                          {"montant", "100", "", ""}});
  EXPECT_EQ(message(admin, inconnu),
            attendu("danger", "Aucun bon de commande ne porte le numéro « BC-NULLE »."));
  // The list's registration is not among a self-service account's pages.
  EXPECT_EQ(
      id_de(tiers.client->post_multipart("/factures/creer", {{"numero_bc", c.numero, "", ""},
                                                             {"numero_facture_fournisseur", "L-3", "", ""},
                                                             {"date_facture", "2026-03-01", "", ""},
                                                             {"montant", "100", "", ""}}),
            "/factures/facture/"),
      0);
  auto comptable = connecte("assistant_comptable");
  // With a page opened first, the refusal can be put down to the role and not to a missing form
  // token.
  comptable.get("/demandes-paiement/approbations");
  EXPECT_EQ(comptable
                .post_multipart("/factures/creer", {{"numero_bc", c.numero, "", ""},
                                                    {"numero_facture_fournisseur", "L-3", "", ""},
                                                    {"date_facture", "2026-03-01", "", ""},
                                                    {"montant", "100", "", ""}})
                .status,
            403);

  // Seeing and changing: the chain's people and the invoice's creator; the reading roles see only.
  auto lecteur = connecte("lecture_seule");
  // `voir` is the status expected for both the page and its PDF, `annuler` the one for cancelling.
  // The clients are borrowed from the test's locals, which outlive the table.
  struct Cas {
    std::string nom;
    Client* client;
    int voir, annuler;
  } cas[] = {{"requester", dem.client.get(), 200, 302},
             {"preparer who registered it", &prep, 200, 302},
             {"reader", &lecteur, 200, 403},
             {"stranger", tiers.client.get(), 403, 403}};
  for (const auto& k : cas) {
    EXPECT_EQ(k.client->get(url_facture(id)).status, k.voir) << k.nom;
    EXPECT_EQ(k.client->get("/factures/" + std::to_string(id) + "/facture.pdf").status, k.voir) << k.nom;
  }
  // Run backwards so that the stranger and the reader try while the invoice can still be
  // cancelled. The preparer then cancels it, and the requester's post meets a cancelled invoice:
  // that 302 shows the requester is let in, not that anything changed.
  for (auto it = std::rbegin(cas); it != std::rend(cas); ++it) {
    it->client->get("/demandes-paiement/approbations");
    EXPECT_EQ(it->client->post(url_facture(id) + "/annuler").status, it->annuler) << it->nom;
  }
  EXPECT_EQ(dem.client->get(url_facture(999999)).status, 404);
}

TEST_P(FacturesPaiements, DocumentJointRemplaceEtTelecharge) {
  // The scan's pages are not among a self-service account's: a purchasing assistant asked.
  auto dem = employe("Demandeur scan", "assistant_logistique_achats");
  auto c = commande(fournisseur(), dem.employe, 1000, 1000);
  // The name has a space and an extension in capitals: the file must be accepted, the space become
  // an underscore and the capitals stay.
  auto r = poster_facture(*dem.client, c.bc, "S-1", "100", "2026-03-01", "Facture Fournisseur.PDF",
                          "%PDF-1.4 a\n");
  auto id = id_de(r, "/factures/facture/");
  ASSERT_GT(id, 0);
  auto premiere = lire_facture(id);
  // Stops the test here if no scan was stored, because the storage name is dereferenced further
  // down.
  ASSERT_TRUE(premiere.a_un_document());
  EXPECT_EQ(premiere.nom_fichier, "Facture_Fournisseur.PDF");
  auto telecharge = dem.client->get(url_facture(id) + "/document");
  EXPECT_EQ(telecharge.body, "%PDF-1.4 a\n");
  // The upload declared application/octet-stream, so the type served is not simply the one the
  // client sent.
  EXPECT_EQ(telecharge.header("Content-Type"), "application/pdf");

  // Opens the invoice for its form token, sends one file and returns the flash messages that
  // follow.
  auto attacher = [&](const std::string& nom, const std::string& contenu) {
    dem.client->get(url_facture(id));
    return message(*dem.client,
                   dem.client->post_multipart(url_facture(id) + "/document/attacher",
                                              {{"document", contenu, nom, "application/octet-stream"}}));
  };
  // Sent again at once under the same name: a new storage name, the first scan kept as it was.
  EXPECT_EQ(attacher("Facture Fournisseur.PDF", "%PDF-1.4 b\n"),
            attendu("success", "Fichier de la facture enregistré."));
  // `premiere` is a copy read before the second upload, so the row is read again to compare the
  // two storage names.
  auto seconde = lire_facture(id);
  EXPECT_NE(seconde.chemin_stockage, premiere.chemin_stockage);
  auto dossier = serveur->data_dir() / "factures_fournisseurs";
  EXPECT_TRUE(std::filesystem::exists(dossier / *premiere.chemin_stockage));
  EXPECT_EQ(dem.client->get(url_facture(id) + "/document").body, "%PDF-1.4 b\n");
  auto trace = audit("ajout_document_facture", id);
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->details, "Facture_Fournisseur.PDF");

  EXPECT_EQ(attacher("scan.gif", "GIF89a"),
            attendu("danger", "Format de document non supporté (PDF, PNG ou JPG uniquement)."));
  dem.client->get(url_facture(id));
  EXPECT_EQ(message(*dem.client, dem.client->post_multipart(url_facture(id) + "/document/attacher", {})),
            attendu("danger", "Aucun fichier fourni."));
  // The stranger holds the same role as the requester, so the 403 comes from having no tie to this
  // invoice and not from the role.
  EXPECT_EQ(
      employe("Tiers scan", "assistant_logistique_achats").client->get(url_facture(id) + "/document").status,
      403);

  auto sans = facture(*dem.client, c.bc, "S-2", "100");
  EXPECT_EQ(dem.client->get(url_facture(sans) + "/document").status, 404);
  dem.client->get(url_facture(id));
  // The returned text is dropped: the refusal expected next already shows that the cancellation
  // took effect.
  message(*dem.client, dem.client->post(url_facture(id) + "/annuler"));
  // Name and content are both those of a PDF, which leaves the cancelled status as the only reason
  // to refuse.
  EXPECT_EQ(attacher("autre.pdf", "%PDF-1.4 c\n"), attendu("danger", "Cette facture est annulée."));
}

// A payment request that is submitted, approved or paid holds its invoice; a draft, rejected or
// cancelled one does not.
TEST_P(FacturesPaiements, AnnulationSelonLesDemandesDePaiement) {
  auto dem = employe("Demandeur annulation");
  auto c = commande(fournisseur(), dem.employe, 1000, 1000);
  // Writes the request straight into the database in the wanted status, without going through the
  // approval pages.
  auto demande = [&](std::int64_t facture_id, const std::string& statut) {
    db::Session s(serveur->base());
    DemandePaiement d;
    d.numero = code("DP-T-");
    d.facture_id = facture_id;
    d.demandeur_id = dem.employe;
    d.montant_demande = 10;
    d.statut = statut;
    s.insert(d);
    s.commit();
  };
  const std::map<std::string, std::string> libelles = {
      {"soumis", "Soumis"}, {"approuve", "Approuvé"}, {"payee", "Payée"}};
  for (const auto& [statut, libelle] : libelles) {
    // A new invoice for each status, as the request just added stays on it and would block the
    // next round whatever its status.
    auto id = facture(*dem.client, c.bc, code("A"), "100");
    demande(id, statut);
    // The invoice's page names its payment request's status as people read it.
    EXPECT_NE(dem.client->get(url_facture(id)).body.find(">" + libelle + "</span></td></tr>"),
              std::string::npos)
        << statut;
    EXPECT_EQ(
        message(*dem.client, dem.client->post(url_facture(id) + "/annuler")),
        attendu("danger", "Cette facture a une demande de paiement en cours ou payée : annulez-la d'abord."))
        << statut;
    EXPECT_EQ(lire_facture(id).statut, "enregistree") << statut;
  }
  // The three statuses that do not block are put on one invoice, so they must let it go even
  // together.
  auto id = facture(*dem.client, c.bc, code("A"), "100");
  demande(id, "brouillon");
  demande(id, "rejete");
  demande(id, "annule");
  dem.client->get(url_facture(id));
  EXPECT_EQ(message(*dem.client, dem.client->post(url_facture(id) + "/annuler")),
            attendu("success", "Facture annulée."));
  EXPECT_EQ(lire_facture(id).statut, "annulee");
  EXPECT_EQ(audit("annulation_facture", id)->details, lire_facture(id).numero);
  // The second attempt must be answered by the invoice's own status, since none of its requests
  // stands in the way.
  dem.client->get(url_facture(id));
  EXPECT_EQ(message(*dem.client, dem.client->post(url_facture(id) + "/annuler")),
            attendu("danger", "Cette facture est déjà annulée."));
}

TEST_P(FacturesPaiements, FicheDEnregistrementEnregistreeEtAnnulee) {
  auto dem = employe("Demandeur fiche");
  auto c = commande(fournisseur(), dem.employe, 1250000, 1250000);
  // The characters < > & are there to show that the sheet prints the number as typed, without the
  // escapes a web page needs.
  auto id = facture(*dem.client, c.bc, "FX-<9> & co", "1250000");
  ASSERT_GT(id, 0);
  const std::string numero = lire_facture(id).numero;
  // The order matters: the first pass exports the live invoice, the second cancels it and exports
  // it again.
  for (const std::string& statut : std::vector<std::string>{"enregistree", "annulee"}) {
    if (statut == "annulee") {
      dem.client->get(url_facture(id));
      message(*dem.client, dem.client->post(url_facture(id) + "/annuler"));
    }
    auto r = dem.client->get("/factures/" + std::to_string(id) + "/facture.pdf");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.header("Content-Disposition").find(numero + ".pdf"), std::string::npos);
    PdfLu lu(r.body, "fiche_facture_" + statut);
    EXPECT_TRUE(lu.rendu_sans_erreur("fiche_facture_" + statut));
    EXPECT_EQ(lu.pages(), 1);
    EXPECT_EQ(lu.titre(), "Facture - " + numero);
    auto texte = lu.texte_aplati();
    // The sheet is expected to carry the stored status code, such as enregistree, where the
    // order's page shows the label Enregistrée.
    for (const std::string& attendu_texte : std::vector<std::string>{
             "FICHE D'ENREGISTREMENT FACTURE — " + numero, "N° facture fournisseur FX-<9> & co",
             "Montant 1 250 000", "Statut " + statut, "Bon de commande " + c.numero,
             "Date de la facture 01/03/2026",
             "Document généré automatiquement par Solvenar - module Achats."})
      EXPECT_NE(texte.find(attendu_texte), std::string::npos) << attendu_texte << "\n" << texte;
    EXPECT_EQ(texte.find("Chaîne d'approbation"), std::string::npos);
  }
  // One export for each pass of the loop makes two rows; opening the invoice's ordinary page in
  // between must not add any.
  db::Session s(serveur->base());
  EXPECT_EQ(s.query<AuditLog>()
                .where("action = 'export_facture_pdf' AND entite_id = ?", {std::to_string(id)})
                .count(),
            2);
}

// Runs each test once per database, with SetUp() skipping PostgreSQL where it is absent. The tests
// of one database share a server and its rows, which is why numbers checked for duplicates come
// from code() or belong to a supplier created by the test.
INSTANTIATE_TEST_SUITE_P(Bases, FacturesPaiements, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const auto& i) { return nom_base(i.param); });

}  // namespace factures_http_test
