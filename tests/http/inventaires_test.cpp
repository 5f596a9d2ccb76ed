// The inventory's pages end to end, on SQLite and PostgreSQL: lines with their
// theoretical quantity, counts, second-person verification, the submission
// controls no role can force, the adjustments of the final approval (the
// balance read again inside the approval, so the warehouse ends at what was
// counted) and their reversal, the rights, two approvals at once, the e-mail
// of a pending step and the PDF.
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

namespace inventaires_http_test {

// Fixture for the inventory pages, run once per database. Warehouses and articles are inserted
// straight into the database, then creer, ajouter, compter and verifier drive the pages in the
// order a user follows, and inventaire and lignes read the stored result in a new session. A
// submission needs every line counted, each gap justified and then verified by someone other than
// the creator, so the tests call the helpers in that order before they post to the submission and
// decision addresses.
class Inventaires : public DocumentsStock<Inventaires> {
 protected:
  // Plain copies of the id and name, usable once the session that inserted the record is closed.
  struct Magasin_ {
    std::int64_t id = 0;
    std::string nom;
  };
  Magasin_ magasin() {
    // The counter is static, so it keeps rising through both database runs and no code comes back
    // within a process. Process 48213 gives "I213-1", then "I213-2".
    static int n = 0;
    const std::string code = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    db::Session s(serveur->base());
    Magasin m;
    m.code = "I" + code;
    m.nom = "Magasin I" + code;
    s.insert(m);
    s.commit();
    return {m.id, m.nom};
  }
  struct Article_ {
    std::int64_t id = 0;
    std::string designation;
  };
  // An article with `stock` in the warehouse (none: no movement at all).
  Article_ article(std::int64_t magasin, double stock, bool par_lot = false) {
    static int n = 0;
    const std::string code = std::to_string(::getpid() % 1000) + "-" + std::to_string(++n);
    Article_ r;
    {
      // The inner block ends this session, with the article committed, before mouvement() refers
      // to the article's id.
      db::Session s(serveur->base());
      Article a;
      a.code = "AI" + code;
      a.designation = "Article I" + code;
      a.gestion_par_lot = par_lot;
      s.insert(a);
      s.commit();
      r = {a.id, a.designation};
    }
    if (stock != 0) mouvement(r.id, magasin, stock);
    return r;
  }
  // The address is set only when one is given. Without it the employee keeps whatever
  // personne_connectee prepared.
  Personne compte(const std::string& nom, const std::string& role = "gestionnaire_stocks",
                  const std::string& email = "") {
    return personne_connectee(
        nom,
        [&](Employee& e) {
          if (!email.empty()) e.email = email;
        },
        role, "/mes-inventaires");
  }

  static std::string detail(std::int64_t id) { return "/mes-inventaires/inventaire/" + std::to_string(id); }
  // Decisions and the PDF live under /inventaires, while the preparer's own actions live under
  // /mes-inventaires. Both take the same inventory id.
  static std::string decision(std::int64_t id, const std::string& action) {
    return "/inventaires/" + std::to_string(id) + "/" + action;
  }
  static std::string ligne_url(std::int64_t id, std::int64_t ligne, const std::string& action) {
    return detail(id) + "/ligne/" + std::to_string(ligne) + "/" + action;
  }
  // The new id is read from the redirect: "/mes-inventaires/inventaire/12" gives 12. Any other
  // answer gives 0, so a refused creation shows as an id of 0 and not as an exception.
  std::int64_t creer(Client& c, std::int64_t magasin, const std::string& commentaire = "") {
    auto r = c.post("/mes-inventaires/creer",
                    {{"magasin_id", std::to_string(magasin)}, {"commentaire", commentaire}});
    std::string lieu = r.location();
    if (!lieu.empty()) c.get(lieu);
    std::smatch m;
    if (!std::regex_search(lieu, m, std::regex("/mes-inventaires/inventaire/([0-9]+)$"))) return 0;
    return std::stoll(m[1]);
  }
  // No quantity is sent: the server fills the theoretical quantity from the warehouse's balance at
  // that moment.
  std::string ajouter(Client& c, std::int64_t id, std::int64_t article) {
    return message(c, c.post(detail(id) + "/ligne/ajouter", {{"article_id", std::to_string(article)}}));
  }
  // The quantity travels as text so that tests can send "2,5" or "nan". The justification is sent
  // with each count, empty by default, so a count that should keep its justification must repeat
  // it.
  std::string compter(Client& c, std::int64_t id, std::int64_t ligne, const std::string& quantite,
                      const std::string& justification = "") {
    return message(c, c.post(ligne_url(id, ligne, "compter"),
                             {{"quantite_comptee", quantite}, {"justification_ecart", justification}}));
  }
  std::string verifier(Client& c, std::int64_t id, std::int64_t ligne) {
    return message(c, c.post(ligne_url(id, ligne, "verifier")));
  }
  // The id must exist, as the result of find is dereferenced unchecked.
  Inventaire inventaire(std::int64_t id) {
    db::Session s(serveur->base());
    return *s.find<Inventaire>(id);
  }
  // Ordered by id, which is the order in which the lines were added. The tests index the result by
  // the order of their calls to ajouter.
  std::vector<InventaireLigne> lignes(std::int64_t id) {
    db::Session s(serveur->base());
    return s.query<InventaireLigne>().where("inventaire_id = ?", {id}).order_by("id").all();
  }
};

TEST_P(Inventaires, ComptageVerificationApprobationPuisAnnulation) {
  auto m = magasin();
  // Four starting balances for four outcomes: a surplus to adjust, a right count, an article
  // without any movement, and a negative balance.
  auto surplus = article(m.id, 10), juste = article(m.id, 5), vide = article(m.id, 0),
       negatif = article(m.id, -2);
  auto prep = compte("Prep Inventaire");
  Client& c = *prep.client;
  // The spaces around the comment must be gone from the stored value.
  auto id = creer(c, m.id, "  Fin d'année  ");
  ASSERT_GT(id, 0);
  auto inv = inventaire(id);
  EXPECT_TRUE(std::regex_match(inv.numero, std::regex("INV-20[0-9]{2}-[0-9]{4}"))) << inv.numero;
  EXPECT_EQ(inv.commentaire, "Fin d'année");
  EXPECT_EQ(audit("creation_inventaire", id)->details, inv.numero);
  // Adding in this order fixes the indexes used below: l[0] surplus, l[1] juste, l[2] vide, l[3]
  // negatif. The latest audit entry is then the one for negatif.
  for (auto& a : {surplus, juste, vide, negatif})
    EXPECT_EQ(ajouter(c, id, a.id), attendu("success", "Article ajouté."));
  EXPECT_EQ(audit("ajout_ligne_inventaire", id)->details, negatif.designation + " : théorique=-2.0");
  EXPECT_EQ(ajouter(c, id, juste.id), attendu("warning", "Cet article est déjà présent dans l'inventaire."));
  auto l = lignes(id);
  ASSERT_EQ(l.size(), 4u) << "a single line per article";
  EXPECT_DOUBLE_EQ(l[0].quantite_theorique, 10);
  EXPECT_DOUBLE_EQ(l[3].quantite_theorique, -2);
  EXPECT_FALSE(l[0].quantite_comptee);

  // The controls in their order, each stopping the submission with its one message.
  auto soumettre = [&] { return message(c, c.post(detail(id) + "/soumettre")); };
  // No line is counted yet, and the message names just the first one.
  EXPECT_EQ(soumettre(),
            attendu("danger", "Le comptage de « " + surplus.designation + " » n'est pas renseigné."));
  // 12.5 against 10 is a gap without a justification. The count is stored all the same: the
  // missing text stops the submission, not the entry.
  EXPECT_EQ(compter(c, id, l[0].id, "12.5"), attendu("success", "Comptage enregistré."));
  EXPECT_EQ(audit("comptage_ligne_inventaire", id)->details, "ligne=" + std::to_string(l[0].id) + " : 12.5");
  EXPECT_EQ(compter(c, id, l[1].id, "5"), attendu("success", "Comptage enregistré."));
  EXPECT_EQ(compter(c, id, l[2].id, "0"), attendu("success", "Comptage enregistré."));
  // 0 against -2 is a gap of +2. It is justified straight away, so that surplus is the one line
  // left without a justification.
  EXPECT_EQ(compter(c, id, l[3].id, "0", "Casse constatée"), attendu("success", "Comptage enregistré."));
  // Surplus also lacks a verification here, but the missing justification is reported first.
  EXPECT_EQ(soumettre(), attendu("danger", "L'écart constaté sur « " + surplus.designation +
                                               " » doit être justifié avant soumission."));
  EXPECT_EQ(compter(c, id, l[0].id, "12.5", "Livraison non saisie"),
            attendu("success", "Comptage enregistré."));
  EXPECT_EQ(soumettre(),
            attendu("danger", "L'écart constaté sur « " + surplus.designation +
                                  " » doit être vérifié par une seconde personne avant soumission."));

  // The creator never verifies; another viewer does, a line without gap too.
  EXPECT_EQ(verifier(c, id, l[0].id),
            attendu("danger", "Le vérificateur doit être différent du préparateur de l'inventaire."));
  Client lecteur = connecte("lecture_seule");
  lecteur.get(detail(id));
  EXPECT_EQ(verifier(lecteur, id, l[0].id), attendu("success", "Comptage vérifié."));
  EXPECT_EQ(verifier(lecteur, id, l[1].id), attendu("success", "Comptage vérifié."));
  EXPECT_EQ(audit("verification_ligne_inventaire", id)->details, "ligne=" + std::to_string(l[1].id));
  EXPECT_EQ(verifier(lecteur, id, l[3].id), attendu("success", "Comptage vérifié."));
  // A new count voids the verification.
  EXPECT_EQ(compter(c, id, l[0].id, "12", "Livraison non saisie"),
            attendu("success", "Comptage enregistré."));
  // Both the verifier and the time are cleared, although the line had been verified and the new
  // count comes with the same justification. The submission below is blocked again for that
  // reason.
  EXPECT_FALSE(lignes(id)[0].verifie_par_id);
  EXPECT_FALSE(lignes(id)[0].verifie_le);
  EXPECT_EQ(soumettre(),
            attendu("danger", "L'écart constaté sur « " + surplus.designation +
                                  " » doit être vérifié par une seconde personne avant soumission."));
  EXPECT_EQ(verifier(lecteur, id, l[0].id), attendu("success", "Comptage vérifié."));
  EXPECT_TRUE(lignes(id)[0].verifie_le);
  // Line 3: a count of 0 on an empty article has no gap.
  EXPECT_EQ(soumettre(), attendu("success", "Inventaire soumis pour validation."));
  // Once submitted, counting, verifying, adding an article and saving the comment are each
  // refused, with a message of their own.
  EXPECT_EQ(compter(c, id, l[0].id, "1"),
            attendu("danger", "Cet inventaire est verrouillé : impossible de saisir le comptage."));
  EXPECT_EQ(verifier(lecteur, id, l[0].id),
            attendu("danger", "Cet inventaire est verrouillé : impossible de vérifier une ligne."));
  EXPECT_EQ(ajouter(c, id, vide.id),
            attendu("danger", "Cet inventaire est verrouillé : impossible de modifier les articles."));
  EXPECT_EQ(message(c, c.post(detail(id) + "/enregistrer", {{"commentaire", "x"}})),
            attendu("danger", "Cet inventaire est verrouillé (soumis ou traité) : modification impossible."));

  EXPECT_NE(admin->get("/inventaires/approbations").body.find(decision(id, "approuver")), std::string::npos);
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("success", "Inventaire " + inv.numero + " approuvé."));
  inv = inventaire(id);
  EXPECT_EQ(inv.statut, "approuve");
  EXPECT_TRUE(inv.decide_le);
  // The adjustment is the count less the balance. Surplus was last counted 12, so 12 - 10 = 2, and
  // negatif gives 0 - (-2) = 2. The other two lines have no gap and leave no movement.
  auto rows = mouvements(id, "inventaire");
  ASSERT_EQ(rows.size(), 2u) << "lines with a gap only, in line order";
  EXPECT_EQ(rows[0].article_id, surplus.id);
  EXPECT_DOUBLE_EQ(rows[0].quantite_signee, 2);
  EXPECT_EQ(rows[1].article_id, negatif.id);
  EXPECT_DOUBLE_EQ(rows[1].quantite_signee, 2) << "a negative balance counted 0: a positive adjustment";
  for (auto& r : rows) {
    EXPECT_EQ(r.type_mouvement, "ajustement_inventaire");
    EXPECT_EQ(r.magasin_id, m.id);
    // The articles were created without lot management, so the rows carry no lot. The comment
    // stays empty too, whereas a reversal row carries one.
    EXPECT_FALSE(r.lot_id);
    EXPECT_FALSE(r.commentaire);
  }
  // Balances now equal the counts: 10 + 2 = 12 and -2 + 2 = 0, while juste and vide have not
  // moved.
  for (auto [a, q] : {std::pair{surplus.id, 12.0}, {juste.id, 5.0}, {vide.id, 0.0}, {negatif.id, 0.0}})
    EXPECT_DOUBLE_EQ(solde(a, m.id), q);

  // The creator may cancel even after the approval. The reversals are recorded under
  // "inventaire_annulation", which lets them be told apart from the adjustments.
  EXPECT_EQ(message(c, c.post(detail(id) + "/annuler")), attendu("success", "Inventaire annulé."));
  auto retours = mouvements(id, "inventaire_annulation");
  ASSERT_EQ(retours.size(), 2u);
  EXPECT_DOUBLE_EQ(retours[0].quantite_signee, -2);
  EXPECT_DOUBLE_EQ(retours[1].quantite_signee, -2);
  EXPECT_EQ(retours[0].type_mouvement, "ajustement_inventaire");
  EXPECT_EQ(retours[0].commentaire, "Annulation d'un inventaire déjà approuvé (contre-passe l'ajustement)");
  // A reversal is attributed to the account that cancelled, here the preparer and not the
  // administrator who approved.
  EXPECT_EQ(retours[0].cree_par_id, prep.compte);
  // 12 - 2 = 10 and 0 - 2 = -2: the reversal restores the earlier balances, a negative one
  // included.
  for (auto [a, q] : {std::pair{surplus.id, 10.0}, {negatif.id, -2.0}}) EXPECT_DOUBLE_EQ(solde(a, m.id), q);
  // Refusing a second cancellation is what keeps the reversal from being written twice.
  EXPECT_EQ(message(c, c.post(detail(id) + "/annuler")),
            attendu("danger", "Cet inventaire est déjà annulé."));
}

TEST_P(Inventaires, LApprobationRelitLeSoldeEtAmeneLeMagasinAuCompte) {
  // `a_l_ajout` is the balance when the line is added and `mouvement_ensuite` what moves before
  // the approval. The adjustment expected is the count less their sum. In the second case that is
  // 12 - (10 + 5) = -3, whereas the gap with the balance of 10 would be +2 and would leave the
  // warehouse at 17. In the last case 0.7 + 0.1 gives 0.7999999999999999 in double, so a
  // difference that small must not produce a movement.
  struct Cas {
    std::string nom;
    double a_l_ajout, mouvement_ensuite, compte;
    std::vector<double> ajustements;
    double solde_final;
  } cas[] = {
      {"balance 10 when added, an issue of 3, counted 7: nothing written, ends at 7", 10, -3, 7, {}, 7},
      {"balance 10 when added, an entry of 5, counted 12: -3, ends at 12", 10, 5, 12, {-3}, 12},
      {"nothing moved, counted 8 of 10: -2", 10, 0, 8, {-2}, 8},
      {"balance 0.7 + 0.1 counted 0.8: nothing written", 0.7, 0.1, 0.8, {}, 0.8},
  };
  for (auto& x : cas) {
    auto m = magasin();
    auto a = article(m.id, x.a_l_ajout);
    auto prep = compte("Relire Inventaire");
    Client& c = *prep.client;
    auto id = creer(c, m.id);
    ajouter(c, id, a.id);
    // A copy taken before the later movement, which is why the theoretical quantity is checked on
    // it here and read afresh after the approval.
    auto ligne = lignes(id)[0];
    EXPECT_DOUBLE_EQ(ligne.quantite_theorique, x.a_l_ajout) << x.nom;
    // The movement comes after the line and before the count, so the quantity stored on the line
    // is already out of date when the approval reads the balance.
    if (x.mouvement_ensuite != 0)
      mouvement(a.id, m.id, x.mouvement_ensuite, std::nullopt, x.mouvement_ensuite < 0 ? "sortie" : "entree");
    // A justification is sent in each case, so the submission passes whichever balance the gap is
    // measured on. std::to_string writes six decimals: 0.8 is sent as "0.800000".
    compter(c, id, ligne.id, std::to_string(x.compte), "Compté deux fois");
    // The verification needs an account other than the creator's.
    Client autre = connecte("preparateur");
    autre.get(detail(id));
    verifier(autre, id, ligne.id);
    EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")),
              attendu("success", "Inventaire soumis pour validation."))
        << x.nom;
    message(*admin, admin->post(decision(id, "approuver")));
    ASSERT_EQ(inventaire(id).statut, "approuve") << x.nom;
    auto rows = mouvements(id, "inventaire");
    // The sizes must match before the loop below indexes both lists. An empty list means the
    // approval wrote no movement at all.
    ASSERT_EQ(rows.size(), x.ajustements.size()) << x.nom;
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_NEAR(rows[i].quantite_signee, x.ajustements[i], 1e-9) << x.nom;
    EXPECT_NEAR(solde(a.id, m.id), x.solde_final, 1e-9) << x.nom;
    EXPECT_NEAR(lignes(id)[0].quantite_theorique, x.a_l_ajout + x.mouvement_ensuite, 1e-9)
        << x.nom << ": the balance read at approval is stored";
    // The cancellation reverses exactly what was written.
    message(c, c.post(detail(id) + "/annuler"));
    auto retours = mouvements(id, "inventaire_annulation");
    ASSERT_EQ(retours.size(), rows.size()) << x.nom;
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_NEAR(retours[i].quantite_signee, -rows[i].quantite_signee, 1e-9) << x.nom;
    // The cancellation returns to the balance just before the approval, not to the one when the
    // line was added: in the second case 12 + 3 = 15. Where nothing was written there is nothing
    // to reverse, and the first case stays at 7.
    EXPECT_NEAR(solde(a.id, m.id), x.a_l_ajout + x.mouvement_ensuite, 1e-9) << x.nom;
  }
}

TEST_P(Inventaires, SaisiesRefuseesSansRienEcrire) {
  auto m = magasin();
  auto a = article(m.id, 4);
  auto b = article(m.id, 3);
  auto prep = compte("Saisie Inventaire");
  Client& c = *prep.client;
  auto id = creer(c, m.id);
  ajouter(c, id, a.id);
  ajouter(c, id, b.id);
  auto l = lignes(id);
  // The second line is counted 1 against 3 with no justification, and the first is left uncounted.
  // The two refused verifications in the table depend on these two states.
  compter(c, id, l[1].id, "1");
  // A client other than the creator, so that a verification is refused for the state of the line
  // and not because the preparer is verifying.
  Client lecteur = connecte("lecture_seule");
  const std::string compte_url = ligne_url(id, l[0].id, "compter");
  // Each row holds a name, a client, a path, the fields and the message expected. 1e19 is beyond a
  // signed 64-bit integer, which stops near 9.22e18, so as an id it must be refused and not
  // converted. The rows that send a bad count target the first line, which has to stay uncounted
  // for the verification row after them. The last row calls creer while the table is being built,
  // so its empty inventory exists before the first refusal is checked.
  const PostRefuse cas[] = {
      {"no warehouse", &c, "/mes-inventaires/creer", {}, "Sélectionnez un magasin valide."},
      {"warehouse of no record",
       &c,
       "/mes-inventaires/creer",
       {{"magasin_id", "999999"}},
       "Sélectionnez un magasin valide."},
      {"warehouse 1e19",
       &c,
       "/mes-inventaires/creer",
       {{"magasin_id", "1e19"}},
       "Sélectionnez un magasin valide."},
      {"article of no record",
       &c,
       detail(id) + "/ligne/ajouter",
       {{"article_id", "999999"}},
       "Sélectionnez un article valide."},
      {"article not a number",
       &c,
       detail(id) + "/ligne/ajouter",
       {{"article_id", "-1"}},
       "Sélectionnez un article valide."},
      {"count missing", &c, compte_url, {}, "La quantité comptée doit être numérique."},
      {"count empty",
       &c,
       compte_url,
       {{"quantite_comptee", " "}},
       "La quantité comptée doit être numérique."},
      {"count with a comma",
       &c,
       compte_url,
       {{"quantite_comptee", "2,5"}},
       "La quantité comptée doit être numérique."},
      {"count nan",
       &c,
       compte_url,
       {{"quantite_comptee", "nan"}},
       "La quantité comptée doit être numérique."},
      {"count inf",
       &c,
       compte_url,
       {{"quantite_comptee", "inf"}},
       "La quantité comptée doit être numérique."},
      {"count 1e19",
       &c,
       compte_url,
       {{"quantite_comptee", "1e19"}},
       "La quantité comptée doit être numérique."},
      {"count below 0",
       &c,
       compte_url,
       {{"quantite_comptee", "-1"}},
       "La quantité comptée ne peut pas être négative."},
      {"verifying a line not counted",
       &lecteur,
       ligne_url(id, l[0].id, "verifier"),
       {},
       "Le comptage doit être saisi avant de pouvoir être vérifié."},
      {"verifying a gap without justification",
       &lecteur,
       ligne_url(id, l[1].id, "verifier"),
       {},
       "Un écart doit être justifié avant de pouvoir être vérifié."},
      {"no line at submission",
       &c,
       detail(creer(c, m.id)) + "/soumettre",
       {},
       "Ajoutez au moins un article avant de soumettre l'inventaire."},
  };
  for (auto& x : cas) refuse_sans_rien_ecrire(x, "/mes-inventaires");
}

TEST_P(Inventaires, DroitsEtIdentifiantsInconnus) {
  auto m = magasin();
  auto a = article(m.id, 4);
  // Both accounts have the same role, so a refusal between them comes from who created the
  // inventory and not from a difference in role.
  auto prep = compte("Droits Inventaire", "employe_timesheet");
  auto autre = compte("Autre Inventaire", "employe_timesheet");
  auto id = creer(*prep.client, m.id);
  ajouter(*prep.client, id, a.id);
  auto ligne = lignes(id)[0];
  // A second inventory with a line of its own provides a line id that exists but belongs
  // elsewhere.
  auto id2 = creer(*autre.client, m.id);
  ajouter(*autre.client, id2, a.id);
  auto ligne2 = lignes(id2)[0];
  Client lecture = connecte("super_view");
  // This role may verify lines of an inventory it did not create. The 404 it gets in the table
  // therefore comes from pairing one inventory with the other's line.
  Client lecteur = connecte("lecture_seule");
  // 403 answers an inventory that exists but belongs to another account. 404 answers an unknown
  // id, and also a real line reached through the wrong inventory, which keeps a preparer from
  // changing someone else's line by way of their own inventory's address.
  struct Cas {
    std::string nom;
    Client* client;
    std::string methode, chemin;
    int statut;
  } cas[] = {
      {"another account's detail", autre.client.get(), "GET", detail(id), 403},
      {"another account's count", autre.client.get(), "POST", ligne_url(id, ligne.id, "compter"), 403},
      {"another account's verification", autre.client.get(), "POST", ligne_url(id, ligne.id, "verifier"),
       403},
      {"another account's line", autre.client.get(), "POST", detail(id) + "/ligne/ajouter", 403},
      {"another account's submission", autre.client.get(), "POST", detail(id) + "/soumettre", 403},
      {"another account's cancellation", autre.client.get(), "POST", detail(id) + "/annuler", 403},
      {"another account's PDF", autre.client.get(), "GET", decision(id, "inventaire.pdf"), 403},
      {"a line of another inventory counted", prep.client.get(), "POST", ligne_url(id, ligne2.id, "compter"),
       404},
      {"a line of another inventory deleted", prep.client.get(), "POST",
       ligne_url(id, ligne2.id, "supprimer"), 404},
      {"a line of another inventory verified", &lecteur, "POST", ligne_url(id2, ligne.id, "verifier"), 404},
      {"unknown line", prep.client.get(), "POST", ligne_url(id, 999999, "compter"), 404},
      {"unknown inventory", prep.client.get(), "GET", detail(999999), 404},
      {"unknown inventory's count", prep.client.get(), "POST", ligne_url(999999, ligne.id, "compter"), 404},
      {"unknown inventory's approval", prep.client.get(), "POST", decision(999999, "approuver"), 404},
      {"unknown inventory's PDF", prep.client.get(), "GET", decision(999999, "inventaire.pdf"), 404},
  };
  // Each POST carries the same count, even on routes other than "compter", since the status is all
  // that is compared.
  for (auto& c : cas) {
    auto r =
        c.methode == "GET" ? c.client->get(c.chemin) : c.client->post(c.chemin, {{"quantite_comptee", "1"}});
    EXPECT_EQ(r.status, c.statut) << c.nom;
  }
  EXPECT_EQ(lecture.get(detail(id)).status, 200) << "oversight roles see every inventory";
  EXPECT_NE(lecture.get("/mes-inventaires").body.find(inventaire(id).numero), std::string::npos);
  // The list leaves out an inventory that the account could not open either.
  EXPECT_EQ(autre.client->get("/mes-inventaires").body.find(inventaire(id).numero), std::string::npos);
  // An administrator who created the inventory neither verifies nor decides it.
  Client auteur = connecte("admin_validateur");
  auto id3 = creer(auteur, m.id);
  ajouter(auteur, id3, a.id);
  auto l3 = lignes(id3)[0];
  // 4 counted for a balance of 4 leaves no gap, so the submission needs neither a justification
  // nor a verification by someone else.
  compter(auteur, id3, l3.id, "4");
  EXPECT_EQ(verifier(auteur, id3, l3.id),
            attendu("danger", "Le vérificateur doit être différent du préparateur de l'inventaire."));
  EXPECT_EQ(message(auteur, auteur.post(detail(id3) + "/soumettre")),
            attendu("success", "Inventaire soumis pour validation."));
  // The approval link is hidden from the creator, and posting to the address directly is refused
  // as well. The page and the routes each have to apply the rule.
  EXPECT_EQ(auteur.get("/inventaires/approbations").body.find(decision(id3, "approuver")), std::string::npos);
  EXPECT_EQ(auteur.post(decision(id3, "approuver")).status, 403);
  EXPECT_EQ(auteur.post(decision(id3, "rejeter"), {{"commentaire", "non"}}).status, 403);
  EXPECT_EQ(inventaire(id3).statut, "soumis");
}

TEST_P(Inventaires, RejetLigneAjouteeEtPdf) {
  auto m = magasin();
  // The two balances give the PDF one line with a gap and, later, one line not counted.
  auto a = article(m.id, 10), b = article(m.id, 2.5);
  auto prep = compte("Pdf Inventaire");
  Client& c = *prep.client;
  auto id = creer(c, m.id, "Comptage annuel");
  ajouter(c, id, a.id);
  auto l = lignes(id);
  compter(c, id, l[0].id, "11.5", "Retour non saisi");
  Client lecteur = connecte("lecture_seule");
  lecteur.get(detail(id));
  verifier(lecteur, id, l[0].id);
  const std::string pdf = decision(id, "inventaire.pdf");
  // The preparer may open the PDF address, but before the submission it answers with a message in
  // place of a document.
  EXPECT_EQ(message(c, c.get(pdf)),
            attendu("danger", "Le document n'est disponible qu'une fois l'inventaire soumis."));
  message(c, c.post(detail(id) + "/soumettre"));
  auto numero = inventaire(id).numero;
  // The refused rejection must leave the decision pending, otherwise the one with a comment just
  // below could not succeed.
  EXPECT_EQ(message(*admin, admin->post(decision(id, "rejeter"), {{"commentaire", ""}})),
            attendu("danger", "Indiquez le motif du rejet : le commentaire est obligatoire."));
  EXPECT_EQ(message(*admin, admin->post(decision(id, "rejeter"), {{"commentaire", "Recompter"}})),
            attendu("warning", "Inventaire " + numero + " rejeté et renvoyé pour correction."));
  // The audit entry holds the label of the approval step, not the reason typed by the
  // administrator.
  EXPECT_EQ(audit("rejet_inventaire", id)->details, "Administrateur");
  // A rejected inventory is no longer pending, so it cannot be approved until it is submitted
  // again.
  EXPECT_EQ(message(*admin, admin->post(decision(id, "approuver"))),
            attendu("danger", "Cet inventaire n'est pas en attente de validation."));
  // Editable again: a line added with the balance of that moment, not counted yet.
  EXPECT_EQ(ajouter(c, id, b.id), attendu("success", "Article ajouté."));
  // After a rejection the PDF is available even though a line has just been added without a count.
  auto r = c.get(pdf);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_NE(r.header("Content-Disposition").find(numero + ".pdf"), std::string::npos);
  // One export is logged: the request refused before the submission left no entry.
  EXPECT_EQ(audits("export_inventaire_pdf", id), 1);
  PdfLu lu(r.body, "inventaire");
  EXPECT_EQ(lu.pages(), 1);
  EXPECT_EQ(lu.titre(), "Inventaire - " + numero);
  EXPECT_TRUE(lu.rendu_sans_erreur("inventaire_rejete_ligne_ajoutee"));
  // The table is searched as running text, each line as article, theoretical, counted and gap. The
  // first gives 11.50 - 10.00 = +1.50 with its sign. The uncounted one shows "-" for the count and
  // its whole theoretical quantity as the gap, -2.50. Inside the loop below, `attendu` is the text
  // searched for and hides the helper of the same name.
  const auto texte = lu.texte_aplati();
  for (const std::string& attendu : std::vector<std::string>{
           "INVENTAIRE — " + numero, "Magasin " + m.nom, "Date de l'inventaire", "Comptage",
           "Article Théorique Compté Écart", a.designation + " 10.00 11.50 +1.50",
           b.designation + " 2.50 - -2.50", "Commentaire Comptage annuel", "Chaîne de validation",
           "Administrateur", "Rejeté"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << " in:\n" << texte;
  EXPECT_LT(texte.find(b.designation), texte.find("Commentaire Comptage annuel"))
      << "the comment follows the table";
  // Its next submission opens cycle 2 once every line is counted.
  EXPECT_EQ(message(c, c.post(detail(id) + "/soumettre")),
            attendu("danger", "Le comptage de « " + b.designation + " » n'est pas renseigné."));
  // 2.5 equals the balance, so this line needs nothing more. The first line's count, justification
  // and verification from before the rejection still stand, and the submission passes without
  // repeating them.
  compter(c, id, lignes(id)[1].id, "2.5");
  message(c, c.post(detail(id) + "/soumettre"));
  EXPECT_EQ(inventaire(id).workflow_cycle_actuel, 2);
}

TEST_P(Inventaires, DeuxApprobationsSimultaneesUnSeulAjustement) {
  auto m = magasin();
  auto a = article(m.id, 10);
  auto prep = compte("Simultane Inventaire");
  Client& c = *prep.client;
  auto id = creer(c, m.id);
  ajouter(c, id, a.id);
  auto l = lignes(id)[0];
  // 6 against 10 is a gap of -4, so the approval has one movement to write and a repeated one
  // would show.
  compter(c, id, l.id, "6", "Perte");
  Client lecteur = connecte("lecture_seule");
  lecteur.get(detail(id));
  verifier(lecteur, id, l.id);
  message(c, c.post(detail(id) + "/soumettre"));
  // A second administrator with a client of its own, so the two requests do not share a login
  // session.
  Client autre_admin = connecte("admin_validateur");
  autre_admin.get("/inventaires/approbations");
  // Each thread of work writes to its own answer, and both are read after simultanement returns.
  Reponse r1, r2;
  simultanement({[&] { r1 = admin->post(decision(id, "approuver")); },
                 [&] { r2 = autre_admin.post(decision(id, "approuver")); }});
  // Both requests end in a redirect: the one that comes too late is not answered with a server
  // error.
  EXPECT_EQ(r1.status, 302);
  EXPECT_EQ(r2.status, 302);
  EXPECT_EQ(inventaire(id).statut, "approuve");
  // One movement of -4 brings 10 to 6. A second one would leave 2, so the row count and the
  // balance both reveal a double approval.
  EXPECT_EQ(mouvements(id, "inventaire").size(), 1u);
  EXPECT_DOUBLE_EQ(solde(a.id, m.id), 6);
}

TEST_P(Inventaires, CourrielDeLEtapeDUnCompteFixe) {
  EXIGER_STAND_INS();
  serveur->smtp_vers_stand_in();
  // The process id and the database name make the address specific to this run, so message_smtp
  // looks for this test's message and not one from another run.
  const std::string adresse =
      "controle.inv." + std::to_string(::getpid()) + nom_base(GetParam()) + "@exemple.ml";
  auto fixe = compte("Fixe Inventaire", "employe_timesheet", adresse);
  // Declared outside the block because the rule is switched off by its id further down, after the
  // session has closed.
  std::int64_t regle = 0;
  {
    db::Session s(serveur->base());
    WorkflowApprovalRule r;
    r.document_type = "inventaire";
    r.libelle = "Contrôle puis administrateur";
    r.ordre_priorite = 90;
    // The rule is inserted before its steps, which need its id.
    s.insert(r);
    regle = r.id;
    WorkflowApprovalRuleStep e1, e2;
    e1.rule_id = e2.rule_id = r.id;
    e1.ordre = 1;
    e1.libelle_etape = "Contrôle";
    // The first step goes to one named account and the second to an administrator, so a single
    // approval cannot finish the workflow.
    e1.strategie = "utilisateur_fixe";
    e1.utilisateur_fixe_id = fixe.compte;
    e2.ordre = 2;
    e2.libelle_etape = "Administrateur";
    e2.strategie = "admin_validateur";
    s.insert(e1);
    s.insert(e2);
    // The rule and both steps are committed together, before the inventory is submitted, so the
    // server finds a complete rule.
    s.commit();
  }
  auto m = magasin();
  auto a = article(m.id, 3);
  auto prep = compte("Courriel Inventaire");
  Client& c = *prep.client;
  auto id = creer(c, m.id);
  ajouter(c, id, a.id);
  // 3 counted for a balance of 3 leaves no gap, so the preparer can submit without a verification.
  compter(c, id, lignes(id)[0].id, "3");
  message(c, c.post(detail(id) + "/soumettre"));
  auto recu = message_smtp(adresse);
  // The rule is switched off before the assertion below, which leaves the test when it fails.
  // Otherwise the rule would stay active and route the inventories of other tests through this
  // account.
  executer("UPDATE workflow_approval_rules SET actif = ? WHERE id = ?", {false, regle});
  ASSERT_TRUE(recu) << serveur->journal();
  auto numero = inventaire(id).numero;
  EXPECT_EQ((*recu)["sujet"], "Inventaire à valider — " + numero);
  // Mail lines end in CRLF. They are brought back to "\n" so that the body can be compared with a
  // plain string.
  std::string corps =
      std::regex_replace((*recu)["parties"][0]["texte"].get<std::string>(), std::regex("\r\n"), "\n");
  EXPECT_EQ(corps,
            "Bonjour,\n\nL'inventaire " + numero +
                " attend votre décision.\n\nConnectez-vous à Solvenar (onglet Stocks > Approbations) pour "
                "l'examiner.\n\nSolvenar");
  // The step's account sees the inventory and may verify its lines.
  EXPECT_EQ(fixe.client->get(detail(id)).status, 200);
  // The inventory keeps the steps it was submitted with although the rule is now inactive: the
  // fixed account can still decide the first one.
  EXPECT_EQ(message(*fixe.client, fixe.client->post(decision(id, "approuver"))),
            attendu("success", "Inventaire " + numero + " approuvé."));
  // The message says approved, but that covers the first step alone. The status stays "soumis"
  // while the administrator's step is pending.
  EXPECT_EQ(inventaire(id).statut, "soumis");
  // Takes the mail setting away again so that it does not outlast this test.
  executer("UPDATE organisation SET smtp_host = NULL WHERE id = 1");
}

// Each test runs once per database, and nom_base puts the database's name in the test's name, so a
// failure shows which one is concerned.
INSTANTIATE_TEST_SUITE_P(Bases, Inventaires, ::testing::Values(Base::sqlite, Base::postgres),
                         [](const ::testing::TestParamInfo<Base>& i) { return nom_base(i.param); });

}  // namespace inventaires_http_test
