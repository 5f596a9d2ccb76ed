// The stock issue request's pages end to end, on SQLite and PostgreSQL: the
// circuit from draft to approval (the ledger rows of the final approval and of
// a cancellation), the rights, the stock check at submission, bad input that
// changes nothing, a new cycle after a rejection, two approvals at once, and
// the e-mail of the pending step.
#include <gtest/gtest.h>

#include <regex>

#include "accounts/comptes_records.h"
#include "approvals/workflow_records.h"
#include "employes_test.h"
#include "outils_pdf.h"
#include "simultane.h"
#include "stand_ins.h"
#include "stock/stocks_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace sorties_stock_http_test {

// Fixture shared by the tests below, run once per database. Helpers seed rows in a session of
// their own and commit them, the tests then act through the HTTP forms of signed-in clients, and
// results are read back in a fresh session. Assertions therefore look at what was really stored as
// well as at the message shown. Each test makes its own warehouse, article and people, so balances
// don't mix from one test to the next.
class SortiesStock : public ServeurParBase<SortiesStock> {
 protected:
  // A warehouse and an article with `stock` in it (a lot-managed article when `lot` is named,
  // its stock then on that lot).
  struct Fonds {
    std::int64_t magasin = 0, article = 0;
    // Empty for an article managed without lots. It can be passed as it stands to mouvement and
    // ajouter, which take the same optional.
    std::optional<std::int64_t> lot;
    std::string designation;
  };
  // A stock of 0 writes no ledger row at all, which lets a test add its own movements afterwards
  // and know the exact sum.
  Fonds fonds(double stock, const std::string& lot = "") {
    static int n = 0;
    // The counter separates the calls within one process, the process id helps to separate runs
    // sharing a database. In process 41234 the third call gives "234-3", hence warehouse "M234-3"
    // and article "A234-3".
    const std::string code = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    db::Session s(serveur->base());
    Magasin m;
    m.code = "M" + code;
    m.nom = "Magasin " + code;
    s.insert(m);
    Fonds f;
    f.magasin = m.id;
    f.article = article(s, code, !lot.empty());
    f.designation = "Article " + code;
    if (!lot.empty()) {
      StockLot l;
      l.article_id = f.article;
      // The code is appended to the lot's name as well, so "L" becomes "L234-3" and two calls with
      // the same name don't produce the same number.
      l.numero_lot = lot + code;
      s.insert(l);
      f.lot = l.id;
    }
    if (stock != 0) mouvement(s, f.article, f.magasin, stock, f.lot);
    // The ids are returned only after the commit, because the callers use them at once in requests
    // and in other sessions.
    s.commit();
    return f;
  }
  // Inserts in the caller's session and leaves the commit to the caller, so the article and the
  // rows that depend on it are stored together.
  std::int64_t article(db::Session& s, const std::string& code, bool par_lot = false) {
    Article a;
    a.code = "A" + code;
    a.designation = "Article " + code;
    a.gestion_par_lot = par_lot;
    s.insert(a);
    return a.id;
  }
  // Adds one signed ledger row without committing. The balance is the sum of such rows, so a
  // negative quantity is a valid way to bring it down, and the type stays the opening one whatever
  // the sign.
  void mouvement(db::Session& s, std::int64_t article, std::int64_t magasin, double q,
                 std::optional<std::int64_t> lot = std::nullopt) {
    StockMouvement m;
    m.article_id = article;
    m.magasin_id = magasin;
    m.type_mouvement = "ouverture_stock";
    m.quantite_signee = q;
    m.lot_id = lot;
    s.insert(m);
  }

  // An employee with an account, whose supervisor is `superviseur` (an employee).
  Personne employe(const std::string& nom, std::optional<std::int64_t> superviseur = std::nullopt,
                   const std::string& email = "", const std::string& role = "employe_timesheet") {
    return personne_connectee(
        nom,
        [&](Employee& e) {
          e.superviseur_id = superviseur;
          // The address is set only when one is given; otherwise the employee keeps whatever
          // personne_connectee put there.
          if (!email.empty()) e.email = email;
        },
        role, "/mes-sorties-stock");
  }

  // Also the prefix of the request's own actions: save, submit, cancel, and adding or removing a
  // line.
  static std::string detail(std::int64_t id) { return "/mes-sorties-stock/demande/" + std::to_string(id); }
  // Serves both as the URL to post to and as the text searched for in the approvals page to tell
  // whether a decision is offered to the reader.
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/sorties-stock/" + std::to_string(id) + "/" + action;
  }
  // Creates a draft through the form; 0 when refused.
  std::int64_t creer(Client& c, std::int64_t magasin, const Champs& autres = {}) {
    auto r = c.post("/mes-sorties-stock/creer",
                    avec({{"magasin_id", std::to_string(magasin)}, {"motif", "Atelier"}}, autres));
    // Following the redirect consumes the creation's message, so that it doesn't turn up in the
    // text which a later message() call compares.
    if (!r.location().empty()) c.get(r.location());  // its message read
    std::smatch m;
    std::string lieu = r.location();
    // The pattern is anchored at the end, so only a redirect to the detail page of a numbered
    // request counts as success. A redirect elsewhere, or none at all, gives 0.
    if (!std::regex_search(lieu, m, std::regex("/mes-sorties-stock/demande/([0-9]+)$"))) return 0;
    return std::stoll(m[1]);
  }
  // Adds a line through the form; the messages it leads to.
  std::string ajouter(Client& c, std::int64_t id, std::int64_t article, const std::string& quantite,
                      std::optional<std::int64_t> lot = std::nullopt) {
    Champs f{{"article_id", std::to_string(article)}, {"quantite", quantite}};
    if (lot) f.emplace_back("lot_id", std::to_string(*lot));
    // The text is returned rather than checked. Callers that ignore it rely on their later
    // assertions to show that the line was accepted.
    return message(c, c.post(detail(id) + "/ligne/ajouter", f));
  }
  // The id must be that of an existing request, since the result of the lookup is dereferenced
  // directly. The copy returned doesn't follow later changes: call again after each action.
  DemandeSortieStock demande(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<DemandeSortieStock>(id);
  }
  // The issue and its cancellation carry the same document id and differ by reference type only,
  // so both are needed to tell them apart. Sorting by id makes the indexes used by the tests
  // predictable.
  std::vector<StockMouvement> mouvements(std::int64_t id, const std::string& reference) {
    db::Session s(serveur->base());
    return s.query<StockMouvement>()
        .where("reference_document_id = ? AND reference_document_type = ?", {id, reference})
        .order_by("id")
        .all();
  }
  long long audits(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    // The audit log keeps the entity's id as text, hence the conversion. The action has to be part
    // of the filter because ids of different kinds of record can coincide.
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, std::to_string(id)}).count();
  }
  // No order is asked for, so this suits an action logged once for the request at the time of the
  // call; use audits to check how many there are.
  std::optional<AuditLog> audit(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>().where("action = ? AND entite_id = ?", {action, std::to_string(id)}).first();
  }
  // The employee of a request and its supervisor, both signed in.
  struct Equipe {
    Personne chef, demandeur;
  };
  Equipe equipe(const std::string& email_chef = "") {
    Equipe e;
    // The supervisor is created first because the requester's record needs the supervisor's
    // employee id.
    e.chef = employe("Chef Stock", std::nullopt, email_chef);
    e.demandeur = employe("Awa Stock", e.chef.employe);
    return e;
  }
};

// Follows one request through its whole life, each step starting from the state left by the one
// before: refused submission, corrected draft, two approvals in order, then cancellation. The
// stock goes 10, 5 and back to 10.
TEST_P(SortiesStock, DuBrouillonALApprobationPuisALAnnulation) {
  auto f = fonds(10);
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, f.magasin);
  ASSERT_GT(id, 0);
  auto d = demande(id);
  EXPECT_TRUE(std::regex_match(d.numero, std::regex("DS-20[0-9]{2}-[0-9]{4}"))) << d.numero;
  EXPECT_EQ(d.statut, "brouillon");
  EXPECT_EQ(d.demandeur_id, e.demandeur.employe);
  EXPECT_EQ(audits("creation_demande_sortie_stock", id), 1);
  EXPECT_EQ(audit("creation_demande_sortie_stock", id)->details, d.numero);

  EXPECT_EQ(ajouter(awa, id, f.article, "5"), attendu("success", "Article ajouté."));
  EXPECT_EQ(audit("ajout_ligne_demande_sortie_stock", id)->details, f.designation + " : 5.0");
  // Neither 5 nor 7.5 exceeds the 10 in stock, so the refusal that follows can only come from
  // their sum, 12.5. Adding the line succeeds because stock is checked at submission, not at
  // entry.
  ajouter(awa, id, f.article, "7.5");
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/soumettre")),
            attendu("danger",
                    "Stock insuffisant pour « " + f.designation + " » : 12.50 demandés, 10.00 disponibles."))
      << "the two lines of the article by their total";
  {
    db::Session s(serveur->base());
    // The refusal must leave a draft, otherwise the line could not be removed below.
    ASSERT_EQ(s.find<DemandeSortieStock>(id)->statut, "brouillon");
  }
  // The lambda is called on the spot so that its session is closed before the next request is
  // posted; only the copied lines remain.
  auto lignes = [&] {
    db::Session s(serveur->base());
    return s.enfants<DemandeSortieStockLigne>("demande_id", id);
  }();
  ASSERT_EQ(lignes.size(), 2u);
  // Removing the 7.5 line leaves 5 against 10 in stock, which the next submission accepts. The
  // single movement of -5 checked later confirms which line went.
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/ligne/" + std::to_string(lignes[1].id) + "/supprimer")),
            attendu("success", "Article supprimé."));
  EXPECT_EQ(audits("suppression_ligne_demande_sortie_stock", id), 1);
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/soumettre")),
            attendu("success", "Demande de sortie de stock soumise pour approbation."));
  EXPECT_EQ(demande(id).statut, "soumis");
  // Once submitted, saving the header and adding a line are both refused, each with its own
  // message.
  EXPECT_EQ(
      message(awa, awa.post(detail(id) + "/enregistrer", {{"motif", "Autre"}})),
      attendu("danger", "Cette demande est verrouillée (soumise ou traitée) : modification impossible."));
  EXPECT_EQ(ajouter(awa, id, f.article, "1"),
            attendu("danger", "Cette demande est verrouillée : impossible de modifier les articles."));

  // The administrator's step is second: it sees the request now, and may not decide it before its turn.
  Client admin2 = connecte("admin_validateur");
  EXPECT_NE(admin2.get("/sorties-stock/approbations").body.find(decision(id, "approuver")),
            std::string::npos);
  // Seeing a request and deciding it are separate rights: the page above lists the decision's URL
  // for this administrator, yet posting to it is forbidden while the supervisor's step is pending.
  EXPECT_EQ(admin2.post(decision(id, "approuver")).status, 403);
  EXPECT_EQ(awa.post(decision(id, "approuver")).status, 403) << "never the requester";

  Client& chef = *e.chef.client;
  EXPECT_NE(chef.get("/sorties-stock/approbations").body.find(decision(id, "approuver")), std::string::npos);
  EXPECT_EQ(chef.get(detail(id)).status, 200) << "a decider sees the request";
  // The spaces around the comment are deliberate: the step must store it trimmed, as "ok", which
  // is checked further down.
  EXPECT_EQ(message(chef, chef.post(decision(id, "approuver"), {{"commentaire", "  ok  "}})),
            attendu("success", "Demande de sortie de stock " + d.numero + " approuvée."));
  // The first of two approvals changes neither the status nor the ledger. Stock moves only with
  // the last step.
  EXPECT_EQ(demande(id).statut, "soumis");
  EXPECT_TRUE(mouvements(id, "demande_sortie_stock").empty());
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("success", "Demande de sortie de stock " + d.numero + " approuvée."));
  d = demande(id);
  EXPECT_EQ(d.statut, "approuve");
  EXPECT_TRUE(d.decide_le);
  auto sorties = mouvements(id, "demande_sortie_stock");
  ASSERT_EQ(sorties.size(), 1u);
  EXPECT_EQ(sorties[0].type_mouvement, "sortie");
  // Quantities going out are stored negative, so the requested 5 becomes -5, and one remaining
  // line gives one movement.
  EXPECT_DOUBLE_EQ(sorties[0].quantite_signee, -5);
  EXPECT_EQ(sorties[0].magasin_id, f.magasin);
  {
    db::Session s(serveur->base());
    // Sorted by rank, index 0 is the supervisor's step, which holds the comment sent above, and
    // index 1 the administrator's.
    auto etapes = s.query<WorkflowStepInstance>()
                      .where("document_type = 'demande_sortie_stock' AND document_id = ?", {id})
                      .order_by("ordre")
                      .all();
    ASSERT_EQ(etapes.size(), 2u);
    EXPECT_EQ(etapes[0].commentaire, "ok");
    EXPECT_EQ(StockMouvement::solde(s, f.article, f.magasin), 5);
  }
  auto historique = admin->get("/sorties-stock/approbations").body;
  EXPECT_NE(historique.find(d.numero), std::string::npos);

  // The requester may cancel even after approval. The issue is offset by a new opposite movement,
  // +5 under its own reference type, which brings the balance from 5 back to 10.
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/annuler")),
            attendu("success", "Demande de sortie de stock annulée."));
  auto retours = mouvements(id, "demande_sortie_stock_annulation");
  ASSERT_EQ(retours.size(), 1u);
  EXPECT_EQ(retours[0].type_mouvement, "entree");
  EXPECT_DOUBLE_EQ(retours[0].quantite_signee, 5);
  EXPECT_EQ(retours[0].commentaire, "Annulation d'une sortie de stock déjà approuvée");
  EXPECT_EQ(audit("annulation_demande_sortie_stock", id)->details, d.numero);
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/annuler")),
            attendu("danger", "Cette demande est déjà annulée."));
  // A repeated cancellation must not return the goods twice: there is still one movement, where a
  // second would raise the balance to 15.
  EXPECT_EQ(mouvements(id, "demande_sortie_stock_annulation").size(), 1u);
}

// Checks access by a signed-in employee who is neither the requester nor the supervisor, then the
// ownership of lines, then what the lists show to each role.
TEST_P(SortiesStock, DroitsEtIdentifiantsInconnus) {
  auto f = fonds(10);
  auto e = equipe();
  auto id = creer(*e.demandeur.client, f.magasin);
  auto autre = employe("Autre Stock");
  // One request and the status it must get. An existing request of somebody else gives 403, an id
  // without record 404.
  struct Cas {
    std::string nom, methode, chemin;
    int statut;
  } cas[] = {
      {"another employee's detail", "GET", detail(id), 403},
      {"another employee's save", "POST", detail(id) + "/enregistrer", 403},
      {"another employee's line", "POST", detail(id) + "/ligne/ajouter", 403},
      {"another employee's submit", "POST", detail(id) + "/soumettre", 403},
      {"another employee's cancel", "POST", detail(id) + "/annuler", 403},
      {"unknown request", "GET", detail(999999), 404},
      {"unknown request's approval", "POST", decision(999999, "approuver"), 404},
      {"unknown request's line removal", "POST", detail(999999) + "/ligne/1/supprimer", 404},
  };
  for (auto& c : cas) {
    // Every POST carries the same single field, which is not valid input for most of these
    // actions. The expected statuses thus also show that rights are checked before the form's
    // content.
    auto r =
        c.methode == "GET" ? autre.client->get(c.chemin) : autre.client->post(c.chemin, {{"motif", "x"}});
    EXPECT_EQ(r.status, c.statut) << c.nom;
  }
  // A line of another request is not this one's.
  auto id2 = creer(*autre.client, f.magasin);
  ajouter(*autre.client, id2, f.article, "1");
  db::Session s(serveur->base());
  auto ligne = s.query<DemandeSortieStockLigne>().where("demande_id = ?", {id2}).first();
  // The requester owns the request in the URL, and the line exists, but under another request. The
  // pair has to match, so the answer is 404 rather than a removal.
  EXPECT_EQ(
      e.demandeur.client->post(detail(id) + "/ligne/" + std::to_string(ligne->id) + "/supprimer").status,
      404);
  EXPECT_EQ(e.demandeur.client->post(detail(id) + "/ligne/999999/supprimer").status, 404);
  // Oversight roles see every request.
  Client lecteur = connecte("lecture_seule");
  EXPECT_EQ(lecteur.get(detail(id)).status, 200);
  // The same number is looked for in both lists: the read-only role finds it, the unrelated
  // employee doesn't.
  EXPECT_NE(lecteur.get("/mes-sorties-stock").body.find(demande(id).numero), std::string::npos);
  EXPECT_EQ(autre.client->get("/mes-sorties-stock").body.find(demande(id).numero), std::string::npos);
}

TEST_P(SortiesStock, SaisiesRefuseesSansRienEcrire) {
  auto f = fonds(10);
  auto lot = fonds(10, "L");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, f.magasin);
  // This account has no employee to act as default requester, so its creations must name one. That
  // is what makes the three requester errors below reachable, while awa never meets them.
  Client sans_fiche = connecte("preparateur");
  // Each case holds a label, the client, the URL, the fields and the expected message. On
  // quantities, "nan" and "1,5" are rejected as not numeric, whereas an empty field gets the
  // message for a quantity that isn't positive.
  const PostRefuse cas[] = {
      {"warehouse not a number",
       &awa,
       "/mes-sorties-stock/creer",
       {{"magasin_id", "abc"}},
       "Sélectionnez un magasin valide."},
      {"warehouse of no record",
       &awa,
       "/mes-sorties-stock/creer",
       {{"magasin_id", "999999"}},
       "Sélectionnez un magasin valide."},
      {"no warehouse", &awa, "/mes-sorties-stock/creer", {}, "Sélectionnez un magasin valide."},
      {"no requester",
       &sans_fiche,
       "/mes-sorties-stock/creer",
       {{"magasin_id", std::to_string(f.magasin)}},
       "Le demandeur est obligatoire."},
      {"requester not a number",
       &sans_fiche,
       "/mes-sorties-stock/creer",
       {{"magasin_id", std::to_string(f.magasin)}, {"demandeur_id", "x1"}},
       "Sélectionnez un demandeur valide."},
      {"requester of no record",
       &sans_fiche,
       "/mes-sorties-stock/creer",
       {{"magasin_id", std::to_string(f.magasin)}, {"demandeur_id", "999999"}},
       "Sélectionnez un demandeur valide."},
      {"article not a number",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", "a"}, {"quantite", "1"}},
       "Sélectionnez un article valide."},
      {"article of no record",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", "999999"}, {"quantite", "1"}},
       "Sélectionnez un article valide."},
      {"quantity not a number",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(f.article)}, {"quantite", "deux"}},
       "La quantité doit être numérique."},
      {"quantity with a comma",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(f.article)}, {"quantite", "1,5"}},
       "La quantité doit être numérique."},
      {"quantity nan",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(f.article)}, {"quantite", "nan"}},
       "La quantité doit être numérique."},
      {"empty quantity",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(f.article)}, {"quantite", ""}},
       "La quantité doit être positive."},
      {"negative quantity",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(f.article)}, {"quantite", "-2"}},
       "La quantité doit être positive."},
      {"lot missing",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(lot.article)}, {"quantite", "1"}},
       "Cet article est géré par lot : sélectionnez un lot valide."},
      {"lot not a number",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(lot.article)}, {"quantite", "1"}, {"lot_id", "z"}},
       "Cet article est géré par lot : sélectionnez un lot valide."},
      {"lot of another article",
       &awa,
       detail(id) + "/ligne/ajouter",
       {{"article_id", std::to_string(lot.article)}, {"quantite", "1"}, {"lot_id", "999999"}},
       "Cet article est géré par lot : sélectionnez un lot valide."},
      {"no line at submission",
       &awa,
       detail(id) + "/soumettre",
       {},
       "Ajoutez au moins un article avant de soumettre la demande."},
  };
  // All line cases target the same draft and none may add to it, since the last case needs a
  // request without lines. The successful addition below therefore has to stay after this loop.
  for (auto& c : cas) refuse_sans_rien_ecrire(c, "/mes-sorties-stock");
  // A lot sent with an article managed without lots is dropped.
  ajouter(awa, id, f.article, "1", lot.lot);
  db::Session s(serveur->base());
  // The lot exists but belongs to the other article. The line is accepted and its lot left null
  // instead of being refused.
  EXPECT_FALSE(s.query<DemandeSortieStockLigne>().where("demande_id = ?", {id}).first()->lot_id);
}

// The same extra field is sent by two roles. For a plain employee it is ignored without an error
// and the request is filed under the sender; for a preparer it is followed.
TEST_P(SortiesStock, DemandeurImposeSaufAuxRolesQuiDesignent) {
  auto f = fonds(10);
  auto e = equipe();
  auto autre = employe("Tiers Stock");
  auto id = creer(*e.demandeur.client, f.magasin, {{"demandeur_id", std::to_string(autre.employe)}});
  EXPECT_EQ(demande(id).demandeur_id, e.demandeur.employe) << "an employee files in its own name";
  auto preparateur = employe("Prep Stock", std::nullopt, "", "preparateur");
  auto id2 = creer(*preparateur.client, f.magasin, {{"demandeur_id", std::to_string(autre.employe)}});
  EXPECT_EQ(demande(id2).demandeur_id, autre.employe);
  // The form agrees with the rule: another employee's name is listed for the role that may
  // designate, and absent for the one that may not.
  EXPECT_NE(preparateur.client->get("/mes-sorties-stock/nouvelle").body.find(autre.nom), std::string::npos);
  EXPECT_EQ(e.demandeur.client->get("/mes-sorties-stock/nouvelle").body.find(autre.nom), std::string::npos);
}

// Runs the submission check over a table of balances and lines. Each case builds its own
// warehouse, article and request, so one accepted submission can't affect the next case.
TEST_P(SortiesStock, ControleDuStockParArticleEtParLot) {
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  struct Ligne {
    std::string quantite;
    bool sur_lot = false;
  };
  // The decimal cases guard the rounding. In binary 0.7 + 0.1 gives 0.7999999999999999, slightly
  // less than 0.8, so comparing raw sums would refuse a request for exactly what is in stock. An
  // empty message list means the submission must succeed.
  struct Cas {
    std::string nom;
    std::vector<double> stock;  // the article's ledger rows (on another lot for a lot-managed article)
    std::vector<Ligne> lignes;
    std::vector<std::string> messages;  // {a} the designation, {l} the lot number
  } cas[] = {
      {"exactly the balance", {5}, {{"5"}}, {}},
      {"two lines of one article within the balance", {5}, {{"2"}, {"3"}}, {}},
      {"two lines of one article over the balance: one message by their total",
       {5},
       {{"4"}, {"4"}},
       {"Stock insuffisant pour « {a} » : 8.00 demandés, 5.00 disponibles."}},
      {"a balance of 0.7 + 0.1 meets 0.8", {0.7, 0.1}, {{"0.8"}}, {}},
      {"lines of 0.7 and 0.1 against 0.8", {0.8}, {{"0.7"}, {"0.1"}}, {}},
      {"empty lot in the warehouse, the article having enough",
       {10},
       {{"1", true}},
       {"Lot « {l} » insuffisant pour « {a} » : 1.00 demandés, 0.00 disponibles dans ce lot."}},
  };
  for (auto& c : cas) {
    // One line on a lot is enough to make the case's article lot-managed.
    bool lot = std::any_of(c.lignes.begin(), c.lignes.end(), [](auto& l) { return l.sur_lot; });
    auto f = fonds(0, lot ? "L" : "");
    std::string numero_lot;
    {
      db::Session s(serveur->base());
      // Stays empty for an article without lots. For a lot case the stock goes to a second lot:
      // the article then has 10 in the warehouse while the requested lot has 0, so only the check
      // by lot can fail.
      std::optional<std::int64_t> ailleurs;
      if (lot) {
        StockLot autre;
        autre.article_id = f.article;
        autre.numero_lot = "AUTRE-" + std::to_string(f.article);
        s.insert(autre);
        ailleurs = autre.id;
        numero_lot = s.find<StockLot>(*f.lot)->numero_lot;
      }
      for (double q : c.stock) mouvement(s, f.article, f.magasin, q, ailleurs);
      s.commit();
    }
    auto id = creer(awa, f.magasin);
    for (auto& l : c.lignes) ajouter(awa, id, f.article, l.quantite, l.sur_lot ? f.lot : std::nullopt);
    auto r = awa.post(detail(id) + "/soumettre");
    std::string attendus;
    // Each message is taken by copy, so the placeholders are filled in without changing the table.
    // The results are joined with nothing between them, to match the text of all messages shown at
    // once.
    for (auto m : c.messages) {
      // The braces are escaped because they are repetition operators in a regular expression.
      m = std::regex_replace(m, std::regex("\\{a\\}"), f.designation);
      m = std::regex_replace(m, std::regex("\\{l\\}"), numero_lot);
      attendus += attendu("danger", m);
    }
    if (c.messages.empty())
      attendus = attendu("success", "Demande de sortie de stock soumise pour approbation.");
    EXPECT_EQ(message(awa, r), attendus) << c.nom;
    // The status must agree with the message: a refused submission stays a draft.
    EXPECT_EQ(demande(id).statut, c.messages.empty() ? "soumis" : "brouillon") << c.nom;
  }
}

// The lot picker of the detail page: only the lots of lot-managed articles with a positive
// balance in the request's warehouse, balances rounded as every other one.
TEST_P(SortiesStock, LotsProposesAuChoix) {
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto f = fonds(0, "L");
  // Only its warehouse matters here: it holds stock of a lot that must not be offered for a
  // request on the first one.
  auto ailleurs = fonds(0);
  std::int64_t sans_lot = 0;
  std::map<std::string, std::int64_t> ids;
  {
    db::Session s(serveur->base());
    sans_lot = article(s, "SL-" + std::to_string(f.article));
    // Two of the seven lots should be offered. The sum 0.1 + 0.2 - 0.3 leaves about 5.6e-17 in
    // binary, which is above zero until rounded, so "vide-a-l-arrondi" fails if the filter runs on
    // raw sums. "negatif" ends at -0.5, and the last three lack stock here, movements, or lot
    // management.
    struct Cas {
      std::string lot;
      std::int64_t article;
      std::optional<Date> peremption;
      std::vector<std::pair<double, std::int64_t>> lignes;  // quantity, warehouse
    } cas[] = {
        {"decimaux", f.article, std::nullopt, {{0.7, f.magasin}, {0.1, f.magasin}}},
        {"perime-bientot", f.article, lire_date_iso("2027-03-31"), {{3, f.magasin}}},
        {"vide-a-l-arrondi",
         f.article,
         std::nullopt,
         {{0.1, f.magasin}, {0.2, f.magasin}, {-0.3, f.magasin}}},
        {"negatif", f.article, std::nullopt, {{2, f.magasin}, {-2.5, f.magasin}}},
        {"autre-magasin", f.article, std::nullopt, {{9, ailleurs.magasin}}},
        {"sans-mouvement", f.article, std::nullopt, {}},
        {"article-sans-lot", sans_lot, std::nullopt, {{4, f.magasin}}},
    };
    for (auto& c : cas) {
      StockLot l;
      l.article_id = c.article;
      l.numero_lot = c.lot + "-" + std::to_string(f.article);
      l.date_peremption = c.peremption;
      s.insert(l);
      // The label leads back to the database id, which the expected JSON needs.
      ids[c.lot] = l.id;
      for (auto [q, m] : c.lignes) mouvement(s, c.article, m, q, l.id);
    }
    s.commit();
  }
  auto id = creer(awa, f.magasin);
  ASSERT_GT(id, 0);
  auto page = awa.get(detail(id)).body;
  std::smatch m;
  // The list is JSON inside a double-quoted attribute. Its own quotes are escaped as entities, so
  // the next plain quote ends the value.
  ASSERT_TRUE(std::regex_search(page, m, std::regex("data-lots=\"([^\"]*)\""))) << page;
  std::string texte = m[1];
  // The ampersand is decoded last. Done first, a text such as "&amp;quot;" would become "&quot;"
  // and then be decoded a second time into a quote.
  for (auto [entite, c] : {std::pair{"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    for (auto p = texte.find(entite); p != std::string::npos; p = texte.find(entite, p + 1))
      texte.replace(p, std::string(entite).size(), c);
  // Builds the object expected for one lot. A lot without expiry date is passed as null, so the
  // key has to be present even then.
  auto lot = [&](const std::string& nom, std::int64_t article, nlohmann::json peremption, double disponible) {
    return nlohmann::json{{"id", ids[nom]},
                          {"article_id", article},
                          {"numero_lot", nom + "-" + std::to_string(f.article)},
                          {"date_peremption", peremption},
                          {"disponible", disponible}};
  };
  // Comparing arrays checks the order and the absence of the other lots as well as the content.
  // The 0.8 is compared exactly, which the unrounded 0.7999999999999999 would fail.
  EXPECT_EQ(nlohmann::json::parse(texte),
            nlohmann::json::array({lot("decimaux", f.article, nullptr, 0.8),
                                   lot("perime-bientot", f.article, "2027-03-31", 3.0)}));
}

// An administrator as requester isn't stopped by a shortage: the message that would block an
// employee is kept in the audit log instead, and the final approval takes the stock below zero.
TEST_P(SortiesStock, LAdministrateurPasseOutreLeManqueEtLeSoldeDevientNegatif) {
  auto f = fonds(3);
  auto chef = employe("Chef Admin Stock");
  auto admin_employe = employe("Admin Stock", chef.employe, "", "admin_validateur");
  Client& a = *admin_employe.client;
  auto id = creer(a, f.magasin);
  ajouter(a, id, f.article, "2");
  // The lines total 4.5 against 3 in stock, although each alone would fit.
  ajouter(a, id, f.article, "2.5");
  EXPECT_EQ(message(a, a.post(detail(id) + "/soumettre")),
            attendu("success", "Demande de sortie de stock soumise pour approbation."));
  EXPECT_EQ(audit("depassement_stock_demande_sortie_force", id)->details,
            "Stock insuffisant pour « " + f.designation + " » : 4.50 demandés, 3.00 disponibles.");
  chef.client->get("/sorties-stock/approbations");
  message(*chef.client, chef.client->post(decision(id, "approuver")));
  // The last step is decided by the fixture's administrator, a different account from the
  // requester, who can't approve its own request.
  message(*admin, admin->post(decision(id, "approuver")));
  EXPECT_EQ(demande(id).statut, "approuve");
  db::Session s(serveur->base());
  // The full quantity goes out, not just what is available: 3 - 4.5 = -1.5.
  EXPECT_DOUBLE_EQ(StockMouvement::solde(s, f.article, f.magasin), -1.5);
}

TEST_P(SortiesStock, RejetPuisNouveauCycle) {
  auto f = fonds(10);
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  Client& chef = *e.chef.client;
  auto id = creer(awa, f.magasin);
  ajouter(awa, id, f.article, "1");
  message(awa, awa.post(detail(id) + "/soumettre"));
  chef.get("/sorties-stock/approbations");
  // Taken after the submission, so any difference found below could only come from the refused
  // rejection.
  auto avant = contenu_base(serveur->base());
  // A comment made of spaces counts as missing, and the refusal must leave every table as it was.
  EXPECT_EQ(message(chef, chef.post(decision(id, "rejeter"), {{"commentaire", "   "}})),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(tables_changees(serveur->base(), avant), std::vector<std::string>{});
  auto numero = demande(id).numero;
  EXPECT_EQ(
      message(chef, chef.post(decision(id, "rejeter"), {{"commentaire", "Trop"}})),
      attendu("warning", "Demande de sortie de stock " + numero + " rejetée et renvoyée pour correction."));
  EXPECT_EQ(demande(id).statut, "rejete");
  // The detail recorded is the name of the step that rejected, not the comment.
  EXPECT_EQ(audit("rejet_demande_sortie_stock", id)->details, "Superviseur");
  // Modifiable again, and its next submission opens cycle 2.
  EXPECT_EQ(ajouter(awa, id, f.article, "1"), attendu("success", "Article ajouté."));
  message(awa, awa.post(detail(id) + "/soumettre"));
  auto d = demande(id);
  EXPECT_EQ(d.statut, "soumis");
  EXPECT_EQ(d.workflow_cycle_actuel, 2);
  auto page = awa.get(detail(id)).body;
  EXPECT_EQ(page.find("Trop"), std::string::npos) << "the detail shows the steps of cycle 2 only";
  db::Session s(serveur->base());
  // The cycle is part of the filter because the first submission's steps belong to the same
  // document. The new cycle starts again with both steps, supervisor and administrator.
  EXPECT_EQ(s.query<WorkflowStepInstance>()
                .where("document_type = 'demande_sortie_stock' AND document_id = ? AND cycle = 2", {id})
                .count(),
            2);
}

// A cancellation during the circuit closes it: the supervisor no longer finds the decision in the
// list, and posting to a URL kept from before gets a message instead of an approval.
TEST_P(SortiesStock, AnnuleeEnCircuitElleQuitteLesApprobations) {
  auto f = fonds(10);
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, f.magasin);
  ajouter(awa, id, f.article, "1");
  message(awa, awa.post(detail(id) + "/soumettre"));
  message(awa, awa.post(detail(id) + "/annuler"));
  EXPECT_EQ(demande(id).statut, "annule");
  Client& chef = *e.chef.client;
  EXPECT_EQ(chef.get("/sorties-stock/approbations").body.find(decision(id, "approuver")), std::string::npos);
  EXPECT_EQ(message(chef, chef.post(decision(id, "approuver"))),
            attendu("danger", "Cette demande n'est pas en attente d'approbation."));
  EXPECT_TRUE(mouvements(id, "demande_sortie_stock_annulation").empty()) << "nothing had gone out";
}

// Two administrators decide the same last step at the same time. Exactly one decision may count,
// since a second would take the stock out again.
TEST_P(SortiesStock, DeuxApprobationsSimultaneesUneSeuleDecision) {
  auto f = fonds(10);
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, f.magasin);
  ajouter(awa, id, f.article, "2");
  ajouter(awa, id, f.article, "3");
  message(awa, awa.post(detail(id) + "/soumettre"));
  // The supervisor's step is settled beforehand, so the two calls compete for the final one, which
  // writes the ledger.
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  Client autre_admin = connecte("admin_validateur");
  Reponse r1, r2;
  // Each call stores its answer in a variable of its own, so the two don't write to the same
  // object.
  simultanement({[&] { r1 = admin->post(decision(id, "approuver")); },
                 [&] { r2 = autre_admin.post(decision(id, "approuver")); }});
  // Both are answered by a redirect: the one that comes too late must not end in a server error or
  // a failed transaction.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(demande(id).statut, "approuve");
  // Two lines give two movements; a final effect applied twice would give four.
  EXPECT_EQ(mouvements(id, "demande_sortie_stock").size(), 2u) << "the final effect once";
  EXPECT_EQ(audits("approbation_demande_sortie_stock", id), 2) << "the supervisor's and one administrator's";
  db::Session s(serveur->base());
  EXPECT_EQ(
      s.query<WorkflowStepInstance>()
          .where("document_type = 'demande_sortie_stock' AND document_id = ? AND decide_par_id IS NOT NULL",
                 {id})
          .count(),
      2);
}

TEST_P(SortiesStock, CourrielDeLEtapeEnAttente) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process id and the database's name make the address particular to this run, so the lookup
  // by recipient doesn't pick up a mail from another one.
  const std::string adresse =
      "chef.sortie." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  auto f = fonds(10);
  auto e = equipe(adresse);
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, f.magasin);
  ajouter(awa, id, f.article, "1");
  message(awa, awa.post(detail(id) + "/soumettre"));
  auto recu = message_smtp(adresse);
  // The server's log is printed when no mail arrives, as the submission itself doesn't reveal a
  // sending failure here.
  ASSERT_TRUE(recu) << serveur->journal();
  auto numero = demande(id).numero;
  EXPECT_EQ((*recu)["sujet"], "Sortie de stock à approuver — " + numero);
  // Mail lines end in CRLF; they are brought to plain newlines so the body can be compared as a
  // whole.
  std::string corps =
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps,
            "Bonjour,\n\nLa demande de sortie de stock " + numero +
                " attend votre décision.\n\nConnectez-vous à Solvenar (onglet Stocks > Approbations) pour "
                "l'examiner.\n\nSolvenar");
  // A supervisor without address: the submission goes through, nothing is sent.
  auto sans = equipe();
  auto id2 = creer(*sans.demandeur.client, f.magasin);
  ajouter(*sans.demandeur.client, id2, f.article, "1");
  EXPECT_EQ(message(*sans.demandeur.client, sans.demandeur.client->post(detail(id2) + "/soumettre")),
            attendu("success", "Demande de sortie de stock soumise pour approbation."));
  // Undoes the SMTP setting made at the start, so that tests run later on the same server don't
  // send mail.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// Covers the document's access rules first, on a draft, then its content halfway through the
// circuit, when one step is decided and the other still pending.
TEST_P(SortiesStock, PdfDeLaDemandeSurLeCadre) {
  auto f = fonds(10);
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, f.magasin);
  ajouter(awa, id, f.article, "2.5");
  auto pdf = "/sorties-stock/" + std::to_string(id) + "/sortie-stock.pdf";
  EXPECT_EQ(message(awa, awa.get(pdf)),
            attendu("danger", "Le document n'est disponible qu'une fois la demande soumise."));
  // A refused export leaves no audit entry; the count becomes 1 only after the PDF has really been
  // delivered.
  EXPECT_EQ(audits("export_demande_sortie_stock_pdf", id), 0);
  EXPECT_EQ(employe("Autre Pdf").client->get(pdf).status, 403);
  EXPECT_EQ(awa.get("/sorties-stock/999999/sortie-stock.pdf").status, 404);

  message(awa, awa.post(detail(id) + "/soumettre"));
  // Only the supervisor approves, so that the PDF has to show both kinds of step: a decided one
  // with its name, and one still waiting.
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver"), {{"commentaire", "vu"}}));
  EXPECT_NE(awa.get(detail(id)).body.find(pdf), std::string::npos) << "the detail links its PDF";
  auto r = awa.get(pdf);
  ASSERT_EQ(r.status, 200);
  auto numero = demande(id).numero;
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition").find(numero + ".pdf"), std::string::npos);
  EXPECT_EQ(audits("export_demande_sortie_stock_pdf", id), 1);
  PdfLu lu(r.body, "sortie");
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Sortie de stock - " + numero);
  std::string decideur;
  {
    db::Session s(serveur->base());
    // The decider is printed under the account's full name, so it is read from there rather than
    // from the employee.
    decideur = s.find<User>(e.chef.compte)->nom_complet;
  }
  const auto texte = lu.texte_aplati();
  // Each string spans neighbouring cells, which is why the flattened text is searched: it ties a
  // label to its value, and the article to its quantity, 2.5 printed as 2.50. Within this loop the
  // variable hides the helper function of the same name.
  for (const std::string& attendu : std::vector<std::string>{
           "DEMANDE DE SORTIE DE STOCK — " + numero, "Demandeur " + e.demandeur.nom, "Motif Atelier",
           f.designation + " 2.50", "Superviseur " + decideur + " Approuvé", "Administrateur - En attente -"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
}

// Every test above runs once on each database, and the database's name is made the suffix of the
// test's name so a failure shows which one it concerns.
INSTANTIATE_TEST_SUITE_P(Bases, SortiesStock, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace sorties_stock_http_test
