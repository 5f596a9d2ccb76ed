// The goods receipt's pages end to end, on SQLite and PostgreSQL, over approved orders seeded as
// records: the circuit from an order to the ledger (new and existing lots, the order marked fully
// received once, the reversal on cancelling that opens the order again), the over-receipt check
// with its tolerance and the administrator's override, the checklist, the rights (neither the
// requester nor the receipt's creator decides; the stock manager never reaches the decisions), the
// beneficiary's confirmation, bad input that changes nothing, two approvals at once, the e-mail
// of the pending step and the PDF.
#include <gtest/gtest.h>

#include <regex>

#include "approvals/workflow_records.h"
#include "documents_stock_test.h"
#include "outils_pdf.h"
#include "procurement/achats_records.h"
#include "procurement/commandes_receptions_records.h"
#include "simultane.h"
#include "stand_ins.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace solvenar::test;

namespace receptions_http_test {

// Takes the parsed date out without checking that parsing succeeded, so it is only for
// well-formed, real dates written in the tests themselves. Bad dates such as month 13 are sent to
// the pages as text and do not pass through here.
Date jour(const std::string& iso) {
  return *lire_date_iso(iso);
}

// The tests act through the pages with signed-in clients, then read the result back from the
// database with a new session for each look. Only the order and its surroundings are written
// directly, by commande(). The usual sequence is creer(), ligne(), tout_conforme(), soumettre(),
// approuver(), and each step needs the one before it.
class Receptions : public DocumentsStock<Receptions> {
 protected:
  // One line of the order to seed: its text, quantity and price, already received, and where
  // it goes (a warehouse with an article, lot-managed or not, or the beneficiary).
  struct LigneSemee {
    std::string texte;
    // The ordered quantity, the unit price and the quantity already counted as received.
    // {"Cartons", 10, 500, 6} is an order for 10 with 6 already in, so 4 are left to receive.
    double quantite = 1, prix = 1000, recue = 0;
    // Tests fill these by position: "0, true" after the price is a direct delivery, "0, false,
    // true" is a warehouse line whose article is managed by lot.
    bool directe = false, par_lot = false;
  };
  struct Commande {
    std::int64_t id = 0, magasin = 0;
    std::string numero;
    // The two vectors run in parallel: articles[i] belongs to lignes[i], which is why a direct
    // line still takes a place with its 0.
    std::vector<std::int64_t> lignes, articles;  // articles: 0 for a direct line
  };
  // An approved order of the requester's request, from an active supplier.
  Commande commande(const Personne& demandeur, const std::vector<LigneSemee>& lignes,
                    const std::string& statut = "approuve") {
    // The counter is shared by every test of the process and is not reset between the two
    // databases. With process number 12345 the codes run 345-1, 345-2 and so on, so two orders
    // seeded in one process do not collide on a code or number.
    static int n = 0;
    const std::string code = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    db::Session s(serveur->base());
    Commande c;
    Fournisseur f;
    f.code = "FR" + code;
    f.nom = "Fournisseur " + code;
    s.insert(f);
    Magasin m;
    m.code = "MR" + code;
    m.nom = "Magasin " + code;
    s.insert(m);
    c.magasin = m.id;
    DemandeAchat da;
    da.numero = "DA-R-" + code;
    da.demandeur_id = demandeur.employe;
    da.cree_par_id = demandeur.compte;
    // The purchase request is approved whatever the caller asks for; only the order takes the
    // statut argument. A test of a refused status therefore differs from a normal order in that
    // single value.
    da.statut = "approuve";
    s.insert(da);
    BonCommande bc;
    bc.numero = "BC-R-" + code;
    bc.demande_achat_id = da.id;
    bc.fournisseur_id = f.id;
    bc.statut = statut;
    s.insert(bc);
    c.id = bc.id;
    c.numero = bc.numero;
    int k = 0;
    for (const auto& l : lignes) {
      DemandeAchatLigne dl;
      dl.demande_achat_id = da.id;
      dl.article_service = l.texte;
      dl.quantite = l.quantite;
      dl.prix_estime = l.prix;
      s.insert(dl);
      BonCommandeLigne bl;
      bl.bon_commande_id = bc.id;
      // Each order line is tied to a request line of its own, created just before it because its
      // id is needed here.
      bl.demande_achat_ligne_id = dl.id;
      bl.article_service = l.texte;
      bl.quantite = l.quantite;
      bl.prix_unitaire = l.prix;
      bl.montant = l.quantite * l.prix;
      // The received counter is set directly, with no receipt or stock movement behind it. On such
      // an order the stock balance does not match the counter.
      bl.quantite_recue = l.recue;
      bl.destination = l.directe ? "livraison_directe" : "magasin";
      // Stays 0 for a direct line and is pushed all the same, which keeps the article vector
      // aligned with the order lines.
      std::int64_t article = 0;
      // Only a warehouse line gets an article and a warehouse. Each has a new article, so the
      // stock of one line cannot mix with that of another line or another test.
      if (!l.directe) {
        Article a;
        a.code = "AR" + code + "-" + std::to_string(++k);
        a.designation = l.texte;
        a.gestion_par_lot = l.par_lot;
        s.insert(a);
        article = a.id;
        bl.article_id = a.id;
        bl.magasin_id = m.id;
      }
      s.insert(bl);
      c.lignes.push_back(bl.id);
      c.articles.push_back(article);
    }
    // The pages read the database through other connections, so nothing seeded here is visible to
    // them before this commit.
    s.commit();
    return c;
  }
  Personne demandeur(const std::string& nom) {
    return personne_connectee(nom, {}, "employe_timesheet", "/receptions/approbations");
  }
  // The account holding the technical expert's role, signed in.
  Personne expert(const std::string& nom, const std::string& email = "") {
    // The employee record is changed only when an address is given; the other tests leave it as
    // the base fixture made it.
    auto p = personne_connectee(
        nom,
        [&](Employee& e) {
          if (!email.empty()) e.email = email;
        },
        "preparateur", "/receptions/approbations");
    // The role row holds a single user, so the last call wins: creating a second expert takes the
    // role from the first. Some tests repeat this update by hand to move the role during a
    // scenario.
    executer("UPDATE approval_roles SET user_id = ? WHERE code = ?",
             {p.compte, std::string("expert_technique")});
    return p;
  }

  // Reading and editing a receipt go through this path; approving, rejecting and the PDF go
  // through the shorter one built by decision(). Mixing the two builders gives a wrong address.
  static std::string detail(std::int64_t id) { return "/receptions/reception/" + std::to_string(id); }
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/receptions/" + std::to_string(id) + "/" + action;
  }
  static std::string creation(std::int64_t bc) {
    return "/bons-commande/bon-commande/" + std::to_string(bc) + "/reception/creer";
  }
  // Creates a receipt on the order; 0 when refused.
  std::int64_t creer(Client& c, std::int64_t bc) {
    // The new id is known only from the redirect. A refused creation redirects elsewhere, the
    // pattern does not match and the result is 0. The refusal text is not returned, so a test that
    // wants it posts to creation() itself.
    auto r = c.post(creation(bc));
    std::smatch m;
    std::string lieu = r.location();
    if (!std::regex_search(lieu, m, std::regex("/receptions/reception/([0-9]+)$"))) return 0;
    c.get(lieu);
    return std::stoll(m[1]);
  }
  // Takes the id of the order line and returns the message shown afterwards. The quantity is text
  // so that tests can send values that are not numbers. The lot and expiry fields are sent empty
  // when not given, as an untouched form would send them.
  std::string ligne(Client& c, std::int64_t id, std::int64_t bcl, const std::string& quantite,
                    const std::string& lot = "", const std::string& peremption = "") {
    return message(c, c.post(detail(id) + "/ligne/ajouter", {{"bon_commande_ligne_id", std::to_string(bcl)},
                                                             {"quantite_recue", quantite},
                                                             {"lot_numero", lot},
                                                             {"date_peremption", peremption}}));
  }
  // Here ligne_id is the id of the receipt's line, from lignes(), not the order line's id that
  // ligne() takes.
  std::string checklist(Client& c, std::int64_t id, std::int64_t ligne_id, const Champs& champs) {
    return message(c, c.post(detail(id) + "/ligne/" + std::to_string(ligne_id) + "/checklist", champs));
  }
  static Champs conforme() {
    // The order of the entries matters: tests change an answer by its index, 1 for quality, 2 for
    // packaging and 3 for documents.
    return {{"conforme_quantite", "oui"},
            {"conforme_qualite", "oui"},
            {"conforme_emballage", "oui"},
            {"conforme_documents", "oui"}};
  }
  // Every line's checklist answered "conform".
  void tout_conforme(Client& c, std::int64_t id) {
    // Works on the lines stored at the time of the call, so it must come after the last ligne(). A
    // line added later would have no answers, and submission would stop on it.
    for (auto& l : lignes(id)) checklist(c, id, l.id, conforme());
  }
  std::string soumettre(Client& c, std::int64_t id) { return message(c, c.post(detail(id) + "/soumettre")); }
  // Both steps of the default rule: the expert's, then the administrator's.
  void approuver(Client& expert_client, std::int64_t id) {
    // The order is fixed, since the administrator's step opens only after the expert's. Messages
    // are dropped, so a test learns of a failure only from the receipt's status. The administrator
    // must not be the receipt's creator, who is refused on every step.
    message(expert_client, expert_client.post(decision(id, "approuver")));
    message(*admin, admin->post(decision(id, "approuver")));
  }
  Reception reception(std::int64_t id) {
    db::Session s(serveur->base());
    // The row is taken without a check, so the id must be that of an existing receipt.
    return *s.find<Reception>(id);
  }
  std::vector<ReceptionLigne> lignes(std::int64_t id) {
    db::Session s(serveur->base());
    // Sorted by id, so lignes(id)[0] is the first line added and tests can address lines by the
    // order in which they entered them.
    return s.query<ReceptionLigne>().where("reception_id = ?", {id}).order_by("id").all();
  }
  BonCommande bon(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<BonCommande>(id);
  }
  double recue(std::int64_t bcl) {
    db::Session s(serveur->base());
    // Reads the counter kept on the order line itself; it is not recomputed from receipts or
    // movements. That is why a test can lower it by hand and see what a cancellation then does.
    return s.find<BonCommandeLigne>(bcl)->quantite_recue;
  }
  std::optional<StockLot> lot(std::int64_t article, const std::string& numero) {
    db::Session s(serveur->base());
    // Empty when the article has no lot of that number, which lets a test check that the lot
    // exists before comparing its fields.
    return s.query<StockLot>().where("article_id = ? AND numero_lot = ?", {article, numero}).first();
  }
  long long audits_bc(const std::string& action, std::int64_t bc) { return audits(action, bc); }
};

TEST_P(Receptions, DeLaCommandeAuGrandLivreEtRetour) {
  auto d = demandeur("Demandeur Reception");
  auto x = expert("Expert Reception");
  Client& c = *d.client;
  // The lot number carries the process number and the database's name, so it cannot meet a lot
  // left by the other run of this test.
  const std::string l1 = "L1-" + std::to_string(::getpid()) + nom_base(GetParam());
  auto bc = commande(d, {{"Gants nitrile", 10, 2500, 0, false, true}, {"Climatiseur", 2, 300000, 0, true}});

  // First receipt: part of the warehouse line on a new lot, the whole direct line.
  auto r1 = creer(c, bc.id);
  ASSERT_GT(r1, 0);
  EXPECT_EQ(reception(r1).statut, "brouillon");
  EXPECT_EQ(audit("creation_reception", r1)->details, reception(r1).numero);
  EXPECT_TRUE(std::regex_match(reception(r1).numero, std::regex("BR-[0-9]{4}-[0-9]{4}")))
      << reception(r1).numero;
  EXPECT_EQ(ligne(c, r1, bc.lignes[0], "6", l1, "2026-12-31"), attendu("success", "Ligne ajoutée."));
  // The quantity was typed as "6", but the audit writes it as a decimal number, "6.0".
  EXPECT_EQ(audit("ajout_ligne_reception", r1)->details, "Gants nitrile : 6.0");
  // No lot is given: the direct line has no article, so the lot rule does not apply to it.
  ligne(c, r1, bc.lignes[1], "2");
  tout_conforme(c, r1);
  EXPECT_EQ(soumettre(c, r1), attendu("success", "Réception soumise pour validation."));
  EXPECT_EQ(reception(r1).statut, "soumis");
  message(*x.client, x.client->post(decision(r1, "approuver")));
  EXPECT_EQ(reception(r1).statut, "soumis") << "the administrator's step remains";
  // No stock moves on the first approval. The movements are written with the final step, so a
  // receipt rejected in between leaves nothing to undo in the ledger.
  EXPECT_TRUE(mouvements(r1, "reception").empty());
  EXPECT_EQ(message(*admin, admin->post(decision(r1, "approuver"))),
            attendu("success", "Réception " + reception(r1).numero + " approuvée."));
  EXPECT_EQ(reception(r1).statut, "approuve");
  EXPECT_TRUE(reception(r1).decide_le);
  auto lot1 = lot(bc.articles[0], l1);
  ASSERT_TRUE(lot1);
  EXPECT_EQ(lot1->date_peremption, jour("2026-12-31"));
  auto m1 = mouvements(r1, "reception");
  ASSERT_EQ(m1.size(), 1u) << "the direct line enters no stock";
  EXPECT_EQ(m1[0].type_mouvement, "entree");
  EXPECT_DOUBLE_EQ(m1[0].quantite_signee, 6);
  // The unit cost of the entry is the price on the order line, 2500, not something typed on the
  // receipt.
  EXPECT_EQ(m1[0].cout_unitaire, std::optional<double>(2500));
  EXPECT_EQ(m1[0].date_peremption, jour("2026-12-31"));
  EXPECT_EQ(m1[0].lot_id, lot1->id);
  EXPECT_EQ(m1[0].magasin_id, bc.magasin);
  EXPECT_DOUBLE_EQ(recue(bc.lignes[0]), 6);
  // The direct line counts as received although it made no movement: 2 out of 2. The order stays
  // open only because the warehouse line stands at 6 out of 10.
  EXPECT_DOUBLE_EQ(recue(bc.lignes[1]), 2);
  EXPECT_FALSE(bon(bc.id).receptionne_complet);

  // Second receipt: the rest on the same lot with another expiry, which completes the order.
  auto r2 = creer(c, bc.id);
  // The 4 units are exactly what is left of the 10 after the first receipt, so approving this
  // receipt completes both order lines.
  ligne(c, r2, bc.lignes[0], "4", l1, "2027-06-30");
  tout_conforme(c, r2);
  soumettre(c, r2);
  approuver(*x.client, r2);
  auto m2 = mouvements(r2, "reception");
  ASSERT_EQ(m2.size(), 1u);
  EXPECT_EQ(m2[0].lot_id, lot1->id) << "the existing lot is linked";
  // The movement records the expiry typed on this receipt, while the lot keeps the one it was
  // created with. The two dates may therefore differ for the same lot.
  EXPECT_EQ(m2[0].date_peremption, jour("2027-06-30"));
  EXPECT_EQ(lot(bc.articles[0], l1)->date_peremption, jour("2026-12-31")) << "the lot keeps its expiry";
  EXPECT_DOUBLE_EQ(solde(bc.articles[0], bc.magasin), 10);
  auto complet = bon(bc.id);
  EXPECT_TRUE(complet.receptionne_complet);
  EXPECT_TRUE(complet.receptionne_complet_le);
  // The count is taken after two approvals on the same order: the first, which left it incomplete,
  // must not have written this entry.
  EXPECT_EQ(audits_bc("bon_commande_receptionne_complet", bc.id), 1);
  // A fully received order accepts no further receipt. The creation is posted a second time below
  // because creer() does not return the message.
  EXPECT_EQ(creer(c, bc.id), 0);
  EXPECT_EQ(
      message(c, c.post(creation(bc.id))),
      attendu("danger",
              "Ce bon de commande est entièrement réceptionné et fermé : aucune nouvelle réception n'est "
              "possible."));

  // Cancelling the second: the quantity and the stock go back, the order opens again.
  EXPECT_EQ(message(c, c.post(detail(r2) + "/annuler")), attendu("success", "Réception annulée."));
  EXPECT_EQ(reception(r2).statut, "annule");
  // Back from 10 to 6: the cancellation removes this receipt's 4 units and leaves the first
  // receipt's quantity alone.
  EXPECT_DOUBLE_EQ(recue(bc.lignes[0]), 6);
  auto retour = mouvements(r2, "reception_annulation");
  ASSERT_EQ(retour.size(), 1u);
  EXPECT_EQ(retour[0].type_mouvement, "sortie");
  // The original entry of +4 is not deleted; an exit of 4 on the same lot balances it, so both
  // stay in the ledger and the stock falls from 10 to 6.
  EXPECT_DOUBLE_EQ(retour[0].quantite_signee, -4);
  EXPECT_EQ(retour[0].lot_id, lot1->id);
  EXPECT_EQ(retour[0].commentaire, std::optional<std::string>("Annulation d'une réception déjà approuvée"));
  EXPECT_FALSE(retour[0].cout_unitaire);
  EXPECT_DOUBLE_EQ(solde(bc.articles[0], bc.magasin), 6);
  // The mark and its date are cleared together. If the mark stayed, the creation at the end of
  // this test would still be refused.
  EXPECT_FALSE(bon(bc.id).receptionne_complet);
  EXPECT_FALSE(bon(bc.id).receptionne_complet_le);
  // The refusal matters for the figures: reversing twice would take the 4 units out of the stock
  // and the counter a second time.
  EXPECT_EQ(message(c, c.post(detail(r2) + "/annuler")),
            attendu("danger", "Cette réception est déjà annulée."));
  EXPECT_GT(creer(c, bc.id), 0) << "the order receives again";
}

TEST_P(Receptions, AnnulationJamaisSousZero) {
  auto d = demandeur("Demandeur Plancher");
  auto x = expert("Expert Plancher");
  Client& c = *d.client;
  auto bc = commande(d, {{"Papier", 10, 100}});
  auto id = creer(c, bc.id);
  ligne(c, id, bc.lignes[0], "3");
  tout_conforme(c, id);
  soumettre(c, id);
  approuver(*x.client, id);
  ASSERT_DOUBLE_EQ(recue(bc.lignes[0]), 3);
  // Something else lowered the counter meanwhile: the reversal stops at 0.
  executer("UPDATE bon_commande_lignes SET quantite_recue = 1 WHERE id = ?", {bc.lignes[0]});
  // The receipt brought 3 but the counter now says 1, so a plain subtraction would give -2. The
  // result is held at 0 instead.
  message(c, c.post(detail(id) + "/annuler"));
  EXPECT_DOUBLE_EQ(recue(bc.lignes[0]), 0);
}

TEST_P(Receptions, SurReceptionToleranceEtForcage) {
  auto d = demandeur("Demandeur Plafond");
  auto x = expert("Expert Plafond");
  Client& c = *d.client;
  // Quantities appear with two decimals whatever was typed, so the 4 left to receive reads "4.00".
  const std::string refus_401 =
      "Quantité restant à recevoir insuffisante pour « Cartons » : 4.01 déclarés sur cette réception, 4.00 "
      "disponibles (tolérance de sur-réception incluse).";
  struct Cas {
    const char* quantite;
    const char* tolerance;  // nullptr: none set
    bool passe;
  };
  // Every case starts from 10 ordered and 6 received. Without tolerance 4 are left. With 10
  // percent the ceiling is 11, so 5 are left: 5 passes and 5.01 does not. The percentage applies
  // to the ordered quantity; applied to the 4 still missing it would give 4.4 and refuse 5.
  const Cas cas[] = {
      {"4", nullptr, true}, {"4.01", nullptr, false}, {"5", "10", true}, {"5.01", "10", false}};
  for (const auto& k : cas) {
    if (k.tolerance)
      executer("UPDATE organisation SET tolerance_sur_reception_pourcentage = ? WHERE id = 1",
               {std::stod(k.tolerance)});
    else
      executer("UPDATE organisation SET tolerance_sur_reception_pourcentage = NULL WHERE id = 1");
    // Each case has an order of its own, so a receipt accepted in one case cannot affect the
    // ceiling of the next.
    auto bc = commande(d, {{"Cartons", 10, 500, 6}});
    auto id = creer(c, bc.id);
    ligne(c, id, bc.lignes[0], k.quantite);
    tout_conforme(c, id);
    auto m = soumettre(c, id);
    // A refused submission leaves the receipt in draft, where its lines can still be corrected.
    EXPECT_EQ(reception(id).statut, k.passe ? "soumis" : "brouillon") << k.quantite << " " << m;
    if (std::string(k.quantite) == "4.01") { EXPECT_EQ(m, attendu("danger", refus_401)); }
  }
  // The tolerance belongs to the whole organisation and the last case left it at 10. Without this
  // reset the checks below, and the tests that follow, would run with a higher ceiling.
  executer("UPDATE organisation SET tolerance_sur_reception_pourcentage = NULL WHERE id = 1");

  // Two lines of 4 on an order line with 5 left: each is checked on its own, both pass.
  auto bc = commande(d, {{"Cartons", 10, 500, 5}});
  auto deux = creer(c, bc.id);
  // Together the two lines declare 8 for 5 remaining, yet neither 4 is above 5 by itself.
  ligne(c, deux, bc.lignes[0], "4");
  ligne(c, deux, bc.lignes[0], "4");
  tout_conforme(c, deux);
  EXPECT_EQ(soumettre(c, deux), attendu("success", "Réception soumise pour validation."));

  // The administrator goes beyond the ceiling; the audit keeps the errors, approval raises the
  // received quantity above the ordered one.
  auto bc2 = commande(d, {{"Cartons", 10, 500, 6}});
  auto force = creer(c, bc2.id);
  ligne(c, force, bc2.lignes[0], "4.01");
  tout_conforme(c, force);
  EXPECT_EQ(soumettre(c, force), attendu("danger", refus_401));
  // The same receipt that its creator could not submit goes through when the administrator submits
  // it, with nothing changed in between.
  EXPECT_EQ(soumettre(*admin, force), attendu("success", "Réception soumise pour validation."));
  EXPECT_EQ(audit("depassement_quantite_reception_force", force)->details, refus_401);
  // The administrator submitted this receipt but the requester created it, so the administrator
  // may still take the second step. Being the creator is what bars a decision, not having
  // submitted.
  approuver(*x.client, force);
  EXPECT_EQ(reception(force).statut, "approuve");
  // 6 already received plus 4.01. The order counts as complete once the received quantity reaches
  // or passes the ordered one; it need not be equal.
  EXPECT_DOUBLE_EQ(recue(bc2.lignes[0]), 10.01);
  EXPECT_TRUE(bon(bc2.id).receptionne_complet);
}

TEST_P(Receptions, ListeDeControle) {
  auto d = demandeur("Demandeur Checklist");
  Client& c = *d.client;
  auto bc = commande(d, {{"Toner", 2, 45000}});
  auto id = creer(c, bc.id);
  ligne(c, id, bc.lignes[0], "2");
  auto l = lignes(id)[0].id;
  // One item "not conform" without a comment: refused, nothing stored.
  auto refus = conforme();
  // Entry 1 is the quality answer; the other three stay "oui".
  refus[1].second = "non";
  EXPECT_EQ(checklist(c, id, l, refus),
            attendu("danger",
                    "Un commentaire est obligatoire dès qu'un item de la check-list est marqué non "
                    "conforme."));
  // The quantity answer was a valid "oui", so finding it empty shows that the form is refused as a
  // whole. The field is optional: this checks that there is no answer, not that the answer is no.
  EXPECT_FALSE(lignes(id)[0].conforme_quantite);
  // With a comment it is stored, "not conform" included.
  refus.emplace_back("commentaire_conformite", "  Cartouche fendue  ");
  // The form still holds the "non" from the refused attempt; the added comment is the only
  // difference.
  EXPECT_EQ(checklist(c, id, l, refus), attendu("success", "Check-list de conformité enregistrée."));
  auto lu = lignes(id)[0];
  EXPECT_EQ(lu.conforme_qualite, std::optional<bool>(false));
  EXPECT_EQ(lu.commentaire_conformite, std::optional<std::string>("Cartouche fendue"));
  EXPECT_EQ(audit("checklist_ligne_reception", id)->details, "ligne=" + std::to_string(l));
  // An item left out (or any other answer) clears an earlier answer; submission then stops.
  auto incomplet = conforme();
  // Neither "oui" nor "non". The form is accepted, but this item goes back to unanswered although
  // the previous post had stored a "oui" for it.
  incomplet[3].second = "peut-être";
  checklist(c, id, l, incomplet);
  EXPECT_FALSE(lignes(id)[0].conforme_documents);
  // A "non" with its comment counts as an answer, but an empty item does not. The message names
  // the line by its text so the user can find it.
  EXPECT_EQ(soumettre(c, id),
            attendu("danger", "La check-list de conformité de « Toner » n'est pas complète."));
  EXPECT_EQ(reception(id).statut, "brouillon");
  checklist(c, id, l, conforme());
  EXPECT_EQ(soumettre(c, id), attendu("success", "Réception soumise pour validation."));
  // Locked once submitted.
  EXPECT_EQ(checklist(c, id, l, conforme()),
            attendu("danger", "Cette réception est verrouillée : impossible de modifier la check-list."));
  // Each way of changing a submitted receipt has its own refusal text, so lines, checklist, header
  // and a second submission are all tried separately.
  EXPECT_EQ(ligne(c, id, bc.lignes[0], "1"),
            attendu("danger", "Cette réception est verrouillée : impossible de modifier les lignes."));
  EXPECT_EQ(
      message(c, c.post(detail(id) + "/enregistrer", {{"commentaire_general", "x"}})),
      attendu("danger", "Cette réception est verrouillée (soumise ou traitée) : modification impossible."));
  EXPECT_EQ(soumettre(c, id), attendu("danger", "Cette réception est déjà soumise ou traitée."));
}

TEST_P(Receptions, SaisiesRefuseesNeChangentRien) {
  auto d = demandeur("Demandeur Saisies");
  Client& c = *d.client;
  auto bc = commande(d, {{"Vaccins", 5, 1000, 0, false, true}, {"Seringues", 5, 100}});
  auto autre = commande(d, {{"Autre", 1, 1}});
  auto id = creer(c, bc.id);
  const std::string page = detail(id);
  const std::string ajout = page + "/ligne/ajouter";
  // The default lot "L9" keeps the lot rule out of the cases that test something else. Each case
  // should have one thing wrong, otherwise another message could appear.
  auto champs = [&](std::int64_t bcl, const std::string& q, const std::string& lot = "L9",
                    const std::string& date = "") {
    return Champs{{"bon_commande_ligne_id", std::to_string(bcl)},
                  {"quantite_recue", q},
                  {"lot_numero", lot},
                  {"date_peremption", date}};
  };
  const std::string choisir = "Sélectionnez une ligne du bon de commande d'origine.";
  // An empty quantity gets the same message as zero, while "2,5" and 1e300 are refused as not
  // numeric. A lot made of spaces counts as missing, 51 characters is one above the limit, and
  // 9999-12-31 is a real date that is still outside the accepted range.
  const PostRefuse cas[] = {
      {"no order line", &c, ajout, champs(0, "1"), choisir},
      {"another order's line", &c, ajout, champs(autre.lignes[0], "1"), choisir},
      {"unknown line", &c, ajout, champs(99999999, "1"), choisir},
      {"text line id", &c, ajout, {{"bon_commande_ligne_id", "abc"}, {"quantite_recue", "1"}}, choisir},
      {"quantity not a number", &c, ajout, champs(bc.lignes[1], "abc"),
       "La quantité reçue doit être numérique."},
      {"comma decimal", &c, ajout, champs(bc.lignes[1], "2,5"), "La quantité reçue doit être numérique."},
      {"huge quantity", &c, ajout, champs(bc.lignes[1], "1e300"), "La quantité reçue doit être numérique."},
      {"zero", &c, ajout, champs(bc.lignes[1], "0"), "La quantité reçue doit être positive."},
      {"empty quantity", &c, ajout, champs(bc.lignes[1], ""), "La quantité reçue doit être positive."},
      {"negative", &c, ajout, champs(bc.lignes[1], "-1"), "La quantité reçue doit être positive."},
      {"bad expiry", &c, ajout, champs(bc.lignes[1], "1", "", "2026-13-01"), "Date de péremption invalide."},
      {"expiry out of range", &c, ajout, champs(bc.lignes[1], "1", "", "9999-12-31"),
       "Date de péremption invalide."},
      {"lot-managed without lot", &c, ajout, champs(bc.lignes[0], "1", "  "),
       "Cet article est géré par lot : le N° de lot est obligatoire."},
      {"lot too long", &c, ajout, champs(bc.lignes[1], "1", std::string(51, 'L')),
       "N° de lot : 50 caractères au plus."},
      {"bad receipt date",
       &c,
       page + "/enregistrer",
       {{"date_reception", "31/12/2026"}},
       "Date de réception invalide."},
      {"receipt date out of range",
       &c,
       page + "/enregistrer",
       {{"date_reception", "0001-01-01"}},
       "Date de réception invalide."},
  };
  for (const auto& k : cas) refuse_sans_rien_ecrire(k, page);

  // An empty date keeps the stored one; the comment is trimmed.
  auto avant = reception(id).date_reception;
  EXPECT_EQ(
      message(c, c.post(page + "/enregistrer", {{"date_reception", ""}, {"commentaire_general", " Livré "}})),
      attendu("success", "Réception mise à jour."));
  // An empty date field is not an error and does not erase the date, unlike a malformed one, which
  // the cases above refuse.
  EXPECT_EQ(reception(id).date_reception, avant);
  EXPECT_EQ(reception(id).commentaire_general, std::optional<std::string>("Livré"));
  message(c, c.post(page + "/enregistrer", {{"date_reception", "2026-11-30"}}));
  EXPECT_EQ(reception(id).date_reception, jour("2026-11-30"));
  // A line of another receipt, and an unknown receipt, answer 404.
  auto autre_reception = creer(c, autre.id);
  ligne(c, autre_reception, autre.lignes[0], "1");
  auto etrangere = std::to_string(lignes(autre_reception)[0].id);
  // The line exists, but under another receipt. The address must name the receipt that owns the
  // line, otherwise an edit made through one receipt could reach another one's lines.
  EXPECT_EQ(c.post(page + "/ligne/" + etrangere + "/supprimer").status, 404);
  EXPECT_EQ(c.post(page + "/ligne/" + etrangere + "/checklist", conforme()).status, 404);
  EXPECT_EQ(c.get(detail(99999999)).status, 404);
  EXPECT_EQ(c.post(creation(99999999)).status, 404);
  // The receipt still has no lines at this point, which also shows that none of the refused
  // additions above left one behind.
  EXPECT_EQ(soumettre(c, id),
            attendu("danger", "Ajoutez au moins une ligne avant de soumettre la réception."));
  ligne(c, id, bc.lignes[1], "1");
  EXPECT_EQ(message(c, c.post(page + "/ligne/" + std::to_string(lignes(id)[0].id) + "/supprimer")),
            attendu("success", "Ligne supprimée."));
  EXPECT_TRUE(lignes(id).empty());
  EXPECT_EQ(audits("suppression_ligne_reception", id), 1);
}

TEST_P(Receptions, CreationSurUneCommandeApprouveeSeulement) {
  auto d = demandeur("Demandeur Creation");
  Client& c = *d.client;
  for (const char* statut : {"brouillon", "soumis", "rejete", "annule"}) {
    auto bc = commande(d, {{"Chaises", 4, 1000}}, statut);
    // The requester has the right to create receipts, so what is refused here is the order's
    // status, with a message rather than a 403.
    EXPECT_EQ(message(c, c.post(creation(bc.id))),
              attendu("danger", "La réception ne peut être créée que sur un bon de commande approuvé."))
        << statut;
  }
  auto bc = commande(d, {{"Chaises", 4, 1000}});
  // Nobody but the requester, the creators, an administrator or a stock manager.
  Client etranger = connecte("preparateur");
  // The order is approved, so this time the person is the reason and the answer is a 403.
  EXPECT_EQ(etranger.post(creation(bc.id)).status, 403);
  auto g = personne_connectee("Gestionnaire Reception", {}, "gestionnaire_stocks", "/mes-sorties-stock");
  auto id = creer(*g.client, bc.id);
  ASSERT_GT(id, 0) << "a stock manager creates receipts on any approved order";
  EXPECT_EQ(g.client->get(detail(id)).status, 200);
  // A second receipt is accepted while the stock manager's is still in draft: an open draft does
  // not block another one on the same order.
  EXPECT_GT(creer(*admin, bc.id), 0);
}

TEST_P(Receptions, DroitsDeVoirEtDeDecider) {
  auto d = demandeur("Demandeur Droits");
  auto x = expert("Expert Droits");
  Client& c = *d.client;
  auto bc = commande(d, {{"Bureaux", 1, 90000}});
  auto g = personne_connectee("Gestionnaire Droits", {}, "gestionnaire_stocks", "/mes-sorties-stock");
  // The stock manager creates the receipt on the requester's order, so creator and requester are
  // two people here and each one's limits can be tested apart.
  auto id = creer(*g.client, bc.id);
  ligne(*g.client, id, bc.lignes[0], "1");
  tout_conforme(*g.client, id);
  soumettre(*g.client, id);
  ASSERT_EQ(reception(id).statut, "soumis");
  // An unrelated employee neither sees nor changes it.
  auto autre = demandeur("Autre Droits");
  EXPECT_EQ(autre.client->get(detail(id)).status, 403);
  EXPECT_EQ(autre.client->post(detail(id) + "/annuler").status, 403);
  EXPECT_EQ(autre.client->get(decision(id, "bon-reception.pdf")).status, 403);
  // The stock manager sees it but never reaches the decisions: the stock barrier sends it back.
  for (const std::string& chemin : {decision(id, "approuver"), decision(id, "rejeter")}) {
    auto r = g.client->post(chemin, {{"commentaire", "x"}});
    // A redirect, not the 403 that the creator of a receipt would get on a decision: the stock
    // manager is turned away before that rule applies.
    EXPECT_EQ(r.status, 302) << chemin;
    EXPECT_EQ(r.location(), "/mes-sorties-stock") << chemin;
  }
  EXPECT_EQ(g.client->get("/receptions/approbations").location(), "/mes-sorties-stock");
  // The requester holding the expert's role is refused on its own receipt, both ways.
  executer("UPDATE approval_roles SET user_id = ? WHERE code = ?",
           {d.compte, std::string("expert_technique")});
  // The requester now holds the very role the pending step waits for, so only the tie to the order
  // explains the refusal.
  EXPECT_EQ(c.post(decision(id, "approuver")).status, 403);
  EXPECT_EQ(c.post(decision(id, "rejeter"), {{"commentaire", "Non"}}).status, 403);
  auto page = c.get("/receptions/approbations");
  // The closing quote belongs to the search, otherwise receipt 12 would be found inside 123.
  EXPECT_EQ(page.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos)
      << "not in the requester's pending list";
  // Its holder sees it in the pending list and rejects it with a reason only.
  executer("UPDATE approval_roles SET user_id = ? WHERE code = ?",
           {x.compte, std::string("expert_technique")});
  page = x.client->get("/receptions/approbations");
  EXPECT_NE(page.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos);
  // A single space counts as no reason, so the rejection does not go through and the receipt is
  // still pending for the next call.
  EXPECT_EQ(message(*x.client, x.client->post(decision(id, "rejeter"), {{"commentaire", " "}})),
            attendu("danger",
                    "Indiquez le motif du rejet : le commentaire est obligatoire (le préparateur doit "
                    "savoir quoi corriger)."));
  EXPECT_EQ(
      message(*x.client, x.client->post(decision(id, "rejeter"), {{"commentaire", "Bon absent"}})),
      attendu("warning", "Réception " + reception(id).numero + " rejetée et renvoyée pour correction."));
  EXPECT_EQ(reception(id).statut, "rejete");
  // A rejected receipt waits for nobody, not even the person who has just rejected it, until it is
  // submitted again.
  EXPECT_EQ(message(*x.client, x.client->post(decision(id, "approuver"))),
            attendu("danger", "Cette réception n'est pas en attente de validation."));
  // Submitted again, it opens cycle 2.
  soumettre(*g.client, id);
  // The checklist answers survive the rejection: the receipt is submitted again without filling
  // them in. The new cycle starts from the first step, so the expert sees it in the pending list
  // once more.
  EXPECT_EQ(reception(id).workflow_cycle_actuel, 2);
  page = x.client->get("/receptions/approbations");
  EXPECT_NE(page.body.find("data-id=\"" + std::to_string(id) + "\""), std::string::npos);

  // The receipt's creator never decides a step of it, even the administrator's; another does.
  auto propre = creer(*admin, bc.id);
  ligne(*admin, propre, bc.lignes[0], "1");
  tout_conforme(*admin, propre);
  soumettre(*admin, propre);
  message(*x.client, x.client->post(decision(propre, "approuver")));
  // The step is open and this account has the right role; it is refused because it created the
  // receipt. A second administrator then takes the same step, so the receipt is not stuck.
  EXPECT_EQ(admin->post(decision(propre, "approuver")).status, 403);
  EXPECT_EQ(admin->post(decision(propre, "rejeter"), {{"commentaire", "Non"}}).status, 403);
  Client autre_admin = connecte("admin_validateur");
  autre_admin.get("/receptions/approbations");
  message(autre_admin, autre_admin.post(decision(propre, "approuver")));
  EXPECT_EQ(reception(propre).statut, "approuve");
}

TEST_P(Receptions, ConfirmationDuBeneficiaire) {
  auto d = demandeur("Demandeur Beneficiaire");
  auto x = expert("Expert Beneficiaire");
  Client& c = *d.client;
  auto bc = commande(d, {{"Ordinateur", 1, 500000, 0, true}, {"Souris", 1, 5000}});
  auto id = creer(c, bc.id);
  // The direct line goes in first, so ls[0] is the computer, which needs a confirmation, and ls[1]
  // the mouse, which went to the warehouse.
  ligne(c, id, bc.lignes[0], "1");
  ligne(c, id, bc.lignes[1], "1");
  auto ls = lignes(id);
  auto url = [&](std::int64_t l) {
    return detail(id) + "/ligne/" + std::to_string(l) + "/confirmer-beneficiaire";
  };
  // The receipt is still a draft. The same post succeeds further down, once both approvals are
  // given.
  EXPECT_EQ(message(c, c.post(url(ls[0].id))),
            attendu("danger",
                    "La confirmation du bénéficiaire n'est possible qu'une fois la réception approuvée."));
  tout_conforme(c, id);
  soumettre(c, id);
  approuver(*x.client, id);
  ASSERT_EQ(reception(id).statut, "approuve");
  EXPECT_EQ(admin->post(url(ls[0].id)).status, 403) << "only the requester confirms";
  EXPECT_EQ(message(c, c.post(url(ls[1].id))),
            attendu("danger",
                    "Seules les lignes en livraison directe nécessitent une confirmation du "
                    "bénéficiaire."));
  EXPECT_EQ(message(c, c.post(url(ls[0].id))),
            attendu("success", "Réception confirmée par le bénéficiaire."));
  auto lu = lignes(id)[0];
  EXPECT_TRUE(lu.confirme_beneficiaire_le);
  // The confirmation stores the account's id, not the employee's.
  EXPECT_EQ(lu.confirme_beneficiaire_par_id, std::optional<std::int64_t>(d.compte));
  EXPECT_EQ(audit("confirmation_beneficiaire_reception", id)->details, "ligne=" + std::to_string(ls[0].id));
  EXPECT_EQ(message(c, c.post(url(ls[0].id))), attendu("danger", "Cette ligne a déjà été confirmée."));
  EXPECT_EQ(c.post(detail(id) + "/ligne/99999999/confirmer-beneficiaire").status, 404);
}

TEST_P(Receptions, DeuxApprobationsSimultaneesUneSeuleEntree) {
  auto d = demandeur("Demandeur Simultane");
  auto x = expert("Expert Simultane");
  auto bc = commande(d, {{"Riz", 5, 20000}});
  Client& c = *d.client;
  auto id = creer(c, bc.id);
  ligne(c, id, bc.lignes[0], "5");
  tout_conforme(c, id);
  soumettre(c, id);
  // The expert's step is cleared first so that both administrators compete for the last one, which
  // is the step that moves the stock.
  message(*x.client, x.client->post(decision(id, "approuver")));
  Client autre_admin = connecte("admin_validateur");
  autre_admin.get("/receptions/approbations");
  // Each thread writes its own response, so the two calls share no variable of the test.
  Reponse r1, r2;
  simultanement({[&] { r1 = admin->post(decision(id, "approuver")); },
                 [&] { r2 = autre_admin.post(decision(id, "approuver")); }});
  // Both get a redirect whether they won or lost, so the status does not show which approval
  // counted. The checks on the data below do.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(reception(id).statut, "approuve");
  EXPECT_EQ(mouvements(id, "reception").size(), 1u) << "the final effect once";
  // 5, not 10: a final effect applied twice would double the counter as well as the stock entry.
  EXPECT_DOUBLE_EQ(recue(bc.lignes[0]), 5);
  EXPECT_EQ(audits_bc("bon_commande_receptionne_complet", bc.id), 1);
}

TEST_P(Receptions, CourrielDeLEtapeEnAttente) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process number and the database's name make the address unique, so the message found later
  // cannot be one sent during the other run.
  const std::string adresse =
      "expert.br." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  auto d = demandeur("Demandeur Courriel");
  auto x = expert("Expert Courriel", adresse);
  // The address is put on the account as well as on the employee record, so the test does not
  // depend on which of the two the mail uses.
  executer("UPDATE users SET email = ? WHERE id = ?", {adresse, x.compte});
  auto bc = commande(d, {{"Stylos", 100, 150}});
  Client& c = *d.client;
  auto id = creer(c, bc.id);
  ligne(c, id, bc.lignes[0], "100");
  tout_conforme(c, id);
  soumettre(c, id);
  // Submitting opens the expert's step, and that is what sends the message. The server's log is
  // printed if nothing arrives.
  auto recu = message_smtp(adresse);
  ASSERT_TRUE(recu) << serveur->journal();
  auto numero = reception(id).numero;
  EXPECT_EQ((*recu)["sujet"], "Réception à valider — " + numero);
  // Mail lines end in a carriage return and a line feed; they are reduced to a plain line feed so
  // the whole body can be compared exactly.
  std::string corps =
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps,
            "Bonjour,\n\nLa réception " + numero +
                " attend votre décision.\n\nConnectez-vous à Solvenar (onglet Achats > Approbations) pour "
                "l'examiner.\n\nSolvenar");
  // The mail host is an organisation setting; cleared here so that later tests on this server do
  // not go on sending.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

TEST_P(Receptions, DocumentPdf) {
  auto d = demandeur("Demandeur Pdf");
  auto x = expert("Expert Pdf");
  Client& c = *d.client;
  auto bc = commande(d, {{"Ciment 50 kg", 20, 6000}, {"Fer à béton", 5, 4000}});
  auto id = creer(c, bc.id);
  ligne(c, id, bc.lignes[0], "20");
  ligne(c, id, bc.lignes[1], "2.5");
  const std::string pdf = decision(id, "bon-reception.pdf");
  // The receipt is a draft, so the request answers with a message instead of a document.
  EXPECT_EQ(message(c, c.get(pdf)),
            attendu("danger", "Le document n'est disponible qu'une fois la réception soumise."));
  auto ls = lignes(id);
  checklist(c, id, ls[0].id, conforme());
  auto abime = conforme();
  // Entry 2 is the packaging. A "non" needs the comment added next, and both must then appear in
  // the document.
  abime[2].second = "non";
  abime.emplace_back("commentaire_conformite", "Sacs déchirés");
  checklist(c, id, ls[1].id, abime);
  // Has to come before the submission, because the header is locked from then on.
  message(c, c.post(detail(id) + "/enregistrer", {{"commentaire_general", "Livraison en deux camions"}}));
  soumettre(c, id);
  approuver(*x.client, id);
  auto r = c.get(pdf);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  auto numero = reception(id).numero;
  EXPECT_NE(r.header("Content-Disposition").find(numero + ".pdf"), std::string::npos);
  // One entry for two requests: the refused download of the draft was not recorded as an export.
  EXPECT_EQ(audits("export_reception_pdf", id), 1);
  PdfLu lu(r.body, "reception");
  EXPECT_EQ(lu.pages(), 1);
  // The document's title property is written without the accent, while the heading printed on the
  // page, checked below, has it.
  EXPECT_EQ(lu.titre(), "Bon de reception - " + numero);
  const auto texte = lu.texte_aplati();
  // The quantities typed as "20" and "2.5" are printed with two decimals. The text is searched in
  // flattened form, so a line break in the layout does not hide a phrase.
  for (const std::string& attendu_texte :
       std::vector<std::string>{"BON DE RÉCEPTION — " + numero, "Bon de commande d'origine", bc.numero,
                                "Fournisseur", std::string("Articles reçus et conformité"),
                                std::string("20.00"), std::string("2.50"), std::string("Non conforme"),
                                std::string("Commentaires de conformité"), std::string("Sacs déchirés"),
                                std::string("Commentaire général"), std::string("Livraison en deux camions"),
                                std::string("Chaîne de validation"), std::string("Achats")})
    EXPECT_NE(texte.find(attendu_texte), std::string::npos) << attendu_texte << "\n" << texte;
  EXPECT_TRUE(lu.rendu_sans_erreur("bon_reception_" + nom_base(GetParam())));
}

// Every test above runs once per database, and the database's name is added to the test's name so
// a failure shows which one is concerned.
INSTANTIATE_TEST_SUITE_P(Bases, Receptions, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace receptions_http_test
