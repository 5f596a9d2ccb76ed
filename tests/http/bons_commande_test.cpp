// The purchase order's pages end to end, on SQLite and PostgreSQL, over requests, suppliers and
// articles seeded as records: creation from an approved request and its refusals, numbers with
// and without a country code, lines and the price-history alert, the quantity and budget checks
// of the submission, the two-step approval that commits the counters and sets the token once,
// the conflict of interest, rejection, cancellation and its reversal, the rights, and afterwards
// the closing (with or without its remainder) and the amendments with their counters and versions.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qrencode.h>
#include <stb/stb_image.h>

#include <cmath>
#include <regex>

#include "accounts/comptes_records.h"
#include "approvals/workflow_records.h"
#include "core/commun/texte.h"
#include "core/dates.h"
#include "core/formulaire.h"
#include "core/noyau_records.h"
#include "employes_test.h"
#include "funding/financement_records.h"
#include "outils_pdf.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "simultane.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace bons_commande_http_test {

// Seeds requests, suppliers, articles and budget lines straight in the database, then drives the
// orders through HTTP as a user would. The usual path is `organisation`, `equipe`, `demande`,
// `creer`, `ajouter`, submission, then the supervisor's and the administrator's approvals;
// `soumis` and `approuve` run it for tests that start further on. Results are read back in new
// sessions, so they show what the server committed. The organisation's settings outlive a test,
// which is why the tests that change them put them back.
class BonsCommande : public ServeurParBase<BonsCommande> {
 public:
  // The verification address comes from the configured public address, whatever the request's host.
  static OptionsServeur options_serveur(Base b) {
    // The address ends with a slash on purpose: the document tests expect a single slash between
    // it and the verification path.
    return {.env = {{"SOLVENAR_URL_PUBLIQUE", "https://achats.exemple.ml/"}}, .base = b};
  }

 protected:
  // The process number modulo 1000 plus a counter: process 41234 gives 234-1, then 234-2. The
  // counter is shared by both database runs, so codes and numbers do not repeat within one
  // process.
  static std::string suffixe() {
    static int n = 0;
    return std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
  }
  static std::string detail(std::int64_t id) { return "/bons-commande/bon-commande/" + std::to_string(id); }
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/bons-commande/" + std::to_string(id) + "/" + action;
  }
  static std::string demande_url(std::int64_t id) {
    return "/mes-demandes-achat/demande/" + std::to_string(id);
  }
  // Cancelling goes through the request, so the path carries two identifiers. The order must
  // belong to that request; a mismatched pair is expected to give 404.
  static std::string annulation(std::int64_t demande, std::int64_t id) {
    return demande_url(demande) + "/bon-commande/" + std::to_string(id) + "/annuler";
  }

  // A requester whose supervisor decides the first step.
  struct Equipe {
    Personne chef, demandeur;
  };
  // The supervisor is created first because the requester's record needs his employee identifier.
  // The order of approvals in the tests follows from this link: supervisor, then administrator.
  Equipe equipe() {
    Equipe e;
    e.chef = personne_connectee("Chef BC", {}, "employe_timesheet", "/bons-commande/approbations");
    auto chef = e.chef.employe;
    e.demandeur = personne_connectee(
        "Demandeur BC", [&](Employee& x) { x.superviseur_id = chef; }, "employe_timesheet",
        "/bons-commande/approbations");
    return e;
  }
  std::int64_t fournisseur() {
    db::Session s(serveur->base());
    Fournisseur f;
    f.nom = "Fournisseur " + suffixe();
    s.insert(f);
    s.commit();
    return f.id;
  }
  std::int64_t article() {
    db::Session s(serveur->base());
    Article a;
    a.code = "BCA" + suffixe();
    a.designation = "Article " + a.code;
    s.insert(a);
    s.commit();
    return a.id;
  }
  // A null `plafond` is a line without a ceiling, for tests where the budget check must stay out
  // of the way. `engage` sets what is already committed, so 850 000 on 1 000 000 leaves 150 000.
  std::int64_t drl(std::optional<double> plafond, double engage = 0) {
    db::Session s(serveur->base());
    TimesheetBudgetLine l;
    l.code = "BC-" + suffixe();
    l.nom = "Ligne " + l.code;
    l.plafond_annuel = plafond;
    l.montant_engage = engage;
    s.insert(l);
    s.commit();
    return l.id;
  }
  // Filled by position in the tests, so the order of the fields matters: the budget line comes
  // before the article. `commandee` is the quantity already taken by other orders.
  struct LigneDemande {
    std::string article_service;
    double quantite = 1, prix = 1000, commandee = 0;
    std::optional<std::int64_t> drl, article;
  };
  struct Demande {
    std::int64_t id = 0;
    // Identifiers in the order the lines were given, so `lignes[0]` is the first line of the call.
    std::vector<std::int64_t> lignes;
  };
  // A request of `e`'s requester, created by his account, with its lines.
  Demande demande(const Equipe& e, const std::vector<LigneDemande>& lignes,
                  const std::string& statut = "approuve") {
    // The status is written directly, without going through the request's own approval, which is
    // not what these tests examine.
    db::Session s(serveur->base());
    DemandeAchat d;
    d.numero = "DA-BC-" + suffixe();
    d.demandeur_id = e.demandeur.employe;
    d.cree_par_id = e.demandeur.compte;
    d.statut = statut;
    s.insert(d);
    Demande r{d.id, {}};
    for (const auto& x : lignes) {
      DemandeAchatLigne l;
      l.demande_achat_id = d.id;
      l.article_service = x.article_service;
      l.quantite = x.quantite;
      l.prix_estime = x.prix;
      // Quantity x price, as in 2 x 500000 = 1 000 000 for the test of the analysis threshold.
      l.budget_estime = l.montant_monnaie_locale = x.quantite * x.prix;
      l.quantite_commandee = x.commandee;
      l.budget_line_id = x.drl;
      l.article_id = x.article;
      s.insert(l);
      r.lignes.push_back(l.id);
    }
    s.commit();
    return r;
  }
  // Creates an order on the request through its form; 0 when refused.
  std::int64_t creer(Client& c, std::int64_t demande_id, std::int64_t fournisseur_id) {
    // Opens the request's page, posts the form, then reads the new identifier from the redirect. A
    // refusal redirects elsewhere and gives 0, so a caller who needs the refusal's text has to
    // post by itself.
    c.get(demande_url(demande_id));
    auto r = c.post(demande_url(demande_id) + "/bon-commande/creer",
                    {{"fournisseur_id", std::to_string(fournisseur_id)}});
    std::smatch m;
    std::string lieu = r.location();
    // The pattern is anchored at the end, so only a redirect to an order's own page counts as a
    // creation.
    if (!std::regex_search(lieu, m, std::regex("/bons-commande/bon-commande/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  // Sends the three usual fields plus `autres`, such as a price justification or nothing, and
  // returns the message shown. It does not say whether the line was stored; the tests read the
  // table for that.
  std::string ajouter(Client& c, std::int64_t id, std::int64_t ligne, const std::string& quantite,
                      const std::string& prix, const Champs& autres = {}) {
    return message(
        c, c.post(detail(id) + "/ligne/ajouter", avec({{"demande_achat_ligne_id", std::to_string(ligne)},
                                                       {"quantite", quantite},
                                                       {"prix_unitaire", prix}},
                                                      autres)));
  }
  // Returns a copy of the row as it stands now. A test has to call it again after each action,
  // since an earlier copy does not follow.
  BonCommande bc(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<BonCommande>(id);
  }
  double commandee(std::int64_t ligne) {
    db::Session s(serveur->base());
    return s.find<DemandeAchatLigne>(ligne)->quantite_commandee;
  }
  double engage(std::int64_t drl_id) {
    db::Session s(serveur->base());
    return s.find<TimesheetBudgetLine>(drl_id)->montant_engage;
  }
  // Gives the newest matching row, or nothing when the action was not recorded. The entity's
  // identifier is kept as text, hence the conversion.
  std::optional<AuditLog> audit(const std::string& action, std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<AuditLog>()
        .where("action = ? AND entite_id = ?", {action, std::to_string(id)})
        .order_by("id DESC")
        .first();
  }
  // Writes the three settings together, so an argument left out becomes null. Calling it with the
  // country alone therefore clears a number pattern or an analysis threshold left by an earlier
  // call.
  void organisation(std::optional<std::string> pays, std::optional<std::string> gabarit = std::nullopt,
                    std::optional<double> seuil_analyse = std::nullopt) {
    db::Session s(serveur->base());
    Organisation o = Organisation::get(s);
    o.code_pays = pays;
    o.format_numero_bc = gabarit;
    o.seuil_analyse_offre_obligatoire = seuil_analyse;
    s.update(o);
    s.commit();
  }
  // A submitted order of the team on one request line, approved by the supervisor then the
  // administrator when `approuver`.
  std::int64_t soumis(Equipe& e, std::int64_t demande_id, std::int64_t ligne, const std::string& q,
                      const std::string& prix, bool approuver = false) {
    Client& c = *e.demandeur.client;
    // A new supplier is passed each time, but an approved analysis on the request can replace it
    // with the one retained.
    auto id = creer(c, demande_id, fournisseur());
    ajouter(c, id, ligne, q, prix);
    message(c, c.post(detail(id) + "/soumettre"));
    // The order of the two approvals matters: the supervisor's opens the administrator's step, and
    // only the latter commits quantities and budget.
    if (approuver) {
      message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
      admin->get("/bons-commande/approbations");
      message(*admin, admin->post(decision(id, "approuver")));
    }
    return id;
  }
  static int annee() { return static_cast<int>(std::chrono::year_month_day(aujourdhui()).year()); }

  // An approved order of one line of `quantite` at `prix` on the request line, `recu` of it
  // received (seeded on the line, as a receipt's approval leaves it).
  struct BonApprouve {
    std::int64_t id = 0, ligne = 0;
    std::string numero;
  };
  // Builds on `soumis` with both approvals, then writes the received quantity on the order's line.
  // That write touches neither the request's ordered quantity nor the DRL, which keep what the
  // approval committed.
  BonApprouve approuve(Equipe& e, std::int64_t demande_id, std::int64_t ligne_demande, double quantite,
                       double prix, double recu = 0) {
    BonApprouve b;
    b.id = soumis(e, demande_id, ligne_demande, nombre(quantite), nombre(prix), true);
    // The session is opened after the HTTP approvals are over, so it reads the order as they left
    // it.
    db::Session s(serveur->base());
    // Taking the first line is enough because `soumis` adds exactly one.
    auto l = *s.query<BonCommandeLigne>().where("bon_commande_id = ?", {b.id}).first();
    l.quantite_recue = recu;
    s.update(l);
    s.commit();
    b.ligne = l.id;
    b.numero = s.find<BonCommande>(b.id)->numero;
    return b;
  }
  // Shortest form that reads back to the same value: 10.0 becomes "10" and 1250.5 stays "1250.5",
  // as a person would type them.
  static std::string nombre(double v) { return fmt::format("{}", v); }
  BonCommandeLigne ligne_bc(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<BonCommandeLigne>(id);
  }
  // Puts the commitment at a chosen value whatever the orders added, to reach states such as a DRL
  // holding less than an order wants to release.
  void fixer_engage(std::int64_t drl_id, double montant) {
    db::Session s(serveur->base());
    auto l = *s.find<TimesheetBudgetLine>(drl_id);
    l.montant_engage = montant;
    s.update(l);
    s.commit();
  }
  // Ordered by version, so the last element is the newest amendment.
  std::vector<BonCommandeAmendement> amendements(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<BonCommandeAmendement>()
        .where("bon_commande_id = ?", {id})
        .order_by("numero_version")
        .all();
  }
  static std::string cloture(std::int64_t id) { return detail(id) + "/cloturer"; }
  static std::string amendement(std::int64_t id) { return detail(id) + "/amender"; }
  // Opens the order's page with the same client before posting. `id` is passed apart from the path
  // because the closing, amendment and other paths cannot be turned back into the page.
  std::string poster(Client& c, const std::string& chemin, std::int64_t id, const Champs& champs) {
    c.get(detail(id));
    return message(c, c.post(chemin, champs));
  }
  // Names a form field per order line, such as ligne_12_quantite. The number is the order line's,
  // not the request line's.
  static std::string ligne_champ(std::int64_t ligne, const char* quoi) {
    return "ligne_" + std::to_string(ligne) + "_" + quoi;
  }
};

// Takes one order through creation, editing, submission, both approvals and cancellation. The
// counters are checked at each boundary: 0 until the last approval, 4 and 2 units with 5002
// committed after it, and back to 0 once cancelled.
TEST_P(BonsCommande, CircuitCompletCompteursJetonEtAnnulation) {
  organisation("ML");
  auto e = equipe();
  auto ligne_drl = drl(1000000);
  // The second line has no budget line, so its 10 000 must count in the order's total but not in
  // any commitment.
  auto d = demande(e, {{"Ramettes", 10, 1000, 0, ligne_drl, std::nullopt}, {"Chaises", 4, 5000, 0}});
  Client& awa = *e.demandeur.client;
  auto f = fournisseur();
  auto id = creer(awa, d.id, f);
  ASSERT_GT(id, 0);
  auto b = bc(id);
  EXPECT_EQ(b.statut, "brouillon");
  EXPECT_EQ(b.fournisseur_id, f);
  EXPECT_EQ(b.code_pays, "ML");
  EXPECT_EQ(b.devise, "XOF");
  EXPECT_TRUE(std::regex_match(b.numero, std::regex("PO-ML-" + std::to_string(annee()) + "-[0-9]{6}")))
      << b.numero;
  EXPECT_EQ(audit("creation_bon_commande", id)->details, b.numero);
  EXPECT_NE(awa.get(demande_url(d.id)).body.find(b.numero), std::string::npos) << "listed on the request";

  EXPECT_EQ(message(awa, awa.post(detail(id) + "/enregistrer", {{"date_commande", "2026-03-02"},
                                                                {"lieu_livraison", "  Bamako  "},
                                                                {"date_livraison_attendue", "2026-03-20"},
                                                                {"responsable_reception_id", "abc"}})),
            attendu("success", "Bon de commande mis à jour."));
  b = bc(id);
  EXPECT_EQ(date_iso(b.date_commande), "2026-03-02");
  EXPECT_EQ(b.lieu_livraison, "Bamako");
  // Text where an employee number is expected is saved as none here, while the rest of the form is
  // kept. An amendment refuses the same input.
  EXPECT_FALSE(b.responsable_reception_id);
  // 4 x 1250.5 = 5002, a whole amount from a decimal price, which the total, the words and the
  // commitment below rely on.
  EXPECT_EQ(ajouter(awa, id, d.lignes[0], "4", "1250.5"), attendu("success", "Ligne ajoutée."));
  EXPECT_EQ(audit("ajout_ligne_bon_commande", id)->details, "Ramettes : 4.0");
  EXPECT_EQ(ajouter(awa, id, d.lignes[1], "2", "5000"), attendu("success", "Ligne ajoutée."));
  auto page = awa.get(detail(id)).body;
  EXPECT_NE(page.find("15 002"), std::string::npos) << "the total 5 002 + 10 000";
  EXPECT_NE(page.find("Quinze mille deux francs CFA"), std::string::npos);

  EXPECT_EQ(message(awa, awa.post(detail(id) + "/soumettre")),
            attendu("success", "Bon de commande soumis pour approbation."));
  EXPECT_EQ(bc(id).statut, "soumis");
  // Submission locks the lines, so the approvers decide on the content they read.
  EXPECT_EQ(ajouter(awa, id, d.lignes[0], "1", "1"),
            attendu("danger", "Ce bon de commande est verrouillé : impossible de modifier les lignes."));
  EXPECT_EQ(awa.post(decision(id, "approuver")).status, 403) << "never the requester";

  Client& chef = *e.chef.client;
  EXPECT_NE(chef.get("/bons-commande/approbations").body.find(b.numero), std::string::npos);
  EXPECT_EQ(message(chef, chef.post(decision(id, "approuver"))),
            attendu("success", "Bon de commande " + b.numero + " approuvé."));
  // After the supervisor alone the order is still submitted, with no quantity ordered and no
  // token.
  EXPECT_EQ(bc(id).statut, "soumis");
  EXPECT_EQ(commandee(d.lignes[0]), 0) << "only the last step commits";
  EXPECT_FALSE(bc(id).token_verification);
  admin->get("/bons-commande/approbations");
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("success", "Bon de commande " + b.numero + " approuvé."));
  b = bc(id);
  EXPECT_EQ(b.statut, "approuve");
  EXPECT_TRUE(b.decide_le);
  ASSERT_TRUE(b.token_verification);
  // 43 characters of the URL alphabet, which is the length of 32 bytes in base64 without padding,
  // so the token fits in an address without escaping.
  EXPECT_TRUE(std::regex_match(*b.token_verification, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(commandee(d.lignes[0]), 4);
  EXPECT_EQ(commandee(d.lignes[1]), 2);
  // 5002 comes from the first line alone; 15 002 would mean that the line without a budget line
  // was charged as well.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 5002) << "only the line with a budget line commits";
  EXPECT_NE(admin->get("/bons-commande/approbations").body.find(b.numero), std::string::npos) << "history";

  // An approved order is cancelled only with a reason and a comment, and gives back what it took.
  EXPECT_EQ(
      message(awa, awa.post(annulation(d.id, id), {{"motif_annulation", "Doublon"}})),
      attendu("danger", "L'annulation d'un bon de commande approuvé exige un motif et un commentaire."));
  {
    db::Session s(serveur->base());
    // Leaves 0.5 ordered on the request line while the cancellation will give back 2. The counter
    // must stop at 0 rather than reach -1.5.
    DemandeAchatLigne::deplacer_quantite_commandee(s, d.lignes[1], -1.5);  // 0.5 left, below the line's 2
    s.commit();
  }
  // The earlier attempt with a reason but no comment was refused; with both, the reversal goes
  // through.
  EXPECT_EQ(message(awa, awa.post(annulation(d.id, id), {{"motif_annulation", "Doublon"},
                                                         {"commentaire_annulation", "Saisi deux fois"}})),
            attendu("success", "Bon de commande annulé."));
  b = bc(id);
  EXPECT_EQ(b.statut, "annule");
  EXPECT_EQ(b.motif_annulation, "Doublon");
  // Keeping the token lets the public page go on answering for a cancelled order, with its new
  // status.
  EXPECT_TRUE(b.token_verification) << "the token stays";
  EXPECT_EQ(commandee(d.lignes[0]), 0);
  EXPECT_EQ(commandee(d.lignes[1]), 0) << "never below zero";
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 0);
  EXPECT_EQ(audit("annulation_bon_commande", id)->details, b.numero + " : Doublon");
  EXPECT_EQ(message(awa, awa.post(annulation(d.id, id),
                                  {{"motif_annulation", "x"}, {"commentaire_annulation", "y"}})),
            attendu("danger", "Ce bon de commande est déjà annulé ou clôturé."));
  // A second reversal is refused by the status check before the counters, so nothing is subtracted
  // again.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 0) << "reversed once";
}

// Creates three orders under three settings and checks that their sequence numbers follow one
// another. The format changes with the settings; the counter does not restart.
TEST_P(BonsCommande, NumerosAvecEtSansPaysSurUnSeulCompteur) {
  auto e = equipe();
  auto d = demande(e, {{"Papier", 10}});
  const std::string an = std::to_string(annee());
  organisation("ML");
  auto n1 = bc(creer(*e.demandeur.client, d.id, fournisseur())).numero;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(n1, m, std::regex("PO-ML-" + an + "-([0-9]{6})"))) << n1;
  // The sequence is read from the first number instead of being assumed to be 1, since other tests
  // in the same database may have drawn from the counter.
  int sequence = std::stoi(m[1]);
  organisation(std::nullopt);
  auto id2 = creer(*e.demandeur.client, d.id, fournisseur());
  auto n2 = bc(id2).numero;
  // Without a country the prefix and the padding change: if the first order took 000012, this one
  // ends in 0013.
  EXPECT_EQ(n2, fmt::format("BC-{}-{:04d}", an, sequence + 1)) << "the same counter";
  // Without a country or a currency (an order of an organisation that names neither) the page's
  // heading leaves no empty place between its dots.
  {
    db::Session s(serveur->base());
    // Set to null by hand because the creation fills in a currency even when the organisation has
    // no country.
    s.execute("UPDATE bons_commande SET code_pays = NULL, devise = NULL WHERE id = ?", {id2});
    s.commit();
  }
  auto page = e.demandeur.client->get(detail(id2)).body;
  auto debut = page.find("<p id=\"entete-bc\">");
  // Stops here if the heading is missing, as cutting the page from an invalid position would
  // throw.
  ASSERT_NE(debut, std::string::npos);
  // Runs of white space are reduced to one space, so two dots with an empty place between them are
  // found even when the markup puts them on separate lines.
  auto entete =
      std::regex_replace(page.substr(debut, page.find("</p>", debut) - debut), std::regex("\\s+"), " ");
  EXPECT_EQ(entete.find("· ·"), std::string::npos) << entete;
  organisation("ML", "CMD/{pays}/{annee}/{sequence}");
  auto n3 = bc(creer(*e.demandeur.client, d.id, fournisseur())).numero;
  // The pattern's sequence is written without padding, unlike the two built-in formats.
  EXPECT_EQ(n3, fmt::format("CMD/ML/{}/{}", an, sequence + 2));
  // Clears the number pattern so that orders created by later tests get the ordinary format again.
  organisation("ML");
}

// Goes through the conditions on creating an order: an approved request, a valid supplier, the
// right person, no analysis under way and a total under the threshold. The last two can be passed
// by an administrator, which leaves an audit row on the request.
TEST_P(BonsCommande, CreationRefuseeOuForcee) {
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto brouillon = demande(e, {{"Papier", 1}}, "soumis");
  // The same creation is posted twice: once through the helper to see that no order results, once
  // directly to read the message.
  EXPECT_EQ(creer(awa, brouillon.id, fournisseur()), 0);
  EXPECT_EQ(message(awa, awa.post(demande_url(brouillon.id) + "/bon-commande/creer",
                                  {{"fournisseur_id", std::to_string(fournisseur())}})),
            attendu("danger", "Le bon de commande ne peut être créé que sur une demande d'achat approuvée."));
  auto d = demande(e, {{"Papier", 1}});
  EXPECT_EQ(message(awa, awa.post(demande_url(d.id) + "/bon-commande/creer", {{"fournisseur_id", "999999"}})),
            attendu("danger", "Sélectionnez un fournisseur valide."));
  auto autre = personne_connectee("Autre BC");
  autre.client->get("/bons-commande/approbations");
  // No supplier is sent, yet the answer is 403 rather than a message about the supplier: the right
  // to act is checked before the form. The unknown request likewise gives 404.
  EXPECT_EQ(autre.client->post(demande_url(d.id) + "/bon-commande/creer").status, 403);
  EXPECT_EQ(awa.post("/mes-demandes-achat/demande/999999/bon-commande/creer").status, 404);

  // An analysis under way stops all but an administrator.
  auto retenu = fournisseur();
  // Kept outside the block because the analysis is approved later, in another session.
  std::int64_t analyse_id = 0;
  {
    db::Session s(serveur->base());
    AnalyseOffre a;
    a.numero = "ANA-BC-" + suffixe();
    a.demande_achat_id = d.id;
    a.statut = "soumis";
    a.fournisseur_retenu_id = retenu;
    s.insert(a);
    s.commit();
    analyse_id = a.id;
  }
  EXPECT_EQ(message(awa, awa.post(demande_url(d.id) + "/bon-commande/creer",
                                  {{"fournisseur_id", std::to_string(fournisseur())}})),
            attendu("danger",
                    "Une analyse des offres est en cours pour cette demande : terminez-la avant de "
                    "créer un bon de commande."));
  auto force = creer(*admin, d.id, fournisseur());
  ASSERT_GT(force, 0);
  // The row is filed under the request's identifier, not the new order's, since it is the
  // request's analysis that was passed over.
  EXPECT_TRUE(audit("creation_bc_malgre_analyse_non_approuvee_force", d.id));
  // Once approved, the retained supplier wins over the form's.
  {
    db::Session s(serveur->base());
    s.execute("UPDATE analyses_offres SET statut = 'approuve' WHERE id = ?", {analyse_id});
    s.commit();
  }
  // The form names yet another supplier, but the order is stored with the one the approved
  // analysis retained.
  EXPECT_EQ(bc(creer(awa, d.id, fournisseur())).fournisseur_id, retenu);

  // Without analysis, a request total at the threshold needs an administrator.
  auto seuil = demande(e, {{"Ordinateurs", 2, 500000}});
  // The threshold equals the request's total of 2 x 500000 = 1 000 000. Reaching it is enough to
  // require an analysis, although the message speaks of exceeding it.
  organisation("ML", std::nullopt, 1000000);
  EXPECT_EQ(message(awa, awa.post(demande_url(seuil.id) + "/bon-commande/creer",
                                  {{"fournisseur_id", std::to_string(fournisseur())}})),
            attendu("danger",
                    "Le montant de cette demande (1 000 000) dépasse le seuil exigeant une analyse des "
                    "offres approuvée (1 000 000) avant de créer un bon de commande."));
  EXPECT_GT(creer(*admin, seuil.id, fournisseur()), 0);
  EXPECT_EQ(audit("depassement_seuil_analyse_offre_force", seuil.id)->details, "montant=1000000.0");
  // Removes the threshold; left in place, it would stop later tests from ordering on large
  // requests.
  organisation("ML");
}

// Tries lines in sequence on one order against a known last price of 1 000. Five are refused and
// two stored, so the rows counted at the end also show that the refusals wrote nothing.
TEST_P(BonsCommande, LignesEtAlerteDePrix) {
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto art = article();
  auto d = demande(e, {{"Toner", 10, 1000, 0, std::nullopt, art}});
  // Its line exists and could be ordered, but on its own request's orders only.
  auto autre = demande(e, {{"Autre", 1}});
  // The last purchase of the article: a submitted order dated 100 days ago at 1 000.
  {
    // The earlier purchase is inserted as a record because it must be dated in the past. Its
    // submitted status is enough for it to serve as the price reference.
    db::Session s(serveur->base());
    BonCommande ancien;
    ancien.numero = "PO-OLD-" + suffixe();
    ancien.demande_achat_id = d.id;
    ancien.fournisseur_id = fournisseur();
    ancien.statut = "soumis";
    // The date goes through `sys_days`, where subtracting days crosses months and years correctly.
    ancien.date_commande = Date(std::chrono::sys_days(aujourdhui()) - std::chrono::days(100));
    s.insert(ancien);
    BonCommandeLigne l;
    l.bon_commande_id = ancien.id;
    l.demande_achat_ligne_id = d.lignes[0];
    l.article_service = "Toner";
    l.article_id = art;
    l.quantite = 1;
    l.prix_unitaire = l.montant = 1000;
    s.insert(l);
    s.commit();
  }
  auto id = creer(awa, d.id, fournisseur());
  const std::string date_ref = date_fr(Date(std::chrono::sys_days(aujourdhui()) - std::chrono::days(100)));
  // 1 100 is +10.0 % and passes without a word; 1 101 is +10.1 % and needs a reason. The 1 101
  // case comes after 1 100 was added to this same draft and still alerts, so the reference remains
  // the old purchase at 1 000: against 1 100 the rise would be under 0.1 %.
  struct Cas {
    std::string nom, ligne, quantite, prix, justification, message;
  } cas[] = {
      {"another request's line", std::to_string(autre.lignes[0]), "1", "1", "",
       attendu("danger", "Sélectionnez un article/service de la demande d'achat d'origine.")},
      {"not a number", std::to_string(d.lignes[0]), "deux", "1000", "",
       "danger: Quantité et prix unitaire doivent être numériques.\n"},
      {"zero quantity", std::to_string(d.lignes[0]), "0", "1000", "",
       attendu("danger", "La quantité doit être positive, le prix unitaire ne peut pas être négatif.")},
      {"negative price", std::to_string(d.lignes[0]), "1", "-5", "",
       attendu("danger", "La quantité doit être positive, le prix unitaire ne peut pas être négatif.")},
      {"10.1 % without justification", std::to_string(d.lignes[0]), "1", "1101", "",
       attendu("danger",
               "ALERTE PRIX : dernier achat le " + date_ref +
                   " à 1 000, nouveau prix 1 101 (+10.1 %). Une justification est obligatoire au-delà "
                   "de 10 % de variation.")},
      {"exactly 10 %", std::to_string(d.lignes[0]), "1", "1100", "", attendu("success", "Ligne ajoutée.")},
      {"10.1 % justified", std::to_string(d.lignes[0]), "1", "1101", "Pénurie",
       attendu("success", "Ligne ajoutée.")},
  };
  for (const auto& c : cas)
    EXPECT_EQ(
        ajouter(awa, id, std::stoll(c.ligne), c.quantite, c.prix, {{"justification_prix", c.justification}}),
        c.message)
        << c.nom;
  db::Session s(serveur->base());
  auto lignes = s.query<BonCommandeLigne>().where("bon_commande_id = ?", {id}).order_by("id").all();
  // Checked before indexing, and it fixes the meaning of the indexes: 0 is the line at 1 100, 1
  // the justified one at 1 101.
  ASSERT_EQ(lignes.size(), 2u);
  // The justification was sent empty for this line and is stored as null.
  EXPECT_FALSE(lignes[0].justification_variation_prix);
  EXPECT_EQ(lignes[1].justification_variation_prix, "Pénurie");
  // No case sends a destination, so this is the value given by default.
  EXPECT_EQ(lignes[1].destination, "magasin");
  EXPECT_EQ(audit("variation_prix_bon_commande_justifiee", id)->details,
            "Toner : 1.0 (variation prix +10.1% vs 1000.0)");
}

// The submission checks two limits in different ways. Too great a quantity stops the requester and
// can only be forced by an administrator; too great an amount for the DRL can be passed by the
// requester with a justification. Only approvals move the counters, so the orders submitted here
// do not reduce what the next ones find available.
TEST_P(BonsCommande, SoumissionQuantitesEtBudget) {
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto serre = drl(1000000, 850000);
  // 10 requested with 6 already ordered leaves 4 on the first line. The second line is large in
  // quantity, so only its budget can stop it.
  auto d = demande(e, {{"Bureaux", 10, 1000, 6, std::nullopt}, {"Tables", 1000, 1000, 0, serre}});
  // 4.5 of the 4 left: refused to the requester, forced by an administrator.
  auto id = creer(awa, d.id, fournisseur());
  // Adding more than the 4 left is accepted; the comparison is made when the order is submitted.
  ajouter(awa, id, d.lignes[0], "4.5", "1000");
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/soumettre")),
            attendu("danger",
                    "Quantité restant à commander insuffisante pour « Bureaux » : 4.50 demandés sur ce "
                    "bon, 4.00 disponibles."));
  EXPECT_EQ(bc(id).statut, "brouillon");
  // The administrator submits the very draft that was refused to the requester, so the role is the
  // only difference.
  admin->get(detail(id));
  EXPECT_EQ(message(*admin, admin->post(detail(id) + "/soumettre")),
            attendu("success", "Bon de commande soumis pour approbation."));
  // The audit row repeats the refusal's sentence, figures included, as the reason for what was
  // forced.
  EXPECT_EQ(audit("depassement_quantite_bon_commande_force", id)->details,
            "Quantité restant à commander insuffisante pour « Bureaux » : 4.50 demandés sur ce bon, 4.00 "
            "disponibles.");
  // Two lines of 3 each on the same request line pass: each is checked alone.
  auto deux = creer(awa, d.id, fournisseur());
  // 3 + 3 = 6 is more than the 4 left, but each line is compared on its own with 4. The 4.5 forced
  // earlier does not count either, as that order is only submitted.
  ajouter(awa, deux, d.lignes[0], "3", "1000");
  ajouter(awa, deux, d.lignes[0], "3", "1000");
  EXPECT_EQ(message(awa, awa.post(detail(deux) + "/soumettre")),
            attendu("success", "Bon de commande soumis pour approbation."));

  // 150 000 on a line with 150 000 left alerts only; 150 001 needs a justification.
  auto juste = creer(awa, d.id, fournisseur());
  // 150 x 1000 = 150 000 uses exactly what is left: the page warns, and the submission asks for
  // nothing more.
  ajouter(awa, juste, d.lignes[1], "150", "1000");
  EXPECT_NE(awa.get(detail(juste)).body.find("ALERTE"), std::string::npos);
  EXPECT_EQ(message(awa, awa.post(detail(juste) + "/soumettre")),
            attendu("success", "Bon de commande soumis pour approbation."));
  auto depasse = creer(awa, d.id, fournisseur());
  // One unit at 150 001 crosses the limit by 1. The 150 000 submitted just before is not yet
  // committed, so the message still gives 150 000 as available.
  ajouter(awa, depasse, d.lignes[1], "1", "150001");
  db::Session s(serveur->base());
  auto code = s.find<TimesheetBudgetLine>(serre)->code;
  EXPECT_EQ(message(awa, awa.post(detail(depasse) + "/soumettre")),
            attendu("danger",
                    "BUDGET INSUFFISANT sur la DRL " + code +
                        " : 150 000 XOF disponibles pour 150 001 XOF engagés par ce bon. Une justification "
                        "est requise pour soumettre malgré tout."));
  EXPECT_EQ(bc(depasse).statut, "brouillon");
  // The refused submission leaves neither a status change nor a submission row.
  EXPECT_FALSE(audit("soumission_bon_commande", depasse));
  // The same order goes through once a justification is sent, and that text becomes the details of
  // its own audit row.
  EXPECT_EQ(message(awa, awa.post(detail(depasse) + "/soumettre", {{"justification_budget", "Urgence"}})),
            attendu("success", "Bon de commande soumis pour approbation."));
  EXPECT_EQ(audit("depassement_budget_bon_commande_justifie", depasse)->details, "Urgence");
}

// First the person who wrote the offer analysis tries to approve the resulting order, then an
// ordinary administrator rejects it and the requester starts a second cycle.
TEST_P(BonsCommande, ConflitDInteretEtRejet) {
  organisation("ML");
  auto e = equipe();
  auto d = demande(e, {{"Vehicule", 1, 1000}});
  auto retenu = fournisseur();
  auto evaluateur =
      personne_connectee("Evaluateur BC", {}, "admin_validateur", "/bons-commande/approbations");
  {
    db::Session s(serveur->base());
    AnalyseOffre a;
    a.numero = "ANA-CI-" + suffixe();
    a.demande_achat_id = d.id;
    a.statut = "approuve";
    a.fournisseur_retenu_id = retenu;
    // This link between the account and the analysis makes the conflict of interest; without it
    // the evaluator would be an administrator like another.
    a.cree_par_id = evaluateur.compte;
    s.insert(a);
    s.commit();
  }
  auto id = soumis(e, d.id, d.lignes[0], "1", "1000");
  // The supervisor's step is passed first so that the administrator's step is pending, the one the
  // evaluator's role would otherwise let him decide.
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  // `soumis` sends a different supplier, so this confirms that the order took the retained one, on
  // which the conflict rests.
  ASSERT_EQ(bc(id).fournisseur_id, retenu);
  Client& ev = *evaluateur.client;
  ev.get("/bons-commande/approbations");
  auto refus = ev.post(decision(id, "approuver"));
  EXPECT_EQ(refus.status, 403) << "even an administrator";
  // The explanation is looked for in the refusal and in the page opened next, taken together; the
  // test accepts it in either place.
  auto page = refus.body + ev.get("/bons-commande/approbations").body;
  EXPECT_NE(
      page.find(html("Conflit d'intérêt : vous avez évalué/recommandé le fournisseur retenu sur ce dossier, "
                     "vous ne pouvez pas approuver ce bon de commande.")),
      std::string::npos);
  EXPECT_EQ(bc(id).statut, "soumis");

  // Rejection needs a comment; it leaves no commitment and a new cycle follows.
  admin->get("/bons-commande/approbations");
  // A comment of one space counts as missing, and the order stays pending for the rejection that
  // follows.
  EXPECT_EQ(message(*admin, admin->post(decision(id, "rejeter"), {{"commentaire", " "}})),
            attendu("danger",
                    "Indiquez le motif du rejet : le commentaire est obligatoire (le préparateur doit "
                    "savoir quoi corriger)."));
  EXPECT_EQ(message(*admin, admin->post(decision(id, "rejeter"), {{"commentaire", "Prix"}})),
            attendu("warning", "Bon de commande " + bc(id).numero + " rejeté et renvoyé pour correction."));
  EXPECT_EQ(bc(id).statut, "rejete");
  // The supervisor's approval had committed nothing, so the rejection has nothing to give back.
  EXPECT_EQ(commandee(d.lignes[0]), 0);
  Client& awa = *e.demandeur.client;
  awa.get(detail(id));
  EXPECT_EQ(message(awa, awa.post(detail(id) + "/soumettre")),
            attendu("success", "Bon de commande soumis pour approbation."));
  // The same lines are submitted again without change, and the approvals start over in cycle 2.
  EXPECT_EQ(bc(id).workflow_cycle_actuel, 2);
}

// Two administrators approve the last step at once, and the commitment must be made by one of them
// only.
TEST_P(BonsCommande, DeuxApprobationsSimultaneesEngagentUneFois) {
  organisation("ML");
  auto e = equipe();
  // No ceiling, so the 600 000 of the order needs no budget justification and the submission
  // cannot fail on it.
  auto ligne_drl = drl(std::nullopt);
  auto d = demande(e, {{"Groupe electrogene", 2, 300000, 0, ligne_drl}});
  auto id = soumis(e, d.id, d.lignes[0], "2", "300000");
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  Client autre_admin = connecte("admin_validateur");
  // Both pages are opened beforehand so that only the approvals run together.
  autre_admin.get("/bons-commande/approbations");
  admin->get("/bons-commande/approbations");
  Reponse r1, r2;
  simultanement({[&] { r1 = admin->post(decision(id, "approuver")); },
                 [&] { r2 = autre_admin.post(decision(id, "approuver")); }});
  // Both requests end in a redirect: the one that comes second finds the order decided and is not
  // given a server error.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(bc(id).statut, "approuve");
  // 2 units and 2 x 300000 = 600 000; a double approval would leave 4 and 1 200 000.
  EXPECT_EQ(commandee(d.lignes[0]), 2);
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 600000);
}

// Checks who may reach an order's pages and what unknown or mismatched identifiers give. The 404
// cases use the administrator, so that a missing right cannot hide the missing record.
TEST_P(BonsCommande, DroitsEtIdentifiantsInconnus) {
  organisation("ML");
  auto e = equipe();
  auto d = demande(e, {{"Papier", 5}});
  auto id = creer(*e.demandeur.client, d.id, fournisseur());
  // Belongs to the same requester, so cancelling the order through it fails because the two do not
  // go together, not because the request is out of reach.
  auto autre_demande = demande(e, {{"Encre", 1}});
  auto autre = personne_connectee("Tiers BC", {}, "employe_timesheet", "/bons-commande/approbations");
  struct Cas {
    std::string nom, methode, chemin;
    Client* client;
    int statut;
  } cas[] = {
      {"another employee's page", "GET", detail(id), autre.client.get(), 403},
      {"another employee's save", "POST", detail(id) + "/enregistrer", autre.client.get(), 403},
      {"another employee's line", "POST", detail(id) + "/ligne/ajouter", autre.client.get(), 403},
      {"another employee's submission", "POST", detail(id) + "/soumettre", autre.client.get(), 403},
      {"another employee's cancellation", "POST", annulation(d.id, id), autre.client.get(), 403},
      {"cancellation under another request", "POST", annulation(autre_demande.id, id), admin.get(), 404},
      {"unknown order", "GET", detail(999999), admin.get(), 404},
      {"unknown order's approval", "POST", decision(999999, "approuver"), admin.get(), 404},
      {"unknown line", "POST", detail(id) + "/ligne/999999/supprimer", admin.get(), 404},
  };
  for (auto& c : cas) {
    // The posts carry a cancellation reason whatever the action; the expected answers come from
    // rights and identifiers, before the content matters.
    auto r =
        c.methode == "GET" ? c.client->get(c.chemin) : c.client->post(c.chemin, {{"motif_annulation", "x"}});
    EXPECT_EQ(r.status, c.statut) << c.nom;
  }
  Client lecteur = connecte("lecture_seule");
  // The read-only role may open a draft that the stock manager is refused.
  EXPECT_EQ(lecteur.get(detail(id)).status, 200);
  Client stocks = connecte("gestionnaire_stocks");
  EXPECT_EQ(stocks.get(detail(id)).status, 403) << "a draft is not the stock manager's";
}

// The QR image taken out of the PDF by pdfimages, read module by module (the centre pixel of
// each module of `pixels` pixels): true for a dark module, the quiet zone included.
std::vector<std::vector<bool>> modules_image(const std::filesystem::path& png, int pixels) {
  int l = 0, h = 0, canaux = 0;
  // The last argument asks for a single grey channel whatever the file holds, so a pixel is one
  // byte and its index is simply y * width + x.
  unsigned char* p = stbi_load(png.c_str(), &l, &h, &canaux, 1);
  std::vector<std::vector<bool>> r;
  // An unreadable image gives an empty matrix, which cannot have the size of a real code and is
  // passed over by the caller.
  if (!p) return r;
  // With 8 pixels per module the samples fall at 4, 12, 20 and so on, away from the edges where
  // smoothing could blur the colour. An image 216 pixels high gives 27 rows.
  for (int y = pixels / 2; y < h; y += pixels) {
    r.emplace_back();
    for (int x = pixels / 2; x < l; x += pixels) r.back().push_back(p[y * l + x] < 128);
  }
  // The pixels belong to stb_image and are released once the modules have been copied out.
  stbi_image_free(p);
  return r;
}

// libqrencode's own code of the address, with its one-module quiet zone.
std::vector<std::vector<bool>> modules_attendus(const std::string& adresse) {
  // Version 0 lets the library take the smallest code that fits; level M, 8-bit mode and case kept
  // are given explicitly. A document drawn with other settings would differ in size or in modules.
  QRcode* qr = QRcode_encodeString(adresse.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  // Two more than the code's width, one light module on each side. Starting with everything light
  // leaves that border as it is.
  std::vector<std::vector<bool>> r(qr->width + 2, std::vector<bool>(qr->width + 2, false));
  // Only the lowest bit of each byte from libqrencode tells dark from light, the others being
  // flags. Each module is shifted by one to make room for the border.
  for (int y = 0; y < qr->width; ++y)
    for (int x = 0; x < qr->width; ++x) r[y + 1][x + 1] = qr->data[y * qr->width + x] & 1;
  QRcode_free(qr);
  return r;
}

// Follows the PDF through the order's states: refused for a draft, without code once submitted,
// with token and QR code once approved, then marked as cancelled. The public page is checked
// beside it, signed out, with the same token.
TEST_P(BonsCommande, DocumentQrCodeEtPageDeVerification) {
  organisation("ML");
  auto e = equipe();
  auto d = demande(e, {{"Cartouches d'encre", 10, 25000}});
  Client& awa = *e.demandeur.client;
  auto id = creer(awa, d.id, fournisseur());
  ajouter(awa, id, d.lignes[0], "4", "25000");
  const std::string pdf = "/bons-commande/" + std::to_string(id) + "/bon-commande.pdf";
  // For a draft the address answers with a message to the user instead of a file.
  EXPECT_EQ(message(awa, awa.get(pdf)),
            attendu("danger", "Le document n'est disponible qu'une fois le bon de commande soumis."));
  message(awa, awa.post(detail(id) + "/soumettre"));
  auto numero = bc(id).numero;
  {
    auto r = awa.get(pdf);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    EXPECT_NE(r.header("Content-Disposition").find(numero + ".pdf"), std::string::npos);
    PdfLu lu(r.body, "bc-soumis");
    EXPECT_EQ(lu.pages(), 1);
    EXPECT_EQ(lu.titre(), "Bon de commande - " + numero);
    EXPECT_TRUE(lu.rendu_sans_erreur("bon_commande_soumis"));
    // The flattened text puts the cells of a table row one after the other, which is what allows a
    // whole line of the order to be looked for as one string.
    auto texte = lu.texte_aplati();
    // Within this loop `attendu` is the text looked for and hides the message helper of the same
    // name. The row shows 4 x 25 000 = 100 000 with the default destination.
    for (const std::string& attendu :
         {numero + " — En attente d'approbation", std::string("BON DE COMMANDE / PURCHASE ORDER"),
          std::string("Cartouches d'encre 4.00 25 000 100 000 Magasin"), std::string("TOTAL : 100 000 XOF"),
          std::string("Arrêté à la somme de : Cent mille francs CFA."), std::string("Demande d'achat : ")})
      EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
    EXPECT_EQ(texte.find("Vérification en ligne"), std::string::npos);
    // The first and last positions being equal means that the word occurs at most once in the
    // image list.
    EXPECT_EQ(lu.images().find("image"), lu.images().rfind("image")) << "no QR code before approval";
  }
  message(*e.chef.client, e.chef.client->post(decision(id, "approuver")));
  admin->get("/bons-commande/approbations");
  message(*admin, admin->post(decision(id, "approuver")));
  // Can only be built here: the token does not exist before the administrator's approval.
  const std::string adresse = "https://achats.exemple.ml/verification-bc/" + *bc(id).token_verification;
  {
    auto r = awa.get(pdf);
    PdfLu lu(r.body, "bc-approuve");
    EXPECT_TRUE(lu.rendu_sans_erreur("bon_commande_approuve"));
    auto texte = lu.texte_aplati();
    EXPECT_NE(texte.find(numero + " — Approuvé"), std::string::npos) << texte;
    EXPECT_NE(texte.find("Vérification en ligne : " + adresse), std::string::npos) << texte;
    // Extracts the images beside the PDF under a common prefix, so the loop below can tell them
    // from the other files of that directory.
    auto extraction = solvenar::test::executer("pdfimages -png '" + lu.chemin().string() + "' '" +
                                               (lu.chemin().parent_path() / "img").string() + "'");
    ASSERT_EQ(extraction.code, 0) << extraction.texte;
    std::optional<std::vector<std::vector<bool>>> qr;
    auto attendus = modules_attendus(adresse);
    for (auto& f : std::filesystem::directory_iterator(lu.chemin().parent_path()))
      if (f.path().filename().string().rfind("img", 0) == 0) {
        // Read as if each module were 8 pixels wide. An image that is not the code gives another
        // number of rows and is left out by the size comparison.
        auto m = modules_image(f.path(), 8);
        if (m.size() == attendus.size()) qr = m;
      }
    // Stops before the matrix is used if no extracted image had the right size, and prints the
    // image list to help.
    ASSERT_TRUE(qr) << lu.images();
    EXPECT_EQ(*qr, attendus) << "module for module";
  }
  // Either no details or empty ones are accepted: the row itself is what must exist.
  EXPECT_EQ(audit("export_bon_commande_pdf", id)->details.value_or(""), "");

  // The public page, signed out: the essential facts, nothing more; a token one character off is unknown.
  Client anonyme(*serveur);
  auto page = anonyme.get("/verification-bc/" + *bc(id).token_verification);
  ASSERT_EQ(page.status, 200);
  // `html` escapes the text as the page does, so accents and quotes compare equal.
  for (const std::string& fait : {numero, std::string("100 000 XOF"), std::string("Approuvé")})
    EXPECT_NE(page.body.find(html(fait)), std::string::npos) << fait;
  EXPECT_EQ(page.body.find("Cartouches"), std::string::npos) << "never the lines";
  auto faux = *bc(id).token_verification;
  // Replaces the last character by one sure to be different: A becomes B, anything else becomes A.
  // The token keeps its length and alphabet, so the 404 comes from the lookup.
  faux.back() = faux.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(anonyme.get("/verification-bc/" + faux).status, 404);
  EXPECT_EQ(anonyme.get("/verification-bc/").status, 404);
  // The token was kept on cancelling, so the same address now reports the cancellation instead of
  // vanishing.
  message(awa,
          awa.post(annulation(d.id, id), {{"motif_annulation", "Erreur"}, {"commentaire_annulation", "x"}}));
  EXPECT_NE(anonyme.get("/verification-bc/" + *bc(id).token_verification).body.find("Annulé"),
            std::string::npos);
  {
    PdfLu lu(awa.get(pdf).body, "bc-annule");
    EXPECT_TRUE(lu.rendu_sans_erreur("bon_commande_annule"));
    EXPECT_NE(lu.texte_aplati().find(numero + " — Annulé"), std::string::npos);
  }
}

// Pushes the document well beyond what one page holds comfortably, to check that reducing the
// scale loses no line and breaks no rendering.
TEST_P(BonsCommande, DeuxCentsLignesSurUnePage) {
  organisation("ML");
  auto e = equipe();
  auto d = demande(e, {{"Fournitures", 100000, 10}});
  auto id = creer(*e.demandeur.client, d.id, fournisseur());
  {
    db::Session s(serveur->base());
    // Inserted together as records, since adding 200 lines by form would test the form rather than
    // the document.
    std::vector<BonCommandeLigne> lignes;
    for (int i = 1; i <= 200; ++i) {
      BonCommandeLigne l;
      l.bon_commande_id = id;
      l.demande_achat_ligne_id = d.lignes[0];
      l.article_service = "Article " + std::to_string(i);
      l.quantite = i;
      l.prix_unitaire = 10;
      // Amounts run from 10 to 2000, so the total is 10 x (200 x 201 / 2) = 201 000, the figure
      // expected in the text.
      l.montant = 10.0 * i;
      lignes.push_back(l);
    }
    s.insert_all(lignes);
    // The status is set directly because the document is refused for a draft, and no approval is
    // needed to print it.
    s.execute("UPDATE bons_commande SET statut = 'soumis' WHERE id = ?", {id});
    s.commit();
  }
  auto r = e.demandeur.client->get("/bons-commande/" + std::to_string(id) + "/bon-commande.pdf");
  ASSERT_EQ(r.status, 200);
  PdfLu lu(r.body, "bc-200");
  EXPECT_GE(lu.pages(), 1) << "the smallest scale's attempt is kept when nothing fits";
  EXPECT_TRUE(lu.rendu_sans_erreur("bon_commande_200_lignes"));
  auto texte = lu.texte_aplati();
  // The last line being present together with the right total shows that the table was not cut
  // short.
  EXPECT_NE(texte.find("Article 200"), std::string::npos);
  EXPECT_NE(texte.find("TOTAL : 201 000 XOF"), std::string::npos);
}

// ---------------------------------------------------------------- closing and amendments

TEST_P(BonsCommande, ClotureAvecOuSansReliquat) {
  // Closes approved orders of 10 units at 1 000 under different receipts. With the remainder, what
  // was not received is released from the DRL; without it, the commitment stays whole. The ordered
  // quantity on the request is left alone in both situations.
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  // With 6 of 10 received the remainder is 4 x 1000 = 4000, so 10000 falls to 6000. On a DRL
  // holding 3000 the counter stops at 0 while the order still records 4000 released. Receiving 11
  // gives a remainder of 0, not -1000.
  struct Cas {
    std::string nom;
    double recu;
    std::optional<double> engage_fixe;  // the DRL's committed amount just before closing
    bool avec_reliquat;
    double engage_apres;
    std::optional<double> libere;
    std::string suffixe_audit;
  } cas[] = {
      {"6 of 10 received, with remainder", 6, std::nullopt, true, 6000, 4000, " (reliquat libéré : 4,000)"},
      {"the DRL holds less than the remainder", 6, 3000, true, 0, 4000, " (reliquat libéré : 4,000)"},
      {"fully received, with remainder", 10, std::nullopt, true, 10000, 0, " (reliquat libéré : 0)"},
      {"received beyond the quantity", 11, std::nullopt, true, 10000, 0, " (reliquat libéré : 0)"},
      {"without remainder", 6, std::nullopt, false, 10000, std::nullopt, ""},
  };
  for (const auto& c : cas) {
    // A new DRL and request per case, so the counter starts from this order's 10000 alone.
    auto ligne_drl = drl(std::nullopt);
    auto d = demande(e, {{"Toner " + c.nom, 10, 1000, 0, ligne_drl}});
    auto b = approuve(e, d.id, d.lignes[0], 10, 1000, c.recu);
    // If the approval had not committed 10000, the figures after closing would mean nothing.
    ASSERT_DOUBLE_EQ(engage(ligne_drl), 10000) << c.nom;
    if (c.engage_fixe) fixer_engage(ligne_drl, *c.engage_fixe);
    // The reason is stored trimmed and the empty comment as null.
    Champs champs = {{"motif_cloture", "  Fin du projet  "}, {"commentaire_cloture", ""}};
    // Sent only when wanted, as a browser does with a ticked box; its absence means a closing
    // without remainder.
    if (c.avec_reliquat) champs.push_back({"cloture_avec_reliquat", "on"});
    EXPECT_EQ(poster(awa, cloture(b.id), b.id, champs), attendu("success", "Bon de commande clôturé."))
        << c.nom;
    auto x = bc(b.id);
    EXPECT_EQ(x.statut, "cloture") << c.nom;
    EXPECT_EQ(x.motif_cloture, "Fin du projet") << c.nom;
    EXPECT_FALSE(x.commentaire_cloture) << c.nom;
    EXPECT_EQ(x.cloture_avec_reliquat, c.avec_reliquat) << c.nom;
    // The comparison separates null from 0: null when no release was asked for, 0 when it was
    // asked for and nothing remained.
    EXPECT_EQ(x.montant_reliquat_libere, c.libere) << c.nom;
    EXPECT_TRUE(x.cloture_le) << c.nom;
    EXPECT_EQ(x.cloture_par_id, e.demandeur.compte) << c.nom;
    EXPECT_DOUBLE_EQ(engage(ligne_drl), c.engage_apres) << c.nom;
    EXPECT_EQ(commandee(d.lignes[0]), 10) << c.nom << ": the ordered quantity stays consumed";
    EXPECT_EQ(audit("cloture_bon_commande", b.id)->details, b.numero + " : Fin du projet" + c.suffixe_audit)
        << c.nom;
  }
}

// Runs the refusals of closing and amending on a single approved order, then closes it and checks
// that nothing more can be done to it. The refusals must leave the order intact for the cases
// after them to mean what they say.
TEST_P(BonsCommande, ClotureEtAmendementRefuses) {
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto d = demande(e, {{"Cables", 10, 1000}, {"Prises", 5, 200}});
  // 6 units received set the floor for an amended quantity, and the request's 10 set its ceiling.
  auto b = approuve(e, d.id, d.lignes[0], 10, 1000, 6);
  // A second order on the same request, left as a draft: it takes nothing from the quantity
  // available, since only approvals do.
  auto brouillon = creer(awa, d.id, fournisseur());
  const std::string q = ligne_champ(b.ligne, "quantite"), p = ligne_champ(b.ligne, "prix_unitaire");
  // The limits are taken one step beyond: 256 characters for 255, 5 units with 6 received, 11 for
  // a request of 10. The invalid date and the long place travel with a valid quantity, to show
  // that an amendment is refused whole and not applied in part. In the last case "1000.0" equals
  // 1000 and an empty place equals none, so nothing differs.
  const std::vector<PostRefuse> refus = {
      {"closing a draft",
       &awa,
       cloture(brouillon),
       {{"motif_cloture", "x"}},
       "Seul un bon de commande approuvé peut être clôturé."},
      {"closing without reason",
       &awa,
       cloture(b.id),
       {{"motif_cloture", "   "}, {"cloture_avec_reliquat", "on"}},
       "La clôture d'un bon de commande exige un motif."},
      {"a reason longer than its column",
       &awa,
       cloture(b.id),
       {{"motif_cloture", std::string(256, 'm')}},
       "Motif de clôture : 255 caractères au plus."},
      {"amending a draft",
       &awa,
       amendement(brouillon),
       {{"motif_amendement", "x"}},
       "Seul un bon de commande approuvé peut faire l'objet d'un amendement."},
      {"amending without reason",
       &awa,
       amendement(b.id),
       {{"motif_amendement", " "}, {q, "8"}},
       "Un amendement exige un motif."},
      {"a quantity that is no number",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "huit"}},
       "Quantité et prix unitaire doivent être numériques."},
      {"a price that is no number",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {p, "nan"}},
       "Quantité et prix unitaire doivent être numériques."},
      {"below what was received",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "5"}},
       "Impossible d'amender « Cables » sous la quantité déjà reçue (6)."},
      {"a negative price",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {p, "-1"}},
       "La quantité doit être positive, le prix unitaire ne peut pas être négatif."},
      {"beyond the request",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "11"}},
       "La nouvelle quantité de « Cables » dépasse la quantité restant disponible sur la demande d'achat "
       "d'origine."},
      {"an invalid date with a valid line change",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "8"}, {"date_livraison_attendue", "2026-02-30"}},
       "Date de livraison attendue invalide."},
      {"a date out of range",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {"date_livraison_attendue", "9999-12-31"}},
       "Date de livraison attendue invalide."},
      {"a receiving person that is no number",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {"responsable_reception_id", "abc"}},
       "Responsable de la réception : sélectionnez un employé valide."},
      {"a receiving person that is no employee",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {"responsable_reception_id", "987654321"}},
       "Responsable de la réception : sélectionnez un employé valide."},
      {"a place longer than its column",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "8"}, {"lieu_livraison", std::string(151, 'l')}},
       "Lieu de livraison : 150 caractères au plus."},
      {"a huge quantity",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "1e19"}},
       "Montant : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"a huge price",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {p, "1e19"}},
       "Montant : montant trop grand (au plus 1 000 000 000 000 000)."},
      {"nothing changed",
       &awa,
       amendement(b.id),
       {{"motif_amendement", "m"}, {q, "10"}, {p, "1000.0"}, {"lieu_livraison", ""}},
       "Aucune modification à amender."},
  };
  for (const auto& c : refus) refuse_sans_rien_ecrire(c, detail(b.id));

  // Closed, the order takes neither an amendment, a second closing nor a cancellation.
  EXPECT_EQ(poster(awa, cloture(b.id), b.id, {{"motif_cloture", "Fin"}}),
            attendu("success", "Bon de commande clôturé."));
  // Closing ends the order's life: the cases send complete and valid forms, so only the status can
  // refuse them.
  for (const auto& c :
       std::vector<PostRefuse>{{"closing twice",
                                &awa,
                                cloture(b.id),
                                {{"motif_cloture", "Encore"}},
                                "Seul un bon de commande approuvé peut être clôturé."},
                               {"amending a closed order",
                                &awa,
                                amendement(b.id),
                                {{"motif_amendement", "m"}, {q, "8"}},
                                "Seul un bon de commande approuvé peut faire l'objet d'un amendement."},
                               {"cancelling a closed order",
                                &awa,
                                annulation(d.id, b.id),
                                {{"motif_annulation", "x"}, {"commentaire_annulation", "y"}},
                                "Ce bon de commande est déjà annulé ou clôturé."}})
    refuse_sans_rien_ecrire(c, detail(b.id));
}

// Applies three amendments in turn to one order and checks after each the line, the request's
// quantity, the DRL and the recorded version. Each starts from the state the one before left, so
// the expected figures chain: 10000, 8000, 10004, 0.
TEST_P(BonsCommande, AmendementsCompteursEtVersions) {
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto ligne_drl = drl(std::nullopt);
  auto d = demande(e, {{"Gants", 10, 1000, 0, ligne_drl}});
  auto b = approuve(e, d.id, d.lignes[0], 10, 1000, 6);
  {
    db::Session s(serveur->base());
    // Delivery details are written directly so that the next amendments have old values to record
    // or to leave alone.
    auto x = *s.find<BonCommande>(b.id);
    x.lieu_livraison = "Entrepôt de Ségou";
    x.telephone_reception = "70 00 00 00";
    s.update(x);
    s.commit();
  }
  const std::string q = ligne_champ(b.ligne, "quantite"), p = ligne_champ(b.ligne, "prix_unitaire");
  // From 10 to 8 units with 6 received: 2 fewer ordered on the request, 2 x the price fewer committed.
  EXPECT_EQ(
      poster(awa, amendement(b.id), b.id, {{"motif_amendement", " Livraison partielle "}, {q, "8"}, {p, ""}}),
      attendu("success", "Bon de commande amendé."));
  // The difference of 2 is given back to the request, where those units can be ordered again.
  EXPECT_EQ(commandee(d.lignes[0]), 8);
  // 10000 - 2 x 1000 = 8000. The price was sent empty, which means unchanged and not zero.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 8000);
  auto l = ligne_bc(b.ligne);
  EXPECT_EQ(l.quantite, 8);
  EXPECT_EQ(l.montant, 8000);
  auto a = amendements(b.id);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].numero_version, 1);
  EXPECT_EQ(a[0].motif, "Livraison partielle");
  EXPECT_EQ(a[0].cree_par_id, e.demandeur.compte);
  // Only the quantity appears, as the empty price changed nothing. The text is compared exactly,
  // so key order, spacing and numbers written as strings are part of what is checked.
  EXPECT_EQ(a[0].champs_modifies, "[{\"champ\": \"quantite\", \"ligne_id\": " + std::to_string(b.ligne) +
                                      ", \"ancienne_valeur\": \"10.0\", \"nouvelle_valeur\": \"8.0\"}]");
  EXPECT_EQ(audit("amendement_bon_commande", b.id)->details, b.numero + " v1 : Livraison partielle");

  // Only the place, emptied: one entry with a null new value; the phone number is left alone. A
  // higher price and a new delivery date with it: the price moves the commitment up, without floor.
  EXPECT_EQ(poster(awa, amendement(b.id), b.id,
                   {{"motif_amendement", "Prix revu"},
                    {"lieu_livraison", ""},
                    {"date_livraison_attendue", "2026-05-04"},
                    {p, "1 250,5"}}),
            attendu("success", "Bon de commande amendé."));
  auto x = bc(b.id);
  // A field sent empty is cleared, while the phone number, which was not sent, is kept.
  EXPECT_FALSE(x.lieu_livraison);
  EXPECT_EQ(x.telephone_reception, "70 00 00 00");
  EXPECT_EQ(x.statut, "approuve");
  // The price typed with a space and a comma is read as 1250.5, and 8 x (1250.5 - 1000) = 2004 is
  // added to 8000.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 10004);
  EXPECT_EQ(commandee(d.lignes[0]), 8) << "a price alone leaves the quantities";
  a = amendements(b.id);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].numero_version, 2);
  // The order's own fields come first, with a null line identifier, then the line's. An absent
  // value is written as null on either side, and a date in ISO form.
  EXPECT_EQ(
      a[1].champs_modifies,
      "[{\"champ\": \"lieu_livraison\", \"ligne_id\": null, \"ancienne_valeur\": \"Entrepôt de Ségou\", "
      "\"nouvelle_valeur\": null}, {\"champ\": \"date_livraison_attendue\", \"ligne_id\": null, "
      "\"ancienne_valeur\": null, \"nouvelle_valeur\": \"2026-05-04\"}, {\"champ\": \"prix_unitaire\", "
      "\"ligne_id\": " +
          std::to_string(b.ligne) + ", \"ancienne_valeur\": \"1000.0\", \"nouvelle_valeur\": \"1250.5\"}]");
  // The order's page lists them by version with what changed.
  auto page = awa.get(detail(b.id)).body;
  EXPECT_NE(page.find(html("Entrepôt de Ségou")), std::string::npos);
  // Comparing positions shows that version 1 is listed before version 2.
  EXPECT_LT(page.find("v1 ·"), page.find("v2 ·"));

  // Down to zero when nothing was received would be allowed; here 6 were, and a lower price
  // brings the commitment below what the approval committed (no floor).
  EXPECT_EQ(poster(awa, amendement(b.id), b.id, {{"motif_amendement", "Remise"}, {q, "6"}, {p, "0"}}),
            attendu("success", "Bon de commande amendé."));
  // 6 units at a price of 0 are worth 0, so the whole 10004 is withdrawn, more than the original
  // difference in quantity would give.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 0);
  EXPECT_EQ(commandee(d.lignes[0]), 6);
  EXPECT_EQ(amendements(b.id).back().numero_version, 3);

  // Another order's first amendment is again version 1.
  auto d2 = demande(e, {{"Bottes", 5, 100}});
  auto b2 = approuve(e, d2.id, d2.lignes[0], 5, 100);
  // Zero is accepted because nothing was received on this order; the quantity goes back to the
  // request, 5 - 5 = 0. The version restarts at 1, being counted per order.
  EXPECT_EQ(poster(awa, amendement(b2.id), b2.id,
                   {{"motif_amendement", "m"}, {ligne_champ(b2.ligne, "quantite"), "0"}}),
            attendu("success", "Bon de commande amendé."));
  EXPECT_EQ(amendements(b2.id).at(0).numero_version, 1);
  EXPECT_EQ(commandee(d2.lignes[0]), 0);
}

// Two approved orders of 4 share a request line of 10. Raising the first may use only the 2 units
// neither has taken, and the administrator is held to that as well.
TEST_P(BonsCommande, QuantiteRestantSurLaDemandeSansForcage) {
  organisation("ML");
  auto e = equipe();
  auto d = demande(e, {{"Classeurs", 10, 500}});
  auto b = approuve(e, d.id, d.lignes[0], 4, 500);
  // The second order is not used by name; it is there for the 4 units it takes from the request.
  approuve(e, d.id, d.lignes[0], 4, 500);
  ASSERT_EQ(commandee(d.lignes[0]), 8);
  const std::string q = ligne_champ(b.ligne, "quantite");
  Client validateur = connecte("admin_validateur");
  // The same amendment is refused to the requester and to an administrator: unlike a submission,
  // an amendment has no forced passage for quantities. The order's own 4 units are set aside
  // before comparing, so the sum is 4 + 7 = 11, not 8 + 7.
  for (Client* c : {e.demandeur.client.get(), &validateur})
    refuse_sans_rien_ecrire(
        {"4 to 7 (4 elsewhere + 7 > 10)",
         c,
         amendement(b.id),
         {{"motif_amendement", "m"}, {q, "7"}},
         "La nouvelle quantité de « Classeurs » dépasse la quantité restant disponible sur la "
         "demande d'achat d'origine."},
        detail(b.id));
  // The last accepted value, 6, leaves nothing on the request and shows that the limit itself is
  // allowed.
  EXPECT_EQ(poster(validateur, amendement(b.id), b.id, {{"motif_amendement", "m"}, {q, "6"}}),
            attendu("success", "Bon de commande amendé."));
  EXPECT_EQ(commandee(d.lignes[0]), 10) << "4 elsewhere + 6 = 10 is accepted";
}

// Separates the right to act from the existence of the order: a colleague gets 403 on a real one,
// an administrator 404 on an unknown one.
TEST_P(BonsCommande, DroitsDeClotureEtDAmendement) {
  organisation("ML");
  auto e = equipe();
  auto d = demande(e, {{"Encre", 3, 100}});
  auto b = approuve(e, d.id, d.lignes[0], 3, 100);
  auto autre = personne_connectee("Tiers Cloture", {}, "employe_timesheet", "/bons-commande/approbations");
  struct Cas {
    std::string nom, chemin;
    Client* client;
    int statut;
  } cas[] = {
      {"another employee closes", cloture(b.id), autre.client.get(), 403},
      {"another employee amends", amendement(b.id), autre.client.get(), 403},
      {"closing no order", cloture(987654321), admin.get(), 404},
      {"amending no order", amendement(987654321), admin.get(), 404},
  };
  for (auto& c : cas) {
    c.client->get("/bons-commande/approbations");
    // Both reasons are sent whatever the action, so that a missing reason cannot be what stops the
    // request.
    EXPECT_EQ(c.client->post(c.chemin, {{"motif_cloture", "x"}, {"motif_amendement", "x"}}).status, c.statut)
        << c.nom;
  }
  // The refusals left the order approved and without amendment, which the forms checked below also
  // depend on.
  EXPECT_EQ(bc(b.id).statut, "approuve");
  EXPECT_TRUE(amendements(b.id).empty());
  // The page offers both forms to the requester only, while the order is approved.
  EXPECT_NE(e.demandeur.client->get(detail(b.id)).body.find("id=\"cloturer-bc\""), std::string::npos);
  EXPECT_NE(e.demandeur.client->get(detail(b.id)).body.find("id=\"amender-bc\""), std::string::npos);
}

// The requester and an administrator send the same change at the same moment, first an amendment
// and then a closing. In each race one applies it and the other must find nothing left to do.
TEST_P(BonsCommande, DeuxCloturesOuAmendementsSimultanesSAppliquentUneFois) {
  organisation("ML");
  auto e = equipe();
  Client validateur = connecte("admin_validateur");
  Client& awa = *e.demandeur.client;
  auto ligne_drl = drl(std::nullopt);
  auto d = demande(e, {{"Bureaux", 10, 1000, 0, ligne_drl}, {"Lampes", 10, 100, 0, ligne_drl}});
  auto a = approuve(e, d.id, d.lignes[1], 10, 100);
  auto b = approuve(e, d.id, d.lignes[0], 10, 1000, 4);
  // Both orders charge one DRL, 10 x 100 + 10 x 1000 = 11000, so the figures below also show that
  // each race touches only its own order's part.
  ASSERT_DOUBLE_EQ(engage(ligne_drl), 11000);

  // Two amendments of the same change: one applies, the other finds nothing left to change.
  const std::string q = ligne_champ(a.ligne, "quantite");
  // Both clients open the order while the quantity is still 10, so each posts from the same
  // outdated page.
  awa.get(detail(a.id));
  validateur.get(detail(a.id));
  Reponse r1, r2;
  simultanement({[&] {
                   r1 = awa.post(amendement(a.id), {{"motif_amendement", "m"}, {q, "7"}});
                 },
                 [&] {
                   r2 = validateur.post(amendement(a.id), {{"motif_amendement", "m"}, {q, "7"}});
                 }});
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  // A single version for two identical requests: the second compares with the quantity already
  // brought to 7.
  EXPECT_EQ(amendements(a.id).size(), 1u);
  EXPECT_EQ(commandee(d.lignes[1]), 7);
  // 11000 - 3 x 100 = 10700; applied twice it would be 10400.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 10700);

  // Two closings with remainder: the remainder comes back once.
  awa.get(detail(b.id));
  validateur.get(detail(b.id));
  // Shared by the two calls, which only read it.
  const Champs champs = {{"motif_cloture", "Fin"}, {"cloture_avec_reliquat", "on"}};
  simultanement(
      {[&] { r1 = awa.post(cloture(b.id), champs); }, [&] { r2 = validateur.post(cloture(b.id), champs); }});
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(bc(b.id).statut, "cloture");
  // 6 units not received at 1 000 are released once: 10700 - 6000 = 4700. A second release would
  // bring it down to the floor of 0.
  EXPECT_DOUBLE_EQ(engage(ligne_drl), 4700);
  db::Session s(serveur->base());
  // One closing row, so the loser left no trace of a closing it did not make.
  EXPECT_EQ(
      s.query<AuditLog>()
          .where("action = ? AND entite_id = ?", {std::string("cloture_bon_commande"), std::to_string(b.id)})
          .count(),
      1);
}

// Prints an order that was amended, partly received and closed, then checks the signed-in and
// public pages. The document must show the amended place and keep the ordered quantity of 10, not
// the 4 received.
TEST_P(BonsCommande, DocumentDUnBonClotureEtSaPagePublique) {
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto d = demande(e, {{"Chaises pliantes", 10, 15000, 0, drl(std::nullopt)}});
  auto b = approuve(e, d.id, d.lignes[0], 10, 15000, 4);
  // The amendment has to come before the closing, as a closed order takes none.
  poster(awa, amendement(b.id), b.id,
         {{"motif_amendement", "Lieu"}, {"lieu_livraison", "Magasin central de Kayes"}});
  EXPECT_EQ(poster(awa, cloture(b.id), b.id,
                   {{"motif_cloture", "Fournisseur défaillant"}, {"cloture_avec_reliquat", "on"}}),
            attendu("success", "Bon de commande clôturé."));
  const std::string adresse = "https://achats.exemple.ml/verification-bc/" + *bc(b.id).token_verification;
  auto r = awa.get("/bons-commande/" + std::to_string(b.id) + "/bon-commande.pdf");
  ASSERT_EQ(r.status, 200);
  PdfLu lu(r.body, "bc-cloture");
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_TRUE(lu.rendu_sans_erreur("bon_commande_cloture"));
  auto texte = lu.texte_aplati();
  for (const std::string& attendu :
       {b.numero + " — cloture", std::string("Magasin central de Kayes"),
        std::string("Chaises pliantes 10.00 15 000 150 000"), "Vérification en ligne : " + adresse})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  // Different first and last positions mean that more than one image is listed, where the document
  // before approval has no second one.
  EXPECT_NE(lu.images().find("image"), lu.images().rfind("image")) << "the QR code stays";
  // The page of the closed order shows the closing, and the public page still answers.
  auto page = awa.get(detail(b.id)).body;
  EXPECT_NE(page.find(html("Fournisseur défaillant")), std::string::npos);
  // Details without a value are left off the page, so a closed order shows no heading for a
  // cancellation it never had.
  EXPECT_EQ(page.find(html("Motif d'annulation")), std::string::npos) << "no empty cancellation";
  EXPECT_EQ(page.find(html("Téléphone réception")), std::string::npos) << "no empty delivery detail";
  EXPECT_NE(page.find("<dt>Lieu de livraison</dt><dd>Magasin central de Kayes</dd>"), std::string::npos);
  EXPECT_NE(page.find(html("Lieu de livraison : — → Magasin central de Kayes")), std::string::npos)
      << "the amendment's change, an empty old value shown as a dash";
  EXPECT_NE(page.find("90 000"), std::string::npos) << "6 x 15 000 released";
  // The closing form disappears with the approved status.
  EXPECT_EQ(page.find("id=\"cloturer-bc\""), std::string::npos);
  Client anonyme(*serveur);
  EXPECT_EQ(anonyme.get("/verification-bc/" + *bc(b.id).token_verification).status, 200);
}

// The closing and amendment forms, each field in turn given the values people and scripts send at
// the edges, the others as the page fills them: never a server error, and what is stored stays in
// its column's domain.
TEST_P(BonsCommande, FormulairesDeClotureEtDAmendementAuxLimites) {
  // Sends each extreme value in each field, 11 fields of the amendment and 3 of the closing with
  // 10 values, on one order. Whether a value is accepted is not judged one by one; the answer must
  // be a redirect, and the row left at the end must respect its limits.
  organisation("ML");
  auto e = equipe();
  Client& awa = *e.demandeur.client;
  auto ligne_drl = drl(std::nullopt);
  auto d = demande(e, {{"Stylos", 100, 50, 0, ligne_drl}});
  auto b = approuve(e, d.id, d.lignes[0], 10, 50);
  // Chosen for what they break: blank, far too long, negative, zero, too large, not finite, the
  // edge dates, and a number that matches no employee.
  const std::vector<std::string> valeurs = {
      "", std::string(10000, 'x'), "-1", "0", "1e19", "nan", "inf", "0001-01-01", "9999-12-31", "987654321"};
  const std::vector<std::string> champs_amendement = {"motif_amendement",
                                                      "conditions_livraison",
                                                      "conditions_paiement",
                                                      "lieu_livraison",
                                                      "adresse_livraison",
                                                      "date_livraison_attendue",
                                                      "responsable_reception_id",
                                                      "telephone_reception",
                                                      "instructions_livraison",
                                                      ligne_champ(b.ligne, "quantite"),
                                                      ligne_champ(b.ligne, "prix_unitaire")};
  const std::vector<std::string> champs_cloture = {"motif_cloture", "commentaire_cloture",
                                                   "cloture_avec_reliquat"};
  // Amendments come first because a closing ends them. Among the closings, the blank and the
  // overlong reasons are refused and "-1" is an ordinary text, so the order closes there and the
  // later posts meet a closed order.
  for (const auto& [chemin, champs] :
       {std::pair{amendement(b.id), champs_amendement}, {cloture(b.id), champs_cloture}})
    for (const auto& champ : champs)
      for (const auto& v : valeurs) {
        // Both reasons start out valid, so the field under test is the only one at its limit.
        Champs envoi = {{"motif_amendement", "Limites"}, {"motif_cloture", "Limites"}};
        // The entries are taken by reference, so the reason being tested is replaced in place
        // instead of being sent twice.
        for (auto& [n, x] : envoi)
          if (n == champ) x = v;
        // Other fields are not in the starting form and are added; the two reasons were dealt with
        // just above.
        if (champ != "motif_amendement" && champ != "motif_cloture") envoi.push_back({champ, v});
        awa.get(detail(b.id));
        auto r = awa.post(chemin, envoi);
        // A refusal and a success both redirect, so anything else is a failure. The value is cut
        // to 12 characters to keep the 10000-character case out of the output.
        EXPECT_EQ(r.status, 302) << chemin << " " << champ << "=" << v.substr(0, 12);
      }
  auto x = bc(b.id);
  EXPECT_EQ(x.statut, "cloture");
  // Lengths are counted in characters, not bytes, since an accented letter takes several bytes in
  // UTF-8.
  EXPECT_LE(nombre_caracteres(x.lieu_livraison.value_or("")), 150u);
  EXPECT_LE(nombre_caracteres(x.telephone_reception.value_or("")), 50u);
  EXPECT_LE(nombre_caracteres(x.motif_cloture.value_or("")), 255u);
  // The date may have been cleared by a later amendment, so it is checked only when there is one.
  if (x.date_livraison_attendue) { EXPECT_TRUE(date_dans_les_bornes(*x.date_livraison_attendue)); }
  auto l = ligne_bc(b.ligne);
  // Covers the line, the DRL and the request together, as a huge or non-finite quantity or price
  // would spread to all of them.
  for (double v : {l.quantite, l.prix_unitaire, l.montant, engage(ligne_drl), commandee(d.lignes[0])})
    EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= MONTANT_MAX_SAISIE) << v;
}

// Runs each test on both databases, with the database's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Bases, BonsCommande, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace bons_commande_http_test
