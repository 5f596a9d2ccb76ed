// The stock transfer's pages end to end, on SQLite and PostgreSQL: the circuit
// from draft to approval with the two ledger rows per line, the logistics
// follow-up, the cancellation's counter-rows, the source's stock check (lines
// of one article or lot together), the rights (the creator never decides),
// bad input that changes nothing, two approvals at once, the e-mail of a
// pending step and the PDF.
#include <gtest/gtest.h>

#include <regex>

#include "approvals/workflow_records.h"
#include "documents_stock_test.h"
#include "outils_pdf.h"
#include "simultane.h"
#include "stand_ins.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace transferts_stock_http_test {

// Seeds warehouses, articles and stock straight into the database, then drives each transfer
// through the HTTP forms as a signed-in client. A test usually calls fonds, gestionnaire, creer
// and ajouter in that order, posts the submission, and lets an administrator decide. The outcome
// is read back from the database with transfert, mouvements, solde and audit, so a page that only
// claims success does not pass. The helpers return the text of the page's message or an id and
// leave the checking to the test.
class TransfertsStock : public DocumentsStock<TransfertsStock> {
 protected:
  // Two warehouses and an article with `stock` in the first (on a lot when `lot` is named).
  struct Fonds {
    // Zero until fonds has inserted the rows; the names are kept because the expected messages and
    // the PDF text quote them.
    std::int64_t source = 0, destination = 0, article = 0;
    // Empty for an article managed without lots, and in that form it can go unchanged to mouvement
    // and ajouter.
    std::optional<std::int64_t> lot;
    std::string designation, numero_lot, nom_source, nom_destination;
  };
  // With the default stock of 10 and no lot, an article ends up with one ledger row in the source
  // and none in the destination. A non-empty `lot` is only a prefix: the number stored is that
  // text followed by the unique code.
  Fonds fonds(double stock, const std::string& lot = "") {
    // The counter gives each call in this process its own codes, and the process id keeps runs
    // apart. The third call in process 41234 makes "234-3", hence the warehouses TS234-3 and
    // TD234-3 and the article AT234-3.
    static int n = 0;
    const std::string code = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    db::Session s(serveur->base());
    Fonds f;
    // The tuples hold pointers into `f`, so one body creates both warehouses and writes each id
    // and name back to the right fields.
    for (auto [id, nom, suffixe] :
         {std::tuple{&f.source, &f.nom_source, "S"}, {&f.destination, &f.nom_destination, "D"}}) {
      Magasin m;
      m.code = "T" + std::string(suffixe) + code;
      m.nom = "Magasin " + std::string(suffixe) + code;
      // The insert fills in the id, which is read just below, before the commit.
      s.insert(m);
      *id = m.id;
      *nom = m.nom;
    }
    Article a;
    a.code = "AT" + code;
    a.designation = "Article T" + code;
    // The article is managed by lot exactly when a lot is named, which makes the lot compulsory on
    // its transfer lines.
    a.gestion_par_lot = !lot.empty();
    s.insert(a);
    f.article = a.id;
    f.designation = a.designation;
    // The lot comes after the article's insert because it stores the article's id.
    if (!lot.empty()) {
      StockLot l;
      l.article_id = a.id;
      l.numero_lot = lot + code;
      s.insert(l);
      f.lot = l.id;
      f.numero_lot = l.numero_lot;
    }
    // mouvement is not given this session, so the rows are committed before it refers to their
    // ids.
    s.commit();
    // A stock of 0 writes no ledger row at all, which lets a test build the balance itself from
    // several movements or lots.
    if (stock != 0) mouvement(f.article, f.source, stock, f.lot);
    return f;
  }

  // A stock manager's account tied to an employee, signed in.
  Personne gestionnaire(const std::string& nom, const std::string& email = "",
                        const std::string& role = "gestionnaire_stocks") {
    // The role is a parameter because some tests need a creator or a decider who is no stock
    // manager. An empty e-mail leaves the employee's own value untouched.
    return personne_connectee(
        nom,
        [&](Employee& e) {
          if (!email.empty()) e.email = email;
        },
        role, "/mes-transferts-stock");
  }

  // Prefix of the creator's side: the page itself, and with a suffix its save, line, submission,
  // cancellation and logistics posts.
  static std::string detail(std::int64_t id) {
    return "/mes-transferts-stock/transfert/" + std::to_string(id);
  }
  // Prefix of the decider's side. The PDF lives there too, so its file name is passed as the
  // action: id 7 gives "/transferts-stock/7/transfert-stock.pdf".
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/transferts-stock/" + std::to_string(id) + "/" + action;
  }
  // Creates a draft through the form; 0 when refused.
  std::int64_t creer(Client& c, const Fonds& f, const std::string& motif = "Réassort") {
    // The answer's status is not looked at: a creation counts as done when the redirect leads to a
    // numbered transfer. Tests that go on to use the id therefore depend on it being above 0.
    auto r = c.post("/mes-transferts-stock/creer", {{"magasin_source_id", std::to_string(f.source)},
                                                    {"magasin_destination_id", std::to_string(f.destination)},
                                                    {"motif", motif}});
    // Held in a named string because the match results below are iterators into it and would
    // dangle on a temporary.
    std::string lieu = r.location();
    if (!lieu.empty()) c.get(lieu);
    std::smatch m;
    // The final `$` refuses a location with anything after the number, so a redirect back to the
    // list or to another page gives 0.
    if (!std::regex_search(lieu, m, std::regex("/mes-transferts-stock/transfert/([0-9]+)$"))) return 0;
    return std::stoll(m[1]);
  }
  // The quantity travels as text, so a test can post "2,5" or "nan" exactly as a user would type
  // it. The return value is the message shown, whether the line was taken or refused.
  std::string ajouter(Client& c, std::int64_t id, std::int64_t article, const std::string& quantite,
                      std::optional<std::int64_t> lot = std::nullopt) {
    Champs f{{"article_id", std::to_string(article)}, {"quantite", quantite}};
    // Without a lot the field is left out of the form, not sent empty.
    if (lot) f.emplace_back("lot_id", std::to_string(*lot));
    return message(c, c.post(detail(id) + "/ligne/ajouter", f));
  }
  // Returns a snapshot read in a fresh session, so it has to be called again after each post to
  // see the new state. The id must exist, since the result of the search is dereferenced
  // unchecked.
  TransfertStock transfert(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<TransfertStock>(id);
  }

  // A chain of transfers that starts with a fixed account's step, ahead of the
  // administrator's; dropped with the object.
  struct ChaineAvecCompteFixe {
    // Borrowed, not owned: the test must outlive this object, whose destructor still runs a
    // statement through it.
    TransfertsStock* t;
    std::int64_t regle = 0;
    ChaineAvecCompteFixe(TransfertsStock* suite, std::int64_t compte) : t(suite) {
      db::Session s(t->serveur->base());
      WorkflowApprovalRule r;
      r.document_type = "transfert_stock";
      r.libelle = "Deux étapes";
      r.ordre_priorite = 90;
      s.insert(r);
      // Kept for the destructor, and needed already by the steps, which refer to their rule.
      regle = r.id;
      int ordre = 0;
      // The order in this list is the order of decision: the fixed account gets step 1, the
      // administrator step 2. Only the first names an account; the second leaves
      // utilisateur_fixe_id empty.
      for (auto [libelle, strategie, fixe] :
           {std::tuple<const char*, const char*, std::optional<std::int64_t>>{"Logistique",
                                                                              "utilisateur_fixe", compte},
            {"Administrateur", "admin_validateur", {}}}) {
        WorkflowApprovalRuleStep x;
        x.rule_id = r.id;
        x.ordre = ++ordre;
        x.libelle_etape = libelle;
        x.strategie = strategie;
        x.utilisateur_fixe_id = fixe;
        s.insert(x);
      }
      // Rule and steps are committed together, so the server never sees the rule with part of its
      // chain.
      s.commit();
    }
    // Runs as well when a failed ASSERT leaves the test early, so the rule does not stay active
    // behind it. The row itself remains, only switched off.
    ~ChaineAvecCompteFixe() {
      t->executer("UPDATE workflow_approval_rules SET actif = ? WHERE id = ?", {false, regle});
    }
  };
};

// One transfer goes through its whole life in a single test, each stage starting from the state
// the previous one left. The refusals in between check that a post made at the wrong stage is
// answered with a message and changes nothing the next stage relies on.
TEST_P(TransfertsStock, DuBrouillonALaClotureLogistiquePuisALAnnulation) {
  auto f = fonds(10);
  // Only the article and the lot of this second set are used. Its own warehouses stay out of it:
  // the 8 units are put in the first set's source, from which the transfer leaves.
  auto lot = fonds(0, "L");
  mouvement(lot.article, f.source, 8, lot.lot);
  auto g = gestionnaire("Gestion Transfert");
  Client& c = *g.client;
  // The spaces around the reason are there to be trimmed; it is compared without them below.
  auto id = creer(c, f, "  Réassort  ");
  ASSERT_GT(id, 0);
  auto t = transfert(id);
  // The whole number has to match: TR, a year in the 2000s and four digits.
  EXPECT_TRUE(std::regex_match(t.numero, std::regex("TR-20[0-9]{2}-[0-9]{4}"))) << t.numero;
  EXPECT_EQ(t.statut, "brouillon");
  EXPECT_EQ(t.motif, "Réassort");
  EXPECT_EQ(t.cree_par_id, g.compte);
  EXPECT_FALSE(t.sous_statut_logistique);
  EXPECT_EQ(audit("creation_transfert_stock", id)->details, t.numero);

  EXPECT_EQ(ajouter(c, id, f.article, "4"), attendu("success", "Article ajouté."));
  // The audit writes the quantity as a decimal number, so the posted "4" reads 4.0 while 2.5 stays
  // as typed.
  EXPECT_EQ(audit("ajout_ligne_transfert_stock", id)->details, f.designation + " : 4.0");
  ajouter(c, id, lot.article, "2.5", lot.lot);
  EXPECT_EQ(audit("ajout_ligne_transfert_stock", id)->details, lot.designation + " : 2.5");
  // The same article again makes a line of its own and is not merged with the first. Together they
  // ask for 4 + 6 = 10, exactly the balance, so the submission passes.
  ajouter(c, id, f.article, "6");
  // Tried on the draft first, since the logistics start only with the approval.
  EXPECT_EQ(message(c, c.post(detail(id) + "/logistique/avancer")),
            attendu("danger", "Le suivi logistique n'est disponible qu'une fois le transfert approuvé."));
  EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")),
            attendu("success", "Transfert de stock soumis pour approbation."));
  EXPECT_EQ(transfert(id).statut, "soumis");
  // From here the transfer is locked: its header, its lines and a second submission are each
  // refused with their own message.
  EXPECT_EQ(message(c, c.post(detail(id) + "/enregistrer", {{"motif", "Autre"}})),
            attendu("danger", "Ce transfert est verrouillé (soumis ou traité) : modification impossible."));
  EXPECT_EQ(ajouter(c, id, f.article, "1"),
            attendu("danger", "Ce transfert est verrouillé : impossible de modifier les articles."));
  EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")),
            attendu("danger", "Ce transfert est déjà soumis ou traité."));

  // The approval address appearing in the list is what shows that the administrator is offered
  // this transfer to decide.
  EXPECT_NE(admin->get("/transferts-stock/approbations").body.find(decision(id, "approuver")),
            std::string::npos);
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"), {{"commentaire", " vu "}})),
            attendu("success", "Transfert de stock " + t.numero + " approuvé."));
  t = transfert(id);
  EXPECT_EQ(t.statut, "approuve");
  EXPECT_TRUE(t.decide_le);
  // The approval itself sets the first logistics status, so the loop further down starts at the
  // second.
  EXPECT_EQ(t.sous_statut_logistique, "prepare");
  auto rows = mouvements(id, "transfert_stock");
  // Stops the test on a wrong count, because the loop below indexes all six rows.
  ASSERT_EQ(rows.size(), 6u) << "two rows per line, in line order";
  // The lines as they were added, used again for the cancellation's rows.
  const std::tuple<std::int64_t, double, std::optional<std::int64_t>> lignes[] = {
      {f.article, 4, std::nullopt}, {lot.article, 2.5, lot.lot}, {f.article, 6, std::nullopt}};
  // Line i owns rows 2i (out of the source) and 2i + 1 (into the destination). For i = 1 these are
  // rows 2 and 3, -2.5 and +2.5 on the lot.
  for (std::size_t i = 0; i < 3; ++i) {
    auto [article, q, l] = lignes[i];
    const auto& sortant = rows[2 * i];
    const auto& entrant = rows[2 * i + 1];
    EXPECT_EQ(sortant.type_mouvement, "transfert_sortant") << i;
    EXPECT_EQ(sortant.magasin_id, f.source) << i;
    EXPECT_EQ(entrant.type_mouvement, "transfert_entrant") << i;
    EXPECT_EQ(entrant.magasin_id, f.destination) << i;
    EXPECT_EQ(sortant.article_id, article) << i;
    EXPECT_DOUBLE_EQ(entrant.quantite_signee, q) << i;
    // With the incoming row already equal to q, a sum of zero pins the outgoing one to -q.
    EXPECT_DOUBLE_EQ(sortant.quantite_signee + entrant.quantite_signee, 0) << i;
    EXPECT_EQ(sortant.lot_id, l) << i;
    EXPECT_EQ(entrant.lot_id, l) << i;
    EXPECT_FALSE(entrant.commentaire) << i;
    EXPECT_EQ(entrant.cree_par_id, sortant.cree_par_id) << i;
  }
  // 10 - 4 - 6 leaves nothing in the source, and the destination receives the 10.
  EXPECT_DOUBLE_EQ(solde(f.article, f.source), 0);
  EXPECT_DOUBLE_EQ(solde(f.article, f.destination), 10);
  // The detail recorded is the label of the step that was decided, not the transfer's number.
  EXPECT_EQ(audit("approbation_transfert_stock", id)->details, "Administrateur");

  // The logistics, one step a request, up to the last.
  for (const char* suivant : {"expedie", "en_transit", "recu", "cloture"}) {
    EXPECT_EQ(message(c, c.post(detail(id) + "/logistique/avancer")),
              attendu("success", "Statut logistique mis à jour."))
        << suivant;
    // Read back after each request, which shows that one post moves exactly one step and skips
    // none.
    EXPECT_EQ(transfert(id).sous_statut_logistique, suivant);
    EXPECT_EQ(audit("avancement_logistique_transfert_stock", id)->details, suivant);
  }
  EXPECT_EQ(message(c, c.post(detail(id) + "/logistique/avancer")),
            attendu("danger", "Ce transfert est déjà au dernier statut logistique (Clôturé)."));
  // Still one entry per successful step: the refused fifth post leaves no trace.
  EXPECT_EQ(audits("avancement_logistique_transfert_stock", id), 4);
  EXPECT_EQ(mouvements(id, "transfert_stock").size(), 6u) << "receiving and closing move no stock";

  EXPECT_EQ(message(c, c.post(detail(id) + "/annuler")), attendu("success", "Transfert de stock annulé."));
  // The counter-rows are filed under a document type of their own, so they can be counted apart
  // from the six rows of the approval.
  auto retours = mouvements(id, "transfert_stock_annulation");
  ASSERT_EQ(retours.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The pairs keep the line order but run the other way: for the first line +4 in the source,
    // then -4 in the destination.
    auto [article, q, l] = lignes[i];
    EXPECT_EQ(retours[2 * i].type_mouvement, "entree");
    EXPECT_EQ(retours[2 * i].magasin_id, f.source);
    EXPECT_DOUBLE_EQ(retours[2 * i].quantite_signee, q);
    EXPECT_EQ(retours[2 * i].commentaire,
              "Annulation d'un transfert déjà approuvé (retour au magasin source)");
    EXPECT_EQ(retours[2 * i + 1].type_mouvement, "sortie");
    EXPECT_EQ(retours[2 * i + 1].magasin_id, f.destination);
    EXPECT_DOUBLE_EQ(retours[2 * i + 1].quantite_signee, -q);
    EXPECT_EQ(retours[2 * i + 1].commentaire,
              "Annulation d'un transfert déjà approuvé (retrait du magasin destination)");
    EXPECT_EQ(retours[2 * i].lot_id, l);
    // The counter-rows carry the account that cancelled, here the creator.
    EXPECT_EQ(retours[2 * i].cree_par_id, g.compte);
  }
  // Both balances are back where they were before the approval.
  EXPECT_DOUBLE_EQ(solde(f.article, f.source), 10);
  EXPECT_DOUBLE_EQ(solde(f.article, f.destination), 0);
  t = transfert(id);
  EXPECT_EQ(t.statut, "annule");
  EXPECT_EQ(t.sous_statut_logistique, "cloture") << "the cancellation leaves the logistics as they are";
  EXPECT_EQ(audit("annulation_transfert_stock", id)->details, t.numero);
  EXPECT_EQ(message(c, c.post(detail(id) + "/annuler")), attendu("danger", "Ce transfert est déjà annulé."));
  // The status decides, not the logistics: the transfer is still "cloture" there, yet being
  // cancelled it is refused as not approved.
  EXPECT_EQ(message(c, c.post(detail(id) + "/logistique/avancer")),
            attendu("danger", "Le suivi logistique n'est disponible qu'une fois le transfert approuvé."));
  // The second cancellation returned no stock a second time.
  EXPECT_EQ(mouvements(id, "transfert_stock_annulation").size(), 6u);
}

// Each case builds its own article, warehouses and balance, submits one transfer and compares the
// complete message, so an extra or missing warning fails as much as a wrong figure.
TEST_P(TransfertsStock, ControleDeLaSourceParArticleEtParLot) {
  auto g = gestionnaire("Controle Transfert");
  Client& c = *g.client;
  struct Ligne {
    std::string quantite;
    bool sur_lot = false;
  };
  struct Cas {
    std::string nom;
    double stock_article;  // on another lot for a lot-managed article
    double stock_lot;
    std::vector<Ligne> lignes;
    // Empty when the submission is expected to pass. Otherwise one text per shortage in the order
    // shown, the article's before its lot's.
    std::vector<std::string> messages;  // {a} the designation, {l} the lot number
  } cas[] = {
      {"exactly the balance", 10, 0, {{"10"}}, {}},
      {"0.01 over the balance",
       10,
       0,
       {{"10.01"}},
       {"Stock insuffisant pour « {a} » dans le magasin source : 10.01 demandés, 10.00 disponibles."}},
      {"two lines of 6 from a balance of 10: refused by their total, one message",
       10,
       0,
       {{"6"}, {"6"}},
       {"Stock insuffisant pour « {a} » dans le magasin source : 12.00 demandés, 10.00 disponibles."}},
      {"a balance of 0.7 + 0.1 meets two lines of 0.4", 0.8, 0, {{"0.4"}, {"0.4"}}, {}},
      {"a negative balance prints with its sign",
       -2,
       0,
       {{"1"}},
       {"Stock insuffisant pour « {a} » dans le magasin source : 1.00 demandés, -2.00 disponibles."}},
      {"lot short, article enough",
       10,
       1,
       {{"1.5", true}},
       {"Lot « {l} » insuffisant pour « {a} » dans le magasin source : 1.50 demandés, 1.00 disponibles dans "
        "ce lot."}},
      {"two lines of one lot by their total, and the article short too",
       0,
       3,
       {{"2", true}, {"2", true}},
       {"Stock insuffisant pour « {a} » dans le magasin source : 4.00 demandés, 3.00 disponibles.",
        "Lot « {l} » insuffisant pour « {a} » dans le magasin source : 4.00 demandés, 3.00 disponibles dans "
        "ce lot."}},
  };
  for (auto& x : cas) {
    // One line on a lot is enough to make the case's article lot-managed, since such an article
    // accepts no line without a lot.
    bool lot = std::any_of(x.lignes.begin(), x.lignes.end(), [](auto& l) { return l.sur_lot; });
    // Starts without stock, as the movements below differ from case to case.
    auto f = fonds(0, lot ? "L" : "");
    if (lot) {
      db::Session s(serveur->base());
      // A second lot of the same article makes the article's balance larger than the named lot's.
      // With 10 here and 1 on the named lot the article has 11, so a line of 1.5 is short on the
      // lot alone. With 0 here and 3 there, two lines of 2 are short on both.
      StockLot autre;
      autre.article_id = f.article;
      autre.numero_lot = "AUTRE-" + std::to_string(f.article);
      s.insert(autre);
      // Committed first, because the movements below refer to this lot by its id.
      s.commit();
      if (x.stock_article) mouvement(f.article, f.source, x.stock_article, autre.id);
      if (x.stock_lot) mouvement(f.article, f.source, x.stock_lot, f.lot);
    } else if (x.stock_article == 0.8) {
      // Two movements on purpose: as doubles 0.7 + 0.1 falls just below 0.8, while the two lines
      // of 0.4 add up to 0.8. A bare comparison would refuse a transfer the stock covers.
      mouvement(f.article, f.source, 0.7);
      mouvement(f.article, f.source, 0.1);
    } else {
      // Takes the case's figure as it is, including the -2 that starts the article below zero.
      mouvement(f.article, f.source, x.stock_article);
    }
    mouvement(f.article, f.destination, 100, f.lot);  // the destination's stock is no help
    auto id = creer(c, f);
    for (auto& l : x.lignes) ajouter(c, id, f.article, l.quantite, l.sur_lot ? f.lot : std::nullopt);
    std::string attendus;
    // Copied, because the placeholders are filled in place. The braces are escaped as they have a
    // meaning in a regular expression, and the names put in contain no `$`, which the replacement
    // would interpret.
    for (auto m : x.messages) {
      m = std::regex_replace(m, std::regex("\\{a\\}"), f.designation);
      m = std::regex_replace(m, std::regex("\\{l\\}"), f.numero_lot);
      attendus += attendu("danger", m);
    }
    if (x.messages.empty()) attendus = attendu("success", "Transfert de stock soumis pour approbation.");
    // The messages are compared joined together, so their number and order count too.
    EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")), attendus) << x.nom;
    // A refused submission leaves the transfer a draft, still open to correction.
    EXPECT_EQ(transfert(id).statut, x.messages.empty() ? "soumis" : "brouillon") << x.nom;
  }
}

// An administrator's submission goes through despite the shortage, but the overrun is recorded and
// the decision is left to somebody else.
TEST_P(TransfertsStock, LAdministrateurPasseOutreLeManqueSansDeciderLuiMeme) {
  auto f = fonds(3);
  // A separate account from the fixture's `admin`, who has to be free to approve at the end.
  Client auteur = connecte("admin_validateur");
  auto id = creer(auteur, f);
  ajouter(auteur, id, f.article, "2");
  // Neither line alone exceeds the 3 in stock; only their total of 4.5 does.
  ajouter(auteur, id, f.article, "2.5");
  EXPECT_EQ(message(auteur, auteur.post(detail(id) + "/soumettre")),
            attendu("success", "Transfert de stock soumis pour approbation."));
  // The audit keeps the sentence that would have refused anyone else, with the total asked and the
  // balance at that moment.
  EXPECT_EQ(audit("depassement_stock_transfert_force", id)->details,
            "Stock insuffisant pour « " + f.designation +
                " » dans le magasin source : 4.50 demandés, 3.00 "
                "disponibles.");
  // Its author, administrator as it is, neither sees it to decide nor decides it.
  EXPECT_EQ(auteur.get("/transferts-stock/approbations").body.find(decision(id, "approuver")),
            std::string::npos);
  // Posted directly, since a missing button alone would not prevent the decision.
  EXPECT_EQ(auteur.post(decision(id, "approuver")).status, 403);
  EXPECT_EQ(auteur.post(decision(id, "rejeter"), {{"commentaire", "non"}}).status, 403);
  EXPECT_NE(auteur.get(detail(id)).body.find("Transfert de stock"), std::string::npos);
  // The author may still open the page; only the approval button is absent from it.
  EXPECT_EQ(auteur.get(detail(id)).body.find("id=\"approuver-transfert\""), std::string::npos);
  EXPECT_EQ(transfert(id).statut, "soumis");
  // Another administrator approves, nothing checked again: the source goes negative.
  message(*admin, admin->post(decision(id, "approuver")));
  EXPECT_EQ(transfert(id).statut, "approuve");
  // 3 - 4.5 = -1.5: the whole quantity leaves, not just what was available.
  EXPECT_DOUBLE_EQ(solde(f.article, f.source), -1.5);
}

// Checks who may see and do what, by status code: 403 for a transfer that exists but belongs to
// someone else, 404 for an id with no record. The second half then checks the rights that are
// granted.
TEST_P(TransfertsStock, DroitsEtIdentifiantsInconnus) {
  auto f = fonds(10);
  // The creator has an ordinary employee's role, so the rights here come from having created the
  // transfer.
  auto g = gestionnaire("Droits Transfert", "", "employe_timesheet");
  auto id = creer(*g.client, f);
  ajouter(*g.client, id, f.article, "1");
  auto autre = gestionnaire("Autre Transfert", "", "employe_timesheet");
  auto magasinier = gestionnaire("Magasinier Transfert");
  struct Cas {
    std::string nom;
    // Borrowed from the accounts above, which live to the end of the test.
    Client* client;
    std::string methode, chemin;
    int statut;
  } cas[] = {
      {"another account's detail", autre.client.get(), "GET", detail(id), 403},
      {"another account's save", autre.client.get(), "POST", detail(id) + "/enregistrer", 403},
      {"another account's line", autre.client.get(), "POST", detail(id) + "/ligne/ajouter", 403},
      {"another account's submission", autre.client.get(), "POST", detail(id) + "/soumettre", 403},
      {"another account's cancellation", autre.client.get(), "POST", detail(id) + "/annuler", 403},
      {"another account's PDF", autre.client.get(), "GET", decision(id, "transfert-stock.pdf"), 403},
      {"another account's logistics", autre.client.get(), "POST", detail(id) + "/logistique/avancer", 403},
      {"a stock manager who did not create it cannot view it", magasinier.client.get(), "GET", detail(id),
       403},
      {"unknown transfer", g.client.get(), "GET", detail(999999), 404},
      {"unknown transfer's approval", g.client.get(), "POST", decision(999999, "approuver"), 404},
      {"unknown transfer's rejection", g.client.get(), "POST", decision(999999, "rejeter"), 404},
      {"unknown transfer's logistics", g.client.get(), "POST", detail(999999) + "/logistique/avancer", 404},
      {"unknown transfer's PDF", g.client.get(), "GET", decision(999999, "transfert-stock.pdf"), 404},
      {"unknown line", g.client.get(), "POST", detail(id) + "/ligne/999999/supprimer", 404},
  };
  for (auto& c : cas) {
    // Each POST carries the same small body whatever its route; the status is expected to depend
    // on the account and the ids, not on the fields.
    auto r = c.methode == "GET" ? c.client->get(c.chemin) : c.client->post(c.chemin, {{"motif", "x"}});
    EXPECT_EQ(r.status, c.statut) << c.nom;
  }
  // A line of another transfer is not this one's.
  auto id2 = creer(*autre.client, f);
  ajouter(*autre.client, id2, f.article, "1");
  {
    db::Session s(serveur->base());
    // The second transfer has a single line, so the first one found is the one just added.
    auto ligne = s.query<TransfertStockLigne>().where("transfert_id = ?", {id2}).first();
    // The line exists and the caller owns the transfer in the address, but the two do not belong
    // together, which counts as not found.
    EXPECT_EQ(g.client->post(detail(id) + "/ligne/" + std::to_string(ligne->id) + "/supprimer").status, 404);
  }
  // Oversight roles see every transfer; the others their own only.
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get(detail(id)).status, 200);
  // The lists are searched for the number, which is unique to this transfer.
  auto numero = transfert(id).numero;
  EXPECT_NE(lecteur.get("/mes-transferts-stock").body.find(numero), std::string::npos);
  EXPECT_EQ(autre.client->get("/mes-transferts-stock").body.find(numero), std::string::npos);
  EXPECT_NE(g.client->get("/mes-transferts-stock").body.find(numero), std::string::npos);
  // Any stock manager follows the shipment of an approved transfer.
  message(*g.client, g.client->post(detail(id) + "/soumettre"));
  // The approval has to come first, as the logistics are refused before it.
  message(*admin, admin->post(decision(id, "approuver")));
  // The same account was refused the detail page above: following the shipment depends on the
  // stock manager's role, viewing on other grounds.
  EXPECT_EQ(message(*magasinier.client, magasinier.client->post(detail(id) + "/logistique/avancer")),
            attendu("success", "Statut logistique mis à jour."));
  EXPECT_EQ(autre.client->post(detail(id) + "/logistique/avancer").status, 403);
  // One step only: the refused post did not advance it.
  EXPECT_EQ(transfert(id).sous_statut_logistique, "expedie");
}

// Runs a table of bad posts, each expected to give its exact message and leave the data as it was,
// then one odd input that is accepted.
TEST_P(TransfertsStock, SaisiesRefuseesSansRienEcrire) {
  auto f = fonds(10);
  auto lot = fonds(10, "L");
  auto g = gestionnaire("Saisie Transfert");
  Client& c = *g.client;
  // All the cases share this draft. Since none of them adds a line, it is still empty when the
  // last case submits it.
  auto id = creer(c, f);
  const std::string s = std::to_string(f.source), d = std::to_string(f.destination);
  const std::string creer_url = "/mes-transferts-stock/creer", ligne = detail(id) + "/ligne/ajouter";
  const std::string article = std::to_string(f.article), article_lot = std::to_string(lot.article);
  // Among the less obvious rows, "1e19" exceeds the largest 64-bit id as a warehouse, and as a
  // quantity is refused although it is a finite number. An empty quantity gets the message for
  // zero, not the one for text that is no number.
  const PostRefuse cas[] = {
      {"no warehouse", &c, creer_url, {}, "Sélectionnez le magasin source et le magasin destination."},
      {"no destination",
       &c,
       creer_url,
       {{"magasin_source_id", s}},
       "Sélectionnez le magasin source et le magasin destination."},
      {"the same warehouse twice",
       &c,
       creer_url,
       {{"magasin_source_id", s}, {"magasin_destination_id", s}},
       "Le magasin source et le magasin destination doivent être différents."},
      {"a warehouse of no record",
       &c,
       creer_url,
       {{"magasin_source_id", s}, {"magasin_destination_id", "999999"}},
       "Magasin invalide."},
      {"a warehouse not a number",
       &c,
       creer_url,
       {{"magasin_source_id", "1e19"}, {"magasin_destination_id", d}},
       "Magasin invalide."},
      {"article of no record",
       &c,
       ligne,
       {{"article_id", "999999"}, {"quantite", "1"}},
       "Sélectionnez un article valide."},
      {"quantity with a comma",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", "2,5"}},
       "La quantité doit être numérique."},
      {"quantity nan",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", "nan"}},
       "La quantité doit être numérique."},
      {"quantity inf",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", "inf"}},
       "La quantité doit être numérique."},
      {"quantity 1e19",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", "1e19"}},
       "La quantité doit être numérique."},
      {"empty quantity",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", ""}},
       "La quantité doit être positive."},
      {"zero quantity",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", "0"}},
       "La quantité doit être positive."},
      {"negative quantity",
       &c,
       ligne,
       {{"article_id", article}, {"quantite", "-1"}},
       "La quantité doit être positive."},
      {"lot missing",
       &c,
       ligne,
       {{"article_id", article_lot}, {"quantite", "1"}},
       "Cet article est géré par lot : sélectionnez un lot valide."},
      {"lot of no record",
       &c,
       ligne,
       {{"article_id", article_lot}, {"quantite", "1"}, {"lot_id", "999999"}},
       "Cet article est géré par lot : sélectionnez un lot valide."},
      {"no line at submission",
       &c,
       detail(id) + "/soumettre",
       {},
       "Ajoutez au moins un article avant de soumettre le transfert."},
  };
  for (auto& x : cas) refuse_sans_rien_ecrire(x, "/mes-transferts-stock");
  // A lot posted with an article managed without lots is dropped; an inactive article is accepted.
  executer("UPDATE articles SET actif = ? WHERE id = ?", {false, f.article});
  // Comes after the table because it gives the draft its first line, which would spoil the case of
  // a submission without any.
  EXPECT_EQ(ajouter(c, id, f.article, "1", lot.lot), attendu("success", "Article ajouté."));
  db::Session base(serveur->base());
  // The draft has just this line, so the first one found is the one whose lot was dropped.
  EXPECT_FALSE(base.query<TransfertStockLigne>().where("transfert_id = ?", {id}).first()->lot_id);
}

// Follows a transfer through a rejection and a second submission, reading the PDF before, between
// and after to see which cycle it shows.
TEST_P(TransfertsStock, RejetNouveauCycleEtPdf) {
  auto f = fonds(10);
  auto g = gestionnaire("Pdf Transfert");
  Client& c = *g.client;
  // The line break in the reason tests the layout: the flattened text of the PDF must show it as a
  // space.
  auto id = creer(c, f, "Pour l'atelier\nurgent");
  ajouter(c, id, f.article, "2.5");
  const std::string pdf = decision(id, "transfert-stock.pdf");
  // For a draft the address answers with a message, not a file, and the export is not audited.
  EXPECT_EQ(message(c, c.get(pdf)),
            attendu("danger", "Le document n'est disponible qu'une fois le transfert soumis."));
  EXPECT_EQ(audits("export_transfert_stock_pdf", id), 0);
  message(c, c.post(detail(id) + "/soumettre"));
  auto numero = transfert(id).numero;
  // A comment made only of spaces counts as none, and the transfer stays open for the real
  // rejection that follows.
  EXPECT_EQ(message(*admin, admin->post(decision(id, "rejeter"), {{"commentaire", "  "}})),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(message(*admin, admin->post(decision(id, "rejeter"), {{"commentaire", "Trop tôt"}})),
            attendu("warning", "Transfert de stock " + numero + " rejeté et renvoyé pour correction."));
  EXPECT_EQ(transfert(id).statut, "rejete");
  EXPECT_EQ(audit("rejet_transfert_stock", id)->details, "Administrateur");
  // Once rejected it waits for nobody, so the same administrator cannot approve it without a new
  // submission.
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("danger", "Ce transfert n'est pas en attente d'approbation."));
  EXPECT_TRUE(mouvements(id, "transfert_stock").empty());

  // Being rejected does not withhold the document; it only had to be submitted once.
  auto r = c.get(pdf);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition").find(numero + ".pdf"), std::string::npos);
  EXPECT_EQ(audits("export_transfert_stock_pdf", id), 1);
  {
    // In its own block, so that the second PDF further down can use the same names.
    PdfLu lu(r.body, "transfert");
    EXPECT_EQ(lu.pages(), 1);
    EXPECT_EQ(lu.titre(), "Transfert de stock - " + numero);
    EXPECT_TRUE(lu.rendu_sans_erreur("transfert_stock_rejete"));
    const auto texte = lu.texte_aplati();
    // Within this loop `attendu` is the expected text and hides the helper of that name. The
    // posted quantity 2.5 is printed with two decimals.
    for (const std::string& attendu : std::vector<std::string>{
             "TRANSFERT DE STOCK — " + numero, "Magasin source " + f.nom_source,
             "Magasin destination " + f.nom_destination, "Motif Pour l'atelier urgent", "Articles transférés",
             f.designation + " 2.50", "Chaîne d'approbation", "Administrateur", "Rejeté"})
      EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  }

  // Editable again; its next submission opens cycle 2, whose chain the detail and the PDF show.
  EXPECT_EQ(ajouter(c, id, f.article, "1"), attendu("success", "Article ajouté."));
  // A rejection lifts the lock on the header as well as on the lines.
  EXPECT_EQ(message(c, c.post(detail(id) + "/enregistrer", {{"motif", "Corrigé"}})),
            attendu("success", "Transfert mis à jour."));
  message(c, c.post(detail(id) + "/soumettre"));
  auto t = transfert(id);
  EXPECT_EQ(t.statut, "soumis");
  EXPECT_EQ(t.workflow_cycle_actuel, 2);
  // The first cycle's comment disappears from the page once the second is open.
  EXPECT_EQ(c.get(detail(id)).body.find("Trop tôt"), std::string::npos);
  PdfLu lu(c.get(pdf).body, "transfert2");
  const auto texte = lu.texte_aplati();
  EXPECT_EQ(texte.find("Rejeté"), std::string::npos) << texte;
  // The step is back to waiting, with no decision carried over from the rejection.
  EXPECT_NE(texte.find("Administrateur - En attente -"), std::string::npos) << texte;
}

// Both administrators may decide this transfer, and either request alone would succeed; together
// they must have the effect of one.
TEST_P(TransfertsStock, DeuxApprobationsSimultaneesUnSeulJeuDeMouvements) {
  auto f = fonds(10);
  auto g = gestionnaire("Simultane Transfert");
  Client& c = *g.client;
  auto id = creer(c, f);
  ajouter(c, id, f.article, "2");
  ajouter(c, id, f.article, "3");
  message(c, c.post(detail(id) + "/soumettre"));
  Client autre_admin = connecte("admin_validateur");
  // The second client loads its page beforehand, which leaves the two approvals as the only
  // requests sent at the same time.
  autre_admin.get("/transferts-stock/approbations");
  // One answer for each request, so the two never write to the same variable.
  Reponse r1, r2;
  simultanement({[&] { r1 = admin->post(decision(id, "approuver")); },
                 [&] { r2 = autre_admin.post(decision(id, "approuver")); }});
  // The request that comes second is redirected like the first, with no error status, so only the
  // data below can tell whether the effect happened once.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(transfert(id).statut, "approuve");
  // Two lines make 2 x 2 = 4 rows; a double effect would show as 8.
  EXPECT_EQ(mouvements(id, "transfert_stock").size(), 4u) << "the final effect once";
  EXPECT_EQ(audits("approbation_transfert_stock", id), 1);
  // 2 + 3 = 5 in the destination, where two approvals would have brought 10.
  EXPECT_DOUBLE_EQ(solde(f.article, f.destination), 5);
}

// Uses a chain of two steps to check the e-mail sent to the first decider, then that this decision
// alone does not move any stock.
TEST_P(TransfertsStock, CourrielDeLEtapeDUnCompteFixe) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process id and the database name make the address unique to this run, so the message
  // looked up by address cannot be another run's.
  const std::string adresse =
      "logistique.tr." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  // An ordinary employee's role: the right to decide comes only from being named in the step.
  auto fixe = gestionnaire("Fixe Transfert", adresse, "employe_timesheet");
  // Has to exist before the submission, which is when the transfer needs its chain and the first
  // decider is written to.
  ChaineAvecCompteFixe chaine(this, fixe.compte);
  auto f = fonds(10);
  auto g = gestionnaire("Courriel Transfert");
  Client& c = *g.client;
  auto id = creer(c, f);
  ajouter(c, id, f.article, "1");
  message(c, c.post(detail(id) + "/soumettre"));
  auto recu = message_smtp(adresse);
  // Stops here when no mail came, since the message is dereferenced below; the server's log is
  // printed to show why.
  ASSERT_TRUE(recu) << serveur->journal();
  auto numero = transfert(id).numero;
  EXPECT_EQ((*recu)["sujet"], "Transfert de stock à approuver — " + numero);
  // Mail lines end in CR LF; they are reduced to LF to compare with the text below.
  std::string corps =
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps,
            "Bonjour,\n\nLe transfert de stock " + numero +
                " attend votre décision.\n\nConnectez-vous à Solvenar (onglet Stocks > Approbations) pour "
                "l'examiner.\n\nSolvenar");
  // The fixed account decides its step only; the earlier step writes no movement.
  EXPECT_EQ(fixe.client->post(decision(id, "approuver")).status, 302);
  // After the first of two steps the transfer is still waiting, and the stock moves only with the
  // last.
  EXPECT_EQ(transfert(id).statut, "soumis");
  EXPECT_TRUE(mouvements(id, "transfert_stock").empty());
  EXPECT_EQ(fixe.client->get(detail(id)).status, 200) << "a decider of a step sees the transfer";
  message(*admin, admin->post(decision(id, "approuver")));
  EXPECT_EQ(transfert(id).statut, "approuve");
  // One line, hence one row out and one row in, written by the administrator's final step.
  EXPECT_EQ(mouvements(id, "transfert_stock").size(), 2u);
  // Leaves the organisation with no mail host once the test has run.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// Runs every test of the fixture once per database, with the database's name in the test's name so
// that a failure shows which one it concerns.
INSTANTIATE_TEST_SUITE_P(Bases, TransfertsStock, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace transferts_stock_http_test
