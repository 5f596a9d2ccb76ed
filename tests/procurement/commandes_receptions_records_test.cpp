// Purchase order, receipt, invoice and payment records on both databases.
#include "procurement/commandes_receptions_records.h"

#include <gtest/gtest.h>

#include "funding/financement_records.h"
#include "plateforme_fixture.h"
#include "procurement/achats_records.h"
#include "stock/stocks_records.h"
#include "suppliers/fournisseurs_records.h"

using namespace solvenar;
using namespace std::chrono;
using db::Dialecte;

namespace {

// The helpers build the chain supplier, order, order line and invoice, each taking the id or
// record of its parent. Like the rest of the fixture they never commit. Stored counters are moved
// by static methods that work on an id, so the tests read a row again before checking it.
class CommandesReceptions : public test::BasePlateforme {
 protected:
  // One counter serves all prefixes, so an order BC-2026-1 may be followed by an invoice
  // FAC-2026-2. Numbers stay unique within a test, as the tables require.
  std::string numero(const char* prefixe) { return std::string(prefixe) + "-2026-" + std::to_string(++n_); }

  // Without a payment term the supplier gives 0 days. Several suppliers may share this name, so
  // tests tell them apart by id.
  Fournisseur fournisseur(db::Session& s, std::optional<std::int64_t> delai = std::nullopt,
                          const std::string& reference = "date_reception_facture") {
    Fournisseur f;
    f.nom = "Sahel Fournitures";
    f.delai_paiement_id = delai;
    f.date_reference_paiement = reference;
    s.insert(f);
    return f;
  }
  // A demande_id of 0 asks for a new minimal request. The order is stored as approved without a
  // decision time, so the due date test sets both fields itself.
  BonCommande commande(db::Session& s, std::int64_t fournisseur_id, std::int64_t demande_id = 0) {
    BonCommande b;
    b.numero = numero("BC");
    b.demande_achat_id = demande_id ? demande_id : test::ligne_minimale(s, "demandes_achat");
    b.fournisseur_id = fournisseur_id;
    b.statut = "approuve";
    s.insert(b);
    return b;
  }
  // The quantity received is written straight into the stored counter, so a test can start from a
  // partly received line without creating a receipt.
  BonCommandeLigne ligne_bc(db::Session& s, const BonCommande& b, std::int64_t ligne_da, double quantite,
                            double prix, double recue = 0) {
    BonCommandeLigne l;
    l.bon_commande_id = b.id;
    l.demande_achat_ligne_id = ligne_da;
    l.article_service = "Cartouches";
    l.quantite = quantite;
    l.prix_unitaire = prix;
    l.montant = quantite * prix;
    l.quantite_recue = recue;
    s.insert(l);
    return l;
  }
  Facture facture(db::Session& s, std::int64_t bc_id, const std::string& numero_fournisseur, double montant) {
    Facture f;
    f.numero = numero("FAC");
    f.numero_facture_fournisseur = numero_fournisseur;
    f.bon_commande_id = bc_id;
    // The invoice date and the recording date differ by six days, so a due date shows which of the
    // two it was counted from.
    f.date_facture = Date{2026y / May / 4d};
    f.date_reception_facture = Date{2026y / May / 10d};
    f.montant = montant;
    s.insert(f);
    return f;
  }
  int n_ = 0;
};

TEST_P(CommandesReceptions, TablesEtIndex) {
  db::Session s(*base);
  // Tables first, then indexes.
  test::verifier_schema(s,
                        {"bons_commande", "bon_commande_amendements", "bon_commande_lignes", "receptions",
                         "reception_lignes", "factures", "demandes_paiement"},
                        {"ix_bons_commande_statut", "ix_bons_commande_receptionne_complet",
                         "ix_receptions_statut", "ix_factures_statut", "ix_demandes_paiement_statut"});
}

TEST_P(CommandesReceptions, ChaqueClasseFaitLAllerRetour) {
  test::aller_retour<BonCommande>(*base);
  test::aller_retour<BonCommandeAmendement>(*base);
  test::aller_retour<BonCommandeLigne>(*base);
  test::aller_retour<Reception>(*base);
  test::aller_retour<ReceptionLigne>(*base);
  test::aller_retour<Facture>(*base);
  test::aller_retour<DemandePaiement>(*base);
}

TEST_P(CommandesReceptions, UnicitesEtChaineObligatoire) {
  db::Session s(*base);
  auto f = fournisseur(s);
  auto b = commande(s, f.id);
  b.token_verification = "jeton-public";
  s.update(b);
  // Inserting this order is a check in itself: a unique column accepts several NULLs on both
  // databases, so orders without a token do not collide.
  auto sans_jeton = commande(s, f.id);  // several orders without a token
  auto fac = facture(s, b.id, "FA-1", 100);
  // The cases below fail on purpose, and a failed statement spoils the open PostgreSQL
  // transaction; the valid rows are committed beforehand.
  s.commit();

  using G = db::ErreurBase;
  struct Cas {
    const char* nom;
    std::function<void()> ecrire;
    G::Genre genre;
  };
  const Cas cas[] = {
      {"bons_commande.numero",
       [&] {
         auto d = b;
         d.id = 0;
         // The token is unique too. Clearing it leaves the order number as the only duplicate.
         d.token_verification.reset();
         s.insert(d);
       },
       G::unicite},
      {"bons_commande.token_verification",
       [&] {
         // This case goes through an update, so the constraint is tested on an existing row as
         // well as on new ones.
         sans_jeton.token_verification = "jeton-public";
         s.update(sans_jeton);
       },
       G::unicite},
      {"factures.numero",
       [&] {
         auto d = fac;
         d.id = 0;
         s.insert(d);
       },
       G::unicite},
      {"a receipt hangs on an order",
       [&] {
         Reception r;
         r.numero = numero("BR");
         r.bon_commande_id = 999999;
         s.insert(r);
       },
       G::cle_etrangere},
      {"a payment request hangs on an invoice",
       [&] {
         DemandePaiement d;
         d.numero = numero("DP");
         d.facture_id = 999999;
         // The requester is a real row, which leaves the missing invoice as the only broken link.
         d.demandeur_id = test::ligne_minimale(s, "employees");
         d.montant_demande = 1;
         s.insert(d);
       },
       G::cle_etrangere},
  };
  for (const auto& k : cas) test::attendre_refus(s, k.ecrire, k.genre, k.nom);
}

TEST_P(CommandesReceptions, QuantitesRecues) {
  struct Cas {
    double quantite, recue, reste;
    bool complete;
  };
  // What remains is quantity minus received, never below 0, so 12 received of 10 leaves 0. A line
  // is complete when less than about a millionth is missing, yet the remainder itself is not
  // rounded: 9.9999995 of 10 still reports 0.0000005.
  const Cas cas[] = {
      {10, 9.9999995, 0.0000005, true},  // within a millionth
      {10, 9.99, 0.01, false},
      {10, 12, 0, true},  // over-receipt within the tolerance
      {10, 0, 10, false},
  };
  for (const auto& c : cas) {
    BonCommandeLigne l;
    l.quantite = c.quantite;
    l.quantite_recue = c.recue;
    EXPECT_NEAR(l.reste_a_recevoir(), c.reste, 1e-9) << c.recue;
    EXPECT_EQ(l.entierement_recue(), c.complete) << c.recue;
  }

  // These overloads work on lines already in memory; the ones that take a session, further down,
  // load the lines of the order themselves.
  BonCommandeLigne pleine, partielle;
  pleine.quantite = pleine.quantite_recue = 5;
  pleine.montant = 250;
  partielle.quantite = 5;
  partielle.quantite_recue = 2;
  partielle.montant = 100.5;
  EXPECT_EQ(BonCommande::montant_total({}), 0.0);
  EXPECT_FALSE(BonCommande::entierement_receptionne({})) << "an order without lines is never fully received";
  EXPECT_EQ(BonCommande::montant_total({pleine, partielle}), 350.5);
  // One line with 2 of 5 received is enough to keep the whole order open.
  EXPECT_FALSE(BonCommande::entierement_receptionne({pleine, partielle}));
  EXPECT_TRUE(BonCommande::entierement_receptionne({pleine}));

  // The stored counter: receipts approved and cancelled, never below 0.
  db::Session s(*base);
  auto b = commande(s, fournisseur(s).id);
  auto l = ligne_bc(s, b, test::ligne_minimale(s, "demande_achat_lignes"), 10, 3);
  // 4 + 6 reaches the 10 ordered, so the order is complete, and its total is 10 x 3 = 30.
  for (double delta : {4.0, 6.0}) BonCommandeLigne::deplacer_quantite_recue(s, l.id, delta);
  EXPECT_TRUE(b.entierement_receptionne(s));
  EXPECT_EQ(b.montant_total(s), 30.0);
  BonCommandeLigne::deplacer_quantite_recue(s, l.id, -4.0);
  EXPECT_FALSE(b.entierement_receptionne(s));
  // The cancellation of 4 left 6, and taking 8 more stops at 0 instead of going to -2.
  BonCommandeLigne::deplacer_quantite_recue(s, l.id, -8.0);
  EXPECT_EQ(s.find<BonCommandeLigne>(l.id)->quantite_recue, 0.0);
}

// The method returns true only on the call that sets the flag. A caller can therefore tie a
// one-time action, such as an audit row, to that result.
TEST_P(CommandesReceptions, ReceptionCompleteMarqueeUneFois) {
  db::Session s(*base);
  auto b = commande(s, fournisseur(s).id);
  EXPECT_FALSE(b.marquer_receptionne_complet(s)) << "an order without lines";
  auto l1 = ligne_bc(s, b, test::ligne_minimale(s, "demande_achat_lignes"), 10, 3);
  auto l2 = ligne_bc(s, b, test::ligne_minimale(s, "demande_achat_lignes"), 2, 5);
  // A partial receipt leaves the flag down.
  BonCommandeLigne::deplacer_quantite_recue(s, l1.id, 10);
  EXPECT_FALSE(b.marquer_receptionne_complet(s));
  EXPECT_FALSE(s.find<BonCommande>(b.id)->receptionne_complet);
  // The receipt that completes the order marks it, with its time, once.
  BonCommandeLigne::deplacer_quantite_recue(s, l2.id, 2);
  EXPECT_TRUE(b.marquer_receptionne_complet(s));
  s.commit();
  auto lu = *s.find<BonCommande>(b.id);
  EXPECT_TRUE(lu.receptionne_complet);
  ASSERT_TRUE(lu.receptionne_complet_le);
  // The time is set on the object as well as in the row, so the caller does not need to reload the
  // order.
  EXPECT_EQ(lu.receptionne_complet_le, b.receptionne_complet_le);
  // The second attempt runs on a copy, which keeps lu as the reference for the time compared just
  // below.
  auto copie = lu;
  EXPECT_FALSE(copie.marquer_receptionne_complet(s)) << "already marked: no second audit row";
  EXPECT_EQ(s.find<BonCommande>(b.id)->receptionne_complet_le, lu.receptionne_complet_le);
  // Cancelling a receipt lowers the quantity but never clears the flag.
  BonCommandeLigne::deplacer_quantite_recue(s, l2.id, -2);
  // lu was read with the flag already up, so nothing is marked even though the second line is back
  // to 0 received.
  EXPECT_FALSE(lu.marquer_receptionne_complet(s));
  EXPECT_TRUE(s.find<BonCommande>(b.id)->receptionne_complet);
}

TEST_P(CommandesReceptions, ImputationEtLigneBudgetaireDesLignes) {
  db::Session s(*base);
  TimesheetProject funder;
  funder.code = "UE";
  funder.nom = "Union européenne";
  s.insert(funder);
  TimesheetProjectCode projet;
  projet.code = "PRJ-EAU";
  projet.nom = "Eau potable";
  s.insert(projet);
  TimesheetBudgetLine drl1, drl2;
  drl1.code = "DRL-1";
  drl2.code = "DRL-2";
  drl1.nom = drl2.nom = "Ligne";
  s.insert(drl1);
  s.insert(drl2);
  DemandeAchat da;
  da.numero = numero("DA");
  da.demandeur_id = test::ligne_minimale(s, "employees");
  da.funder_id = funder.id;
  da.project_id = projet.id;
  s.insert(da);
  // All the lines hang on the same request, so the funder and project can only come from its
  // header. The flag adds a link to an activity budget line next to the plain budget line.
  auto ligne_da = [&](std::optional<std::int64_t> drl, bool activite, std::optional<std::string> code) {
    DemandeAchatLigne l;
    l.demande_achat_id = da.id;
    l.article_service = "Pompe";
    l.budget_line_id = drl;
    l.code_budgetaire = code;
    if (activite) l.activite_budget_ligne_id = test::ligne_minimale(s, "activite_budget_lignes");
    s.insert(l);
    return l.id;
  };
  auto b = commande(s, fournisseur(s).id, da.id);
  // On DRL-1 twice, on DRL-2, through an activity line on DRL-2, and without budget line.
  auto l1 = ligne_bc(s, b, ligne_da(drl1.id, false, "CC-01"), 10, 100, 4);
  ligne_bc(s, b, ligne_da(drl1.id, false, std::nullopt), 2, 50, 2);
  ligne_bc(s, b, ligne_da(drl2.id, false, std::nullopt), 1, 70);
  auto l4 = ligne_bc(s, b, ligne_da(drl2.id, true, std::nullopt), 3, 1000);
  auto l5 = ligne_bc(s, b, ligne_da(std::nullopt, false, std::nullopt), 1, 10);

  auto i1 = l1.imputation(s);
  EXPECT_EQ(i1.code_centre, "CC-01");
  EXPECT_EQ(i1.bailleur, "UE") << "from the request's header";
  EXPECT_EQ(i1.projet, "PRJ-EAU");
  EXPECT_EQ(i1.drl, "DRL-1");
  auto i5 = l5.imputation(s);
  EXPECT_EQ(i5.bailleur, "UE");
  // The funder and project of the header stand in for missing ones, but the budget line and the
  // cost centre stay empty. A commitment is thus never charged to a budget line that the request
  // line did not name.
  EXPECT_EQ(i5.drl, "") << "no header fallback for the budget line";
  EXPECT_EQ(i5.code_centre, "");

  EXPECT_EQ(l1.budget_line(s)->id, drl1.id);
  // The line does name DRL-2, but its activity link takes precedence and the result is empty. This
  // is what keeps its 3000 out of the totals below.
  EXPECT_FALSE(l4.budget_line(s)) << "the request's approval already committed it";
  EXPECT_FALSE(l5.budget_line(s));

  auto engage = b.engagements_par_ligne_budgetaire(s);
  // DRL-1 adds 10 x 100 and 2 x 50 to reach 1100. DRL-2 counts only the 70 of the plain line, and
  // the line without a budget line has no entry.
  EXPECT_EQ(engage, (std::map<std::int64_t, double>{{drl1.id, 1100.0}, {drl2.id, 70.0}}));
  // Closing with release: what is still to receive, times the unit price.
  auto reliquat = b.reliquat_par_ligne_budgetaire(s);
  // On DRL-1, (10 - 4) x 100 leaves 600 and the fully received second line adds nothing. Nothing
  // was received on DRL-2, so its 70 remains whole.
  EXPECT_EQ(reliquat, (std::map<std::int64_t, double>{{drl1.id, 600.0}, {drl2.id, 70.0}}));
}

TEST_P(CommandesReceptions, DestinationDUneLigne) {
  db::Session s(*base);
  Article direct;
  direct.code = "ART-0001";
  direct.designation = "Ciment";
  direct.destination_par_defaut = "livraison_directe";
  s.insert(direct);
  // The choice falls through three steps: a recognised entry, then the default of the article,
  // then "magasin". An unknown word such as "entrepot" is treated like an empty entry and raises
  // no error.
  EXPECT_EQ(BonCommandeLigne::destination_retenue(s, "magasin", direct.id), "magasin");
  EXPECT_EQ(BonCommandeLigne::destination_retenue(s, "", direct.id), "livraison_directe");
  EXPECT_EQ(BonCommandeLigne::destination_retenue(s, "entrepot", direct.id), "livraison_directe");
  EXPECT_EQ(BonCommandeLigne::destination_retenue(s, "", std::nullopt), "magasin");
  EXPECT_EQ(BonCommandeLigne::destination_retenue(s, "livraison_directe", std::nullopt), "livraison_directe");
}

TEST_P(CommandesReceptions, VersionsDesAmendements) {
  db::Session s(*base);
  auto f = fournisseur(s);
  auto b = commande(s, f.id), autre = commande(s, f.id);
  // Each amendment is inserted before the next number is requested, since the number depends on
  // the versions already stored for that order. The first order gets 1 and 2, and the other starts
  // again at 1.
  for (auto id : {b.id, b.id, autre.id}) {
    BonCommandeAmendement a;
    a.bon_commande_id = id;
    a.numero_version = BonCommandeAmendement::prochain_numero_version(s, id);
    a.motif = "Changement d'adresse";
    a.champs_modifies =
        R"([{"champ":"lieu_livraison","ligne_id":null,"ancienne_valeur":"Ségou","nouvelle_valeur":"Mopti"}])";
    s.insert(a);
  }
  s.commit();
  auto versions = s.enfants<BonCommandeAmendement>("bon_commande_id", b.id, "numero_version");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].numero_version, 1);
  EXPECT_EQ(versions[1].numero_version, 2);
  EXPECT_EQ(s.enfants<BonCommandeAmendement>("bon_commande_id", autre.id)[0].numero_version, 1);
  EXPECT_NE(versions[0].champs_modifies.find("Ségou"), std::string::npos) << "written as they are";
}

TEST_P(CommandesReceptions, ChecklistsDeReceptionEtDePaiement) {
  // An empty answer is not the same as false: a missing answer always blocks the checklist, while
  // a false one is accepted once it is explained.
  auto ligne = [](std::optional<bool> q, std::optional<bool> ql, std::optional<bool> e, std::optional<bool> d,
                  std::optional<std::string> commentaire) {
    ReceptionLigne l;
    l.conforme_quantite = q;
    l.conforme_qualite = ql;
    l.conforme_emballage = e;
    l.conforme_documents = d;
    l.commentaire_conformite = commentaire;
    return l;
  };
  struct Cas {
    const char* nom;
    ReceptionLigne l;
    bool complete;
  };
  // A line is complete when all four points are answered and any false one comes with a comment
  // that is not blank. Spaces alone do not count as an explanation.
  const Cas cas[] = {
      {"all true", ligne(true, true, true, true, std::nullopt), true},
      {"one unanswered", ligne(true, std::nullopt, true, true, std::nullopt), false},
      {"one false, no comment", ligne(true, true, false, true, std::nullopt), false},
      {"one false, blank comment", ligne(true, true, false, true, std::string("  ")), false},
      {"one false, commented", ligne(false, true, true, true, std::string("Deux cartons abîmés")), true},
  };
  for (const auto& c : cas) EXPECT_EQ(c.l.checklist_complete(), c.complete) << c.nom;

  db::Session s(*base);
  auto b = commande(s, fournisseur(s).id);
  Reception r;
  r.numero = numero("BR");
  r.bon_commande_id = b.id;
  s.insert(r);
  auto bcl = ligne_bc(s, b, test::ligne_minimale(s, "demande_achat_lignes"), 1, 1);
  // Both of these lines are complete, one with every point true and one with a false point
  // explained, so the receipt is complete too.
  for (const auto& c : {cas[0], cas[4]}) {
    auto l = c.l;
    l.reception_id = r.id;
    l.bon_commande_ligne_id = bcl.id;
    l.quantite_recue = 1;
    s.insert(l);
  }
  EXPECT_TRUE(r.checklist_complete(s));
  // Adding a single line with an unanswered point makes the whole receipt incomplete.
  auto l = cas[1].l;
  l.reception_id = r.id;
  l.bon_commande_ligne_id = bcl.id;
  l.quantite_recue = 1;
  s.insert(l);
  EXPECT_FALSE(r.checklist_complete(s));

  // A new payment request starts with nothing ticked. All five checks and the signed declaration
  // are required, and no comment can replace any of them.
  DemandePaiement p;
  EXPECT_FALSE(p.checklist_complete());
  p.checklist_bc_conforme = p.checklist_reception_conforme = p.checklist_facture_verifiee = true;
  p.checklist_montants_concordants = p.checklist_aucun_doublon = true;
  EXPECT_FALSE(p.checklist_complete()) << "the declaration too";
  p.declaration_signee = true;
  EXPECT_TRUE(p.checklist_complete());
}

TEST_P(CommandesReceptions, ResteADemanderDUneFacture) {
  db::Session s(*base);
  auto fac = facture(s, commande(s, fournisseur(s).id).id, "F-1", 1000);
  EXPECT_FALSE(fac.a_un_document());
  // Two approved payment requests of 400, then one is cancelled.
  Facture::deplacer_engage(s, fac.id, 400);
  Facture::deplacer_engage(s, fac.id, 400);
  EXPECT_EQ(s.find<Facture>(fac.id)->reste_a_demander(), 200.0);
  Facture::deplacer_engage(s, fac.id, -400);
  EXPECT_EQ(s.find<Facture>(fac.id)->reste_a_demander(), 600.0);
  Facture::deplacer_engage(s, fac.id, -1000);
  EXPECT_EQ(s.find<Facture>(fac.id)->montant_engage, 0.0) << "never below 0";

  // An empty path counts as no document, the same as a path that was never set.
  fac.chemin_stockage = "";
  EXPECT_FALSE(fac.a_un_document());
  fac.chemin_stockage = "12_1760000000_facture.pdf";
  EXPECT_TRUE(fac.a_un_document());
}

TEST_P(CommandesReceptions, FacturesEnDouble) {
  // Hyphens, ordinary and non-breaking spaces and underscores are dropped and letters are put in
  // upper case, so spellings of one number compare equal.
  EXPECT_EQ(Facture::normaliser_numero("FA-0012"), "FA0012");
  EXPECT_EQ(Facture::normaliser_numero("fa 0012"), "FA0012");
  EXPECT_EQ(Facture::normaliser_numero("Fa_00\u00a012"), "FA0012");

  db::Session s(*base);
  auto f = fournisseur(s), autre = fournisseur(s);
  // Two orders belong to the first supplier and one to the other, because the search goes by
  // supplier and not by order.
  auto b1 = commande(s, f.id), b2 = commande(s, f.id), b3 = commande(s, autre.id);
  auto existante = facture(s, b1.id, "FA-0012", 500);
  // X-9 exists twice: once for the other supplier and once, cancelled, for the first. Looking up
  // X9 for the first supplier must therefore find neither.
  facture(s, b3.id, "X-9", 500);
  auto annulee = facture(s, b2.id, "X-9", 500);
  annulee.statut = "annulee";
  s.update(annulee);

  // Any order of the same supplier, any spelling of the number.
  for (const char* saisi : {"FA-0012", "FA 0012", "fa0012"}) {
    auto d = Facture::doublon(s, f.id, saisi);
    ASSERT_TRUE(d) << saisi;
    EXPECT_EQ(d->id, existante.id);
  }
  EXPECT_FALSE(Facture::doublon(s, f.id, "FA-0013"));
  EXPECT_FALSE(Facture::doublon(s, f.id, "X9"))
      << "a cancelled invoice does not count, nor another supplier's";
  // Passing its own id lets an invoice be saved again without being reported as a duplicate of
  // itself.
  EXPECT_FALSE(Facture::doublon(s, f.id, "FA-0012", existante.id)) << "the invoice itself is left out";
}

TEST_P(CommandesReceptions, EcheanceFigeeALEnregistrement) {
  db::Session s(*base);
  DelaiPaiementReferentiel trente, perso;
  trente.code = "J30";
  trente.libelle = "30 jours";
  trente.jours = 30;
  // This term carries no number of days; they come from the supplier.
  perso.code = "PERSONNALISE";
  perso.libelle = "Personnalisé";
  s.insert(trente);
  s.insert(perso);

  struct Cas {
    const char* reference;
    bool avec_approbation, avec_reception;
    Date attendue;
  };
  // Invoice dated 4 May, recorded 10 May; order approved 2 May 23:30 UTC;
  // latest approved receipt 7 May (a later one is still a draft).
  const Cas cas[] = {
      {"date_facture", true, true, Date{2026y / June / 3d}},
      {"date_reception_facture", true, true, Date{2026y / June / 9d}},
      {"date_approbation", true, true, Date{2026y / June / 1d}},
      {"date_approbation", false, true, Date{2026y / June / 9d}},  // not approved yet: the recording date
      {"date_reception_biens_services", true, true, Date{2026y / June / 6d}},
      {"date_reception_biens_services", true, false, Date{2026y / June / 9d}},
      {"", true, true, Date{2026y / June / 9d}},
  };
  for (const auto& c : cas) {
    auto f = fournisseur(s, trente.id, c.reference);
    auto b = commande(s, f.id);
    b.statut = c.avec_approbation ? "approuve" : "soumis";
    // The decision time is set even when the order is only submitted, so the status decides
    // whether it counts. At 23:30 UTC the day must be taken in UTC: a zone two hours ahead would
    // already read 3 May.
    b.decide_le = Horodatage{sys_days{2026y / May / 2d} + hours{23} + minutes{30}};
    s.update(b);
    // The receipts are inserted out of date order, so the result cannot depend on insertion order.
    // The draft of 9 May is the latest of the three; counting it would give 8 June.
    if (c.avec_reception)
      for (auto [jour, statut] : {std::pair{Date{2026y / May / 7d}, "approuve"},
                                  {Date{2026y / May / 5d}, "approuve"},
                                  {Date{2026y / May / 9d}, "brouillon"}}) {
        Reception r;
        r.numero = numero("BR");
        r.bon_commande_id = b.id;
        r.date_reception = jour;
        r.statut = statut;
        s.insert(r);
      }
    auto fac = facture(s, b.id, "F", 100);
    // The supplier, its term, the order and the receipts have to be stored before this call, which
    // works out the due date from them.
    fac.fixer_echeance(s);
    EXPECT_EQ(fac.date_echeance, c.attendue) << c.reference;
    EXPECT_EQ(fac.delai_paiement_jours_applique, 30);
    // The supplier's choice is recorded even when the recording date had to stand in for it. Only
    // an empty choice is replaced by the default name.
    EXPECT_EQ(fac.date_reference_paiement_utilisee,
              std::string(*c.reference ? c.reference : "date_reception_facture"));
  }

  // The custom term takes the supplier's own days; no term gives 0 days.
  auto f_perso = fournisseur(s, perso.id, "date_facture");
  // 45 days from the invoice date of 4 May give 18 June.
  f_perso.delai_paiement_jours_personnalise = 45;
  s.update(f_perso);
  auto fac = facture(s, commande(s, f_perso.id).id, "F", 100);
  fac.fixer_echeance(s);
  EXPECT_EQ(fac.date_echeance, Date(2026y / June / 18d));
  // With no term the due date is the recording date itself, and the days applied read 0 rather
  // than empty.
  auto sans = facture(s, commande(s, fournisseur(s).id).id, "F", 100);
  sans.fixer_echeance(s);
  EXPECT_EQ(sans.delai_paiement_jours_applique, 0);
  EXPECT_EQ(sans.date_echeance, sans.date_reception_facture);
}

// Runs each test above on both databases, with the dialect in the test name.
INSTANTIATE_TEST_SUITE_P(Bases, CommandesReceptions,
                         ::testing::Values(Dialecte::sqlite, Dialecte::postgresql), test::nom_dialecte);

}  // namespace
